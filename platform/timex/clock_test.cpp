#include "platform/timex/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/timex/fake_clock.h"

namespace zt::platform::timex {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // upper bound for waits on other threads; never reached when all is well

SysTime At(int y, unsigned m, unsigned d) {
  return SysTime(std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)));
}

// Runs SleepUntil on another thread; the future gives its result.
std::future<bool> SleepAsync(const Clock& clock, const Context& ctx, SysTime until) {
  return std::async(std::launch::async, [&clock, ctx, until] { return clock.SleepUntil(ctx, until); });
}

TEST(FakeClockTest, MovesOnlyWhenTold) {
  FakeClock clock(At(2030, 6, 1));
  EXPECT_EQ(clock.Now(), At(2030, 6, 1));
  clock.Advance(36h);
  EXPECT_EQ(clock.Now(), At(2030, 6, 2) + 12h);
  clock.Set(At(2000, 1, 1));
  EXPECT_EQ(clock.Now(), At(2000, 1, 1));
  EXPECT_EQ(FakeClock().Now(), At(2024, 1, 1));
}

TEST(FakeClockTest, SleepReturnsAtOnceWhenTimeHasPassedOrContextEnded) {
  FakeClock clock;
  EXPECT_TRUE(clock.SleepUntil(Context::Background(), clock.Now()));
  EXPECT_TRUE(clock.SleepFor(Context::Background(), -1s));
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(clock.SleepFor(ctx, 1h));
  EXPECT_TRUE(clock.SleepFor(ctx, 0s));  // a due time wins over the ended context
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClockTest, DayLongSleepWakesWhenTheTimeIsReached) {
  FakeClock clock;
  auto slept = SleepAsync(clock, Context::Background(), clock.Now() + 24h);
  ASSERT_TRUE(clock.WaitForSleepers(1, kWait));
  clock.Advance(24h - 1ns);
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_EQ(slept.wait_for(0s), std::future_status::timeout);
  clock.Advance(1ns);
  EXPECT_EQ(clock.Sleepers(), 0u);  // counted out before Advance returns
  ASSERT_EQ(slept.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(slept.get());
}

TEST(FakeClockTest, AdvanceWakesOnlyTheSleepersThatAreDue) {
  FakeClock clock;
  SysTime start = clock.Now();
  auto hour = SleepAsync(clock, Context::Background(), start + 1h);
  auto day = SleepAsync(clock, Context::Background(), start + 24h);
  auto week = SleepAsync(clock, Context::Background(), start + 7 * 24h);
  ASSERT_TRUE(clock.WaitForSleepers(3, kWait));

  clock.Advance(2h);
  EXPECT_EQ(clock.Sleepers(), 2u);
  EXPECT_TRUE(hour.get());
  // Going back wakes nobody; Set past a time does.
  clock.Set(start);
  EXPECT_EQ(clock.Sleepers(), 2u);
  clock.Set(start + 48h);
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_TRUE(day.get());
  EXPECT_EQ(week.wait_for(0s), std::future_status::timeout);
  clock.Advance(7 * 24h);
  EXPECT_TRUE(week.get());
}

TEST(FakeClockTest, CancellingTheContextWakesTheSleeperWithFalse) {
  FakeClock clock;
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  auto slept = SleepAsync(clock, ctx, clock.Now() + 1h);
  ASSERT_TRUE(clock.WaitForSleepers(1, kWait));
  cancel();
  EXPECT_EQ(clock.Sleepers(), 0u);  // counted out in the cancelling thread
  EXPECT_FALSE(slept.get());
}

TEST(FakeClockTest, RepeatingTimerRunsOncePerAdvance) {
  // A ticker-like loop: each Advance must release exactly one round, and the next
  // WaitForSleepers must see the new sleep, not the old one.
  FakeClock clock;
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  std::atomic<int> rounds = 0;
  std::jthread ticker([&clock, &rounds, ctx = ctx] {
    while (clock.SleepFor(ctx, 6h))
      ++rounds;
  });
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(clock.WaitForSleepers(1, kWait)) << "round " << i;
    clock.Advance(6h);
    ASSERT_TRUE(clock.WaitForSleepers(1, kWait)) << "round " << i;
    EXPECT_EQ(rounds.load(), i);
  }
  cancel();
  ticker.join();
  EXPECT_EQ(rounds.load(), 5);
}

TEST(FakeClockTest, WaitForSleepersTimesOut) {
  FakeClock clock;
  EXPECT_FALSE(clock.WaitForSleepers(1, 1ms));
  EXPECT_TRUE(clock.WaitForSleepers(0, 0s));
}

TEST(RealClockTest, SleepsAndWakesOnCancel) {
  Clock& clock = RealClock();
  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.SleepFor(Context::Background(), 2ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2ms);

  auto [ctx, cancel] = context::WithCancel(Context::Background());
  auto slept = SleepAsync(clock, ctx, clock.Now() + 1h);
  cancel();
  ASSERT_EQ(slept.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(slept.get());

  auto [timed, stop] = context::WithTimeout(Context::Background(), 1ms);
  EXPECT_FALSE(clock.SleepFor(timed, 1h));
  stop();
}

}  // namespace
}  // namespace zt::platform::timex
