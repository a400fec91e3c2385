#include "platform/k8s/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "platform/k8s/informer.h"
#include "platform/k8s/typed.h"
#include "platform/task/task.h"
#include "platform/workqueue/workqueue.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/support/support.h"

namespace zt::platform::k8s {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Must;
using test::MustOk;
using test::k8sfake::Fake;

const GroupVersionResource kCM{"", "v1", "configmaps"};
const GroupVersionResource kWidgets{"example.zeltor.test", "v1alpha1", "widgets"};

Object ConfigMap(const std::string& name, std::map<std::string, std::string> labels = {}, std::string ns = "default") {
  Object o = {{"apiVersion", "v1"}, {"kind", "ConfigMap"}, {"metadata", {{"name", name}, {"namespace", ns}}},
              {"data", {{"k", "v"}}}};
  if (!labels.empty()) o["metadata"]["labels"] = labels;
  return o;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Must(Fake::Start());
    fake->AddResource({.group = "example.zeltor.test", .version = "v1alpha1", .resource = "widgets", .kind = "Widget",
                       .status = true});
    RestConfig cfg = fake->Config();
    cfg.qps = 1000;
    cfg.burst = 1000;
    client.emplace(Must(DynamicClient::Create(cfg)));
  }
  ResourceClient CM(std::string ns = "default") { return client->Resource(kCM).Namespace(std::move(ns)); }
  size_t RequestCount() { return fake->Requests().size(); }

  Context ctx = Context::Background();
  std::unique_ptr<Fake> fake;
  std::optional<DynamicClient> client;
};

TEST_F(ClientTest, VerbsAndTheirStatusAnswers) {
  auto cms = CM();
  auto created = Must(cms.Create(ctx, ConfigMap("a")));
  EXPECT_EQ(Name(created), "a");
  EXPECT_FALSE(ResourceVersion(created).empty());
  EXPECT_FALSE(UID(created).empty());

  auto dup = cms.Create(ctx, ConfigMap("a"));
  ASSERT_FALSE(dup);
  EXPECT_TRUE(IsAlreadyExists(dup.error()));
  EXPECT_EQ(CodeOf(dup.error()), 409);
  EXPECT_EQ(dup.error().Message(), "configmaps \"a\" already exists");

  auto missing = cms.Get(ctx, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().Message(), "configmaps \"nope\" not found");

  auto got = Must(cms.Get(ctx, "a"));
  EXPECT_EQ(got, created);

  // Update with the current version passes; the old version afterwards conflicts.
  Object next = got;
  next["data"]["k"] = "v2";
  auto updated = Must(cms.Update(ctx, next));
  EXPECT_EQ(updated["data"]["k"], "v2");
  EXPECT_NE(ResourceVersion(updated), ResourceVersion(got));
  auto stale = cms.Update(ctx, next);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(IsConflict(stale.error())) << stale.error().Message();

  auto patched = Must(cms.Patch(ctx, "a", PatchType::kMerge, R"({"data":{"extra":"1"}})"));
  EXPECT_EQ(patched["data"], (Object{{"k", "v2"}, {"extra", "1"}}));

  MustOk(cms.Delete(ctx, "a"));
  auto again = cms.Delete(ctx, "a");
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsNotFound(again.error()));

  // Delete collection with a selector leaves the others.
  for (auto n : {"x1", "x2", "y1"}) Must(cms.Create(ctx, ConfigMap(n, {{"set", n[0] == 'x' ? "x" : "y"}})));
  MustOk(cms.DeleteCollection(ctx, {}, {.label_selector = "set=x"}));
  auto rest = Must(cms.List(ctx));
  ASSERT_EQ(rest["items"].size(), 1u);
  EXPECT_EQ(Name(rest["items"][0]), "y1");
}

