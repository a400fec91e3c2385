#include "platform/io/io.h"

namespace zt::platform::io {

const Error& EndOfInput() {
  static const Error e = errors::New("EOF");
  return e;
}

bool IsEndOfInput(const Error& e) {
  return errors::Is(e, EndOfInput());
}

Status ReadAll(Reader& r, std::string& out) {
  char buf[8192];
  while (true) {
    ReadResult rr = r.Read(buf);
    out.append(buf, rr.n);
    if (rr.err) {
      if (IsEndOfInput(*rr.err)) return {};
      return errors::Fail(*rr.err);
    }
    if (rr.n == 0) return {};
  }
}

}  // namespace zt::platform::io
