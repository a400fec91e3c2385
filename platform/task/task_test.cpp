#include "platform/task/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/timex/fake_clock.h"

namespace zt::platform::task {
namespace {

using namespace std::chrono_literals;

// Generous bound for "returns promptly"; far below anything a missed wake-up would take.
constexpr auto kPrompt = 2s;

// Installs a panic handler that records reports, and restores the previous one afterwards.
class PanicRecorder {
 public:
  PanicRecorder() {
    previous_ = SetPanicHandler([this](std::string_view task, std::string_view what) {
      std::lock_guard l(mu_);
      reports_.emplace_back(std::string(task), std::string(what));
    });
  }
  ~PanicRecorder() { SetPanicHandler(std::move(previous_)); }

  std::vector<std::pair<std::string, std::string>> Reports() {
    std::lock_guard l(mu_);
    return reports_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> reports_;
  PanicHandler previous_;
};

TEST(TaskGroup, WaitJoinsAllTasksIncludingOnesStartedByTasks) {
  std::atomic<int> ran{0};
  TaskGroup g(Context::Background());
  for (int i = 0; i < 8; ++i) {
    g.Go([&](const Context&) {
      ran++;
      g.Go("child", [&](const Context&) { ran++; });
    });
  }
  g.Wait();
  EXPECT_EQ(ran.load(), 16);
  // The group can be reused after Wait().
  g.Go([&](const Context&) { ran++; });
  g.Wait();
  EXPECT_EQ(ran.load(), 17);
}

TEST(TaskGroup, ManyShortTasksAllRun) {
  std::atomic<int> ran{0};
  {
    TaskGroup g(Context::Background());
    for (int i = 0; i < 500; ++i)
      g.Go([&](const Context&) { ran++; });
  }
  EXPECT_EQ(ran.load(), 500);
}

TEST(TaskGroup, CancelEndsTheTasksContextOnly) {
  auto [parent, cancel_parent] = context::WithCancel(Context::Background());
  TaskGroup g(parent);
  std::promise<std::optional<Error>> seen;
  g.Go([&](const Context& ctx) {
    ctx.Done().Wait();
    seen.set_value(ctx.Err());
  });
  g.Cancel();
  g.Wait();
  auto err = seen.get_future().get();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(errors::Is(*err, context::Canceled()));
  EXPECT_FALSE(parent.IsDone());
}

TEST(TaskGroup, ParentCancelReachesTasks) {
  auto [parent, cancel_parent] = context::WithCancel(Context::Background());
  TaskGroup g(parent);
  std::atomic<bool> woke{false};
  g.Go([&](const Context& ctx) {
    ctx.Done().Wait();
    woke = true;
  });
  cancel_parent();
  g.Wait();
  EXPECT_TRUE(woke.load());
}

TEST(TaskGroup, DestructorCancelsAndJoins) {
  std::atomic<int> finished{0};
  {
    TaskGroup g(Context::Background());
    for (int i = 0; i < 4; ++i) {
      g.Go([&](const Context& ctx) {
        ctx.Done().Wait();
        finished++;
      });
    }
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(TaskGroup, GoAfterCancelRunsWithEndedContext) {
  TaskGroup g(Context::Background());
  g.Cancel();
  std::atomic<bool> done_at_start{false};
  g.Go([&](const Context& ctx) { done_at_start = ctx.IsDone(); });
  g.Wait();
  EXPECT_TRUE(done_at_start.load());
}

TEST(TaskGroup, EscapedExceptionsAreReportedAndOtherTasksGoOn) {
  PanicRecorder rec;
  std::atomic<bool> other_ran{false};
  {
    TaskGroup g(Context::Background());
    g.Go("parser", [](const Context&) { throw std::runtime_error("bad input"); });
    g.Go("weird", [](const Context&) { throw 42; });
    g.Go([](const Context&) { throw std::logic_error("oops"); });
    g.Wait();
    g.Go([&](const Context&) { other_ran = true; });
  }
  EXPECT_TRUE(other_ran.load());
  auto reports = rec.Reports();
  std::sort(reports.begin(), reports.end());
  using R = std::pair<std::string, std::string>;
  EXPECT_EQ(reports,
            (std::vector<R>{{"parser", "bad input"}, {"task", "oops"}, {"weird", "unknown exception"}}));
}

// A second Stop (or Wait) that comes while the first is joining the tasks returns only once they
// have ended, not as soon as it finds nothing left to take.
TEST(TaskGroup, EveryStopReturnsOnlyOnceTheTasksHaveEnded) {
  TaskGroup g(Context::Background());
  std::promise<void> cancelled, release;
  std::atomic<bool> finished{false};
  g.Go([&](const Context& ctx) {
    ctx.Done().Wait();
    cancelled.set_value();
    release.get_future().wait();
    finished = true;
  });
  std::atomic<bool> first_saw{false}, second_saw{false};
  std::jthread first([&] {
    g.Stop();
    first_saw = finished.load();
  });
  cancelled.get_future().wait();
  std::promise<void> second_done;
  std::jthread second([&] {
    g.Stop();
    second_saw = finished.load();
    second_done.set_value();
  });
  // Give the second caller the chance to return early (it must not); then let the task end.
  (void)second_done.get_future().wait_for(200ms);
  release.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(first_saw.load());
  EXPECT_TRUE(second_saw.load());
}

TEST(Panic, DefaultHandlerWritesOneLineToStderr) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(RunGuarded("loader", [] { throw std::runtime_error("disk gone"); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "task loader: uncaught exception: disk gone\n");
}

TEST(Panic, ThrowingHandlerIsContained) {
  auto previous =
      SetPanicHandler([](std::string_view, std::string_view) { throw std::runtime_error("handler"); });
  EXPECT_FALSE(RunGuarded("x", [] { throw std::runtime_error("first"); }));
  EXPECT_TRUE(RunGuarded("x", [] {}));
  SetPanicHandler(std::move(previous));
}

TEST(Sleep, FullTimeWhenContextRuns) {
  auto start = Clock::now();
  EXPECT_TRUE(Sleep(Context::Background(), 5ms));
  EXPECT_GE(Clock::now() - start, 5ms);
  EXPECT_TRUE(Sleep(Context::Background(), Clock::duration::zero()));
}

TEST(Sleep, WakesWhenContextEnds) {
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  auto start = Clock::now();
  std::jthread canceller([&] { cancel(); });
  EXPECT_FALSE(Sleep(ctx, 1h));
  EXPECT_FALSE(SleepUntil(ctx, Clock::time_point::max()));
  EXPECT_LT(Clock::now() - start, kPrompt);

  auto [timed, c2] = context::WithTimeout(Context::Background(), 10ms);
  EXPECT_FALSE(Sleep(timed, Clock::duration::max()));
}

TEST(Ticker, KeepsItsPhaseWhateverTheConsumerDoes) {
  const auto period = 50ms;
  const auto start = Clock::now();
  Ticker t(period, start);
  // After a wait that returned by `woke`: the next tick is `expected` when the wait returned within
  // a period of its tick. A busy machine may wake the consumer later than that; then it has fallen
  // behind, and the next tick is a later one on the same phase.
  auto expect_next = [&](Clock::time_point expected, Clock::time_point woke) {
    EXPECT_EQ((t.Next() - start) % period, Clock::duration::zero());
    if (woke < expected) {
      EXPECT_EQ(t.Next(), expected);
    } else {
      EXPECT_GT(t.Next(), expected);
    }
  };
  EXPECT_EQ(t.Next(), start + period);
  ASSERT_TRUE(t.Wait(Context::Background()));
  EXPECT_GE(Clock::now(), start + period);
  expect_next(start + 2 * period, Clock::now());

  // A slow consumer misses ticks 2..4: it gets one late tick, then the schedule is back on the
  // original phase rather than restarting from the late wake-up.
  std::this_thread::sleep_for(3 * period + period / 2);
  auto late = Clock::now();
  ASSERT_TRUE(t.Wait(Context::Background()));
  auto after = Clock::now();
  auto next = t.Next();
  EXPECT_EQ((next - start) % period, Clock::duration::zero());
  EXPECT_GT(next, late);
  EXPECT_LE(next, after + period);

  ASSERT_TRUE(t.Wait(Context::Background()));
  EXPECT_GE(Clock::now(), next);
  expect_next(next + period, Clock::now());
}

TEST(Ticker, WaitReturnsFalseWhenContextEnds) {
  Ticker t(1h);
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10ms);
  auto start = Clock::now();
  EXPECT_FALSE(t.Wait(ctx));
  EXPECT_LT(Clock::now() - start, kPrompt);
  auto before = t.Next();
  EXPECT_FALSE(t.Wait(ctx));  // already ended: no tick consumed
  EXPECT_EQ(t.Next(), before);
}

TEST(Ticker, ResetWakesAWaiterWithTheNewPeriod) {
  Ticker t(1h);
  std::promise<bool> ticked;
  std::jthread waiter([&] { ticked.set_value(t.Wait(Context::Background())); });
  t.Reset(1ms);
  auto f = ticked.get_future();
  ASSERT_EQ(f.wait_for(kPrompt), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(t.Period(), 1ms);
}

TEST(Ticker, RejectsNonPositivePeriod) {
  EXPECT_THROW(Ticker(0ms), std::invalid_argument);
  Ticker t(1s);
  EXPECT_THROW(t.Reset(-1ms), std::invalid_argument);
}

TEST(Timer, RunsCallbackAfterDelay) {
  std::promise<Clock::time_point> fired;
  auto start = Clock::now();
  Timer t(5ms, [&] { fired.set_value(Clock::now()); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kPrompt), std::future_status::ready);
  EXPECT_GE(f.get() - start, 5ms);
  EXPECT_FALSE(t.Stop());
}

TEST(Timer, StopPreventsTheCall) {
  std::atomic<bool> called{false};
  {
    Timer t(1h, [&] { called = true; });
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.Stop());
  }
  EXPECT_FALSE(called.load());
  {
    Timer t(1h, [&] { called = true; });  // destroyed pending: stops, does not fire, does not hang
  }
  EXPECT_FALSE(called.load());
}

TEST(Timer, CallbackExceptionIsReported) {
  PanicRecorder rec;
  std::promise<void> ran;
  {
    Timer t(0ms, [&] {
      ran.set_value();
      throw std::runtime_error("boom");
    });
    ASSERT_EQ(ran.get_future().wait_for(kPrompt), std::future_status::ready);
  }
  using R = std::pair<std::string, std::string>;
  EXPECT_EQ(rec.Reports(), (std::vector<R>{{"timer", "boom"}}));
}

TEST(Until, RepeatsUntilContextEndsAndSurvivesExceptions) {
  PanicRecorder rec;
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  int runs = 0;
  Until(
      ctx,
      [&](const Context& c) {
        EXPECT_FALSE(c.IsDone());
        ++runs;
        if (runs == 1) throw std::runtime_error("first run fails");
        if (runs == 3) cancel();
      },
      1ms, "resync");
  EXPECT_EQ(runs, 3);
  using R = std::pair<std::string, std::string>;
  EXPECT_EQ(rec.Reports(), (std::vector<R>{{"resync", "first run fails"}}));
}

TEST(Until, LongPeriodIsCutShortByCancel) {
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10ms);
  int runs = 0;
  auto start = Clock::now();
  Until(
      ctx, [&](const Context&) { ++runs; }, 1h);
  EXPECT_EQ(runs, 1);
  EXPECT_LT(Clock::now() - start, kPrompt);
  Until(
      ctx, [&](const Context&) { ++runs; }, 1ms);  // ended context: fn never starts
  EXPECT_EQ(runs, 1);
}

// ---- on an injected clock: the tests move the clock; nothing waits for real time to pass ----

// Runs f on a thread of its own; Ready() tells whether it has returned, waiting at most kPrompt.
class Async {
 public:
  explicit Async(std::function<void()> f) : done_(done_p_.get_future()), t_([this, f = std::move(f)] {
    f();
    done_p_.set_value();
  }) {}
  bool Ready() { return done_.wait_for(kPrompt) == std::future_status::ready; }

 private:
  std::promise<void> done_p_;
  std::future<void> done_;
  std::jthread t_;
};

TEST(ClockTicker, TicksOnTheClocksScheduleAndKeepsItsPhase) {
  timex::FakeClock clock;
  const auto start = clock.Now();
  ClockTicker t(clock, 1h);
  EXPECT_EQ(t.Next(), start + 1h);
  {
    std::atomic<bool> ticked{false};
    Async waiter([&] { ticked = t.Wait(Context::Background()); });
    ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
    clock.Advance(1h - 1ns);
    EXPECT_EQ(clock.Sleepers(), 1u);  // not yet
    clock.Advance(1ns);
    ASSERT_TRUE(waiter.Ready());
    EXPECT_TRUE(ticked.load());
  }
  EXPECT_EQ(t.Next(), start + 2h);
  // A consumer 2.5 periods late gets one tick at once; the next stays on the phase.
  clock.Advance(150min);
  ASSERT_TRUE(t.Wait(Context::Background()));
  EXPECT_EQ(t.Next(), start + 4h);
  {
    Async waiter([&] { EXPECT_TRUE(t.Wait(Context::Background())); });
    ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
    clock.Advance(30min);
    ASSERT_TRUE(waiter.Ready());
  }
  EXPECT_EQ(t.Next(), start + 5h);
  EXPECT_THROW(ClockTicker(clock, 0ns), std::invalid_argument);
}

TEST(ClockTicker, CancelEndsTheWaitWithoutATick) {
  timex::FakeClock clock;
  ClockTicker t(clock, 24h);
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  std::atomic<bool> ticked{true};
  Async waiter([&, ctx = ctx] { ticked = t.Wait(ctx); });
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  auto before = t.Next();
  cancel();
  ASSERT_TRUE(waiter.Ready());
  EXPECT_FALSE(ticked.load());
  EXPECT_FALSE(t.Wait(ctx));
  EXPECT_EQ(t.Next(), before);
}

TEST(Until, OnAClockWaitsThePeriodAfterEachRunAndEndsOnCancel) {
  timex::FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  TaskGroup g(Context::Background());
  g.Go("poll", [&](const Context& ctx) {
    Until(
        ctx, clock,
        [&](const Context&) {
          std::lock_guard l(mu);
          ++runs;
          cv.notify_all();
        },
        10min, "poll");
  });
  auto runsReach = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, kPrompt, [&] { return runs >= n; });
  };
  ASSERT_TRUE(runsReach(1));  // the first run at once
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  clock.Advance(10min - 1ns);
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1ns);
  ASSERT_TRUE(runsReach(2));
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  Async stop([&] { g.Stop(); });  // while it waits for the next period
  ASSERT_TRUE(stop.Ready());
  std::lock_guard l(mu);
  EXPECT_EQ(runs, 2);
}

// A timer whose callback counts its calls and records the clock's time of each.
class ClockTimerTest : public ::testing::Test {
 protected:
  bool FiredTimes(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, kPrompt, [&] { return fired.size() >= n; });
  }
  std::vector<timex::SysTime> Fired() {
    std::lock_guard l(mu);
    return fired;
  }
  void Fire() {
    std::lock_guard l(mu);
    fired.push_back(clock.Now());
    cv.notify_all();
  }

