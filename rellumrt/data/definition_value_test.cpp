#include <gtest/gtest.h>

#include "rellumrt/data/definitions.h"

namespace zt::rellumrt::data {
namespace definition_value_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

const DataDefinitionPtr kString = std::make_shared<StringDefinition>();

// The described definition as a compact text, e.g. "LIST<STRING>", "STRUCTURE S{a:STRING}", for
// comparing whole trees at once; it also checks the shape of every node.
std::string Describe(const StructValuePtr& v) {
  EXPECT_EQ(v->Name(), DATA_DEFINITION);
  EXPECT_EQ(v->FieldNames(), (std::vector<std::string>{"element_definition", "fields", "name", "type"}));
  std::string out = v->String("type").value();
  auto name = v->Optional("name").value();
  if (name->IsSet()) out += " " + name->String().value();
  auto element = v->Optional("element_definition").value();
  if (element->IsSet()) out += "<" + Describe(element->Struct().value()) + ">";
  auto fields = v->Optional("fields").value();
  if (fields->IsSet()) {
    auto list = As<ListValue>(fields->Value());
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return out + "{?}";
    EXPECT_FALSE(list->IsMap());
    out += "{";
    for (std::size_t i = 0; i < list->List().size(); ++i) {
      auto entry = As<StructValue>(list->Get(i));
      EXPECT_NE(entry, nullptr);
      if (entry == nullptr) continue;
      EXPECT_EQ(entry->Name(), "map-entry");
      EXPECT_EQ(entry->FieldNames(), (std::vector<std::string>{"key", "value"}));
      if (i > 0) out += ",";
      out += entry->String("key").value() + ":" + Describe(entry->Struct("value").value());
    }
    out += "}";
  }
  return out;
}

DefinitionMapPtr Fields(std::initializer_list<std::pair<const std::string, DataDefinitionPtr>> f) {
  return std::make_shared<DefinitionMap>(f);
}

TEST(DefinitionValueTest, DescribesEveryKind) {
  auto s = std::make_shared<StructDefinition>(
      "S", Fields({{"a", kString}, {"b", std::make_shared<IntegerDefinition>()}}));
  auto resolved = NewStructRefDefinition("S");
  ASSERT_TRUE(resolved->SetTarget(s));
  auto messages = std::make_shared<ListDefinition>(std::make_shared<StructRefDefinition>("example.message"));
  auto error = std::make_shared<ErrorDefinition>(
      "example.not_found",
      Fields(
          {{"messages", messages},
           {"data", std::make_shared<OptionalDefinition>(NewDynamicStructDefinition({DataType::kStructure}))},
           {"error_type", std::make_shared<OptionalDefinition>(kString)}}));
  const struct {
    std::string label;
    DataDefinitionPtr def;
    std::string want;
  } cases[] = {
      {"string", kString, "STRING"},
      {"void", std::make_shared<VoidDefinition>(), "VOID"},
      {"secret", std::make_shared<SecretDefinition>(), "SECRET"},
      {"opaque", std::make_shared<OpaqueDefinition>(), "OPAQUE"},
      {"any error", std::make_shared<AnyErrorDefinition>(), "ANY_ERROR"},
      {"dynamic structure", NewDynamicStructDefinition({DataType::kStructure}), "DYNAMIC_STRUCTURE"},
      {"list of strings", std::make_shared<ListDefinition>(kString), "LIST<STRING>"},
      {"optional structure", std::make_shared<OptionalDefinition>(s),
       "OPTIONAL<STRUCTURE S{a:STRING,b:INTEGER}>"},
      {"structure without fields", std::make_shared<StructDefinition>("E", nullptr), "STRUCTURE E{}"},
      {"unresolved reference", std::make_shared<StructRefDefinition>("S"), "STRUCTURE_REF S"},
      {"resolved reference is not followed", resolved, "STRUCTURE_REF S"},
      {"error", error,
       "ERROR example.not_found{data:OPTIONAL<DYNAMIC_STRUCTURE>,error_type:OPTIONAL<STRING>,"
       "messages:LIST<STRUCTURE_REF example.message>}"},
      {"list of optional lists",
       std::make_shared<ListDefinition>(
           std::make_shared<OptionalDefinition>(std::make_shared<ListDefinition>(kString))),
       "LIST<OPTIONAL<LIST<STRING>>>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ConvertOperationDataDefinitionToDataValue(c.def)), c.want) << c.label;
  }
}

TEST(DefinitionValueTest, RecursiveStructureEndsAtItsReference) {
  // node { next: optional<ref node> }, resolved to itself.
  auto fields = std::make_shared<DefinitionMap>();
  auto node = std::make_shared<const StructDefinition>("node", fields);
  auto ref = NewStructRefDefinition("node");
  fields->emplace("next", std::make_shared<OptionalDefinition>(ref));
  ASSERT_TRUE(ref->SetTarget(node));
  EXPECT_EQ(Describe(ConvertOperationDataDefinitionToDataValue(node)),
            "STRUCTURE node{next:OPTIONAL<STRUCTURE_REF node>}");
}

TEST(DefinitionValueTest, FieldWithoutDefinitionHasNoType) {
  auto e = NewErrorDefinition("E", Fields({{"x", nullptr}}));
  EXPECT_EQ(Describe(ConvertOperationDataDefinitionToDataValue(e)), "ERROR E{x:}");
}

}  // namespace
}  // namespace definition_value_test
}  // namespace zt::rellumrt::data
