#include "platform/chan/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zt::platform::chan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bound for operations that must complete; a lost wake-up shows as this timeout, not a hang.
constexpr auto kDeadline = 10s;

Context Bounded() {
  static auto ctx = context::WithTimeout(Context::Background(), 60s).first;
  return ctx;
}

TEST(Chan, FifoWithCapacityLimit) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.Capacity(), 2u);
  EXPECT_TRUE(ch.TryPush(1));
  EXPECT_TRUE(ch.Push(Context::Background(), 2));
  EXPECT_FALSE(ch.TryPush(3));
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(*ch.Pop(Context::Background()), 1);
  EXPECT_TRUE(ch.TryPush(3));
  EXPECT_EQ(ch.TryPop(), 2);
  EXPECT_EQ(ch.PopFor(0ms), 3);
  EXPECT_EQ(ch.TryPop(), std::nullopt);
  EXPECT_EQ(ch.Size(), 0u);
}

TEST(Chan, UnboundedNeverFills) {
  auto ch = Chan<int>::Unbounded();
  EXPECT_EQ(ch.Capacity(), Chan<int>::kUnbounded);
  for (int i = 0; i < 10000; ++i)
    ASSERT_TRUE(ch.TryPush(i));
  for (int i = 0; i < 10000; ++i)
    ASSERT_TRUE(ch.Push(Context::Background(), i));
  EXPECT_EQ(ch.Size(), 20000u);
  EXPECT_THROW(Chan<int>(0), std::invalid_argument);
}

TEST(Chan, MoveOnlyItems) {
  Chan<std::unique_ptr<std::string>> ch(1);
  ASSERT_TRUE(ch.Push(Context::Background(), std::make_unique<std::string>("x")));
  auto v = ch.Pop(Context::Background());
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, "x");
}

TEST(Chan, CloseDrainsThenReportsClosed) {
  Chan<int> ch(4);
  ASSERT_TRUE(ch.TryPush(1));
  ASSERT_TRUE(ch.TryPush(2));
  ch.Close();
  ch.Close();
  EXPECT_TRUE(ch.IsClosed());
  EXPECT_FALSE(ch.TryPush(3));
  auto pushed = ch.Push(Context::Background(), 3);
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(errors::Is(pushed.error(), Closed()));

  EXPECT_EQ(*ch.Pop(Context::Background()), 1);
  EXPECT_EQ(ch.PopFor(1h), 2);
  auto end = ch.Pop(Context::Background());
  ASSERT_FALSE(end);
  EXPECT_TRUE(errors::Is(end.error(), Closed()));
  EXPECT_EQ(end.error().Message(), "channel closed");
  EXPECT_EQ(ch.PopFor(1h), std::nullopt);  // closed and drained: at once, not after an hour
  EXPECT_EQ(ch.TryPop(), std::nullopt);
}

TEST(Chan, EndedContextFailsAtOnceEvenWhenOperationCouldProceed) {
  Chan<int> ch(4);
  ASSERT_TRUE(ch.TryPush(1));
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  cancel();
  auto popped = ch.Pop(ctx);
  ASSERT_FALSE(popped);
  EXPECT_TRUE(errors::Is(popped.error(), context::Canceled()));
  auto pushed = ch.Push(ctx, 2);
  ASSERT_FALSE(pushed);
  EXPECT_TRUE(errors::Is(pushed.error(), context::Canceled()));
  EXPECT_EQ(ch.Size(), 1u);
}

// The blocked operations must wake on each way their wait can end.
TEST(Chan, BlockedPopWakes) {
  {  // deadline of its context
    Chan<int> ch(1);
    auto start = Clock::now();
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10ms);
    auto r = ch.Pop(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded()));
    EXPECT_GE(Clock::now() - start, 10ms);
    EXPECT_LT(Clock::now() - start, kDeadline);
  }
  {  // cancel from another thread
    Chan<int> ch(1);
    auto [ctx, cancel] = context::WithCancel(Context::Background());
    auto f = std::async(std::launch::async, [&] { return ch.Pop(ctx); });
    cancel();
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), context::Canceled()));
  }
  {  // close
    Chan<int> ch(1);
    auto f = std::async(std::launch::async, [&] { return ch.Pop(Bounded()); });
    ch.Close();
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), Closed()));
  }
  {  // an item
    Chan<int> ch(1);
    auto f = std::async(std::launch::async, [&] { return ch.Pop(Bounded()); });
    ASSERT_TRUE(ch.Push(Bounded(), 7));
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(f.get().value_or(-1), 7);
  }
}

