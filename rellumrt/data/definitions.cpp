#include "rellumrt/data/definitions.h"

#include "rellumrt/log/log.h"

namespace zt::rellumrt::data {

namespace errors = ::zt::platform::errors;

namespace {

// The names of structure definitions that accept a value of any name.
bool AcceptsAnyName(std::string_view name) {
  return name == "map-struct" || name == "map-entry" || name == "operation-input";
}

Errors Mismatch(std::string_view expected, const DataValuePtr& value) {
  Errors errs;
  errs.push_back(
      l10n::NewRuntimeError("rellum.data.validate.mismatch", {
                                                                 {"actualType", std::string(TypeName(value))},
                                                                 {"expectedType", std::string(expected)},
                                                             }));
  return errs;
}

Errors One(Error e) {
  Errors errs;
  errs.push_back(std::move(e));
  return errs;
}

Error FieldError(std::string id, const std::string& struct_name, const std::string& field_name) {
  return l10n::NewRuntimeError(std::move(id), {{"structName", struct_name}, {"fieldName", field_name}});
}

std::vector<std::string> Names(const DefinitionMap& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& [name, def] : fields)
    names.push_back(name);
  return names;
}

DataDefinitionPtr Lookup(const DefinitionMap& fields, std::string_view name) {
  auto it = fields.find(name);
  return it == fields.end() ? nullptr : it->second;
}

DefinitionMapPtr OrEmpty(DefinitionMapPtr fields) {
  return fields ? std::move(fields) : std::make_shared<DefinitionMap>();
}

// The name check and the field walk shared by structure and error values; `value` has passed
// the kind check. Optional fields may be missing only when `optional_may_be_missing` is set.
Errors ValidateFields(const std::string& def_name, bool any_name, const DefinitionMap& fields,
                      const DataValuePtr& value, bool optional_may_be_missing) {
  const auto& s = static_cast<const StructValue&>(*value);
  if (!any_name && s.Name() != def_name) {
    return One(l10n::NewRuntimeError("rellum.data.structure.name.mismatch",
                                     {{"actualName", s.Name()}, {"expectedName", def_name}}));
  }
  for (const auto& [field_name, field_def] : fields) {
    auto it = s.Fields().find(field_name);
    if (it == s.Fields().end()) {
      if (optional_may_be_missing && field_def != nullptr && field_def->Type() == DataType::kOptional)
        continue;
      return One(FieldError("rellum.data.structure.field.missing", def_name, field_name));
    }
    // A field built without definition (NewErrorDefinition keeps such fields) only needs to be there.
    if (field_def == nullptr) continue;
    Errors errs = field_def->Validate(it->second);
    if (!errs.empty()) {
      errs.push_back(FieldError("rellum.data.structure.field.invalid", def_name, field_name));
      return errs;
    }
  }
  return {};
}

}  // namespace

std::string DataDefinition::String() const {
  return std::string(data::String(Type()));
}

Errors Validate(DataType expected, const DataValuePtr& value) {
  const std::string_view expected_name = String(expected);
  if (TypeName(value) == expected_name) return {};
  return Mismatch(expected_name, value);
}

Errors VoidDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
DataValuePtr VoidDefinition::NewValue() const {
  return std::make_shared<VoidValue>();
}

Errors BooleanDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
bool BooleanDefinition::Equals(const DataDefinitionPtr& other) const {
  return other != nullptr && other->Type() == DataType::kBoolean;
}

Errors IntegerDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
Errors DoubleDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}

Errors StringDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
std::shared_ptr<StringValue> StringDefinition::NewValue(std::string text) const {
  return NewStringValue(std::move(text));
}

Errors SecretDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
std::shared_ptr<SecretValue> SecretDefinition::NewValue(std::string text) const {
  return NewSecretValue(std::move(text));
}

Errors BlobDefinition::Validate(const DataValuePtr& value) const {
  return data::Validate(kType, value);
}
std::shared_ptr<BlobValue> BlobDefinition::NewValue(Bytes bytes) const {
  return NewBlobValue(std::move(bytes));
}

