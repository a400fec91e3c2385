#include "trelkit/rellum/library/library.h"

#include <gtest/gtest.h>

#include "testing/httptest/httptest.h"
#include "trelkit/rellum/library/fixture_test.h"

namespace zt::trelkit::rellum::library {
namespace library_test {
namespace {

using contenttest::ContentFixture;
using contenttest::Must;
using contenttest::MustOk;
namespace json = ::zt::platform::json;
namespace fake = ::zt::test::restfake;

struct Fixture : ContentFixture {
  Manager m{c};

  std::string localLibrary(std::string name) {
    Library l;
    l.Name = std::move(name);
    l.Storage = {{"datastore-1", "DATASTORE"}};
    return Must(m.CreateLibrary(ctx, l));
  }
  Subscription subscription(std::string url) {
    Subscription s;
    s.AuthenticationMethod = "NONE";
    s.SubscriptionURL = std::move(url);
    return s;
  }
};

TEST(Libraries, MainPath) {
  Fixture f;
  std::string a = f.localLibrary("images");
  std::string b = f.localLibrary("images");  // the same name twice: the first listed wins
  std::string c = f.localLibrary("other");
  EXPECT_EQ(f.lines().front(), "POST /rest/com/brannix/content/local-library");
  auto created = f.content->Library(a);
  EXPECT_EQ(fake::Text(created, "name"), "images");
  EXPECT_EQ(f.calls().front().body,
            R"({"create_spec":{"name":"images","storage_backings":[{"datastore_id":"datastore-1","type":"DATASTORE"}]}})"
            "\n");

  EXPECT_EQ(Must(f.m.ListLibraries(f.ctx)), (std::vector<std::string>{a, b, c}));
  Library got = Must(f.m.GetLibraryByID(f.ctx, a));
  EXPECT_EQ(got.ID, a);
  EXPECT_EQ(got.Type, "LOCAL");
  ASSERT_TRUE(got.CreationTime);
  ASSERT_EQ(got.Storage.size(), 1u);
  EXPECT_EQ(got.Storage[0].DatastoreID, "datastore-1");
  EXPECT_EQ(Must(f.m.GetLibraryByName(f.ctx, "images")).ID, a);
  EXPECT_EQ(Must(f.m.GetLibraryByName(f.ctx, "other")).ID, c);
  EXPECT_EQ(Must(f.m.GetLibraries(f.ctx)).size(), 3u);
  EXPECT_EQ(Must(f.m.FindLibrary(f.ctx, Find{"other", ""})), (std::vector<std::string>{c}));
  EXPECT_EQ(Must(f.m.FindLibrary(f.ctx, Find{})).size(), 3u);
  EXPECT_EQ(f.calls().back().body, "{\"spec\":{}}\n");

  // The update sends only name and description, whatever else the record holds.
  got.Description = "all the images";
  got.Version = "7";
  f.srv->ClearCalls();
  MustOk(f.m.UpdateLibrary(f.ctx, got));
  EXPECT_EQ(f.lines().back(), "PATCH /rest/com/brannix/content/library/id:" + a);
  EXPECT_EQ(f.calls().back().body, R"({"update_spec":{"name":"images","description":"all the images"}})"
                                   "\n");
  EXPECT_EQ(fake::Text(f.content->Library(a), "description"), "all the images");

  MustOk(f.m.DeleteLibrary(f.ctx, got));
  EXPECT_EQ(f.lines().back(), "DELETE /rest/com/brannix/content/local-library/id:" + a);
  EXPECT_TRUE(f.content->Library(a).IsNull());
}

TEST(Libraries, ChainedReadsWrapTheirFailures) {
  Fixture f;
  std::string first = f.localLibrary("first");
  std::string broken = f.localLibrary("broken");
  std::string base = f.url("/rest/com/brannix/content/library");

  f.srv->Fail("GET", "/rest/com/brannix/content/library/id:" + broken, fake::Status(500));
  // The library sought is listed before the broken one: still every library is read first.
  auto byName = f.m.GetLibraryByName(f.ctx, "first");
  ASSERT_FALSE(byName);
  EXPECT_EQ(byName.error().Message(),
            "get library " + broken + " failed for GET " + base + "/id:" + broken + ": 500 Internal Server Error");
  f.srv->ClearFailures();

  f.srv->Fail("GET", "/rest/com/brannix/content/library", fake::Status(503));
  auto all = f.m.GetLibraries(f.ctx);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Message(), "get libraries failed for: GET " + base + ": 503 Service Unavailable");
  f.srv->ClearFailures();

