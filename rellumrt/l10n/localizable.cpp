#include "rellumrt/l10n/localizable.h"

#include <algorithm>
#include <cstdlib>

#include "platform/http/common/headers.h"

namespace zt::rellumrt::l10n {

namespace errors = platform::errors;
namespace {

// One tag, or an Accept-Language list: the entry the catalog holds with the highest weight, else
// the heaviest entry.
Result<LanguageTag> ChooseAcceptLocale(std::string_view text, const std::vector<LanguageTag>& have) {
  struct Entry {
    LanguageTag tag;
    double q;
  };
  std::vector<Entry> entries;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = platform::http::TrimOWS(text.substr(0, comma));
    double q = 1;
    if (auto semi = item.find(';'); semi != std::string_view::npos) {
      std::string_view param = platform::http::TrimOWS(item.substr(semi + 1));
      item = platform::http::TrimOWS(item.substr(0, semi));
      if (!param.starts_with("q=")) return errors::Fail(errors::New("language: invalid weight"));
      std::string num(param.substr(2));
      char* end = nullptr;
      q = std::strtod(num.c_str(), &end);
      if (num.empty() || *end != '\0' || q < 0 || q > 1)
        return errors::Fail(errors::New("language: invalid weight"));
    }
    ZT_TRY(LanguageTag tag, ParseLanguageTag(item));
    entries.push_back({std::move(tag), q});
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.q > b.q; });
  for (const Entry& e : entries) {
    if (contains(e.tag, have)) return e.tag;
  }
  return entries.front().tag;
}

class FactoryAdapter : public LocalizableMessageFactory {
 public:
  explicit FactoryAdapter(MessageFactory f) : factory_(std::move(f)) {}

  const MessageFormatter& GetDefaultFormatter() const override { return factory_.DefaultFormatter(); }

  Result<MessageFormatter> GetFormatterForLocalizationParams(
      const std::optional<std::string>& accept_locale, const std::optional<std::string>& format_locale,
      const std::optional<std::string>& time_zone) const override {
    std::optional<LanguageTag> accept, format;
    std::optional<TimeZone> zone;
    if (accept_locale) {
      ZT_TRY(accept, ChooseAcceptLocale(*accept_locale, factory_.Catalog()->Languages()));
    }
    if (format_locale) {
      ZT_TRY(format, ParseLanguageTag(*format_locale));
    }
    if (time_zone) {
      ZT_TRY(zone, LoadTimeZone(*time_zone));
    }
    return NewMessageFormatter(std::move(accept), std::move(format), std::move(zone), factory_);
  }

 private:
  MessageFactory factory_;
};

}  // namespace

std::shared_ptr<LocalizableMessageFactory> NewLocalizableMessageFactory(MessageFactory factory) {
  return std::make_shared<FactoryAdapter>(std::move(factory));
}

}  // namespace zt::rellumrt::l10n
