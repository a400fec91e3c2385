#include "server/debug/assert.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/sync/mutex.h"
#include "server/debug/dsync.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::debug {
namespace {

using namespace std::chrono_literals;
namespace plog = pkg::logger;

// Routes StdLog() into memory for one test.
class WithMemoryLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<plog::MemorySink>();
    log_ = plog::NewLoggerWith({.output = sink_, .level = plog::Level::kDebug});
    saved_ = logger::SetStdLogForTest(log_);
  }
  void TearDown() override { logger::SetStdLogForTest(saved_); }

  std::shared_ptr<plog::MemorySink> sink_;
  plog::Logger log_;
  plog::Logger saved_;
};

using AssertTest = WithMemoryLog;

TEST_F(AssertTest, LogsOneErrorEntryWithOpIDAndValues) {
  const Context ctx = pkg::opid::ContextWithNewOpID(Context::Background(), "5f3a01c2");
  bool went_on = false;
  Assert(ctx, platform::errors::New("x should have been in running state but wasn't"), 42, "extra");
  went_on = true;
  EXPECT_TRUE(went_on);

  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find(" error "), std::string::npos) << line;
  EXPECT_NE(line.find("[debug/assert_test.cpp:"), std::string::npos) << "the caller's place: " << line;
  EXPECT_NE(line.find("[opID=5f3a01c2] "), std::string::npos) << line;
  EXPECT_NE(line.find("The system has encountered an unexpected error and may be unstable.\n"
                      "---PLEASE FILE A BUG REPORT IF YOU SEE THIS MESSAGE---\n"
                      "Context: context[opID=5f3a01c2] Error: "
                      "[x should have been in running state but wasn't 42 extra]\n"),
            std::string::npos)
      << line;
}

TEST_F(AssertTest, NoValuesAndBackgroundContext) {
  Assert(Context::Background());
  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Context: context.Background Error: []\n"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("opID="), std::string::npos) << lines[0];
}

TEST(DescribeContextTest, ShowsWhatTheContextHas) {
  EXPECT_EQ(DescribeContext(Context::Background()), "context.Background");

  auto [cancelled, cancel] =
      platform::context::WithCancel(pkg::opid::ContextWithNewOpID(Context::Background(), "ab"));
  EXPECT_EQ(DescribeContext(cancelled), "context[opID=ab]");
  cancel();
  EXPECT_EQ(DescribeContext(cancelled), "context[opID=ab err=context canceled]");

  auto [timed, cancel_timed] = platform::context::WithTimeout(Context::Background(), 1h);
  const std::string text = DescribeContext(timed);
  EXPECT_TRUE(text.starts_with("context[deadline=59m59.") || text == "context[deadline=1h0m0s]") << text;
  cancel_timed();
}

using DsyncTest = WithMemoryLog;

TEST_F(DsyncTest, ReportLinesBecomeInfoEntries) {
  const platform::sync::DetectorOptions saved = platform::sync::GetDetectorOptions();
  configureDsync(10ms, log_);
  const platform::sync::DetectorOptions now = platform::sync::GetDetectorOptions();
  EXPECT_FALSE(now.disable);
  EXPECT_FALSE(now.disable_lock_order_detection);
  EXPECT_EQ(now.deadlock_timeout, 10ms);

  platform::sync::Mutex mu{"catalog"};
  mu.lock();
  std::jthread waiter([&] { std::lock_guard lock(mu); });
  EXPECT_TRUE(sink_->WaitFor("Stack of thread", 10s));
  mu.unlock();
  waiter.join();
  platform::sync::SetDetectorOptions(saved);

  const auto lines = sink_->Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" info "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("POTENTIAL DEADLOCK: thread "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("has waited more than 10ms to lock \"catalog\".\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("The lock is held by thread "), std::string::npos) << lines[1];
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one entry per line: " << line;
  }
}

TEST_F(DsyncTest, InitUsesFiveMinutes) {
  const platform::sync::DetectorOptions saved = platform::sync::GetDetectorOptions();
  Init();
  EXPECT_EQ(platform::sync::GetDetectorOptions().deadlock_timeout, 300s);
  EXPECT_TRUE(static_cast<bool>(platform::sync::GetDetectorOptions().sink));
  platform::sync::SetDetectorOptions(saved);
}

}  // namespace
}  // namespace zt::server::debug
