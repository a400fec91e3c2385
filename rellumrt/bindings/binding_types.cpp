#include "rellumrt/bindings/binding_types.h"

#include <set>
#include <typeinfo>

namespace zt::rellumrt::bindings {

namespace {

using data::DataType;

// The names of the structures whose Definition is being expanded on this thread: a structure met
// again below itself is a type that reaches itself and yields an unresolved reference instead of
// recursing without end.
std::set<std::string, std::less<>>& ExpandingStructures() {
  thread_local std::set<std::string, std::less<>> names;
  return names;
}

class ExpansionGuard {
 public:
  explicit ExpansionGuard(const std::string& name)
      : name_(name), entered_(ExpandingStructures().insert(name).second) {}
  ~ExpansionGuard() {
    if (entered_) ExpandingStructures().erase(name_);
  }
  ExpansionGuard(const ExpansionGuard&) = delete;
  ExpansionGuard& operator=(const ExpansionGuard&) = delete;
  // False when the structure was already being expanded further up.
  bool Entered() const { return entered_; }

 private:
  const std::string& name_;
  bool entered_;
};

data::DataDefinitionPtr DefinitionOf(const BindingTypePtr& bt) {
  return bt == nullptr ? nullptr : bt->Definition();
}

data::DefinitionMapPtr FieldDefinitions(const BindingFieldMap& fields) {
  auto defs = std::make_shared<data::DefinitionMap>();
  for (const auto& [name, bt] : fields)
    (*defs)[name] = DefinitionOf(bt);
  return defs;
}

data::DataDefinitionPtr StringDefinition() {
  return std::make_shared<data::StringDefinition>();
}

BindingTypePtr FindField(const BindingFieldMap& fields, std::string_view wire_name) {
  auto it = fields.find(wire_name);
  return it == fields.end() ? nullptr : it->second;
}

std::string FindCanonical(const CanonicalFieldMap& canonical, std::string_view wire_name) {
  auto it = canonical.find(wire_name);
  return it == canonical.end() ? std::string() : it->second;
}

std::vector<std::string> Keys(const BindingFieldMap& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& [name, bt] : fields)
    names.push_back(name);
  return names;
}

}  // namespace

std::string BindingType::TypeName() const {
  // The unqualified name of the dynamic type ("AlienType" for "example::AlienType").
  std::string full = detail::Demangled(typeid(*this));
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    char c = full[i];
    if (c == '<' || c == '(') ++depth;
    if ((c == '>' || c == ')') && depth > 0) --depth;
    if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return full.substr(start);
}

// Scalars.
data::DataDefinitionPtr VoidType::Definition() const {
  return std::make_shared<data::VoidDefinition>();
}
DataType VoidType::Type() const {
  return DataType::kVoid;
}
data::DataDefinitionPtr IntegerType::Definition() const {
  return std::make_shared<data::IntegerDefinition>();
}
DataType IntegerType::Type() const {
  return DataType::kInteger;
}
data::DataDefinitionPtr DoubleType::Definition() const {
  return std::make_shared<data::DoubleDefinition>();
}
DataType DoubleType::Type() const {
  return DataType::kDouble;
}
data::DataDefinitionPtr BooleanType::Definition() const {
  return std::make_shared<data::BooleanDefinition>();
}
DataType BooleanType::Type() const {
  return DataType::kBoolean;
}
data::DataDefinitionPtr BlobType::Definition() const {
  return std::make_shared<data::BlobDefinition>();
}
DataType BlobType::Type() const {
  return DataType::kBlob;
}
data::DataDefinitionPtr StringType::Definition() const {
  return StringDefinition();
}
DataType StringType::Type() const {
  return DataType::kString;
}
data::DataDefinitionPtr SecretType::Definition() const {
  return std::make_shared<data::SecretDefinition>();
}
DataType SecretType::Type() const {
  return DataType::kSecret;
}
data::DataDefinitionPtr DateTimeType::Definition() const {
  return StringDefinition();
}
DataType DateTimeType::Type() const {
  return DataType::kString;
}
data::DataDefinitionPtr UriType::Definition() const {
  return StringDefinition();
}
DataType UriType::Type() const {
  return DataType::kString;
}
data::DataDefinitionPtr OpaqueType::Definition() const {
  return std::make_shared<data::OpaqueDefinition>();
}
DataType OpaqueType::Type() const {
  return DataType::kOpaque;
}
data::DataDefinitionPtr IdType::Definition() const {
  return StringDefinition();
}
DataType IdType::Type() const {
  return DataType::kString;
}
data::DataDefinitionPtr EnumType::Definition() const {
  return StringDefinition();
}
DataType EnumType::Type() const {
  return DataType::kString;
}

