// One JSON document read into a scalar, as a JSON decoder reads a text into an int64, a float64
// or a bool field: white space around the value is allowed, null gives the zero value, any other
// kind of value is refused ("json: cannot unmarshal string into a value of type int64").
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::json {

// An integer literal (no fraction, no exponent) within the int64 range.
Result<std::int64_t> UnmarshalInt64(std::string_view text);
// Any number within the double range; a number too small for a double reads as 0.
Result<double> UnmarshalDouble(std::string_view text);
// true or false.
Result<bool> UnmarshalBool(std::string_view text);

}  // namespace zt::platform::json
