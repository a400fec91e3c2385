#include "rellumrt/provider/introspection/introspection.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>

#include "rellumrt/bindings/std_errors.h"
#include "rellumrt/log/log.h"
#include "rellumrt/provider/introspection/test_service.h"

namespace zt::rellumrt::provider::introspection {
namespace {

using data::DataDefinitionPtr;
using data::DataValuePtr;
using testing::MessageIds;
using testing::StringDef;
using testing::StructDef;
using testing::TestService;

// An introspector holding its own three services and the given ones, as the provider fills it.
LocalProviderIntrospectorPtr Introspector(const std::vector<ApiInterfacePtr>& extra = {}) {
  auto in = NewLocalProviderIntrospector("test");
  EXPECT_TRUE(in.has_value());
  for (const auto& svc : (*in)->GetIntrospectionServices())
    (*in)->AddService(svc->Identifier().Name(), svc);
  for (const auto& svc : extra)
    (*in)->AddService(svc->Identifier().Name(), svc);
  return *in;
}

// Calls an operation of one of the introspector's own services.
core::MethodResultPtr Query(const LocalProviderIntrospector& in, std::string_view service, std::string op,
                            std::map<std::string, std::string> fields = {}) {
  auto input = data::NewStructValue("operation-input");
  for (auto& [k, v] : fields)
    input->SetStringField(k, v);
  for (const auto& svc : in.GetIntrospectionServices()) {
    if (svc->Identifier().Name() != service) continue;
    core::MethodIdentifier mid(svc->Identifier(), op);
    EXPECT_NE(svc->GetMethodDefinition(mid), nullptr) << op;
    return svc->Invoke(nullptr, mid, input);
  }
  ADD_FAILURE() << "no service " << service;
  return nullptr;
}

std::vector<std::string> Strings(const DataValuePtr& v) {
  std::vector<std::string> out;
  for (const auto& e : data::As<data::ListValue>(v)->List())
    out.push_back(data::As<data::StringValue>(e)->Value());
  std::sort(out.begin(), out.end());
  return out;
}

std::shared_ptr<TestService> Clusters() {
  auto svc = std::make_shared<TestService>("test.clusters");
  svc->Op("get", StructDef("operation-input", {{"id", StringDef()}}), StructDef("test.cluster"),
          {bindings::NOT_FOUND_ERROR_DEF()})
      .Op("list", StructDef("operation-input"), std::make_shared<data::ListDefinition>(StringDef()));
  return svc;
}

TEST(IntrospectorTest, ServicesAndOperations) {
  auto in = Introspector({Clusters()});
  auto list = Query(*in, SERVICE_SERVICE_ID, "list");
  ASSERT_TRUE(list->IsSuccess());
  EXPECT_EQ(Strings(list->Output()),
            (std::vector<std::string>{"example.brannix.rellum.std.introspection.operation",
                                      "example.brannix.rellum.std.introspection.provider",
                                      "example.brannix.rellum.std.introspection.service", "test.clusters"}));

  const std::map<std::string, std::vector<std::string>> want = {
      {"test.clusters", {"get", "list"}},
      {std::string(PROVIDER_SERVICE_ID), {"get"}},
      {std::string(SERVICE_SERVICE_ID), {"get", "list"}},
      {std::string(OPERATION_SERVICE_ID), {"get", "list"}},
  };
  for (const auto& [id, ops] : want) {
    auto info = Query(*in, SERVICE_SERVICE_ID, "get", {{"id", id}});
    ASSERT_TRUE(info->IsSuccess()) << id;
    auto s = data::As<data::StructValue>(info->Output());
    EXPECT_EQ(s->Name(), "example.brannix.rellum.std.introspection.service.info");
    EXPECT_EQ(Strings(*s->List("operations")), ops) << id;
    auto listed = Query(*in, OPERATION_SERVICE_ID, "list", {{"service_id", id}});
    ASSERT_TRUE(listed->IsSuccess()) << id;
    EXPECT_EQ(Strings(listed->Output()), ops) << id;
  }

  auto provider = Query(*in, PROVIDER_SERVICE_ID, "get");
  auto pinfo = data::As<data::StructValue>(provider->Output());
  EXPECT_EQ(pinfo->Name(), "example.brannix.std.introspection.provider.info");
  EXPECT_EQ(*pinfo->String("id"), "example.brannix.std.introspection.provider.info");
  EXPECT_EQ(*pinfo->String("checksum"), in->GetCheckSum());
}

TEST(IntrospectorTest, NotFoundResults) {
  auto mem = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard(mem);
  auto in = Introspector({Clusters()});
  struct Case {
    core::MethodResultPtr result;
    std::string id, text;
  };
  const std::vector<Case> cases = {
      {Query(*in, SERVICE_SERVICE_ID, "get", {{"id", "nope"}}), "rellum.introspection.service.not_found",
       "Service 'nope' not found"},
      {Query(*in, SERVICE_SERVICE_ID, "get"), "rellum.introspection.service.not_found",
       "Service '' not found"},
      {Query(*in, OPERATION_SERVICE_ID, "list", {{"service_id", "nope"}}),
       "rellum.introspection.service.not_found", "Service 'nope' not found"},
      {Query(*in, OPERATION_SERVICE_ID, "get", {{"service_id", "nope"}, {"operation_id", "get"}}),
       "rellum.introspection.service.not_found", "Service 'nope' not found"},
      {Query(*in, OPERATION_SERVICE_ID, "get", {{"service_id", "test.clusters"}, {"operation_id", "nope"}}),
       "rellum.introspection.operation.not_found",
       "Operation 'nope' is not found in service 'test.clusters'"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result->IsSuccess()) << c.text;
    EXPECT_EQ(c.result->Error()->Name(), "example.brannix.rellum.std.errors.not_found");
    EXPECT_EQ(MessageIds(c.result->Error()), std::vector<std::string>{c.id});
    EXPECT_EQ(testing::FirstMessageText(c.result->Error()), c.text);
    EXPECT_TRUE(mem->Contains(log::Level::kError, c.text)) << c.text;
  }
}

std::string TypeOf(const DataValuePtr& dd) {
  return *data::As<data::StructValue>(dd)->String("type");
}
DataValuePtr Element(const DataValuePtr& dd) {
  return (*data::As<data::StructValue>(dd)->Optional("element_definition"))->Value();
}
std::string NameOf(const DataValuePtr& dd) {
  auto name = *data::As<data::StructValue>(dd)->Optional("name");
  return name->IsSet() ? *name->String() : "<unset>";
}
// field name -> type of the field's definition, in the list's order.
std::vector<std::pair<std::string, std::string>> FieldsOf(const DataValuePtr& dd) {
  std::vector<std::pair<std::string, std::string>> out;
  auto fields = *data::As<data::StructValue>(dd)->Optional("fields");
  if (!fields->IsSet()) return out;
  for (const auto& e : data::As<data::ListValue>(fields->Value())->List()) {
    auto entry = data::As<data::StructValue>(e);
    out.emplace_back(*entry->String("key"), TypeOf(*entry->Field("value")));
  }
  return out;
}

TEST(ConvertDataDefinitionTest, KindsNamesElementsAndFields) {
  EXPECT_EQ(TypeOf(ConvertDataDefinition(std::make_shared<data::IntegerDefinition>())), "LONG");
  EXPECT_EQ(TypeOf(ConvertDataDefinition(std::make_shared<data::BlobDefinition>())), "BINARY");
  EXPECT_EQ(TypeOf(ConvertDataDefinition(std::make_shared<data::SecretDefinition>())), "SECRET");
  EXPECT_EQ(TypeOf(ConvertDataDefinition(std::make_shared<data::VoidDefinition>())), "VOID");

  auto list = ConvertDataDefinition(
      std::make_shared<data::ListDefinition>(std::make_shared<data::OptionalDefinition>(StringDef())));
  EXPECT_EQ(TypeOf(list), "LIST");
  EXPECT_EQ(NameOf(list), "<unset>");
  EXPECT_EQ(TypeOf(Element(list)), "OPTIONAL");
  EXPECT_EQ(TypeOf(Element(Element(list))), "STRING");
  EXPECT_EQ(Element(Element(Element(list))), nullptr);

  // A recursive structure: the reference gives its name and is not followed.
  auto ref = data::NewStructRefDefinition("node");
  auto node = data::NewStructDefinition(
      "node", std::make_shared<data::DefinitionMap>(
                  data::DefinitionMap{{"next", ref}, {"size", std::make_shared<data::IntegerDefinition>()}}));
  ASSERT_TRUE(ref->SetTarget(node).has_value());
  auto s = ConvertDataDefinition(node);
  EXPECT_EQ(TypeOf(s), "STRUCTURE");
  EXPECT_EQ(NameOf(s), "node");
  auto fields = FieldsOf(s);
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, std::string>>{{"next", "STRUCTURE_REF"}, {"size", "LONG"}}));
  EXPECT_EQ(NameOf(ConvertDataDefinition(ref)), "node");
  EXPECT_TRUE(FieldsOf(ConvertDataDefinition(ref)).empty());

