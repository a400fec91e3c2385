#include "trelkit/event/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "trelkit/property/recorder_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::event {
namespace event_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace types = ::zt::trelkit::trel25::types;
namespace context = ::zt::platform::context;
namespace errors = ::zt::platform::errors;
namespace peer = ::zt::test::soappeer;

// An event record of type t with key k and message msg, as a BaseEvent value.
xml::Value Ev(int32_t k, const xml::TypeDescription& t = tdesc::GeneralUserEvent, std::string msg = "") {
  xml::Value e = xml::Value::Zero(t);
  e.FieldByName("Key")->SetInt(k);
  e.FieldByName("FullFormattedMessage")->SetStr(std::move(msg));
  return types::MakeHandle(tdesc::BaseEvent, std::move(e));
}

std::vector<int32_t> Keys(std::span<const xml::Value> events) {
  std::vector<int32_t> out;
  for (const xml::Value& e : events) out.push_back(EventKey(e));
  return out;
}

// The text of an event; for a user event the logged message alone.
std::string Message(const xml::Value& e) {
  std::string text = types::PartOf(e, tdesc::Event)->FieldByName("FullFormattedMessage")->Str();
  constexpr std::string_view kUser = "User logged event: ";
  return text.starts_with(kUser) ? text.substr(kUser.size()) : text;
}

TEST(EventTailerTest, NewEventsAheadOfTheLastDeliveredKey) {
  EventTailer t;
  EXPECT_EQ(t.LastKey(), -1);
  struct Step {
    std::vector<int32_t> page;  // newest first
    std::vector<int32_t> want;
    int32_t last;
  };
  const Step steps[] = {
      {{5, 4, 3}, {5, 4, 3}, 5},  // nothing delivered yet: the whole page
      {{5, 4, 3}, {}, 5},         // nothing new
      {{7, 6, 5, 4}, {7, 6}, 7},  // ahead of the last key
      {{}, {}, 7},                // an empty page changes nothing
      {{12, 11, 10}, {12, 11, 10}, 12},  // the last key left the page: whole page
  };
  for (const Step& s : steps) {
    std::vector<xml::Value> page;
    for (int32_t k : s.page) page.push_back(Ev(k));
    EXPECT_EQ(Keys(t.NewEvents(page)), s.want);
    EXPECT_EQ(t.LastKey(), s.last);
  }
}

TEST(EventTailerTest, PageEventsOfEveryShape) {
  xml::Value list = xml::Value::Zero(tdesc::ArrayOfEvent);
  xml::Value& items = *list.FieldByName("Event");
  items.AppendZero() = Ev(2);
  items.AppendZero() = Ev(1);
  EXPECT_EQ(Keys(PageEvents(list)), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Keys(PageEvents(items)), (std::vector<int32_t>{2, 1}));
  EXPECT_TRUE(PageEvents(xml::Value()).empty());                             // no value
  EXPECT_TRUE(PageEvents(xml::Value::OfStr(xml::stringType, "x")).empty());  // another kind
}

class EventsTest : public property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    mgr = std::make_unique<Manager>(client);
  }

  // n new datacenters (events name a datacenter through their datacenter argument).
  std::vector<MOR> Folders(int n) {
    std::vector<MOR> out;
    for (int i = 0; i < n; ++i) out.push_back(NewDatacenter(Root(), "ev-" + std::to_string(next_++)));
    return out;
  }

  // Posts a user event about the datacenter dc.
  void Log(const MOR& dc, const std::string& msg) {
    xml::Value arg = xml::Value::Zero(tdesc::DatacenterEventArgument);
    dc.WriteSlots(*arg.FieldByName("Datacenter"));
    xml::Value ev = xml::Value::Zero(tdesc::GeneralUserEvent);
    ev.FieldByName("Message")->SetStr(msg);
    ev.FieldByName("Datacenter")->SetElem(std::move(arg));
    ASSERT_TRUE(mgr->PostEvent(Context::Background(), ev)) << msg;
  }

  // Gives the server's description of event type `type` the category `category`.
  void SetCategory(std::string_view type, const std::string& category) {
    sim::ObjectPtr em = sim::Map().Get(*client->ServiceContent.EventManager);
    ASSERT_TRUE(em);
    auto ctx = sim::Context::New();
    sim::Map().WithLock(*ctx, *em, [&] {
      for (xml::Value& d : em->Mo().FieldByName("Description")->FieldByName("EventInfo")->MutableItems()) {
        if (d.FieldByName("Key")->Str() == type) d.FieldByName("Category")->SetStr(category);
      }
    });
  }

  int next_ = 0;

  static size_t Collectors() { return sim::Map().All("EventHistoryCollector").size(); }
  static size_t ListViews() { return sim::Map().All("ListView").size(); }

  std::unique_ptr<Manager> mgr;
};

