#include "trelkit/simulator/event_manager.h"

#include <thread>

#include <gtest/gtest.h>

#include "trelkit/session/manager.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace event_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace methods = ::zt::trelkit::trel25::methods;
namespace soap = ::zt::trelkit::trel25::soap;

const zt::Context kBg = zt::Context::Background();

xml::Value userEvent(std::string message) {
  xml::Value ev = xml::Value::Zero(tdesc::GeneralUserEvent);
  ev.FieldByName("Message")->SetStr(std::move(message));
  return ev;
}

std::vector<std::string> messages(const xml::Value& res) {
  std::vector<std::string> out;
  if (const xml::Value* list = res.FieldByName("Returnval")) {
    for (const xml::Value& item : list->Items())
      out.push_back(Text(HeldOf(item), "Message"));
  }
  return out;
}

xml::Value filterSpec(int32_t maxCount = 0, std::vector<std::string> types = {"GeneralUserEvent"}) {
  xml::Value f = xml::Value::Zero(tdesc::EventFilterSpec);
  f.FieldByName("MaxCount")->SetInt(maxCount);
  SetTextList(f, "EventTypeId", types);
  return f;
}

// Checks a fault answer: its record type, invalidProperty (when given) and fault string.
template <class T>
void expectFault(const Result<T>& r, const xml::TypeDescription& type, std::string_view invalidProperty = "",
                 std::string_view faultString = "") {
  ASSERT_FALSE(r) << "no fault";
  ASSERT_TRUE(soap::IsFault(r.error(), type)) << r.error().Message();
  const xml::Value* f = soap::ToSoapFault(r.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(soap::FaultString(*f), faultString);
  if (!invalidProperty.empty()) {
    EXPECT_EQ(Text(HeldOf(*soap::TrelxFault(*f)), "InvalidProperty"), invalidProperty);
  }
}

class EventTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    client = NewSoapClient();
    sm = std::make_unique<session::Manager>(client);
    Login l = svc->Credentials();
    user = l.Username;
    test::MustOk(sm->Login(kBg, session::UserInfo{l.Username, l.Password}));
    em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
    ASSERT_TRUE(em);
  }

  Result<xml::Value> Post(xml::Value ev) {
    xml::Value req = xml::Value::Zero(tdesc::PostEvent);
    SetRefField(req, "This", kEventManagerRef);
    AssignValue(*req.FieldByName("EventToPost"), ev);
    return methods::PostEvent(kBg, *client, req);
  }
  void PostAll(int from, int to) {
    for (int i = from; i <= to; ++i)
      test::Must(Post(userEvent("e" + std::to_string(i))));
  }

  Result<MOR> Create(xml::Value filter) {
    xml::Value req = xml::Value::Zero(tdesc::CreateCollectorForEvents);
    SetRefField(req, "This", kEventManagerRef);
    *req.FieldByName("Filter") = std::move(filter);
    ZT_TRY(xml::Value res, methods::CreateCollectorForEvents(kBg, *client, req));
    return RefField(res, "Returnval");
  }
  Result<xml::Value> Query(xml::Value filter) {
    xml::Value req = xml::Value::Zero(tdesc::QueryEvents);
    SetRefField(req, "This", kEventManagerRef);
    *req.FieldByName("Filter") = std::move(filter);
    return methods::QueryEvents(kBg, *client, req);
  }
  // A collector call with _this and (when given) maxCount.
  template <class Call>
  Result<xml::Value> On(Call call, const xml::TypeDescription& t, const MOR& c,
                        std::optional<int32_t> maxCount = {}) {
    xml::Value req = xml::Value::Zero(t);
    SetRefField(req, "This", c);
    if (maxCount) req.FieldByName("MaxCount")->SetInt(*maxCount);
    return call(kBg, *client, req);
  }
  std::vector<std::string> Next(const MOR& c, int32_t n) {
    return messages(test::Must(On(methods::ReadNextEvents, tdesc::ReadNextEvents, c, n)));
  }
  std::vector<std::string> Prev(const MOR& c, int32_t n) {
    return messages(test::Must(On(methods::ReadPreviousEvents, tdesc::ReadPreviousEvents, c, n)));
  }
  // The collector's latestPage as the property collector reads it.
  std::vector<std::string> LatestPage(const MOR& c) {
    using namespace pctest;  // NOLINT
    types::RetrievePropertiesEx req;
    req.This = kPropertyCollectorRef;
    req.SpecSet.push_back(types::PropertyFilterSpec::ReadSlots(
        Spec({Paths("EventHistoryCollector", {"latestPage"})}, {Obj(c)})));
    req.Options = xml::Value::Zero(tdesc::RetrieveOptions);
    xml::Value res = test::Must(methods::RetrievePropertiesEx(kBg, *client, req.ToValue()));
    std::vector<std::string> out;
    const xml::Value& rr = HeldOf(*res.FieldByName("Returnval"));
    for (const xml::Value& oc : rr.FieldByName("Objects")->Items()) {
      for (const xml::Value& dp : oc.FieldByName("PropSet")->Items()) {
        const xml::Value& arr = HeldOf(*dp.FieldByName("Val"));
        for (const xml::Value& item : arr.Field(0).Items())
          out.push_back(Text(HeldOf(item), "Message"));
      }
    }
    return out;
  }

  trel25::ClientPtr client;
  std::unique_ptr<session::Manager> sm;
  std::string user;
  std::shared_ptr<EventManager> em;
};

