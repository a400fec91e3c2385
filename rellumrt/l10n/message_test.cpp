#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "rellumrt/l10n/error.h"
#include "rellumrt/l10n/localizable.h"
#include "rellumrt/l10n/message_factory.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::l10n {
namespace {

using log::Level;
using namespace std::chrono;

class MessageTest : public testing::Test {
 protected:
  std::shared_ptr<log::MemoryLogger> mem_ = std::make_shared<log::MemoryLogger>();
  log::ScopedLogger guard_{mem_};
};

const SysTime kInstant = sys_days{2024y / March / 5} + 14h + 7min + 9s;

TEST_F(MessageTest, RuntimeErrorFillsNamedArguments) {
  Error err =
      NewRuntimeError("rellum.data.structure.field.missing", {{"fieldName", "name"}, {"structName", "cluster"}});
  EXPECT_EQ(err.Message(), "Field 'name' missing from structure 'cluster'");
  const RuntimeError* re = platform::errors::As<RuntimeError>(err);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->ID(), "rellum.data.structure.field.missing");
  EXPECT_EQ(re->default_message, err.Message());
  EXPECT_EQ(re->Args().size(), 2u);
  EXPECT_TRUE(mem_->Contains(Level::kError, "Field 'name' missing from structure 'cluster'"));
  EXPECT_FALSE(mem_->Contains(Level::kError, "Error constructing message"));
}

TEST_F(MessageTest, MissingAndSurplusArgumentsOnlyLog) {
  Error missing = NewRuntimeError("rellum.data.structure.field.missing", {{"fieldName", "name"}});
  EXPECT_EQ(missing.Message(), "Field 'name' missing from structure '{structName}'");
  EXPECT_TRUE(mem_->Contains(
      Level::kError,
      "Error constructing message rellum.data.structure.field.missing: Insufficient parameters "
      "provided for message Field 'name' missing from structure '{structName}'"));
  mem_->Clear();
  Error surplus = NewRuntimeErrorNoParam("rellum.protocol.server.rest.unsupported_media_type");
  EXPECT_EQ(surplus.Message(), "Unsupported media type.");
  Error extra = NewRuntimeError("rellum.protocol.server.rest.unsupported_media_type", {{"bogus", "x"}});
  EXPECT_EQ(extra.Message(), "Unsupported media type.");
  EXPECT_EQ(mem_->Texts(Level::kError),
            (std::vector<std::string>{
                "Unsupported media type.",
                "Error constructing message rellum.protocol.server.rest.unsupported_media_type: "
                "Invalid parameter bogus",
                "Unsupported media type."}));
}

TEST_F(MessageTest, ArgumentValuesAreNeverScannedAgain) {
  // One pass: a value holding another placeholder or a verb stays literal.
  Error err = NewRuntimeError("rellum.data.structure.field.missing",
                              {{"fieldName", "{structName}"}, {"structName", "100%s {fieldName}"}});
  EXPECT_EQ(err.Message(), "Field '{structName}' missing from structure '100%s {fieldName}'");
  EXPECT_FALSE(mem_->Contains(Level::kError, "Insufficient parameters"));
  Error unknown = NewRuntimeErrorNoParam("rellum.no.such.%d.id");
  EXPECT_EQ(unknown.Message(), "Unknown message ID rellum.no.such.%d.id requested");
}

TEST_F(MessageTest, TableQuirksAndDuplicateReadAsStored) {
  const MessageFormatter& f = DefaultMessageFormatter();
  EXPECT_EQ(&f, &DefaultMessageFormatter());
  EXPECT_EQ(f.GetLocalizedMessage("rellum.metadata.parser.failure", {{"msg", "m"}}),
            "metamodel or privilege Parser failed to ingest the given json files : m");
  EXPECT_EQ(f.GetLocalizedMessage("rellum.protocol.server.rest.param.invalid_argument", {{"msg", "m"}}),
            "Request process params failure: m");
  EXPECT_EQ(f.GetLocalizedMessage("rellum.protocol.client.response.error.unknownContentType", {}),
            "Unknown content type:");
  EXPECT_EQ(f.GetLocalizedMessage("rellum.bindings.typeconverter.dict.missing.key", {}),
            "Missing key in map entry");
  EXPECT_EQ(f.GetLocalizedMessage("messageformatter.invalid.message.id", {}),
            "Unknown message ID %s requested");
  EXPECT_EQ(f.GetPositionalArgMessage("rellum.data.structure.getfield.unknown", "f", std::string("S")),
            "Unknown field f in structure S");
  EXPECT_EQ(f.GetPositionalArgMessage("nope", 3), "Unknown message ID nope requested");
}

