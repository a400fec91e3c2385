#include "rellumrt/common/common.h"

#include <algorithm>

namespace zt::rellumrt::common {

bool StringSliceContains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace zt::rellumrt::common
