// The JSON form of conditions, as stored and as reported by the guests:
//
//   [{"type":"ControlPlaneVMsDeployed","status":"FALSE","description":{"Id":...},
//     "severity":"ERROR","lastTransitionTime":"2024-03-05T14:07:09.123456789Z",
//     "reason":"Failed","messages":[{"severity":"ERROR","details":{"Id":...}}]}]
//
// Writing: a condition's members in field order; "type", "status" and "description" always,
// "severity", "lastTransitionTime" (RFC 3339 with the fraction of a second, in UTC), "reason" and
// "messages" only when not empty. A message always has "severity" and "details" (null when it
// has none). Descriptions and details take the plain form of rellumlib/rellum/std/json.h. A list
// is written as [] when empty.
//
// Reading: member names match without regard to letter case, unknown members are ignored,
// missing members and null leave the field empty; a value of the wrong kind fails the read
// ("json: cannot unmarshal number into field Condition.type of type string").
//
// Both are the field tables of platform/json (record.h), declared in json.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "server/pkg/conditions/conditions.h"

namespace zt::server::pkg::conditions {

namespace json = ::zt::platform::json;

// Appends the record or list as one JSON value.
::zt::Status WriteJSON(json::Writer& w, const Message& m);
::zt::Status WriteJSON(json::Writer& w, const std::vector<Message>& msgs);
::zt::Status WriteJSON(json::Writer& w, const Condition& c);
::zt::Status WriteJSON(json::Writer& w, const Conditions& conds);

// As compact JSON text. Fails only on a message parameter holding NaN or an infinity.
Result<std::string> ToJSON(const Message& m);
Result<std::string> ToJSON(const std::vector<Message>& msgs);
Result<std::string> ToJSON(const Condition& c);
Result<std::string> ToJSON(const Conditions& conds);

// Reads an object (a list, for the list forms) into out; null reads as nothing. Members not
// given leave out's fields as they are; a list read replaces out's elements. On a failure out
// holds what was read so far.
::zt::Status ReadJSON(const json::Value& v, Message& out);
::zt::Status ReadJSON(const json::Value& v, std::vector<Message>& out);
::zt::Status ReadJSON(const json::Value& v, Condition& out);
::zt::Status ReadJSON(const json::Value& v, Conditions& out);

// Parses the text (platform/json's strict grammar with its default limits) and reads it.
Result<Message> MessageFromJSON(std::string_view text);
Result<std::vector<Message>> MessagesFromJSON(std::string_view text);
Result<Condition> ConditionFromJSON(std::string_view text);
Result<Conditions> ConditionsFromJSON(std::string_view text);

}  // namespace zt::server::pkg::conditions
