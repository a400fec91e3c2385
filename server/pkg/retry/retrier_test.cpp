#include "server/pkg/retry/retrier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "server/pkg/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"

namespace zt::server::pkg::retry {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

// Records the runs of an operation; the operation's answer comes from a function of the run.
class Recorder {
 public:
  struct Call {
    std::string value;
    Clock::time_point at;
  };

  RetriableOperation Op(std::function<bool(const std::string& value, int run)> answer) {
    return [this, answer = std::move(answer)](const Context&, const std::any& request) {
      std::string value = std::any_cast<std::string>(request);
      int run;
      {
        std::lock_guard l(mu_);
        calls_.push_back({value, Clock::now()});
        run = static_cast<int>(calls_.size());
      }
      cv_.notify_all();
      return answer(value, run);
    };
  }

  // Waits until at least n runs happened; false after the timeout.
  bool WaitForRuns(std::size_t n, std::chrono::nanoseconds timeout = 5s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return calls_.size() >= n; });
  }

  std::vector<Call> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::vector<std::string> Values() {
    std::vector<std::string> out;
    for (const auto& c : Calls())
      out.push_back(c.value);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

class Retrier : public ::testing::Test {
 protected:
  Context Ctx() const {
    return Context::Background().WithValue(
        pkg::logger::kLoggerKey,
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
  }
  std::shared_ptr<pkg::logger::MemorySink> sink_ = std::make_shared<pkg::logger::MemorySink>();
  Recorder rec_;
};

TEST_F(Retrier, RetriesAfterTheDelayUntilTheOperationSucceeds) {
  constexpr auto kDelay = 20ms;
  auto r = NewSeralizedOPRetrier(kDelay);
  r->Run(Ctx(), rec_.Op([](const std::string&, int run) { return run < 3; }));  // fails twice
  r->DoOp(std::string("v1"));
  ASSERT_TRUE(rec_.WaitForRuns(3));
  // Then it waits for the next request.
  EXPECT_FALSE(rec_.WaitForRuns(4, 5 * kDelay));
  auto calls = rec_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GE(calls[1].at - calls[0].at, kDelay);
  EXPECT_GE(calls[2].at - calls[1].at, kDelay);
  EXPECT_THAT(rec_.Values(), ElementsAre("v1", "v1", "v1"));
  EXPECT_TRUE(sink_->WaitFor("Invoke operation requested.", 5s));
  EXPECT_TRUE(sink_->WaitFor("Retry operation.", 5s));

  r->DoOp(std::string("v2"));
  ASSERT_TRUE(rec_.WaitForRuns(4));
  EXPECT_EQ(rec_.Values().back(), "v2");
  r->Stop();
  EXPECT_TRUE(sink_->WaitFor("Stopping retrier.", 5s));
}

TEST_F(Retrier, NewRequestDuringTheRetryWaitRunsAtOnceWithTheNewValue) {
  // A delay far beyond the test's waits: the second run can only come from the request.
  auto r = NewSeralizedOPRetrier(1h);
  r->Run(Ctx(), rec_.Op([](const std::string& v, int) { return v == "old"; }));
  r->DoOp(std::string("old"));
  ASSERT_TRUE(rec_.WaitForRuns(1));
  r->DoOp(std::string("new"));
  ASSERT_TRUE(rec_.WaitForRuns(2));
  EXPECT_THAT(rec_.Values(), ElementsAre("old", "new"));
  r->Stop();
}

TEST_F(Retrier, RetryUsesTheLatestRequestValue) {
  auto r = NewSeralizedOPRetrier(10ms);
  r->Run(Ctx(), rec_.Op([](const std::string& v, int) { return v != "done"; }));
  r->DoOp(std::string("a"));
  ASSERT_TRUE(rec_.WaitForRuns(2));  // "a" is being retried
  r->DoOp(std::string("b"));
  // Runs of "a" may still be in flight; afterwards only "b" is tried.
  std::size_t seen = rec_.Calls().size();
  ASSERT_TRUE(rec_.WaitForRuns(seen + 3));
  auto values = rec_.Values();
  auto first_b = std::find(values.begin(), values.end(), "b");
  ASSERT_NE(first_b, values.end());
  EXPECT_TRUE(std::all_of(first_b, values.end(), [](const std::string& v) { return v == "b"; }));
  r->DoOp(std::string("done"));
  r->Stop();
}

TEST_F(Retrier, DoOpWaitsWhileARequestIsPending) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto r = NewSeralizedOPRetrier(1h);
  r->Run(Ctx(), rec_.Op([released](const std::string& v, int) {
    if (v == "first") released.wait();
    return false;
  }));
  r->DoOp(std::string("first"));
  ASSERT_TRUE(rec_.WaitForRuns(1));  // the task is busy with "first"
  r->DoOp(std::string("second"));    // fills the slot
  auto third = std::async(std::launch::async, [&] { r->DoOp(std::string("third")); });
  EXPECT_EQ(third.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(third.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(rec_.WaitForRuns(3));
  EXPECT_THAT(rec_.Values(), ElementsAre("first", "second", "third"));
  r->Stop();
}

TEST_F(Retrier, StopWaitsForTheRunningOperation) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch running(1);
  std::atomic<bool> saw_end{false};
  auto r = NewSeralizedOPRetrier(1h);
  r->Run(Ctx(), [&](const Context& ctx, const std::any&) {
    running.count_down();
    saw_end = ctx.Done().WaitFor(5s);
    released.wait();
    return true;
  });
  r->DoOp(std::string("x"));
  running.wait();
  auto stopped = std::async(std::launch::async, [&] { r->Stop(); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(saw_end.load()) << "the run in progress sees its context end";
  EXPECT_TRUE(sink_->WaitFor("Stopping retrier.", 5s));
  // Stopped: a late request neither runs nor blocks.
  r->DoOp(std::string("late"));
  r->DoOp(std::string("later"));
}

TEST_F(Retrier, CancelledParentStopsTheTask) {
  auto [ctx, cancel] = platform::context::WithCancel(Ctx());
  auto r = NewSeralizedOPRetrier(1h);
  r->Run(ctx, rec_.Op([](const std::string&, int) { return false; }));
  cancel();
  EXPECT_TRUE(sink_->WaitFor("Stopping retrier.", 5s));
  r->Stop();
  EXPECT_TRUE(rec_.Calls().empty());
}

}  // namespace
}  // namespace zt::server::pkg::retry