  timex::FakeClock clock;
  const timex::SysTime start = clock.Now();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<timex::SysTime> fired;
};

TEST_F(ClockTimerTest, FiresAtTheTimeSetLast) {
  ClockTimer t(clock, [&](const Context&) { Fire(); });
  EXPECT_FALSE(t.Armed());
  EXPECT_EQ(clock.Sleepers(), 0u);  // unarmed: no wait on the clock

  // Moved earlier while it waits: it fires at the new time, once.
  t.Reset(start + 1h);
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  t.Reset(start + 1min);
  EXPECT_TRUE(t.Armed());
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  clock.Advance(1min);
  ASSERT_TRUE(FiredTimes(1));
  EXPECT_FALSE(t.Armed());

  // Moved later: the first time passes without a call.
  t.Reset(start + 2min);
  t.Reset(start + 1h);
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  clock.Advance(1min);
  ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
  clock.Advance(58min);
  ASSERT_TRUE(FiredTimes(2));

  // A time already passed fires at once.
  t.Reset(start);
  ASSERT_TRUE(FiredTimes(3));
  t.Stop();
  EXPECT_EQ(Fired(), (std::vector<timex::SysTime>{start + 1min, start + 1h, start + 1h}));
}

TEST_F(ClockTimerTest, TheCallbackMayArmTheNextRun) {
  ClockTimer* self = nullptr;
  auto t = std::make_unique<ClockTimer>(clock, [&](const Context&) {
    Fire();
    if (Fired().size() < 3) self->Reset(clock.Now() + 1h);
  });
  self = t.get();
  t->Reset(start + 1h);
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
    clock.Advance(1h);
    ASSERT_TRUE(FiredTimes(n));
  }
  EXPECT_FALSE(t->Armed());
  t.reset();
  EXPECT_EQ(Fired(), (std::vector<timex::SysTime>{start + 1h, start + 2h, start + 3h}));
}

