#include "testing/support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(EventuallyTest, WaitsForAnotherThreadAndGivesUpAtTheDeadline) {
  using namespace std::chrono_literals;
  std::atomic<bool> done{false};
  std::jthread setter([&] { done = true; });
  EXPECT_TRUE(Eventually([&] { return done.load(); }));

  int checks = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Eventually([&] { return ++checks < 0; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_GT(checks, 1);  // checked repeatedly, and once more at the end
}

}  // namespace
}  // namespace zt::test
