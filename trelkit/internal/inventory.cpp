#include "trelkit/internal/inventory.h"

#include <string_view>
#include <vector>

namespace zt::trelkit::internal {

namespace {

// Lexical cleaning of a rooted path.
std::string CleanRooted(std::string_view path) {
  std::vector<std::string_view> elems;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    if (e == "..") {
      if (!elems.empty()) elems.pop_back();
    } else if (!e.empty() && e != ".") {
      elems.push_back(e);
    }
    i = j + 1;
  }
  if (elems.empty()) return "/";
  std::string out;
  for (std::string_view e : elems) {
    out.push_back('/');
    out.append(e);
  }
  return out;
}

}  // namespace

std::string InventoryPath(std::span<const Entity> chain) {
  std::string path = "/";
  for (const Entity& e : chain) {
    if (!e.Parent) continue;  // the root folder
    path = CleanRooted(path + "/" + e.Name);
  }
  return path;
}

}  // namespace zt::trelkit::internal
