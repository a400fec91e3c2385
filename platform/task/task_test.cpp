#include "platform/task/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace zt::platform::task
