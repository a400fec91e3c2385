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

const Error& LimitExceeded() {
  static const Error e = errors::New("read limit exceeded");
  return e;
}

Status ReadAll(Reader& r, std::string& out, std::size_t limit) {
  char buf[8192];
  std::size_t taken = 0;
  while (true) {
    // One byte beyond the limit tells a longer source.
    const std::size_t left = limit - taken;
    const std::size_t want = left < sizeof buf ? left + 1 : sizeof buf;
    ReadResult rr = r.Read(std::span<char>(buf, want));
    out.append(buf, rr.n);
    taken += rr.n;
    if (taken > limit) {
      return errors::Fail(errors::WithCause(fmt::format("more than {} bytes", limit), LimitExceeded()));
    }
    if (rr.err) {
      if (IsEndOfInput(*rr.err)) return {};
      return errors::Fail(*rr.err);
    }
    if (rr.n == 0) return {};
  }
}

}  // namespace zt::platform::io