// Any error: an empty structure definition named "Exception" (not an error definition).
data::DataDefinitionPtr AnyErrorType::Definition() const {
  return data::NewStructDefinition("Exception", std::make_shared<data::DefinitionMap>());
}
DataType AnyErrorType::Type() const {
  return DataType::kAnyError;
}

// Containers.
data::DataDefinitionPtr OptionalType::Definition() const {
  return std::make_shared<data::OptionalDefinition>(DefinitionOf(element_));
}
DataType OptionalType::Type() const {
  return DataType::kOptional;
}

data::DataDefinitionPtr ListType::Definition() const {
  return std::make_shared<data::ListDefinition>(DefinitionOf(element_));
}
DataType ListType::Type() const {
  return DataType::kList;
}

data::DataDefinitionPtr SetType::Definition() const {
  return std::make_shared<data::ListDefinition>(DefinitionOf(element_));
}
DataType SetType::Type() const {
  return DataType::kList;
}

data::DataDefinitionPtr MapType::Definition() const {
  auto entry = std::make_shared<data::DefinitionMap>();
  (*entry)["key"] = DefinitionOf(key_);
  (*entry)["value"] = DefinitionOf(value_);
  return std::make_shared<data::ListDefinition>(data::NewStructDefinition("map-entry", std::move(entry)));
}
DataType MapType::Type() const {
  return DataType::kList;
}

// Structures.
data::DataDefinitionPtr StructType::Definition() const {
  ExpansionGuard guard(name_);
  if (!guard.Entered()) return std::make_shared<data::StructRefDefinition>(name_);
  return data::NewStructDefinition(name_, FieldDefinitions(fields_));
}
DataType StructType::Type() const {
  return DataType::kStructure;
}
BindingTypePtr StructType::Field(std::string_view wire_name) const {
  return FindField(fields_, wire_name);
}
std::string StructType::CanonicalField(std::string_view wire_name) const {
  return FindCanonical(canonical_, wire_name);
}
std::vector<std::string> StructType::FieldNames() const {
  return Keys(fields_);
}

Errors StructType::Validate(const data::StructValuePtr& value) const {
  for (const ValidatorPtr& v : validators_) {
    if (v == nullptr) continue;
    Errors errs = v->Validate(value);
    if (!errs.empty()) return errs;
  }
  return {};
}

data::DataDefinitionPtr ErrorType::Definition() const {
  return data::NewErrorDefinition(name_, FieldDefinitions(fields_));
}
DataType ErrorType::Type() const {
  return DataType::kError;
}
BindingTypePtr ErrorType::Field(std::string_view wire_name) const {
  return FindField(fields_, wire_name);
}
std::string ErrorType::CanonicalField(std::string_view wire_name) const {
  return FindCanonical(canonical_, wire_name);
}
std::vector<std::string> ErrorType::FieldNames() const {
  return Keys(fields_);
}

// The name, fields and validator of a dynamic structure play no part in its definition.
data::DataDefinitionPtr DynamicStructType::Definition() const {
  return data::NewDynamicStructDefinition({DataType::kStructure});
}
DataType DynamicStructType::Type() const {
  return DataType::kDynamicStructure;
}
BindingTypePtr DynamicStructType::Field(std::string_view wire_name) const {
  return FindField(fields_, wire_name);
}
std::vector<std::string> DynamicStructType::FieldNames() const {
  return Keys(fields_);
}
Errors DynamicStructType::Validate(const data::StructValuePtr& value) const {
  if (validator_ == nullptr) return {};
  return validator_->Validate(value);
}

data::DataDefinitionPtr ReferenceType::Definition() const {
  if (!Fn) return nullptr;
  return DefinitionOf(Fn());
}
DataType ReferenceType::Type() const {
  return DataType::kStructureRef;
}

BindingTypePtr NewVoidType() {
  return std::make_shared<VoidType>();
}
BindingTypePtr NewIntegerType() {
  return std::make_shared<IntegerType>();
}
BindingTypePtr NewDoubleType() {
  return std::make_shared<DoubleType>();
}
BindingTypePtr NewBooleanType() {
  return std::make_shared<BooleanType>();
}
BindingTypePtr NewBlobType() {
  return std::make_shared<BlobType>();
}
BindingTypePtr NewStringType() {
  return std::make_shared<StringType>();
}
BindingTypePtr NewSecretType() {
  return std::make_shared<SecretType>();
}
BindingTypePtr NewDateTimeType() {
  return std::make_shared<DateTimeType>();
}
BindingTypePtr NewUriType() {
  return std::make_shared<UriType>();
}
BindingTypePtr NewOpaqueType() {
  return std::make_shared<OpaqueType>();
}
BindingTypePtr NewAnyErrorType() {
  return std::make_shared<AnyErrorType>();
}
BindingTypePtr NewOptionalType(BindingTypePtr element) {
  return std::make_shared<OptionalType>(std::move(element));
}

}  // namespace zt::rellumrt::bindings
