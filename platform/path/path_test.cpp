#include "platform/path/path.h"

#include <gtest/gtest.h>

namespace zt::platform::path {
namespace {

TEST(CleanRootedTest, Cases) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"a", "/a"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/sdk/../sdk/trelxServiceVersions.xml", "/sdk/trelxServiceVersions.xml"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanRooted(c.in), c.want) << c.in;
}

TEST(CleanTest, RootedOnlyWhenTheInputIs) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},          {".", "."},         {"a", "a"},          {"a//b/./../c/", "a/c"},
      {"/", "/"},         {"/../a", "/a"},    {"a/..", "."},       {"../a", "../a"},
      {"a/../../b", "../b"}, {"../../a/..", "../.."}, {"/a/b/../..", "/"}, {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(CleanTest, RootedAndRelative) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a//b/./../c/", "a/c"},
      {"./vm", "vm"},
      {"a/..", "."},
      {"../vm", "../vm"},
      {"../x/..", ".."},
      {"a/../../b", "../b"},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/../../a", "/a"},
      {".hidden/x", ".hidden/x"},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(JoinTest, SkipsEmptyPartsAndCleans) {
  EXPECT_EQ(Join({"a", "b"}), "a/b");
  EXPECT_EQ(Join({"a/", "/b/"}), "a/b");
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join({"a", ""}), "a");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a/b", "../c"}), "a/c");
  EXPECT_EQ(Join({"/", "a"}), "/a");
}

TEST(JoinTest, EmptyElementsAreLeftOut) {
  EXPECT_EQ(Join({"/dc1/vm", "web"}), "/dc1/vm/web");
  EXPECT_EQ(Join({"/dc1/vm/", "web"}), "/dc1/vm/web");
  EXPECT_EQ(Join({"", "web"}), "web");
  EXPECT_EQ(Join({"/dc1", ""}), "/dc1");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"/", ".."}), "/");
  EXPECT_EQ(Join({"a", "../b"}), "b");
}

TEST(BaseTest, LastElement) {
  struct Case {
    std::string_view p, want;
  } cases[] = {{"/dc1/vm/web", "web"}, {"/dc1/vm/", "vm"}, {"web", "web"}, {"/", "/"},
               {"///", "/"},           {"", "."},          {"a//b//", "b"}};
  for (const Case& c : cases)
    EXPECT_EQ(Base(c.p), c.want) << c.p;
}

}  // namespace
}  // namespace zt::platform::path

namespace zt::platform::path {
namespace match_test {
namespace {

enum Want { kNo, kYes, kBad };

TEST(MatchTest, Patterns) {
  struct Case {
    std::string_view pattern, name;
    Want want;
  };
  const Case cases[] = {
      {"abc", "abc", kYes}, {"*", "abc", kYes}, {"*c", "abc", kYes}, {"a*", "a", kYes}, {"a*", "abc", kYes},
      {"a*", "ab/c", kNo}, {"*", "a/b", kNo}, {"a*/b", "abc/b", kYes}, {"a*/b", "a/c/b", kNo},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", kYes}, {"a*b*c*d*e*/f", "axbxcxdxexxx/f", kYes},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", kNo}, {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", kNo},
      {"a*b?c*x", "abxbbxdbxebxczzx", kYes}, {"a*b?c*x", "abxbbxdbxebxczzy", kNo}, {"*x", "xxx", kYes},
      {"db-*", "db-1", kYes}, {"db-*", "db-prod", kYes}, {"db-*", "web-db-1", kNo}, {"db-*", "db-/x", kNo},
      {"web", "web", kYes}, {"web", "web1", kNo}, {"", "", kYes}, {"", "a", kNo},
      {"ab[c]", "abc", kYes}, {"ab[b-d]", "abc", kYes}, {"ab[e-g]", "abc", kNo}, {"ab[^c]", "abc", kNo},
      {"ab[^b-d]", "abc", kNo}, {"ab[^e-g]", "abc", kYes}, {"a\\*b", "a*b", kYes}, {"a\\*b", "ab", kNo},
      {"a?b", "a\u263ab", kYes}, {"a[^a]b", "a\u263ab", kYes}, {"a???b", "a\u263ab", kNo},
      {"[a-\u03b6]*", "\u03b1", kYes}, {"*[a-\u03b6]", "A", kNo}, {"a?b", "a/b", kNo}, {"a*b", "a/b", kNo},
      {"[\\]a]", "]", kYes}, {"[\\-]", "-", kYes}, {"[x\\-]", "x", kYes}, {"[x\\-]", "-", kYes},
      {"[x\\-]", "z", kNo}, {"[\\-x]", "-", kYes}, {"[\\-x]", "a", kNo},
      // Malformed patterns, also where the part before the fault already failed.
      {"[]a]", "]", kBad}, {"[-]", "-", kBad}, {"[x-]", "x", kBad}, {"[-x]", "x", kBad}, {"\\", "a", kBad},
      {"[a-b-c]", "a", kBad}, {"[", "a", kBad}, {"[^", "a", kBad}, {"[^bc", "a", kBad}, {"a[", "a", kBad},
      {"a[", "ab", kBad}, {"a[", "x", kBad}, {"a/b[", "x", kBad}, {"x*[", "y", kBad},
  };
  for (const Case& c : cases) {
    Result<bool> got = Match(c.pattern, c.name);
    if (c.want == kBad) {
      ASSERT_FALSE(got.has_value()) << c.pattern << " " << c.name;
      EXPECT_TRUE(errors::Is(got.error(), BadPattern()));
      EXPECT_EQ(got.error().Message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got.has_value()) << c.pattern << " " << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want == kYes) << c.pattern << " " << c.name;
    }
  }
}

}  // namespace
}  // namespace match_test
}  // namespace zt::platform::path

namespace zt::platform::path {
namespace {

TEST(QuoteMetaTest, AQuotedNameMatchesOnlyItself) {
  struct Case {
    std::string name, quoted;
    std::string other;  // a name the bare pattern would match
  } cases[] = {
      {"web*", "web\\*", "web1"},
      {"a?c", "a\\?c", "abc"},
      {"[ab]", "\\[ab\\]", "a"},
      {"x\\y", "x\\\\y", "xy"},
      {"plain", "plain", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteMeta(c.name), c.quoted);
    EXPECT_TRUE(*Match(QuoteMeta(c.name), c.name)) << c.name;
    if (!c.other.empty()) {
      EXPECT_FALSE(*Match(QuoteMeta(c.name), c.other)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zt::platform::path
