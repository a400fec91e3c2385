#include "platform/workqueue/workqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testing/support/support.h"

namespace zt::platform::workqueue {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

// A queue whose limiter never delays, so tests see the queue's own rules.
std::shared_ptr<RateLimiter<std::string>> NoDelay() {
  return std::make_shared<ItemExponentialFailureRateLimiter<std::string>>(Clock::duration{0}, Clock::duration{0});
}

TEST(QueueTest, AddDeduplicatesWaitingItemsAndKeepsOrder) {
  Queue<std::string> q("dedup", NoDelay());
  for (auto s : {"a", "b", "a", "c", "b"}) q.Add(s);
  EXPECT_EQ(q.Len(), 3u);
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    auto item = q.Get();
    ASSERT_TRUE(item);
    got.push_back(*item);
    q.Done(*item);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(q.Len(), 0u);
}

TEST(QueueTest, ItemAddedWhileProcessingComesBackOnlyAfterDone) {
  Queue<std::string> q("dirty", NoDelay());
  q.Add("a");
  auto a = q.Get();
  ASSERT_EQ(a, "a");
  q.Add("a");
  q.Add("a");
  EXPECT_EQ(q.Len(), 0u) << "an item being processed must not be handed to a second worker";
  q.Done("a");
  EXPECT_EQ(q.Len(), 1u);
  EXPECT_EQ(q.Get(), "a");
  q.Done("a");
  EXPECT_EQ(q.Len(), 0u);
}

TEST(QueueTest, ShutDownDrainsThenReportsAndDropsLaterAdds) {
  Queue<std::string> q("shutdown", NoDelay());
  q.Add("a");
  q.AddAfter("late", 1h);
  EXPECT_EQ(q.Delayed(), 1u);
  q.ShutDown();
  q.Add("b");
  q.AddRateLimited("c");
  EXPECT_EQ(q.Delayed(), 0u);
  EXPECT_EQ(q.Get(), "a");
  EXPECT_EQ(q.Get(), std::nullopt);
  EXPECT_TRUE(q.ShuttingDown());
}

TEST(QueueTest, ShutDownWakesBlockedGet) {
  Queue<std::string> q("wake", NoDelay());
  std::atomic<bool> returned{false};
  std::optional<std::string> got{"x"};
  std::jthread t([&] {
    got = q.Get();
    returned = true;
  });
  q.ShutDown();
  ASSERT_TRUE(Eventually([&] { return returned.load(); }));
  EXPECT_EQ(got, std::nullopt);
}

TEST(QueueTest, AddAfterDeliversWhenDueAndEarlierTimeWins) {
  Queue<std::string> q("after", NoDelay());
  q.AddAfter("x", 1h);
  q.AddAfter("x", 1ms);  // the earlier time replaces the later one
  q.AddAfter("y", 1h);
  EXPECT_EQ(q.Get(), "x");
  EXPECT_EQ(q.Delayed(), 1u);
  q.Done("x");
}

TEST(RateLimiterTest, ExponentialPerItemWithForget) {
  ItemExponentialFailureRateLimiter<std::string> l(5ms, 40ms);
  std::vector<Clock::duration> got;
  for (int i = 0; i < 5; ++i) got.push_back(l.When("a"));
  EXPECT_EQ(got, (std::vector<Clock::duration>{5ms, 10ms, 20ms, 40ms, 40ms}));
  EXPECT_EQ(l.When("b"), 5ms) << "items count separately";
  EXPECT_EQ(l.NumRequeues("a"), 5);
  l.Forget("a");
  EXPECT_EQ(l.NumRequeues("a"), 0);
  EXPECT_EQ(l.When("a"), 5ms);
  for (int i = 0; i < 200; ++i) (void)l.When("c");  // no overflow far past the maximum
  EXPECT_EQ(l.When("c"), 40ms);
}

TEST(RateLimiterTest, TokenBucketBurstThenRate) {
  Clock::time_point now{};
  TokenBucket b(10, 3, [&] { return now; });
  EXPECT_TRUE(b.TryAccept());
  EXPECT_TRUE(b.TryAccept());
  EXPECT_TRUE(b.TryAccept());
  EXPECT_FALSE(b.TryAccept()) << "burst used up";
  now += 100ms;
  EXPECT_TRUE(b.TryAccept()) << "one token per 1/qps";
  EXPECT_FALSE(b.TryAccept());
  now += 10s;  // refills only up to the burst
  EXPECT_EQ(b.Reserve(), Clock::duration{0});
  EXPECT_EQ(b.Reserve(), Clock::duration{0});
  EXPECT_EQ(b.Reserve(), Clock::duration{0});
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(b.Reserve()), 100ms);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(b.Reserve()), 200ms) << "reservations queue";
}