TEST_F(ClientTest, StatusSubresourceSeparatesSpecAndStatus) {
  auto widgets = client->Resource(kWidgets).Namespace("ns1").WithKind("Widget");
  // The body carries the kind and the group/version however the caller filled them.
  auto w = Must(widgets.Create(ctx, {{"kind", "Wrong"}, {"metadata", {{"name", "w"}}}, {"spec", {{"size", 1}}},
                                     {"status", {{"phase", "ignored"}}}}));
  EXPECT_EQ(w["kind"], "Widget");
  EXPECT_EQ(w["apiVersion"], "example.zeltor.test/v1alpha1");
  EXPECT_FALSE(w.contains("status")) << "create ignores the status of a kind with a status subresource";

  Object st = w;
  st["status"] = {{"phase", "Ready"}};
  st["spec"]["size"] = 99;  // ignored by update status
  auto after_status = Must(widgets.UpdateStatus(ctx, st));
  EXPECT_EQ(after_status["status"]["phase"], "Ready");
  EXPECT_EQ(after_status["spec"]["size"], 1);

  Object sp = after_status;
  sp["spec"]["size"] = 2;
  sp["status"]["phase"] = "ignored";  // ignored by update
  auto after_spec = Must(widgets.Update(ctx, sp));
  EXPECT_EQ(after_spec["spec"]["size"], 2);
  EXPECT_EQ(after_spec["status"]["phase"], "Ready");
  EXPECT_EQ(after_spec["metadata"]["generation"], 2);

  auto sub = Must(widgets.Patch(ctx, "w", PatchType::kMerge, R"({"status":{"phase":"Gone"}})", {}, {"status"}));
  EXPECT_EQ(sub["status"]["phase"], "Gone");
  auto reqs = fake->Requests();
  EXPECT_EQ(reqs.back(), "PATCH /apis/example.zeltor.test/v1alpha1/namespaces/ns1/widgets/w/status");
}

