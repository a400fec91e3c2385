#include "rellumlib/rellum/std/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace zt::rellumlib::rellum::std_ {
namespace {

using namespace std::chrono_literals;
using Params = std::map<std::string, LocalizationParam>;

platform::timex::ZonedTime At(std::chrono::nanoseconds since_2024_03_05) {
  using namespace std::chrono;
  return platform::timex::ZonedTime(sys_days{year{2024} / March / 5} + since_2024_03_05, 0);
}

// A message using every member: arguments, a parameter of each kind and a nested message.
LocalizableMessage FullMessage() {
  LocalizationParam when;
  when.Dt = At(14h + 7min + 9s + 500ms);
  when.Format = "SHORT_DATE_TIME";
  LocalizationParam ratio;
  ratio.D = 0.25;
  ratio.Precision = 2;
  LocalizationParam count;
  count.I = -42;
  LocalizationParam host;
  host.S = "h<1>";
  LocalizationParam nested;
  nested.L =
      std::make_shared<NestedLocalizableMessage>(NestedLocalizableMessage{"inner.id", Params{{"x", host}}});

  LocalizableMessage m;
  m.Id = "corvel.zeltor.host.down";
  m.DefaultMessage = "Host h1 & h2 are down";
  m.Args = {"h1", "h2"};
  m.Params = Params{{"when", when}, {"ratio", ratio}, {"count", count}, {"cause", nested}};
  m.Localized = "Hôte h1 en panne";
  return m;
}

TEST(StdJSONTest, WritesEveryMemberInFieldOrder) {
  auto text = ToJSON(FullMessage());
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  const std::string none = R"("S":null,"Dt":null,"I":null,"D":null,"L":null,"Format":null,"Precision":null)";
  EXPECT_EQ(
      *text,
      R"({"Id":"corvel.zeltor.host.down","DefaultMessage":"Host h1 \u0026 h2 are down","Args":["h1","h2"],)"
      R"("Params":{)"
      R"("cause":{"S":null,"Dt":null,"I":null,"D":null,"L":{"Id":"inner.id","Params":{"x":{"S":"h\u003c1\u003e",)"
      R"("Dt":null,"I":null,"D":null,"L":null,"Format":null,"Precision":null}}},"Format":null,"Precision":null},)"
      R"("count":{"S":null,"Dt":null,"I":-42,"D":null,"L":null,"Format":null,"Precision":null},)"
      R"("ratio":{"S":null,"Dt":null,"I":null,"D":0.25,"L":null,"Format":null,"Precision":2},)"
      R"("when":{"S":null,"Dt":"2024-03-05T14:07:09.5Z","I":null,"D":null,"L":null,"Format":"SHORT_DATE_TIME",)"
      R"("Precision":null}},)"
      R"("Localized":"Hôte h1 en panne"})");

  EXPECT_EQ(*ToJSON(LocalizationParam{}), "{" + none + "}");
}

TEST(StdJSONTest, EmptyMembersAreNull) {
  EXPECT_EQ(*ToJSON(LocalizableMessage{}),
            R"({"Id":"","DefaultMessage":"","Args":null,"Params":null,"Localized":null})");
  // Present but empty parameters and localized text are kept apart from absent ones.
  LocalizableMessage m{"a.b", "text", {}, Params{}, ""};
  EXPECT_EQ(*ToJSON(m), R"({"Id":"a.b","DefaultMessage":"text","Args":null,"Params":{},"Localized":""})");
  EXPECT_EQ(*ToJSON(NestedLocalizableMessage{"n", std::nullopt}), R"({"Id":"n","Params":null})");
}

TEST(StdJSONTest, RoundTrips) {
  LocalizableMessage full = FullMessage();
  full.Params->at("when").Dt = At(1ns);  // nanoseconds survive
  LocalizableMessage present_but_empty{"a.b", "text", {}, Params{}, ""};
  for (const LocalizableMessage& m : {full, present_but_empty, LocalizableMessage{}}) {
    auto text = ToJSON(m);
    ASSERT_TRUE(text.has_value());
    auto back = LocalizableMessageFromJSON(*text);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    // The nested message is held by pointer: compare the texts, which include it.
    EXPECT_EQ(*ToJSON(*back), *text);
    EXPECT_EQ(back->Params.has_value(), m.Params.has_value());
  }
  auto back = LocalizableMessageFromJSON(*ToJSON(full));
  const LocalizationParam& cause = back->Params->at("cause");
  ASSERT_NE(cause.L, nullptr);
  EXPECT_EQ(cause.L->Params->at("x").S, "h<1>");
  EXPECT_EQ(back->Params->at("when").Dt, At(1ns));
  EXPECT_EQ(back->Params->at("ratio").D, 0.25);
  EXPECT_EQ(back->Args, (std::vector<std::string>{"h1", "h2"}));
}

TEST(StdJSONTest, ReadsKeysWithoutRegardToCaseAndIgnoresUnknownMembers) {
  auto m = LocalizableMessageFromJSON(
      R"({"id":"x.y","DEFAULTMESSAGE":"Text","aRgS":["a"],"extra":{"deep":[1,2]},"localized":"T",)"
      R"("params":{"p":{"s":"v","dT":"2024-03-05T00:00:01+01:00","i":7,"d":1e3,"format":"MED_DATE",)"
      R"("PRECISION":3,"l":{"iD":"n","pArAmS":{}},"unknown":true}}})");
  ASSERT_TRUE(m.has_value()) << m.error().Message();
  EXPECT_EQ(m->Id, "x.y");
  EXPECT_EQ(m->DefaultMessage, "Text");
  EXPECT_EQ(m->Args, std::vector<std::string>{"a"});
  EXPECT_EQ(m->Localized, "T");
  const LocalizationParam& p = m->Params->at("p");
  EXPECT_EQ(p.S, "v");
  EXPECT_EQ(p.Dt, At(1s - 1h));  // the instant, whatever the offset
  EXPECT_EQ(p.I, 7);
  EXPECT_EQ(p.D, 1000.0);
  EXPECT_EQ(p.Format, "MED_DATE");
  EXPECT_EQ(p.Precision, 3);
  ASSERT_NE(p.L, nullptr);
  EXPECT_EQ(*p.L, (NestedLocalizableMessage{"n", Params{}}));

  // Letters that fold to ASCII ones under Unicode case rules match too: long s, Kelvin sign,
  // dotted and dotless i; other letters do not.
  auto folded = LocalizationParamFromJSON("{\"\xC5\xBF\":\"long s\",\"\xC4\xB0\":1,\"Prec\xC4\xB1sion\":2}");
  ASSERT_TRUE(folded.has_value());
  EXPECT_EQ(folded->S, "long s");
  EXPECT_EQ(folded->I, 1);
  EXPECT_EQ(folded->Precision, 2);
  EXPECT_TRUE(
      JSONKeyEquals("\xE2\x84\xAA"
                    "ey",
                    "key"));
  EXPECT_FALSE(JSONKeyEquals("\xC3\xA9", "e"));
  EXPECT_FALSE(JSONKeyEquals("Ids", "Id"));
}

TEST(StdJSONTest, MissingAndNullMembersStayEmpty) {
  auto m = LocalizableMessageFromJSON(R"({"Id":"only"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, (LocalizableMessage{"only", "", {}, std::nullopt, std::nullopt}));

  auto nulls = LocalizableMessageFromJSON(
      R"({"Id":null,"DefaultMessage":null,"Args":null,"Params":{"p":null,"q":{"S":null,"L":null}},"Localized":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(*nulls, (LocalizableMessage{"", "", {}, Params{{"p", {}}, {"q", {}}}, std::nullopt}));

  // A later null clears what an earlier member of the same field (in another case) had set.
  auto later = LocalizableMessageFromJSON(R"({"Localized":"x","localized":null,"Args":["a"],"ARGS":null})");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->Localized, std::nullopt);
  EXPECT_TRUE(later->Args.empty());

  EXPECT_EQ(*LocalizableMessageFromJSON("null"), LocalizableMessage{});
}

TEST(StdJSONTest, RejectsValuesOfTheWrongKind) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"Id":1})", "json: cannot unmarshal number into field LocalizableMessage.Id of type string"},
      {R"({"Args":"a"})",
       "json: cannot unmarshal string into field LocalizableMessage.Args of type list of string"},
      {R"({"Args":["a",2]})",
       "json: cannot unmarshal number into field LocalizableMessage.Args of type string"},
      {R"({"Params":[]})",
       "json: cannot unmarshal array into field LocalizableMessage.Params of type map of LocalizationParam"},
      {R"({"Params":{"p":"x"}})",
       "json: cannot unmarshal string into field LocalizableMessage.Params of type LocalizationParam"},
      {R"({"Params":{"p":{"I":1.5}}})",
       "json: cannot unmarshal number 1.5 into field LocalizationParam.I of type int64"},
      {R"({"Params":{"p":{"Precision":9223372036854775808}}})",
       "json: cannot unmarshal number 9223372036854775808 into field LocalizationParam.Precision of type "
       "int64"},
      {R"({"Params":{"p":{"D":1e400}}})",
       "json: cannot unmarshal number 1e400 into field LocalizationParam.D of type float64"},
      {R"({"Params":{"p":{"D":"1"}}})",
       "json: cannot unmarshal string into field LocalizationParam.D of type float64"},
      {R"({"Params":{"p":{"Dt":5}}})",
       "json: cannot unmarshal number into field LocalizationParam.Dt of type date-time"},
      {R"({"Params":{"p":{"Dt":"yesterday"}}})",
       R"(json: field LocalizationParam.Dt: parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot )"
       R"(parse "yesterday" as "2006")"},
      {R"({"Params":{"p":{"L":{"Id":true}}}})",
       "json: cannot unmarshal bool into field NestedLocalizableMessage.Id of type string"},
      {R"({"Params":{"p":{"L":[]}}})",
       "json: cannot unmarshal array into field LocalizationParam.L of type NestedLocalizableMessage"},
      {R"(["Id"])", "json: cannot unmarshal array into value of type LocalizableMessage"},
  };
  for (const Case& c : cases) {
    auto m = LocalizableMessageFromJSON(c.json);
    ASSERT_FALSE(m.has_value()) << c.json;
    EXPECT_EQ(m.error().Message(), c.error) << c.json;
  }
  // Syntax errors are the reader's.
  auto bad = LocalizableMessageFromJSON(R"({"Id":"x",})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find("syntax error"), std::string::npos);
}

TEST(StdJSONTest, NonFiniteNumberCannotBeWritten) {
  LocalizableMessage m{"a", "b", {}, Params{{"p", {}}}, std::nullopt};
  m.Params->at("p").D = std::numeric_limits<double>::quiet_NaN();
  auto text = ToJSON(m);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().Message(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace zt::rellumlib::rellum::std_
