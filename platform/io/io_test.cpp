#include "platform/io/io.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/io/string_reader.h"

namespace zt::platform::io {
namespace {

// Hands out its text in pieces of at most `piece` bytes, the end together with the last piece.
class PieceReader final : public Reader {
 public:
  PieceReader(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
  ReadResult Read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), piece_, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buf.data());
    at_ += n;
    ReadResult r{n, std::nullopt};
    if (at_ == text_.size()) r.err = EndOfInput();
    return r;
  }
  std::size_t at_ = 0;

 private:
  std::string text_;
  std::size_t piece_;
};

class FailingReader final : public Reader {
 public:
  ReadResult Read(std::span<char> buf) override {
    buf[0] = 'x';
    return {1, errors::New("connection reset")};
  }
};

TEST(ReadAllTest, ReadsToTheEndAndKeepsWhatCameBeforeAnError) {
  StringReader r(std::string(20000, 'a'));
  std::string out = "head:";
  ASSERT_TRUE(ReadAll(r, out).has_value());
  EXPECT_EQ(out, "head:" + std::string(20000, 'a'));

  FailingReader f;
  std::string got;
  auto st = ReadAll(f, got);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "connection reset");
  EXPECT_EQ(got, "x");
}

TEST(ReadAllTest, LimitTakesUpToTheLimitAndRefusesOneByteMore) {
  struct Case {
    std::size_t size, limit, piece;
    bool ok;
  };
  const Case cases[] = {
      {0, 0, 1, true},        {1, 0, 1, false},         {10, 10, 3, true},       {11, 10, 3, false},
      {10, 10, 100, true},    {11, 10, 100, false},     {9000, 9000, 8192, true}, {9001, 9000, 100000, false},
      {100000, 20000, 7, false},
  };
  for (const Case& c : cases) {
    PieceReader r(std::string(c.size, 'b'), c.piece);
    std::string out = "x";
    auto st = ReadAll(r, out, c.limit);
    EXPECT_EQ(st.has_value(), c.ok) << c.size << " of " << c.limit;
    if (c.ok) {
      EXPECT_EQ(out.size(), 1 + c.size);
      continue;
    }
    EXPECT_TRUE(errors::Is(st.error(), LimitExceeded()));
    EXPECT_EQ(st.error().Message(), "more than " + std::to_string(c.limit) + " bytes");
    // Never more than one byte past the limit is taken from the source.
    EXPECT_EQ(r.at_, c.limit + 1) << c.size << " of " << c.limit;
  }
}

TEST(ReadAllTest, LimitPassesOtherErrorsAndTheLargestLimit) {
  FailingReader f;
  std::string out;
  auto st = ReadAll(f, out, 100);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(errors::Is(st.error(), LimitExceeded()));
  EXPECT_EQ(st.error().Message(), "connection reset");

  StringReader r("all of it");
  std::string all;
  ASSERT_TRUE(ReadAll(r, all, std::numeric_limits<std::size_t>::max()).has_value());
  EXPECT_EQ(all, "all of it");
}

}  // namespace
}  // namespace zt::platform::io
