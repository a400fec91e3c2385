#include <gtest/gtest.h>

#include "k8sapis/meta/codec.h"
#include "k8sapis/meta/convert.h"
#include "k8sapis/meta/scheme.h"

namespace zt::k8sapis::meta {
namespace {

TEST(MetaCodec, ValueTypesAndMetadata) {
  ObjectMeta m;
  m.Name = "a";
  m.Namespace = "ns";
  m.CreationTimestamp = Time::At(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1) + std::chrono::seconds(5));
  m.OwnerReferences = std::vector<OwnerReference>{{.APIVersion = "v1", .Kind = "Node", .Name = "n", .UID = "u"}};
  codec::OJ o;
  codec::Enc(o, m);
  EXPECT_EQ(o.dump(), R"({"name":"a","namespace":"ns","creationTimestamp":"2024-03-01T00:00:05Z",)"
                      R"("ownerReferences":[{"apiVersion":"v1","kind":"Node","name":"n","uid":"u"}]})");
  ObjectMeta back;
  codec::Dec(codec::J(o), back, true);
  EXPECT_EQ(back, m);

  struct Case {
    const char* what;
    codec::OJ got;
    const char* want;
  } cases[] = {
      {"zero quantity", [] { codec::OJ x; codec::Enc(x, Quantity{}); return x; }(), R"("0")"},
      {"int of int-or-string", [] { codec::OJ x; codec::Enc(x, IntOrString::FromInt(80)); return x; }(), "80"},
      {"text of int-or-string", [] { codec::OJ x; codec::Enc(x, IntOrString::FromString("http")); return x; }(),
       R"("http")"},
      {"duration", [] { codec::OJ x; codec::Enc(x, Duration{std::chrono::seconds(30)}); return x; }(), R"("30s")"},
      {"bytes", [] { codec::OJ x; codec::Enc(x, Bytes{'h', 'i'}); return x; }(), R"("aGk=")"},
      {"unset time", [] { codec::OJ x; codec::Enc(x, Time{}); return x; }(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.dump(), c.want) << c.what;
}

TEST(MetaCodec, KeysMatchWithoutCaseUnlessExact) {
  auto j = codec::J::parse(R"({"Name":"x","name2":1})");
  EXPECT_EQ(codec::Find(j, "name", true), nullptr);
  ASSERT_NE(codec::Find(j, "name", false), nullptr);
  EXPECT_EQ(*codec::Find(j, "name", false), "x");
  std::string s;
  EXPECT_THROW(codec::Get(j, "name2", s, true), codec::DecodeError);
}

TEST(MetaYAML, ScalarsOfTheCoreSchema) {
  auto j = YAMLToJSON("a: 1\nb: true\nc: \"2\"\nd: ~\ne: [x, 1.5]\nf: yes\n");
  ASSERT_TRUE(j.has_value()) << j.error().Message();
  EXPECT_EQ(j->dump(), R"({"a":1,"b":true,"c":"2","d":null,"e":["x",1.5],"f":"yes"})");
  EXPECT_FALSE(YAMLToJSON("a: [").has_value());
}

struct Dummy {};

TEST(MetaScheme, RepeatedAndConflictingRegistrations) {
  Scheme s;
  GroupVersionKind gvk{"g.example", "v1", "Thing"};
  ASSERT_TRUE(s.AddKnownType(gvk, typeid(Dummy), nullptr).has_value());
  EXPECT_TRUE(s.AddKnownType(gvk, typeid(Dummy), nullptr).has_value());
  auto bad = s.AddKnownType(gvk, typeid(int), nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "double registration of different types for g.example/v1, Kind=Thing");
  s.AddMetaKinds({"g.example", "v1"});
  s.AddMetaKinds({"g.example", "v1"});
  EXPECT_TRUE(s.Recognizes({"g.example", std::string(kInternalVersion), "WatchEvent"}));
  EXPECT_EQ(s.KnownKinds("g.example", "v1").size(), 8u);  // Thing, WatchEvent and six option kinds

  SchemeBuilder b;
  int ran = 0;
  b.Register([&](Scheme&) -> Status { ++ran; return {}; });
  b.Register([&](Scheme&) -> Status { ++ran; return platform::errors::Failf("boom"); });
  b.Register([&](Scheme&) -> Status { ++ran; return {}; });
  auto r = b.AddToScheme(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "boom");
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace zt::k8sapis::meta
