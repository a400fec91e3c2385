#include "server/pkg/crvhelper/crvhelper.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "platform/timex/fake_clock.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/support/support.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::pkg::crvhelper {
namespace {

namespace xml = trelkit::trel25::xml;
namespace context = platform::context;
namespace mdesc = trelkit::trel25::methods::desc;
using MOR = tt::ManagedObjectReference;

const MOR kEM{"ExtensionManager", "ExtensionManager"};
constexpr std::string_view kLattix = "example.brannix.lattix.management.lattixt";

// The property collector side of the server: private collectors, filters and waits that answer
// from a queue of update sets; a wait blocks until one is queued or its context ends.
class fakeCollector final : public trelkit::trel25::soap::RoundTripper {
 public:
  Status RoundTrip(const Context& ctx, const xml::Value& body, xml::Value& res) override {
    const xml::TypeDescription* t = body.Type();
    const xml::Value& req = *body.Field(0).Elem();
    xml::Value answer = xml::Value::Zero(*t->fields[1].type->elem);
    // Registered before the lock is taken (it runs at once for a context that has ended), and
    // dropped after it is released.
    std::unique_ptr<context::DoneCallback> stop;
    if (t == &mdesc::WaitForUpdatesExBody) {
      stop = ctx.Done().OnDone([this] {
        std::lock_guard l(mu);
        cv.notify_all();
      });
    }
    std::unique_lock lock(mu);
    calls.push_back(std::string(t->display));
    cv.notify_all();
    if (t == &mdesc::CreatePropertyCollectorBody) {
      test::MustOk(MOR{"PropertyCollector", "pc-" + std::to_string(++made)}.AssignTo(*answer.FieldByName("Returnval")));
    } else if (t == &mdesc::CreateFilterBody) {
      if (failFilter) return platform::errors::Failf("filter refused");
      filters.push_back(tt::CreateFilter::ReadSlots(req));
    } else if (t == &mdesc::WaitForUpdatesExBody) {
      cv.wait(lock, [&] { return !queue.empty() || ctx.IsDone(); });
      if (queue.empty()) return platform::errors::Fail(*ctx.Err());
      answer.FieldByName("Returnval")->SetElem(queue.front().ToValue());
      queue.pop_front();
    } else if (t == &mdesc::DestroyPropertyCollectorBody) {
      ++destroyed;
    }
    res.Field(1).SetElem(std::move(answer));
    return {};
  }

  void Push(std::string version, std::vector<tt::PropertyChange> changes) {
    tt::ObjectUpdate ou{.Kind = "modify", .Obj = kEM, .ChangeSet = std::move(changes)};
    xml::Value fu = xml::Value::Zero(trelkit::trel25::types::desc::PropertyFilterUpdate);
    fu.FieldByName("ObjectSet")->MutableItems().push_back(ou.ToValue());
    tt::UpdateSet us{.Version = std::move(version)};
    us.FilterSet.push_back(std::move(fu));
    std::lock_guard l(mu);
    queue.push_back(std::move(us));
    cv.notify_all();
  }

  bool WaitCalls(std::string_view name, size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      return static_cast<size_t>(std::count(calls.begin(), calls.end(), std::string(name))) >= n;
    });
  }
  bool Drained() {
    std::unique_lock lock(mu);
    return queue.empty();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<tt::UpdateSet> queue;
  std::vector<std::string> calls;
  std::vector<tt::CreateFilter> filters;
  int made = 0, destroyed = 0;
  bool failFilter = false;
};

struct recorder final : ExtensionChangeListener {
  explicit recorder(std::string n) : name(std::move(n)) {}
  void ExtensionAdded(const std::string& key, const tt::Extension& e) override {
    add(name + " added " + key + " " + e.Version);
  }
  void ExtensionRemoved(const std::string& key) override { add(name + " removed " + key); }
  void ExtensionUpdated(const std::string& key, const tt::Extension& e) override {
    add(name + " updated " + key + " " + e.Version);
  }
  void add(std::string s) {
    std::lock_guard l(*mu);
    log->push_back(std::move(s));
  }
  std::string name;
  std::shared_ptr<std::mutex> mu;
  std::shared_ptr<std::vector<std::string>> log;
};

class ExtensionMonitorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(trelkit::typereg::InitTypeRegistry()); }
  void SetUp() override {
    client = std::make_shared<trelkit::trel25::Client>();
    client->RoundTripper = fake;
    client->ServiceContent.PropertyCollector = MOR{"PropertyCollector", "propertyCollector"};
    client->ServiceContent.ExtensionManager = kEM;
  }
  std::shared_ptr<recorder> Listener(std::string name) {
    auto r = std::make_shared<recorder>(std::move(name));
    r->mu = mu;
    r->log = log;
    return r;
  }
  std::vector<std::string> Log() {
    std::lock_guard l(*mu);
    return *log;
  }
  static tt::PropertyChange Change(std::string_view key, std::string op, std::string version = "") {
    tt::PropertyChange ch{.Name = formatPropertyPath(key), .Op = std::move(op)};
    if (!version.empty()) {
      tt::Extension e{.Key = std::string(key), .Version = std::move(version)};
      ch.Val = xml::Value::Zero(*xml::Value::Zero(trelkit::trel25::types::desc::PropertyChange).FieldByName("Val")->Type());
      ch.Val.SetElem(e.ToValue());
    }
    return ch;
  }

  std::shared_ptr<fakeCollector> fake = std::make_shared<fakeCollector>();
  trelkit::trel25::ClientPtr client;
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

TEST_F(ExtensionMonitorTest, ListenersHearAddUpdateAndRemoveInOrder) {
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::milliseconds(5));
  mon->AddExtensionChangeListener(std::string(kLattix), Listener("first"));
  mon->AddExtensionChangeListener(std::string(kLattix), Listener("second"));
  ASSERT_TRUE(fake->WaitCalls(std::string(mdesc::WaitForUpdatesExBody.display), 1));
  {
    std::lock_guard l(fake->mu);
    // One watch for the key: a second listener of the same key restarts nothing.
    EXPECT_EQ(fake->made, 1);
    ASSERT_EQ(fake->filters.size(), 1u);
    const tt::PropertyFilterSpec& spec = fake->filters[0].Spec;
    ASSERT_EQ(spec.PropSet.size(), 1u);
    EXPECT_EQ(spec.PropSet[0].Type, "ExtensionManager");
    EXPECT_EQ(spec.PropSet[0].PathSet, (std::vector<std::string>{"extensionList[\"" + std::string(kLattix) + "\"]"}));
    ASSERT_EQ(spec.ObjectSet.size(), 1u);
    EXPECT_EQ(spec.ObjectSet[0].Obj, kEM);
    EXPECT_FALSE(fake->filters[0].PartialUpdates);
  }
  fake->Push("1", {Change(kLattix, "add", "4.0")});
  fake->Push("2", {Change(kLattix, "assign", "4.1"), Change(kLattix, "indirectRemove")});
  fake->Push("3", {Change(kLattix, "remove")});
  ASSERT_TRUE(fake->WaitCalls(std::string(mdesc::WaitForUpdatesExBody.display), 4));
  const std::string k(kLattix);
  EXPECT_EQ(Log(), (std::vector<std::string>{"first added " + k + " 4.0", "second added " + k + " 4.0",
                                             "first updated " + k + " 4.1", "second updated " + k + " 4.1",
                                             "first removed " + k, "second removed " + k}));
  mon->Stop();
  std::lock_guard l(fake->mu);
  EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), std::string(mdesc::CancelWaitForUpdatesBody.display)), 1);
  EXPECT_EQ(fake->destroyed, 1);
}

