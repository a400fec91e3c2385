#include "platform/verify/verify.h"

#include <cstdio>
#include <cstdlib>

namespace zt::platform::verify {

void Panic(const std::string& message) {
  flush();
  std::string line = "panic: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zt::platform::verify
