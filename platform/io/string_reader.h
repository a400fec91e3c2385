// A byte source over a text held in memory.
#pragma once

#include <algorithm>
#include <string>

#include "platform/io/io.h"

namespace zt::platform::io {

class StringReader final : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  ReadResult Read(std::span<char> buf) override {
    if (at_ >= s_.size()) return {0, EndOfInput()};
    std::size_t n = std::min(buf.size(), s_.size() - at_);
    std::copy_n(s_.data() + at_, n, buf.data());
    at_ += n;
    return {n, std::nullopt};
  }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

}  // namespace zt::platform::io