TEST(Chan, BlockedPushWakes) {
  {  // deadline of its context
    Chan<int> ch(1);
    ASSERT_TRUE(ch.TryPush(1));
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10ms);
    auto r = ch.Push(ctx, 2);
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded()));
    EXPECT_EQ(ch.Size(), 1u);
  }
  {  // close
    Chan<int> ch(1);
    ASSERT_TRUE(ch.TryPush(1));
    auto f = std::async(std::launch::async, [&] { return ch.Push(Bounded(), 2); });
    ch.Close();
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(errors::Is(r.error(), Closed()));
  }
  {  // room made by a pop
    Chan<int> ch(1);
    ASSERT_TRUE(ch.TryPush(1));
    auto f = std::async(std::launch::async, [&] { return ch.Push(Bounded(), 2); });
    EXPECT_EQ(ch.Pop(Bounded()).value_or(-1), 1);
    EXPECT_EQ(ch.Pop(Bounded()).value_or(-1), 2);
    ASSERT_EQ(f.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(f.get());
  }
}

TEST(Chan, PopForTimesOutOrTakesALaterItem) {
  Chan<int> ch(1);
  auto start = Clock::now();
  EXPECT_EQ(ch.PopFor(5ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 5ms);

  std::jthread producer([&] { ASSERT_TRUE(ch.Push(Bounded(), 9)); });
  EXPECT_EQ(ch.PopFor(kDeadline), 9);
}

// Of two waiting consumers, one whose context ends as an item arrives: exactly one of them ends
// with the item, and the other is not left waiting.
TEST(Chan, CancelledWaiterPassesOnItsWakeup) {
  for (int round = 0; round < 50; ++round) {
    Chan<int> ch(1);
    auto [ctx, cancel] = context::WithCancel(Context::Background());
    auto doomed = std::async(std::launch::async, [&] { return ch.Pop(ctx); });
    auto keeper = std::async(std::launch::async, [&] { return ch.Pop(Bounded()); });
    ASSERT_TRUE(ch.Push(Bounded(), 1));
    cancel();
    ASSERT_EQ(doomed.wait_for(kDeadline), std::future_status::ready);
    auto d = doomed.get();
    if (d) ch.Close();  // the doomed one got the item first: release the keeper
    ASSERT_EQ(keeper.wait_for(kDeadline), std::future_status::ready);
    auto k = keeper.get();
    EXPECT_NE(d.has_value(), k.has_value());
  }
}

TEST(Chan, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 2000;
  Chan<int> ch(8);
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&] {
        while (auto v = ch.Pop(Bounded())) {
          sum += *v;
          count++;
        }
      });
    }
    {
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          for (int i = 0; i < kPerProducer; ++i)
            ASSERT_TRUE(ch.Push(Bounded(), p * kPerProducer + i));
        });
      }
    }
    ch.Close();
  }
  constexpr long n = kProducers * kPerProducer;
  EXPECT_EQ(count.load(), n);
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

// Two sources of different event types feed one queue; the consumer dispatches with std::visit.
struct ConfigChanged {
  int version;
};
struct PeerLost {
  std::string peer;
  int seq;
};
using Event = std::variant<ConfigChanged, PeerLost>;

TEST(Chan, MergesEventSourcesIntoOneVariantQueue) {
  constexpr int kEach = 200;
  Chan<Event> events(4);
  std::jthread config([&] {
    for (int v = 1; v <= kEach; ++v)
      ASSERT_TRUE(events.Push(Bounded(), ConfigChanged{v}));
  });
  std::jthread peers([&] {
    for (int i = 1; i <= kEach; ++i)
      ASSERT_TRUE(events.Push(Bounded(), PeerLost{"peer-" + std::to_string(i), i}));
  });

  int last_version = 0, last_seq = 0;
  for (int n = 0; n < 2 * kEach; ++n) {
    auto ev = events.Pop(Bounded());
    ASSERT_TRUE(ev) << ev.error().Message();
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ConfigChanged>) {
            EXPECT_EQ(e.version, last_version + 1);  // each source keeps its order
            last_version = e.version;
          } else {
            EXPECT_EQ(e.seq, last_seq + 1);
            EXPECT_EQ(e.peer, "peer-" + std::to_string(e.seq));
            last_seq = e.seq;
          }
        },
        *ev);
  }
  EXPECT_EQ(last_version, kEach);
  EXPECT_EQ(last_seq, kEach);
  EXPECT_EQ(events.TryPop().has_value(), false);
}

}  // namespace
}  // namespace zt::platform::chan