  // Items follow the same pattern.
  std::string item = f.content->AddItem(first, "i1", "ovf");
  f.srv->Fail("GET", "/rest/com/brannix/content/library/item/id:" + item, fake::Status(404));
  auto items = f.m.GetLibraryItems(f.ctx, first);
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().Message(), "get library item for " + item + " failed for GET " + base + "/item/id:" + item +
                                         ": 404 Not Found");
  f.srv->ClearFailures();
  auto noLibrary = f.m.GetLibraryItems(f.ctx, "nope");
  ASSERT_FALSE(noLibrary);
  EXPECT_EQ(noLibrary.error().Message(),
            "get library items failed for: GET " + base + "/item?library_id=nope: 404 Not Found");

  // An empty listing.
  Fixture empty;
  EXPECT_TRUE(Must(empty.m.GetLibraries(empty.ctx)).empty());
  auto none = empty.m.GetLibraryByName(empty.ctx, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "library name (x) not found");
}

TEST(Libraries, SubscribedKindIsExactText) {
  Fixture f;
  struct Case {
    std::string type;
    std::string path;
  } cases[] = {
      {"SUBSCRIBED", "/rest/com/brannix/content/subscribed-library"},
      {"subscribed", "/rest/com/brannix/content/local-library"},
      {"", "/rest/com/brannix/content/local-library"},
  };
  for (const Case& tc : cases) {
    Library l;
    l.Name = "lib-" + tc.type;
    l.Type = tc.type;
    l.Subscription = f.subscription("http://publisher.example/lib.json");
    f.srv->ClearCalls();
    l.ID = Must(f.m.CreateLibrary(f.ctx, l));
    EXPECT_EQ(f.lines().back(), "POST " + tc.path) << tc.type;
    MustOk(f.m.DeleteLibrary(f.ctx, l));
    EXPECT_EQ(f.lines().back(), "DELETE " + tc.path + "/id:" + l.ID) << tc.type;
  }
  Library bare;
  bare.Name = "bare";
  bare.Type = "SUBSCRIBED";
  f.srv->ClearCalls();
  auto st = f.m.CreateLibrary(f.ctx, bare);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "create library \"bare\": a subscribed library needs its subscription");
  EXPECT_TRUE(f.calls().empty());
}

// The publisher's thumbprint: taken from the caller or the client's pins, or from a certificate
// whose chain verifies; never from whatever certificate the publisher presents.
TEST(Libraries, SubscriptionThumbprint) {
  Fixture f;
  auto publisher = Must(test::httptest::Server::StartTLS([](const auto&, auto& w) { w.WriteHeader(200); }));
  std::string pub = publisher.URL() + "/lib.json";
  const std::string pin = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD";

  struct Case {
    std::string name;
    std::string url;
    std::string given;        // SslThumbprint set by the caller
    bool pinned = false;      // the SOAP client holds a pin for the publisher
    bool insecure = false;    // the transport skips verification
    bool trustPublisher = false;
    std::string want;         // the thumbprint sent, or the error
    bool fails = false;
  } cases[] = {
      {"given", pub, "11:22", true, true, false, "11:22"},
      {"plain http", "http://publisher.example/lib.json", "", false, true, false, ""},
      {"pinned", pub, "", true, true, false, pin},
      {"verified transport, no pin", pub, "", false, false, false, ""},
      {"unverified publisher", pub, "", false, true, false,
       "subscription of " + pub + ": no thumbprint given: certificate of " + publisher.Address() +
           " not taken: no matching thumbprint given: tls: failed to verify certificate of " + publisher.Address() +
           ": unable to get local issuer certificate",
       true},
      {"verified publisher", pub, "", false, true, true, publisher.Thumbprint()},
      {"bad URL", "https://[::1", "", false, false, false, "host \"[::1\" lacks the closing ']'", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto client = f.newClient(tc.trustPublisher ? std::vector<std::string>{publisher.CAPem()} : std::vector<std::string>{});
    client->SoapClient()->DefaultTransport().TLSClientConfig()->SetInsecureSkipVerify(tc.insecure);
    if (tc.pinned) client->SoapClient()->SetThumbprint(publisher.Address(), pin);
    f.login(client);
    Manager m(client);
    Library l;
    l.Name = "sub";
    l.Type = "SUBSCRIBED";
    l.Subscription = f.subscription(tc.url);
    l.Subscription->SslThumbprint = tc.given;
    f.srv->ClearCalls();
    auto id = m.CreateLibrary(f.ctx, l);
    if (tc.fails) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().Message(), tc.want);
      EXPECT_TRUE(f.calls().empty());
      continue;
    }
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(l.Subscription->SslThumbprint, tc.want);  // the caller's record carries it
    json::Value body = f.lastBody();
    const json::Value* sent = body.Find("create_spec")->Find("subscription_info");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(fake::Text(*sent, "ssl_thumbprint"), tc.want);
    EXPECT_EQ(sent->Find("ssl_thumbprint") != nullptr, !tc.want.empty());
  }
}

