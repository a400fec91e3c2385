// Data definitions: the type descriptions that data values are validated against.
//
// Definitions are immutable once built and shared through pointers (a null DataDefinitionPtr is
// the absent definition); the one write after construction is the target of a structure
// reference, set while definitions are being built and before they are published.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/data/data_type.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::data {

class DataDefinition {
 public:
  virtual ~DataDefinition() = default;
  // The kind's text ("STRUCTURE"); the optional definition's is empty.
  virtual std::string String() const;
  virtual DataType Type() const = 0;
  // The errors of a value (possibly absent) against this definition; empty when it conforms.
  virtual Errors Validate(const DataValuePtr& value) const = 0;
};
using DataDefinitionPtr = std::shared_ptr<const DataDefinition>;

// The definition as kind T when its type is exactly T's, else null.
template <class T>
std::shared_ptr<const T> As(const DataDefinitionPtr& d) {
  if (d == nullptr || d->Type() != T::kType) return nullptr;
  return std::static_pointer_cast<const T>(d);
}

// The kind check: empty when the value's type name equals the expected one, else one
// "rellum.data.validate.mismatch" error.
Errors Validate(DataType expected, const DataValuePtr& value);

class VoidDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kVoid;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  DataValuePtr NewValue() const;
};

class BooleanDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kBoolean;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  // True when the other definition is present and of type BOOLEAN.
  bool Equals(const DataDefinitionPtr& other) const;
};

class IntegerDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kInteger;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
};

class DoubleDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kDouble;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
};

class StringDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kString;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  std::shared_ptr<StringValue> NewValue(std::string text) const;
};

class SecretDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kSecret;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  std::shared_ptr<SecretValue> NewValue(std::string text) const;
};

class BlobDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kBlob;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  std::shared_ptr<BlobValue> NewValue(Bytes bytes) const;
};

class OpaqueDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kOpaque;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
};

class OptionalDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kOptional;
  explicit OptionalDefinition(DataDefinitionPtr element) : element_(std::move(element)) {}
  std::string String() const override { return ""; }
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  const DataDefinitionPtr& ElementType() const { return element_; }
  OptionalValuePtr NewValue(DataValuePtr v) const;

 private:
  DataDefinitionPtr element_;
};

class ListDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kList;
  explicit ListDefinition(DataDefinitionPtr element) : element_(std::move(element)) {}
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
  const DataDefinitionPtr& ElementType() const { return element_; }
  ListValuePtr NewValue() const;

 private:
  DataDefinitionPtr element_;
};

using DefinitionMap = std::map<std::string, DataDefinitionPtr, std::less<>>;
// Shared between copies of one structure definition: a change is seen through every copy.
using DefinitionMapPtr = std::shared_ptr<DefinitionMap>;

class StructDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kStructure;
  // The empty definition: no name, no fields.
  StructDefinition();
  // A null field map becomes a new empty one.
  StructDefinition(std::string name, DefinitionMapPtr fields);
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;

  const std::string& Name() const { return name_; }
  std::vector<std::string> FieldNames() const;
  // The field's definition, or absent when there is no such field.
  DataDefinitionPtr Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
  const DefinitionMapPtr& FieldsPtr() const { return fields_; }
  // True when the other is a structure definition of the same name holding every field name of
  // this one (field definitions are not compared).
  bool Equals(const DataDefinitionPtr& other) const;
  StructValuePtr NewValue() const;

 private:
  std::string name_;
  DefinitionMapPtr fields_;
};
using StructDefinitionPtr = std::shared_ptr<const StructDefinition>;

class StructRefDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kStructureRef;
  explicit StructRefDefinition(std::string name) : name_(std::move(name)) {}
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;

  const std::string& Name() const { return name_; }
  // The target, or null while unresolved.
  //
  // A reference is how a structure contains itself, so it holds its target weakly: a strong
  // pointer would close a cycle through the target's field map and the definitions would never
  // be freed. The target lives as long as the definition tree it was resolved in (the structure
  // whose conversion made the reference encloses it); a reference outliving that tree reads as
  // unresolved.
  StructDefinitionPtr Target() const { return target_.lock(); }
  // Fails with "StructDefinition may not be nil", "structref already resolved" or "type mismatch".
  Status SetTarget(const StructDefinitionPtr& target);
  // Empty when resolved, else one "rellum.data.structref.not.resolved" error.
  Errors CheckResolved() const;

 private:
  std::string name_;
  std::weak_ptr<const StructDefinition> target_;
  bool resolved_ = false;
};
using StructRefDefinitionPtr = std::shared_ptr<StructRefDefinition>;

class ErrorDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kError;
  // The empty definition: no name, no fields.
  ErrorDefinition();
  // A null field map becomes a new empty one.
  ErrorDefinition(std::string name, DefinitionMapPtr fields);
  DataType Type() const override { return kType; }
  // A field without definition (NewErrorDefinition keeps such fields) must be present but is
  // not validated.
  Errors Validate(const DataValuePtr& value) const override;

  const std::string& Name() const { return name_; }
  std::vector<std::string> FieldNames() const;
  DataDefinitionPtr Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
  const DefinitionMapPtr& FieldsPtr() const { return fields_; }
  ErrorValuePtr NewValue() const;

 private:
  std::string name_;
  DefinitionMapPtr fields_;
};
using ErrorDefinitionPtr = std::shared_ptr<const ErrorDefinition>;

class DynamicStructDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kDynamicStructure;
  explicit DynamicStructDefinition(std::vector<DataType> valid) : valid_(std::move(valid)) {}
  DataType Type() const override { return kType; }
  // Any structure value passes; the list of valid types is not consulted.
  Errors Validate(const DataValuePtr& value) const override;
  const std::vector<DataType>& ValidDataTypes() const { return valid_; }

 private:
  std::vector<DataType> valid_;
};

class AnyErrorDefinition final : public DataDefinition {
 public:
  static constexpr DataType kType = DataType::kAnyError;
  DataType Type() const override { return kType; }
  Errors Validate(const DataValuePtr& value) const override;
};

// Builders that log their misuse through the framework logger (they never fail):
// an empty name, an absent field map, a field without definition.
// NewStructDefinition gives the empty definition when a field has no definition.
StructDefinitionPtr NewStructDefinition(std::string name, DefinitionMapPtr fields);
// NewErrorDefinition gives the definition as asked for in every case.
ErrorDefinitionPtr NewErrorDefinition(std::string name, DefinitionMapPtr fields);
StructRefDefinitionPtr NewStructRefDefinition(std::string name);
std::shared_ptr<const DynamicStructDefinition> NewDynamicStructDefinition(std::vector<DataType> valid);

// The structures and references of one definition-building run.
class ReferenceResolver {
 public:
  // Stores the definition under its name, replacing an earlier one of that name.
  void AddDefinition(StructDefinitionPtr def);
  // Appends the reference; the same reference may be added twice.
  void AddReference(StructRefDefinitionPtr ref);
  bool IsDefined(std::string_view name) const;
  // The stored definition, or the empty definition.
  StructDefinitionPtr Definition(std::string_view name) const;
  // Links every unresolved reference, in the order added, to the stored definition of its name; stops at the
  // first name without definition with "rellum.data.structref.structure.not.defined".
  Errors ResolveReferences();

 private:
  std::map<std::string, StructDefinitionPtr, std::less<>> definitions_;
  std::vector<StructRefDefinitionPtr> references_;
};
std::unique_ptr<ReferenceResolver> NewReferenceResolver();

// Definitions as data values.
inline constexpr std::string_view DATA_DEFINITION =
    "example.brannix.rellum.std.introspection.operation.data_definition";
// A "DATA_DEFINITION" structure with the fields "type", "name", "element_definition" and "fields";
// never follows the target of a structure reference. An absent definition (a field of an error
// definition built without one) gives the empty type and the three other fields unset.
StructValuePtr ConvertOperationDataDefinitionToDataValue(const DataDefinitionPtr& def);

}  // namespace zt::rellumrt::data