TEST_F(ClockTimerTest, StopEndsAWaitAndWaitsForACallInProgress) {
  {
    ClockTimer t(clock, [&](const Context&) { Fire(); });
    t.Reset(start + 24h);
    ASSERT_TRUE(clock.WaitForSleepers(1, kPrompt));
    Async stop([&] { t.Stop(); });
    ASSERT_TRUE(stop.Ready());
    EXPECT_FALSE(t.Armed());
    t.Reset(start);  // stopped for good
    EXPECT_FALSE(t.Armed());
  }
  EXPECT_TRUE(Fired().empty());

  // A callback in progress has its context ended (its calls to peers end) and is waited for.
  std::promise<void> entered, ended, release;
  std::atomic<bool> returned{false};
  ClockTimer t(clock, [&](const Context& ctx) {
    entered.set_value();
    ctx.Done().Wait();
    ended.set_value();
    release.get_future().wait();
    returned = true;
  });
  t.Reset(start);
  entered.get_future().wait();
  std::atomic<bool> saw{false};
  std::jthread stopper([&] {
    t.Stop();
    saw = returned.load();
  });
  ASSERT_EQ(ended.get_future().wait_for(kPrompt), std::future_status::ready);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(saw.load());
}

TEST_F(ClockTimerTest, StopFromTheCallbackAndExceptionsAreReported) {
  PanicRecorder rec;
  ClockTimer* self = nullptr;
  auto t = std::make_unique<ClockTimer>(
      clock,
      [&](const Context&) {
        self->Stop();  // does not wait for itself
        Fire();
        throw std::runtime_error("cleanup failed");
      },
      "cleanup");
  self = t.get();
  t->Reset(start);
  ASSERT_TRUE(FiredTimes(1));
  t.reset();
  using R = std::pair<std::string, std::string>;
  EXPECT_EQ(rec.Reports(), (std::vector<R>{{"cleanup", "cleanup failed"}}));
}

}  // namespace
}  // namespace zt::platform::task
