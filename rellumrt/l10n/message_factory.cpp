#include "rellumrt/l10n/message_factory.h"

#include <sstream>

#include "platform/fmt/gofmt.h"
#include "platform/strings/strings.h"
#include "rellumrt/l10n/runtime/runtime.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::l10n {

namespace errors = platform::errors;
namespace {

}  // namespace

MessageFactory NewMessageFactoryWithSettings(std::optional<std::string> date_time_format,
                                             std::optional<std::int64_t> precision) {
  MessageFactory f;
  f.catalog_ = std::make_shared<MessageCatalog>();
  f.date_time_format_ = std::move(date_time_format);
  f.precision_ = precision;
  f.default_formatter_ = std::make_shared<const MessageFormatter>(
      NewMessageFormatter(std::nullopt, std::nullopt, std::nullopt, f));
  return f;
}

Status MessageFactory::AddBundle(std::string_view locale, std::istream& in) {
  Result<LanguageTag> lang = ParseLanguageTag(locale);
  if (!lang) {
    log::Error(lang.error());
    return std::unexpected(lang.error());
  }
  std::string line;
  while (true) {
    line.clear();
    // One line of at most kMaxBundleLine bytes.
    bool too_long = false;
    int c;
    while ((c = in.get()) != std::char_traits<char>::eof() && c != '\n') {
      if (line.size() == kMaxBundleLine) {
        too_long = true;
        break;
      }
      line += static_cast<char>(c);
    }
    if (too_long) {
      Error err = errors::New(platform::gofmt::Sprintf("catalog line longer than %d bytes", kMaxBundleLine));
      log::Error(err);
      return std::unexpected(err);
    }
    if (in.bad()) {
      Error err = errors::New("error reading catalog file");
      log::Error(err);
      return std::unexpected(err);
    }
    bool last = c == std::char_traits<char>::eof();
    std::string_view text = platform::strings::TrimSpace(line);
    if (!text.empty() && text[0] != '#') {
      auto eq = text.find('=');
      std::string_view key = platform::strings::TrimSpace(text.substr(0, eq));
      std::string_view value = eq == std::string_view::npos
                                   ? std::string_view()
                                   : platform::strings::TrimSpace(text.substr(eq + 1));
      if (value.empty())
        return errors::Fail(
            errors::New(platform::gofmt::Sprintf("No value for key: %s in catalog file", key)));
      if (key.empty())
        return errors::Fail(
            errors::New(platform::gofmt::Sprintf("No key for value: %s in catalog file", value)));
      catalog_->Set(*lang, std::string(key), std::string(value));
    }
    if (last) break;
  }
  catalog_->Set(*lang, std::string(kInvalidMessageIdKey), std::string(kInvalidMessageIdText));
  return {};
}

Status MessageFactory::AddBundle(std::string_view locale, std::string_view text) {
  std::istringstream in{std::string(text)};
  return AddBundle(locale, in);
}

const MessageFormatter& DefaultMessageFormatter() {
  static const MessageFormatter formatter = [] {
    MessageFactory factory = NewMessageFactoryWithSettings();
    if (Status st = factory.AddBundle("en", runtime::RuntimeProperties_EN()); !st) {
      log::Error("Error creating runtime message factory");
    }
    return factory.DefaultFormatter();
  }();
  return formatter;
}

}  // namespace zt::rellumrt::l10n
