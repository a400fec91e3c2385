#include "platform/io/io.h"

namespace zt::platform::io {

const Error& EndOfInput() {
  static const Error e = errors::New("EOF");
  return e;
}

bool IsEndOfInput(const Error& e) {
  return errors::Is(e, EndOfInput());
}

}  // namespace zt::platform::io
