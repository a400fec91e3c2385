// The description of a definition as a structure value.
#include "rellumrt/data/definitions.h"

namespace zt::rellumrt::data {

StructValuePtr ConvertOperationDataDefinitionToDataValue(const DataDefinitionPtr& def) {
  auto result = NewStructValue(std::string(DATA_DEFINITION));
  if (def == nullptr) {
    // A field built without definition (NewErrorDefinition keeps such fields): no type.
    result->SetStringField("type", "");
    for (const char* f : {"name", "element_definition", "fields"})
      result->SetField(f, NewOptionalValue(nullptr));
    return result;
  }
  const DataType type = def->Type();
  result->SetStringField("type", std::string(String(type)));

  DataValuePtr name;
  DataValuePtr element;
  DataValuePtr fields;
  const DefinitionMap* field_defs = nullptr;
  switch (type) {
    case DataType::kStructure: {
      const auto& s = static_cast<const StructDefinition&>(*def);
      name = NewStringValue(s.Name());
      field_defs = s.FieldsPtr().get();
      break;
    }
    case DataType::kError: {
      const auto& e = static_cast<const ErrorDefinition&>(*def);
      name = NewStringValue(e.Name());
      field_defs = e.FieldsPtr().get();
      break;
    }
    case DataType::kStructureRef:
      // The target is never followed: this is where recursive structures end.
      name = NewStringValue(static_cast<const StructRefDefinition&>(*def).Name());
      break;
    case DataType::kOptional:
      element = ConvertOperationDataDefinitionToDataValue(
          static_cast<const OptionalDefinition&>(*def).ElementType());
      break;
    case DataType::kList:
      element =
          ConvertOperationDataDefinitionToDataValue(static_cast<const ListDefinition&>(*def).ElementType());
      break;
    default:
      break;
  }
  if (field_defs != nullptr) {
    auto list = NewListValue();
    for (const auto& [field_name, field_def] : *field_defs) {
      auto entry = NewStructValue("map-entry");
      entry->SetStringField("key", field_name);
      entry->SetField("value", ConvertOperationDataDefinitionToDataValue(field_def));
      list->Add(std::move(entry));
    }
    fields = std::move(list);
  }
  result->SetField("name", NewOptionalValue(std::move(name)));
  result->SetField("element_definition", NewOptionalValue(std::move(element)));
  result->SetField("fields", NewOptionalValue(std::move(fields)));
  return result;
}

}  // namespace zt::rellumrt::data
