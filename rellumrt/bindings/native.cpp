#include "rellumrt/bindings/native.h"

#include "platform/fmt/gofmt.h"

namespace zt::rellumrt::bindings {

namespace detail {

std::string Demangled(const std::type_info& t) {
  return platform::gofmt::detail::Demangle(t.name());
}

std::shared_ptr<void> Own(void* object, void (*destroy)(void*)) {
  // The constructor calls destroy itself when it cannot allocate its count.
  return std::shared_ptr<void>(object, destroy);
}

}  // namespace detail

const NativeField* NativeType::FindField(std::string_view native_name) const {
  for (const NativeField& f : fields) {
    if (f.name == native_name) return &f;
  }
  return nullptr;
}

const NativeType& Int64NativeType() {
  static const NativeType t = detail::Basic<std::int64_t>("int64", NativeKind::kInt64);
  return t;
}

const NativeType& DoubleNativeType() {
  static const NativeType t = detail::Basic<double>("double", NativeKind::kDouble);
  return t;
}

const NativeType& BoolNativeType() {
  static const NativeType t = detail::Basic<bool>("bool", NativeKind::kBool);
  return t;
}

const NativeType& StringNativeType() {
  static const NativeType t = detail::Basic<std::string>("string", NativeKind::kString);
  return t;
}

const NativeType& BytesNativeType() {
  static const NativeType t = detail::Basic<data::Bytes>("bytes", NativeKind::kBytes);
  return t;
}

const NativeType& TimeNativeType() {
  static const NativeType t = detail::Basic<TimePoint>("time_point", NativeKind::kTime);
  return t;
}

const NativeType& UriNativeType() {
  static const NativeType t = detail::Basic<platform::url::URL>("uri", NativeKind::kUri);
  return t;
}

const NativeType& DataValueNativeType() {
  static const NativeType t = detail::Basic<data::DataValuePtr>("DataValue", NativeKind::kDataValue);
  return t;
}

const NativeType& StructValueNativeType() {
  static const NativeType t = detail::Basic<data::StructValuePtr>("StructValue", NativeKind::kStructValue);
  return t;
}

const NativeType& ErrorValueNativeType() {
  static const NativeType t = detail::Basic<data::ErrorValuePtr>("ErrorValue", NativeKind::kErrorValue);
  return t;
}

}  // namespace zt::rellumrt::bindings
