#include "trelkit/internal/inventory.h"

#include <string_view>
#include <vector>

#include "platform/path/path.h"

namespace zt::trelkit::internal {

std::string InventoryPath(std::span<const Entity> chain) {
  std::string path = "/";
  for (const Entity& e : chain) {
    if (!e.Parent) continue;  // the root folder
    path = platform::path::CleanRooted(path + "/" + e.Name);
  }
  return path;
}

}  // namespace zt::trelkit::internal
