#include "rellumrt/l10n/language.h"

#include <algorithm>
#include <cctype>

#include "platform/strings/strings.h"

namespace zt::rellumrt::l10n {

namespace errors = platform::errors;
namespace strings = platform::strings;
namespace {

bool AllOf(std::string_view s, int (*pred)(int)) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
bool Alpha(std::string_view s) {
  return AllOf(s, std::isalpha);
}
bool Digit(std::string_view s) {
  return AllOf(s, std::isdigit);
}
bool Alnum(std::string_view s) {
  return AllOf(s, std::isalnum);
}

Error NotWellFormed() {
  return errors::New("language: tag is not well-formed");
}

}  // namespace

std::string LanguageTag::String() const {
  std::string out = language;
  if (!script.empty()) out += "-" + script;
  if (!region.empty()) out += "-" + region;
  for (const auto& v : variants)
    out += "-" + v;
  if (!extensions.empty()) out += "-" + extensions;
  return out;
}

const LanguageTag& English() {
  static const LanguageTag en{"en", "", "", {}, ""};
  return en;
}

Result<LanguageTag> ParseLanguageTag(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  for (auto p : parts) {
    if (p.empty() || p.size() > 8 || !Alnum(p)) return std::unexpected(NotWellFormed());
  }
  LanguageTag tag;
  std::size_t i = 0;
  if (parts[0].size() < 2 || !Alpha(parts[0])) return std::unexpected(NotWellFormed());
  tag.language = strings::ToLower(parts[i++]);
  if (i < parts.size() && parts[i].size() == 4 && Alpha(parts[i])) {
    std::string s = strings::ToLower(parts[i++]);
    s[0] = strings::ToUpperASCII(s[0]);
    tag.script = s;
  }
  if (i < parts.size() &&
      ((parts[i].size() == 2 && Alpha(parts[i])) || (parts[i].size() == 3 && Digit(parts[i])))) {
    tag.region = strings::ToUpper(parts[i++]);
  }
  while (i < parts.size() &&
         (parts[i].size() >= 5 ||
          (parts[i].size() == 4 && std::isdigit(static_cast<unsigned char>(parts[i][0]))))) {
    tag.variants.push_back(strings::ToLower(parts[i++]));
  }
  if (i < parts.size()) {
    // Extensions ("u-co-phonebk") and private use ("x-abc"): a singleton followed by subtags.
    std::vector<std::string> rest;
    bool need_subtag = false;
    for (; i < parts.size(); ++i) {
      if (parts[i].size() == 1) {
        if (need_subtag) return std::unexpected(NotWellFormed());
        need_subtag = true;
      } else if (!need_subtag && rest.empty()) {
        return std::unexpected(NotWellFormed());
      } else {
        need_subtag = false;
      }
      rest.push_back(strings::ToLower(parts[i]));
    }
    if (need_subtag) return std::unexpected(NotWellFormed());
    for (std::size_t k = 0; k < rest.size(); ++k)
      tag.extensions += (k ? "-" : "") + rest[k];
  }
  return tag;
}

bool contains(const LanguageTag& tag, const std::vector<LanguageTag>& list) {
  return std::any_of(list.begin(), list.end(), [&](const LanguageTag& t) {
    return t.language == tag.language && t.script == tag.script && t.region == tag.region && t == tag;
  });
}

}  // namespace zt::rellumrt::l10n