TEST_F(ClientTest, PatchKindsOnTheServer) {
  auto pods = client->Resource({"", "v1", "pods"}).Namespace("default");
  Must(pods.Create(ctx, Object::parse(R"({"metadata":{"name":"p","labels":{"a":"1"}},
      "spec":{"containers":[{"name":"app","image":"app:1"},{"name":"side","image":"side:1"}]}})")));
  struct Case {
    PatchType type;
    const char* patch;
    const char* path;  // JSON pointer checked afterwards
    const char* want;
  } cases[] = {
      {PatchType::kStrategicMerge, R"({"spec":{"containers":[{"name":"side","image":"side:2"}]}})", "/spec/containers",
       R"([{"name":"app","image":"app:1"},{"name":"side","image":"side:2"}])"},
      {PatchType::kMerge, R"({"spec":{"containers":[{"name":"only","image":"o:1"}]}})", "/spec/containers",
       R"([{"name":"only","image":"o:1"}])"},
      {PatchType::kJSON, R"([{"op":"add","path":"/metadata/labels/b","value":"2"}])", "/metadata/labels",
       R"({"a":"1","b":"2"})"},
  };
  for (auto& c : cases) {
    auto got = Must(pods.Patch(ctx, "p", c.type, c.patch));
    EXPECT_EQ(got.at(Object::json_pointer(c.path)), Object::parse(c.want)) << ContentType(c.type);
  }
  auto bad = pods.Patch(ctx, "p", PatchType::kJSON, R"([{"op":"test","path":"/metadata/name","value":"q"}])");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(IsInvalid(bad.error()));
  // A patch naming an old resourceVersion conflicts.
  auto old = pods.Patch(ctx, "p", PatchType::kMerge, R"({"metadata":{"resourceVersion":"1"}})");
  ASSERT_FALSE(old);
  EXPECT_TRUE(IsConflict(old.error()));
}

TEST_F(ClientTest, PagingAndSelectors) {
  auto cms = CM();
  for (int i = 0; i < 7; ++i) Must(cms.Create(ctx, ConfigMap(fmt::format("cm{}", i), {{"parity", i % 2 ? "odd" : "even"}})));
  Must(CM("other").Create(ctx, ConfigMap("elsewhere", {{"parity", "odd"}}, "other")));

  auto page = Must(cms.List(ctx, {.limit = 3}));
  EXPECT_EQ(page["items"].size(), 3u);
  EXPECT_FALSE(Continue(page).empty());
  auto before = RequestCount();
  auto all = Must(cms.ListAll(ctx, {}, 3));
  EXPECT_EQ(RequestCount() - before, 3u) << "7 items in pages of 3";
  ASSERT_EQ(all["items"].size(), 7u);
  EXPECT_EQ(Name(all["items"][6]), "cm6");
  EXPECT_EQ(ResourceVersion(all), ResourceVersion(page)) << "the list keeps the first page's version";

  EXPECT_EQ(Must(cms.List(ctx, {.label_selector = "parity=odd"}))["items"].size(), 3u);
  EXPECT_EQ(Must(cms.List(ctx, {.label_selector = "parity in (odd,even),parity!=even"}))["items"].size(), 3u);
  EXPECT_EQ(Must(cms.List(ctx, {.field_selector = "metadata.name=cm4"}))["items"].size(), 1u);
  // Across all namespaces.
  EXPECT_EQ(Must(client->Resource(kCM).List(ctx, {.label_selector = "parity=odd"}))["items"].size(), 4u);
  auto bad = cms.List(ctx, {.label_selector = "parity in (odd"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(CodeOf(bad.error()), 400);

  // A continue token from before a compaction is too old.
  Must(cms.Create(ctx, ConfigMap("late")));
  fake->Compact();
  auto expired = cms.List(ctx, {.limit = 3, .continue_token = Continue(page)});
  ASSERT_FALSE(expired);
  EXPECT_TRUE(IsResourceExpired(expired.error()));

  // List options reach the server as query parameters, the time-out in both forms.
  Must(cms.List(ctx, {.label_selector = "a=b", .timeout_seconds = 30}));
  EXPECT_EQ(fake->Requests().back(),
            "GET /api/v1/namespaces/default/configmaps?labelSelector=a%3Db&timeoutSeconds=30&timeout=30s");
}

TEST_F(ClientTest, NamesAreCheckedBeforeSending) {
  auto cms = CM();
  auto before = RequestCount();
  EXPECT_FALSE(cms.Get(ctx, ""));
  EXPECT_FALSE(cms.Get(ctx, "a/b"));
  EXPECT_FALSE(cms.Get(ctx, ".."));
  EXPECT_FALSE(cms.Delete(ctx, ""));
  EXPECT_FALSE(cms.Patch(ctx, "", PatchType::kMerge, "{}"));
  EXPECT_FALSE(cms.Update(ctx, Object{{"metadata", Object::object()}}));
  EXPECT_FALSE(cms.UpdateStatus(ctx, Object{{"metadata", {{"name", "%41"}}}}));
  EXPECT_FALSE(CM("bad/ns").List(ctx));
  EXPECT_EQ(RequestCount(), before);
}

TEST_F(ClientTest, WatchStreamsEventsAndBookmarks) {
  auto cms = CM();
  auto start = Must(cms.Create(ctx, ConfigMap("w0")));
  std::mutex mu;
  std::vector<std::string> seen;
  auto [wctx, cancel] = context::WithCancel(ctx);
  task::TaskGroup group(ctx);
  std::atomic<bool> ended{false};
  Status result;
  group.Go([&, wctx = wctx](const Context&) {
    result = cms.Watch(wctx, {.resource_version = ResourceVersion(start), .allow_watch_bookmarks = true},
                       [&](WatchEvent&& ev) -> Status {
                         std::lock_guard l(mu);
                         seen.push_back(ev.type + " " + Name(ev.object));
                         return {};
                       });
    ended = true;
  });
  ASSERT_TRUE(Eventually([&] { return fake->OpenWatches() == 1; }));
  auto w1 = Must(cms.Create(ctx, ConfigMap("w1")));
  Must(cms.Patch(ctx, "w1", PatchType::kMerge, R"({"data":{"x":"y"}})"));
  MustOk(cms.Delete(ctx, "w1"));
  Must(CM("other").Create(ctx, ConfigMap("not-mine", {}, "other")));
  fake->SendBookmarks();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    return seen.size() == 4;
  }));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"ADDED w1", "MODIFIED w1", "DELETED w1", "BOOKMARK "}));
  }
  cancel();
  ASSERT_TRUE(Eventually([&] { return ended.load(); }));
  EXPECT_FALSE(result);

  // Watching from a compacted version gives 410.
  fake->Compact();
  auto gone = cms.Watch(ctx, {.resource_version = ResourceVersion(start)}, [](WatchEvent&&) -> Status { return {}; });
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsResourceExpired(gone.error())) << gone.error().Message();
  (void)w1;
}

