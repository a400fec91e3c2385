#include "rellumlib/rellum/std/json.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/timex/rfc3339.h"

namespace zt::rellumlib::rellum::std_ {
namespace {

namespace timex = ::zt::platform::timex;
namespace zerrors = ::zt::platform::errors;
using json::Value;
using Params = ::std::map<::std::string, LocalizationParam>;

// The member name folded for comparison with field names (platform/json's fold).
::std::string Fold(::std::string_view s) {
  return json::FoldName(s);
}

Error Mismatch(const Value& v, ::std::string_view field, ::std::string_view type) {
  return zerrors::New(::fmt::format("json: cannot unmarshal {} into field {} of type {}",
                                    json::KindName(v.kind()), field, type));
}

Error NumberMismatch(const json::Number& n, ::std::string_view field, ::std::string_view type) {
  return zerrors::New(
      ::fmt::format("json: cannot unmarshal number {} into field {} of type {}", n.Text(), field, type));
}

::zt::Status ReadString(const Value& v, ::std::string_view field, ::std::string& out) {
  if (v.IsNull()) return {};
  const ::std::string* s = v.GetString();
  if (s == nullptr) return zerrors::Fail(Mismatch(v, field, "string"));
  out = *s;
  return {};
}

::zt::Status ReadOptString(const Value& v, ::std::string_view field, ::std::optional<::std::string>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const ::std::string* s = v.GetString();
  if (s == nullptr) return zerrors::Fail(Mismatch(v, field, "string"));
  out = *s;
  return {};
}

::zt::Status ReadOptInt(const Value& v, ::std::string_view field, ::std::optional<::std::int64_t>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const json::Number* n = v.GetNumber();
  if (n == nullptr) return zerrors::Fail(Mismatch(v, field, "int64"));
  auto i = n->Int64();
  if (!i) return zerrors::Fail(NumberMismatch(*n, field, "int64"));
  out = *i;
  return {};
}

::zt::Status ReadOptDouble(const Value& v, ::std::string_view field, ::std::optional<double>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const json::Number* n = v.GetNumber();
  if (n == nullptr) return zerrors::Fail(Mismatch(v, field, "float64"));
  auto d = n->Double();
  if (!d) return zerrors::Fail(NumberMismatch(*n, field, "float64"));
  out = *d;
  return {};
}

::zt::Status ReadOptTime(const Value& v, ::std::string_view field, ::std::optional<timex::ZonedTime>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const ::std::string* s = v.GetString();
  if (s == nullptr) return zerrors::Fail(Mismatch(v, field, "date-time"));
  auto t = timex::ParseRFC3339(*s);
  if (!t) return zerrors::Fail(zerrors::Wrapf(t.error(), "json: field {}", field));
  out = *t;
  out->offset_seconds = 0;  // the instant, held in UTC
  return {};
}

::zt::Status ReadStringList(const Value& v, ::std::string_view field, ::std::vector<::std::string>& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  const Value::Array* a = v.GetArray();
  if (a == nullptr) return zerrors::Fail(Mismatch(v, field, "list of string"));
  ::std::vector<::std::string> list;
  list.reserve(a->size());
  for (const Value& e : *a) {
    list.emplace_back();
    ZT_CHECK(ReadString(e, field, list.back()));  // a null element stays ""
  }
  out = ::std::move(list);
  return {};
}

// where names the value for the error of a value that is not an object.
const Value::Object* ObjectOf(const Value& v, ::std::string_view where, ::std::string_view type, Status& st) {
  const Value::Object* o = v.GetObject();
  if (o == nullptr && !v.IsNull()) {
    st = zerrors::Fail(where == type
                           ? zerrors::New(::fmt::format("json: cannot unmarshal {} into value of type {}",
                                                        json::KindName(v.kind()), type))
                           : Mismatch(v, where, type));
  }
  return o;
}

::zt::Status ReadParam(const Value& v, ::std::string_view where, LocalizationParam& out);

::zt::Status ReadParams(const Value& v, ::std::string_view field, ::std::optional<Params>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const Value::Object* o = v.GetObject();
  if (o == nullptr) return zerrors::Fail(Mismatch(v, field, "map of LocalizationParam"));
  Params params;
  for (const auto& [name, value] : *o) {
    LocalizationParam p;
    ZT_CHECK(ReadParam(value, field, p));  // a null parameter stays empty
    params[name] = ::std::move(p);
  }
  out = ::std::move(params);
  return {};
}

::zt::Status ReadNested(const Value& v, ::std::string_view where, NestedLocalizableMessage& out) {
  ::zt::Status st;
  const Value::Object* o = ObjectOf(v, where, "NestedLocalizableMessage", st);
  if (o == nullptr) return st;
  for (const auto& [name, value] : *o) {
    const ::std::string key = Fold(name);
    if (key == "ID") {
      ZT_CHECK(ReadString(value, "NestedLocalizableMessage.Id", out.Id));
    } else if (key == "PARAMS") {
      ZT_CHECK(ReadParams(value, "NestedLocalizableMessage.Params", out.Params));
    }
  }
  return {};
}

::zt::Status ReadParam(const Value& v, ::std::string_view where, LocalizationParam& out) {
  ::zt::Status st;
  const Value::Object* o = ObjectOf(v, where, "LocalizationParam", st);
  if (o == nullptr) return st;
  for (const auto& [name, value] : *o) {
    const ::std::string key = Fold(name);
    if (key == "S") {
      ZT_CHECK(ReadOptString(value, "LocalizationParam.S", out.S));
    } else if (key == "DT") {
      ZT_CHECK(ReadOptTime(value, "LocalizationParam.Dt", out.Dt));
    } else if (key == "I") {
      ZT_CHECK(ReadOptInt(value, "LocalizationParam.I", out.I));
    } else if (key == "D") {
      ZT_CHECK(ReadOptDouble(value, "LocalizationParam.D", out.D));
    } else if (key == "L") {
      if (value.IsNull()) {
        out.L.reset();
      } else {
        auto nested = ::std::make_shared<NestedLocalizableMessage>();
        ZT_CHECK(ReadNested(value, "LocalizationParam.L", *nested));
        out.L = ::std::move(nested);
      }
    } else if (key == "FORMAT") {
      ZT_CHECK(ReadOptString(value, "LocalizationParam.Format", out.Format));
    } else if (key == "PRECISION") {
      ZT_CHECK(ReadOptInt(value, "LocalizationParam.Precision", out.Precision));
    }
  }
  return {};
}

::zt::Status ReadMessage(const Value& v, ::std::string_view where, LocalizableMessage& out) {
  ::zt::Status st;
  const Value::Object* o = ObjectOf(v, where, "LocalizableMessage", st);
  if (o == nullptr) return st;
  for (const auto& [name, value] : *o) {
    const ::std::string key = Fold(name);
    if (key == "ID") {
      ZT_CHECK(ReadString(value, "LocalizableMessage.Id", out.Id));
    } else if (key == "DEFAULTMESSAGE") {
      ZT_CHECK(ReadString(value, "LocalizableMessage.DefaultMessage", out.DefaultMessage));
    } else if (key == "ARGS") {
      ZT_CHECK(ReadStringList(value, "LocalizableMessage.Args", out.Args));
    } else if (key == "PARAMS") {
      ZT_CHECK(ReadParams(value, "LocalizableMessage.Params", out.Params));
    } else if (key == "LOCALIZED") {
      ZT_CHECK(ReadOptString(value, "LocalizableMessage.Localized", out.Localized));
    }
  }
  return {};
}

::zt::Status WriteParams(json::Writer& w, const ::std::optional<Params>& params) {
  if (!params) {
    w.Null();
    return {};
  }
  w.BeginObject();
  for (const auto& [name, p] : *params) {  // std::map: ascending byte order
    w.Key(name);
    ZT_CHECK(WriteJSON(w, p));
  }
  w.EndObject();
  return {};
}

void WriteOptString(json::Writer& w, const ::std::optional<::std::string>& s) {
  if (s) {
    w.String(*s);
  } else {
    w.Null();
  }
}

void WriteOptInt(json::Writer& w, const ::std::optional<::std::int64_t>& i) {
  if (i) {
    w.Int(*i);
  } else {
    w.Null();
  }
}

template <class R>
Result<::std::string> Encode(const R& r) {
  ::std::string out;
  json::Writer w(out);
  ZT_CHECK(WriteJSON(w, r));
  ZT_CHECK(w.Finish());
  return out;
}

template <class R>
Result<R> Decode(::std::string_view text) {
  ZT_TRY(Value v, json::Parse(text));
  R r;
  ZT_CHECK(ReadJSON(v, r));
  return r;
}

}  // namespace

bool JSONKeyEquals(::std::string_view key, ::std::string_view name) {
  return Fold(key) == Fold(name);
}

::zt::Status WriteJSON(json::Writer& w, const LocalizableMessage& m) {
  w.BeginObject();
  w.Key("Id").String(m.Id);
  w.Key("DefaultMessage").String(m.DefaultMessage);
  w.Key("Args");
  if (m.Args.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const ::std::string& a : m.Args)
      w.String(a);
    w.EndArray();
  }
  w.Key("Params");
  ZT_CHECK(WriteParams(w, m.Params));
  w.Key("Localized");
  WriteOptString(w, m.Localized);
  w.EndObject();
  return {};
}

