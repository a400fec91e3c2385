// Decoding of clean JSON into data values.
//
//   null -> an unset OptionalValue          object -> a StructValue with an empty name
//   array -> a ListValue (not a map)        text -> a StringValue, boolean -> a BooleanValue
//   number literal: a base-10 int64 ("2", "-0") -> an IntegerValue; any other literal that reads
//   as a double ("2.0", "1e3", "9223372036854775808") -> a DoubleValue; a literal beyond the
//   double range ("1e400") -> the error "rellum.data.invalid.json.number".
//
// The decoder knows no definitions: its values carry no structure names, secrets, blobs, errors,
// map lists or optionals other than those of null.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/data/serializers/method_result_deserializer.h"
#include "rellumrt/data/values.h"

namespace zt::rellumrt::data::serializers::cleanjson {

// Longest text DecodeText accepts by default, in bytes.
inline constexpr std::size_t kDefaultMaxTextBytes = 32 << 20;

// A MethodResultDeserializer that is its own Impl. Stateless: one instance serves many tasks.
class JsonToDataValueDecoder : public MethodResultDeserializerBase {
 public:
  JsonToDataValueDecoder() = default;

  // The data value of one decoded item (see above). The first member or element that fails ends
  // the decoding with its error. An item nested deeper than kMaxDepth (only a tree built in code
  // can be; DecodeText's reader stops earlier) fails with "json value nested deeper than 1000
  // levels".
  Result<DataValuePtr> Decode(const platform::json::Value& item) const;
  Result<DataValuePtr> GetDataValue(const platform::json::Value& item) const override { return Decode(item); }

  // Parses one JSON document (at most max_bytes long, nested at most kMaxDepth deep, a repeated
  // member name keeping its last value) and decodes it. A parse failure is returned as the
  // reader gives it ("json: syntax error at offset ...").
  Result<DataValuePtr> DecodeText(std::string_view text, std::size_t max_bytes = kDefaultMaxTextBytes) const;
};

inline JsonToDataValueDecoder NewJsonToDataValueDecoder() {
  return {};
}

}  // namespace zt::rellumrt::data::serializers::cleanjson
