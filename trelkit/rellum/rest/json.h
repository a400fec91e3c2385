// The JSON forms of the REST records: the field tables of platform/json (record.h), written in
// table order with HTML-safe escaping and read with its rules (a null leaves a text, number or
// record as it is; a member the table does not name is ignored; a value of the wrong kind fails
// with "json: cannot unmarshal <kind> into field <record>.<member> of type <type>", or "... into
// value of type <type>" for the whole reply).
//
//   struct Session {
//     std::string User;
//     static constexpr auto JSONFields() {
//       return json::Fields("rest.Session", json::Field("user", &Session::User));
//     }
//   };
//
// Besides the records, request bodies may be any value the form writes, and the two body shapes
// below: an object of one member (Wrap) and a list written as null when empty (OrNull).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/timex/rfc3339.h"

namespace zt::trelkit::rellum::rest {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

// Parses text; the empty text (or only white space) fails with "unexpected end of JSON input".
Result<json::Value> ParseReply(std::string_view text);
// Parses text and decodes it into out.
template <json::Decodable T>
Status DecodeText(std::string_view text, T& out) {
  ZT_TRY(json::Value v, ParseReply(text));
  return json::Decode(v, out);
}

// The JSON text of v (HTML-safe escaping), without a trailing newline.
template <json::Encodable T>
Result<std::string> EncodeText(const T& v) {
  return json::EncodeText(v);
}

// A list as a whole request body, written as null when it is empty.
template <class T>
struct NullableList {
  const std::vector<T>& items;
  friend Status JSONEncode(json::Writer& w, const NullableList& l) {
    if (l.items.empty()) {
      w.Null();
      return {};
    }
    return json::Encode(w, l.items);
  }
};
template <class T>
NullableList<T> OrNull(const std::vector<T>& items) {
  return NullableList<T>{items};
}

// An object of one member, for request bodies such as {"create_spec": ...}; holds a reference to
// the value, so it lives only as long as the expression that builds the body.
template <class T>
struct OneMember {
  std::string_view key;
  const T& value;
  friend Status JSONEncode(json::Writer& w, const OneMember& m) {
    w.BeginObject().Key(m.key);
    ZT_CHECK(json::Encode(w, m.value));
    w.EndObject();
    return {};
  }
};
template <class T>
OneMember<T> Wrap(std::string_view key, const T& value) {
  return OneMember<T>{key, value};
}

}  // namespace zt::trelkit::rellum::rest
