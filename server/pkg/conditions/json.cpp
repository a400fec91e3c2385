#include "server/pkg/conditions/json.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "platform/json/reader.h"
#include "platform/timex/rfc3339.h"
#include "rellumlib/rellum/std/json.h"

namespace zt::server::pkg::conditions {
namespace {

namespace std_ = ::zt::rellumlib::rellum::std_;
namespace timex = ::zt::platform::timex;
namespace zerrors = ::zt::platform::errors;
using json::Value;

Error Mismatch(const Value& v, std::string_view field, std::string_view type) {
  return zerrors::New(::fmt::format("json: cannot unmarshal {} into field {} of type {}",
                                    json::KindName(v.kind()), field, type));
}

::zt::Status ReadString(const Value& v, std::string_view field, std::string& out) {
  if (v.IsNull()) return {};
  const std::string* s = v.GetString();
  if (s == nullptr) return zerrors::Fail(Mismatch(v, field, "string"));
  out = *s;
  return {};
}

::zt::Status ReadTime(const Value& v, std::string_view field, std::optional<Time>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  const std::string* s = v.GetString();
  if (s == nullptr) return zerrors::Fail(Mismatch(v, field, "date-time"));
  auto t = timex::ParseRFC3339SysTime(*s);
  if (!t) return zerrors::Fail(zerrors::Wrapf(t.error(), "json: field {}", field));
  out = *t;
  return {};
}

// The object's members; nullptr for null (nothing to read) and, with st set, for other kinds.
const Value::Object* ObjectOf(const Value& v, std::string_view type, ::zt::Status& st) {
  const Value::Object* o = v.GetObject();
  if (o == nullptr && !v.IsNull()) {
    st = zerrors::Fail(zerrors::New(
        ::fmt::format("json: cannot unmarshal {} into value of type {}", json::KindName(v.kind()), type)));
  }
  return o;
}

template <class T>
::zt::Status ReadList(const Value& v, std::string_view type, std::vector<T>& out) {
  if (v.IsNull()) {
    out.clear();
    return {};
  }
  const Value::Array* a = v.GetArray();
  if (a == nullptr) {
    return zerrors::Fail(zerrors::New(
        ::fmt::format("json: cannot unmarshal {} into value of type {}", json::KindName(v.kind()), type)));
  }
  std::vector<T> list;
  list.reserve(a->size());
  for (const Value& e : *a) {
    list.emplace_back();
    ZT_CHECK(ReadJSON(e, list.back()));  // a null element stays empty
  }
  out = std::move(list);
  return {};
}

template <class R>
Result<std::string> Encode(const R& r) {
  std::string out;
  json::Writer w(out);
  ZT_CHECK(WriteJSON(w, r));
  ZT_CHECK(w.Finish());
  return out;
}

template <class R>
Result<R> Decode(std::string_view text) {
  ZT_TRY(Value v, json::Parse(text));
  R r;
  ZT_CHECK(ReadJSON(v, r));
  return r;
}

}  // namespace

::zt::Status WriteJSON(json::Writer& w, const Message& m) {
  w.BeginObject();
  w.Key("severity").String(m.Severity);
  w.Key("details");
  if (m.Details) {
    ZT_CHECK(std_::WriteJSON(w, *m.Details));
  } else {
    w.Null();
  }
  w.EndObject();
  return {};
}

::zt::Status WriteJSON(json::Writer& w, const std::vector<Message>& msgs) {
  w.BeginArray();
  for (const Message& m : msgs)
    ZT_CHECK(WriteJSON(w, m));
  w.EndArray();
  return {};
}

::zt::Status WriteJSON(json::Writer& w, const Condition& c) {
  w.BeginObject();
  w.Key("type").String(c.Type);
  w.Key("status").String(c.Status);
  w.Key("description");
  ZT_CHECK(std_::WriteJSON(w, c.Description));
  if (!c.Severity.empty()) w.Key("severity").String(c.Severity);
  if (c.LastTransitionTime)
    w.Key("lastTransitionTime").String(timex::FormatRFC3339Nano(*c.LastTransitionTime));
  if (!c.Reason.empty()) w.Key("reason").String(c.Reason);
  if (!c.Messages.empty()) {
    w.Key("messages");
    ZT_CHECK(WriteJSON(w, c.Messages));
  }
  w.EndObject();
  return {};
}

::zt::Status WriteJSON(json::Writer& w, const Conditions& conds) {
  w.BeginArray();
  for (const Condition& c : conds)
    ZT_CHECK(WriteJSON(w, c));
  w.EndArray();
  return {};
}

Result<std::string> ToJSON(const Message& m) {
  return Encode(m);
}
Result<std::string> ToJSON(const std::vector<Message>& msgs) {
  return Encode(msgs);
}
Result<std::string> ToJSON(const Condition& c) {
  return Encode(c);
}
Result<std::string> ToJSON(const Conditions& conds) {
  return Encode(conds);
}

::zt::Status ReadJSON(const json::Value& v, Message& out) {
  ::zt::Status st;
  const Value::Object* o = ObjectOf(v, "Message", st);
  if (o == nullptr) return st;
  for (const auto& [name, value] : *o) {
    if (std_::JSONKeyEquals(name, "severity")) {
      ZT_CHECK(ReadString(value, "Message.severity", out.Severity));
    } else if (std_::JSONKeyEquals(name, "details")) {
      if (value.IsNull()) {
        out.Details.reset();
        continue;
      }
      if (!value.IsObject()) return zerrors::Fail(Mismatch(value, "Message.details", "LocalizableMessage"));
      LocalizableMessage details;
      ZT_CHECK(std_::ReadJSON(value, details));
      out.Details = std::move(details);
    }
  }
  return {};
}

::zt::Status ReadJSON(const json::Value& v, std::vector<Message>& out) {
  return ReadList(v, "list of Message", out);
}

::zt::Status ReadJSON(const json::Value& v, Condition& out) {
  ::zt::Status st;
  const Value::Object* o = ObjectOf(v, "Condition", st);
  if (o == nullptr) return st;
  for (const auto& [name, value] : *o) {
    if (std_::JSONKeyEquals(name, "type")) {
      ZT_CHECK(ReadString(value, "Condition.type", out.Type));
    } else if (std_::JSONKeyEquals(name, "status")) {
      ZT_CHECK(ReadString(value, "Condition.status", out.Status));
    } else if (std_::JSONKeyEquals(name, "description")) {
      if (!value.IsObject() && !value.IsNull()) {
        return zerrors::Fail(Mismatch(value, "Condition.description", "LocalizableMessage"));
      }
      ZT_CHECK(std_::ReadJSON(value, out.Description));
    } else if (std_::JSONKeyEquals(name, "severity")) {
      ZT_CHECK(ReadString(value, "Condition.severity", out.Severity));
    } else if (std_::JSONKeyEquals(name, "lastTransitionTime")) {
      ZT_CHECK(ReadTime(value, "Condition.lastTransitionTime", out.LastTransitionTime));
    } else if (std_::JSONKeyEquals(name, "reason")) {
      ZT_CHECK(ReadString(value, "Condition.reason", out.Reason));
    } else if (std_::JSONKeyEquals(name, "messages")) {
      if (!value.IsArray() && !value.IsNull()) {
        return zerrors::Fail(Mismatch(value, "Condition.messages", "list of Message"));
      }
      ZT_CHECK(ReadJSON(value, out.Messages));
    }
  }
  return {};
}

::zt::Status ReadJSON(const json::Value& v, Conditions& out) {
  return ReadList(v, "list of Condition", out);
}

Result<Message> MessageFromJSON(std::string_view text) {
  return Decode<Message>(text);
}
Result<std::vector<Message>> MessagesFromJSON(std::string_view text) {
  return Decode<std::vector<Message>>(text);
}
Result<Condition> ConditionFromJSON(std::string_view text) {
  return Decode<Condition>(text);
}
Result<Conditions> ConditionsFromJSON(std::string_view text) {
  return Decode<Conditions>(text);
}

}  // namespace zt::server::pkg::conditions
