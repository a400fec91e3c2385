// The JSON forms of the REST records: writing them in field order (HTML-safe escaping) and reading
// them back from the exact reader's tree with the usual rules of typed JSON decoding:
//
//  - a null leaves the target as it is; a member the record does not name is ignored;
//  - a value of the wrong kind fails with "json: cannot unmarshal <kind> into value of type <type>";
//  - a record reads an object: its decoder calls Member for each of its keys.
//
// A record type T takes part by declaring, in its own namespace (found by argument lookup):
//
//   void Encode(platform::json::Writer& w, const T& v);   // for request bodies
//   Status Decode(const platform::json::Value& v, T& out); // for replies
//
//   Status Decode(const json::Value& v, Session& out) {
//     ZT_CHECK(rest::ExpectObject(v, "rest.Session"));
//     return rest::Member(v, "user", out.User);
//   }
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/timex/rfc3339.h"

namespace zt::trelkit::rellum::rest {

namespace json = ::zt::platform::json;
namespace errors = ::zt::platform::errors;

// "json: cannot unmarshal <kind of v> into value of type <type>".
Error UnmarshalTypeError(const json::Value& v, std::string_view type);
// Success for an object or null, else UnmarshalTypeError.
Status ExpectObject(const json::Value& v, std::string_view type);

Status Decode(const json::Value& v, std::string& out);
Status Decode(const json::Value& v, bool& out);
Status Decode(const json::Value& v, int64_t& out);
Status Decode(const json::Value& v, int& out);
// An RFC 3339 text.
Status Decode(const json::Value& v, platform::timex::SysTime& out);
// Any JSON value, kept as it is.
Status Decode(const json::Value& v, json::Value& out);

template <class T>
Status Decode(const json::Value& v, std::vector<T>& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  const json::Value::Array* a = v.GetArray();
  if (a == nullptr) return errors::Fail(UnmarshalTypeError(v, "list"));
  std::vector<T> items(a->size());
  for (size_t i = 0; i < a->size(); ++i)
    ZT_CHECK(Decode((*a)[i], items[i]));
  out = std::move(items);
  return {};
}

template <class T>
Status Decode(const json::Value& v, std::optional<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  T item{};
  if (out) item = *out;
  ZT_CHECK(Decode(v, item));
  out = std::move(item);
  return {};
}

template <class T>
Status Decode(const json::Value& v, std::map<std::string, T>& out) {
  if (v.IsNull()) return {};
  const json::Value::Object* o = v.GetObject();
  if (o == nullptr) return errors::Fail(UnmarshalTypeError(v, "map"));
  for (const auto& [name, value] : *o)
    ZT_CHECK(Decode(value, out[name]));
  return {};
}

// Decodes the member key of the object v into out; an absent member leaves out as it is.
template <class T>
Status Member(const json::Value& v, std::string_view key, T& out) {
  const json::Value* m = v.Find(key);
  if (m == nullptr) return {};
  return Decode(*m, out);
}

// Parses text and decodes it into out; the empty text fails with "unexpected end of JSON input".
Result<json::Value> ParseReply(std::string_view text);
template <class T>
Status DecodeText(std::string_view text, T& out) {
  ZT_TRY(json::Value v, ParseReply(text));
  return Decode(v, out);
}

void Encode(json::Writer& w, std::nullptr_t);
void Encode(json::Writer& w, std::string_view s);
void Encode(json::Writer& w, const std::string& s);
void Encode(json::Writer& w, const char* s);
void Encode(json::Writer& w, bool b);
void Encode(json::Writer& w, int64_t i);
void Encode(json::Writer& w, int i);
void Encode(json::Writer& w, platform::timex::SysTime t);
void Encode(json::Writer& w, const json::Value& v);

// A list; an empty one is written as [] (callers that want null for an empty list write it).
template <class T>
void Encode(json::Writer& w, const std::vector<T>& items) {
  w.BeginArray();
  for (const T& item : items)
    Encode(w, item);
  w.EndArray();
}

// A list written as null when it is empty (the form of an unset list).
template <class T>
void EncodeOrNull(json::Writer& w, const std::vector<T>& items) {
  if (items.empty()) {
    w.Null();
  } else {
    Encode(w, items);
  }
}

// A list as a whole request body, written as null when it is empty.
template <class T>
struct NullableList {
  const std::vector<T>& items;
};
template <class T>
NullableList<T> OrNull(const std::vector<T>& items) {
  return NullableList<T>{items};
}
template <class T>
void Encode(json::Writer& w, const NullableList<T>& l) {
  EncodeOrNull(w, l.items);
}

template <class T>
void Encode(json::Writer& w, const std::optional<T>& v) {
  if (v) {
    Encode(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void Encode(json::Writer& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  for (const auto& [name, value] : m) {
    w.Key(name);
    Encode(w, value);
  }
  w.EndObject();
}

// Writes the member key: value.
template <class T>
void Put(json::Writer& w, std::string_view key, const T& value) {
  w.Key(key);
  Encode(w, value);
}
// Writes the member only when the value is not empty (text, list, optional, map) or not zero.
template <class T>
void PutNonEmpty(json::Writer& w, std::string_view key, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!value) return;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (value == 0) return;
  } else if constexpr (requires { value.has_value(); }) {
    if (!value.has_value()) return;
  } else {
    if (value.empty()) return;
  }
  Put(w, key, value);
}

// An object of one member, for request bodies such as {"create_spec": ...}; holds a reference to
// the value, so it lives only as long as the expression that builds the body.
template <class T>
struct OneMember {
  std::string_view key;
  const T& value;
};
template <class T>
OneMember<T> Wrap(std::string_view key, const T& value) {
  return OneMember<T>{key, value};
}
template <class T>
void Encode(json::Writer& w, const OneMember<T>& m) {
  w.BeginObject();
  Put(w, m.key, m.value);
  w.EndObject();
}

// The JSON text of v (HTML-safe escaping), without a trailing newline.
template <class T>
Result<std::string> EncodeText(const T& v) {
  std::string out;
  json::Writer w(out);
  Encode(w, v);
  ZT_CHECK(w.Finish());
  return out;
}

}  // namespace zt::trelkit::rellum::rest
