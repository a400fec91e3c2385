#include "rellumrt/l10n/message_formatter.h"

#include <array>
#include <mutex>

#include "rellumrt/l10n/message_factory.h"
#include "rellumrt/log/log.h"

namespace zt::rellumrt::l10n {

const std::map<std::string, std::string>& DateTimeFormats() {
  static const std::map<std::string, std::string> formats = {
      {"SHORT_DATE", "2006-01-02"},
      {"MED_DATE", "2006 Jan 02"},
      {"LONG_DATE", "2006 Jan 02"},
      {"FULL_DATE", "2006 Jan 02, Mon"},
      {"SHORT_TIME", "15:04"},
      {"MED_TIME", "15:04:05"},
      {"LONG_TIME", "15:04:05 MST"},
      {"FULL_TIME", "15:04:05 MST"},
      {"SHORT_DATE_TIME", "2006-01-02 15:04"},
      {"MED_DATE_TIME", "2006 Jan 02 15:04:05"},
      {"LONG_DATE_TIME", "2006 Jan 02 15:04:05 MST"},
      {"FULL_DATE_TIME", "2006 Jan 02, Mon 15:04:05 MST"},
  };
  return formats;
}

void MessageCatalog::Set(const LanguageTag& lang, std::string key, std::string text) {
  std::unique_lock lock(mu_);
  auto& entry = messages_[lang.String()];
  entry.first = lang;
  entry.second.insert_or_assign(std::move(key), std::move(text));
}

std::optional<std::string> MessageCatalog::Lookup(const LanguageTag& lang, std::string_view key) const {
  std::shared_lock lock(mu_);
  for (const LanguageTag* l : {&lang, &English()}) {
    auto it = messages_.find(l->String());
    if (it == messages_.end()) continue;
    auto m = it->second.second.find(key);
    if (m != it->second.second.end()) return m->second;
  }
  return std::nullopt;
}

std::vector<LanguageTag> MessageCatalog::Languages() const {
  std::shared_lock lock(mu_);
  std::vector<LanguageTag> out;
  for (const auto& [name, entry] : messages_) {
    if (!entry.second.empty()) out.push_back(entry.first);
  }
  return out;
}

MessageFormatter NewMessageFormatter(std::optional<LanguageTag> accept_locale,
                                     std::optional<LanguageTag> format_locale,
                                     std::optional<TimeZone> time_zone, const MessageFactory& factory) {
  MessageFormatter f;
  f.catalog_ = factory.Catalog();
  f.accept_locale_ = English();
  if (accept_locale && contains(*accept_locale, f.catalog_->Languages())) f.accept_locale_ = *accept_locale;
  f.format_locale_ = format_locale ? *format_locale : f.accept_locale_;
  f.timezone_ = time_zone ? *time_zone : TimeZone::UTC();
  f.float_precision_ = factory.Precision().value_or(2);
  f.date_time_format_ = factory.DateTimeFormat().value_or("SHORT_DATE_TIME");
  f.float_format_ = platform::gofmt::Sprintf("%%.%df", f.float_precision_);
  log::Infof("Message formatter created for %v, %v, %v, %v, %v", f.accept_locale_, f.format_locale_,
             f.timezone_.Name(), f.float_precision_, f.date_time_format_);
  return f;
}

std::optional<std::string> MessageFormatter::Template(std::string_view id) const {
  return catalog_ ? catalog_->Lookup(accept_locale_, id) : std::nullopt;
}

std::string MessageFormatter::FallbackText(std::string_view id) const {
  std::optional<std::string> text = Template(kInvalidMessageIdKey);
  // A catalog without the fallback entry prints the key itself as the format, as the printer does.
  return platform::gofmt::Sprintf(text ? *text : std::string(kInvalidMessageIdKey), id);
}

std::string MessageFormatter::GetLocalizedMessage(std::string_view id,
                                                  const std::map<std::string, std::string>& args) const {
  std::optional<std::string> found = Template(id);
  if (!found) {
    // The fallback text holds the id: it is never scanned for placeholders.
    std::string text = FallbackText(id);
    for (const auto& [name, value] : args) {
      if (text.find(name) == std::string::npos) {
        log::Errorf("Error constructing message %s: Invalid parameter %s", id, name);
      }
    }
    return text;
  }
  const std::string& tmpl = *found;
  for (const auto& [name, value] : args) {
    if (tmpl.find(name) == std::string::npos) {
      log::Errorf("Error constructing message %s: Invalid parameter %s", id, name);
    }
  }
  std::string out;
  out.reserve(tmpl.size());
  bool unfilled = false;  // a "{" of the template that no argument replaced
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t open = tmpl.find('{', i);
    if (open == std::string::npos) {
      out.append(tmpl, i, std::string::npos);
      break;
    }
    out.append(tmpl, i, open - i);
    std::size_t close = tmpl.find('}', open + 1);
    if (close != std::string::npos) {
      auto it = args.find(tmpl.substr(open + 1, close - open - 1));
      if (it != args.end()) {
        out += it->second;
        i = close + 1;
        continue;
      }
    }
    out += '{';
    unfilled = true;
    i = open + 1;
  }
  if (unfilled) {
    log::Errorf("Error constructing message %s: Insufficient parameters provided for message %s", id, out);
  }
  return out;
}

std::string MessageFormatter::FormatFloat(double value, std::optional<std::int64_t> precision) const {
  if (precision) return platform::gofmt::Sprintf(platform::gofmt::Sprintf("%%.%df", *precision), value);
  return platform::gofmt::Sprintf(float_format_, value);
}

namespace {

void Two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Renders the layout's reference-time tokens: 2006 Jan 01 02 Mon 15 04 05 MST.
std::string RenderLayout(std::string_view layout, SysTime t, const TimeZone& zone) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  auto local = floor<seconds>(t) + seconds(zone.OffsetSeconds());
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::string_view tok) { return layout.substr(i, tok.size()) == tok; };
  while (i < layout.size()) {
    if (at("2006")) {
      out += fmt::format("{:04d}", static_cast<int>(ymd.year()));
      i += 4;
    } else if (at("Jan")) {
      out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
      i += 3;
    } else if (at("Mon")) {
      out += kDays[weekday{day}.c_encoding()];
      i += 3;
    } else if (at("MST")) {
      out += zone.Name();
      i += 3;
    } else if (at("01")) {
      Two(out, static_cast<unsigned>(ymd.month()));
      i += 2;
    } else if (at("02")) {
      Two(out, static_cast<unsigned>(ymd.day()));
      i += 2;
    } else if (at("15")) {
      Two(out, static_cast<unsigned>(hms.hours().count()));
      i += 2;
    } else if (at("04")) {
      Two(out, static_cast<unsigned>(hms.minutes().count()));
      i += 2;
    } else if (at("05")) {
      Two(out, static_cast<unsigned>(hms.seconds().count()));
      i += 2;
    } else {
      out += layout[i++];
    }
  }
  return out;
}

}  // namespace

std::string MessageFormatter::FormatDateTime(SysTime t, const std::optional<std::string>& format_name) const {
  const auto& formats = DateTimeFormats();
  auto it = formats.find(format_name ? *format_name : date_time_format_);
  if (it == formats.end()) return "";
  return RenderLayout(it->second, t, timezone_);
}

}  // namespace zt::rellumrt::l10n