TEST_F(MessageTest, DefaultFormatterIsCreatedOnceUnderConcurrency) {
  std::vector<const MessageFormatter*> seen(8);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&seen, i] { seen[i] = &DefaultMessageFormatter(); });
  }
  for (auto* p : seen)
    EXPECT_EQ(p, seen[0]);
}

TEST_F(MessageTest, AddBundleRules) {
  MessageFactory f = NewMessageFactoryWithSettings();
  ASSERT_TRUE(f.AddBundle("en-us", "  # comment\n   \n a.b = one = two \nc=x\r\nc=y\nlast=z"));
  MessageFormatter fmt = NewMessageFormatter(*ParseLanguageTag("en-US"), std::nullopt, std::nullopt, f);
  EXPECT_EQ(fmt.AcceptLocale().String(), "en-US");
  EXPECT_EQ(fmt.GetLocalizedMessage("a.b", {}), "one = two");
  EXPECT_EQ(fmt.GetLocalizedMessage("c", {}), "y");
  EXPECT_EQ(fmt.GetLocalizedMessage("last", {}), "z");
  EXPECT_EQ(fmt.GetLocalizedMessage("zzz", {}), "Unknown message ID zzz requested");

  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> bad = {
      {"ok=1\nkey=\nafter=2", "No value for key: key in catalog file"},
      {"lonely", "No value for key: lonely in catalog file"},
      {"=text", "No key for value: text in catalog file"},
      {"=", "No value for key:  in catalog file"},
  };
  for (const Case& c : bad) {
    MessageFactory g = NewMessageFactoryWithSettings();
    Status st = g.AddBundle("fr", c.text);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().Message(), c.error);
  }
  MessageFactory g = NewMessageFactoryWithSettings();
  ASSERT_FALSE(g.AddBundle("fr", "ok=1\nkey=\nafter=2"));
  EXPECT_EQ(g.Catalog()->Lookup(*ParseLanguageTag("fr"), "ok"), "1");  // stored before the bad line stays
  EXPECT_EQ(g.Catalog()->Lookup(*ParseLanguageTag("fr"), "after"), std::nullopt);

  Status locale = g.AddBundle("not a tag", "a=b");
  ASSERT_FALSE(locale);
  EXPECT_TRUE(mem_->Contains(Level::kError, locale.error().Message()));

  std::string huge = "k=" + std::string(kMaxBundleLine, 'x');
  EXPECT_FALSE(g.AddBundle("fr", huge));
  EXPECT_TRUE(g.AddBundle("fr", "k=" + std::string(kMaxBundleLine - 2, 'x')));
}

TEST_F(MessageTest, FormatterDefaultsAndFallbackToEnglish) {
  MessageFactory f = NewMessageFactoryWithSettings();
  ASSERT_TRUE(f.AddBundle("en", "hello=Hello {who}"));
  MessageFormatter de = NewMessageFormatter(*ParseLanguageTag("de"), std::nullopt, std::nullopt, f);
  EXPECT_EQ(de.AcceptLocale().String(), "en");
  EXPECT_EQ(de.FormatLocale().String(), "en");
  EXPECT_EQ(de.FloatPrecision(), 2);
  EXPECT_EQ(de.DateTimeFormat(), "SHORT_DATE_TIME");
  EXPECT_EQ(de.Zone(), TimeZone::UTC());
  EXPECT_TRUE(mem_->Contains(Level::kInfo, "Message formatter created for en, en, UTC, 2, SHORT_DATE_TIME"));

  ASSERT_TRUE(f.AddBundle("de", "hello=Hallo {who}"));
  MessageFormatter de2 =
      NewMessageFormatter(*ParseLanguageTag("de"), *ParseLanguageTag("fr"), std::nullopt, f);
  EXPECT_EQ(de2.GetLocalizedMessage("hello", {{"who", "Welt"}}), "Hallo Welt");
  EXPECT_EQ(de2.FormatLocale().String(), "fr");
  // Ids the language lacks fall back to English, through the fallback entry of "de" itself.
  ASSERT_TRUE(f.AddBundle("en", "only.en=English only"));
  EXPECT_EQ(de2.GetLocalizedMessage("only.en", {}), "English only");

  MessageFactory p = NewMessageFactoryWithSettings("FULL_DATE", 4);
  MessageFormatter pf = p.DefaultFormatter();
  EXPECT_EQ(pf.FloatPrecision(), 4);
  EXPECT_EQ(pf.FormatDateTime(kInstant), "2024 Mar 05, Tue");
  EXPECT_EQ(pf.FormatFloat(3.14159), "3.1416");
}