TEST_F(ClientTest, TokenRefreshOn401AndForbidden) {
  std::atomic<int> refreshes{0};
  RestConfig cfg = fake->Config();
  cfg.bearer_token = "expired-token";
  cfg.token_refresh = [&](const Context&) -> Result<std::string> {
    ++refreshes;
    return fake->Token();
  };
  auto c = Must(DynamicClient::Create(cfg));
  Must(c.Resource(kCM).Namespace("default").Create(ctx, ConfigMap("t")));
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(c.Rest().Token(), fake->Token());
  Must(c.Resource(kCM).Namespace("default").Get(ctx, "t"));
  EXPECT_EQ(refreshes.load(), 1) << "the new token is kept";

  // A watch refreshes as well (without a version it starts with the objects there are).
  auto wc = Must(DynamicClient::Create(cfg));
  auto st = wc.Resource(kCM).Namespace("default").Watch(ctx, {}, [](WatchEvent&& ev) -> Status {
    return errors::Failf("stop at {} {}", ev.type, Name(ev.object));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "stop at ADDED t");
  EXPECT_EQ(refreshes.load(), 2);

  // No hook: the 401 is the answer. A forbidden token is not refreshed.
  RestConfig plain = fake->Config();
  plain.bearer_token = "wrong";
  auto unauth = Must(DynamicClient::Create(plain)).Resource(kCM).List(ctx);
  ASSERT_FALSE(unauth);
  EXPECT_TRUE(IsUnauthorized(unauth.error()));
  fake->ForbidToken("denied");
  cfg.bearer_token = "denied";
  refreshes = 0;
  auto forbidden = Must(DynamicClient::Create(cfg)).Resource(kCM).List(ctx);
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(IsForbidden(forbidden.error()));
  EXPECT_EQ(refreshes.load(), 0);
  // A failing hook ends the request with its error.
  cfg.bearer_token = "wrong";
  cfg.token_refresh = [](const Context&) -> Result<std::string> { return errors::Failf("no token source"); };
  auto failed = Must(DynamicClient::Create(cfg)).Resource(kCM).List(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "refresh bearer token: no token source");
}

TEST_F(ClientTest, DiscoveryVersionAndHealth) {
  MustOk(client->Healthz(ctx));
  auto v = Must(client->ServerVersion(ctx));
  EXPECT_EQ(v["major"], "1");
  auto core = Must(client->ServerResourcesForGroupVersion(ctx, "v1"));
  EXPECT_EQ(core["groupVersion"], "v1");
  bool has_eviction = false;
  for (auto& r : core["resources"]) has_eviction |= r["name"] == "pods/eviction";
  EXPECT_TRUE(has_eviction);
  auto groups = Must(client->ServerGroups(ctx));
  EXPECT_EQ(groups["groups"][0]["name"], "");
  auto [gvr, namespaced] = Must(client->ResourceFor(ctx, {"example.zeltor.test", "v1alpha1", "Widget"}));
  EXPECT_EQ(gvr, kWidgets);
  EXPECT_TRUE(namespaced);
  auto csr = Must(client->ResourceFor(ctx, {"certificates.k8s.io", "v1", "CertificateSigningRequest"}));
  EXPECT_FALSE(csr.second);
  EXPECT_FALSE(client->ResourceFor(ctx, {"", "v1", "Nothing"}));
  EXPECT_FALSE(client->ServerResourcesForGroupVersion(ctx, "nothing.example/v1"));
}

TEST(ConfigTest, RateLimiterDefaultsAndSharedLimiterRule) {
  RestConfig cfg{.host = "https://127.0.0.1:1"};
  auto rc = Must(RestClient::Create(cfg));
  EXPECT_EQ(rc.Limiter()->QPS(), 5);
  EXPECT_EQ(rc.Limiter()->Burst(), 10);

  RestConfig bad = cfg;
  bad.qps = 10;
  auto st = SetSharedRateLimiter(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");

  RestConfig zero = cfg;
  MustOk(SetSharedRateLimiter(zero));
  EXPECT_EQ(zero.rate_limiter, nullptr) << "QPS 0: each client paces itself";

  RestConfig shared = cfg;
  shared.qps = 20;
  shared.burst = 3;
  MustOk(SetSharedRateLimiter(shared));
  ASSERT_NE(shared.rate_limiter, nullptr);
  auto a = Must(RestClient::Create(shared));
  auto b = Must(RestClient::Create(shared));
  EXPECT_EQ(a.Limiter(), b.Limiter());
  EXPECT_EQ(a.Limiter()->Burst(), 3);
  RestConfig given = cfg;
  given.qps = 7;
  given.rate_limiter = std::make_shared<RateLimiter>(1, 1);
  auto keep = given.rate_limiter;
  MustOk(SetSharedRateLimiter(given));
  EXPECT_EQ(given.rate_limiter, keep) << "a given limiter is used as it comes";

  auto d = WithDiscoveryDefaults(cfg);
  EXPECT_EQ(d.timeout, 32s);
  EXPECT_EQ(d.burst, 100);

  EXPECT_FALSE(RestClient::Create({.host = ""}));
  EXPECT_FALSE(RestClient::Create({.host = "127.0.0.1:6443"}));
  EXPECT_TRUE(std::regex_match(DefaultUserAgent(), std::regex(R"([^/]+/v[0-9.]+ \(linux/[a-z0-9]+\) kubernetes/\w+)")))
      << DefaultUserAgent();
}

TEST_F(ClientTest, RequestsWaitForTheLimiterWatchesDoNot) {
  RestConfig cfg = fake->Config();
  cfg.rate_limiter = std::make_shared<RateLimiter>(0.001, 2);  // two tokens, the next in 1000 s
  auto c = Must(DynamicClient::Create(cfg));
  auto cms = c.Resource(kCM).Namespace("default");
  Must(cms.List(ctx));
  Must(cms.List(ctx));
  auto [tctx, cancel] = context::WithTimeout(ctx, 5s);
  auto third = cms.List(tctx);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().Message(), "rate: Wait(n=1) would exceed context deadline");
  // A watch takes no token.
  auto [wctx, wcancel] = context::WithCancel(ctx);
  std::atomic<bool> got{false};
  task::TaskGroup group(ctx);
  group.Go([&, wctx = wctx](const Context&) {
    (void)cms.Watch(wctx, {.resource_version = "1"}, [&](WatchEvent&&) -> Status {
      got = true;
      return errors::Failf("enough");
    });
  });
  Must(fake->Create(kCM, ConfigMap("seen")));
  EXPECT_TRUE(Eventually([&] { return got.load(); }));
  wcancel();
}

// Typed clients sit on the resource client.
struct Widget {
  std::string name;
  int size = 0;
  std::string phase;
};
void to_json(Object& j, const Widget& w) {
  j = {{"metadata", {{"name", w.name}}}, {"spec", {{"size", w.size}}}};
  if (!w.phase.empty()) j["status"] = {{"phase", w.phase}};
}
void from_json(const Object& j, Widget& w) {
  w.name = Name(j);
  w.size = j.at("spec").value("size", 0);
  w.phase = j.contains("status") ? j["status"].value("phase", "") : "";
}
struct WidgetList {
  std::vector<Widget> items;
};
void from_json(const Object& j, WidgetList& l) { l.items = j.at("items").get<std::vector<Widget>>(); }

TEST_F(ClientTest, TypedClientOverTheDynamicOne) {
  TypedClient<Widget, WidgetList> widgets(client->Resource(kWidgets), "Widget");
  auto ns = widgets.Namespace("t");
  auto w = Must(ns.Create(ctx, Widget{"w", 3, ""}));
  EXPECT_EQ(w.size, 3);
  w.phase = "Ready";
  // Update status needs the name only: the server takes the status.
  Must(ns.UpdateStatus(ctx, w));
  auto list = Must(ns.List(ctx));
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].phase, "Ready");
  auto stored = Must(fake->Get(kWidgets, "t", "w"));
  EXPECT_EQ(stored["kind"], "Widget");
}

