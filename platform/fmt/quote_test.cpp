#include "platform/fmt/quote.h"

#include <gtest/gtest.h>

namespace zt::platform::gofmt {
namespace {

struct QuoteCase {
  std::string in;
  std::string quote;
  std::string ascii;
};

TEST(QuoteTest, FollowsGoEscapes) {
  const QuoteCase cases[] = {
      {"", R"("")", R"("")"},
      {"abc", R"("abc")", R"("abc")"},
      {R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"'", R"("'")", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")", R"("\x00\x1b\x7f")"},
      {"h\u00e9llo, \u4e16\u754c", "\"h\u00e9llo, \u4e16\u754c\"", R"("h\u00e9llo, \u4e16\u754c")"},
      {"\U0001F642", "\"\U0001F642\"", R"("\U0001f642")"},
      // Not printable: no-break space, soft hyphen, zero-width space, byte order mark, line
      // separator, private use, unassigned, tag characters, the last code point.
      {"\u00a0\u00ad\u200b\ufeff\u2028", R"("\u00a0\u00ad\u200b\ufeff\u2028")",
       R"("\u00a0\u00ad\u200b\ufeff\u2028")"},
      {"\ue000\u0378\U000E0001\U0010FFFF", R"("\ue000\u0378\U000e0001\U0010ffff")",
       R"("\ue000\u0378\U000e0001\U0010ffff")"},
      // Added in Unicode 15.0: printable.
      {"\U0001F6DC\U00031350", "\"\U0001F6DC\U00031350\"", R"("\U0001f6dc\U00031350")"},
      // Invalid UTF-8, byte by byte: stray, truncated, overlong, surrogate, past U+10FFFF.
      {"\xff", R"("\xff")", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")", R"("a\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", R"("\xf4\x90\x80\x80")"},
      // A real U+FFFD is a printable rune.
      {"\ufffd", "\"\ufffd\"", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quote) << c.quote;
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii) << c.ascii;
  }
  EXPECT_EQ(Q("x y"), R"("x y")");
}

TEST(QuoteTest, Runes) {
  EXPECT_EQ(QuoteRune('a'), "'a'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('"'), R"('"')");
  EXPECT_EQ(QuoteRune('\n'), R"('\n')");
  EXPECT_EQ(QuoteRune(0x4e16), "'\u4e16'");
  EXPECT_EQ(QuoteRuneToASCII(0x4e16), R"('\u4e16')");
  EXPECT_EQ(QuoteRune(0x2028), R"('\u2028')");
  EXPECT_EQ(QuoteRune(0xD800), "'\ufffd'");    // surrogate
  EXPECT_EQ(QuoteRune(0x110000), "'\ufffd'");  // past the last rune
}

TEST(QuoteTest, CanBackquote) {
  EXPECT_TRUE(CanBackquote("plain text\twith tab \u65e5\u672c"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\x7f"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\ufeff"));
}

TEST(QuoteTest, IsPrintBoundaries) {
  EXPECT_FALSE(IsPrint(0x1f));
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('~'));
  EXPECT_FALSE(IsPrint(0x7f));
  EXPECT_FALSE(IsPrint(0x9f));
  EXPECT_FALSE(IsPrint(0xa0));
  EXPECT_TRUE(IsPrint(0xa1));
  EXPECT_FALSE(IsPrint(0x3000));  // ideographic space
  EXPECT_TRUE(IsPrint(0x3001));
  EXPECT_FALSE(IsPrint(0x10FFFF));
  EXPECT_FALSE(IsPrint(0x110000));
}

TEST(QuoteTest, DecodeRune) {
  struct Case {
    std::string in;
    char32_t rune;
    int width;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\u00e9x", 0xe9, 2},
      {"\u4e16", 0x4e16, 3},
      {"\U0010FFFF", 0x10FFFF, 4},
      {"\xc3", kRuneError, 1},
      {"\xe0\x80\x80", kRuneError, 1},  // overlong
      {"\x80", kRuneError, 1},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << Quote(c.in);
    EXPECT_EQ(d.width, c.width) << Quote(c.in);
  }
  EXPECT_EQ(RuneCount("a\u00e9\u4e16\xff"), 4u);
}

TEST(QuoteTest, TimeTextEscapesEveryNonASCIIByte) {
  EXPECT_EQ(QuoteTimeText(R"(1"h\)"), R"("1\"h\\")");
  EXPECT_EQ(QuoteTimeText("5\u00b5"), R"("5\xc2\xb5")");
  EXPECT_EQ(QuoteTimeText("a\tb"), R"("a\x09b")");
}

}  // namespace
}  // namespace zt::platform::gofmt