TEST_F(MessageTest, FloatsAndDates) {
  const MessageFormatter& f = DefaultMessageFormatter();
  EXPECT_EQ(f.FormatFloat(3.14159), "3.14");
  EXPECT_EQ(f.FormatFloat(3.14159, 0), "3");
  EXPECT_EQ(f.FormatFloat(1234567.5, 1), "1234567.5");
  EXPECT_EQ(f.FormatFloat(-0.005, 2), "-0.01");
  const std::vector<std::pair<std::string, std::string>> layouts = {
      {"SHORT_DATE", "2024-03-05"},
      {"MED_DATE", "2024 Mar 05"},
      {"LONG_DATE", "2024 Mar 05"},
      {"FULL_DATE", "2024 Mar 05, Tue"},
      {"SHORT_TIME", "14:07"},
      {"MED_TIME", "14:07:09"},
      {"LONG_TIME", "14:07:09 UTC"},
      {"FULL_TIME", "14:07:09 UTC"},
      {"SHORT_DATE_TIME", "2024-03-05 14:07"},
      {"MED_DATE_TIME", "2024 Mar 05 14:07:09"},
      {"LONG_DATE_TIME", "2024 Mar 05 14:07:09 UTC"},
      {"FULL_DATE_TIME", "2024 Mar 05, Tue 14:07:09 UTC"},
  };
  EXPECT_EQ(DateTimeFormats().size(), 12u);
  for (const auto& [name, want] : layouts)
    EXPECT_EQ(f.FormatDateTime(kInstant + 999ms, name), want) << name;
  EXPECT_EQ(f.FormatDateTime(kInstant, "NO_SUCH"), "");
  EXPECT_EQ(f.FormatDateTime(kInstant), "2024-03-05 14:07");

  EXPECT_EQ(f.FormatInterfaceParam(2.5), "2.50");
  EXPECT_EQ(f.FormatInterfaceParam(2.5f), "2.50");
  EXPECT_EQ(f.FormatInterfaceParam(kInstant), "2024-03-05 14:07");
  EXPECT_EQ(f.FormatInterfaceParam(floor<seconds>(kInstant)), "2024-03-05 14:07");
  EXPECT_EQ(f.FormatInterfaceParam(42), "42");
  EXPECT_EQ(f.FormatInterfaceParam(std::string("%d")), "%d");
}

TEST_F(MessageTest, LocalizableFactoryReadsCallerSettings) {
  MessageFactory f = NewMessageFactoryWithSettings();
  ASSERT_TRUE(f.AddBundle("en", "hello=Hello"));
  ASSERT_TRUE(f.AddBundle("fr", "hello=Bonjour"));
  auto lf = NewLocalizableMessageFactory(f);
  EXPECT_EQ(lf->GetDefaultFormatter().AcceptLocale().String(), "en");

  auto fr = lf->GetFormatterForLocalizationParams("de-DE, fr;q=0.8, en;q=0.5", std::nullopt, "+05:30");
  ASSERT_TRUE(fr);
  EXPECT_EQ(fr->GetLocalizedMessage("hello", {}), "Bonjour");
  EXPECT_EQ(fr->FormatDateTime(kInstant, "LONG_TIME"), "19:37:09 +05:30");
  auto fall = lf->GetFormatterForLocalizationParams("de", "de-AT", std::nullopt);
  ASSERT_TRUE(fall);
  EXPECT_EQ(fall->AcceptLocale().String(), "en");
  EXPECT_EQ(fall->FormatLocale().String(), "de-AT");
  auto none = lf->GetFormatterForLocalizationParams(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->AcceptLocale().String(), "en");

  EXPECT_FALSE(lf->GetFormatterForLocalizationParams("en;q=x", std::nullopt, std::nullopt));
  EXPECT_FALSE(lf->GetFormatterForLocalizationParams("!!", std::nullopt, std::nullopt));
  EXPECT_FALSE(lf->GetFormatterForLocalizationParams(std::nullopt, "e", std::nullopt));
  auto bad_zone = lf->GetFormatterForLocalizationParams(std::nullopt, std::nullopt, "Mars/Base");
  ASSERT_FALSE(bad_zone);
  EXPECT_EQ(bad_zone.error().Message(), "unknown time zone Mars/Base");
}

}  // namespace
}  // namespace zt::rellumrt::l10n
