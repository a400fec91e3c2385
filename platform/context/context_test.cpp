#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zt::platform::context {
namespace {

using namespace std::chrono_literals;

inline constexpr Key<std::string> kOperation{"operation"};
inline constexpr Key<int> kAttempt{"attempt"};

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.IsDone());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Done().WaitFor(1ms));
  EXPECT_TRUE(bg.Check());
}

TEST(Context, CancelEndsChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_gc] = WithCancel(child);

  cancel_child();
  EXPECT_TRUE(child.IsDone());
  EXPECT_TRUE(grandchild.IsDone());
  EXPECT_FALSE(parent.IsDone());
  EXPECT_TRUE(errors::Is(*grandchild.Err(), Canceled()));
  EXPECT_EQ(child.Err()->Message(), "context canceled");

  cancel_parent();
  cancel_parent();  // idempotent
  EXPECT_TRUE(parent.IsDone());
  EXPECT_FALSE(child.Check());
}

TEST(Context, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, c2] = WithCancel(parent);
  EXPECT_TRUE(child.IsDone());
  auto [timed, c3] = WithTimeout(parent, 1h);
  EXPECT_TRUE(errors::Is(*timed.Err(), Canceled()));
}

TEST(Context, DeadlineFiresAndPropagates) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  auto [child, c2] = WithCancel(ctx);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  EXPECT_TRUE(child.Done().WaitFor(5s));
  EXPECT_TRUE(errors::Is(*child.Err(), DeadlineExceeded()));
  EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
  EXPECT_EQ(*ctx.Remaining(), Clock::duration::zero());
}

TEST(Context, EarlierParentDeadlineWins) {
  auto [parent, c1] = WithTimeout(Context::Background(), 20ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  auto [shorter, c3] = WithTimeout(parent, 1ms);
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  EXPECT_TRUE(child.Done().WaitFor(5s));
  EXPECT_TRUE(errors::Is(*child.Err(), DeadlineExceeded()));
}

TEST(Context, PastDeadlineIsEndedAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(ctx.IsDone());
  EXPECT_TRUE(errors::Is(*ctx.Err(), DeadlineExceeded()));
}

TEST(Context, ValuesAreTypedAndShadowed) {
  Context base = Context::Background().WithValue(kOperation, std::string("op-1"));
  Context inner = base.WithValue(kOperation, std::string("op-2")).WithValue(kAttempt, 3);
  EXPECT_EQ(*base.Value(kOperation), "op-1");
  EXPECT_EQ(*inner.Value(kOperation), "op-2");
  EXPECT_EQ(*inner.Value(kAttempt), 3);
  EXPECT_EQ(base.Value(kAttempt), nullptr);
  auto [cancellable, cancel] = WithCancel(inner);
  EXPECT_EQ(*cancellable.Value(kAttempt), 3);
}

TEST(Context, WithoutCancelKeepsValuesDropsCancellation) {
  auto [ctx, cancel] = WithTimeout(Context::Background().WithValue(kAttempt, 7), 1h);
  Context detached = WithoutCancel(ctx);
  cancel();
  EXPECT_TRUE(ctx.IsDone());
  EXPECT_FALSE(detached.IsDone());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_EQ(*detached.Value(kAttempt), 7);
}

// A wait under UntilDrained ends with the drain or with the request; Draining tells which.
TEST(Context, UntilDrainedEndsOnTheDrainOrTheRequest) {
  {
    auto [drain, start_drain] = WithCancel(Context::Background());
    auto [request, end_request] = WithCancel(WithDrain(Context::Background(), drain.Done()));
    auto [wait, stop_waiting] = UntilDrained(request.WithValue(kAttempt, 1));
    EXPECT_FALSE(wait.IsDone());
    start_drain();
    EXPECT_TRUE(wait.Done().WaitFor(5s));
    EXPECT_TRUE(Draining(wait));
    EXPECT_FALSE(request.IsDone()) << "the drain leaves the request itself running";
    EXPECT_EQ(*wait.Value(kAttempt), 1);
  }
  {
    auto [drain, start_drain] = WithCancel(Context::Background());
    auto [request, end_request] = WithCancel(WithDrain(Context::Background(), drain.Done()));
    auto [wait, stop_waiting] = UntilDrained(request);
    end_request();
    EXPECT_TRUE(wait.Done().WaitFor(5s));
    EXPECT_FALSE(Draining(wait));
  }
  {
    // Already drained: the wait starts ended. Without a drain signal it is a plain child.
    auto [drain, start_drain] = WithCancel(Context::Background());
    start_drain();
    auto [wait, stop_waiting] = UntilDrained(WithDrain(Context::Background(), drain.Done()));
    EXPECT_TRUE(wait.IsDone());
    auto [plain, cancel] = UntilDrained(Context::Background());
    EXPECT_FALSE(Draining(plain));
    cancel();
    EXPECT_TRUE(plain.IsDone());
  }
}

TEST(Context, OnDoneRunsOnceAndUnregisters) {
  std::atomic<int> calls{0};
  auto [ctx, cancel] = WithCancel(Context::Background());
  {
    auto reg = ctx.Done().OnDone([&] { calls++; });
    auto gone = ctx.Done().OnDone([&] { calls += 100; });
    gone.reset();
    std::thread t([&, c = cancel] { c(); });
    t.join();
  }
  EXPECT_EQ(calls.load(), 1);
  auto late = ctx.Done().OnDone([&] { calls++; });  // already ended: runs at once
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, WaitWakesOnCancelFromOtherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  ctx.Done().Wait();
  EXPECT_TRUE(ctx.IsDone());
  t.join();
}

TEST(Context, ManyShortLivedContextsDoNotLeakTimers) {
  // Contexts dropped before their deadline remove their timer entries.
  for (int i = 0; i < 10000; i++) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
    cancel();
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  EXPECT_TRUE(ctx.Done().WaitFor(5s));
}

}  // namespace
}  // namespace zt::platform::context
