#include "server/crvmonitor/storage_policy_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/timex/fake_clock.h"
#include "server/crvlib/client.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "trelkit/client.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"

namespace zt::server::crvmonitor {
namespace storage_policy_monitor_test {
namespace {

namespace polmsim = ::zt::trelkit::polm::simulator;
namespace mo = ::zt::trelkit::trel25::mo;
namespace xml = ::zt::trelkit::trel25::xml;
using Strings = std::vector<std::string>;

// The crvlib model (cluster c1 of dc1 with datastores ds1 and ds2) with the storage-policy endpoint,
// a persistent client on it, and callbacks that record what the monitor asked and delivered.
class StoragePolicyMonitorTest : public server::crvlib::simtest::CrvlibSimTest {
 protected:
  void SetUp() override {
    polmsim::Init();
    polmsim::ResetProfiles();
    registerEndpoints = true;
    CrvlibSimTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = rc;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
    tc = std::make_shared<server::crvlib::TrelxClient>(top);
  }
  void TearDown() override {
    polmsim::ResetProfiles();
    CrvlibSimTest::TearDown();
  }

  std::shared_ptr<StoragePolicyDSMonitor> Monitor(MOR cluster, Strings policies,
                                                  std::chrono::milliseconds period = std::chrono::milliseconds(5),
                                                  const platform::timex::Clock& clock = platform::timex::RealClock()) {
    return NewStoragePolicyDSMonitor(
        tc, period, std::move(cluster),
        [this, policies](const Context&) {
          std::lock_guard l(mu);
          ++asked;
          cv.notify_all();
          return policies;
        },
        [this](const Context&, const StoragePolicyDSMapping& m) {
          std::lock_guard l(mu);
          delivered.push_back(m);
          cv.notify_all();
        },
        clock);
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, done);
  }
  std::string Url(const MOR& ds) {
    xml::Value rec = xml::Value::Zero(mo::desc::Datastore);
    Strings ps{"summary.url"};
    test::MustOk(tc->RetrieveOne(bg, ds, ps, mo::Destination::Record(rec)));
    const xml::Value* s = rec.FieldByName("Summary");
    while (s != nullptr && (s->kind() == xml::Kind::kPtr || s->kind() == xml::Kind::kInterface)) s = s->Elem();
    return s == nullptr ? std::string() : s->FieldByName("Url")->Str();
  }

  std::shared_ptr<server::crvlib::TrelxClient> tc;
  std::mutex mu;
  std::condition_variable cv;
  int asked = 0;
  std::vector<StoragePolicyDSMapping> delivered;
};

TEST_F(StoragePolicyMonitorTest, MapsEachPolicyToTheUrlsOfItsCompatibleDatastores) {
  const std::string all = polmsim::kDefaultProfileIds[0], one = polmsim::kDefaultProfileIds[1],
                    none = polmsim::kDefaultProfileIds[2];
  MOR ds1 = Ref("/dc1/datastore/ds1"), ds2 = Ref("/dc1/datastore/ds2");
  polmsim::RestrictPlacement(one, {ds1.Value});
  polmsim::RestrictPlacement(none, {});

  auto m = Monitor(Ref("/dc1/host/c1"), {all, one, none});
  m->Run();
  m->Run();
  ASSERT_TRUE(WaitFor([&] { return delivered.size() >= 2; })) << "a run, then another after the period";
  m->Stop();

  std::lock_guard l(mu);
  const StoragePolicyDSMapping& got = delivered.front();
  ASSERT_EQ(got.size(), 3u);
  Strings both = got.at(all);
  std::sort(both.begin(), both.end());
  Strings want{Url(ds1), Url(ds2)};
  std::sort(want.begin(), want.end());
  EXPECT_FALSE(want.front().empty());
  EXPECT_EQ(both, want);
  EXPECT_EQ(got.at(one), Strings{Url(ds1)});
  // A policy that no datastore fits maps to an empty list; the others are still delivered.
  EXPECT_TRUE(got.at(none).empty());
  EXPECT_EQ(delivered[1], got);
}

TEST_F(StoragePolicyMonitorTest, AFailingStepDeliversNothingForThatRun) {
  // The second policy is unknown to the service: its check fails and the first is not delivered.
  auto bad = Monitor(Ref("/dc1/host/c1"), {polmsim::kDefaultProfileIds[0], "no-such-policy"});
  bad->Run();
  ASSERT_TRUE(WaitFor([&] { return asked >= 3; }));
  bad->Stop();
  bad.reset();
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(delivered.empty());
    asked = 0;
  }

