// What byte streams share: a byte source and the end-of-input condition.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/errors/errors.h"

namespace zt::platform::io {

// The end of a byte source (message "EOF"); compare with errors::Is or IsEndOfInput.
const Error& EndOfInput();
bool IsEndOfInput(const Error& e);

// The result of one read: the bytes delivered and, possibly together with them, an error;
// EndOfInput() marks the end of the source.
struct ReadResult {
  std::size_t n = 0;
  std::optional<Error> err;
};

// A source of bytes. Read fills up to buf.size() bytes of buf; it may deliver bytes and an error
// (EndOfInput() included) in the same call. A call with an empty buffer delivers nothing.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(std::span<char> buf) = 0;
};

// Appends the bytes of r to out until its end (no error) or its first other error, which is
// returned; what was read before the error stays in out.
Status ReadAll(Reader& r, std::string& out);

// The cause of a source that holds more than a read's limit (message "read limit exceeded");
// compare with errors::Is.
const Error& LimitExceeded();

// ReadAll that takes no more than limit bytes of r (bodies and streams from outside): a source
// with more fails with an error that Is LimitExceeded() and reads "more than <limit> bytes". It
// asks r for at most limit + 1 bytes in all, so out then holds at most limit + 1 bytes more than
// before.
Status ReadAll(Reader& r, std::string& out, std::size_t limit);

}  // namespace zt::platform::io
