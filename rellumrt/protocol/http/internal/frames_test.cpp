#include "rellumrt/protocol/http/internal/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/io/string_reader.h"

namespace zt::rellumrt::protocol::http::internal {
namespace {

// Hands out its text one byte per read, so that every buffer boundary is crossed.
class TrickleReader final : public platform::io::Reader {
 public:
  explicit TrickleReader(std::string s) : s_(std::move(s)) {}
  platform::io::ReadResult Read(std::span<char> buf) override {
    if (at_ >= s_.size()) return {0, platform::io::EndOfInput()};
    if (buf.empty()) return {};
    buf[0] = s_[at_++];
    return {1, std::nullopt};
  }

 private:
  std::string s_;
  std::size_t at_ = 0;
};

TEST(Frames, WrittenFramesReadBackInOrderThenEndOfInput) {
  std::string body;
  std::vector<int> writes;
  auto write = [&](std::string_view part) -> Status {
    body.append(part);
    writes.push_back(static_cast<int>(part.size()));
    return {};
  };
  std::string big(5000, 'x');
  ASSERT_TRUE(WriteFrame(write, R"({"a":1})"));
  ASSERT_TRUE(WriteFrame(write, ""));
  ASSERT_TRUE(WriteFrame(write, big));
  EXPECT_EQ(writes.size(), 12u);  // four writes per frame
  EXPECT_EQ(body.substr(0, 12), "7\r\n{\"a\":1}\r\n");
  EXPECT_EQ(FrameLengthLine(26), "1a\r\n");

  for (bool trickle : {false, true}) {
    platform::io::StringReader plain(body);
    TrickleReader slow(body);
    platform::io::Reader& src = trickle ? static_cast<platform::io::Reader&>(slow) : plain;
    RellumFrameReader r(src);
    EXPECT_EQ(r.ReadFrame().value(), R"({"a":1})");
    EXPECT_EQ(r.ReadFrame().value(), "");
    EXPECT_EQ(r.ReadFrame().value(), big);
    auto end = r.ReadFrame();
    ASSERT_FALSE(end);
    EXPECT_TRUE(platform::io::IsEndOfInput(end.error())) << end.error().Message();
  }
}

TEST(Frames, MalformedBodiesAreRefused) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "unexpected EOF"},                                   // nothing read at all
      {"1a", "unexpected EOF"},                                 // inside the length line
      {"3\r\nab", "unexpected EOF"},                            // inside the payload
      {"3\n", "missing \\r at the end of frame's length segment"},
      {"0000001\r\nx\r\n", "provided length is above the max supported frame size"},
      {"123456789\r\n", "provided length is above the max supported frame size"},
      {"zz\r\n", "strconv.ParseUint: parsing \"zz\": invalid syntax"},
      {"-1\r\n", "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"+1\r\nx\r\n", "strconv.ParseUint: parsing \"+1\": invalid syntax"},
      {"\r\n", "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"1\r\nxyz", "valid delimiter is not provided at the end of frame data"},
  };
  for (const auto& c : cases) {
    platform::io::StringReader src(c.body);
    RellumFrameReader r(src);
    auto f = r.ReadFrame();
    ASSERT_FALSE(f) << c.body;
    EXPECT_EQ(f.error().Message(), c.error) << c.body;
  }
  // 1a announces 26 bytes.
  platform::io::StringReader src("1a\r\nabcdefghijklmnopqrstuvwxyz\r\n");
  RellumFrameReader r(src);
  EXPECT_EQ(r.ReadFrame().value(), "abcdefghijklmnopqrstuvwxyz");
}

}  // namespace
}  // namespace zt::rellumrt::protocol::http::internal