using V = std::vector<std::string>;

TEST_F(EventTest, PostStampsKeyTimeUserAndMessage) {
  // The login already posted the first event.
  auto history = em->History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]->Type(), &tdesc::UserLoginSessionEvent);
  EXPECT_EQ(history[0]->FieldByName("Key")->Int(), 1);
  EXPECT_EQ(Text(*history[0], "UserName"), user);
  EXPECT_EQ(Text(*history[0], "FullFormattedMessage").rfind("User " + user + "@127.0.0.1 logged in as ", 0),
            0u)
      << Text(*history[0], "FullFormattedMessage");

  auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  xml::Value ev = userEvent("hello");
  ev.FieldByName("Key")->SetInt(99);
  ev.FieldByName("UserName")->SetStr("someone else");
  test::Must(Post(ev));
  auto after = std::chrono::system_clock::now() + std::chrono::seconds(1);
  history = em->History();
  ASSERT_EQ(history.size(), 2u);
  const xml::Value& got = *history[1];
  EXPECT_EQ(got.FieldByName("Key")->Int(), 2);
  EXPECT_EQ(got.FieldByName("ChainId")->Int(), 2);
  EXPECT_EQ(Text(got, "UserName"), user);
  EXPECT_EQ(Text(got, "FullFormattedMessage"), "User logged event: hello");
  auto created = got.FieldByName("CreatedTime")->Time()->ToSysTime();
  ASSERT_TRUE(created);
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
  // An event without catalogue entry keeps the poster's message; latestEvent never changes.
  xml::Value plain = xml::Value::Zero(tdesc::VmEvent);
  plain.FieldByName("FullFormattedMessage")->SetStr("as posted");
  test::Must(Post(plain));
  EXPECT_EQ(Text(*em->History().back(), "FullFormattedMessage"), "as posted");
  EXPECT_TRUE(Field(em->Mo(), "LatestEvent")->IsNil());

  // Logging out posts the logout event with the session's user.
  test::MustOk(sm->Logout(kBg));
  EXPECT_EQ(em->History().back()->Type(), &tdesc::UserLogoutSessionEvent);
  EXPECT_EQ(Text(*em->History().back(), "UserName"), user);
  // Login, two posts and the logout itself.
  EXPECT_NE(Text(*em->History().back(), "FullFormattedMessage").find("number of API invocations: 4,"),
            std::string::npos)
      << Text(*em->History().back(), "FullFormattedMessage");
}

