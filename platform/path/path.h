// Lexical handling of slash-separated paths (URL paths, inventory paths).
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::path {

// The shortest rooted form of p, read as a rooted path whatever its first character: runs of
// slashes become one, "." elements go, ".." removes itself and the element before it (at the
// root it is just dropped), and no trailing slash remains except for the root "/" itself.
// "a//b/./../c/" -> "/a/c"; "" -> "/".
std::string CleanRooted(std::string_view p);

// The error of a malformed pattern: "syntax error in pattern".
const Error& BadPattern();

// Whether name matches the shell-style pattern as a whole: "*" matches any run of characters
// other than "/", "?" one character other than "/", "[...]" one character of a set (ranges "a-z",
// negated by a leading "^"), and "\\" makes the next character literal. Characters are UTF-8
// runes. A malformed pattern gives BadPattern(), also when the part of the pattern before the
// fault already decided that name does not match.
Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace zt::platform::path
