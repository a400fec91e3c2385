#include "rellumlib/rellum/std/std.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "rellumlib/rellum/std/convert.h"

namespace zt::rellumlib::rellum::std_ {

using bindings::BindingTypePtr;
using bindings::Converted;
using rellumrt::data::DataValuePtr;

::std::shared_ptr<const bindings::StructType> DynamicIDBindingType() {
  bindings::BindingFieldMap fields{
      {"type", bindings::NewStringType()},
      {"id", ::std::make_shared<bindings::IdType>(::std::vector<::std::string>{}, "type")},
  };
  bindings::CanonicalFieldMap canonical{{"type", "Type_"}, {"id", "Id"}};
  return ::std::make_shared<bindings::StructType>(
      kDynamicIDName, ::std::move(fields), &bindings::NativeTypeOf<DynamicID>(), ::std::move(canonical));
}

::std::shared_ptr<const bindings::StructType> LocalizableMessageBindingType() {
  return bindings::LocalizableMessageType();
}
::std::shared_ptr<const bindings::StructType> LocalizationParamBindingType() {
  return bindings::LocalizationParamType();
}
::std::shared_ptr<const bindings::StructType> NestedLocalizableMessageBindingType() {
  return bindings::NestedLocalizableMessageType();
}

bool IsLocalizationParamDateTimeFormatEnum(::std::string_view value) {
  return ::std::ranges::find(kLocalizationParamDateTimeFormatValues, value) !=
         ::std::end(kLocalizationParamDateTimeFormatValues);
}

BindingTypePtr GetType__(const DynamicID&) {
  return DynamicIDBindingType();
}
BindingTypePtr GetType__(const LocalizableMessage&) {
  return LocalizableMessageBindingType();
}
BindingTypePtr GetType__(const LocalizationParam&) {
  return LocalizationParamBindingType();
}
BindingTypePtr GetType__(const NestedLocalizableMessage&) {
  return NestedLocalizableMessageBindingType();
}

Converted<DataValuePtr> GetDataValue__(const DynamicID& r) {
  return detail::ConvertSelf(r, DynamicIDBindingType(), "DynamicID");
}
Converted<DataValuePtr> GetDataValue__(const LocalizableMessage& r) {
  return detail::ConvertSelf(r, LocalizableMessageBindingType(), "LocalizableMessage");
}
Converted<DataValuePtr> GetDataValue__(const LocalizationParam& r) {
  return detail::ConvertSelf(r, LocalizationParamBindingType(), "LocalizationParam");
}
Converted<DataValuePtr> GetDataValue__(const NestedLocalizableMessage& r) {
  return detail::ConvertSelf(r, NestedLocalizableMessageBindingType(), "NestedLocalizableMessage");
}

}  // namespace zt::rellumlib::rellum::std_
