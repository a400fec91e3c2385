#include "rellumlib/rellum/std/convert.h"

#include <string>

#include "rellumrt/bindings/error_values.h"
#include "rellumrt/bindings/type_converter.h"
#include "rellumrt/log/log.h"

namespace zt::rellumlib::rellum::std_::detail {

namespace bindings = ::zt::rellumrt::bindings;

bindings::Converted<::zt::rellumrt::data::DataValuePtr> ConvertSelf(bindings::NativeRef record,
                                                                    const bindings::BindingTypePtr& bt,
                                                                    ::std::string_view record_name) {
  bindings::Converted<::zt::rellumrt::data::DataValuePtr> dv =
      bindings::TypeConverter{}.ConvertToRellum(record, bt);
  if (!dv) {
    const ::std::string format =
        "Error in ConvertToRellum for " + ::std::string(record_name) + "._GetDataValue method - %s";
    ::zt::rellumrt::log::Errorf(format, bindings::RELLUMerrorsToError(dv.error()).Message());
  }
  return dv;
}

}  // namespace zt::rellumlib::rellum::std_::detail