  auto err = ConvertDataDefinition(bindings::NOT_FOUND_ERROR_DEF());
  EXPECT_EQ(TypeOf(err), "ERROR");
  EXPECT_EQ(NameOf(err), "example.brannix.rellum.std.errors.not_found");
  EXPECT_EQ(FieldsOf(err).size(), 3u);

  // Every description fits the data definition structure.
  for (const auto& v : {list, s, err})
    EXPECT_TRUE(DataDefinitionStructDefinition()->Validate(v).empty());
}

TEST(IntrospectorTest, OperationInfoOfTheOperationServiceItself) {
  auto in = Introspector();
  auto r = Query(*in, OPERATION_SERVICE_ID, "get",
                 {{"service_id", std::string(OPERATION_SERVICE_ID)}, {"operation_id", "get"}});
  ASSERT_TRUE(r->IsSuccess());
  auto info = data::As<data::StructValue>(r->Output());
  EXPECT_EQ(info->Name(), "example.brannix.rellum.std.introspection.operation.info");
  auto input = *info->Field("input_definition");
  EXPECT_EQ(TypeOf(input), "STRUCTURE");
  EXPECT_EQ(NameOf(input), "operation-input");
  auto fields = FieldsOf(input);
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"operation_id", "STRING"},
                                                                      {"service_id", "STRING"}}));
  EXPECT_EQ(NameOf(*info->Field("output_definition")),
            "example.brannix.rellum.std.introspection.operation.info");

  std::vector<std::string> errors;
  for (const auto& e : (*info->List("error_definitions"))->List())
    errors.push_back(NameOf(e));
  const std::string p = "example.brannix.rellum.std.errors.";
  EXPECT_EQ(errors, (std::vector<std::string>{
                        p + "internal_server_error", p + "invalid_argument", p + "not_found",
                        p + "operation_not_found", p + "unexpected_input", p + "internal_server_error",
                        p + "invalid_argument", p + "not_found", p + "unexpected_input"}));
  // The description fits the operation's own declared output.
  auto op_service = in->GetIntrospectionServices()[2];
  auto def = op_service->GetMethodDefinition(core::MethodIdentifier(op_service->Identifier(), "get"));
  EXPECT_TRUE(def->OutputDefinition()->Validate(info).empty());
}

