// Message factory: message catalogs per language and a default formatter over them.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "rellumrt/l10n/message_formatter.h"

namespace zt::rellumrt::l10n {

// The longest line AddBundle reads.
inline constexpr std::size_t kMaxBundleLine = 64 * 1024;

class MessageFactory {
 public:
  // Reads properties text into the catalog under the language of locale: lines are trimmed, empty
  // lines and "#" lines skipped, "key=text" split at the first "=". Stops at the first bad line
  // with "No value for key: %s in catalog file" or "No key for value: %s in catalog file" (what was
  // stored before stays); then stores the "messageformatter.invalid.message.id" fallback.
  Status AddBundle(std::string_view locale, std::istream& in);
  Status AddBundle(std::string_view locale, std::string_view text);

  const MessageFormatter& DefaultFormatter() const { return *default_formatter_; }
  const std::optional<std::string>& DateTimeFormat() const { return date_time_format_; }
  const std::optional<std::int64_t>& Precision() const { return precision_; }
  const std::shared_ptr<MessageCatalog>& Catalog() const { return catalog_; }

 private:
  friend MessageFactory NewMessageFactoryWithSettings(std::optional<std::string>,
                                                      std::optional<std::int64_t>);
  MessageFactory() = default;

  std::shared_ptr<MessageCatalog> catalog_;
  std::shared_ptr<const MessageFormatter> default_formatter_;
  std::optional<std::string> date_time_format_;
  std::optional<std::int64_t> precision_;
};

MessageFactory NewMessageFactoryWithSettings(std::optional<std::string> date_time_format = std::nullopt,
                                             std::optional<std::int64_t> precision = std::nullopt);

// The framework's formatter over the built-in English table, created once on first use.
const MessageFormatter& DefaultMessageFormatter();

}  // namespace zt::rellumrt::l10n
