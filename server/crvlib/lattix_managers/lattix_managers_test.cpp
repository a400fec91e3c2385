#include "server/crvlib/lattix_managers/lattix_managers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "server/crvlib/client.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "trelkit/client.h"
#include "trelkit/object/extension_manager.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib::lattix_managers {
namespace lattix_managers_test {
namespace {

namespace tt = ::zt::trelkit::trel25::types;
using pkg::lattixtlib::kLattixExtensionKey;

tt::Extension Ext(std::string version, std::vector<std::pair<std::string, std::string>> servers) {
  tt::Extension e;
  e.Key = std::string(kLattixExtensionKey);
  e.Version = std::move(version);
  e.Company = "record-only-text";
  for (auto& [url, thumb] : servers) e.Server.push_back(tt::ExtensionServerInfo{.Url = url, .ServerThumbprint = thumb});
  return e;
}

class FakeMonitor final : public pkg::crvhelper::ExtensionMonitor {
 public:
  void AddExtensionChangeListener(const std::string& key,
                                  std::shared_ptr<pkg::crvhelper::ExtensionChangeListener> l) override {
    keys.push_back(key);
    listener = std::move(l);
  }
  void Stop() override {}
  std::vector<std::string> keys;
  std::shared_ptr<pkg::crvhelper::ExtensionChangeListener> listener;
};

class FakeManager final : public pkg::crvhelper::types::ExtensionManagerIf {
 public:
  Result<std::optional<tt::Extension>> Find(const Context&, const std::string& key) const override {
    EXPECT_EQ(key, kLattixExtensionKey);
    return found;
  }
  Result<std::optional<tt::Extension>> found = std::optional<tt::Extension>();
};

// Each test starts with an empty cache and a log in memory.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lattixManagersCache().resetForTest();
    sink = std::make_shared<pkg::logger::MemorySink>();
    previous = logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override {
    logger::SetStdLogForTest(previous);
    lattixManagersCache().resetForTest();
  }
  // A callback that counts its calls and keeps the last set.
  LattixManagerUpdateCallback Counting(int& calls, LATTIXServerInfoSet* last = nullptr) {
    return [&calls, last](const Context&, const LATTIXServerInfoSet& s) {
      ++calls;
      if (last != nullptr) *last = s;
    };
  }