TEST_F(EventTest, PageSizesAndCounts) {
  PostAll(1, 12);
  // 0 is the default size 10; 1 and 1000 are accepted.
  EXPECT_EQ(messages(test::Must(Query(filterSpec(0)))),
            (V{"e12", "e11", "e10", "e9", "e8", "e7", "e6", "e5", "e4", "e3"}));
  EXPECT_EQ(messages(test::Must(Query(filterSpec(1)))), V{"e12"});
  EXPECT_EQ(messages(test::Must(Query(filterSpec(1000)))).size(), 12u);
  MOR c = test::Must(Create(filterSpec(3)));
  EXPECT_EQ(LatestPage(c), (V{"e12", "e11", "e10"}));
  for (int32_t bad : {1001, -1}) {
    expectFault(Query(filterSpec(bad)), tdesc::InvalidArgument, "maxCount");
    expectFault(Create(filterSpec(bad)), tdesc::InvalidArgument, "maxCount");
    expectFault(On(methods::SetCollectorPageSize, tdesc::SetCollectorPageSize, c, bad),
                tdesc::InvalidArgument, "maxCount");
  }
  for (int32_t bad : {0, -1}) {
    expectFault(On(methods::ReadNextEvents, tdesc::ReadNextEvents, c, bad), tdesc::InvalidArgument,
                "maxCount");
    expectFault(On(methods::ReadPreviousEvents, tdesc::ReadPreviousEvents, c, bad), tdesc::InvalidArgument,
                "maxCount");
  }
  // A refused size changed nothing; a new one rebuilds the page and the latest page follows it.
  EXPECT_EQ(LatestPage(c), (V{"e12", "e11", "e10"}));
  test::Must(On(methods::SetCollectorPageSize, tdesc::SetCollectorPageSize, c, 2));
  EXPECT_EQ(LatestPage(c), (V{"e12", "e11"}));
  test::Must(Post(userEvent("e13")));
  EXPECT_EQ(LatestPage(c), (V{"e13", "e12"}));
}

TEST_F(EventTest, ReadingForwardsBackwardsRewindAndReset) {
  PostAll(1, 5);
  MOR fwd = test::Must(Create(filterSpec()));
  MOR back = test::Must(Create(filterSpec()));
  EXPECT_EQ(Next(fwd, 2), (V{"e1", "e2"}));
  EXPECT_EQ(Prev(back, 2), (V{"e5", "e4"}));
  EXPECT_EQ(Next(fwd, 10), (V{"e3", "e4", "e5"}));
  EXPECT_EQ(Next(fwd, 10), V{});  // past the end
  test::Must(Post(userEvent("e6")));
  EXPECT_EQ(Next(fwd, 10), V{"e6"});
  EXPECT_EQ(Prev(fwd, 2), (V{"e5", "e4"}));

  test::Must(On(methods::RewindCollector, tdesc::RewindCollector, fwd));
  EXPECT_EQ(Next(fwd, 1), V{"e2"});
  test::Must(On(methods::ResetCollector, tdesc::ResetCollector, fwd));
  EXPECT_EQ(Next(fwd, 5), V{});
  EXPECT_EQ(Prev(fwd, 1), V{"e5"});
  test::Must(On(methods::ResetCollector, tdesc::ResetCollector, fwd));
  test::Must(Post(userEvent("e7")));
  EXPECT_EQ(Next(fwd, 5), V{"e7"});

  // The position survives a new page size: reading goes on from the last event read.
  EXPECT_EQ(Prev(back, 1), V{"e3"});
  test::Must(On(methods::SetCollectorPageSize, tdesc::SetCollectorPageSize, back, 5));
  EXPECT_EQ(Next(back, 2), (V{"e4", "e5"}));

  // An empty page: reset and rewind leave no position, reads answer nothing.
  MOR none = test::Must(Create(filterSpec(0, {"VmEvent"})));
  test::Must(On(methods::RewindCollector, tdesc::RewindCollector, none));
  EXPECT_EQ(Next(none, 3), V{});
  EXPECT_EQ(Prev(none, 3), V{});
}

