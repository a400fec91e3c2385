// The factory interface that execution contexts ask for a formatter matching the caller's settings.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "rellumrt/l10n/message_factory.h"

namespace zt::rellumrt::l10n {

class LocalizableMessageFactory {
 public:
  virtual ~LocalizableMessageFactory() = default;
  virtual const MessageFormatter& GetDefaultFormatter() const = 0;
  // A formatter for the caller's "accept-language", "format-locale" and "timezone" texts.
  virtual Result<MessageFormatter> GetFormatterForLocalizationParams(
      const std::optional<std::string>& accept_locale, const std::optional<std::string>& format_locale,
      const std::optional<std::string>& time_zone) const = 0;
};

// Over a MessageFactory: the accept locale may be one tag or an Accept-Language list ("de-DE,en;q=0.8",
// the first entry by weight that the catalog holds, else the heaviest); the format locale one tag;
// the zone a LoadTimeZone name. A text that does not read fails with the parser's error.
std::shared_ptr<LocalizableMessageFactory> NewLocalizableMessageFactory(MessageFactory factory);

}  // namespace zt::rellumrt::l10n
