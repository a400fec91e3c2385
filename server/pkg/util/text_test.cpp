#include "server/pkg/util/text.h"

#include <gtest/gtest.h>

namespace zt::server::pkg::util {
namespace {

TEST(ProcessLineBreak, NormalisesLineEnds) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"a\r\nb\rc", "a\nb\nc"}, {"a\n\rb", "a\n\nb"},  // LF CR is two breaks
      {"\r\r\n", "\n\n"},       {"line\r", "line\n"}, {"plain\ntext", "plain\ntext"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessLineBreak(c.in), c.want);
    std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(ProcessLineBreakBytes(bytes), std::vector<std::uint8_t>(c.want.begin(), c.want.end()));
  }
}

TEST(TextLists, ContainsAndContainsEmpty) {
  const std::vector<std::string> names = {"Password", "Token"};
  EXPECT_TRUE(contains("Token", names));
  EXPECT_FALSE(contains("password", names));
  EXPECT_FALSE(contains("", {}));
  EXPECT_TRUE(ContainsEmpty(std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(ContainsEmpty(names));
  EXPECT_FALSE(ContainsEmpty({}));
}

}  // namespace
}  // namespace zt::server::pkg::util
