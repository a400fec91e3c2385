#include "rellumrt/protocol/http/internal/frames.h"

#include <fmt/format.h>

#include <charconv>

namespace zt::rellumrt::protocol::http::internal {
namespace errors = platform::errors;

const Error& ErrUnexpectedEOF() {
  static const Error e = errors::New("unexpected EOF");
  return e;
}

std::string FrameLengthLine(std::size_t payload_size) {
  return fmt::format("{:x}\r\n", payload_size);
}

Status WriteFrame(const std::function<Status(std::string_view)>& write, std::string_view payload) {
  std::string length = fmt::format("{:x}", payload.size());
  ZT_CHECK(write(length));
  ZT_CHECK(write("\r\n"));
  ZT_CHECK(write(payload));
  return write("\r\n");
}

bool RellumFrameReader::Fill() {
  if (start_ < end_) return true;
  if (err_) return false;
  start_ = end_ = 0;
  while (true) {
    auto r = source_.Read(std::span<char>(buf_.data(), buf_.size()));
    end_ = r.n;
    if (r.err) err_ = r.err;
    if (end_ > 0) return true;
    if (err_) return false;
  }
}

Result<std::string> RellumFrameReader::ReadFrame() {
  // The length line, up to and including its line feed.
  std::string line;
  while (true) {
    if (!Fill()) {
      const bool clean = err_ && platform::io::IsEndOfInput(*err_);
      if (!clean) return std::unexpected(*err_);
      if (is_empty_ || !line.empty()) return std::unexpected(ErrUnexpectedEOF());
      return std::unexpected(platform::io::EndOfInput());
    }
    bool done = false;
    while (start_ < end_) {
      char c = buf_[start_++];
      line.push_back(c);
      if (c == '\n') {
        done = true;
        break;
      }
      if (line.size() > kMaxLengthLine)
        return errors::Fail(errors::New("provided length is above the max supported frame size"));
    }
    if (done) break;
  }
  is_empty_ = false;
  if (line.size() < 2 || line[line.size() - 2] != '\r')
    return errors::Fail(errors::New("missing \\r at the end of frame's length segment"));
  if (line.size() > kMaxLengthLine)
    return errors::Fail(errors::New("provided length is above the max supported frame size"));
  std::string_view digits(line.data(), line.size() - 2);
  std::size_t length = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length, 16);
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
    return errors::Fail(errors::New(fmt::format("strconv.ParseUint: parsing \"{}\": invalid syntax", digits)));
  // The payload and its CR LF.
  std::string payload;
  payload.reserve(length + 2);
  while (payload.size() < length + 2) {
    if (!Fill()) {
      const bool clean = err_ && platform::io::IsEndOfInput(*err_);
      return std::unexpected(clean ? ErrUnexpectedEOF() : *err_);
    }
    std::size_t take = std::min(end_ - start_, length + 2 - payload.size());
    payload.append(buf_.data() + start_, take);
    start_ += take;
  }
  if (payload[length] != '\r' || payload[length + 1] != '\n')
    return errors::Fail(errors::New("valid delimiter is not provided at the end of frame data"));
  payload.resize(length);
  return payload;
}

}  // namespace zt::rellumrt::protocol::http::internal
