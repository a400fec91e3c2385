// Message formatter: renders catalog messages, floating-point numbers and points in time for one
// language and time zone. A formatter is a plain value; copies are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/fmt/gofmt.h"
#include "rellumrt/l10n/language.h"
#include "rellumrt/l10n/time_zone.h"

namespace zt::rellumrt::l10n {

using SysTime = std::chrono::system_clock::time_point;

namespace detail {
template <class T>
inline constexpr bool kIsSystemTimePoint = false;
template <class D>
inline constexpr bool kIsSystemTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> = true;
}  // namespace detail

// The key that AddBundle stores for every language, and its text ("%s" is the requested id).
inline constexpr std::string_view kInvalidMessageIdKey = "messageformatter.invalid.message.id";
inline constexpr std::string_view kInvalidMessageIdText = "Unknown message ID %s requested";

// The named date-time layouts ("SHORT_DATE" -> "2006-01-02", ... "FULL_DATE_TIME" ->
// "2006 Jan 02, Mon 15:04:05 MST"), in the reference-time notation.
const std::map<std::string, std::string>& DateTimeFormats();

// Messages per language, looked up with fallback to English. Shared by a factory and its formatters.
class MessageCatalog {
 public:
  void Set(const LanguageTag& lang, std::string key, std::string text);
  std::optional<std::string> Lookup(const LanguageTag& lang, std::string_view key) const;
  // The languages that hold at least one message.
  std::vector<LanguageTag> Languages() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::pair<LanguageTag, std::map<std::string, std::string, std::less<>>>> messages_;
};

class MessageFactory;

class MessageFormatter {
 public:
  // Renders the message of id with named arguments: each "{name}" of the catalog text whose name
  // is an argument becomes the argument's value, in one left-to-right pass (inserted values are
  // never scanned again). Logs (error level) an argument whose name does not occur in the text and
  // a text that keeps placeholders no argument filled. An unknown id gives the fallback text.
  std::string GetLocalizedMessage(std::string_view id, const std::map<std::string, std::string>& args) const;

  // Renders the message of id with positional arguments for its Go verbs ("%s", "%d").
  template <class... A>
  std::string GetPositionalArgMessage(std::string_view id, const A&... args) const {
    std::optional<std::string> text = Template(id);
    if (!text) return FallbackText(id);
    return platform::gofmt::Sprintf(*text, args...);
  }

  // Doubles and floats through FormatFloat, points in time through FormatDateTime, anything else
  // as its default text ("%v").
  template <class T>
  std::string FormatInterfaceParam(const T& value) const {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_floating_point_v<U>) {
      return FormatFloat(static_cast<double>(value));
    } else if constexpr (detail::kIsSystemTimePoint<U>) {
      return FormatDateTime(std::chrono::time_point_cast<SysTime::duration>(value));
    } else {
      return platform::gofmt::V(value);
    }
  }

  // Fixed-point notation with that many digits after ".", no grouping; without a precision the
  // formatter's own.
  std::string FormatFloat(double value, std::optional<std::int64_t> precision = std::nullopt) const;
  // The point in the formatter's zone, with the named layout (the formatter's own without a name);
  // a name that is not in DateTimeFormats gives "".
  std::string FormatDateTime(SysTime t, const std::optional<std::string>& format_name = std::nullopt) const;

  const std::string& DateTimeFormat() const { return date_time_format_; }
  std::int64_t FloatPrecision() const { return float_precision_; }
  const LanguageTag& AcceptLocale() const { return accept_locale_; }
  const LanguageTag& FormatLocale() const { return format_locale_; }
  const TimeZone& Zone() const { return timezone_; }

 private:
  friend MessageFormatter NewMessageFormatter(std::optional<LanguageTag>, std::optional<LanguageTag>,
                                              std::optional<TimeZone>, const MessageFactory&);
  MessageFormatter() : timezone_(TimeZone::UTC()) {}

  // The catalog text of id (accept locale, else English), or nullopt.
  std::optional<std::string> Template(std::string_view id) const;
  // "Unknown message ID <id> requested" as the catalog renders it.
  std::string FallbackText(std::string_view id) const;

  LanguageTag accept_locale_;
  std::shared_ptr<const MessageCatalog> catalog_;  // the message printer's catalog
  LanguageTag format_locale_;
  TimeZone timezone_;
  std::int64_t float_precision_ = 2;
  std::string float_format_;
  std::string date_time_format_;
};

// A formatter over the factory's catalog. The accept locale stays only when the catalog has that
// exact language (else English); the format locale defaults to the accept locale, the zone to UTC,
// the precision to the factory's (else 2), the layout name to the factory's (else "SHORT_DATE_TIME").
MessageFormatter NewMessageFormatter(std::optional<LanguageTag> accept_locale,
                                     std::optional<LanguageTag> format_locale,
                                     std::optional<TimeZone> time_zone, const MessageFactory& factory);

}  // namespace zt::rellumrt::l10n
