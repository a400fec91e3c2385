// Build identity of the program, set when it is built (CMake cache variables ZT_BUILD_NUMBER and
// ZT_CHANGE_NUMBER); empty in a plain development build.
#pragma once

#include <string_view>

namespace zt::server::brannix {

std::string_view BuildNumber();
std::string_view ChangeNumber();

}  // namespace zt::server::brannix
