#include <gtest/gtest.h>
#include <zlib.h>

#include "k8sapis/meta/convert.h"
#include "k8sapis/zeltor-appplatform-operator/api/v1alpha2/methods.h"

namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2 {
namespace {

meta::Bytes Gzip(std::string_view text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  meta::Bytes out(deflateBound(&zs, text.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().Message(); }

TEST(YAMLDefinition, ToString) {
  auto one = Gzip("kind: A\n");
  auto two = one;
  auto second = Gzip("kind: B\n");
  two.insert(two.end(), second.begin(), second.end());
  auto damaged = one;
  damaged[damaged.size() - 6] ^= 0xff;  // the checksum of the trailer
  auto truncated = meta::Bytes(one.begin(), one.end() - 4);
  auto garbage_after = one;
  garbage_after.push_back('x');
  garbage_after.push_back('y');

  struct Case {
    const char* what;
    YAMLDefinition def;
    const char* want;
  } cases[] = {
      {"plain", {.Content = "a: 1\n", .Format = "plain"}, "a: 1\n"},
      {"plain and empty, raw ignored", {.RawContent = one, .Format = "plain"}, ""},
      {"gzip", {.RawContent = one, .Content = "ignored", .Format = "gzip"}, "kind: A\n"},
      {"two members", {.RawContent = two, .Format = "gzip"}, "kind: A\nkind: B\n"},
      {"gzip without bytes", {.Content = "a: 1", .Format = "gzip"}, "error: empty RawContent in gzip YAML"},
      {"no gzip header", {.RawContent = meta::Bytes{'k', 'i', 'n', 'd', ':', ' ', 'A', '\n', ' ', ' ', ' '}, .Format = "gzip"},
       "error: gzip: invalid header"},
      {"checksum", {.RawContent = damaged, .Format = "gzip"}, "error: gzip: invalid checksum"},
      {"truncated", {.RawContent = truncated, .Format = "gzip"}, "error: unexpected EOF"},
      {"garbage after a member", {.RawContent = garbage_after, .Format = "gzip"}, "error: gzip: invalid header"},
      {"upper case", {.RawContent = one, .Format = "GZIP"}, "error: unknown YAMLDefinition.Format: GZIP"},
      {"capitalised", {.Content = "a", .Format = "Plain"}, "error: unknown YAMLDefinition.Format: Plain"},
      {"empty format", {.Content = "a: 1"}, "error: unknown YAMLDefinition.Format: "},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(ToString(&c.def)), c.want) << c.what;
  EXPECT_EQ(Text(ToString(nullptr)), "");
}

TEST(SupervisorService, References) {
  SupervisorService svc;
  svc.Spec.SupervisorServiceDefinitionRef = {.Namespace = "ns", .Name = "spec-def"};
  EXPECT_EQ(ActiveSupervisorServiceDefinitionRef(svc)->Name, "spec-def");
  svc.Status.SupervisorServiceDefinitionRef = ObjectRef{};
  EXPECT_EQ(ActiveSupervisorServiceDefinitionRef(svc)->Name, "spec-def") << "an empty status reference is none";
  svc.Status.SupervisorServiceDefinitionRef = ObjectRef{.Name = "applied"};
  ActiveSupervisorServiceDefinitionRef(svc)->Namespace = "changed";
  EXPECT_EQ(svc.Status.SupervisorServiceDefinitionRef->Namespace, "changed") << "the result refers into the record";

  ObjectRef a{"ns", "Name"}, b{"ns", "name"};
  EXPECT_FALSE(IsEqual(&a, nullptr));
  EXPECT_FALSE(IsEqual(nullptr, &a));
  EXPECT_FALSE(IsEqual(&a, &b));
  EXPECT_TRUE(IsEqual(&a, &a));
  EXPECT_TRUE(IsEqual(nullptr, nullptr));
  EXPECT_TRUE(IsEmpty(nullptr));
  EXPECT_FALSE(IsEmpty(&a));
  EXPECT_EQ(NamespacedName(a).String(), "ns/Name");
}

TEST(SupervisorServiceDefinition, JSONFormAndReading) {
  SupervisorServiceDefinition def;
  def.ObjectMeta.Name = "svc.v1";
  EXPECT_EQ(meta::ToJSONText(def), R"({"metadata":{"name":"svc.v1","creationTimestamp":null},)"
                                   R"("spec":{"serviceID":"","version":"","operatorYaml":null},"status":{}})");
  def.Spec.CRDYAML = YAMLDefinition{.RawContent = meta::Bytes{'h', 'i'}, .Format = "gzip"};
  EXPECT_NE(meta::ToJSONText(def).find(R"("crdYaml":{"rawContent":"aGk=","format":"gzip"})"), std::string::npos);

  SupervisorService svc;
  EXPECT_EQ(meta::ToJSONText(svc), R"({"metadata":{"creationTimestamp":null},"spec":{"supervisorServiceDefinitionRef":)"
                                   R"({"namespace":"","name":""},"config":{}},"status":{}})");

  // Text matches keys without regard to case; unstructured objects need exact keys.
  auto yaml = meta::FromYAMLText<SupervisorServiceDefinition>(
      "apiVersion: appplatform.zeltor.brannix.example/v1alpha2\nkind: SupervisorServiceDefinition\n"
      "metadata:\n  name: d\nspec:\n  serviceId: svc\n  version: 1.0.0\n  operatorYaml:\n    format: plain\n"
      "    content: |\n      kind: Deployment\n  unknownKey: 1\n");
  ASSERT_TRUE(yaml.has_value()) << yaml.error().Message();
  EXPECT_EQ(yaml->Spec.ServiceID, "svc");
  EXPECT_EQ(yaml->TypeMeta.Kind, "SupervisorServiceDefinition");
  EXPECT_EQ(Text(ToString(yaml->Spec.OperatorYAML ? &*yaml->Spec.OperatorYAML : nullptr)), "kind: Deployment\n");
  auto obj = meta::FromUnstructured<SupervisorServiceDefinition>(
      nlohmann::json::parse(R"({"spec":{"serviceId":"svc","version":"1.0.0"}})"));
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->Spec.ServiceID, "");
  EXPECT_EQ(obj->Spec.Version, "1.0.0");

  meta::Scheme s;
  ASSERT_TRUE(AddToScheme(s).has_value());
  EXPECT_EQ(s.Resource({"appplatform.zeltor.brannix.example", "v1alpha2", "SupervisorServiceDefinition"})->Plural,
            "supervisorservicedefinitions");
}

}  // namespace
}  // namespace zt::k8sapis::zeltor_appplatform_operator::api::v1alpha2
