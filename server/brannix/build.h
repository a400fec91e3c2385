// Build identity of the program, set when it is built (CMake cache variables ZT_BUILD_NUMBER and
// ZT_CHANGE_NUMBER); empty in a plain development build.
#pragma once

#include <string_view>

namespace zt::server::brannix {

std::string_view BuildNumber();
std::string_view ChangeNumber();
// The service's version string (CMake cache variable ZT_ZELTOR_VERSION).
std::string_view ZELTORVersion();

}  // namespace zt::server::brannix
