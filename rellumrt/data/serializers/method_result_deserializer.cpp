#include "rellumrt/data/serializers/method_result_deserializer.h"

#include <string>
#include <string_view>

namespace zt::rellumrt::data::serializers {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

namespace {

// The value of the last member named name, or null.
const json::Value* FindMember(const json::Value::Object& object, std::string_view name) {
  const json::Value* found = nullptr;
  for (const auto& [key, value] : object) {
    if (key == name) found = &value;
  }
  return found;
}

}  // namespace

Result<core::MethodResultPtr> MethodResultDeserializerBase::DeserializeMethodResult(
    const json::Value::Object& object) const {
  if (const json::Value* output = FindMember(object, "output")) {
    ZT_TRY(DataValuePtr value, Impl().GetDataValue(*output));
    return core::NewMethodResult(std::move(value), nullptr);
  }
  if (const json::Value* error = FindMember(object, "error")) {
    ZT_TRY(DataValuePtr value, Impl().GetDataValue(*error));
    ErrorValuePtr error_value = As<ErrorValue>(value);
    if (error_value == nullptr) {
      return errors::Fail(errors::WithCause(std::string(core::DeserializationError().Message()) +
                                                ": the \"error\" member holds a " +
                                                std::string(TypeName(value)) + " value, not an error value",
                                            core::DeserializationError()));
    }
    return core::NewMethodResult(nullptr, std::move(error_value));
  }
  return errors::Fail(core::DeserializationError());
}

}  // namespace zt::rellumrt::data::serializers
