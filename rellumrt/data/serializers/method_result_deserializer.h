// Decoding of method results ({"output": ...} or {"error": ...}) shared by the framework's decoders.
#pragma once

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "rellumrt/core/method_result.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::data::serializers {

// The interface of a result decoder.
class MethodResultDeserializer {
 public:
  virtual ~MethodResultDeserializer() = default;
  // The method result held by a decoded JSON object.
  virtual Result<core::MethodResultPtr> DeserializeMethodResult(
      const platform::json::Value::Object& object) const = 0;
  // The data value of one decoded JSON item.
  virtual Result<DataValuePtr> GetDataValue(const platform::json::Value& item) const = 0;
};

// DeserializeMethodResult over the GetDataValue of Impl(); a decoder derives from it and is
// usually its own Impl.
class MethodResultDeserializerBase : public MethodResultDeserializer {
 public:
  // 1. A member "output" (taken when "error" is there too): decoded with Impl().GetDataValue, a
  //    failure returned unchanged; the result holds that output and no error.
  // 2. Else a member "error": decoded the same way; the value must be an error value, and the
  //    result holds it and no output. Any other value fails with an error whose text begins with
  //    "error de-serializing method result" and that errors::Is core::DeserializationError().
  // 3. Else core::DeserializationError() itself.
  // When an object holds a name twice, the last member of that name counts.
  Result<core::MethodResultPtr> DeserializeMethodResult(
      const platform::json::Value::Object& object) const override;

  // The deserializer whose GetDataValue decodes the members.
  const MethodResultDeserializer& Impl() const { return impl_ != nullptr ? *impl_ : *this; }

 protected:
  // impl: the decoder of the members, which must outlive this object; null means this object
  // itself (and stays so when the object is copied).
  explicit MethodResultDeserializerBase(const MethodResultDeserializer* impl = nullptr) : impl_(impl) {}

 private:
  const MethodResultDeserializer* impl_;
};

}  // namespace zt::rellumrt::data::serializers