TEST(RateLimiterTest, TokenBucketWaitRespectsDeadline) {
  TokenBucket b(0.001, 1);  // one token, then one every 1000 s
  ASSERT_TRUE(b.Wait(Context::Background()));
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 50ms);
  auto st = b.Wait(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "rate: Wait(n=1) would exceed context deadline");
  auto [cctx, ccancel] = context::WithCancel(Context::Background());
  ccancel();
  EXPECT_FALSE(b.Wait(cctx));
  EXPECT_THROW(TokenBucket(0, 1), std::invalid_argument);
  EXPECT_THROW(TokenBucket(1, 0), std::invalid_argument);
}

TEST(RateLimiterTest, ControllerLimiterIsTheLargerOfBackOffAndBucket) {
  auto l = NewControllerRateLimiter<std::string>(5ms, 1s, 10, 2);
  EXPECT_EQ(l->When("a"), 5ms);   // bucket has tokens: back-off wins
  EXPECT_EQ(l->When("a"), 10ms);  // second token of the burst
  auto third = l->When("b");      // bucket empty: about 100 ms, more than b's 5 ms
  EXPECT_GT(third, 50ms);
  EXPECT_LE(third, 100ms);
  l->Forget("a");
  EXPECT_EQ(l->NumRequeues("a"), 0);
}

TEST(RunWorkersTest, ActionsRetryUntilForgottenAndThrowsRetry) {
  auto q = std::make_unique<Queue<std::string>>("workers", NoDelay());
  std::mutex mu;
  std::map<std::string, int> calls;
  {
    task::TaskGroup group(Context::Background());
    RunWorkers<std::string, std::hash<std::string>>(
        group, *q, 4, [&](const Context&, const std::string& key) {
          int n;
          {
            std::lock_guard l(mu);
            n = ++calls[key];
          }
          if (key == "throws" && n == 1) throw std::runtime_error("boom");
          if (key == "retry3") return n < 3 ? SyncAction::kRetry : SyncAction::kForget;
          return SyncAction::kNone;
        });
    q->Add("once");
    q->Add("retry3");
    q->Add("throws");
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard l(mu);
      return calls["retry3"] == 3 && calls["throws"] == 2 && calls["once"] == 1;
    }));
    // kForget clears the history (applied once the sync returned); a throw counted one retry.
    EXPECT_TRUE(Eventually([&] { return q->NumRequeues("retry3") == 0 && q->Len() == 0; }));
    EXPECT_EQ(q->NumRequeues("throws"), 1);
    group.Cancel();
  }
  std::lock_guard l(mu);
  EXPECT_EQ(calls["once"], 1);
}

TEST(RunWorkersTest, ReconcilerResultsBecomeActions) {
  Queue<std::string> q("reconcile", NoDelay());
  std::mutex mu;
  std::map<std::string, int> calls;
  {
    task::TaskGroup group(Context::Background());
    Reconciler<std::string> rec = [&](const Context&, const std::string& key) -> Result<Clock::duration> {
      int n;
      {
        std::lock_guard l(mu);
        n = ++calls[key];
      }
      if (key == "later" && n == 1) return Clock::duration(1ms);
      if (key == "terminal") return errors::Fail(errors::New("bad spec", TerminalError{}));
      if (key == "fails" && n <= 2) return errors::Failf("try again");
      return Clock::duration{0};
    };
    RunWorkers<std::string, std::hash<std::string>>(group, q, 2, SyncFromReconciler(q, rec));
    for (auto k : {"done", "later", "terminal", "fails"}) q.Add(k);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard l(mu);
      return calls["later"] == 2 && calls["fails"] == 3;
    }));
    EXPECT_TRUE(Eventually([&] { return q.NumRequeues("fails") == 0 && q.Len() == 0 && q.Delayed() == 0; }));
    group.Cancel();
  }
  std::lock_guard l(mu);
  EXPECT_EQ(calls["done"], 1);
  EXPECT_EQ(calls["terminal"], 1) << "a terminal error is not retried";
  EXPECT_EQ(q.NumRequeues("terminal"), 0);
}

}  // namespace
}  // namespace zt::platform::workqueue
