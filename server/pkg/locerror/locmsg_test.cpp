#include "server/pkg/locerror/locmsg.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/pkg/util/locale.h"

namespace zt::server::pkg::locerror {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

MsgCatalog TestCatalog() {
  return MsgCatalog{
      {"en",
       {{"corvel.zeltor.unknown.locerror", "Unknown message {0} with [{1}]"},
        {"corvel.zeltor.resource.notfound", "{0} {1} was not found"},
        {"plain", "No arguments {0}"}}},
      {"de",
       {{"corvel.zeltor.unknown.locerror", "Unbekannte Meldung {0} mit [{1}]"},
        {"plain", "Keine Argumente {0}"}}},
      {"fr", {{"corvel.zeltor.resource.notfound", "{0} {1} introuvable"}}},
      {"ja", {}},
  };
}

struct Named {
  std::string String() const { return "named"; }
};

TEST(ToString, ArgumentTexts) {
  EXPECT_EQ(toString(platform::errors::New("disk full")), "disk full");
  EXPECT_EQ(toString(42), "42");
  EXPECT_EQ(toString(std::int64_t{-7}), "-7");
  EXPECT_EQ(toString(42u), "0x2a");
  EXPECT_EQ(toString(std::uint8_t{255}), "0xff");
  EXPECT_EQ(toString(true), "true");
  EXPECT_EQ(toString(false), "false");
  EXPECT_EQ(toString(1.5), "1.5");
  EXPECT_EQ(toString(nullptr), "<nil>");
  EXPECT_EQ(toString(std::optional<int>{}), "<nil>");
  EXPECT_EQ(toString(std::optional<int>{3}), "3");
  EXPECT_EQ(toString(static_cast<const char*>(nullptr)), "<nil>");
  EXPECT_EQ(toString("text"), "text");
  EXPECT_EQ(toString(std::string("{0}")), "{0}");
  EXPECT_EQ(toString(Named{}), "named");
  EXPECT_EQ(toString(std::vector<int>{1, 2}), "{1, 2}");
  EXPECT_EQ(toString(std::vector<std::string>{"a", "b"}), "{\"a\", \"b\"}");
}

TEST(Tprintf, Substitution) {
  ArgMap args{{"0", "zero"}, {"1", "one"}, {"10", "ten"}};
  EXPECT_EQ(tprintf("{0} and {1}, {0} again, {10}", args), "zero and one, zero again, ten");
  EXPECT_EQ(tprintf("{2} {x} {} { {0", args), "{2} {x} {} { {0");
  EXPECT_EQ(tprintf("{{0}}", args), "{zero}");
  EXPECT_EQ(tprintf("no placeholders", {}), "no placeholders");
}

// Replaced text is not searched again: an argument that holds a placeholder stays literal, whatever
// the order in which the arguments are filled.
TEST(Tprintf, OnePass) {
  EXPECT_EQ(tprintf("{0}|{1}", ArgMap{{"0", "{1}"}, {"1", "B"}}), "{1}|B");
  EXPECT_EQ(tprintf("{1}|{0}", ArgMap{{"0", "A"}, {"1", "{0}"}}), "{0}|A");
  EXPECT_EQ(tprintf("{0}", ArgMap{{"0", "{0}"}}), "{0}");
}

TEST(CreateSingleLocMsg, KnownIdInLocale) {
  auto msg = createSingleLocMsg("fr", TestCatalog(), "corvel.zeltor.resource.notfound", {"cluster", "c-1"});
  EXPECT_EQ(msg.Id, "corvel.zeltor.resource.notfound");
  EXPECT_EQ(msg.DefaultMessage, "cluster c-1 was not found");
  EXPECT_EQ(msg.Localized, "cluster c-1 introuvable");
  EXPECT_THAT(msg.Args, ElementsAre("cluster", "c-1"));
  EXPECT_FALSE(msg.Params.has_value());
}

TEST(CreateSingleLocMsg, KnownInEnglishMissingInGerman) {
  auto msg = createSingleLocMsg("de", TestCatalog(), "corvel.zeltor.resource.notfound", {"cluster", "c-1"});
  EXPECT_EQ(msg.Id, "corvel.zeltor.resource.notfound");
  EXPECT_EQ(msg.DefaultMessage, "cluster c-1 was not found");
  EXPECT_EQ(msg.Localized, "Unbekannte Meldung corvel.zeltor.resource.notfound mit [cluster, c-1]");
}

TEST(CreateSingleLocMsg, MissingInEnglish) {
  auto msg = createSingleLocMsg("de", TestCatalog(), "no.such.id", {"a", "b"});
  EXPECT_EQ(msg.Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(msg.DefaultMessage, "Unknown message no.such.id with [a, b]");
  EXPECT_EQ(msg.Localized, "Unbekannte Meldung no.such.id mit [a, b]");
  EXPECT_THAT(msg.Args, ElementsAre("a", "b"));
}

TEST(CreateSingleLocMsg, NoArguments) {
  auto msg = createSingleLocMsg("de", TestCatalog(), "plain", {});
  EXPECT_THAT(msg.Args, IsEmpty());
  EXPECT_EQ(msg.DefaultMessage, "No arguments {0}");
  EXPECT_EQ(msg.Localized, "Keine Argumente {0}");
}

TEST(CreateSingleLocMsg, NoLocalizedText) {
  struct Case {
    std::string locale;
    std::string id;
  };
  for (const Case& c : std::vector<Case>{{"", "plain"},            // no locale
                                         {"ja", "plain"},          // neither id nor fallback
                                         {"it", "plain"},          // locale not in the catalog
                                         {"fr", "no.such.id"}}) {  // fallback missing in the locale
    auto msg = createSingleLocMsg(c.locale, TestCatalog(), c.id, {});
    EXPECT_FALSE(msg.Localized.has_value()) << c.locale << " " << c.id;
  }
}

TEST(CreateSingleLocMsg, EmptyCatalogNeverFails) {
  auto msg = createSingleLocMsg("de", MsgCatalog{}, "x", {"1"});
  EXPECT_EQ(msg.Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(msg.DefaultMessage, "");
  EXPECT_FALSE(msg.Localized.has_value());
  EXPECT_THAT(msg.Args, ElementsAre("1"));
}

TEST(CreateSingleLocMsgCtx, LocaleFromContext) {
  MsgCatalog catalog = TestCatalog();
  auto english =
      CreateSingleLocMsgCtx(Context::Background(), catalog, "corvel.zeltor.resource.notfound", "cluster", 7u);
  EXPECT_EQ(english.DefaultMessage, "cluster 0x7 was not found");
  EXPECT_FALSE(english.Localized.has_value());

  Context fr = util::ContextWithAcceptLanguage(Context::Background(), "fr-CH, fr;q=0.9");
  auto french = CreateSingleLocMsgCtx(fr, catalog, "corvel.zeltor.resource.notfound", "cluster",
                                      platform::errors::New("c-1"));
  EXPECT_EQ(french.Localized, "cluster c-1 introuvable");
  EXPECT_THAT(french.Args, ElementsAre("cluster", "c-1"));
}

TEST(CreateTaskLocMsg, EnglishOnly) {
  auto msg = CreateTaskLocMsg(TestCatalog(), "corvel.zeltor.resource.notfound", "cluster", 42, true);
  EXPECT_EQ(msg.Id, "corvel.zeltor.resource.notfound");
  EXPECT_EQ(msg.Message, "cluster 42 was not found");
  EXPECT_THAT(msg.Args,
              ElementsAre(KeyAnyValue{"0", "cluster"}, KeyAnyValue{"1", "42"}, KeyAnyValue{"2", "true"}));

  auto unknown = CreateTaskLocMsg(TestCatalog(), "no.such.id", "a");
  EXPECT_EQ(unknown.Id, "corvel.zeltor.unknown.locerror");
  EXPECT_EQ(unknown.Message, "Unknown message no.such.id with [a]");
  EXPECT_THAT(unknown.Args, ElementsAre(KeyAnyValue{"0", "a"}));
}

}  // namespace
}  // namespace zt::server::pkg::locerror