TEST_F(ExtensionMonitorTest, ANewKeyRestartsTheWatchWithEveryKey) {
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::milliseconds(5));
  mon->AddExtensionChangeListener("a.ext", Listener("a"));
  ASSERT_TRUE(fake->WaitCalls(std::string(mdesc::WaitForUpdatesExBody.display), 1));
  mon->AddExtensionChangeListener("b.ext", Listener("b"));
  ASSERT_TRUE(fake->WaitCalls(std::string(mdesc::WaitForUpdatesExBody.display), 2));
  {
    std::lock_guard l(fake->mu);
    ASSERT_EQ(fake->filters.size(), 2u);
    auto paths = fake->filters[1].Spec.PropSet[0].PathSet;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"extensionList[\"a.ext\"]", "extensionList[\"b.ext\"]"}));
    EXPECT_EQ(fake->destroyed, 1);  // the first watch's collector
  }
  fake->Push("1", {Change("b.ext", "add", "1"), Change("a.ext", "remove")});
  ASSERT_TRUE(test::Eventually([&] { return Log().size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(Log(), (std::vector<std::string>{"b added b.ext 1", "a removed a.ext"}));
  // After Stop no listener is left: a new key starts a watch that tells nobody of the old ones.
  mon->Stop();
  mon->AddExtensionChangeListener("c.ext", Listener("c"));
  fake->Push("1", {Change("a.ext", "add", "2"), Change("c.ext", "add", "3")});
  ASSERT_TRUE(test::Eventually([&] { return Log().size() == 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(Log().back(), "c added c.ext 3");
}

TEST_F(ExtensionMonitorTest, AFailedFilterDestroysItsCollectorAndTheWatchIsRetried) {
  fake->failFilter = true;
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::milliseconds(1));
  mon->AddExtensionChangeListener("a.ext", Listener("a"));
  ASSERT_TRUE(fake->WaitCalls(std::string(mdesc::CreateFilterBody.display), 3));
  mon->Stop();
  std::lock_guard l(fake->mu);
  EXPECT_EQ(fake->destroyed, fake->made);
  EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), std::string(mdesc::WaitForUpdatesExBody.display)), 0);
}

// A restart that meets a change being handed out ends: the loop never waits for the lock that
// the restart holds while it waits for the loop.
TEST_F(ExtensionMonitorTest, RestartsDuringDeliveryDoNotDeadlock) {
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::milliseconds(1));
  mon->AddExtensionChangeListener("a.ext", Listener("a"));
  for (int i = 0; i < 20; ++i) {
    fake->Push(std::to_string(i), {Change("a.ext", "assign", std::to_string(i))});
    mon->AddExtensionChangeListener("k" + std::to_string(i), Listener("k"));
  }
  mon->Stop();
  SUCCEED();
}

TEST_F(ExtensionMonitorTest, StoppingLogsNoErrorOrWarning) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto previous = server::logger::SetStdLogForTest(
      pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::milliseconds(1));
  mon->AddExtensionChangeListener(std::string(kLattix), Listener("a"));
  ASSERT_TRUE(fake->WaitCalls(mdesc::WaitForUpdatesExBody.display, 1));
  mon->Stop();
  server::logger::SetStdLogForTest(previous);
  const std::string text = sink->Text();
  EXPECT_NE(text.find("ExtMon stopped; PC WFU loop ends"), std::string::npos) << text;
  EXPECT_EQ(text.find(" error "), std::string::npos) << text;
  EXPECT_EQ(text.find(" warning "), std::string::npos) << text;
  EXPECT_EQ(text.find("ExtMon will retry"), std::string::npos) << text;
}

// The pause before a failed watch is made again passes on the monitor's clock; Stop ends it
// without waiting for it.
TEST_F(ExtensionMonitorTest, RetriesOnTheClockAndStopEndsThePause) {
  fake->failFilter = true;
  platform::timex::FakeClock clock;
  auto mon = NewExtensionMonitor(Context::Background(), client, std::chrono::hours(1), clock);
  mon->AddExtensionChangeListener("a.ext", Listener("a"));
  const std::string filter(mdesc::CreateFilterBody.display);
  ASSERT_TRUE(fake->WaitCalls(filter, 1));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(std::chrono::hours(1) - std::chrono::nanoseconds(1));
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(fake->WaitCalls(filter, 2));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));

  auto stopped = std::async(std::launch::async, [&] { mon->Stop(); });
  ASSERT_EQ(stopped.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  std::lock_guard l(fake->mu);
  EXPECT_EQ(std::count(fake->calls.begin(), fake->calls.end(), filter), 2);
  EXPECT_EQ(fake->destroyed, 2);
}

TEST(ExtensionKeys, ParseAndFormat) {
  EXPECT_EQ(parseExtensionKey(formatPropertyPath(kLattix)), kLattix);
  EXPECT_EQ(parseExtensionKey("  extensionList[\"x.y\"] "), "x.y");
  EXPECT_EQ(parseExtensionKey("plain"), "plain");
}

TEST(FromIdlang1ID, SplitsAtTheLastColon) {
  struct Case {
    std::string id, want;
    bool ok;
  } cases[] = {
      {"domain-c8:4a7b-11ee", "domain-c8", true},
      {"a:b:uuid", "a:b", true},
      {"domain-c8", "domain-c8", false},
      {":uuid", ":uuid", false},
  };
  for (const Case& c : cases) {
    auto [id, st] = Client().FromIdlang1ID(c.id);
    EXPECT_EQ(id, c.want) << c.id;
    EXPECT_EQ(st.has_value(), c.ok) << c.id;
    if (!st) {
      EXPECT_EQ(st.error().Message(), "invalid IDLANG1 ID format: " + c.id);
    }
  }
}

}  // namespace
}  // namespace zt::server::pkg::crvhelper
