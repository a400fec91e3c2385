#include "trelkit/toolbox/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/strings/strings.h"

namespace zt::trelkit::toolbox::process {

std::string EscapeXML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '"': out += "%22"; break;
      case '%': out += "%25"; break;
      case '&': out += "%26"; break;
      case '\'': out += "%27"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      default: out += c;
    }
  }
  return out;
}

std::string shellFor(std::string_view path) {
  for (std::string_view dir : platform::strings::Split(path, ':')) {
    if (dir.empty()) dir = ".";
    std::string candidate = std::string(dir) + "/bash";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "/bin/sh";
}

const std::string& shell() {
  static const std::string s = [] {
    const char* path = std::getenv("PATH");
    return shellFor(path != nullptr ? path : "");
  }();
  return s;
}

const std::string& defaultOwner() {
  static const std::string owner = [] {
    const char* user = std::getenv("USER");
    std::string o = user != nullptr ? user : "";
    if (o.empty()) o = "toolbox";
    return o;
  }();
  return owner;
}

}  // namespace zt::trelkit::toolbox::process
