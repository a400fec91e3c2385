// RFC 3339 time stamps with the forms of Go's time.RFC3339 and time.RFC3339Nano layouts:
// "2024-03-05T14:07:09Z", "2024-03-05T14:07:09.5+05:30".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/timex/clock.h"

namespace zt::platform::timex {

// An instant together with the zone offset it is shown in. The instant is held as whole seconds
// and nanoseconds, so that it covers the years 0001 to 9999 (and more), far beyond what the
// clock's nanosecond count (SysTime, about 1678 to 2261) holds.
struct ZonedTime {
  std::chrono::sys_seconds seconds{};  // the instant's whole seconds (UTC), rounded down
  std::int32_t nanos = 0;              // 0 to 999999999 past seconds
  int offset_seconds = 0;              // east of UTC: +05:30 is 19800

  constexpr ZonedTime() = default;
  constexpr ZonedTime(std::chrono::sys_seconds s, std::int32_t ns, int offset)
      : seconds(s), nanos(ns), offset_seconds(offset) {}
  // A clock reading (or any time point of the system clock) shown at the offset.
  template <class D>
  constexpr ZonedTime(std::chrono::sys_time<D> t, int offset)
      : seconds(std::chrono::floor<std::chrono::seconds>(t)),
        nanos(static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds).count())),
        offset_seconds(offset) {}

  // The instant as the clock's time point; none when SysTime cannot hold it.
  std::optional<SysTime> ToSysTime() const;

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The first and the last instant of the date-time range: 0001-01-01T00:00:00Z and
// 9999-12-31T23:59:59.999999999Z.
inline constexpr ZonedTime kMinDateTime{
    std::chrono::sys_days(std::chrono::year(1) / std::chrono::January / 1), 0, 0};
inline constexpr ZonedTime kMaxDateTime{
    std::chrono::sys_days(std::chrono::year(9999) / std::chrono::December / 31) + std::chrono::seconds(86399),
    999999999, 0};

// Whole seconds (the fraction is cut off, not rounded); "Z" for offset 0, else "+hh:mm".
std::string FormatRFC3339(SysTime t);  // in UTC
std::string FormatRFC3339(const ZonedTime& t);
// With the nanoseconds, trailing zeros removed: ".5Z", ".123456789Z", none when whole.
std::string FormatRFC3339Nano(SysTime t);  // in UTC
std::string FormatRFC3339Nano(const ZonedTime& t);

// With exactly three fraction digits (cut off, not rounded), in UTC: "2026-12-17T14:30:07.123Z",
// the time text of the token service's messages.
std::string FormatRFC3339Milli(SysTime t);
// Reads only that form (four-digit year, every field two digits, three fraction digits, "Z");
// anything else fails with `parsing time "x": not of the form 2006-01-02T15:04:05.000Z`, a field
// out of range with `parsing time "x": out of range`.
Result<SysTime> ParseRFC3339Milli(std::string_view text);

// Reads what Go's time.Parse reads with the RFC3339 (or RFC3339Nano) layout: a four-digit year,
// two-digit month, day, minute and second, a one- or two-digit hour, an optional fraction of any
// number of digits after '.' or ',' (nanoseconds kept), and "Z" or "±hh:mm". Errors have Go's
// texts, e.g. `parsing time "2024-13-01T00:00:00Z": month out of range` or
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`. Instants
// outside 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z (in UTC, whatever the offset)
// are errors too: `parsing time "x": time outside the years 0001 to 9999 in UTC`.
Result<ZonedTime> ParseRFC3339(std::string_view text);

// ParseRFC3339 for the callers that need the clock's time point: instants that SysTime cannot
// hold fail with `parsing time "x": time out of the clock's range`.
Result<SysTime> ParseRFC3339SysTime(std::string_view text);

}  // namespace zt::platform::timex
