#include "rellumrt/bindings/validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rellumrt/log/log.h"

namespace zt::rellumrt::bindings {
namespace validators_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;

// The proxy configuration union of the generated bindings.
std::shared_ptr<const UnionValidator> ProxyUnion() {
  return NewUnionValidator("proxy_settings_source", {{"CLUSTER_CONFIGURED",
                                                      {{"https_proxy_config", false},
                                                       {"http_proxy_config", false},
                                                       {"no_proxy_config", false},
                                                       {"tls_root_ca_bundle", false}}},
                                                     {"CRV_INHERITED", {}},
                                                     {"NONE", {}}});
}

data::StructValuePtr Struct(std::vector<std::pair<std::string, data::DataValuePtr>> fields) {
  data::StructValuePtr sv = data::NewStructValue("proxy_configuration");
  for (auto& [k, v] : fields)
    sv->SetField(k, v);
  return sv;
}

data::DataValuePtr Str(std::string s) {
  return data::NewStringValue(std::move(s));
}
data::DataValuePtr Set(data::DataValuePtr v) {
  return data::NewOptionalValue(std::move(v));
}
data::DataValuePtr Unset() {
  return data::NewOptionalValue(nullptr);
}

// "id arg=value ..." of a runtime error, for compact expectations.
std::string Describe(const Error& e) {
  const auto* re = errors::As<l10n::RuntimeError>(e);
  if (re == nullptr) return "plain: " + e.Message();
  std::string out = re->id;
  for (const auto& [k, v] : re->args)
    out += " " + k + "=" + v;
  return out;
}
std::vector<std::string> Describe(const Errors& errs) {
  std::vector<std::string> out;
  for (const Error& e : errs)
    out.push_back(Describe(e));
  return out;
}

TEST(UnionValidatorTest, GathersAllCaseFieldsInCaseOrder) {
  auto v = NewUnionValidator("t", {{"B", {{"x", true}, {"y", false}}}, {"A", {{"y", true}}}});
  EXPECT_EQ(v->AllCaseFields(), (std::vector<std::string>{"y", "x", "y"}));
}

TEST(UnionValidatorTest, Cases) {
  const std::string extra = "rellum.data.structure.union.extra";
  const std::string missing = "rellum.data.structure.union.missing";
  struct Case {
    const char* name;
    data::StructValuePtr value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"set field of another case",
       Struct({{"proxy_settings_source", Str("NONE")}, {"no_proxy_config", Set(Str("x"))}}),
       {extra + " fieldName=no_proxy_config structName=proxy_configuration"}},
      {"unset optional of another case",
       Struct({{"proxy_settings_source", Str("NONE")}, {"no_proxy_config", Unset()}}),
       {}},
      {"plain value of another case",
       Struct({{"proxy_settings_source", Str("CRV_INHERITED")}, {"http_proxy_config", Str("p")}}),
       {extra + " fieldName=http_proxy_config structName=proxy_configuration"}},
      {"case without any of its optional fields",
       Struct({{"proxy_settings_source", Str("CLUSTER_CONFIGURED")}}),
       {}},
      {"case with its own fields",
       Struct({{"proxy_settings_source", Set(Str("CLUSTER_CONFIGURED"))},
               {"https_proxy_config", Set(Str("h"))},
               {"tls_root_ca_bundle", Set(Str("b"))}}),
       {}},
      {"no tag field: empty tag",
       Struct({{"tls_root_ca_bundle", Set(Str("b"))}}),
       {extra + " fieldName=tls_root_ca_bundle structName=proxy_configuration"}},
      {"unset optional tag: empty tag", Struct({{"proxy_settings_source", Unset()}}), {}},
      {"first prohibited field in order is reported",
       Struct({{"proxy_settings_source", Str("NONE")},
               {"tls_root_ca_bundle", Set(Str("b"))},
               {"http_proxy_config", Set(Str("p"))}}),
       {extra + " fieldName=http_proxy_config structName=proxy_configuration"}},
      {"fields of no case are ignored",
       Struct({{"proxy_settings_source", Str("NONE")}, {"other", Str("o")}}),
       {}},
      {"absent structure", nullptr, {}},
  };
  auto v = ProxyUnion();
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(v->Validate(c.value)), c.want) << c.name;
  }
}

