#include "server/serviceconfig/scalars.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace zt::server::serviceconfig::detail {
namespace errors = ::zt::platform::errors;
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string WithoutUnderscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A cursor over timestamp text.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  // Reads between min and max digits.
  std::optional<int> Digits(size_t min, size_t max) {
    size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < max && IsDigit(s[pos]))
      v = v * 10 + (s[pos++] - '0');
    if (pos - start < min) return std::nullopt;
    return v;
  }
};

}  // namespace

std::optional<bool> ParseYAMLBool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue{"y",    "Y",    "yes", "Yes", "YES", "true",
                                                          "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 11> kFalse{"n",     "N",     "no",  "No",  "NO", "false",
                                                           "False", "FALSE", "off", "Off", "OFF"};
  for (std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::optional<int64_t> ParseYAMLInt(std::string_view text) {
  const std::string plain = WithoutUnderscores(text);
  std::string_view s = plain;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        s.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        s.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        s.remove_prefix(2);
        break;
      default:
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (char c : s) {
    const int d = DigitValue(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    if (v > (limit - static_cast<uint64_t>(d)) / base) return std::nullopt;
    v = v * base + static_cast<uint64_t>(d);
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::optional<double> ParseYAMLFloat(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kInf{".inf", ".Inf", ".INF"};
  static constexpr std::array<std::string_view, 3> kNaN{".nan", ".NaN", ".NAN"};
  for (std::string_view n : kNaN) {
    if (text == n) return std::numeric_limits<double>::quiet_NaN();
  }
  for (std::string_view i : kInf) {
    if (text == i || (text.size() == i.size() + 1 && text.substr(1) == i && text[0] == '+')) {
      return std::numeric_limits<double>::infinity();
    }
    if (text.size() == i.size() + 1 && text.substr(1) == i && text[0] == '-') {
      return -std::numeric_limits<double>::infinity();
    }
  }
  if (auto i = ParseYAMLInt(text)) return static_cast<double>(*i);

  const std::string plain = WithoutUnderscores(text);
  std::string_view s = plain;
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t p = 0;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  size_t intDigits = 0, fracDigits = 0;
  while (p < s.size() && IsDigit(s[p]))
    ++p, ++intDigits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && IsDigit(s[p]))
      ++p, ++fracDigits;
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t expDigits = 0;
    while (p < s.size() && IsDigit(s[p]))
      ++p, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small in magnitude: the nearest representable value.
    const bool negative = s[0] == '-';
    bool tiny = false;
    const size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) tiny = s[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  using namespace std::chrono;
  auto invalid = [&] { return errors::Failf("invalid timestamp \"{}\"", text); };
  Cursor c{text};
  auto year = c.Digits(4, 4);
  if (!year || !c.Take('-')) return invalid();
  auto month = c.Digits(1, 2);
  if (!month || !c.Take('-')) return invalid();
  auto day = c.Digits(1, 2);
  if (!day) return invalid();
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                           std::chrono::day(static_cast<unsigned>(*day))};
  if (!ymd.ok()) return invalid();

  int64_t hour = 0, minute = 0, second = 0, fracNanos = 0, offsetSeconds = 0;
  if (!c.AtEnd()) {
    if (c.Take('T') || c.Take('t')) {
    } else if (c.Peek() == ' ' || c.Peek() == '\t') {
      while (c.Peek() == ' ' || c.Peek() == '\t')
        ++c.pos;
    } else {
      return invalid();
    }
    auto h = c.Digits(1, 2);
    if (!h || !c.Take(':')) return invalid();
    auto m = c.Digits(1, 2);
    if (!m || !c.Take(':')) return invalid();
    auto s = c.Digits(1, 2);
    if (!s) return invalid();
    hour = *h, minute = *m, second = *s;
    if (hour > 23 || minute > 59 || second > 59) return invalid();
    if (c.Take('.')) {
      int64_t scale = 100000000;
      while (IsDigit(c.Peek())) {
        fracNanos += (c.Peek() - '0') * scale;
        scale /= 10;
        ++c.pos;
      }
    }
    while (c.Peek() == ' ' || c.Peek() == '\t')
      ++c.pos;
    if (c.Take('Z')) {
    } else if (c.Peek() == '+' || c.Peek() == '-') {
      const bool neg = c.Peek() == '-';
      ++c.pos;
      auto oh = c.Digits(1, 2);
      if (!oh) return invalid();
      int om = 0;
      if (c.Take(':')) {
        auto v = c.Digits(2, 2);
        if (!v) return invalid();
        om = *v;
      } else if (IsDigit(c.Peek())) {
        auto v = c.Digits(2, 2);
        if (!v) return invalid();
        om = *v;
      }
      if (*oh > 23 || om > 59) return invalid();
      offsetSeconds = (neg ? -1 : 1) * (*oh * 3600 + om * 60);
    }
    if (!c.AtEnd()) return invalid();
  }

  // The clock's nanosecond range is about the years 1678 to 2261.
  const int64_t daysSinceEpoch = sys_days(ymd).time_since_epoch().count();
  const int64_t secondsSinceEpoch =
      daysSinceEpoch * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (secondsSinceEpoch > kMaxSeconds || secondsSinceEpoch < -kMaxSeconds) {
    return errors::Failf("timestamp \"{}\" is out of range", text);
  }
  const auto since =
      duration_cast<system_clock::duration>(nanoseconds(secondsSinceEpoch * 1000000000 + fracNanos));
  return system_clock::time_point(since);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

}  // namespace zt::server::serviceconfig::detail
