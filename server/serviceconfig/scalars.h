// Scalar texts of the configuration files: YAML 1.1 booleans, integers, floats and timestamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::server::serviceconfig::detail {

// y, yes, true, on (and their capitalised forms) or n, no, false, off.
std::optional<bool> ParseYAMLBool(std::string_view text);

// Decimal with optional sign, or 0x / 0o / 0b / leading-0 octal; "_" separators are ignored.
std::optional<int64_t> ParseYAMLInt(std::string_view text);

// An integer, a decimal with optional exponent, or .inf / -.inf / .nan.
std::optional<double> ParseYAMLFloat(std::string_view text);

// The YAML timestamp forms: "2021-03-04", "2021-03-04T10:00:00Z", "2021-03-04t10:00:00.5+02:00",
// "2021-03-04 10:00:00.5 -5", "2021-03-04 10:00:00" (no zone means UTC).
Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

// The shortest text that reads back to the same double; ".inf", "-.inf", ".nan" for the others.
std::string FormatFloat(double v);

}  // namespace zt::server::serviceconfig::detail