TEST_F(EventTest, CollectorLimitAndDestroy) {
  Field(em->Mo(), "MaxCollector")->SetInt(2);
  MOR a = test::Must(Create(filterSpec()));
  test::Must(Create(filterSpec()));
  const std::string tooMany = "Too many event collectors to create";
  expectFault(Create(filterSpec()), tdesc::InvalidState, "", tooMany);
  expectFault(Query(filterSpec()), tdesc::InvalidState, "", tooMany);
  test::Must(On(methods::DestroyCollector, tdesc::DestroyCollector, a));
  EXPECT_EQ(em->CollectorCount(), 1u);
  test::Must(Query(filterSpec()));
  MOR c = test::Must(Create(filterSpec()));
  // The destroyed collector is gone from the session.
  auto gone = On(methods::ReadNextEvents, tdesc::ReadNextEvents, a, 1);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
  test::Must(Post(userEvent("x")));
  EXPECT_EQ(Next(c, 5), V{"x"});
}

TEST_F(EventTest, ListsKeepAtMost5001Events) {
  auto ctx = SpoofContext();
  xml::Value req = xml::Value::Zero(tdesc::CreateCollectorForEvents);
  *req.FieldByName("Filter") = filterSpec();
  MOR c;
  ctx->WithLock(*em, [&] {
    c = RefField(*em->CreateCollectorForEvents(*ctx, req).FieldByName("Res")->Elem(), "Returnval");
  });
  auto collector = std::dynamic_pointer_cast<EventHistoryCollector>(ctx->Session->Get(c));
  ASSERT_TRUE(collector);
  for (int i = 1; i <= 5002; ++i)
    ctx->postEvent({userEvent("e" + std::to_string(i))});
  auto history = em->History();
  ASSERT_EQ(history.size(), 5001u);
  EXPECT_EQ(Text(*history.front(), "Message"), "e2");  // 5003 posts: the login event and e1 were dropped
  xml::Value read = xml::Value::Zero(tdesc::ReadNextEvents);
  read.FieldByName("MaxCount")->SetInt(1000);
  size_t total = 0;
  std::string first;
  for (;;) {
    auto got = messages(*collector->ReadNextEvents(*ctx, read).FieldByName("Res")->Elem());
    if (got.empty()) break;
    if (first.empty()) first = got.front();
    total += got.size();
  }
  EXPECT_EQ(total, 5001u);
  EXPECT_EQ(first, "e2");
}

// A post reaches the property filters watching a collector's latestPage.
TEST_F(EventTest, PostsReachWaitersOnLatestPage) {
  using namespace pctest;  // NOLINT
  MOR c = test::Must(Create(filterSpec(2)));
  types::CreateFilter cf{.This = kPropertyCollectorRef,
                         .Spec = types::PropertyFilterSpec::ReadSlots(
                             Spec({Paths("EventHistoryCollector", {"latestPage"})}, {Obj(c)})),
                         .PartialUpdates = false};
  test::Must(methods::CreateFilter(kBg, *client, cf.ToValue()));
  auto wait = [&](std::string version) {
    types::WaitForUpdatesEx req;
    req.This = kPropertyCollectorRef;
    req.Version = std::move(version);
    req.Options = types::WaitOptions{.MaxWaitSeconds = 30, .MaxObjectUpdates = 0};
    xml::Value res = test::Must(methods::WaitForUpdatesEx(kBg, *client, req.ToValue()));
    const xml::Value& set = HeldOf(*res.FieldByName("Returnval"));
    return std::make_pair(Text(set, "Version"), test::Must(xml::Marshal(res)));
  };
  auto [version, first] = wait("");
  EXPECT_EQ(first.find("waited"), std::string::npos);
  std::thread poster([&] {
    test::Must(Post(userEvent("waited")));
    test::Must(Post(xml::Value::Zero(tdesc::VmEvent)));  // not matched: no change
  });
  auto [next, changed] = wait(version);
  poster.join();
  EXPECT_NE(changed.find("latestPage"), std::string::npos) << changed;
  EXPECT_NE(changed.find("<message>waited</message>"), std::string::npos) << changed;
}