Errors OpaqueDefinition::Validate(const DataValuePtr& value) const {
  if (value != nullptr) return {};
  return One(l10n::NewRuntimeErrorNoParam("rellum.data.opaque.definition.null.value"));
}

Errors OptionalDefinition::Validate(const DataValuePtr& value) const {
  if (Errors errs = data::Validate(kType, value); !errs.empty()) return errs;
  const auto& opt = static_cast<const OptionalValue&>(*value);
  if (!opt.IsSet()) return {};
  return element_->Validate(opt.Value());
}

OptionalValuePtr OptionalDefinition::NewValue(DataValuePtr v) const {
  return NewOptionalValue(std::move(v));
}

Errors ListDefinition::Validate(const DataValuePtr& value) const {
  // A map may travel as a structure whose field names are its keys.
  if (As<StructValue>(value) != nullptr) return {};
  if (Errors errs = data::Validate(kType, value); !errs.empty()) return errs;
  const auto& list = static_cast<const ListValue&>(*value).List();
  Errors all;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Errors errs = element_->Validate(list[i]);
    if (errs.empty()) continue;
    for (auto& e : errs)
      all.push_back(std::move(e));
    all.push_back(
        l10n::NewRuntimeError("rellum.data.list.invalid.entry",
                              {{"value", std::string(TypeName(list[i]))}, {"index", std::to_string(i)}}));
  }
  return all;
}

ListValuePtr ListDefinition::NewValue() const {
  return NewListValue();
}

StructDefinition::StructDefinition() : fields_(std::make_shared<DefinitionMap>()) {}
StructDefinition::StructDefinition(std::string name, DefinitionMapPtr fields)
    : name_(std::move(name)), fields_(OrEmpty(std::move(fields))) {}

Errors StructDefinition::Validate(const DataValuePtr& value) const {
  if (Errors errs = data::Validate(kType, value); !errs.empty()) return errs;
  return ValidateFields(name_, AcceptsAnyName(name_), *fields_, value, /*optional_may_be_missing=*/true);
}

std::vector<std::string> StructDefinition::FieldNames() const {
  return Names(*fields_);
}
DataDefinitionPtr StructDefinition::Field(std::string_view name) const {
  return Lookup(*fields_, name);
}
bool StructDefinition::HasField(std::string_view name) const {
  return fields_->contains(name);
}

bool StructDefinition::Equals(const DataDefinitionPtr& other) const {
  auto o = As<StructDefinition>(other);
  if (o == nullptr || o->Name() != name_) return false;
  for (const auto& [name, def] : *fields_) {
    if (!o->HasField(name)) return false;
  }
  return true;
}

StructValuePtr StructDefinition::NewValue() const {
  return NewStructValue(name_);
}

Errors StructRefDefinition::Validate(const DataValuePtr& value) const {
  StructDefinitionPtr target = Target();
  if (target == nullptr) return CheckResolved();
  return target->Validate(value);
}

Status StructRefDefinition::SetTarget(const StructDefinitionPtr& target) {
  if (target == nullptr) return errors::Fail(errors::New("StructDefinition may not be nil"));
  if (resolved_) return errors::Fail(errors::New("structref already resolved"));
  if (target->Name() != name_) return errors::Fail(errors::New("type mismatch"));
  target_ = target;
  resolved_ = true;
  return {};
}

Errors StructRefDefinition::CheckResolved() const {
  if (Target() != nullptr) return {};
  return One(l10n::NewRuntimeError("rellum.data.structref.not.resolved", {{"referenceType", name_}}));
}

ErrorDefinition::ErrorDefinition() : fields_(std::make_shared<DefinitionMap>()) {}
ErrorDefinition::ErrorDefinition(std::string name, DefinitionMapPtr fields)
    : name_(std::move(name)), fields_(OrEmpty(std::move(fields))) {}

