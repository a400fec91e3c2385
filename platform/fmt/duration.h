// Durations as text, with the forms of Go's time.Duration: "1.5s", "250ms", "999µs", "1h30m0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::gofmt {

using Duration = std::chrono::nanoseconds;

// time.Duration.String(): "0s"; below one second a single unit with a trimmed fraction ("1ns",
// "1.5µs" with the micro sign U+00B5, "250ms"); otherwise hours, minutes and seconds with the
// larger units left out while zero ("1.5s", "1m0.5s", "1h30m0s", "-2h0m0s").
std::string FormatDuration(Duration d);

// time.ParseDuration: an optional sign and a sequence of decimal numbers with optional fraction
// and a unit each ("300ms", "-1.5h", "2h45m"); units "ns", "us", "µs" (U+00B5 or U+03BC), "ms",
// "s", "m", "h"; "0" alone needs no unit. Errors carry Go's texts, e.g.
// `time: invalid duration "abc"`, `time: missing unit in duration "10"`,
// `time: unknown unit "x" in duration "10x"`.
Result<Duration> ParseDuration(std::string_view s);

}  // namespace zt::platform::gofmt
