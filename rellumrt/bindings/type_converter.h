// The one entry point for conversions between native values and data values, and from binding
// types to data definitions; plus the structure builder and extractor of generated code.
//
//   TypeConverter tc;
//   auto dv = tc.ConvertToRellum(record, RecordType());            // Converted<DataValuePtr>
//   auto rec = tc.ConvertToNativeAs<Record>(dv.value(), RecordType());
//   auto def = tc.ConvertToDataDefinition(RecordType());
//
// Every result holds either the value or the list of conversion errors, never both.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/converters.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::bindings {

// The "rellum.bindings.typeconverter.nil.type" error list of an absent binding type.
Errors NilBindingTypeErrors();

namespace detail {
// Text literals are stored as std::string.
template <class T>
using StoredAs = std::conditional_t<std::is_array_v<T> || std::is_same_v<std::decay_t<T>, const char*> ||
                                        std::is_same_v<std::decay_t<T>, char*>,
                                    std::string, std::remove_cvref_t<T>>;
}  // namespace detail

// Stateless; one instance may be shared by any number of tasks.
class TypeConverter {
 public:
  // A nullable holder (std::optional, std::shared_ptr) that holds nothing counts as no value.
  Converted<data::DataValuePtr> ConvertToRellum(NativeRef value, const BindingTypePtr& bt) const;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, NativeRef>) Converted<data::DataValuePtr> ConvertToRellum(
      const T& value, const BindingTypePtr& bt)
  const { return ConvertToRellum(NativeRef::To(value), bt); }

  // Into a new native value of the binding type's own form (see DataValueToNative).
  Converted<NativeValue> ConvertToNative(const data::DataValuePtr& value, const BindingTypePtr& bt) const;
  // Into a T (a record, a list, a scalar, ...), which must be the binding type's native form.
  template <class T>
  Converted<T> ConvertToNativeAs(const data::DataValuePtr& value, const BindingTypePtr& bt) const {
    if (bt == nullptr) return std::unexpected(NilBindingTypeErrors());
    T out{};
    if (Errors errs = DataValueToNativeInto(value, bt, &out, NativeTypeOf<T>()); !errs.empty()) {
      return std::unexpected(std::move(errs));
    }
    return out;
  }

  // Structures met a second time become references, resolved before the result is given.
  Converted<data::DataDefinitionPtr> ConvertToDataDefinition(const BindingTypePtr& bt) const;
};

// Builds one structure value from native field values (keyed by native field name).
class StructValueBuilder {
 public:
  explicit StructValueBuilder(std::shared_ptr<const StructType> struct_type, TypeConverter converter = {})
      : struct_type_(std::move(struct_type)), type_converter_(converter) {}

  // Stores the value under the native field name ("Device"); a second call replaces it.
  void AddStructField(std::string native_name, NativeValue value);
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, NativeValue>) void AddStructField(std::string native_name,
                                                                                     const T& value) {
    AddStructField(std::move(native_name), NativeValue::Of<detail::StoredAs<T>>(detail::StoredAs<T>(value)));
  }

  // Every field of the structure type converted under its binding type (a field never added
  // converts from no value), then the type's validators. The first failure is the result.
  Converted<data::StructValuePtr> GetStructValue() const;

 private:
  std::shared_ptr<const StructType> struct_type_;
  TypeConverter type_converter_;
  std::map<std::string, NativeValue, std::less<>> fields_;
};

// Reads the fields of one structure value as native values.
class StructValueExtractor {
 public:
  StructValueExtractor(std::shared_ptr<const StructType> struct_type, data::StructValuePtr struct_value,
                       TypeConverter converter = {})
      : struct_type_(std::move(struct_type)),
        struct_value_(std::move(struct_value)),
        type_converter_(converter) {}

  // The field of that wire name converted under its binding type; a field the value lacks
  // converts from no data value, a name the type does not declare fails with the nil-type error.
  Converted<NativeValue> ExtractValue(std::string_view wire_name) const;
  template <class T>
  Converted<T> ExtractValueAs(std::string_view wire_name) const {
    return type_converter_.ConvertToNativeAs<T>(FieldValue(wire_name), FieldType(wire_name));
  }

 private:
  data::DataValuePtr FieldValue(std::string_view wire_name) const;
  BindingTypePtr FieldType(std::string_view wire_name) const;

  std::shared_ptr<const StructType> struct_type_;
  data::StructValuePtr struct_value_;
  TypeConverter type_converter_;
};

}  // namespace zt::rellumrt::bindings