Errors ErrorDefinition::Validate(const DataValuePtr& value) const {
  if (Errors errs = data::Validate(kType, value); !errs.empty()) return errs;
  return ValidateFields(name_, /*any_name=*/false, *fields_, value, /*optional_may_be_missing=*/false);
}

std::vector<std::string> ErrorDefinition::FieldNames() const {
  return Names(*fields_);
}
DataDefinitionPtr ErrorDefinition::Field(std::string_view name) const {
  return Lookup(*fields_, name);
}
bool ErrorDefinition::HasField(std::string_view name) const {
  return fields_->contains(name);
}
ErrorValuePtr ErrorDefinition::NewValue() const {
  return NewErrorValue(name_);
}

Errors DynamicStructDefinition::Validate(const DataValuePtr& value) const {
  if (value != nullptr && value->Type() == DataType::kStructure) return {};
  return Mismatch(data::String(kType), value);
}

Errors AnyErrorDefinition::Validate(const DataValuePtr& value) const {
  if (value != nullptr && value->Type() == DataType::kError) return {};
  return Mismatch(data::String(kType), value);
}

StructDefinitionPtr NewStructDefinition(std::string name, DefinitionMapPtr fields) {
  if (name.empty()) log::Error("StructDefinition name missing");
  if (fields == nullptr) log::Error("Missing fields for StructDefinition");
  if (fields != nullptr) {
    for (const auto& [field_name, def] : *fields) {
      if (def == nullptr) {
        log::Errorf("Missing value for field %s", field_name);
        return std::make_shared<const StructDefinition>();
      }
    }
  }
  return std::make_shared<const StructDefinition>(std::move(name), std::move(fields));
}

ErrorDefinitionPtr NewErrorDefinition(std::string name, DefinitionMapPtr fields) {
  if (name.empty()) log::Error("ErrorDefinition name missing");
  if (fields == nullptr) log::Error("Missing fields for ErrorDefinition");
  if (fields != nullptr) {
    for (const auto& [field_name, def] : *fields) {
      if (def == nullptr) log::Error("Missing value for field " + field_name);
    }
  }
  return std::make_shared<const ErrorDefinition>(std::move(name), std::move(fields));
}

StructRefDefinitionPtr NewStructRefDefinition(std::string name) {
  if (name.empty()) log::Error("StructRef name missing");
  return std::make_shared<StructRefDefinition>(std::move(name));
}

std::shared_ptr<const DynamicStructDefinition> NewDynamicStructDefinition(std::vector<DataType> valid) {
  return std::make_shared<const DynamicStructDefinition>(std::move(valid));
}

void ReferenceResolver::AddDefinition(StructDefinitionPtr def) {
  std::string name = def->Name();
  definitions_[std::move(name)] = std::move(def);
}

void ReferenceResolver::AddReference(StructRefDefinitionPtr ref) {
  references_.push_back(std::move(ref));
}

bool ReferenceResolver::IsDefined(std::string_view name) const {
  return definitions_.contains(name);
}

StructDefinitionPtr ReferenceResolver::Definition(std::string_view name) const {
  auto it = definitions_.find(name);
  if (it == definitions_.end()) return std::make_shared<const StructDefinition>();
  return it->second;
}

Errors ReferenceResolver::ResolveReferences() {
  for (const auto& ref : references_) {
    if (ref->Target() != nullptr) continue;
    auto it = definitions_.find(ref->Name());
    if (it == definitions_.end()) {
      return One(l10n::NewRuntimeError("rellum.data.structref.structure.not.defined",
                                       {{"referenceType", ref->Name()}}));
    }
    // The stored definition itself: the reference holds it weakly, and the definition tree that
    // made the reference keeps it alive (a copy would have no other owner).
    // Cannot fail: the target is present, unset, and stored under the reference's name.
    (void)ref->SetTarget(it->second);
  }
  return {};
}

std::unique_ptr<ReferenceResolver> NewReferenceResolver() {
  return std::make_unique<ReferenceResolver>();
}

}  // namespace zt::rellumrt::data
