#include "platform/k8s/patch.h"

#include <gtest/gtest.h>

namespace zt::platform::k8s {
namespace {

Object J(const char* text) { return Object::parse(text); }

TEST(PatchTest, EachKindGivesItsResult) {
  const Object pod = J(R"({"metadata":{"name":"p","labels":{"a":"1","b":"2"},"finalizers":["x"]},
    "spec":{"containers":[{"name":"app","image":"app:1","env":[{"name":"A","value":"1"}]},{"name":"side","image":"s:1"}],
            "tolerations":[{"key":"k1"}]}})");
  struct Case {
    const char* what;
    PatchType type;
    const char* patch;
    const char* want;
  } cases[] = {
      {"json patch ops", PatchType::kJSON,
       R"([{"op":"replace","path":"/metadata/labels/a","value":"9"},{"op":"remove","path":"/metadata/labels/b"},
           {"op":"add","path":"/spec/containers/-","value":{"name":"new"}},{"op":"test","path":"/metadata/name","value":"p"}])",
       R"({"metadata":{"name":"p","labels":{"a":"9"},"finalizers":["x"]},
    "spec":{"containers":[{"name":"app","image":"app:1","env":[{"name":"A","value":"1"}]},{"name":"side","image":"s:1"},{"name":"new"}],
            "tolerations":[{"key":"k1"}]}})"},
      {"merge patch replaces lists and null removes", PatchType::kMerge,
       R"({"metadata":{"labels":{"b":null,"c":"3"}},"spec":{"containers":[{"name":"app","image":"app:2"}]}})",
       R"({"metadata":{"name":"p","labels":{"a":"1","c":"3"},"finalizers":["x"]},
    "spec":{"containers":[{"name":"app","image":"app:2"}],"tolerations":[{"key":"k1"}]}})"},
      {"strategic merge merges containers by name", PatchType::kStrategicMerge,
       R"({"metadata":{"finalizers":["y","x"]},"spec":{"containers":[{"name":"app","image":"app:2","env":[{"name":"B","value":"2"}]},
           {"name":"side","$patch":"delete"},{"name":"extra","image":"e:1"}],"tolerations":[{"key":"k2"}]}})",
       R"({"metadata":{"name":"p","labels":{"a":"1","b":"2"},"finalizers":["x","y"]},
    "spec":{"containers":[{"name":"app","image":"app:2","env":[{"name":"A","value":"1"},{"name":"B","value":"2"}]},
            {"name":"extra","image":"e:1"}],"tolerations":[{"key":"k2"}]}})"},
      {"strategic directives", PatchType::kStrategicMerge,
       R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["x"],"labels":{"$patch":"replace","z":"0"}},
           "spec":{"$setElementOrder/containers":[{"name":"side"}],"containers":[{"$patch":"replace"},{"name":"only"}]}})",
       R"({"metadata":{"name":"p","labels":{"z":"0"},"finalizers":[]},
    "spec":{"containers":[{"name":"only"}],"tolerations":[{"key":"k1"}]}})"},
  };
  for (auto& c : cases) {
    auto got = ApplyPatch(c.type, pod, J(c.patch));
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, J(c.want)) << c.what << "\n" << got->dump();
  }
}

TEST(PatchTest, FailuresAndContentTypes) {
  EXPECT_FALSE(ApplyJSONPatch(J(R"({"a":1})"), J(R"([{"op":"test","path":"/a","value":2}])")));
  EXPECT_FALSE(ApplyJSONPatch(J(R"({"a":1})"), J(R"([{"op":"remove","path":"/b"}])")));
  EXPECT_FALSE(ApplyJSONPatch(J(R"({"a":1})"), J(R"({"op":"remove"})")));
  EXPECT_FALSE(ApplyStrategicMergePatch(J(R"({"a":1})"), J(R"([1])")));
  EXPECT_EQ(PatchTypeFromContentType("application/merge-patch+json; charset=utf-8"), PatchType::kMerge);
  EXPECT_EQ(PatchTypeFromContentType(ContentType(PatchType::kStrategicMerge)), PatchType::kStrategicMerge);
  EXPECT_EQ(PatchTypeFromContentType("application/apply-patch+yaml"), std::nullopt);
}

TEST(PatchTest, CreateMergePatchRoundTrips) {
  Object a = J(R"({"metadata":{"labels":{"x":"1","y":"2"}},"spec":{"n":1,"list":[1,2]},"gone":true})");
  Object b = J(R"({"metadata":{"labels":{"x":"1","z":"3"}},"spec":{"n":2,"list":[2]}})");
  Object p = CreateMergePatch(a, b);
  EXPECT_EQ(p, J(R"({"metadata":{"labels":{"y":null,"z":"3"}},"spec":{"n":2,"list":[2]},"gone":null})"));
  EXPECT_EQ(*ApplyMergePatch(a, p), b);
}

}  // namespace
}  // namespace zt::platform::k8s