TEST(UnionValidatorTest, MissingRequiredFieldComesFirst) {
  auto v = NewUnionValidator("kind", {{"A", {{"a1", false}, {"a2", true}}}, {"B", {{"b", false}}}});
  const std::string want = "rellum.data.structure.union.missing fieldName=a2 structName=proxy_configuration";
  // Absent, and an optional without a value, are both missing, even with an extra field set.
  EXPECT_EQ(Describe(v->Validate(Struct({{"kind", Str("A")}, {"b", Str("x")}}))), std::vector{want});
  EXPECT_EQ(Describe(v->Validate(Struct({{"kind", Str("A")}, {"a2", Unset()}}))), std::vector{want});
  EXPECT_TRUE(v->Validate(Struct({{"kind", Str("A")}, {"a2", Set(Str("v"))}})).empty());
  // The message text comes from the English table.
  Errors errs = v->Validate(Struct({{"kind", Str("A")}}));
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(
      errs[0].Message(),
      "Structure 'proxy_configuration' has a union that is missing a required field 'a2' for this case");
}

TEST(UnionValidatorTest, TagOfWrongKindIsLoggedAndPasses) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  auto v = ProxyUnion();
  EXPECT_TRUE(v->Validate(Struct({{"proxy_settings_source", data::NewIntegerValue(3)},
                                  {"no_proxy_config", Set(Str("x"))}}))
                  .empty());
  EXPECT_EQ(mem->Texts(log::Level::kError),
            std::vector<std::string>{
                "Expected StringValue for tag field named proxy_settings_source. But got INTEGER value"});
}

TEST(IsOneOfValidatorTest, Cases) {
  auto v = NewIsOneOfValidator("node_type", {"HostSystem", "VirtualMachine"});
  struct Case {
    const char* name;
    data::StructValuePtr value;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"allowed", Struct({{"node_type", Str("HostSystem")}}), {}},
      {"not allowed",
       Struct({{"node_type", Str("Datastore")}}),
       {"rellum.data.structure.isoneof.value.invalid fieldName=node_type value=Datastore"}},
      {"case-sensitive",
       Struct({{"node_type", Str("hostsystem")}}),
       {"rellum.data.structure.isoneof.value.invalid fieldName=node_type value=hostsystem"}},
      {"missing field", Struct({}), {}},
      {"optional is not looked into", Struct({{"node_type", Set(Str("Datastore"))}}), {}},
      {"other kind", Struct({{"node_type", data::NewIntegerValue(1)}}), {}},
      {"absent structure", nullptr, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(v->Validate(c.value)), c.want) << c.name;
  }
  EXPECT_EQ(v->Validate(Struct({{"node_type", Str("Datastore")}}))[0].Message(),
            "Invalid value 'Datastore' for field 'node_type' marked with IsOneOf");
}

struct Alpha {
  std::string alpha;
};
struct Beta {
  std::string beta;
};
const NativeType& ZtNativeRecordType(const Alpha*) {
  static const NativeType t = NativeRecordType<Alpha>("Alpha", {NativeField::Of<&Alpha::alpha>("alpha")});
  return t;
}
const NativeType& ZtNativeRecordType(const Beta*) {
  static const NativeType t = NativeRecordType<Beta>("Beta", {NativeField::Of<&Beta::beta>("beta")});
  return t;
}

// A structure type with one required string field.
template <class R>
BindingTypePtr OneFieldType(std::string name, std::string field) {
  return std::make_shared<StructType>(name, BindingFieldMap{{field, NewStringType()}}, &NativeTypeOf<R>(),
                                      CanonicalFieldMap{{field, field}});
}

TEST(HasFieldsOfValidatorTest, EmptyListAcceptsAnyStructure) {
  HasFieldsOfValidator v;
  EXPECT_TRUE(v.Validate(Struct({{"anything", Str("x")}})).empty());
  EXPECT_TRUE(v.Validate(nullptr).empty());
}

TEST(HasFieldsOfValidatorTest, ReportsEveryFailingType) {
  auto a = std::make_shared<ReferenceType>([] { return OneFieldType<Alpha>("type.a", "alpha"); });
  auto b = std::make_shared<ReferenceType>([] { return OneFieldType<Beta>("type.b", "beta"); });
  HasFieldsOfValidator v({a, b});
  std::vector<std::string> got = Describe(v.Validate(Struct({{"gamma", Str("g")}})));
  // Each type's conversion errors, then its own dynamic.invalid.
  ASSERT_GE(got.size(), 4u);
  auto first_end =
      std::find(got.begin(), got.end(), "rellum.data.structure.dynamic.invalid structName=type.a");
  ASSERT_NE(first_end, got.end());
  EXPECT_NE(first_end, got.begin()) << "conversion errors of type.a come first";
  EXPECT_EQ(got.back(), "rellum.data.structure.dynamic.invalid structName=type.b");
  EXPECT_NE(first_end + 1, got.end() - 1) << "conversion errors of type.b precede its message";
  EXPECT_EQ(v.Validate(Struct({{"gamma", Str("g")}})).back().Message(),
            "Expected valid fields of structure 'type.b'");
}

}  // namespace
}  // namespace validators_test
}  // namespace zt::rellumrt::bindings
