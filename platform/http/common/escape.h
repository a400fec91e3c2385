// Percent-encoding of URL parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::http {

// %XX sequences decoded; nullopt for a malformed escape. "+" stays as it is.
std::optional<std::string> PathUnescape(std::string_view s);
// As PathUnescape, and "+" is a space (form and query encoding).
std::optional<std::string> QueryUnescape(std::string_view s);
// As QueryUnescape, failing on a malformed escape with `invalid URL escape "%zz"` (the escape and
// at most two bytes after the "%").
Result<std::string> QueryUnescapeStrict(std::string_view s);
// The first value of name in a raw query ("a=1&b=2"), both unescaped; "" when absent or malformed.
std::string QueryValue(std::string_view rawQuery, std::string_view name);
// Query encoding: letters, digits and "-_.~" as they are, space as "+", the rest as %XX.
std::string QueryEscape(std::string_view s);
// Encoding of one path segment: letters, digits, "-_.~" and "$&+,:;=@" as they are, the rest
// ("/" and "?" included) as %XX.
std::string PathEscape(std::string_view s);

}  // namespace zt::platform::http
