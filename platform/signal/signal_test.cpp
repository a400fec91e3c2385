#include "platform/signal/signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "testing/support/support.h"

namespace zt::platform::signal {
namespace {

using namespace std::chrono_literals;

// The signals main() blocks before any thread starts, as the daemon's main does.
const std::vector<int> kTestSignals = {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM};

Result<int> NextSignal(SignalQueue& q) {
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10s);
  return q.Signals().Pop(ctx);
}

TEST(SignalQueue, DeliversProcessDirectedSignals) {
  auto q = SignalQueue::Subscribe({SIGUSR1, SIGHUP, SIGTERM});
  ASSERT_TRUE(q) << q.error().Message();
  for (int sig : {SIGTERM, SIGUSR1, SIGUSR1, SIGHUP}) {
    ASSERT_EQ(kill(getpid(), sig), 0);
    auto got = NextSignal(**q);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, sig) << SignalName(*got);
  }
  EXPECT_EQ((*q)->Signals().Size(), 0u);
}

TEST(SignalQueue, StopsPromptlyAndLeavesNothingBehindForTheNextQueue) {
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    {
      auto q = SignalQueue::Subscribe({SIGUSR1, SIGUSR2});
      ASSERT_TRUE(q) << q.error().Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // The wake-up used to stop the old thread (SIGUSR1, aimed at that thread) must not reach a new
  // queue: it would come out before SIGUSR2, the lower number being taken first.
  auto q = SignalQueue::Subscribe({SIGUSR1, SIGUSR2});
  ASSERT_TRUE(q);
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  EXPECT_EQ(NextSignal(**q).value_or(-1), SIGUSR2);
}

bool Pending(int sig) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, sig) == 1;
}

TEST(SignalQueue, StopsWhileBlockedOnAFullQueue) {
  auto q = SignalQueue::Subscribe({SIGUSR1});
  ASSERT_TRUE(q);
  auto& ch = (*q)->Signals();
  for (std::size_t i = 1; i <= SignalQueue::kCapacity; ++i) {
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_TRUE(zt::test::Eventually([&] { return ch.Size() == i; })) << i;
  }
  // One more is taken from the kernel and waits for room; the next stays pending in the kernel.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(zt::test::Eventually([] { return !Pending(SIGUSR1); }));
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(ch.Size(), SignalQueue::kCapacity);
  q->reset();  // must not hang on the blocked push

  // Left for the next queue: the signal still pending in the kernel.
  auto next = SignalQueue::Subscribe({SIGUSR1});
  ASSERT_TRUE(next);
  EXPECT_EQ(NextSignal(**next).value_or(-1), SIGUSR1);
}

TEST(SignalQueue, SubscribeErrors) {
  struct Case {
    std::vector<int> signals;
    std::string want;
  };
  const Case cases[] = {
      {{}, "signal: no signals to wait for"},
      {{SIGUSR1, SIGKILL}, "signal: killed (9) cannot be blocked or waited for"},
      {{SIGUSR1, SIGWINCH},
       "signal: window changed (28) is not blocked; block it with BlockSignals at the start of main"},
      {{-1}, "signal: -1 is not a signal number"},
  };
  for (const auto& c : cases) {
    auto q = SignalQueue::Subscribe(c.signals);
    ASSERT_FALSE(q) << c.want;
    EXPECT_EQ(q.error().Message(), c.want);
  }
}

TEST(BlockSignals, RejectsWhatCannotBeBlocked) {
  for (int sig : {0, -5, 100000, SIGKILL, SIGSTOP})
    EXPECT_FALSE(BlockSignals({sig})) << sig;
  EXPECT_TRUE(BlockSignals({}));
}

TEST(SignalName, Texts) {
  const std::pair<int, const char*> cases[] = {
      {SIGTERM, "terminated"},
      {SIGINT, "interrupt"},
      {SIGHUP, "hangup"},
      {SIGQUIT, "quit"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGCHLD, "child exited"},
      {SIGSYS, "bad system call"},
      {SIGRTMIN, nullptr},
      {0, "signal 0"},
      {999, "signal 999"},
  };
  for (auto [sig, want] : cases) {
    EXPECT_EQ(SignalName(sig), want ? std::string(want) : "signal " + std::to_string(sig));
  }
}

}  // namespace
}  // namespace zt::platform::signal

// Blocks the test signals before GoogleTest (or anything else) can start a thread.
int main(int argc, char** argv) {
  if (auto st = zt::platform::signal::BlockSignals(zt::platform::signal::kTestSignals); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