::zt::Status WriteJSON(json::Writer& w, const LocalizationParam& p) {
  w.BeginObject();
  w.Key("S");
  WriteOptString(w, p.S);
  w.Key("Dt");
  if (p.Dt) {
    w.String(timex::FormatRFC3339Nano(*p.Dt));
  } else {
    w.Null();
  }
  w.Key("I");
  WriteOptInt(w, p.I);
  w.Key("D");
  if (p.D) {
    ZT_CHECK(w.Double(*p.D));
  } else {
    w.Null();
  }
  w.Key("L");
  if (p.L) {
    ZT_CHECK(WriteJSON(w, *p.L));
  } else {
    w.Null();
  }
  w.Key("Format");
  WriteOptString(w, p.Format);
  w.Key("Precision");
  WriteOptInt(w, p.Precision);
  w.EndObject();
  return {};
}

::zt::Status WriteJSON(json::Writer& w, const NestedLocalizableMessage& m) {
  w.BeginObject();
  w.Key("Id").String(m.Id);
  w.Key("Params");
  ZT_CHECK(WriteParams(w, m.Params));
  w.EndObject();
  return {};
}

Result<::std::string> ToJSON(const LocalizableMessage& m) {
  return Encode(m);
}
Result<::std::string> ToJSON(const LocalizationParam& p) {
  return Encode(p);
}
Result<::std::string> ToJSON(const NestedLocalizableMessage& m) {
  return Encode(m);
}

