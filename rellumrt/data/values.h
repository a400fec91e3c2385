// Data values: the typed, dynamically inspected values that carry every API call's input, output
// and errors.
//
// Values live on the heap and are handled through shared pointers; a null DataValuePtr is the
// absent value, distinct from the void value and from an unset optional. A value is built by one
// task and then handed on; values carry no lock.
//
// A field of a structure or error value always holds a present value: "no value" is stored as an
// unset OptionalValue. A list marked as a map holds "map-entry" structures with the fields "key"
// and "value"; a structure named "map-struct" describes a map whose field names are its keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/data/data_type.h"

namespace zt::rellumrt::data {

using Bytes = std::vector<std::uint8_t>;

class DataValue {
 public:
  virtual ~DataValue() = default;
  virtual DataType Type() const = 0;
};
using DataValuePtr = std::shared_ptr<DataValue>;

class VoidValue;
class BooleanValue;
class IntegerValue;
class DoubleValue;
class StringValue;
class SecretValue;
class BlobValue;
class OptionalValue;
class ListValue;
class StructValue;
class ErrorValue;

using StructValuePtr = std::shared_ptr<StructValue>;
using ErrorValuePtr = std::shared_ptr<ErrorValue>;
using ListValuePtr = std::shared_ptr<ListValue>;
using OptionalValuePtr = std::shared_ptr<OptionalValue>;

// The value as kind T when its type is exactly T's (an ErrorValue is not a StructValue here),
// else null.
template <class T>
std::shared_ptr<T> As(const DataValuePtr& v) {
  if (v == nullptr || v->Type() != T::kType) return nullptr;
  return std::static_pointer_cast<T>(v);
}

// The name of the value's type ("STRING"), or "nil" for the absent value.
std::string_view TypeName(const DataValuePtr& v);

class VoidValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kVoid;
  DataType Type() const override { return kType; }
  // The void value holds nothing: always the absent value.
  DataValuePtr Value() const { return nullptr; }
};

class BooleanValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kBoolean;
  explicit BooleanValue(bool v) : value_(v) {}
  DataType Type() const override { return kType; }
  bool Value() const { return value_; }

 private:
  bool value_;
};

class IntegerValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kInteger;
  explicit IntegerValue(std::int64_t v) : value_(v) {}
  DataType Type() const override { return kType; }
  std::int64_t Value() const { return value_; }
  // The decimal text: "-9223372036854775808", "0", "42".
  std::string String() const;
  // The same digits as a JSON number.
  std::string MarshalJSON() const { return String(); }

 private:
  std::int64_t value_;
};

class DoubleValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kDouble;
  explicit DoubleValue(double v) : value_(v) {}
  DataType Type() const override { return kType; }
  double Value() const { return value_; }
  // The shortest digits that read back to the value, laid out as printf's %g lays out a number:
  // "2.5", "3", "123456", "1e+06", "0.0001", "1e-05"; "NaN", "+Inf" and "-Inf" otherwise.
  std::string String() const;

 private:
  double value_;
};

class StringValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kString;
  explicit StringValue(std::string v) : value_(std::move(v)) {}
  DataType Type() const override { return kType; }
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

class SecretValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kSecret;
  explicit SecretValue(std::string v) : value_(std::move(v)) {}
  DataType Type() const override { return kType; }
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

class BlobValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kBlob;
  explicit BlobValue(Bytes v) : value_(std::move(v)) {}
  DataType Type() const override { return kType; }
  const Bytes& Value() const { return value_; }

 private:
  Bytes value_;
};

class OptionalValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kOptional;
  explicit OptionalValue(DataValuePtr v) : value_(std::move(v)) {}
  DataType Type() const override { return kType; }
  bool IsSet() const { return value_ != nullptr; }
  // The content, or the absent value when unset.
  const DataValuePtr& Value() const { return value_; }
  // The text of a STRING content; fails with "rellum.data.optional.getvalue.unset" when unset and
  // "rellum.data.optional.getvalue.mismatch" for a content of another type.
  Result<std::string> String() const;
  // The same for a STRUCTURE content (an error value is not one).
  Result<StructValuePtr> Struct() const;

 private:
  DataValuePtr value_;
};

class ListValue final : public DataValue {
 public:
  static constexpr DataType kType = DataType::kList;
  DataType Type() const override { return kType; }
  void Add(DataValuePtr v) { list_.push_back(std::move(v)); }
  // The element at index; index < List().size() is the caller's duty.
  const DataValuePtr& Get(std::size_t index) const { return list_[index]; }
  bool IsEmpty() const { return list_.empty(); }
  // The element list itself, not a copy.
  std::vector<DataValuePtr>& List() { return list_; }
  const std::vector<DataValuePtr>& List() const { return list_; }
  void MarkAsMap() { is_map_ = true; }
  bool IsMap() const { return is_map_; }

 private:
  std::vector<DataValuePtr> list_;
  bool is_map_ = false;
};

using FieldMap = std::map<std::string, DataValuePtr, std::less<>>;
using FieldMapPtr = std::shared_ptr<FieldMap>;

class StructValue : public DataValue {
 public:
  static constexpr DataType kType = DataType::kStructure;
  // A null field map becomes a new empty one.
  StructValue(std::string name, FieldMapPtr fields);
  DataType Type() const override { return kType; }

  const std::string& Name() const { return name_; }
  // The field map itself: changes through it change the value.
  FieldMap& Fields() { return *fields_; }
  const FieldMap& Fields() const { return *fields_; }
  // The shared field map (a value made from this one may share it).
  const FieldMapPtr& FieldsPtr() const { return fields_; }

  // The field's value, or the error "rellum.data.structure.getfield.unknown <name>".
  Result<DataValuePtr> Field(std::string_view name) const;
  std::vector<std::string> FieldNames() const;
  bool HasField(std::string_view name) const;
  void SetField(std::string name, DataValuePtr v);
  void SetStringField(std::string name, std::string text);

  // Typed getters: the field when its value is exactly of the asked kind, else a plain error.
  Result<ListValuePtr> List(std::string_view name) const;
  Result<StructValuePtr> Struct(std::string_view name) const;
  Result<std::string> String(std::string_view name) const;
  Result<ErrorValuePtr> Error(std::string_view name) const;
  Result<OptionalValuePtr> Optional(std::string_view name) const;

 private:
  std::string name_;
  FieldMapPtr fields_;
};

// An error value: a structure of an error definition's name and fields, of type ERROR.
class ErrorValue final : public StructValue {
 public:
  static constexpr DataType kType = DataType::kError;
  ErrorValue(std::string name, FieldMapPtr fields) : StructValue(std::move(name), std::move(fields)) {}
  DataType Type() const override { return kType; }
};

std::shared_ptr<StringValue> NewStringValue(std::string v);
std::shared_ptr<SecretValue> NewSecretValue(std::string v);
std::shared_ptr<IntegerValue> NewIntegerValue(std::int64_t v);
std::shared_ptr<DoubleValue> NewDoubleValue(double v);
std::shared_ptr<BooleanValue> NewBooleanValue(bool v);
std::shared_ptr<BlobValue> NewBlobValue(Bytes v);
// An absent argument gives an unset optional.
OptionalValuePtr NewOptionalValue(DataValuePtr v);
ListValuePtr NewListValue();
// A null field map gives a new empty one.
StructValuePtr NewStructValue(std::string name, FieldMapPtr fields = nullptr);
ErrorValuePtr NewErrorValue(std::string name, FieldMapPtr fields = nullptr);

}  // namespace zt::rellumrt::data
