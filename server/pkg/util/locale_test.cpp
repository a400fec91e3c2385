#include "server/pkg/util/locale.h"

#include <gtest/gtest.h>

namespace zt::server::pkg::util {
namespace {

TEST(Locale, ChoosesTheBestSupportedLocale) {
  struct Case {
    std::string_view header, want;
  };
  const Case cases[] = {
      {"fr-CH, fr;q=0.9, en;q=0.8", "fr"},
      {"zh-TW", "zh_TW"},
      {"pt-BR", "en"},
      {"", "en"},
      {"de", "de"},
      {"ja-JP,en;q=0.5", "ja"},
      {"KO-kr", "ko"},
      {"es_MX", "es"},
      {"zh", "zh_CN"},
      {"zh-CN", "zh_CN"},
      {"zh-Hant", "zh_TW"},
      {"zh-HK", "zh_TW"},
      {"zh-Hans-TW", "zh_CN"},  // the script decides over the region
      {"zh-SG", "zh_CN"},
      {"pt-BR, de;q=0.3", "de"},     // unsupported ranges are passed over
      {"en;q=0.2, ja;q=0.8", "ja"},  // weights order the ranges
      {"fr;q=0.5, de;q=0.5", "fr"},  // equal weights keep their order
      {"ja;q=0, de", "de"},          // q=0 refuses a language
      {"ja;q=0", "en"},
      {"*", "en"},
      {"it, *;q=0.5, de;q=0.1", "en"},
      {" de-AT ; q=0.9 ,, ", "de"},
      {"en-US,en;q=0.9", "en"},
      {"fr;q=2", "en"},      // malformed weight
      {"fr;level=1", "en"},  // unknown parameter
      {"fr;q=abc", "en"},
      {"de-", "en"},  // malformed tag
      {"toolongsubtag-x", "en"},
      {"d@", "en"},
      {"f, de", "en"},  // a one-letter language is no language
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseLocaleFromAcceptLanguage(c.header), c.want) << '"' << c.header << '"';
  }
}

TEST(Locale, CarriedByContext) {
  Context base = Context::Background();
  EXPECT_EQ(Locale(base), "");
  Context ctx = ContextWithAcceptLanguage(base, "zh-TW");
  EXPECT_EQ(Locale(ctx), "zh_TW");
  EXPECT_EQ(Locale(base), "");  // the parent is unchanged
  EXPECT_EQ(Locale(ContextWithAcceptLanguage(ctx, "")), "en");
}

}  // namespace
}  // namespace zt::server::pkg::util
