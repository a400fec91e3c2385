#include "trelkit/object/datastore_path.h"

#include "platform/path/path.h"
#include "platform/strings/strings.h"

namespace zt::trelkit::object {

bool DatastorePath::FromString(std::string_view s) {
  s = platform::strings::TrimSpace(s);
  if (!s.starts_with('[')) return false;
  const size_t close = s.find(']', 1);
  if (close == std::string_view::npos) return false;
  Datastore.assign(s.substr(1, close - 1));
  Path.assign(platform::strings::TrimSpace(s.substr(close + 1)));
  return true;
}

std::string DatastorePath::String() const {
  std::string out;
  out.reserve(Datastore.size() + Path.size() + 3);
  out.append("[").append(Datastore).append("]");
  if (!Path.empty()) out.append(" ").append(Path);
  return out;
}

bool DatastorePath::IsPLATTIMG() const { return PathExt(Path) == kPlattimgExt; }

std::string_view PathExt(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string PathBase(std::string_view path) {
  return platform::path::Base(path);
}

}  // namespace zt::trelkit::object