TEST(Libraries, SecretsStayOutOfErrors) {
  Fixture f;
  Library l;
  l.Name = "sub";
  l.Type = "SUBSCRIBED";
  l.Subscription = f.subscription("http://publisher.example/lib.json");
  l.Subscription->Password = "hunter2-secret";
  l.Subscription->UserName = "reader";
  f.srv->Fail("POST", "/rest/com/brannix/content/subscribed-library",
              fake::Error(400, "bad credentials reader:hunter2-secret"));
  auto id = f.m.CreateLibrary(f.ctx, l);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "400 Bad Request: bad credentials reader:********");
  // The wire carries the password (the server needs it).
  EXPECT_NE(f.calls().back().body.find("\"password\":\"hunter2-secret\""), std::string::npos);

  f.srv->Fail("POST", "/rest/com/brannix/content/subscribed-library", fake::Status(500));
  id = f.m.CreateLibrary(f.ctx, l);
  ASSERT_FALSE(id);
  const rest::statusError* se = errors::As<rest::statusError>(id.error());
  ASSERT_NE(se, nullptr);  // callers still tell the status
  EXPECT_EQ(se->StatusCode, 500);
}

TEST(Requests, BodiesAndPaths) {
  Fixture f;
  std::string lib = f.localLibrary("lib");
  std::string item = f.content->AddItem(lib, "i", "ovf");
  Library L;
  L.ID = lib;
  L.Version = "3";
  L.Type = "LOCAL";
  Item I;
  I.ID = item;
  I.Name = "renamed";
  I.Type = "iso";
  I.Version = "9";
  I.Size = 10;

  struct Case {
    std::string name;
    std::function<void()> call;
    std::string line;  // METHOD target (the query after "?")
    std::string body;
  } cases[] = {
      {"sync library", [&] { (void)f.m.SyncLibrary(f.ctx, L); },
       "POST /rest/com/brannix/content/subscribed-library/id:" + lib + "?~action=sync", ""},
      {"publish to none", [&] { (void)f.m.PublishLibrary(f.ctx, L, {}); },
       "POST /rest/com/brannix/content/local-library/id:" + lib + "?~action=publish", "{}\n"},
      {"publish to two", [&] { (void)f.m.PublishLibrary(f.ctx, L, {"s2", "s1"}); },
       "POST /rest/com/brannix/content/local-library/id:" + lib + "?~action=publish",
       R"({"subscriptions":[{"subscription":"s2"},{"subscription":"s1"}]})"
       "\n"},
      {"publish item to none", [&] { (void)f.m.PublishLibraryItem(f.ctx, I, true, {}); },
       "POST /rest/com/brannix/content/library/item/id:" + item + "?~action=publish",
       "{\"force_sync_content\":true}\n"},
      {"publish item", [&] { (void)f.m.PublishLibraryItem(f.ctx, I, false, {"s"}); },
       "POST /rest/com/brannix/content/library/item/id:" + item + "?~action=publish",
       R"({"force_sync_content":false,"subscriptions":[{"subscription":"s"}]})"
       "\n"},
      {"sync item", [&] { (void)f.m.SyncLibraryItem(f.ctx, I, true); },
       "POST /rest/com/brannix/content/library/subscribed-item/id:" + item + "?~action=sync",
       "{\"force_sync_content\":true}\n"},
      {"update item", [&] { (void)f.m.UpdateLibraryItem(f.ctx, I); },
       "PATCH /rest/com/brannix/content/library/item/id:" + item, "{\"update_spec\":{\"name\":\"renamed\"}}\n"},
      {"create item without library",
       [&] {
         Item n;
         n.Type = "ovf";
         (void)f.m.CreateLibraryItem(f.ctx, n);
       },
       "POST /rest/com/brannix/content/library/item",
       R"({"create_spec":{"name":"","description":"","type":"ovf"}})"
       "\n"},
      {"subscriber", [&] { (void)f.m.GetSubscriber(f.ctx, L, "sub-1"); },
       "POST /rest/com/brannix/content/library/subscriptions/id:" + lib + "?~action=get",
       "{\"subscription\":\"sub-1\"}\n"},
      {"item file", [&] { (void)f.m.GetLibraryItemFile(f.ctx, item, "disk.plattimg"); },
       "POST /rest/com/brannix/content/library/item/file/id:" + item + "?~action=get", "{\"name\":\"disk.plattimg\"}\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    f.srv->ClearCalls();
    tc.call();  // the outcome is the fake's; the wire is what is checked here
    ASSERT_EQ(f.calls().size(), 1u);
    EXPECT_EQ(f.lines().back(), tc.line);
    EXPECT_EQ(f.calls().back().body, tc.body);
  }
}

TEST(Items, MainPath) {
  Fixture f;
  std::string lib = f.localLibrary("lib");
  std::string other = f.localLibrary("other");
  Item n;
  n.Name = "base-image";
  n.Description = "an image";
  n.LibraryID = lib;
  n.Type = "ovf";
  std::string id = Must(f.m.CreateLibraryItem(f.ctx, n));
  Item got = Must(f.m.GetLibraryItem(f.ctx, id));
  EXPECT_EQ(got.Name, "base-image");
  EXPECT_EQ(got.Type, "ovf");
  EXPECT_EQ(got.LibraryID, lib);
  EXPECT_EQ(Must(f.m.ListLibraryItems(f.ctx, lib)), std::vector<std::string>{id});

  FindItem search;
  search.LibraryID = lib;
  search.Type = "ovf";
  EXPECT_EQ(Must(f.m.FindLibraryItems(f.ctx, search)), std::vector<std::string>{id});
  EXPECT_EQ(f.calls().back().body, "{\"spec\":{\"library_id\":\"" + lib + "\",\"type\":\"ovf\"}}\n");
  search.Name = "nothing";
  EXPECT_TRUE(Must(f.m.FindLibraryItems(f.ctx, search)).empty());

  Item dest;
  dest.LibraryID = other;
  dest.Name = "copy";
  std::string copy = Must(f.m.CopyLibraryItem(f.ctx, got, dest));
  EXPECT_EQ(Must(f.m.GetLibraryItem(f.ctx, copy)).SourceID, id);
  EXPECT_EQ(Must(f.m.GetLibraryItems(f.ctx, other)).front().Name, "copy");

  MustOk(f.m.DeleteLibraryItem(f.ctx, got));
  auto gone = f.m.GetLibraryItem(f.ctx, id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(errors::As<rest::statusError>(gone.error())->StatusCode, 404);
}

TEST(Subscribers, MainPath) {
  Fixture f;
  Library pub;
  pub.ID = f.localLibrary("published");
  std::string target = f.localLibrary("target");
  SubscriberLibrary s;
  s.Target = "USE_EXISTING";
  s.LibraryID = target;
  s.Location = "LOCAL";
  s.Placement = Placement{};
  s.Placement->Cluster = "domain-c8";
  std::string id = Must(f.m.CreateSubscriber(f.ctx, pub, s));
  EXPECT_EQ(f.calls().back().body,
            R"({"spec":{"subscribed_library":{"target":"USE_EXISTING","subscribed_library":")" + target +
                R"(","location":"LOCAL","placement":{"cluster":"domain-c8"}}}})"
                "\n");
  auto list = Must(f.m.ListSubscribers(f.ctx, pub));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].SubscriptionID, id);
  EXPECT_EQ(list[0].LibraryName, "target");
  EXPECT_EQ(f.lines().back(), "GET /rest/com/brannix/content/library/subscriptions?library=" + pub.ID);
  Subscriber got = Must(f.m.GetSubscriber(f.ctx, pub, id));
  EXPECT_EQ(got.LibraryLocation, "LOCAL");
  ASSERT_TRUE(got.Placement);
  EXPECT_EQ(got.Placement->Cluster, "domain-c8");
  MustOk(f.m.DeleteSubscriber(f.ctx, pub, id));
  EXPECT_TRUE(Must(f.m.ListSubscribers(f.ctx, pub)).empty());
}

TEST(Records, PatchRules) {
  Library to;
  to.Name = "keep";
  to.Type = "LOCAL";
  Library from;
  from.Description = "new";
  from.Type = "SUBSCRIBED";
  from.Version = "2";
  to.Patch(from);
  EXPECT_EQ(to.Name, "keep");
  EXPECT_EQ(to.Description, "new");
  EXPECT_EQ(to.Version, "2");
  EXPECT_EQ(to.Type, "LOCAL");  // a library's type is not patched

  Item it;
  it.Name = "a";
  it.Type = "ovf";
  Item src;
  src.Name = "b";
  src.Type = "iso";
  it.Patch(src);
  EXPECT_EQ(it.Name, "b");
  EXPECT_EQ(it.Type, "iso");  // an item's is
}

}  // namespace
}  // namespace library_test
}  // namespace zt::trelkit::rellum::library
