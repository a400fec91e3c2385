#include "server/pkg/conditions/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace zt::server::pkg::conditions {
namespace {

using namespace std::chrono_literals;
using rellumlib::rellum::std_::LocalizationParam;

Time At(std::chrono::nanoseconds since_2024_03_05) {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 5} + since_2024_03_05;
}

// A FALSE condition using every member; the description has arguments, a parameter and a
// localized text.
Condition FullCondition() {
  LocalizationParam count;
  count.I = 3;
  Condition c;
  c.Type = std::string(kControlPlaneVMsDeployed);
  c.Status = "FALSE";
  c.Description = LocalizableMessage{"corvel.zeltor.condition.type_description.control_plane_deployed",
                                     "3 of vm-1 deployed",
                                     {"vm-1"},
                                     std::map<std::string, LocalizationParam>{{"count", count}},
                                     "3 von vm-1 bereit"};
  c.Severity = "ERROR";
  c.LastTransitionTime = At(14h + 7min + 9s + 123456789ns);
  c.Reason = "Failed";
  c.Messages = {Message{"ERROR", LocalizableMessage{"m.a", "A", {}, std::nullopt, std::nullopt}},
                Message{"INFO", std::nullopt}};
  return c;
}

TEST(ConditionsJSONTest, WritesKeysInFieldOrder) {
  auto text = ToJSON(FullCondition());
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text,
            R"({"type":"ControlPlaneVMsDeployed","status":"FALSE",)"
            R"("description":{"Id":"corvel.zeltor.condition.type_description.control_plane_deployed",)"
            R"("DefaultMessage":"3 of vm-1 deployed","Args":["vm-1"],"Params":{"count":{"S":null,"Dt":null,)"
            R"("I":3,"D":null,"L":null,"Format":null,"Precision":null}},"Localized":"3 von vm-1 bereit"},)"
            R"("severity":"ERROR","lastTransitionTime":"2024-03-05T14:07:09.123456789Z","reason":"Failed",)"
            R"("messages":[{"severity":"ERROR","details":{"Id":"m.a","DefaultMessage":"A","Args":null,)"
            R"("Params":null,"Localized":null}},{"severity":"INFO","details":null}]})");
}

TEST(ConditionsJSONTest, LeavesOutEmptyMembers) {
  const std::string head =
      R"({"type":"T","status":"TRUE","description":{"Id":"","DefaultMessage":"","Args":null,"Params":null,)"
      R"("Localized":null})";
  struct Case {
    const char* name;
    void (*set)(Condition&);
    std::string tail;
  };
  const Case cases[] = {
      {"none", [](Condition&) {}, "}"},
      {"severity", [](Condition& c) { c.Severity = "INFO"; }, R"(,"severity":"INFO"})"},
      {"time", [](Condition& c) { c.LastTransitionTime = At(0s); },
       R"(,"lastTransitionTime":"2024-03-05T00:00:00Z"})"},
      {"reason", [](Condition& c) { c.Reason = "R"; }, R"(,"reason":"R"})"},
      {"messages", [](Condition& c) { c.Messages = {Message{}}; },
       R"(,"messages":[{"severity":"","details":null}]})"},
  };
  for (const Case& tc : cases) {
    Condition c;
    c.Type = "T";
    c.Status = "TRUE";
    tc.set(c);
    EXPECT_EQ(*ToJSON(c), head + tc.tail) << tc.name;
  }
  // Type, status and description are written even when empty; an empty list is [].
  EXPECT_EQ(*ToJSON(Conditions{}), "[]");
  EXPECT_EQ(ToJSON(Condition{})->substr(0, 30), R"({"type":"","status":"","descri)");
}

TEST(ConditionsJSONTest, RoundTrips) {
  Condition unknown;
  unknown.Type = std::string(kGuestCustomized);
  unknown.Status = "UNKNOWN";
  unknown.Description = LocalizableMessage{"d", "Guest customized.", {}, std::nullopt, ""};
  const Conditions conds = {FullCondition(), unknown, Condition{}};
  auto text = ToJSON(conds);
  ASSERT_TRUE(text.has_value());
  auto back = ConditionsFromJSON(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, conds);
  EXPECT_EQ((*back)[0].LastTransitionTime, At(14h + 7min + 9s + 123456789ns));  // exact to the nanosecond

  auto one = ConditionFromJSON(*ToJSON(FullCondition()));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, FullCondition());
  auto msgs = MessagesFromJSON(*ToJSON(FullCondition().Messages));
  ASSERT_TRUE(msgs.has_value());
  EXPECT_EQ(*msgs, FullCondition().Messages);
  EXPECT_EQ(*MessageFromJSON(R"({"severity":"WARNING"})"), (Message{"WARNING", std::nullopt}));
}

