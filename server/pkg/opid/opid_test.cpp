#include "server/pkg/opid/opid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace zt::server::pkg::opid {
namespace {

TEST(OpIDTest, SubOpIDDerivation) {
  Context root = Context::Background();
  Context with_id = ContextWithNewOpID(root, "5f3a01c2");
  struct Case {
    const char* name;
    Context ctx;
    const char* id;
    std::uint32_t counter;  // value before the call
    const char* want;
  };
  const Case cases[] = {
      {"root id from a context without id", root, "", 0x5f3a01c1, "5f3a01c2"},
      {"root id is zero-padded", root, "", 0x00000009, "0000000a"},
      {"generated child uses the low 16 bits", with_id, "", 0x5f3b1233, "5f3a01c2-1234"},
      {"generated child is zero-padded", with_id, "", 0xabcd0000, "5f3a01c2-0001"},
      {"named child extends the parent", with_id, "SecretUploader-vm1", 7, "5f3a01c2-SecretUploader-vm1"},
      {"named id without parent is the name", root, "abc", 7, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetOpIDCounterForTest(c.counter);
    Context child = ContextWithSubOpID(c.ctx, c.id);
    EXPECT_EQ(OpID(child), c.want);
    ASSERT_NE(child.Value(SoapOpIDKey), nullptr);
    EXPECT_EQ(*child.Value(SoapOpIDKey), c.want);
    // Only generated ids move the counter.
    EXPECT_EQ(OpIDCounterForTest(), std::string(c.id).empty() ? c.counter + 1 : c.counter);
  }
  // The parents are unchanged.
  EXPECT_EQ(OpID(root), "");
  EXPECT_EQ(root.Value(SoapOpIDKey), nullptr);
  EXPECT_EQ(OpID(with_id), "5f3a01c2");
}

TEST(OpIDTest, SuccessiveRootIdsCount) {
  SetOpIDCounterForTest(0x5f3a01c1);
  EXPECT_EQ(OpID(ContextWithSubOpID(Context::Background(), "")), "5f3a01c2");
  EXPECT_EQ(OpID(ContextWithSubOpID(Context::Background(), "")), "5f3a01c3");
}

TEST(OpIDTest, CounterWrapsAround) {
  SetOpIDCounterForTest(0xfffffffe);
  EXPECT_EQ(GenerateOpID(""), "ffffffff");
  EXPECT_EQ(GenerateOpID(""), "00000000");
  SetOpIDCounterForTest(0xffffffff);
  EXPECT_EQ(GenerateOpID("p"), "p-0000");
}

TEST(OpIDTest, ContextWithNewOpIDSetsBothKeys) {
  Context ctx = ContextWithNewOpID(Context::Background(), "x-1");
  EXPECT_EQ(OpID(ctx), "x-1");
  ASSERT_NE(ctx.Value(SoapOpIDKey), nullptr);
  EXPECT_EQ(*ctx.Value(SoapOpIDKey), "x-1");
  // An id set only under the SOAP key is not the operation id.
  EXPECT_EQ(OpID(Context::Background().WithValue(SoapOpIDKey, std::string("s"))), "");
}

TEST(OpIDTest, ConcurrentIdsAreUnique) {
  SetOpIDCounterForTest(100);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> ids(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ids, t] {
        for (int i = 0; i < kPerThread; ++i)
          ids[t].push_back(GenerateOpID(""));
      });
    }
  }
  std::set<std::string> all;
  for (const auto& v : ids)
    all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(OpIDCounterForTest(), 100u + kThreads * kPerThread);
}

std::uint32_t NowLow32() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The seed is taken in a fresh process, where nothing has used the counter yet.
TEST(OpIDDeathTest, CounterIsSeededFromUnixSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::uint32_t before = NowLow32();
        InitOpIDCounter();
        std::uint32_t seed = OpIDCounterForTest();
        std::uint32_t after = NowLow32();
        InitOpIDCounter();  // a second call does not re-seed
        char want[16];
        std::snprintf(want, sizeof want, "%08x", seed + 1);
        bool ok = seed - before <= after - before && OpIDCounterForTest() == seed && GenerateOpID("") == want;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zt::server::pkg::opid
