#include "platform/random/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace zt::platform::random {
namespace {

TEST(CryptoRandomTest, FillsEveryByteAndDiffersEachTime) {
  // A buffer whose tail stays zero would show a short fill.
  std::vector<unsigned char> big(1 << 20, 0);
  ASSERT_TRUE(Fill(big).has_value());
  EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](unsigned char c) { return c != 0; }));

  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(Fill(a, sizeof a).has_value());
  ASSERT_TRUE(Fill(b, sizeof b).has_value());
  EXPECT_FALSE(std::equal(std::begin(a), std::end(a), std::begin(b)));

  auto bytes = Bytes(24);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 24u);
  EXPECT_EQ(Bytes(0).value(), "");
  EXPECT_TRUE(Fill(nullptr, 0).has_value());
}

TEST(PseudoRandomTest, RangesHold) {
  std::set<std::size_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::size_t k = pseudo::Index(5);
    ASSERT_LT(k, 5u);
    seen.insert(k);
    ASSERT_EQ(pseudo::Index(1), 0u);
    const double f = pseudo::Float64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    ASSERT_GE(pseudo::Int31(), 0);
  }
  EXPECT_EQ(seen.size(), 5u) << "every index is drawn";
}

TEST(PseudoRandomTest, NormalHasMeanZeroAndDeviationOne) {
  constexpr int kDraws = 20000;
  double sum = 0, squares = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double x = pseudo::Normal();
    sum += x;
    squares += x * x;
  }
  const double mean = sum / kDraws;
  const double deviation = std::sqrt(squares / kDraws - mean * mean);
  // Far outside what chance gives for this many draws (the mean's error is about 0.007).
  EXPECT_NEAR(mean, 0.0, 0.1);
  EXPECT_NEAR(deviation, 1.0, 0.1);
}

TEST(PseudoRandomTest, ThreadsDrawDifferentSequences) {
  std::vector<std::uint64_t> first(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < first.size(); ++i) {
    threads.emplace_back([&first, i] { first[i] = pseudo::Uint64(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::uint64_t>(first.begin(), first.end()).size(), first.size());
}

TEST(PseudoRandomDeathTest, IndexOfAnEmptyRangeIsAFault) {
  EXPECT_DEATH(pseudo::Index(0), "Index of an empty range");
}

}  // namespace
}  // namespace zt::platform::random