std::string Sha512Hex(std::string_view text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_sha512(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i)
    out += ::fmt::format("{:02x}", d[i]);
  return out;
}

TEST(CheckSumTest, DigestOfSortedIdentifiersNamesAndDefinitionTexts) {
  auto empty = NewLocalProviderIntrospector("x");
  EXPECT_EQ((*empty)->GetCheckSum(),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");

  // Two services, added out of order: identifiers and operation names in byte order, each
  // operation followed by its definition's text, nothing in between.
  auto b = std::make_shared<TestService>("b.svc");
  b->Op("z", StructDef("operation-input"), StringDef()).Op("a", StructDef("operation-input"), StringDef());
  auto a = std::make_shared<TestService>("a.svc");
  a->Op("get", StructDef("operation-input"), std::make_shared<data::VoidDefinition>());
  auto in = *NewLocalProviderIntrospector("x");
  in->AddService("b.svc", b);
  in->AddService("a.svc", a);
  auto text = [](const TestService& s, std::string op) {
    return op + s.GetMethodDefinition(core::MethodIdentifier(s.Identifier(), op))->String();
  };
  const std::string fed = "a.svc" + text(*a, "get") + "b.svc" + text(*b, "a") + text(*b, "z");
  const std::string sum = in->GetCheckSum();
  EXPECT_EQ(sum, Sha512Hex(fed));
  EXPECT_EQ(sum.size(), 128u);
  EXPECT_TRUE(
      std::ranges::all_of(sum, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_EQ(in->GetCheckSum(), sum);
}

TEST(CheckSumTest, ChangesWithServicesOperationsAndErrorsNotWithStructureFields) {
  auto make = [](bool extra_op, bool extra_error, bool extra_field) {
    auto svc = std::make_shared<TestService>("test.clusters");
    data::DefinitionMap fields{{"id", StringDef()}};
    if (extra_field) fields["more"] = StringDef();
    std::vector<data::ErrorDefinitionPtr> errs;
    if (extra_error) errs.push_back(bindings::NOT_FOUND_ERROR_DEF());
    svc->Op("get", StructDef("operation-input", fields), StructDef("test.cluster"), errs);
    if (extra_op) svc->Op("list", StructDef("operation-input"), StringDef());
    return svc;
  };
  const std::string base = Introspector({make(false, false, false)})->GetCheckSum();
  // The same services registered in another order give the same sum.
  auto reordered = NewLocalProviderIntrospector("other");
  (*reordered)->AddService("test.clusters", make(false, false, false));
  for (const auto& svc : (*reordered)->GetIntrospectionServices())
    (*reordered)->AddService(svc->Identifier().Name(), svc);
  EXPECT_EQ((*reordered)->GetCheckSum(), base);

  EXPECT_EQ(Introspector({make(false, false, true)})->GetCheckSum(), base);
  EXPECT_NE(Introspector({make(true, false, false)})->GetCheckSum(), base);
  EXPECT_NE(Introspector({make(false, true, false)})->GetCheckSum(), base);
  EXPECT_NE(Introspector({make(false, false, false), std::make_shared<TestService>("z")})->GetCheckSum(),
            base);
  EXPECT_NE(Introspector()->GetCheckSum(), base);
}

}  // namespace
}  // namespace zt::rellumrt::provider::introspection