TEST(ConditionsJSONTest, ReadsKeysWithoutRegardToCase) {
  // The shape a guest reports: field-name keys, an offset time, members this record lacks.
  auto conds =
      ConditionsFromJSON(R"([{"Type":"GuestCustomized","STATUS":"FALSE","Extra":[1,{"x":null}],)"
                         R"("Description":{"id":"d.id","defaultMessage":"Failed on {0}","args":["vm-7"],)"
                         R"("LOCALIZED":"Fehler auf vm-7"},"Severity":"WARNING",)"
                         R"("LastTransitionTime":"2024-03-05T02:00:00.5+02:00","Reason":"Timeout",)"
                         R"("Messages":[{"Severity":"INFO","DETAILS":{"Id":"m"}},null]},null])");
  ASSERT_TRUE(conds.has_value()) << conds.error().Message();
  ASSERT_EQ(conds->size(), 2u);
  const Condition& c = (*conds)[0];
  EXPECT_EQ(c.Type, "GuestCustomized");
  EXPECT_EQ(c.Status, "FALSE");
  EXPECT_EQ(c.Description,
            (LocalizableMessage{"d.id", "Failed on {0}", {"vm-7"}, std::nullopt, "Fehler auf vm-7"}));
  EXPECT_EQ(c.Severity, "WARNING");
  EXPECT_EQ(c.LastTransitionTime, At(500ms));
  EXPECT_EQ(c.Reason, "Timeout");
  ASSERT_EQ(c.Messages.size(), 2u);
  EXPECT_EQ(c.Messages[0], (Message{"INFO", LocalizableMessage{"m", "", {}, std::nullopt, std::nullopt}}));
  EXPECT_EQ(c.Messages[1], Message{});
  EXPECT_EQ((*conds)[1], Condition{});

  // Missing and null members stay empty; null reads as an empty list.
  auto sparse =
      ConditionFromJSON(R"({"type":"T","severity":null,"lastTransitionTime":null,"messages":null})");
  ASSERT_TRUE(sparse.has_value());
  Condition want;
  want.Type = "T";
  EXPECT_EQ(*sparse, want);
  EXPECT_TRUE(ConditionsFromJSON("null")->empty());
}

TEST(ConditionsJSONTest, RejectsValuesOfTheWrongKind) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"type":1}])", "json: cannot unmarshal number into field Condition.type of type string"},
      {R"([{"status":false}])", "json: cannot unmarshal bool into field Condition.status of type string"},
      {R"([{"description":"x"}])",
       "json: cannot unmarshal string into field Condition.description of type LocalizableMessage"},
      {R"([{"description":{"Args":[1]}}])",
       "json: cannot unmarshal number into field LocalizableMessage.Args of type string"},
      {R"([{"lastTransitionTime":"2024-13-01T00:00:00Z"}])",
       R"(json: field Condition.lastTransitionTime: parsing time "2024-13-01T00:00:00Z": month out of range)"},
      {R"([{"lastTransitionTime":1}])",
       "json: cannot unmarshal number into field Condition.lastTransitionTime of type date-time"},
      {R"([{"messages":{}}])",
       "json: cannot unmarshal object into field Condition.messages of type list of Message"},
      {R"([{"messages":[{"details":[]}]}])",
       "json: cannot unmarshal array into field Message.details of type LocalizableMessage"},
      {R"([{"messages":["x"]}])", "json: cannot unmarshal string into value of type Message"},
      {R"(["x"])", "json: cannot unmarshal string into value of type Condition"},
      {R"({"type":"T"})", "json: cannot unmarshal object into value of type list of Condition"},
  };
  for (const Case& c : cases) {
    auto conds = ConditionsFromJSON(c.json);
    ASSERT_FALSE(conds.has_value()) << c.json;
    EXPECT_EQ(conds.error().Message(), c.error) << c.json;
  }
  EXPECT_FALSE(ConditionsFromJSON("[").has_value());
}

}  // namespace
}  // namespace zt::server::pkg::conditions
