#include "platform/strings/strings.h"

#include <gtest/gtest.h>

namespace zt::platform::strings {
namespace {

TEST(TrimTest, CutsOnlyTheGivenBytesAtBothEnds) {
  struct Case {
    std::string_view in, cutset, both, left, right;
  };
  const Case cases[] = {
      {" \ta b\t ", " \t", "a b", "a b\t ", " \ta b"},
      {"xxaxx", "x", "a", "axx", "xxa"},
      {"   ", " ", "", "", ""},
      {"", " ", "", "", ""},
      {"a", "", "a", "a", "a"},
      {"\r\n v \n", " \t", "\r\n v \n", "\r\n v \n", "\r\n v \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in, c.cutset), c.both) << c.in;
    EXPECT_EQ(TrimLeft(c.in, c.cutset), c.left) << c.in;
    EXPECT_EQ(TrimRight(c.in, c.cutset), c.right) << c.in;
  }
}

TEST(TrimTest, SpaceIsTheSixASCIISpaces) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\rkey = v\r\n"), "key = v");
  EXPECT_EQ(TrimSpace("\x85 a \xa0"), "\x85 a \xa0");  // bytes outside ASCII stay
  EXPECT_EQ(TrimSpace(" \t "), "");
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(IsASCIISpace(ch), kASCIISpace.find(ch) != std::string_view::npos) << c;
  }
}

TEST(CaseTest, FoldsASCIILettersOnly) {
  EXPECT_EQ(ToLower("Content-LENGTH \xc3\x89"), "content-length \xc3\x89");
  EXPECT_EQ(ToUpper("en-us@\xc3\xa9"), "EN-US@\xc3\xa9");
  EXPECT_TRUE(EqualFold("Set-Cookie", "set-COOKIE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Cookie", "Cookies"));
  EXPECT_FALSE(EqualFold("@", "`"));  // one bit apart, but not letters
  EXPECT_FALSE(EqualFold("[", "{"));
  EXPECT_FALSE(EqualFold("\xc3\x89", "\xc3\xa9"));

  EXPECT_TRUE(HasPrefixFold("Bearer abc", "bearer "));
  EXPECT_TRUE(HasPrefixFold("x", ""));
  EXPECT_FALSE(HasPrefixFold("Bear", "bearer"));
  EXPECT_TRUE(ContainsFold("X-Session-Id", "session"));
  EXPECT_TRUE(ContainsFold("abc", ""));
  EXPECT_FALSE(ContainsFold("X-Sess", "session"));
}

TEST(SplitTest, KeepsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Split("", ','), V{""});
  EXPECT_EQ(Split("a", ','), V{"a"});
  EXPECT_EQ(Split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(Split(",a,", ','), (V{"", "a", ""}));
}

TEST(JoinTest, SeparatorOnlyBetweenParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Join(V{}, ","), "");
  EXPECT_EQ(Join(V{""}, ","), "");
  EXPECT_EQ(Join(V{"", ""}, ","), ",");
  EXPECT_EQ(Join(V{"a"}, ", "), "a");
  EXPECT_EQ(Join(V{"a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(Join({"x", "y", "z"}, ""), "xyz");
  // Join undoes Split.
  for (std::string_view s : {"", "a", ",a,", "a,,b"}) EXPECT_EQ(Join(Split(s, ','), ","), s);
}

TEST(JoinTest, TextsOfElements) {
  const std::vector<int> numbers = {3, 10, 7};
  EXPECT_EQ(Join(numbers, "+", [](int n) { return std::to_string(n); }), "3+10+7");
  EXPECT_EQ(Join(std::vector<int>{}, "+", [](int n) { return std::to_string(n); }), "");
  const char* names[] = {"a", "b"};
  EXPECT_EQ(Join(names, "/"), "a/b");
}

}  // namespace
}  // namespace zt::platform::strings