// Page-size changes (collector lock, then the manager) run against posts (manager lock, then
// each collector) without deadlock.
TEST_F(EventTest, PostsAndPageSizeChangesInOppositeLockOrder) {
  MOR c = test::Must(Create(filterSpec()));
  auto a = SpoofContext();
  auto b = SpoofContext();
  // The collector lives in the test session's private registry.
  ObjectPtr obj;
  for (const auto& s : Map().SessionManager()->Sessions()) {
    if (ObjectPtr o = s.Registry->Get(c)) obj = o;
  }
  ASSERT_TRUE(obj);
  auto* hc = dynamic_cast<EventHistoryCollector*>(obj.get());
  std::thread resizer([&] {
    xml::Value req = xml::Value::Zero(tdesc::SetCollectorPageSize);
    for (int i = 0; i < 200; ++i) {
      req.FieldByName("MaxCount")->SetInt(1 + i % 20);
      a->WithLock(*obj, [&] { hc->SetCollectorPageSize(*a, req); });
    }
  });
  for (int i = 0; i < 200; ++i)
    b->postEvent({userEvent("p")});
  resizer.join();
  EXPECT_EQ(em->History().size(), 201u);
}

// ---- filters ----

xml::Value eventAt(const xml::TypeDescription& t, std::optional<MOR> vm = {}, std::optional<MOR> dc = {}) {
  xml::Value ev = xml::Value::Zero(t);
  if (vm) {
    xml::Value arg = xml::Value::Zero(tdesc::VmEventArgument);
    SetRefField(arg, "Vm", *vm);
    ev.FieldByName("Vm")->SetElem(arg);
  }
  if (dc) {
    xml::Value arg = xml::Value::Zero(tdesc::DatacenterEventArgument);
    SetRefField(arg, "Datacenter", *dc);
    ev.FieldByName("Datacenter")->SetElem(arg);
  }
  return ev;
}

TEST(EventFilterTest, TypeIds) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  struct Case {
    std::vector<std::string> ids;
    const xml::TypeDescription* type;
    bool want;
  };
  const Case cases[] = {
      {{}, &tdesc::VmPoweredOnEvent, true},
      {{"VmPoweredOnEvent"}, &tdesc::VmPoweredOnEvent, true},
      {{"VmEvent"}, &tdesc::VmPoweredOnEvent, true},
      {{"Event"}, &tdesc::VmPoweredOnEvent, true},
      {{"Event"}, &tdesc::GeneralUserEvent, true},
      {{"VmEvent"}, &tdesc::GeneralUserEvent, false},
      {{"Vm"}, &tdesc::VmPoweredOnEvent, false},
      {{"Key"}, &tdesc::VmPoweredOnEvent, false},
      {{"Template"}, &tdesc::VmPoweredOnEvent, false},
      {{"Event", "Template"}, &tdesc::VmPoweredOnEvent, false},   // one level, two matches
      {{"Template", "VmEvent"}, &tdesc::VmPoweredOnEvent, true},  // the first level decides
      {{"HostEvent", "GeneralEvent"}, &tdesc::GeneralUserEvent, true},
  };
  for (const Case& c : cases) {
    EventFilter f;
    f.typeIds = c.ids;
    EXPECT_EQ(typeMatches(f, xml::Value::Zero(*c.type)), c.want)
        << c.type->name << " " << ::testing::PrintToString(c.ids);
  }
}

