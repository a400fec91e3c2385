#include "platform/fmt/duration.h"

#include <cstdint>

#include "platform/fmt/quote.h"

namespace zt::platform::gofmt {

namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Writes v / 10^prec's fraction (".125") in front of w, trailing zeros and a bare point left out;
// returns v / 10^prec.
uint64_t FormatFraction(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void FormatInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

Error Invalid(std::string_view orig) {
  return errors::New("time: invalid duration " + QuoteTimeText(orig));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Consumes [0-9]*; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes [0-9]* after a decimal point; stops gaining precision instead of overflowing.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool UnitValue(std::string_view u, uint64_t& unit) {
  if (u == "ns") {
    unit = kNanosecond;
  } else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") {
    unit = kMicrosecond;
  } else if (u == "ms") {
    unit = kMillisecond;
  } else if (u == "s") {
    unit = kSecond;
  } else if (u == "m") {
    unit = kMinute;
  } else if (u == "h") {
    unit = kHour;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // Largest text: "-2562047h47m16.854775808s".
  char buf[32];
  int w = sizeof(buf);
  int64_t count = d.count();
  bool neg = count < 0;
  uint64_t u = static_cast<uint64_t>(count);
  if (neg) u = 0 - u;

  if (u < kSecond) {
    // Below one second a single smaller unit: "1.2ms".
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      return "0s";
    } else if (u < kMicrosecond) {
      buf[--w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5 micro sign, two bytes
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = FormatFraction(buf, w, u, prec);
    FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = FormatFraction(buf, w, u, 9);
    FormatInt(buf, w, u % 60);  // whole seconds
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FormatInt(buf, w, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        buf[--w] = 'h';
        FormatInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - static_cast<size_t>(w));
}

Result<Duration> ParseDuration(std::string_view s) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+
  const std::string_view orig = s;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return errors::Fail(Invalid(orig));
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return errors::Fail(Invalid(orig));
    size_t before = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return errors::Fail(Invalid(orig));
    bool pre = before != s.size();  // digits before the point

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, f, scale);
      post = at != s.size();
    }
    if (!pre && !post) return errors::Fail(Invalid(orig));  // ".s", "-.s"

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i]))
      ++i;
    if (i == 0) return errors::Fail(errors::New("time: missing unit in duration " + QuoteTimeText(orig)));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!UnitValue(u, unit)) {
      return errors::Fail(
          errors::New("time: unknown unit " + QuoteTimeText(u) + " in duration " + QuoteTimeText(orig)));
    }
    if (v > kLimit / unit) return errors::Fail(Invalid(orig));
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of hours exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return errors::Fail(Invalid(orig));
    }
    d += v;
    if (d > kLimit) return errors::Fail(Invalid(orig));
  }
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kLimit - 1) return errors::Fail(Invalid(orig));
  return Duration(static_cast<int64_t>(d));
}

}  // namespace zt::platform::gofmt
