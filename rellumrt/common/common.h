// Small helpers shared by the framework runtime.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zt::rellumrt::common {

// Whether some element equals text exactly (byte for byte).
bool StringSliceContains(const std::vector<std::string>& list, std::string_view text);

}  // namespace zt::rellumrt::common
