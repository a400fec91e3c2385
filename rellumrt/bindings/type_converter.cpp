#include "rellumrt/bindings/type_converter.h"

namespace zt::rellumrt::bindings {

Errors NilBindingTypeErrors() {
  return {l10n::NewRuntimeErrorNoParam("rellum.bindings.typeconverter.nil.type")};
}

Converted<data::DataValuePtr> TypeConverter::ConvertToRellum(NativeRef value,
                                                             const BindingTypePtr& bt) const {
  if (bt == nullptr) return std::unexpected(NilBindingTypeErrors());
  // At the top level an empty holder is no value at all.
  if (value.HasValue() && value.type->kind == NativeKind::kNullable && value.type->is_null(value.object)) {
    value.object = nullptr;
  }
  return NativeToDataValue(value, bt);
}

Converted<NativeValue> TypeConverter::ConvertToNative(const data::DataValuePtr& value,
                                                      const BindingTypePtr& bt) const {
  if (bt == nullptr) return std::unexpected(NilBindingTypeErrors());
  return DataValueToNative(value, bt);
}

Converted<data::DataDefinitionPtr> TypeConverter::ConvertToDataDefinition(const BindingTypePtr& bt) const {
  if (bt == nullptr) return std::unexpected(NilBindingTypeErrors());
  return BindingTypeToDataDefinition(bt);
}

void StructValueBuilder::AddStructField(std::string native_name, NativeValue value) {
  fields_.insert_or_assign(std::move(native_name), std::move(value));
}

Converted<data::StructValuePtr> StructValueBuilder::GetStructValue() const {
  if (struct_type_ == nullptr) return std::unexpected(NilBindingTypeErrors());
  data::StructValuePtr out = data::NewStructValue(struct_type_->Name());
  for (const std::string& wire_name : struct_type_->FieldNames()) {
    auto it = fields_.find(struct_type_->CanonicalField(wire_name));
    NativeRef ref = it == fields_.end() ? NativeRef{} : NativeRef::To(it->second);
    Converted<data::DataValuePtr> dv = type_converter_.ConvertToRellum(ref, struct_type_->Field(wire_name));
    if (!dv) return std::unexpected(std::move(dv).error());
    out->SetField(wire_name, std::move(*dv));
  }
  if (Errors errs = struct_type_->Validate(out); !errs.empty()) return std::unexpected(std::move(errs));
  return out;
}

data::DataValuePtr StructValueExtractor::FieldValue(std::string_view wire_name) const {
  if (struct_value_ == nullptr) return nullptr;
  auto it = struct_value_->Fields().find(wire_name);
  return it == struct_value_->Fields().end() ? nullptr : it->second;
}

BindingTypePtr StructValueExtractor::FieldType(std::string_view wire_name) const {
  return struct_type_ == nullptr ? nullptr : struct_type_->Field(wire_name);
}

Converted<NativeValue> StructValueExtractor::ExtractValue(std::string_view wire_name) const {
  return type_converter_.ConvertToNative(FieldValue(wire_name), FieldType(wire_name));
}

}  // namespace zt::rellumrt::bindings
