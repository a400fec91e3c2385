// Language tags (BCP 47 subset): language, script, region, variants, extensions, canonical case.
//   ParseLanguageTag("en-us") -> "en-US";  ParseLanguageTag("zh_hant_tw") -> "zh-Hant-TW"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::rellumrt::l10n {

struct LanguageTag {
  std::string language;               // lower case, 2-8 letters ("en", "und")
  std::string script;                 // title case, 4 letters ("Hant"), may be empty
  std::string region;                 // upper case letters or 3 digits ("US", "419"), may be empty
  std::vector<std::string> variants;  // lower case
  std::string extensions;             // extensions and private use in lower case ("u-co-phonebk")

  // The canonical text: subtags joined by "-".
  std::string String() const;
  friend bool operator==(const LanguageTag&, const LanguageTag&) = default;
};

// English ("en"), the fallback language of every catalog.
const LanguageTag& English();

// Parses a tag; "-" and "_" both separate subtags. Fails with "language: tag is not well-formed".
Result<LanguageTag> ParseLanguageTag(std::string_view text);

// Whether an entry of the list has the same language, script, region and full tag.
bool contains(const LanguageTag& tag, const std::vector<LanguageTag>& list);

}  // namespace zt::rellumrt::l10n