  // A cluster the server does not know: no run gets as far as asking for the policies.
  rec->Clear();
  auto gone = Monitor(MOR{"ClusterComputeResource", "domain-none"}, {polmsim::kDefaultProfileIds[0]});
  gone->Run();
  EXPECT_TRUE(rec->WaitSent("RetrieveProperties", 3));
  gone.reset();
  {
    std::lock_guard l(mu);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(delivered.empty());
  }

  // No policies: an empty mapping.
  auto empty = Monitor(Ref("/dc1/host/c1"), {});
  empty->Run();
  ASSERT_TRUE(WaitFor([&] { return !delivered.empty(); }));
  empty.reset();
  std::lock_guard l(mu);
  EXPECT_TRUE(delivered.front().empty());
}

TEST_F(StoragePolicyMonitorTest, AStoppedMonitorNeverRuns) {
  auto m = Monitor(Ref("/dc1/host/c1"), {});
  m->Stop();
  m->Run();
  m.reset();  // waits for any task it started
  std::lock_guard l(mu);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(delivered.empty());
}

// The poll period passes on the monitor's clock: a run at once, the next when the clock has moved
// a whole period on, and a Stop in the pause ends the task without waiting for the period.
TEST_F(StoragePolicyMonitorTest, RunsOnTheClocksPeriodAndStopEndsThePause) {
  platform::timex::FakeClock clock;
  auto m = Monitor(Ref("/dc1/host/c1"), {polmsim::kDefaultProfileIds[0]}, std::chrono::hours(4), clock);
  m->Run();
  ASSERT_TRUE(WaitFor([&] { return delivered.size() == 1; }));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(std::chrono::hours(4) - std::chrono::nanoseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1u);  // still in the pause
  clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(WaitFor([&] { return delivered.size() == 2; }));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));

  auto stopped = std::async(std::launch::async, [&] { m->Stop(); });
  ASSERT_EQ(stopped.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  EXPECT_EQ(clock.Sleepers(), 0u);
  std::lock_guard l(mu);
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(asked, 2);
}

// A round tripper that holds every call until its context ends.
class holdCalls final : public trelkit::trel25::soap::RoundTripper {
 public:
  Status RoundTrip(const Context& ctx, const xml::Value&, xml::Value&) override {
    {
      std::lock_guard l(mu);
      ++held;
    }
    cv.notify_all();
    ctx.Done().Wait();
    return platform::errors::Fail(*ctx.Err());
  }
  bool Holding() {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return held > 0; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int held = 0;
};

// Stop ends a run whose call to the server does not come back: the call's context ends, the run
// delivers nothing and logs no failure.
TEST_F(StoragePolicyMonitorTest, StopEndsARunInProgress) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto previous = server::logger::SetStdLogForTest(
      pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  auto hold = std::make_shared<holdCalls>();
  rc->RoundTripper = hold;
  auto m = Monitor(Ref("/dc1/host/c1"), {polmsim::kDefaultProfileIds[0]});
  m->Run();
  ASSERT_TRUE(hold->Holding());
  auto stopped = std::async(std::launch::async, [&] { m->Stop(); });
  ASSERT_EQ(stopped.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  server::logger::SetStdLogForTest(previous);
  rc->RoundTripper = rec;
  std::lock_guard l(mu);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(sink->Text().find("Failed to"), std::string::npos) << sink->Text();
}

}  // namespace
}  // namespace storage_policy_monitor_test
}  // namespace zt::server::crvmonitor
