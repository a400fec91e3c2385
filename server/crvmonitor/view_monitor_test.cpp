#include "server/crvmonitor/view_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "platform/timex/fake_clock.h"
#include "trelkit/typereg/typereg.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/model_file.h"

namespace zt::server::crvmonitor {
namespace view_monitor_test {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace view = ::zt::trelkit::view;

// A model of two hosts, a factory of container views of the hosts, and a handler that keeps the
// hosts it heard of.
class ViewMonitorTest : public ::zt::trelkit::property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    undo.emplace(waitForUpdatesRetry().Override(std::chrono::milliseconds(10)));
    before = sim::DatastoreRoot();
    test::MustOk(sim::SetDatastoreRoot(dsroot.path().string()));
    test::Must(sim::BuildModel(test::Must(
        sim::ParseModel(R"({"datacenters": [{"name": "dc1", "clusters": [{"name": "c1", "hosts": 2}]}]})"))));
  }
  void TearDown() override {
    test::MustOk(sim::SetDatastoreRoot(before));
    QueryTest::TearDown();
  }

  ViewFactory Factory() {
    return [this](const Context& ctx) -> Result<CRVViewPtr> {
      {
        std::lock_guard l(mu);
        ++views;
      }
      const std::string kinds[] = {"HostSystem"};
      ZT_TRY(view::ContainerView v, view::NewManager(client).CreateContainerView(ctx, Root(), kinds, true));
      return NewCRVView(std::move(v));
    };
  }
  UpdateHandler Handler() {
    return [this](std::span<const tt::ObjectUpdate> updates) {
      std::lock_guard l(mu);
      for (const tt::ObjectUpdate& u : updates)
        hosts.insert(u.Obj.Value);
      cv.notify_all();
    };
  }
  WaitForUpdatesFunc Wait() {
    return [this](const Context& ctx, trelkit::property::WaitFilter& f, const crvlib::types::ObjectUpdatesFunc& cb) {
      return trelkit::property::WaitForUpdates(ctx, pc, f, cb);
    };
  }
  bool HeardHosts(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return hosts.size() >= n; });
  }

  std::optional<platform::sync::Setting<std::chrono::milliseconds>::Scoped> undo;
  std::string before;
  test::TempDir dsroot;
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> hosts;
  int views = 0;
  const zt::Context bg = zt::Context::Background();
};

TEST_F(ViewMonitorTest, ANewViewWhenTheServerNoLongerKnowsTheOld) {
  auto m = NewViewMonitor(Factory(), {"parent"}, "HostSystem", Handler(), Wait());
  test::MustOk(m->Init());
  CRVViewPtr first = m->GetView();
  ASSERT_TRUE(first);
  // The view goes away before the loop starts: its wait fails with ManagedObjectNotFound.
  test::MustOk(first->Destroy(bg));
  m->Run();
  m->Run();
  ASSERT_TRUE(HeardHosts(2));
  EXPECT_NE(m->GetView()->Reference(), first->Reference());
  {
    std::lock_guard l(mu);
    EXPECT_EQ(views, 2);
  }
  m->Stop();
  m->Stop();
}

TEST_F(ViewMonitorTest, StopBeforeRunAndAnEmptyPropertyList) {
  auto m = NewViewMonitor(Factory(), {}, "HostSystem", Handler(), Wait());
  m->Stop();  // never ran: returns at once and leaves the monitor usable
  EXPECT_FALSE(m->GetView());
  m->Run();
  ASSERT_TRUE(HeardHosts(2));
  // All properties were asked for.
  bool all = false;
  for (const auto& c : rec->Calls())
    if (c.method == "CreateFilter") all = c.xml.find("<all>true</all>") != std::string::npos;
  m->Stop();
  EXPECT_TRUE(all);
}

// A view that only names itself; the waits on it are played by the test.
class namedView final : public CRVView {
 public:
  Status Destroy(const Context&) const override { return {}; }
  std::string Name() const override { return "v"; }
  Result<std::string> ObjectName(const Context&) const override { return std::string("v"); }
  MOR Reference() const override { return {"ContainerView", "session[1]view-1"}; }
  void SetInventoryPath(std::string) override {}
  tt::TraversalSpec TraversalSpec() const override {
    tt::TraversalSpec t;
    t.Type = "ContainerView";
    t.Path = "view";
    return t;
  }
};

// The pause after a failed factory call or wait passes on the monitor's clock, and Stop ends it
// without waiting for it: the factory fails once, then every wait fails.
TEST(ViewMonitorClock, RetriesOnTheClockAndStopEndsThePause) {
  ASSERT_TRUE(trelkit::typereg::InitTypeRegistry());
  auto undo = waitForUpdatesRetry().Override(std::chrono::hours(1));
  platform::timex::FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  int made = 0, waits = 0;
  auto count = [&](int& n) {
    std::lock_guard l(mu);
    ++n;
    cv.notify_all();
  };
  auto reached = [&](const int& n, int want) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return n >= want; });
  };
  auto m = NewViewMonitor(
      [&](const Context&) -> Result<CRVViewPtr> {
        count(made);
        if (made == 1) return platform::errors::Failf("no view yet");
        return std::make_shared<namedView>();
      },
      {"name"}, "HostSystem", [](std::span<const tt::ObjectUpdate>) {},
      [&](const Context&, trelkit::property::WaitFilter&, const crvlib::types::ObjectUpdatesFunc&) -> Status {
        count(waits);
        return platform::errors::Failf("wait refused");
      },
      clock);
  m->Run();
  ASSERT_TRUE(reached(made, 1));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(std::chrono::hours(1) - std::chrono::nanoseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(reached(waits, 1));  // the second factory call made a view; its wait failed
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(std::chrono::hours(1));
  ASSERT_TRUE(reached(waits, 2));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));

  auto stopped = std::async(std::launch::async, [&] { m->Stop(); });
  ASSERT_EQ(stopped.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  std::lock_guard l(mu);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(waits, 2);
}

}  // namespace
}  // namespace view_monitor_test
}  // namespace zt::server::crvmonitor
