#include "server/pkg/conditions/json.h"

#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "rellumlib/rellum/std/json.h"

namespace zt::server::pkg::conditions {

namespace std_ = ::zt::rellumlib::rellum::std_;

// The member tables (kept here: conditions.h is included widely).
constexpr auto JSONFields(const Message*) {
  return json::Fields("Message", json::kFoldNames, json::Field("severity", &Message::Severity),
                      json::FieldWith<std_::MessageCodec>("details", &Message::Details));
}

constexpr auto JSONFields(const Condition*) {
  return json::Fields("Condition", json::kFoldNames, json::Field("type", &Condition::Type),
                      json::Field("status", &Condition::Status),
                      json::FieldWith<std_::MessageCodec>("description", &Condition::Description),
                      json::Field("severity", &Condition::Severity, json::kOmitEmpty),
                      json::Field("lastTransitionTime", &Condition::LastTransitionTime, json::kOmitEmpty),
                      json::Field("reason", &Condition::Reason, json::kOmitEmpty),
                      json::Field("messages", &Condition::Messages, json::kOmitEmpty));
}

namespace {

template <class R>
Result<R> FromText(std::string_view text) {
  ZT_TRY(json::Value v, json::Parse(text));
  R r{};
  ZT_CHECK(json::Decode(v, r));
  return r;
}

}  // namespace

::zt::Status WriteJSON(json::Writer& w, const Message& m) {
  return json::Encode(w, m);
}
::zt::Status WriteJSON(json::Writer& w, const std::vector<Message>& msgs) {
  return json::Encode(w, msgs);
}
::zt::Status WriteJSON(json::Writer& w, const Condition& c) {
  return json::Encode(w, c);
}
::zt::Status WriteJSON(json::Writer& w, const Conditions& conds) {
  return json::Encode(w, conds);
}

Result<std::string> ToJSON(const Message& m) {
  return json::EncodeText(m);
}
Result<std::string> ToJSON(const std::vector<Message>& msgs) {
  return json::EncodeText(msgs);
}
Result<std::string> ToJSON(const Condition& c) {
  return json::EncodeText(c);
}
Result<std::string> ToJSON(const Conditions& conds) {
  return json::EncodeText(conds);
}

::zt::Status ReadJSON(const json::Value& v, Message& out) {
  return json::Decode(v, out);
}
::zt::Status ReadJSON(const json::Value& v, std::vector<Message>& out) {
  return json::Decode(v, out);
}
::zt::Status ReadJSON(const json::Value& v, Condition& out) {
  return json::Decode(v, out);
}
::zt::Status ReadJSON(const json::Value& v, Conditions& out) {
  return json::Decode(v, out);
}

Result<Message> MessageFromJSON(std::string_view text) {
  return FromText<Message>(text);
}
Result<std::vector<Message>> MessagesFromJSON(std::string_view text) {
  return FromText<std::vector<Message>>(text);
}
Result<Condition> ConditionFromJSON(std::string_view text) {
  return FromText<Condition>(text);
}
Result<Conditions> ConditionsFromJSON(std::string_view text) {
  return FromText<Conditions>(text);
}

}  // namespace zt::server::pkg::conditions