TEST(EventFilterTest, TimeBoundsAreInclusive) {
  using std::chrono::seconds;
  const auto t0 = std::chrono::sys_seconds(seconds(1'700'000'000));
  auto at = [](std::chrono::sys_seconds s) { return platform::timex::ZonedTime(s, 0, 0); };
  xml::Value ev = xml::Value::Zero(tdesc::GeneralUserEvent);
  ev.FieldByName("CreatedTime")->SetTime(at(t0));
  struct Case {
    std::optional<std::chrono::sys_seconds> begin, end;
    bool want;
  };
  const Case cases[] = {
      {{}, {}, true},
      {t0, {}, true},
      {{}, t0, true},
      {t0, t0, true},
      {t0 + seconds(1), {}, false},
      {{}, t0 - seconds(1), false},
      {t0 - seconds(1), t0 + seconds(1), true},
  };
  for (const Case& c : cases) {
    EventFilter f;
    if (c.begin) f.begin = at(*c.begin);
    if (c.end) f.end = at(*c.end);
    EXPECT_EQ(timeMatches(f, ev), c.want);
  }
  // Read from a filter spec record.
  xml::Value spec = xml::Value::Zero(tdesc::EventFilterSpec);
  xml::Value& byTime = spec.FieldByName("Time")->Fill();
  byTime.FieldByName("BeginTime")->Fill().SetTime(at(t0 + seconds(1)));
  EXPECT_FALSE(timeMatches(EventFilter::From(spec), ev));
}

class EntityFilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
  void SetUp() override {
    BuildInventory();
    auto ctx = SpoofContext();
    ObjectPtr root = Map().Get(kRootFolderRef);
    auto f1 = Folder::New("f1", {"Folder", "VirtualMachine"});
    folderPutChild(*ctx, *root, f1);
    folder = f1->Reference();
    auto vm = [&](Object& parent, std::string name) {
      auto v = std::make_shared<Object>(xml::Value::Zero(*MirrorType("VirtualMachine")));
      Field(v->Mo(), "Name")->SetStr(std::move(name));
      folderPutChild(*ctx, parent, v);
      return v->Reference();
    };
    inside = vm(*f1, "inside");
    outside = vm(*root, "outside");
  }
  MOR folder, inside, outside;
};

TEST_F(EntityFilterTest, SelfChildrenAndAll) {
  const MOR root = kRootFolderRef;
  struct Case {
    std::string name;
    MOR entity;
    std::string recursion;
    xml::Value event;
    bool want;
  };
  const xml::Value bare = eventAt(tdesc::VmEvent);
  const Case cases[] = {
      {"root all, no argument", root, "all", bare, true},
      {"root self, no argument", root, "self", bare, true},
      {"root children, no argument", root, "children", bare, false},
      {"root children, vm below", root, "children", eventAt(tdesc::VmEvent, inside), true},
      {"folder children, vm below", folder, "children", eventAt(tdesc::VmEvent, inside), true},
      {"folder children, vm elsewhere", folder, "children", eventAt(tdesc::VmEvent, outside), false},
      {"folder self, vm below", folder, "self", eventAt(tdesc::VmEvent, inside), false},
      {"folder all, vm below", folder, "all", eventAt(tdesc::VmEvent, inside), true},
      {"folder all, vm elsewhere", folder, "all", eventAt(tdesc::VmEvent, outside), false},
      {"vm self, other datacenter argument", inside, "self", eventAt(tdesc::VmEvent, inside, outside), true},
      {"vm self, only the second argument", inside, "self", eventAt(tdesc::VmEvent, outside, inside), true},
      // An argument above the filter entity is not below it.
      {"vm children, argument is its folder", inside, "children",
       eventAt(tdesc::VmEvent, std::nullopt, folder), false},
      {"vm children, itself", inside, "children", eventAt(tdesc::VmEvent, inside), false},
      {"unknown recursion", root, "everything", eventAt(tdesc::VmEvent, inside), false},
  };
  for (const Case& c : cases) {
    EventFilter f;
    f.hasEntity = true;
    f.entity = c.entity;
    f.recursion = c.recursion;
    EXPECT_EQ(entityMatches(f, root, c.event), c.want) << c.name;
  }
}

// "children" follows every kind of container: datacenter folders, compute resources (hosts, root
// pool), hosts (their VMs) and pools (child pools, VMs).
TEST_F(EntityFilterTest, ChildrenThroughEveryContainerKind) {
  auto put = [](std::string_view type, std::string value) {
    auto obj = std::make_shared<Object>(xml::Value::Zero(*MirrorType(type)));
    obj->SetReference(MOR{std::string(type), std::move(value)});
    Map().Put(obj);
    return obj;
  };
  auto dc = put("Datacenter", "dc");
  auto vmf = put("Folder", "vmf");
  auto hf = put("Folder", "hf");
  auto cl = put("ClusterComputeResource", "cl");
  auto h = put("HostSystem", "h");
  auto rp = put("ResourcePool", "rp");
  auto rp2 = put("ResourcePool", "rp2");
  const MOR vmh{"VirtualMachine", "vmh"}, vmp{"VirtualMachine", "vmp"};  // on the host, in the inner pool
  SetRefField(dc->Mo(), "VmFolder", vmf->Reference());
  SetRefField(dc->Mo(), "HostFolder", hf->Reference());
  SetRefList(hf->Mo(), "ChildEntity", {cl->Reference()});
  SetRefList(cl->Mo(), "Host", {h->Reference()});
  SetRefField(cl->Mo(), "ResourcePool", rp->Reference());
  SetRefList(h->Mo(), "Vm", {vmh});
  SetRefList(rp->Mo(), "ResourcePool", {rp2->Reference()});
  SetRefList(rp2->Mo(), "Vm", {vmp});
  struct Case {
    MOR entity;
    MOR vm;
    bool want;
  };
  const Case cases[] = {
      {dc->Reference(), vmh, true}, {dc->Reference(), vmp, true},   {h->Reference(), vmh, true},
      {h->Reference(), vmp, false}, {rp->Reference(), vmp, true},   {rp->Reference(), vmh, false},
      {cl->Reference(), vmp, true}, {vmf->Reference(), vmh, false},
  };
  for (const Case& c : cases) {
    EventFilter f;
    f.hasEntity = true;
    f.entity = c.entity;
    f.recursion = "children";
    EXPECT_EQ(entityMatches(f, kRootFolderRef, eventAt(tdesc::VmEvent, c.vm)), c.want)
        << c.entity.String() << " " << c.vm.String();
  }
}

TEST_F(EntityFilterTest, QueryOnASingleHostIsNotImplemented) {
  BuildInventory(ModelOptions{.ApiType = "HostAgent"});
  auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  ASSERT_TRUE(em);
  auto ctx = SpoofContext();
  xml::Value req = xml::Value::Zero(tdesc::QueryEvents);
  xml::Value body;
  ctx->WithLock(*em, [&] { body = em->QueryEvents(*ctx, req); });
  const xml::Value* fault = soap::BodyFault(body);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(HeldOf(*soap::TrelxFault(*fault)).Type(), &tdesc::NotImplemented);
}

// Every catalogue template parses and runs over an event of its type.
TEST(EventCatalogueTest, EveryTemplateRuns) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  for (const auto& [type, format] : EventCatalogue()) {
    auto [t, ok] = types::Lookup(type);
    ASSERT_TRUE(ok && t != nullptr) << type;
    auto tmpl = MessageTemplate::Parse(std::string(type), format);
    ASSERT_TRUE(tmpl) << tmpl.error().Message();
    std::string out;
    EXPECT_TRUE(tmpl->Execute(xml::Value::Zero(*t), out)) << type;
  }
}

}  // namespace
}  // namespace event_manager_test
}  // namespace zt::trelkit::simulator