TEST_F(EventsTest, ObjectLimitAndEmptyList) {
  std::vector<MOR> objs = Folders(10);
  const size_t before = Collectors();
  auto none = [](const MOR&, std::span<const xml::Value>) { return Status{}; };

  Status st = mgr->Events(Context::Background(), objs, 5, false, false, none);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "maximum number of objects to monitor (10) exceeded, refine search");
  EXPECT_EQ(Collectors(), before);  // nothing was made

  EXPECT_TRUE(mgr->Events(Context::Background(), {}, 5, false, false, none));
  // Nine pass the limit (the simulator's list view then refuses the collectors: see below).
  st = mgr->Events(Context::Background(), std::span<const MOR>(objs).first(9), 5, false, false, none);
  if (!st.has_value()) {
    EXPECT_EQ(st.error().Message().find("maximum number"), std::string::npos);
  }

  Manager strict = *mgr;
  strict.maxObjects = 3;
  st = strict.Events(Context::Background(), std::span<const MOR>(objs).first(3), 5, false, false, none);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "maximum number of objects to monitor (3) exceeded, refine search");
  EXPECT_EQ(Collectors(), before);
}

TEST_F(EventsTest, OneObjectGetsItsLatestPageOnce) {
  std::vector<MOR> objs = Folders(1);
  Log(objs[0], "first");
  Log(objs[0], "second");
  const size_t collectors = Collectors();
  std::vector<std::vector<std::string>> calls;
  Status st = mgr->Events(Context::Background(), objs, 5, false, false,
                          [&](const MOR& obj, std::span<const xml::Value> events) {
                            EXPECT_EQ(obj, objs[0]);
                            calls.emplace_back();
                            for (const xml::Value& e : events) calls.back().push_back(Message(e));
                            return Status{};
                          });
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_GE(calls[0].size(), 2u);
  EXPECT_EQ(calls[0][0], "second");  // newest first
  EXPECT_EQ(calls[0][1], "first");
  EXPECT_EQ(Collectors(), collectors);  // destroyed on the way out
}

TEST_F(EventsTest, TenObjectsForcedAgainstTheSimulator) {
  // The simulator's list views take only objects of its global inventory, not the session's
  // history collectors, so the several-object path ends in the list view's fault there (the
  // scripted test below covers that path); the collectors are destroyed all the same.
  std::vector<MOR> objs = Folders(10);
  const size_t collectors = Collectors(), views = ListViews();
  int calls = 0;
  Status st = mgr->Events(Context::Background(), objs, 5, false, true, [&](const MOR&, std::span<const xml::Value>) {
    ++calls;
    return Status{};
  });
  if (!st.has_value()) {
    EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::ManagedObjectNotFound)) << st.error().Message();
    EXPECT_EQ(calls, 0);
  } else {
    EXPECT_EQ(calls, 10);
  }
  EXPECT_EQ(Collectors(), collectors);
  EXPECT_EQ(ListViews(), views);
}

TEST_F(EventsTest, TailingDeliversOnlyNewEventsUntilCancelled) {
  std::vector<MOR> objs = Folders(1);
  Log(objs[0], "old");
  const size_t collectors = Collectors();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> calls;
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  Status st;
  std::thread t([&] {
    st = mgr->Events(ctx, objs, 5, true, false, [&](const MOR&, std::span<const xml::Value> events) {
      std::lock_guard l(mu);
      calls.emplace_back();
      for (const xml::Value& e : events) calls.back().push_back(Message(e));
      cv.notify_all();
      // A failing callback drops that update; the tailer has moved on all the same.
      if (calls.back().front() == "dropped") return Status(errors::Failf("no"));
      return Status{};
    });
  });
  auto wait_for = [&](size_t count) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return calls.size() >= count; });
  };
  ASSERT_TRUE(wait_for(1));  // the current page
  Log(objs[0], "dropped");
  ASSERT_TRUE(wait_for(2));
  Log(objs[0], "new");
  ASSERT_TRUE(wait_for(3));
  cancel();
  t.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), context::Canceled())) << st.error().Message();

  std::lock_guard l(mu);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].front(), "old");
  EXPECT_EQ(calls[1], (std::vector<std::string>{"dropped"}));
  EXPECT_EQ(calls[2], (std::vector<std::string>{"new"}));  // not "dropped" again
  EXPECT_EQ(Collectors(), collectors);
}

