#include "platform/timex/rfc3339.h"

#include <cstdint>
#include <cstdio>

#include "platform/fmt/quote.h"

namespace zt::platform::timex {

namespace {

using gofmt::QuoteTimeText;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

void AppendInt(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

std::string Format(const ZonedTime& zt, bool nano) {
  auto local = zt.seconds + seconds(zt.offset_seconds);
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(local - day);
  std::string out;
  out.reserve(36);
  AppendInt(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  AppendInt(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  AppendInt(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  AppendInt(out, hms.hours().count(), 2);
  out += ':';
  AppendInt(out, hms.minutes().count(), 2);
  out += ':';
  AppendInt(out, hms.seconds().count(), 2);
  if (nano) {
    int64_t ns = zt.nanos;
    if (ns != 0) {
      std::string frac;
      AppendInt(frac, ns, 9);
      while (frac.back() == '0')
        frac.pop_back();
      out += '.';
      out += frac;
    }
  }
  if (zt.offset_seconds == 0) {
    out += 'Z';
  } else {
    int zone = zt.offset_seconds / 60;  // minutes
    if (zone < 0) {
      out += '-';
      zone = -zone;
    } else {
      out += '+';
    }
    AppendInt(out, zone / 60, 2);
    out += ':';
    AppendInt(out, zone % 60, 2);
  }
  return out;
}

bool IsDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// One or two digits; exactly two when fixed.
bool GetNum(std::string_view& s, bool fixed, int& n) {
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    n = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  n = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), value_(text) {}

  Result<ZonedTime> Run() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nsec = 0, offset = 0;

    // 2006
    std::string_view hold = value_;
    if (value_.size() < 4 || !IsDigit(value_, 0) || !IsDigit(value_, 1) || !IsDigit(value_, 2) ||
        !IsDigit(value_, 3)) {
      return CannotParse(hold, "2006");
    }
    year = std::stoi(std::string(value_.substr(0, 4)));
    value_.remove_prefix(4);

    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    if (!GetNum(value_, true, month)) return CannotParse(hold, "01");
    if (month < 1 || month > 12) return OutOfRange("month");

    if (!Skip('-')) return CannotParse(value_, "-");
    hold = value_;
    if (!GetNum(value_, true, day)) return CannotParse(hold, "02");  // checked against the month below

    if (!Skip('T')) return CannotParse(value_, "T");
    hold = value_;
    if (!GetNum(value_, false, hour)) return CannotParse(hold, "15");
    if (hour >= 24) return OutOfRange("hour");

    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    if (!GetNum(value_, true, minute)) return CannotParse(hold, "04");
    if (minute >= 60) return OutOfRange("minute");

    if (!Skip(':')) return CannotParse(value_, ":");
    hold = value_;
    if (!GetNum(value_, true, second)) return CannotParse(hold, "05");
    if (second >= 60) return OutOfRange("second");
    if (value_.size() >= 2 && (value_[0] == '.' || value_[0] == ',') && IsDigit(value_, 1)) {
      size_t n = 2;
      while (IsDigit(value_, n))
        ++n;
      // Nanoseconds from the first nine digits; more are accepted and dropped.
      size_t digits = std::min<size_t>(n - 1, 9);
      for (size_t i = 0; i < 9; ++i)
        nsec = nsec * 10 + (i < digits ? value_[1 + i] - '0' : 0);
      value_.remove_prefix(n);
    }

    // Z07:00
    hold = value_;
    if (!value_.empty() && value_[0] == 'Z') {
      value_.remove_prefix(1);
    } else {
      if (value_.size() < 6 || value_[3] != ':') return CannotParse(hold, "Z07:00");
      std::string_view hh = value_.substr(1, 2), mm = value_.substr(4, 2);
      char sign = value_[0];
      value_.remove_prefix(6);
      int oh = 0, om = 0;
      bool ok = GetNum(hh, true, oh) && GetNum(mm, true, om);
      // Offsets of 24 hours or 60 minutes are written by some; allow them as Go does.
      if (oh > 24) return OutOfRange("time zone offset hour");
      if (om > 60) return OutOfRange("time zone offset minute");
      if (!ok) return CannotParse(hold, "Z07:00");
      offset = (oh * 60 + om) * 60;
      if (sign == '-') {
        offset = -offset;
      } else if (sign != '+') {
        return CannotParse(hold, "Z07:00");
      }
    }
    if (!value_.empty()) return Fail(": extra text: " + QuoteTimeText(value_));

    std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                    std::chrono::day(static_cast<unsigned>(day))};
    if (day < 1 || !ymd.ok()) return Fail(": day out of range");

    int64_t secs = int64_t{std::chrono::sys_days(ymd).time_since_epoch().count()} * 86400 + hour * 3600 +
                   minute * 60 + second - offset;
    ZonedTime out{std::chrono::sys_seconds(seconds(secs)), nsec, offset};
    if (out.seconds < kMinDateTime.seconds || out.seconds > kMaxDateTime.seconds) {
      return Fail(": time outside the years 0001 to 9999 in UTC");
    }
    return out;
  }

  std::unexpected<Error> OutOfClockRange() const { return Fail(": time out of the clock's range"); }

 private:
  bool Skip(char c) {
    if (value_.empty() || value_[0] != c) return false;
    value_.remove_prefix(1);
    return true;
  }

  std::unexpected<Error> CannotParse(std::string_view value_elem, std::string_view layout_elem) const {
    return errors::Fail(errors::New("parsing time " + QuoteTimeText(text_) + " as " + QuoteTimeText(kLayout) +
                                    ": cannot parse " + QuoteTimeText(value_elem) + " as " +
                                    QuoteTimeText(layout_elem)));
  }
  std::unexpected<Error> Fail(std::string_view message) const {
    return errors::Fail(errors::New("parsing time " + QuoteTimeText(text_) + std::string(message)));
  }
  std::unexpected<Error> OutOfRange(std::string_view what) const {
    return Fail(": " + std::string(what) + " out of range");
  }

  std::string_view text_;
  std::string_view value_;
};

}  // namespace

std::string FormatRFC3339(SysTime t) {
  return Format(ZonedTime{t, 0}, false);
}
std::string FormatRFC3339(const ZonedTime& t) {
  return Format(t, false);
}
std::string FormatRFC3339Nano(SysTime t) {
  return Format(ZonedTime{t, 0}, true);
}
std::string FormatRFC3339Nano(const ZonedTime& t) {
  return Format(t, true);
}

std::string FormatRFC3339Milli(SysTime t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto days = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> hms{ms - days};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

Result<SysTime> ParseRFC3339Milli(std::string_view s) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  bool shaped = s.size() == kShape.size();
  for (size_t i = 0; shaped && i < s.size(); ++i) {
    shaped = kShape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == kShape[i];
  }
  if (!shaped) {
    return errors::Fail(errors::New("parsing time " + QuoteTimeText(s) + ": not of the form 2006-01-02T15:04:05.000Z"));
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year(num(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(num(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(num(8, 2)))};
  const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) {
    return errors::Fail(errors::New("parsing time " + QuoteTimeText(s) + ": out of range"));
  }
  return SysTime(std::chrono::sys_days(ymd)) + std::chrono::hours(h) + std::chrono::minutes(m) +
         std::chrono::seconds(sec) + std::chrono::milliseconds(num(20, 3));
}

Result<ZonedTime> ParseRFC3339(std::string_view text) {
  return Parser(text).Run();
}

Result<SysTime> ParseRFC3339SysTime(std::string_view text) {
  Parser p(text);
  ZT_TRY(ZonedTime t, p.Run());
  std::optional<SysTime> clock = t.ToSysTime();
  if (!clock) return p.OutOfClockRange();
  return *clock;
}

std::optional<SysTime> ZonedTime::ToSysTime() const {
  static_assert(std::is_same_v<SysTime::duration, nanoseconds>);
  const __int128 ns = __int128{seconds.time_since_epoch().count()} * 1000000000 + nanos;
  if (ns < SysTime::duration::min().count() || ns > SysTime::duration::max().count()) return std::nullopt;
  return SysTime(SysTime::duration(static_cast<int64_t>(ns)));
}

}  // namespace zt::platform::timex
