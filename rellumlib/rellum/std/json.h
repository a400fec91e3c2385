// The plain JSON form of the standard message records, keyed by the records' own field names:
//
//   {"Id":"a.b","DefaultMessage":"Host h1 is down","Args":["h1"],"Params":null,"Localized":null}
//
// Writing: every member is written, in the records' field order.
//  - LocalizableMessage: "Id", "DefaultMessage", "Args" (list of texts; null when empty, the way
//    the system's records show a message without arguments), "Params" (object from parameter
//    name to parameter, names in ascending byte order; null when absent, {} when present but
//    empty), "Localized" (text or null).
//  - LocalizationParam: "S", "Dt" (RFC 3339 date-time with the fraction of a second, in UTC),
//    "I", "D", "L" (a nested message), "Format", "Precision"; each null when absent.
//  - NestedLocalizableMessage: "Id", "Params" (as above).
// Texts are escaped as platform/json does by default (<, >, & as \u003c, ...). A parameter's D
// that is NaN or infinite cannot be written: the write fails ("json: unsupported value: NaN").
//
// Reading, from a platform/json Value: member names match the field names without regard to
// letter case (JSONKeyEquals); unknown members are ignored; missing members leave the field as it
// is (empty in a fresh record); null is the same as a missing member, except that it clears an
// optional field, a list or a nested message that an earlier member of the same name had set.
// Of two members naming the same field the later one wins. A value of the wrong kind ("Id": 1),
// an "I" or "Precision" that is not an integer in range, or a "Dt" that is not an RFC 3339 text
// fails the read with a message naming the field, e.g. "json: cannot unmarshal number into field
// LocalizableMessage.Id of type string".
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "rellumlib/rellum/std/std.h"

namespace zt::rellumlib::rellum::std_ {

namespace json = ::zt::platform::json;

// True when the member name key names the field name without regard to letter case. ASCII
// letters fold to their other case; besides, U+017F (long s) matches "s", U+212A (Kelvin sign)
// "k", and U+0130 and U+0131 (dotted capital and dotless small i) match "i", as a reader folding
// by Unicode case rules matches them. name is an ASCII field name.
bool JSONKeyEquals(::std::string_view key, ::std::string_view name);

// Appends the record as one JSON value to the writer.
::zt::Status WriteJSON(json::Writer& w, const LocalizableMessage& m);
::zt::Status WriteJSON(json::Writer& w, const LocalizationParam& p);
::zt::Status WriteJSON(json::Writer& w, const NestedLocalizableMessage& m);

// The record as compact JSON text.
Result<::std::string> ToJSON(const LocalizableMessage& m);
Result<::std::string> ToJSON(const LocalizationParam& p);
Result<::std::string> ToJSON(const NestedLocalizableMessage& m);

// Reads the members of an object (or nothing, for null) into out; see the file comment. On a
// failure out holds the members read so far.
::zt::Status ReadJSON(const json::Value& v, LocalizableMessage& out);
::zt::Status ReadJSON(const json::Value& v, LocalizationParam& out);
::zt::Status ReadJSON(const json::Value& v, NestedLocalizableMessage& out);

// The plain form of a message as a member of platform/json's field tables (record.h):
// json::FieldWith<MessageCodec>(...). Written as WriteJSON writes it; read as ReadJSON reads it, a
// value that is neither an object nor null failing with the place it was meant for ("json: cannot
// unmarshal string into field Condition.description of type LocalizableMessage").
struct MessageCodec {
  static constexpr ::std::string_view kTypeName = "LocalizableMessage";
  static ::zt::Status Encode(json::Writer& w, const LocalizableMessage& m);
  static ::zt::Status Decode(const json::Value& v, LocalizableMessage& out, json::Where where);
};

// Parses the text (platform/json's strict grammar with its default limits) and reads a fresh
// record from it.
Result<LocalizableMessage> LocalizableMessageFromJSON(::std::string_view text);
Result<LocalizationParam> LocalizationParamFromJSON(::std::string_view text);
Result<NestedLocalizableMessage> NestedLocalizableMessageFromJSON(::std::string_view text);

}  // namespace zt::rellumlib::rellum::std_