TEST_F(EventsTest, CategoriesAndCalls) {
  SetCategory("GeneralUserEvent", "user");
  // An extended event gives its severity, "info" when it has none.
  xml::Value ex = xml::Value::Zero(tdesc::EventEx);
  EXPECT_EQ(test::Must(mgr->EventCategory(Context::Background(), types::MakeHandle(tdesc::BaseEvent, ex))), "info");
  ex.FieldByName("Severity")->SetStr("warning");
  EXPECT_EQ(test::Must(mgr->EventCategory(Context::Background(), types::MakeHandle(tdesc::BaseEvent, ex))), "warning");
  // Other events: the server's category of their type, "" for a type the server does not describe.
  EXPECT_EQ(test::Must(mgr->EventCategory(Context::Background(), Ev(1, tdesc::GeneralUserEvent))), "user");
  EXPECT_EQ(test::Must(mgr->EventCategory(Context::Background(), Ev(1, tdesc::Event))), "");

  // A failed first read leaves the table empty and is retried by the next call; copies share it.
  Manager broken(client);
  auto [dead, cancel] = context::WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(broken.EventCategory(dead, Ev(1)).has_value());
  Manager copy = broken;
  EXPECT_EQ(test::Must(copy.EventCategory(Context::Background(), Ev(1))), "user");

  // Posting, querying and the history collector's pages.
  MOR f = Folders(1).front();
  xml::Value ev = xml::Value::Zero(tdesc::GeneralUserEvent);
  ev.FieldByName("FullFormattedMessage")->SetStr("posted with two task infos");
  xml::Value info = xml::Value::Zero(tdesc::TaskInfo);
  ASSERT_TRUE(mgr->PostEvent(Context::Background(), ev, std::vector<xml::Value>{info, info}));
  Log(f, "logged");
  xml::Value by = xml::Value::Zero(tdesc::EventFilterSpecByEntity);
  f.WriteSlots(*by.FieldByName("Entity"));
  by.FieldByName("Recursion")->SetStr("all");
  xml::Value filter = xml::Value::Zero(tdesc::EventFilterSpec);
  filter.FieldByName("Entity")->SetElem(std::move(by));
  std::vector<xml::Value> found = test::Must(mgr->QueryEvents(Context::Background(), filter));
  bool logged = false;
  for (const xml::Value& e : found) logged = logged || Message(e) == "logged";
  EXPECT_TRUE(logged);

  HistoryCollector hc = test::Must(mgr->CreateCollectorForEvents(Context::Background(), filter));
  std::vector<xml::Value> page = test::Must(hc.LatestPage(Context::Background()));
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(Message(page.front()), "logged");
  ASSERT_TRUE(hc.Rewind(Context::Background()));
  std::vector<xml::Value> next = test::Must(hc.ReadNextEvents(Context::Background(), 10));
  EXPECT_FALSE(next.empty());
  (void)test::Must(hc.ReadPreviousEvents(Context::Background(), 10));
  ASSERT_TRUE(hc.Destroy(Context::Background()));
}


// The several-object path over the scripted SOAP peer: one list view of the collectors, one
// filter on it, an object whose collector cannot be made left out, and a failing callback that
// drops the rest of its update set without ending the wait.
class EventsScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }

  static peer::Step Reply(std::string method, std::string inner = "") {
    return peer::Call(method, peer::SoapReply(fmt::format("<{0}Response xmlns=\"urn:trel25\">{1}</{0}Response>",
                                                          method, inner)));
  }
  static peer::Step Made(std::string method, std::string type, std::string value) {
    return Reply(std::move(method), fmt::format("<returnval type=\"{}\">{}</returnval>", type, value));
  }
  // One object update of collector value with a latest page of the keys (newest first).
  static std::string Update(std::string_view collector, std::vector<int> keys) {
    std::string events;
    for (int k : keys) {
      events += fmt::format(
          "<Event xsi:type=\"GeneralUserEvent\"><key>{0}</key><chainId>{0}</chainId>"
          "<createdTime>2024-03-05T14:07:09Z</createdTime><userName>u</userName>"
          "<fullFormattedMessage>m{0}</fullFormattedMessage><message>m{0}</message></Event>",
          k);
    }
    return fmt::format(
        "<objectSet><kind>modify</kind><obj type=\"EventHistoryCollector\">{}</obj><changeSet><name>latestPage</name>"
        "<op>assign</op><val xsi:type=\"ArrayOfEvent\">{}</val></changeSet></objectSet>",
        collector, events);
  }
  static peer::Step Set(std::string_view version, std::string_view updates) {
    return peer::Call("WaitForUpdatesEx",
                      peer::SoapReply(fmt::format(
                          "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><returnval><version>{}</version>"
                          "<filterSet><filter type=\"PropertyFilter\">f-1</filter>{}</filterSet></returnval>"
                          "</WaitForUpdatesExResponse>",
                          version, updates)));
  }

  test::TempDir dir;
  peer::Peer p = test::Must(peer::Peer::Start());
};

