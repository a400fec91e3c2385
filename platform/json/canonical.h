// The canonical JSON form that request signatures are made over: no white space, object members
// by the byte order of their names, strings as raw UTF-8 with only the quotation mark, the reverse
// solidus and control characters escaped (\b \t \n \f \r, others as \u00XX with upper-case hex),
// whole numbers as plain digits ("1.0" and "1e2" become "1" and "100", zero "0" without sign) and
// other numbers as one digit, ".", the other significant digits, "E" and the exponent
// (0.25 -> "2.5E-1", -0.5 -> "-5.0E-1").
//
//   ZT_TRY(std::string bytes, json::Canonical(request));
#pragma once

#include <string>

#include "platform/errors/errors.h"
#include "platform/json/value.h"

namespace zt::platform::json {

// Numbers whose canonical text would exceed this many digits are refused ("1e999999").
inline constexpr std::size_t kCanonicalMaxDigits = 1024;

// The canonical text of v. Fails only for a number beyond kCanonicalMaxDigits:
// "json: number out of range for the canonical form".
Result<std::string> Canonical(const Value& v);
// The canonical text of one number literal (as Number::Text holds it).
Result<std::string> CanonicalNumber(std::string_view literal);

}  // namespace zt::platform::json
