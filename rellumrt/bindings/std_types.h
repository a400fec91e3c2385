// Native descriptors and binding types of the standard records (std_records.h).
//
// Include this header wherever the standard records are converted: the descriptors are found by
// argument-dependent lookup and must be declared where NativeTypeOf<T>() is used.
#pragma once

#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/bindings/native.h"
#include "rellumrt/bindings/std_records.h"

namespace zt::rellumrt::bindings {

const NativeType& ZtNativeRecordType(const LocalizableMessage*);
const NativeType& ZtNativeRecordType(const LocalizationParam*);
const NativeType& ZtNativeRecordType(const NestedLocalizableMessage*);
const NativeType& ZtNativeRecordType(const DynamicID*);

// A new binding type on every call. The three refer to one another in a cycle (message ->
// parameter -> nested message -> parameter) through ReferenceType, so they are built lazily.
//
// "example.brannix.rellum.std.localizable_message": id, default_message, args, params (optional
// map from text to parameter), localized (optional text).
std::shared_ptr<const StructType> LocalizableMessageType();
// "example.brannix.rellum.std.localization_param": every field optional: s, dt, i, d, l (nested
// message), format (enumeration of date-time formats, native text), precision.
std::shared_ptr<const StructType> LocalizationParamType();
// "example.brannix.rellum.std.nested_localizable_message": id, params.
std::shared_ptr<const StructType> NestedLocalizableMessageType();

}  // namespace zt::rellumrt::bindings
