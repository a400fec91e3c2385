// The three converters behind TypeConverter (type_converter.h); callers use the facade.
#pragma once

#include <expected>

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/data/definitions.h"
#include "rellumrt/data/values.h"
#include "rellumrt/l10n/error.h"

namespace zt::rellumrt::bindings {

template <class T>
using Converted = std::expected<T, Errors>;

// Data value -> native value (data_to_native.cpp).
//
// Into a new native value of the binding type's own form: int64, double, bool, string, Bytes,
// TimePoint, platform::url::URL, the bound type (BindingStruct) of enumerations, records, lists, maps and
// sets, ErrorValuePtr for any-errors, StructValuePtr for dynamic structures, DataValuePtr for opaque values.
// An optional yields its element's form, or no value (an empty NativeValue) when the data value is missing; a
// void type yields no value. bt is present.
Converted<NativeValue> DataValueToNative(const data::DataValuePtr& in, const BindingTypePtr& bt);
// Into an existing object of a described native type (what typed callers use: a record, a field).
Errors DataValueToNativeInto(const data::DataValuePtr& in, const BindingTypePtr& bt, void* dest,
                             const NativeType& dest_type);

// Native value -> data value (native_to_data.cpp); a NativeRef without object is no value.
Converted<data::DataValuePtr> NativeToDataValue(NativeRef in, const BindingTypePtr& bt);

// Binding type -> data definition (to_definition.cpp), references resolved at the end.
Converted<data::DataDefinitionPtr> BindingTypeToDataDefinition(const BindingTypePtr& bt);

}  // namespace zt::rellumrt::bindings
