#include "trelkit/rellum/rest/json.h"

#include <limits>

#include <fmt/format.h>

#include "platform/json/reader.h"

namespace zt::trelkit::rellum::rest {

Error UnmarshalTypeError(const json::Value& v, std::string_view type) {
  return errors::Errorf("json: cannot unmarshal {} into value of type {}", json::KindName(v.kind()), type);
}

Status ExpectObject(const json::Value& v, std::string_view type) {
  if (v.IsNull() || v.IsObject()) return {};
  return errors::Fail(UnmarshalTypeError(v, type));
}

Status Decode(const json::Value& v, std::string& out) {
  if (v.IsNull()) return {};
  const std::string* s = v.GetString();
  if (s == nullptr) return errors::Fail(UnmarshalTypeError(v, "string"));
  out = *s;
  return {};
}

Status Decode(const json::Value& v, bool& out) {
  if (v.IsNull()) return {};
  auto b = v.GetBool();
  if (!b) return errors::Fail(UnmarshalTypeError(v, "bool"));
  out = *b;
  return {};
}

Status Decode(const json::Value& v, int64_t& out) {
  if (v.IsNull()) return {};
  const json::Number* n = v.GetNumber();
  if (n == nullptr) return errors::Fail(UnmarshalTypeError(v, "int64"));
  auto i = n->Int64();
  if (!i) return errors::Failf("json: cannot unmarshal number {} into value of type int64", n->Text());
  out = *i;
  return {};
}

Status Decode(const json::Value& v, int& out) {
  int64_t i = out;
  ZT_CHECK(Decode(v, i));
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
    return errors::Failf("json: cannot unmarshal number {} into value of type int", i);
  }
  out = static_cast<int>(i);
  return {};
}

Status Decode(const json::Value& v, platform::timex::SysTime& out) {
  if (v.IsNull()) return {};
  const std::string* s = v.GetString();
  if (s == nullptr) return errors::Fail(UnmarshalTypeError(v, "time"));
  ZT_TRY(out, platform::timex::ParseRFC3339SysTime(*s));
  return {};
}

Status Decode(const json::Value& v, json::Value& out) {
  out = v;
  return {};
}

Result<json::Value> ParseReply(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return errors::Failf("unexpected end of JSON input");
  }
  return json::Parse(text);
}

void Encode(json::Writer& w, std::nullptr_t) {
  w.Null();
}
void Encode(json::Writer& w, std::string_view s) {
  w.String(s);
}
void Encode(json::Writer& w, const std::string& s) {
  w.String(s);
}
void Encode(json::Writer& w, const char* s) {
  w.String(s);
}
void Encode(json::Writer& w, bool b) {
  w.Bool(b);
}
void Encode(json::Writer& w, int64_t i) {
  w.Int(i);
}
void Encode(json::Writer& w, int i) {
  w.Int(i);
}
void Encode(json::Writer& w, platform::timex::SysTime t) {
  w.String(platform::timex::FormatRFC3339Nano(t));
}
void Encode(json::Writer& w, const json::Value& v) {
  w.Write(v);
}

}  // namespace zt::trelkit::rellum::rest
