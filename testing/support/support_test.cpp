#include "testing/support/support.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

TEST(TempDirTest, WritesPrivateFilesAndRemovesThemOnDestruction) {
  std::filesystem::path root;
  {
    auto dir = TempDir::Create();
    ASSERT_TRUE(dir) << dir.error().Message();
    TempDir moved = std::move(*dir);
    root = moved.path();
    auto p = moved.Write("key.pem", "secret");
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadFile(*p), "secret");
    auto perms = std::filesystem::status(*p).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(dir->path().empty());  // moved from
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(ReadFile(root / "key.pem"), "");
}

}  // namespace
}  // namespace zt::test
