// Lexical handling of slash-separated paths (URL paths, inventory paths).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::path {

// The shortest rooted form of p, read as a rooted path whatever its first character: runs of
// slashes become one, "." elements go, ".." removes itself and the element before it (at the
// root it is just dropped), and no trailing slash remains except for the root "/" itself.
// "a//b/./../c/" -> "/a/c"; "" -> "/".
std::string CleanRooted(std::string_view p);

// The shortest form of p by the same rules, rooted only when p is: a path that is not rooted
// keeps the ".." elements that climb above its start ("../a"), and cleans to "." when nothing is
// left. "a//b/./../c/" -> "a/c"; "" -> "."; "/../a" -> "/a".
std::string Clean(std::string_view p);

// The non-empty parts joined by "/" and cleaned; "" when every part is empty. Join("a", "b/")
// -> "a/b".
std::string Join(std::initializer_list<std::string_view> parts);

// The last element of p: the text after the last "/", trailing slashes dropped; "/" for a path of
// slashes only, "." for an empty one. "/dc1/vm/" -> "vm"; "web" -> "web".
std::string Base(std::string_view p);

// The error of a malformed pattern: "syntax error in pattern".
const Error& BadPattern();

// Whether name matches the shell-style pattern as a whole: "*" matches any run of characters
// other than "/", "?" one character other than "/", "[...]" one character of a set (ranges "a-z",
// negated by a leading "^"), and "\\" makes the next character literal. Characters are UTF-8
// runes. A malformed pattern gives BadPattern(), also when the part of the pattern before the
// fault already decided that name does not match.
Result<bool> Match(std::string_view pattern, std::string_view name);

// name as a pattern that matches exactly name: every "*", "?", "[", "]" and "\\" preceded
// by "\\". For names from callers that go into a pattern (an inventory path of the finder).
std::string QuoteMeta(std::string_view name);

}  // namespace zt::platform::path
