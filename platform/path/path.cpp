#include "platform/path/path.h"

#include <vector>

namespace zt::platform::path {

std::string CleanRooted(std::string_view p) {
  std::vector<std::string_view> elems;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e == "..") {
      if (!elems.empty()) elems.pop_back();
    } else if (!e.empty() && e != ".") {
      elems.push_back(e);
    }
    i = j + 1;
  }
  if (elems.empty()) return "/";
  std::string out;
  out.reserve(p.size() + 1);
  for (std::string_view e : elems) {
    out.push_back('/');
    out.append(e);
  }
  return out;
}

}  // namespace zt::platform::path
