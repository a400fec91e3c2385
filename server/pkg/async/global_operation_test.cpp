#include "server/pkg/async/global_operation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::pkg::async {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class GlobalOperation : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = server::logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = sink_, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override { server::logger::SetStdLogForTest(previous_); }

  // A name of this test's own, so that handles of other tests never interfere.
  std::string Name(std::string_view suffix = "") const {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + std::string(suffix);
  }

  std::shared_ptr<pkg::logger::MemorySink> sink_ = std::make_shared<pkg::logger::MemorySink>();
  pkg::logger::Logger previous_;
};

TEST_F(GlobalOperation, HandlesAreSharedByName) {
  EXPECT_EQ(&GetGlobalOperationHandle(Name()), &GetGlobalOperationHandle(Name()));
  EXPECT_NE(&GetGlobalOperationHandle(Name()), &GetGlobalOperationHandle(Name("-other")));
  EXPECT_EQ(GetGlobalOperationHandle(Name()).Name(), Name());
}

TEST_F(GlobalOperation, SecondRunTimesOutWhileTheFirstHoldsIt) {
  auto& op = GetGlobalOperationHandle(Name());
  std::latch holding(1);
  std::promise<void> release;
  auto first = std::async(std::launch::async, [&] {
    return op.Run(Context::Background(), 10s, [&](const Context&) -> Status {
      holding.count_down();
      release.get_future().wait();
      return {};
    });
  });
  holding.wait();

  bool ran = false;
  auto start = std::chrono::steady_clock::now();
  Status second =
      GetGlobalOperationHandle(Name()).Run(Context::Background(), 50ms, [&](const Context&) -> Status {
        ran = true;
        return {};
      });
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), "timed out waiting to " + Name());
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 5s);

  release.set_value();
  EXPECT_TRUE(first.get().has_value());
  // Released: the next caller gets it at once.
  EXPECT_TRUE(op.Run(Context::Background(), 5s, [](const Context&) -> Status { return {}; }).has_value());
}

TEST_F(GlobalOperation, EndedContextFailsWithoutRunning) {
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  cancel();
  auto& op = GetGlobalOperationHandle(Name());
  bool ran = false;
  Status st = op.Run(ctx, 1s, [&](const Context&) -> Status {
    ran = true;
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "timed out waiting to " + Name());
  EXPECT_FALSE(ran);
  // The free slot was not taken either.
  EXPECT_FALSE(op.Begin(ctx).has_value());
  ASSERT_TRUE(op.Begin(Context::Background()).has_value());
  op.End(Context::Background());
}

TEST_F(GlobalOperation, RunReturnsTheFunctionsResultAndReleasesOnEveryWayOut) {
  auto& op = GetGlobalOperationHandle(Name());
  Context seen = Context::Background();
  Status st = op.Run(Context::Background(), 5s, [&](const Context& c) -> Status {
    seen = c;
    EXPECT_TRUE(c.Deadline().has_value());
    return platform::errors::Fail(platform::errors::New("refresh failed"));
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "refresh failed");
  EXPECT_TRUE(seen.IsDone());  // the child context is released

  EXPECT_THROW((void)op.Run(Context::Background(), 5s,
                            [](const Context&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), 5s);
  EXPECT_TRUE(op.Begin(ctx).has_value()) << "an exception must not leave the operation held";
  op.End(ctx);
}

TEST_F(GlobalOperation, OneHolderAtATime) {
  std::atomic<int> active{0}, most{0}, runs{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) {
      callers.emplace_back([&] {
        for (int k = 0; k < 20; ++k) {
          Status st =
              GetGlobalOperationHandle(Name()).Run(Context::Background(), 30s, [&](const Context&) -> Status {
                int now = ++active;
                int m = most.load();
                while (now > m && !most.compare_exchange_weak(m, now)) {
                }
                std::this_thread::yield();
                --active;
                ++runs;
                return {};
              });
          EXPECT_TRUE(st.has_value());
        }
      });
    }
  }
  EXPECT_EQ(runs.load(), 160);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(GlobalOperation, EndLogsTheDurationWithTheOperationID) {
  Context ctx = opid::ContextWithNewOpID(Context::Background(), "op-77");
  auto& op = GetGlobalOperationHandle(Name());
  ASSERT_TRUE(op.Begin(ctx).has_value());
  op.End(ctx);
  ASSERT_TRUE(sink_->WaitFor("Operation " + Name() + " took ", 5s)) << sink_->Text();
  EXPECT_THAT(sink_->Text(), HasSubstr("debug"));
  EXPECT_THAT(sink_->Text(), HasSubstr("[opID=op-77]"));
}

TEST(GlobalOperationDeathTest, EndBeforeBeginAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetGlobalOperationHandle("never begun").End(Context::Background()),
               "end called before begin for op never begun");
}

}  // namespace
}  // namespace zt::server::pkg::async
