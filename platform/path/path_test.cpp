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

}  // namespace
}  // namespace zt::platform::path
