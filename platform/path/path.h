// Lexical handling of slash-separated paths (URL paths, inventory paths).
#pragma once

#include <string>
#include <string_view>

namespace zt::platform::path {

// The shortest rooted form of p, read as a rooted path whatever its first character: runs of
// slashes become one, "." elements go, ".." removes itself and the element before it (at the
// root it is just dropped), and no trailing slash remains except for the root "/" itself.
// "a//b/./../c/" -> "/a/c"; "" -> "/".
std::string CleanRooted(std::string_view p);

}  // namespace zt::platform::path
