// The standard records of the Rellum protocol: DynamicID, LocalizableMessage, LocalizationParam,
// NestedLocalizableMessage and the date-time format enumeration, with their binding types and
// conversions.
//
// The records themselves are defined once, in rellumrt/bindings/std_records.h; this header makes
// them visible under zt::rellumlib::rellum::std_.
//
// The namespace is `std_` rather than `std`: a namespace named `std` inside zt::rellumlib::rellum
// would hide the C++ standard library from every `std::` name written under zt::rellumlib::rellum.
#pragma once

#include <memory>
#include <string_view>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/std_records.h"
#include "rellumrt/bindings/std_types.h"

namespace zt::rellumlib::rellum::std_ {

using ::zt::rellumrt::bindings::DynamicID;
using ::zt::rellumrt::bindings::LocalizableMessage;
using ::zt::rellumrt::bindings::LocalizationParam;
using ::zt::rellumrt::bindings::LocalizationParamDateTimeFormatEnum;
using ::zt::rellumrt::bindings::NestedLocalizableMessage;

using ::zt::rellumrt::bindings::kDynamicIDName;
using ::zt::rellumrt::bindings::kLocalizableMessageName;
using ::zt::rellumrt::bindings::kLocalizationParamDateTimeFormatEnumName;
using ::zt::rellumrt::bindings::kLocalizationParamDateTimeFormatValues;
using ::zt::rellumrt::bindings::kLocalizationParamName;
using ::zt::rellumrt::bindings::kNestedLocalizableMessageName;

namespace bindings = ::zt::rellumrt::bindings;

// Binding types, a new one on every call (the same as the framework's own: the message, parameter
// and nested-message types are LocalizableMessageType() etc. of rellumrt/bindings).
::std::shared_ptr<const bindings::StructType> DynamicIDBindingType();
::std::shared_ptr<const bindings::StructType> LocalizableMessageBindingType();
::std::shared_ptr<const bindings::StructType> LocalizationParamBindingType();
::std::shared_ptr<const bindings::StructType> NestedLocalizableMessageBindingType();

// True when the text is one of the 12 date-time formats (exact, case-sensitive).
bool IsLocalizationParamDateTimeFormatEnum(::std::string_view value);

// The record's binding type (its binding-type function).
bindings::BindingTypePtr GetType__(const DynamicID&);
bindings::BindingTypePtr GetType__(const LocalizableMessage&);
bindings::BindingTypePtr GetType__(const LocalizationParam&);
bindings::BindingTypePtr GetType__(const NestedLocalizableMessage&);

// The record as a structure value under its binding type. On a conversion failure the errors are
// logged ("Error in ConvertToRellum for LocalizableMessage._GetDataValue method - ...") and
// returned.
bindings::Converted<rellumrt::data::DataValuePtr> GetDataValue__(const DynamicID& r);
bindings::Converted<rellumrt::data::DataValuePtr> GetDataValue__(const LocalizableMessage& r);
bindings::Converted<rellumrt::data::DataValuePtr> GetDataValue__(const LocalizationParam& r);
bindings::Converted<rellumrt::data::DataValuePtr> GetDataValue__(const NestedLocalizableMessage& r);

namespace detail {
// Unqualified calls, so that argument-dependent lookup finds the functions of the record's own
// namespace too (the standard errors).
template <class R>
bindings::Converted<rellumrt::data::DataValuePtr> CallGetDataValue(const R& record) {
  return GetDataValue__(record);
}
template <class R>
bindings::BindingTypePtr CallGetType(const R& record) {
  return GetType__(record);
}
}  // namespace detail

// A standard record or standard error as a bindings::Structure (a copy of the record), e.g. for
// bindings::NewStructureError.
template <class R>
class StructureOf final : public bindings::Structure {
 public:
  explicit StructureOf(R record) : record_(::std::move(record)) {}
  bindings::Converted<rellumrt::data::DataValuePtr> GetDataValue__() const override {
    return detail::CallGetDataValue(record_);
  }
  bindings::BindingTypePtr GetType__() const override { return detail::CallGetType(record_); }
  const R& Record() const { return record_; }

 private:
  R record_;
};

}  // namespace zt::rellumlib::rellum::std_
