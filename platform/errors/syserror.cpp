#include "platform/errors/syserror.h"

#include <system_error>

namespace zt::platform::errors {

std::string ErrnoText(int err) {
  std::string s = std::generic_category().message(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error NewPathError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return New(std::move(text), PathError{std::string(op), std::string(path), err});
}

}  // namespace zt::platform::errors
