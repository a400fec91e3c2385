// The session store: its limit, replacement of a stored id in a full store, and the cleanup at a
// session's own expiry.
#include "server/rellum/auth/session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/log/sink.h"
#include "platform/timex/fake_clock.h"
#include "server/logger/stdlog_fixture_test.h"
#include "testing/support/support.h"

namespace zt::server::rellum::auth {
namespace {

using namespace std::chrono_literals;
namespace security = ::zt::rellumrt::security;
using security::UserIdentity;

class SessionStoreTest : public logger::StdLogTest {
 protected:
  Context ctx_ = Context::Background();
  UserIdentity alice_{"alice", std::string("example.test"), {"g1"}};
  WallTime later_ = std::chrono::system_clock::now() + 1h;
  bool Has(std::string_view t) const { return sink_->Text().find(t) != std::string::npos; }
};

TEST_F(SessionStoreTest, LimitAndReplacement) {
  SessionManager m(3);
  for (const char* id : {"s1", "s2", "s3"}) ASSERT_TRUE(m.Create(ctx_, id, alice_, later_));
  auto full = m.Create(ctx_, "s4", alice_, later_);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(), "Maximum number of sessions reached.");
  EXPECT_NE(platform::errors::As<ErrTooManySessions>(full.error()), nullptr);
  EXPECT_TRUE(Has("Reached max number of sessions (3)"));
  // A full store still lets a stored id be replaced; the count stays.
  UserIdentity bob("bob");
  ASSERT_TRUE(m.Create(ctx_, "s2", bob, later_));
  EXPECT_EQ(m.Len(), 3u);
  EXPECT_EQ(m.Get(ctx_, "s2")->UserName(), "bob");
  m.Cancel(ctx_, "s1");
  EXPECT_TRUE(m.Create(ctx_, "s4", alice_, later_));

  SessionManager none(0);
  EXPECT_FALSE(none.Create(ctx_, "x", alice_, later_));
}

TEST_F(SessionStoreTest, GetCopiesAndStamps) {
  SessionManager m(10);
  ASSERT_TRUE(m.Create(ctx_, "s1", alice_, later_));
  auto first = m.Get(ctx_, "s1").value();
  EXPECT_TRUE(first.IsValid());
  EXPECT_EQ(first.Identity, alice_);
  auto second = m.Get(ctx_, "s1").value();
  EXPECT_GE(second.LastAccessAt, first.LastAccessAt);
  EXPECT_EQ(second.CreatedAt, first.CreatedAt);
  first.SetGroups({});
  EXPECT_EQ(m.Get(ctx_, "s1")->Groups(), std::vector<std::string>{"g1"});
  EXPECT_FALSE(m.Get(ctx_, "nope"));
  EXPECT_TRUE(Has("Got session for alice@example.test"));
  EXPECT_FALSE(Has("s1"));  // ids are secrets
}

// A sink that, while it writes the "Got session" line, asks the store for its size from another
// thread: an answer while the line is still being written shows that the write does not hold the
// store's lock.
class ProbeSink final : public platform::log::Sink {
 public:
  explicit ProbeSink(SessionManager& m) : m_(m) {}
  void Write(std::string_view line) override {
    if (line.find("Got session") == std::string_view::npos) return;
    std::promise<void> done;
    auto answer = done.get_future();
    // Joined by the test once the line is written: under the lock it could only answer after that.
    asker_ = std::jthread([this, done = std::move(done)]() mutable {
      (void)m_.Len();
      done.set_value();
    });
    answered_ = answer.wait_for(10s) == std::future_status::ready;
  }
  bool answered_ = false;
  std::jthread asker_;

 private:
  SessionManager& m_;
};

TEST_F(SessionStoreTest, GetLogsOutsideTheStoresLock) {
  SessionManager m(10);
  ASSERT_TRUE(m.Create(ctx_, "s1", alice_, later_));
  auto probe = std::make_shared<ProbeSink>(m);
  auto previous = logger::SetStdLogForTest(pkg::logger::NewLoggerWith(
      {.output = probe, .formatter = std::make_shared<pkg::logger::LogTextLineFormatter>("zeltor"),
       .level = logger::Level::kDebug}));
  auto got = m.Get(ctx_, "s1");
  logger::SetStdLogForTest(previous);
  if (probe->asker_.joinable()) probe->asker_.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(probe->answered_);
}

TEST_F(SessionStoreTest, CleanupRemovesOnlyAtTheSessionsOwnExpiry) {
  SessionManager m(10);
  ASSERT_TRUE(m.Create(ctx_, "past", UserIdentity("bob"), std::chrono::system_clock::now() - 1s));
  ASSERT_TRUE(test::Eventually([&] { return m.Len() == 0; }));
  EXPECT_TRUE(test::Eventually([&] { return Has("Deleting session for bob expired at"); }));

  // Stored again with a later expiry: the first item's time does not remove it.
  auto soon = std::chrono::system_clock::now() + 50ms;
  ASSERT_TRUE(m.Create(ctx_, "again", alice_, soon));
  ASSERT_TRUE(m.Create(ctx_, "again", alice_, later_));
  EXPECT_EQ(m.QueueLen(), 2u);
  ASSERT_TRUE(test::Eventually([&] { return m.QueueLen() == 1; }));
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_TRUE(m.Get(ctx_, "again")->IsValid());

  // Cancelled: the item is dropped at its time with the "already deleted" line; then no cleanup
  // stays armed.
  SessionManager c(10);
  ASSERT_TRUE(c.Create(ctx_, "gone", alice_, std::chrono::system_clock::now() + 50ms));
  c.Cancel(ctx_, "gone");
  EXPECT_EQ(c.Len(), 0u);
  ASSERT_TRUE(test::Eventually([&] { return c.QueueLen() == 0 && !c.CleanupArmed(); }));
  EXPECT_TRUE(Has("already deleted"));
  ASSERT_TRUE(c.Create(ctx_, "next", alice_, later_));
  EXPECT_TRUE(c.CleanupArmed());
}

// On the store's clock: sessions are stamped with its time, each expiry is met when the clock
// reaches it, and Close ends the timer while it waits for a far expiry.
TEST_F(SessionStoreTest, TheCleanupRunsOnTheStoresClockAndCloseEndsIt) {
  platform::timex::FakeClock clock;
  const WallTime start = clock.Now();
  SessionManager m(10, clock);
  ASSERT_TRUE(m.Create(ctx_, "s1", alice_, start + 1h));
  ASSERT_TRUE(m.Create(ctx_, "s2", UserIdentity("bob"), start + 24h));
  EXPECT_TRUE(Has("Scheduling session cleanup in 1h0m0s"));
  EXPECT_EQ(m.Get(ctx_, "s1")->CreatedAt, start);
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(1h - 1ns);
  EXPECT_EQ(m.Len(), 2u);
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1ns);  // exactly at s1's expiry
  ASSERT_TRUE(test::Eventually([&] { return m.Len() == 1 && m.QueueLen() == 1; }));
  EXPECT_TRUE(m.Get(ctx_, "s2"));
  EXPECT_TRUE(Has("Deleting session for alice@example.test expired at"));
  EXPECT_TRUE(Has("Scheduling session cleanup in 23h0m0s"));

  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  auto closed = std::async(std::launch::async, [&] { m.Close(); });
  ASSERT_EQ(closed.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  EXPECT_EQ(clock.Sleepers(), 0u);
  clock.Advance(48h);  // closed: nothing is removed any more, the store stays readable
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_EQ(m.Get(ctx_, "s2")->UserName(), "bob");
}

}  // namespace
}  // namespace zt::server::rellum::auth