  const Context bg = Context::Background();
  std::shared_ptr<pkg::logger::MemorySink> sink;
  pkg::logger::Logger previous;
  std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
  std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>();
};

TEST_F(CacheTest, AbsentAtStartThenFollowsTheExtension) {
  LattixManagerMonitor* m = test::Must(InitializeLattixExtensionMonitor(bg, monitor, manager));
  ASSERT_NE(m, nullptr);
  EXPECT_NE(sink->Text().find("Lattix-T extension '" + std::string(kLattixExtensionKey) + "' not found"),
            std::string::npos);
  EXPECT_TRUE(GetLATTIXManagers().empty());
  ASSERT_EQ(monitor->keys, std::vector<std::string>{std::string(kLattixExtensionKey)});
  auto& w = *monitor->listener;

  int a = 0, b = 0, late = 0;
  LATTIXServerInfoSet last;
  m->AddUpdateCallback(Counting(a, &last));
  m->AddUpdateCallback(Counting(b));
  const std::string key(kLattixExtensionKey);
  w.ExtensionAdded(key, Ext("1.0", {{"https://lm-1/api", "AA"}, {"https://lm-2/api", "BB"}}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(last.String(), "LATTIX Managers: [https://lm-1/api,https://lm-2/api]. Version: 1.0");
  LATTIXServerInfoSet handedOut = GetLATTIXManagers();
  EXPECT_TRUE(handedOut.Equal(last));

  // Each step: the notification, and whether the listeners hear of it.
  struct Step {
    std::string name;
    std::optional<tt::Extension> ext;  // none: removed
    bool heard;
  } steps[] = {
      {"the same servers", Ext("1.0", {{"https://lm-1/api", "AA"}, {"https://lm-2/api", "BB"}}), false},
      {"a version alone", Ext("1.1", {{"https://lm-1/api", "AA"}, {"https://lm-2/api", "BB"}}), true},
      {"a reorder", Ext("1.1", {{"https://lm-2/api", "BB"}, {"https://lm-1/api", "AA"}}), true},
      {"no server list: kept", Ext("1.2", {}), false},
      {"a URL that does not parse: kept", Ext("1.2", {{"http://[::1", "AA"}}), false},
      {"removed", std::nullopt, true},
      {"removed again", std::nullopt, false},
  };
  for (const Step& s : steps) {
    const int before = a;
    if (s.ext) {
      w.ExtensionUpdated(key, *s.ext);
    } else {
      w.ExtensionRemoved(key);
    }
    EXPECT_EQ(a - before, s.heard ? 1 : 0) << s.name;
    EXPECT_EQ(a, b) << s.name;
    if (s.name == "a URL that does not parse: kept") {
      EXPECT_EQ(GetLATTIXManagers().Version(), "1.1");
      EXPECT_NE(sink->Text().find("An error occurred handling extension change: "), std::string::npos);
    }
  }
  EXPECT_TRUE(GetLATTIXManagers().empty());
  EXPECT_TRUE(last.empty());
  // A set handed out before stays as it was.
  EXPECT_EQ(handedOut.Version(), "1.0");

  // A listener added after a change hears only of the next one.
  m->AddUpdateCallback(Counting(late));
  EXPECT_EQ(late, 0);
  w.ExtensionAdded(key, Ext("2.0", {{"https://lm-3/api", "CC"}}));
  EXPECT_EQ(late, 1);
  EXPECT_EQ(sink->Text().find("record-only-text"), std::string::npos) << "extension records are not logged";
  EXPECT_NE(sink->Text().find("Received extension added notification - " + key + " - version: 2.0, servers: 1"),
            std::string::npos);
  EXPECT_NE(sink->Text().find("Received update that LATTIX managers are no longer registered"), std::string::npos);
}

TEST_F(CacheTest, AFailedLookupOrSeedRegistersNothing) {
  manager->found = platform::errors::Fail(platform::errors::New("lookup refused"));
  auto got = InitializeLattixExtensionMonitor(bg, monitor, manager);
  ASSERT_FALSE(got);
  EXPECT_NE(sink->Text().find("Received error: lookup refused"), std::string::npos);
  EXPECT_TRUE(monitor->keys.empty());

  manager->found = std::optional<tt::Extension>(Ext("1.0", {}));
  got = InitializeLattixExtensionMonitor(bg, monitor, manager);
  ASSERT_FALSE(got);
  EXPECT_NE(sink->Text().find("Received error seeding lattixManagersCache: extension 'Server' section is empty"),
            std::string::npos);
  EXPECT_TRUE(monitor->keys.empty());
  EXPECT_TRUE(GetLATTIXManagers().empty());

  // No monitor or manager: an error, no crash.
  EXPECT_FALSE(InitializeLattixExtensionMonitor(bg, nullptr, manager));
}

// The cache fed by the extension monitor over the simulator's extension manager.
class CacheSimTest : public simtest::CrvlibSimTest {
 protected:
  void SetUp() override {
    lattixManagersCache().resetForTest();
    CrvlibSimTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = rc;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
    tc = std::make_shared<TrelxClient>(top);
  }
  void TearDown() override {
    if (monitor) monitor->Stop();
    lattixManagersCache().resetForTest();
    CrvlibSimTest::TearDown();
  }
  bool WaitFor(const std::function<bool(const std::vector<LATTIXServerInfoSet>&)>& done) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return done(heard); });
  }

  std::shared_ptr<TrelxClient> tc;
  std::shared_ptr<pkg::crvhelper::ExtensionMonitor> monitor;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LATTIXServerInfoSet> heard;
};

TEST_F(CacheSimTest, AddUpdateAndRemoveReachTheListener) {
  trelkit::object::ExtensionManager server = trelkit::object::NewExtensionManager(rc);
  test::MustOk(server.Register(bg, Ext("1.0", {{"https://lm-1/api", "AA"}})));

  monitor = pkg::crvhelper::NewExtensionMonitor(bg, rc, std::chrono::milliseconds(10));
  auto em = test::Must(tc->GetExtensionManager());
  LattixManagerMonitor* m = test::Must(InitializeLattixExtensionMonitor(bg, monitor, em));
  EXPECT_EQ(GetLATTIXManagers().Version(), "1.0") << "seeded at start";
  m->AddUpdateCallback([this](const Context&, const LATTIXServerInfoSet& s) {
    std::lock_guard l(mu);
    heard.push_back(s);
    cv.notify_all();
  });

  test::MustOk(server.Update(bg, Ext("2.0", {{"https://lm-1/api", "AA"}, {"https://lm-2/api", "BB"}})));
  ASSERT_TRUE(WaitFor([](const auto& h) { return !h.empty() && h.back().Version() == "2.0"; }));
  EXPECT_EQ(GetLATTIXManagers().size(), 2u);

  test::MustOk(server.Unregister(bg, std::string(kLattixExtensionKey)));
  ASSERT_TRUE(WaitFor([](const auto& h) { return !h.empty() && h.back().empty(); }));
  EXPECT_TRUE(GetLATTIXManagers().empty());

  test::MustOk(server.Register(bg, Ext("3.0", {{"https://lm-3/api", "CC"}})));
  ASSERT_TRUE(WaitFor([](const auto& h) { return !h.empty() && h.back().Version() == "3.0"; }));
  std::lock_guard l(mu);
  // The initial report of the watch repeats the seeded set and is not heard.
  for (const LATTIXServerInfoSet& s : heard) EXPECT_NE(s.Version(), "1.0");
}

}  // namespace
}  // namespace lattix_managers_test
}  // namespace zt::server::crvlib::lattix_managers
