#include "server/constant/paths.h"

#include <cstdlib>

namespace zt::server::constant {

namespace {
std::string& Root() {
  static std::string root;
  return root;
}
}  // namespace

void InitPathRoot() {
  if (const char* r = std::getenv("ZELTORSVC_ROOT")) SetPathRoot(r);
}

void SetPathRoot(std::string root) {
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  Root() = std::move(root);
}

const std::string& PathRoot() {
  return Root();
}

std::string AppliancePath(std::string_view path) {
  std::string out = Root();
  out.append(path);
  return out;
}

}  // namespace zt::server::constant
