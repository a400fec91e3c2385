#include "rellumrt/l10n/language.h"

#include <gtest/gtest.h>

#include "rellumrt/l10n/time_zone.h"

namespace zt::rellumrt::l10n {
namespace {

TEST(LanguageTagTest, ParsesToCanonicalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"},
      {"en-us", "en-US"},
      {"EN_gb", "en-GB"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"es-419", "es-419"},
      {"de-DE-1996", "de-DE-1996"},
      {"sl-rozaj-biske", "sl-rozaj-biske"},
      {"de-DE-u-co-PHONEBK", "de-DE-u-co-phonebk"},
  };
  for (const auto& [in, want] : cases) {
    auto tag = ParseLanguageTag(in);
    ASSERT_TRUE(tag) << in;
    EXPECT_EQ(tag->String(), want) << in;
  }
  for (std::string bad : {"", "e", "en-", "en--US", "en-US-x", "toolonglanguage", "en US", "1a"}) {
    auto tag = ParseLanguageTag(bad);
    ASSERT_FALSE(tag) << bad;
    EXPECT_EQ(tag.error().Message(), "language: tag is not well-formed");
  }
}

TEST(LanguageTagTest, ContainsNeedsTheWholeTag) {
  std::vector<LanguageTag> list = {English(), *ParseLanguageTag("fr-CA")};
  EXPECT_TRUE(contains(*ParseLanguageTag("EN"), list));
  EXPECT_TRUE(contains(*ParseLanguageTag("fr-ca"), list));
  EXPECT_FALSE(contains(*ParseLanguageTag("en-US"), list));
  EXPECT_FALSE(contains(*ParseLanguageTag("fr"), list));
  EXPECT_FALSE(contains(English(), {}));
}

TEST(TimeZoneTest, ReadsUtcAndFixedOffsets) {
  EXPECT_EQ(*LoadTimeZone("UTC"), TimeZone::UTC());
  EXPECT_EQ(*LoadTimeZone(""), TimeZone::UTC());
  EXPECT_EQ(LoadTimeZone("+05:30")->OffsetSeconds(), 19800);
  EXPECT_EQ(LoadTimeZone("-0800")->OffsetSeconds(), -28800);
  EXPECT_EQ(LoadTimeZone("UTC+01")->OffsetSeconds(), 3600);
  EXPECT_EQ(LoadTimeZone("+05:30")->Name(), "+05:30");
  for (std::string bad : {"Mars/Base", "+5", "+25:00", "+05:75", "+0a:00"}) {
    auto z = LoadTimeZone(bad);
    ASSERT_FALSE(z) << bad;
    EXPECT_EQ(z.error().Message(), "unknown time zone " + bad);
  }
}

}  // namespace
}  // namespace zt::rellumrt::l10n
