// RFC 3339 time stamps with the forms of Go's time.RFC3339 and time.RFC3339Nano layouts:
// "2024-03-05T14:07:09Z", "2024-03-05T14:07:09.5+05:30".
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/timex/clock.h"

namespace zt::platform::timex {

// An instant together with the zone offset it is shown in.
struct ZonedTime {
  SysTime time;            // the instant
  int offset_seconds = 0;  // east of UTC: +05:30 is 19800

  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// Whole seconds (the fraction is cut off, not rounded); "Z" for offset 0, else "+hh:mm".
std::string FormatRFC3339(SysTime t);  // in UTC
std::string FormatRFC3339(const ZonedTime& t);
// With the nanoseconds, trailing zeros removed: ".5Z", ".123456789Z", none when whole.
std::string FormatRFC3339Nano(SysTime t);  // in UTC
std::string FormatRFC3339Nano(const ZonedTime& t);

// Reads what Go's time.Parse reads with the RFC3339 (or RFC3339Nano) layout: a four-digit year,
// two-digit month, day, minute and second, a one- or two-digit hour, an optional fraction of any
// number of digits after '.' or ',' (nanoseconds kept), and "Z" or "±hh:mm". Errors have Go's
// texts, e.g. `parsing time "2024-13-01T00:00:00Z": month out of range` or
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`. Instants
// outside what SysTime holds (years 1678 to 2261 safely) are errors too.
Result<ZonedTime> ParseRFC3339(std::string_view text);

}  // namespace zt::platform::timex