// A client of fewer verbs has only their methods, and those still reach the server.
template <class C>
concept CanCreate = requires(const C& c, const Context& ctx) { c.Create(ctx, Widget{}); };
template <class C>
concept CanUpdateStatus = requires(const C& c, const Context& ctx) { c.UpdateStatus(ctx, Widget{}); };
template <class C>
concept CanDelete = requires(const C& c, const Context& ctx) { c.Delete(ctx, "w"); };
template <class C>
concept CanList = requires(const C& c, const Context& ctx) { c.List(ctx); };
using ReadOnlyWidgets = TypedClient<Widget, WidgetList, Verbs{Verbs::kGet | Verbs::kList | Verbs::kWatch}>;
using WidgetsWithoutStatus = TypedClient<Widget, WidgetList, kAllVerbs.Without(Verbs::kUpdateStatus)>;
static_assert(CanCreate<TypedClient<Widget, WidgetList>> && CanUpdateStatus<TypedClient<Widget, WidgetList>>);
static_assert(!CanCreate<ReadOnlyWidgets> && !CanUpdateStatus<ReadOnlyWidgets> && !CanDelete<ReadOnlyWidgets>);
static_assert(CanList<ReadOnlyWidgets>);
static_assert(!CanUpdateStatus<WidgetsWithoutStatus> && CanCreate<WidgetsWithoutStatus> && CanDelete<WidgetsWithoutStatus>);

