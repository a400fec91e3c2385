// The conversion step that every standard record and standard error shares.
#pragma once

#include <string_view>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/values.h"

namespace zt::rellumlib::rellum::std_::detail {

// Converts the record under bt with a default type converter; on errors logs "Error in
// ConvertToRellum for <record_name>._GetDataValue method - <joined errors>" and returns them.
::zt::rellumrt::bindings::Converted<::zt::rellumrt::data::DataValuePtr> ConvertSelf(
    ::zt::rellumrt::bindings::NativeRef record, const ::zt::rellumrt::bindings::BindingTypePtr& bt,
    ::std::string_view record_name);

template <class R>
::zt::rellumrt::bindings::Converted<::zt::rellumrt::data::DataValuePtr> ConvertSelf(
    const R& record, const ::zt::rellumrt::bindings::BindingTypePtr& bt, ::std::string_view record_name) {
  return ConvertSelf(::zt::rellumrt::bindings::NativeRef::To(record), bt, record_name);
}

}  // namespace zt::rellumlib::rellum::std_::detail
