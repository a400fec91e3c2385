#include "server/pkg/util/locale.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/http/common/headers.h"
#include "platform/strings/strings.h"

namespace zt::server::pkg::util {

namespace {

// What a context holds: the header as received and the locale chosen for it.
struct localeInfo {
  std::string acceptLanguage;
  std::string locale;
};

constexpr platform::context::Key<localeInfo> kLocaleInfoKey{"localeInfo"};

// A language tag reduced to what matching needs, all in lower case: language, script, region.
struct Tag {
  std::string language;
  std::string script;
  std::string region;
};

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAlnum(char c) {
  return IsAlpha(c) || IsDigit(c);
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}

// Parses a BCP 47 tag ("_" counts as "-"). Subtags after the region (variants, extensions,
// private use) are checked for form and otherwise ignored.
std::optional<Tag> ParseTag(std::string_view text) {
  std::vector<std::string_view> subtags;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      subtags.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::string_view s : subtags) {
    if (s.empty() || s.size() > 8 || !AllOf(s, IsAlnum)) return std::nullopt;
  }
  if (subtags[0].size() < 2 || !AllOf(subtags[0], IsAlpha)) return std::nullopt;
  Tag tag{.language = platform::strings::ToLower(subtags[0]), .script = {}, .region = {}};
  std::size_t i = 1;
  // Extended language subtags (up to three of three letters) carry nothing for matching here.
  for (int n = 0; n < 3 && i < subtags.size() && subtags[i].size() == 3 && AllOf(subtags[i], IsAlpha); ++n)
    ++i;
  if (i < subtags.size() && subtags[i].size() == 4 && AllOf(subtags[i], IsAlpha)) {
    tag.script = platform::strings::ToLower(subtags[i++]);
  }
  if (i < subtags.size() && ((subtags[i].size() == 2 && AllOf(subtags[i], IsAlpha)) ||
                             (subtags[i].size() == 3 && AllOf(subtags[i], IsDigit)))) {
    tag.region = platform::strings::ToLower(subtags[i++]);
  }
  return tag;
}

// Fills in the likely script and region of the languages the service speaks, so that "fr" and
// "fr-FR", "zh-TW" and "zh-Hant", "zh" and "zh-CN" compare as they should.
Tag Maximize(Tag t) {
  struct Likely {
    std::string_view language, script, region;
  };
  static constexpr Likely kLikely[] = {{"en", "latn", "us"}, {"de", "latn", "de"}, {"es", "latn", "es"},
                                       {"fr", "latn", "fr"}, {"ja", "jpan", "jp"}, {"ko", "kore", "kr"}};
  if (t.language == "zh") {
    if (t.script.empty()) {
      t.script = (t.region == "tw" || t.region == "hk" || t.region == "mo") ? "hant" : "hans";
    }
    if (t.region.empty()) t.region = t.script == "hant" ? "tw" : "cn";
    return t;
  }
  for (const auto& l : kLikely) {
    if (t.language != l.language) continue;
    if (t.script.empty()) t.script = l.script;
    if (t.region.empty()) t.region = l.region;
  }
  return t;
}

// 3: same language, script and region; 2: same language and script; 1: same language; 0: none.
int Confidence(const Tag& want, const Tag& have) {
  if (want.language != have.language) return 0;
  if (want.script != have.script) return 1;
  return want.region == have.region ? 3 : 2;
}

struct Range {
  std::string_view tag;  // "*" or a language tag
  double weight = 1;
};

std::optional<double> ParseWeight(std::string_view param) {
  param = platform::http::TrimOWS(param);
  if (param.size() < 3 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return std::nullopt;
  std::string_view v = platform::http::TrimOWS(param.substr(2));
  double w = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), w, std::chars_format::fixed);
  if (ec != std::errc() || end != v.data() + v.size() || w < 0 || w > 1) return std::nullopt;
  return w;
}

// The ranges of an Accept-Language value, most wanted first (equal weights keep their order).
std::optional<std::vector<Range>> ParseAcceptLanguage(std::string_view header) {
  std::vector<Range> ranges;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= header.size(); ++i) {
    if (i < header.size() && header[i] != ',') continue;
    std::string_view entry = platform::http::TrimOWS(header.substr(start, i - start));
    start = i + 1;
    if (entry.empty()) continue;
    Range r;
    if (auto semi = entry.find(';'); semi != std::string_view::npos) {
      auto w = ParseWeight(entry.substr(semi + 1));
      if (!w) return std::nullopt;
      r.weight = *w;
      entry = platform::http::TrimOWS(entry.substr(0, semi));
    }
    if (entry != "*" && !ParseTag(entry)) return std::nullopt;
    r.tag = entry;
    if (r.weight > 0) ranges.push_back(r);
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.weight > b.weight; });
  return ranges;
}

}  // namespace

std::string parseLocaleFromAcceptLanguage(std::string_view accept_language) {
  const std::string fallback(SupportedLocales[0]);
  auto ranges = ParseAcceptLanguage(accept_language);
  if (!ranges) return fallback;
  std::vector<Tag> supported;
  for (std::string_view l : SupportedLocales)
    supported.push_back(Maximize(*ParseTag(l)));
  for (const Range& r : *ranges) {
    if (r.tag == "*") return fallback;
    Tag want = Maximize(*ParseTag(r.tag));
    int best = -1, best_conf = 0;
    for (std::size_t i = 0; i < supported.size(); ++i) {
      int c = Confidence(want, supported[i]);
      if (c > best_conf) {
        best = static_cast<int>(i);
        best_conf = c;
      }
    }
    if (best >= 0) return std::string(SupportedLocales[best]);
  }
  return fallback;
}

Context ContextWithAcceptLanguage(const Context& ctx, std::string_view accept_language) {
  return ctx.WithValue(kLocaleInfoKey, localeInfo{.acceptLanguage = std::string(accept_language),
                                                  .locale = parseLocaleFromAcceptLanguage(accept_language)});
}

std::string Locale(const Context& ctx) {
  const localeInfo* info = ctx.Value(kLocaleInfoKey);
  return info ? info->locale : std::string();
}

}  // namespace zt::server::pkg::util
