// The clean JSON form of data values: plain JSON without type wrappers.
//
// What each kind writes:
//   VOID -> null; BOOLEAN -> true/false; INTEGER -> its decimal digits; DOUBLE -> the shortest text
//   that reads back to the same double ("2", "0.000001", "1e-7", "1e+21"; NaN and the infinities
//   fail); STRING and SECRET (in clear) -> a JSON string; BLOB -> a JSON string of the bytes in
//   standard Base64 with padding; OPTIONAL -> null when unset, else its content; LIST -> an array,
//   or an object when marked as a map (the entries' "key" fields name the members, a later entry
//   replaces an earlier one of the same key); STRUCTURE and ERROR -> an object of the fields, the
//   name not written, with unset optional fields left out except in values named "map-struct" or
//   "map-entry" (there they are written as null).
//
// Object members are written in ascending byte order of their names. Strings use the standard
// escapes, \u2028 and \u2029 for U+2028/U+2029 and \ufffd for each byte of invalid UTF-8; <, > and &
// are written as \u003c, \u003e and \u0026 everywhere except in a STRING value that is itself the
// value given to Encode.
#pragma once

#include <cstddef>
#include <string>

#include "platform/errors/errors.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::data::serializers::cleanjson {

// Deepest nesting of structures, errors, lists and optionals that Encode writes and Decode reads
// (a value nested deeper is refused instead of exhausting the stack; values are also destroyed
// recursively). "[[1]]" has depth 2, as for the JSON reader.
inline constexpr std::size_t kMaxDepth = 1000;

class DataValueToJsonEncoder {
 public:
  // The clean JSON text of value. Errors:
  //  - value absent or of a kind without serializer: "rellum.data.serializers.rest.datavalue.error"
  //    (argument "type": "nil" for the absent value, else the value's class name);
  //  - any failure while writing: "rellum.data.serializers.json.marshall.error" with argument
  //    "errorMessage" = the failure's text, the failure kept as the error's cause. Failures are NaN
  //    or an infinity ("json: unsupported value: NaN"), a nested value without serializer (the
  //    datavalue error above), a map-list element that is not a structure ("invalid map entry in
  //    ListValue"), a map entry whose "key" is missing or neither a string nor an integer ("invalid
  //    type of key field in map dataValue representation"), and nesting deeper than kMaxDepth.
  Result<std::string> Encode(const DataValuePtr& value) const;
};

inline DataValueToJsonEncoder NewDataValueToJsonEncoder() {
  return {};
}

}  // namespace zt::rellumrt::data::serializers::cleanjson