::zt::Status ReadJSON(const json::Value& v, LocalizableMessage& out) {
  return ReadMessage(v, "LocalizableMessage", out);
}

::zt::Status MessageCodec::Encode(json::Writer& w, const LocalizableMessage& m) {
  return WriteJSON(w, m);
}

::zt::Status MessageCodec::Decode(const json::Value& v, LocalizableMessage& out, json::Where where) {
  if (!v.IsObject() && !v.IsNull()) return zerrors::Fail(json::TypeError(v, where, "LocalizableMessage"));
  return ReadJSON(v, out);
}
::zt::Status ReadJSON(const json::Value& v, LocalizationParam& out) {
  return ReadParam(v, "LocalizationParam", out);
}
::zt::Status ReadJSON(const json::Value& v, NestedLocalizableMessage& out) {
  return ReadNested(v, "NestedLocalizableMessage", out);
}

Result<LocalizableMessage> LocalizableMessageFromJSON(::std::string_view text) {
  return Decode<LocalizableMessage>(text);
}
Result<LocalizationParam> LocalizationParamFromJSON(::std::string_view text) {
  return Decode<LocalizationParam>(text);
}
Result<NestedLocalizableMessage> NestedLocalizableMessageFromJSON(::std::string_view text) {
  return Decode<NestedLocalizableMessage>(text);
}

}  // namespace zt::rellumlib::rellum::std_