TEST_F(EventsScriptTest, SeveralObjectsThroughOneListView) {
  p.Expect(trel25::testpeer::ServiceContentStep());
  p.Expect(Made("CreateCollectorForEvents", "EventHistoryCollector", "h-1"));
  p.Expect(Reply("SetCollectorPageSize"));
  p.Expect(peer::Call("CreateCollectorForEvents",
                      peer::FaultReply({.string = "gone", .detail = peer::FaultDetail("ManagedObjectNotFound")})));
  p.Expect(Made("CreateCollectorForEvents", "EventHistoryCollector", "h-3"));
  p.Expect(Reply("SetCollectorPageSize"));
  p.Expect(Made("CreateListView", "ListView", "lv-1"));
  p.Expect(property::pctest::CreateCollectorStep());
  p.Expect(property::pctest::CreateFilterStep());
  p.Expect(Set("1", Update("h-3", {7, 6}) + Update("h-1", {3})));
  p.Expect(Set("2", Update("h-3", {8, 7, 6}) + Update("h-9", {1}) + Update("h-1", {3})));
  p.Expect(Set("3", Update("h-1", {4, 3})));
  p.Expect(property::pctest::DestroyCollectorStep());
  p.Expect(Reply("DestroyView"));
  p.Expect(Reply("DestroyCollector"));
  p.Expect(Reply("DestroyCollector"));
  trel25::ClientPtr c = test::Must(trel25::NewClient(Context::Background(), trel25::testpeer::NewSoapClient(p, dir)));

  Manager m(c);
  std::vector<MOR> objs = {{"Datacenter", "dc-1"}, {"Datacenter", "dc-2"}, {"Datacenter", "dc-3"}};
  std::vector<std::pair<std::string, std::vector<int32_t>>> calls;
  bool failed_once = false;
  std::vector<std::string> kinds = {"GeneralUserEvent"};
  Status st = m.Events(
      Context::Background(), objs, 4, false, false,
      [&](const MOR& obj, std::span<const xml::Value> events) {
        calls.emplace_back(obj.Value, Keys(events));
        if (!failed_once) {
          failed_once = true;
          return Status(errors::Failf("refused"));
        }
        return Status{};
      },
      kinds);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(p.Verify());
  // The first set stops at the refused callback (h-1's update dropped); in the second h-3's new
  // event goes out, then the unknown collector drops the rest; the third completes the wait.
  using Call = std::pair<std::string, std::vector<int32_t>>;
  EXPECT_EQ(calls, (std::vector<Call>{{"dc-3", {7, 6}}, {"dc-3", {8}}, {"dc-1", {4, 3}}}));

  std::vector<std::string> bodies;
  std::string filter, first_collector;
  for (const peer::Recorded& r : p.Requests()) {
    bodies.push_back(r.BodyElement());
    if (r.BodyElement() == "CreateFilter") filter = r.body;
    if (r.BodyElement() == "CreateCollectorForEvents" && first_collector.empty()) first_collector = r.body;
  }
  EXPECT_NE(filter.find("<type>EventHistoryCollector</type><pathSet>latestPage</pathSet>"), std::string::npos) << filter;
  EXPECT_NE(filter.find(R"(<obj type="ListView">lv-1</obj>)"), std::string::npos) << filter;
  EXPECT_NE(filter.find("<type>ListView</type><path>view</path>"), std::string::npos) << filter;
  EXPECT_NE(first_collector.find(R"(<entity type="Datacenter">dc-1</entity><recursion>all</recursion>)"),
            std::string::npos)
      << first_collector;
  EXPECT_NE(first_collector.find("<eventTypeId>GeneralUserEvent</eventTypeId>"), std::string::npos);
}

}  // namespace
}  // namespace event_test
}  // namespace zt::trelkit::event