TEST_F(ClientTest, TypedClientOfSomeVerbs) {
  Must(TypedClient<Widget, WidgetList>(client->Resource(kWidgets), "Widget").Namespace("t").Create(ctx, {"w", 2, ""}));
  ReadOnlyWidgets reader(client->Resource(kWidgets), "Widget");
  EXPECT_EQ(Must(reader.Namespace("t").Get(ctx, "w")).size, 2);
  EXPECT_EQ(Must(reader.List(ctx)).items.size(), 1u) << "all namespaces";
}

// The informer and the work queue together.
TEST_F(ClientTest, InformerListsWatchesResumesAndRelists) {
  auto cms = CM();
  for (int i = 0; i < 5; ++i) Must(cms.Create(ctx, ConfigMap(fmt::format("i{}", i), {{"team", i < 3 ? "a" : "b"}})));
  Informer inf(client->Resource(kCM), {.page_size = 2, .backoff_initial = 10ms});
  MustOk(inf.AddIndex(std::string(kNamespaceIndex), MetaNamespaceIndexFunc));
  MustOk(inf.AddIndex("team", [](const Object& o) { return std::vector<std::string>{Labels(o)["team"]}; }));
  EXPECT_FALSE(inf.AddIndex("team", MetaNamespaceIndexFunc));
  workqueue::Queue<std::string> queue("cm-test");
  std::atomic<int> adds{0}, updates{0}, deletes{0};
  inf.AddEventHandler({.on_add = [&](const ObjectPtr& o) {
                         ++adds;
                         queue.Add(MetaNamespaceKey(*o));
                       },
                       .on_update = [&](const ObjectPtr&, const ObjectPtr& o) {
                         ++updates;
                         queue.Add(MetaNamespaceKey(*o));
                       },
                       .on_delete = [&](const ObjectPtr& o) {
                         ++deletes;
                         queue.Add(MetaNamespaceKey(*o));
                       }});
  task::TaskGroup group(ctx);
  group.Go("informer", [&](const Context& c) { inf.Run(c); });
  ASSERT_TRUE(inf.WaitForCacheSync(ctx));
  EXPECT_EQ(inf.Store().Size(), 5u);
  EXPECT_EQ(adds.load(), 5);
  EXPECT_EQ(Must(inf.Store().ByIndex("team", "a")).size(), 3u);
  EXPECT_EQ(Must(inf.Store().ByIndex(std::string(kNamespaceIndex), "default")).size(), 5u);
  EXPECT_FALSE(inf.Store().ByIndex("nothing", "x"));
  ASSERT_TRUE(Eventually([&] { return fake->OpenWatches() == 1; }));

  // Events reach the cache and the queue (de-duplicated by key).
  Must(cms.Patch(ctx, "i0", PatchType::kMerge, R"({"metadata":{"labels":{"team":"b"}}})"));
  ASSERT_TRUE(Eventually([&] { return Must(inf.Store().ByIndex("team", "b")).size() == 3; }));

  // A dropped connection: the informer watches again from its last version, without listing.
  auto lists = inf.Lists();
  fake->DropConnections();
  Must(cms.Create(ctx, ConfigMap("after-drop")));
  ASSERT_TRUE(Eventually([&] { return inf.Store().Get("default/after-drop") != nullptr; }));
  EXPECT_EQ(inf.Lists(), lists);
  EXPECT_GE(inf.Watches(), 2u);

  // A 410 after a compaction: the informer lists again and sees what it missed.
  ASSERT_TRUE(Eventually([&] { return fake->OpenWatches() == 1; }));
  fake->Compact();
  fake->DropConnections();
  MustOk(fake->Delete(kCM, "default", "i4"));
  // The fake forgets the delete too, so only a new list can show it.
  fake->Compact();
  ASSERT_TRUE(Eventually([&] { return inf.Store().Get("default/i4") == nullptr; }));
  EXPECT_EQ(inf.Lists(), lists + 1);
  EXPECT_GE(deletes.load(), 1);

  // Bookmarks move the informer's version without touching the cache.
  auto rv_before = inf.LastResourceVersion();
  ASSERT_TRUE(Eventually([&] { return fake->OpenWatches() == 1; }));
  Must(fake->Create(kWidgets, {{"metadata", {{"name", "other-kind"}, {"namespace", "x"}}}}));
  fake->SendBookmarks();
  ASSERT_TRUE(Eventually([&] { return inf.LastResourceVersion() != rv_before; }));

  // The queue holds each key once however often it changed.
  size_t distinct = inf.Store().Size() + 1;  // the deleted key too
  EXPECT_LE(queue.Len(), distinct);
  std::set<std::string> keys;
  while (queue.Len() > 0) {
    auto k = queue.Get();
    EXPECT_TRUE(keys.insert(*k).second) << *k << " twice";
    queue.Done(*k);
  }
  group.Cancel();
}

TEST_F(ClientTest, InformerResyncHandsObjectsAgain) {
  Must(CM().Create(ctx, ConfigMap("r")));
  Informer inf(client->Resource(kCM).Namespace("default"), {.label_selector = "", .resync = 20ms});
  std::atomic<int> resyncs{0};
  inf.AddEventHandler({.on_update = [&](const ObjectPtr& a, const ObjectPtr& b) {
    if (a == b) ++resyncs;
  }});
  task::TaskGroup group(ctx);
  group.Go([&](const Context& c) { inf.Run(c); });
  EXPECT_TRUE(Eventually([&] { return resyncs.load() >= 2; }));
  group.Cancel();
}

}  // namespace
}  // namespace zt::platform::k8s
