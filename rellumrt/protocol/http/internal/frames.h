// The frames of a streamed reply: the payload's byte length in lower-case hexadecimal, CR LF, the
// payload, CR LF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/io/io.h"

namespace zt::rellumrt::protocol::http::internal {

// "unexpected EOF": the body ended inside a frame (or before any byte at all).
const Error& ErrUnexpectedEOF();

// The length line "1a\r\n" of a payload of 26 bytes ("0\r\n" for an empty one).
std::string FrameLengthLine(std::size_t payload_size);

// Writes the frame in four writes (length, CR LF, payload, CR LF), stopping at the first failure.
Status WriteFrame(const std::function<Status(std::string_view)>& write, std::string_view payload);

// Reads the frames of one body in order. Belongs to the one task that reads the body.
class RellumFrameReader {
 public:
  static constexpr std::size_t kBufferSize = 4096;
  // The longest length line: six hexadecimal digits and CR LF.
  static constexpr std::size_t kMaxLengthLine = 8;

  // source must outlive the reader.
  explicit RellumFrameReader(platform::io::Reader& source) : source_(source) {}

  // The next payload. Errors: EndOfInput() when the body ended cleanly between frames;
  // ErrUnexpectedEOF() when it ended inside a frame or before anything was read; "missing \r at
  // the end of frame's length segment"; "provided length is above the max supported frame size";
  // a length that is not hexadecimal; "valid delimiter is not provided at the end of frame data";
  // any other read error unchanged.
  Result<std::string> ReadFrame();

 private:
  // Makes buffered data available; false at the end of the source (err_ holds why).
  bool Fill();

  platform::io::Reader& source_;
  std::vector<char> buf_ = std::vector<char>(kBufferSize);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::optional<Error> err_;
  bool is_empty_ = true;
};

inline RellumFrameReader NewRellumFrameReader(platform::io::Reader& source) {
  return RellumFrameReader(source);
}

}  // namespace zt::rellumrt::protocol::http::internal
