// Binding types: how one API type is held in native form.
//
// Generated bindings build one binding type per record, enumeration, error and operation; the
// converters between native values and data values, the converter to data definitions and the
// REST readers walk them. Binding types are immutable once built and shared freely.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rellumrt/bindings/native.h"
#include "rellumrt/data/data_type.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::bindings {

// The kind descriptors: one per binding type kind; converters dispatch on them (never on Type()).
enum class BindingKind {
  kInteger,        // IntegerBindingType
  kDouble,         // DoubleBindingType
  kString,         // StringBindingType
  kBoolean,        // BooleanBindingType
  kOpaque,         // OpaqueBindingType
  kId,             // IdBindingType
  kEnum,           // EnumBindingType
  kVoid,           // VoidBindingType
  kBlob,           // BlobBindingType
  kSecret,         // SecretBindingType
  kDateTime,       // DateTimeBindingType
  kUri,            // UriBindingType
  kOptional,       // OptionalBindingType
  kStruct,         // StructBindingType
  kDynamicStruct,  // DynamicStructBindingType
  kError,          // ErrorBindingType
  kList,           // ListBindingType
  kMap,            // MapBindingType
  kSet,            // SetBindingType
  kAnyError,       // AnyErrorBindingType
  kReference,      // ReferenceBindingType
  kOther,          // none of the 21: refused by every converter
};

class BindingType {
 public:
  virtual ~BindingType() = default;
  // The data definition of the type, built anew at every call; references are expanded.
  virtual data::DataDefinitionPtr Definition() const = 0;
  virtual data::DataType Type() const = 0;
  virtual BindingKind Kind() const = 0;
  // The name of the binding type's own type, as errors show it ("IntegerType").
  virtual std::string TypeName() const;
};
using BindingTypePtr = std::shared_ptr<const BindingType>;
using BindingTypeFunction = std::function<BindingTypePtr()>;

// The binding type as kind T when its kind is exactly T's, else null.
template <class T>
std::shared_ptr<const T> As(const BindingTypePtr& b) {
  if (b == nullptr || b->Kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<const T>(b);
}

// A check of a structure value as a whole.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual Errors Validate(const data::StructValuePtr& value) const = 0;
};
using ValidatorPtr = std::shared_ptr<const Validator>;

using BindingFieldMap = std::map<std::string, BindingTypePtr, std::less<>>;
using CanonicalFieldMap = std::map<std::string, std::string, std::less<>>;

#define ZT_RELLUM_SIMPLE_BINDING_TYPE(Name, KindValue)           \
  class Name final : public BindingType {                        \
   public:                                                       \
    static constexpr BindingKind kKind = BindingKind::KindValue; \
    data::DataDefinitionPtr Definition() const override;         \
    data::DataType Type() const override;                        \
    BindingKind Kind() const override { return kKind; }          \
    std::string TypeName() const override { return #Name; }      \
  }

ZT_RELLUM_SIMPLE_BINDING_TYPE(VoidType, kVoid);
ZT_RELLUM_SIMPLE_BINDING_TYPE(IntegerType, kInteger);
ZT_RELLUM_SIMPLE_BINDING_TYPE(DoubleType, kDouble);
ZT_RELLUM_SIMPLE_BINDING_TYPE(BooleanType, kBoolean);
ZT_RELLUM_SIMPLE_BINDING_TYPE(BlobType, kBlob);
ZT_RELLUM_SIMPLE_BINDING_TYPE(StringType, kString);
ZT_RELLUM_SIMPLE_BINDING_TYPE(SecretType, kSecret);
ZT_RELLUM_SIMPLE_BINDING_TYPE(DateTimeType, kDateTime);
ZT_RELLUM_SIMPLE_BINDING_TYPE(UriType, kUri);
ZT_RELLUM_SIMPLE_BINDING_TYPE(OpaqueType, kOpaque);
ZT_RELLUM_SIMPLE_BINDING_TYPE(AnyErrorType, kAnyError);
#undef ZT_RELLUM_SIMPLE_BINDING_TYPE

class IdType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kId;
  IdType(std::vector<std::string> resource_types = {}, std::string resource_type_holder = {})
      : ResourceTypes(std::move(resource_types)), ResourceTypeHolder(std::move(resource_type_holder)) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "IdType"; }

  std::vector<std::string> ResourceTypes;
  std::string ResourceTypeHolder;
};

class EnumType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kEnum;
  EnumType(std::string name, const NativeType* binding_struct)
      : name_(std::move(name)), binding_struct_(binding_struct) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "EnumType"; }
  const std::string& Name() const { return name_; }
  const NativeType* BindingStruct() const { return binding_struct_; }

 private:
  std::string name_;
  const NativeType* binding_struct_;
};

class OptionalType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kOptional;
  explicit OptionalType(BindingTypePtr element) : element_(std::move(element)) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "OptionalType"; }
  const BindingTypePtr& ElementType() const { return element_; }

 private:
  BindingTypePtr element_;
};

class ListType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kList;
  ListType(BindingTypePtr element, const NativeType* binding_struct)
      : element_(std::move(element)), binding_struct_(binding_struct) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "ListType"; }
  const BindingTypePtr& ElementType() const { return element_; }
  const NativeType* BindingStruct() const { return binding_struct_; }

 private:
  BindingTypePtr element_;
  const NativeType* binding_struct_;
};

