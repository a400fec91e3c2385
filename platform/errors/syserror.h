// Texts of operating-system errors, in the lower-case form the system's messages use.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace zt::platform::errors {

// The errno's text with a lower-case first letter: "no such file or directory".
std::string ErrnoText(int err);

// A failed operation on a path: "open /etc/x.yaml: no such file or directory".
struct PathError {
  std::string op;
  std::string path;
  int err = 0;
};
Error NewPathError(std::string_view op, std::string_view path, int err);

}  // namespace zt::platform::errors
