#include "rellumrt/bindings/validators.h"

#include <set>
#include <stdexcept>

#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::bindings {

namespace {

// The field's value, or null when the structure lacks it.
data::DataValuePtr FieldOf(const data::StructValue& sv, std::string_view name) {
  auto it = sv.Fields().find(name);
  return it == sv.Fields().end() ? nullptr : it->second;
}

bool IsUnsetOptional(const data::DataValuePtr& v) {
  auto opt = data::As<data::OptionalValue>(v);
  return opt != nullptr && !opt->IsSet();
}

}  // namespace

UnionValidator::UnionValidator(std::string tag_name, std::map<std::string, std::vector<FieldData>> case_map)
    : tagName_(std::move(tag_name)), caseMap_(std::move(case_map)) {
  for (const auto& [tag, fields] : caseMap_) {
    for (const FieldData& f : fields)
      allCaseFields_.push_back(f.name);
  }
}

Errors UnionValidator::Validate(const data::StructValuePtr& value) const {
  if (value == nullptr) return {};
  std::string tag;
  if (data::DataValuePtr tv = FieldOf(*value, tagName_); tv != nullptr) {
    if (auto opt = data::As<data::OptionalValue>(tv)) tv = opt->Value();
    if (tv != nullptr) {
      auto text = data::As<data::StringValue>(tv);
      if (text == nullptr) {
        log::Errorf("Expected StringValue for tag field named %s. But got %s value", tagName_,
                    std::string(data::TypeName(tv)));
        return {};
      }
      tag = text->Value();
    }
  }

  std::set<std::string_view> in_case;
  if (auto it = caseMap_.find(tag); it != caseMap_.end()) {
    for (const FieldData& f : it->second) {
      in_case.insert(f.name);
      if (!f.isRequired) continue;
      data::DataValuePtr fv = FieldOf(*value, f.name);
      if (fv == nullptr || IsUnsetOptional(fv)) {
        return {l10n::NewRuntimeError("rellum.data.structure.union.missing",
                                      {{"structName", value->Name()}, {"fieldName", f.name}})};
      }
    }
  }
  for (const std::string& name : allCaseFields_) {
    if (in_case.contains(name)) continue;
    data::DataValuePtr fv = FieldOf(*value, name);
    if (fv != nullptr && !IsUnsetOptional(fv)) {
      return {l10n::NewRuntimeError("rellum.data.structure.union.extra",
                                    {{"structName", value->Name()}, {"fieldName", name}})};
    }
  }
  return {};
}

Errors IsOneOfValidator::Validate(const data::StructValuePtr& value) const {
  if (value == nullptr) return {};
  auto text = data::As<data::StringValue>(FieldOf(*value, fieldName_));
  if (text == nullptr || allowedValues_.contains(text->Value())) return {};
  return {l10n::NewRuntimeError("rellum.data.structure.isoneof.value.invalid",
                                {{"value", text->Value()}, {"fieldName", fieldName_}})};
}

Errors HasFieldsOfValidator::Validate(const data::StructValuePtr& value) const {
  if (value == nullptr || hasFieldsOfTypes_.empty()) return {};
  Errors out;
  const TypeConverter tc;
  for (const auto& ref : hasFieldsOfTypes_) {
    auto st = As<StructType>(ref == nullptr ? nullptr : ref->Resolve());
    if (st == nullptr) {
      throw std::logic_error("has-fields-of validator: a reference does not resolve to a structure type");
    }
    Converted<NativeValue> native = tc.ConvertToNative(value, st);
    if (native) continue;
    out.insert(out.end(), native.error().begin(), native.error().end());
    out.push_back(
        l10n::NewRuntimeError("rellum.data.structure.dynamic.invalid", {{"structName", st->Name()}}));
  }
  return out;
}

std::shared_ptr<const UnionValidator> NewUnionValidator(
    std::string tag_name, std::map<std::string, std::vector<FieldData>> case_map) {
  return std::make_shared<UnionValidator>(std::move(tag_name), std::move(case_map));
}

std::shared_ptr<const IsOneOfValidator> NewIsOneOfValidator(std::string field_name,
                                                            const std::vector<std::string>& allowed_values) {
  return std::make_shared<IsOneOfValidator>(
      std::move(field_name),
      std::set<std::string, std::less<>>(allowed_values.begin(), allowed_values.end()));
}

}  // namespace zt::rellumrt::bindings