class SetType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kSet;
  SetType(BindingTypePtr element, const NativeType* binding_struct)
      : element_(std::move(element)), binding_struct_(binding_struct) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "SetType"; }
  const BindingTypePtr& ElementType() const { return element_; }
  const NativeType* BindingStruct() const { return binding_struct_; }

 private:
  BindingTypePtr element_;
  const NativeType* binding_struct_;
};

class MapType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kMap;
  MapType(BindingTypePtr key, BindingTypePtr value, const NativeType* binding_struct)
      : key_(std::move(key)), value_(std::move(value)), binding_struct_(binding_struct) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "MapType"; }
  const BindingTypePtr& KeyType() const { return key_; }
  const BindingTypePtr& ValueType() const { return value_; }
  const NativeType* BindingStruct() const { return binding_struct_; }

 private:
  BindingTypePtr key_;
  BindingTypePtr value_;
  const NativeType* binding_struct_;
};

class StructType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kStruct;
  StructType(std::string name, BindingFieldMap fields, const NativeType* binding_struct,
             CanonicalFieldMap canonical_field_map, std::vector<ValidatorPtr> validators = {})
      : name_(std::move(name)),
        fields_(std::move(fields)),
        binding_struct_(binding_struct),
        canonical_(std::move(canonical_field_map)),
        validators_(std::move(validators)) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "StructType"; }

  const std::string& Name() const { return name_; }
  // The field's binding type, or null when the name is not a field.
  BindingTypePtr Field(std::string_view wire_name) const;
  // The native field name, or the empty text when the name is not a field.
  std::string CanonicalField(std::string_view wire_name) const;
  std::vector<std::string> FieldNames() const;
  const BindingFieldMap& Fields() const { return fields_; }
  const CanonicalFieldMap& CanonicalFields() const { return canonical_; }
  const NativeType* BindingStruct() const { return binding_struct_; }
  const std::vector<ValidatorPtr>& Validators() const { return validators_; }
  // Runs the validators in order; the first one that reports errors ends the run.
  Errors Validate(const data::StructValuePtr& value) const;

 private:
  std::string name_;
  BindingFieldMap fields_;
  const NativeType* binding_struct_;
  CanonicalFieldMap canonical_;
  std::vector<ValidatorPtr> validators_;
};

class ErrorType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kError;
  ErrorType(std::string name, BindingFieldMap fields, const NativeType* binding_struct,
            CanonicalFieldMap canonical_field_map)
      : name_(std::move(name)),
        fields_(std::move(fields)),
        binding_struct_(binding_struct),
        canonical_(std::move(canonical_field_map)) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "ErrorType"; }

  const std::string& Name() const { return name_; }
  BindingTypePtr Field(std::string_view wire_name) const;
  std::string CanonicalField(std::string_view wire_name) const;
  std::vector<std::string> FieldNames() const;
  const BindingFieldMap& Fields() const { return fields_; }
  const CanonicalFieldMap& CanonicalFields() const { return canonical_; }
  const NativeType* BindingStruct() const { return binding_struct_; }

 private:
  std::string name_;
  BindingFieldMap fields_;
  const NativeType* binding_struct_;
  CanonicalFieldMap canonical_;
};

class DynamicStructType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kDynamicStruct;
  DynamicStructType(std::string name, BindingFieldMap fields, const NativeType* binding_struct,
                    ValidatorPtr validator)
      : name_(std::move(name)),
        fields_(std::move(fields)),
        binding_struct_(binding_struct),
        validator_(std::move(validator)) {}
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "DynamicStructType"; }

  const std::string& Name() const { return name_; }
  BindingTypePtr Field(std::string_view wire_name) const;
  std::vector<std::string> FieldNames() const;
  const NativeType* BindingStruct() const { return binding_struct_; }
  const ValidatorPtr& GetValidator() const { return validator_; }
  // The validator's result, or empty without one.
  Errors Validate(const data::StructValuePtr& value) const;

 private:
  std::string name_;
  BindingFieldMap fields_;
  const NativeType* binding_struct_;
  ValidatorPtr validator_;
};

class ReferenceType final : public BindingType {
 public:
  static constexpr BindingKind kKind = BindingKind::kReference;
  explicit ReferenceType(BindingTypeFunction fn) : Fn(std::move(fn)) {}
  // The referenced structure's definition, expanded.
  data::DataDefinitionPtr Definition() const override;
  data::DataType Type() const override;
  BindingKind Kind() const override { return kKind; }
  std::string TypeName() const override { return "ReferenceType"; }
  // The binding type that Fn returns (called at every use).
  BindingTypePtr Resolve() const { return Fn(); }

  BindingTypeFunction Fn;
};

// Shorthands for building binding types.
BindingTypePtr NewVoidType();
BindingTypePtr NewIntegerType();
BindingTypePtr NewDoubleType();
BindingTypePtr NewBooleanType();
BindingTypePtr NewBlobType();
BindingTypePtr NewStringType();
BindingTypePtr NewSecretType();
BindingTypePtr NewDateTimeType();
BindingTypePtr NewUriType();
BindingTypePtr NewOpaqueType();
BindingTypePtr NewAnyErrorType();
BindingTypePtr NewOptionalType(BindingTypePtr element);

}  // namespace zt::rellumrt::bindings
