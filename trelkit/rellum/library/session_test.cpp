#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io/string_reader.h"
#include "testing/httptest/httptest.h"
#include "trelkit/rellum/library/fixture_test.h"
#include "trelkit/rellum/library/library.h"

namespace zt::trelkit::rellum::library {
namespace session_test {
namespace {

using contenttest::ContentFixture;
using contenttest::Must;
using contenttest::MustOk;
namespace fake = ::zt::test::restfake;
namespace httptest = ::zt::test::httptest;

struct Fixture : ContentFixture {
  Manager m{c};
  std::string lib = newLibrary();
  std::string item = content->AddItem(lib, "base-image", "ovf");

  std::string newLibrary() {
    Library l;
    l.Name = "lib";
    return Must(Manager(c).CreateLibrary(ctx, l));
  }
  std::string updateSession() {
    Session s;
    s.LibraryItemID = item;
    return Must(m.CreateLibraryItemUpdateSession(ctx, s));
  }
};

// Content pushed through an update session reaches the item once the session completes.
TEST(UpdateSession, UploadThroughTheSession) {
  Fixture f;
  std::string id = f.updateSession();
  EXPECT_EQ(f.lines().back(), "POST /rest/com/brannix/content/library/item/update-session");
  EXPECT_EQ(f.calls().back().body, "{\"create_spec\":{\"library_item_id\":\"" + f.item + "\"}}\n");
  Session s = Must(f.m.GetLibraryItemUpdateSession(f.ctx, id));
  EXPECT_EQ(s.State, "ACTIVE");
  EXPECT_EQ(s.LibraryItemID, f.item);
  EXPECT_EQ(Must(f.m.ListLibraryItemUpdateSession(f.ctx)), std::vector<std::string>{id});

  UpdateFile spec;
  spec.Name = "base-image.ovf";
  spec.SourceType = "PUSH";
  spec.Size = 11;
  UpdateFile added = Must(f.m.AddLibraryItemFile(f.ctx, id, spec));
  EXPECT_EQ(f.lines().back(),
            "POST /rest/com/brannix/content/library/item/updatesession/file/id:" + id + "?~action=add");
  EXPECT_EQ(f.calls().back().body, R"({"file_spec":{"name":"base-image.ovf","size":11,"source_type":"PUSH"}})"
                                   "\n");
  ASSERT_TRUE(added.UploadEndpoint);
  EXPECT_EQ(added.Status, "WAITING_FOR_TRANSFER");

  platform::io::StringReader body("hello world");
  auto param = trel25::soap::DefaultUpload();
  param.ContentLength = 11;
  MustOk(f.c->Upload(f.ctx, body, Must(platform::url::Parse(added.UploadEndpoint->URI)), param));
  EXPECT_EQ(f.content->Uploaded(id, "base-image.ovf"), "hello world");
  UpdateFile after = Must(f.m.GetLibraryItemUpdateSessionFile(f.ctx, id, "base-image.ovf"));
  EXPECT_EQ(after.Status, "READY");
  EXPECT_EQ(after.BytesTransferred, 11);
  EXPECT_EQ(f.calls().back().body, "{\"file_name\":\"base-image.ovf\"}\n");

  MustOk(f.m.CompleteLibraryItemUpdateSession(f.ctx, id));
  MustOk(f.m.WaitOnLibraryItemUpdateSession(f.ctx, id, std::chrono::milliseconds(1)));
  auto files = Must(f.m.ListLibraryItemFiles(f.ctx, f.item));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "base-image.ovf");
  EXPECT_EQ(files[0].Size, std::optional<int64_t>(11));
  EXPECT_EQ(f.lines().back(), "GET /rest/com/brannix/content/library/item/file?library_item_id=" + f.item);
  EXPECT_EQ(Must(f.m.GetLibraryItemFile(f.ctx, f.item, "base-image.ovf")).Cached, std::optional<bool>(true));
  MustOk(f.m.DeleteLibraryItemUpdateSession(f.ctx, id));
  EXPECT_TRUE(f.content->UpdateSession(id).IsNull());
}

TEST(UpdateSession, Actions) {
  Fixture f;
  std::string base = "/rest/com/brannix/content/library/item/update-session/id:";
  std::string a = f.updateSession();
  f.srv->ClearCalls();
  MustOk(f.m.KeepAliveLibraryItemUpdateSession(f.ctx, a));
  MustOk(f.m.CancelLibraryItemUpdateSession(f.ctx, a));
  auto again = f.m.CompleteLibraryItemUpdateSession(f.ctx, a);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Message().find("400 Bad Request: {"), std::string::npos) << again.error().Message();
  std::string b = f.updateSession();
  MustOk(f.m.FailLibraryItemUpdateSession(f.ctx, b));
  std::vector<std::string> want = {"POST " + base + a + "?~action=keep-alive", "POST " + base + a + "?~action=cancel",
                                   "POST " + base + a + "?~action=complete",
                                   "POST /rest/com/brannix/content/library/item/update-session",
                                   "POST " + base + b + "?~action=fail"};
  EXPECT_EQ(f.lines(), want);
  for (const auto& c : f.calls()) {
    if (c.target.find("~action=") != std::string::npos) {
      EXPECT_EQ(c.body, "") << c.target;
    }
  }
  // A failed session is reported with its message.
  auto wait = f.m.WaitOnLibraryItemUpdateSession(f.ctx, b, std::chrono::milliseconds(1));
  ASSERT_FALSE(wait);
  EXPECT_EQ(wait.error().Message(), "failed by the client");
}

TEST(UpdateSession, Wait) {
  struct Case {
    std::string name;
    std::vector<std::string> states;
    int reads;
    int callbacks;
    std::string err;  // empty: success
  } cases[] = {
      {"finished at once", {"DONE"}, 1, 0, ""},
      {"canceled counts as finished", {"ACTIVE", "CANCELED"}, 2, 1, ""},
      {"error after two rounds", {"ACTIVE", "ACTIVE", "ERROR"}, 3, 2, "the disk is full"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    std::string id = f.updateSession();
    f.content->ScriptStates(id, tc.states, "the disk is full");
    int calls = 0;
    auto st = f.m.WaitOnLibraryItemUpdateSession(f.ctx, id, std::chrono::milliseconds(1), [&] { ++calls; });
    EXPECT_EQ(f.content->Reads(id), tc.reads);
    EXPECT_EQ(calls, tc.callbacks);
    if (tc.err.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), tc.err);
    }
  }

  // A read that fails ends the wait with that failure.
  Fixture f;
  auto st = f.m.WaitOnLibraryItemUpdateSession(f.ctx, "missing", std::chrono::milliseconds(1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "GET " + f.url("/rest/com/brannix/content/library/item/update-session/id:missing") + ": 404 Not Found");

  // A context that ends during the wait ends it without waiting out the interval (an hour): the
  // read in flight or the next one fails.
  std::string id = f.updateSession();
  auto [ctx, cancel] = platform::context::WithCancel(f.ctx);
  std::jthread canceller([&, cancel = cancel] {
    test::Eventually([&] { return f.content->Reads(id) >= 1; });
    cancel();
  });
  int rounds = 0;
  st = f.m.WaitOnLibraryItemUpdateSession(ctx, id, std::chrono::hours(1), [&] { ++rounds; });
  EXPECT_LE(rounds, 1);
  EXPECT_FALSE(st);
}

// A HEAD target: announces the given length (or none), and blocks while hold is set.
struct Origin {
  explicit Origin(std::optional<size_t> n = std::nullopt) : length(n) {}
  std::optional<size_t> length;
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  std::atomic<int> heads{0};

  platform::http::server::Handler handler() {
    return [this](const platform::http::server::Request& r, platform::http::server::ResponseWriter& w) {
      if (r.method != "HEAD") return w.WriteHeader(405);
      ++heads;
      {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return !hold; });
      }
      if (length) {
        w.Header().Set("Content-Length", std::to_string(*length));
        w.WriteHeader(200);
      } else {
        w.WriteHeader(200);
        (void)w.Flush();
      }
    };
  }
  void release() {
    std::lock_guard l(mu);
    hold = false;
    cv.notify_all();
  }
};

TEST(FileFromURI, ProbeAndAdd) {
  Origin plain(1234);
  auto httpOrigin = Must(httptest::Server::Start(plain.handler()));
  Origin noLength;
  auto chunkedOrigin = Must(httptest::Server::Start(noLength.handler()));
  Origin secure(7);
  auto tlsOrigin = Must(httptest::Server::StartTLS(secure.handler()));
  const std::string pin = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD";

  struct Case {
    std::string name;
    std::string uri;
    bool insecure = false;
    bool pinned = false;
    bool trustOrigin = false;
    std::string given;
    std::string wantBody;  // the file_spec sent, or the error
    bool fails = false;
  } cases[] = {
      {"plain http", httpOrigin.URL() + "/a.ovf", false, false, false, "",
       R"({"name":"a.ovf","size":1234,"source_endpoint":{"uri":")" + httpOrigin.URL() +
           R"(/a.ovf"},"source_type":"PULL"})"},
      {"no length", chunkedOrigin.URL() + "/a.ovf", false, false, false, "",
       R"({"name":"a.ovf","size":-1,"source_endpoint":{"uri":")" + chunkedOrigin.URL() +
           R"(/a.ovf"},"source_type":"PULL"})"},
      {"pinned host, unverified transport", tlsOrigin.URL() + "/a.ovf", true, true, false, "",
       R"({"name":"a.ovf","size":7,"source_endpoint":{"uri":")" + tlsOrigin.URL() +
           R"(/a.ovf","ssl_certificate_thumbprint":")" + pin + R"("},"source_type":"PULL"})"},
      {"caller's thumbprint", tlsOrigin.URL() + "/a.ovf", true, false, false, "aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd",
       R"({"name":"a.ovf","size":7,"source_endpoint":{"uri":")" + tlsOrigin.URL() +
           R"(/a.ovf","ssl_certificate_thumbprint":")" + pin + R"("},"source_type":"PULL"})"},
      {"verified chain", tlsOrigin.URL() + "/a.ovf", false, false, true, "",
       R"({"name":"a.ovf","size":7,"source_endpoint":{"uri":")" + tlsOrigin.URL() +
           R"(/a.ovf"},"source_type":"PULL"})"},
      {"unverified transport and no thumbprint", tlsOrigin.URL() + "/a.ovf?sig=secret", true, false, false, "",
       tlsOrigin.URL() + "/a.ovf: no thumbprint for " + tlsOrigin.Address() +
           ": the transport does not verify certificates",
       true},
      {"untrusted chain", tlsOrigin.URL() + "/a.ovf", false, false, false, "", "certificate", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fixture f;
    auto client = f.newClient(tc.trustOrigin ? std::vector<std::string>{tlsOrigin.CAPem()} : std::vector<std::string>{});
    client->SoapClient()->DefaultTransport().TLSClientConfig()->SetInsecureSkipVerify(tc.insecure);
    if (tc.pinned) client->SoapClient()->SetThumbprint(tlsOrigin.Address(), pin);
    f.login(client);
    Manager m(client);
    std::string id = f.updateSession();
    f.srv->ClearCalls();
    FileFromURIOptions opts;
    opts.Thumbprint = tc.given;
    auto res = m.AddLibraryItemFileFromURI(f.ctx, id, "a.ovf", tc.uri, opts);
    if (tc.fails) {
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().Message().find(tc.wantBody), std::string::npos) << res.error().Message();
      EXPECT_EQ(res.error().Message().find("secret"), std::string::npos) << res.error().Message();
      EXPECT_TRUE(f.calls().empty());  // nothing added
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_TRUE(res->Completed);
    EXPECT_EQ(res->File.Status, "READY");
    std::vector<std::string> want = {
        "POST /rest/com/brannix/content/library/item/updatesession/file/id:" + id + "?~action=add",
        "POST /rest/com/brannix/content/library/item/update-session/id:" + id + "?~action=complete"};
    EXPECT_EQ(f.lines(), want);
    EXPECT_EQ(f.calls().front().body, "{\"file_spec\":" + tc.wantBody + "}\n");
    EXPECT_EQ(fake::Text(f.content->UpdateSession(id), "state"), "DONE");
  }
}

TEST(FileFromURI, Failures) {
  Origin origin(5);
  auto server = Must(httptest::Server::Start(origin.handler()));
  std::string uri = server.URL() + "/disk.plattimg";

  // The file comes back failed: the session is not completed, the server's message is the error.
  {
    Fixture f;
    std::string id = f.updateSession();
    f.content->FailFile("disk.plattimg", "unreachable source");
    f.srv->ClearCalls();
    auto res = f.m.AddLibraryItemFileFromURI(f.ctx, id, "disk.plattimg", uri);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "unreachable source");
    EXPECT_EQ(f.calls().size(), 1u);
    EXPECT_EQ(fake::Text(f.content->UpdateSession(id), "state"), "ACTIVE");
  }
  // The completion fails: the file and the completion's error both come back.
  {
    Fixture f;
    std::string id = f.updateSession();
    f.srv->Fail("POST", "/rest/com/brannix/content/library/item/update-session/id:" + id, fake::Status(500));
    auto res = f.m.AddLibraryItemFileFromURI(f.ctx, id, "disk.plattimg", uri);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->File.Name, "disk.plattimg");
    ASSERT_FALSE(res->Completed);
    EXPECT_EQ(errors::As<rest::statusError>(res->Completed.error())->StatusCode, 500);
  }
  // The probe runs under the caller's context and its own limit.
  {
    Fixture f;
    std::string id = f.updateSession();
    origin.hold = true;
    FileFromURIOptions opts;
    opts.ProbeTimeout = std::chrono::milliseconds(100);
    f.srv->ClearCalls();
    auto res = f.m.AddLibraryItemFileFromURI(f.ctx, id, "disk.plattimg", uri, opts);
    origin.release();
    ASSERT_FALSE(res);
    EXPECT_TRUE(errors::Is(res.error(), platform::context::DeadlineExceeded())) << res.error().Message();
    EXPECT_TRUE(f.calls().empty());
  }
  // An unreachable URI.
  {
    Fixture f;
    std::string id = f.updateSession();
    std::string gone;
    {
      auto s = Must(httptest::Server::Start(origin.handler()));
      gone = s.URL() + "/x";
    }
    f.srv->ClearCalls();
    auto res = f.m.AddLibraryItemFileFromURI(f.ctx, id, "x", gone);
    ASSERT_FALSE(res);
    EXPECT_TRUE(f.calls().empty());
  }
}

TEST(DownloadSession, MainPath) {
  Fixture f;
  // Give the item a file first.
  std::string up = f.updateSession();
  UpdateFile spec;
  spec.Name = "disk.plattimg";
  spec.SourceType = "PULL";
  spec.Size = 42;
  spec.SourceEndpoint = TransferEndpoint{"http://origin.example/disk.plattimg", ""};
  Must(f.m.AddLibraryItemFile(f.ctx, up, spec));
  MustOk(f.m.CompleteLibraryItemUpdateSession(f.ctx, up));

  Session s;
  s.LibraryItemID = f.item;
  std::string id = Must(f.m.CreateLibraryItemDownloadSession(f.ctx, s));
  EXPECT_EQ(f.lines().back(), "POST /rest/com/brannix/content/library/item/download-session");
  EXPECT_EQ(Must(f.m.GetLibraryItemDownloadSession(f.ctx, id)).State, "ACTIVE");
  EXPECT_EQ(Must(f.m.ListLibraryItemDownloadSession(f.ctx)), std::vector<std::string>{id});

  auto listed = Must(f.m.ListLibraryItemDownloadSessionFile(f.ctx, id));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Status, "UNPREPARED");
  EXPECT_EQ(f.lines().back(), "GET /rest/com/brannix/content/library/item/downloadsession/file?download_session_id=" + id);
  DownloadFile prepared = Must(f.m.PrepareLibraryItemDownloadSessionFile(f.ctx, id, "disk.plattimg"));
  EXPECT_EQ(f.lines().back(),
            "POST /rest/com/brannix/content/library/item/downloadsession/file/id:" + id + "?~action=prepare");
  EXPECT_EQ(f.calls().back().body, "{\"file_name\":\"disk.plattimg\"}\n");
  EXPECT_EQ(prepared.Size, 42);
  DownloadFile got = Must(f.m.GetLibraryItemDownloadSessionFile(f.ctx, id, "disk.plattimg"));
  EXPECT_EQ(got.Status, "PREPARED");
  ASSERT_TRUE(got.DownloadEndpoint);

  f.srv->ClearCalls();
  MustOk(f.m.KeepAliveLibraryItemDownloadSession(f.ctx, id));
  MustOk(f.m.FailLibraryItemDownloadSession(f.ctx, id));
  std::string other = Must(f.m.CreateLibraryItemDownloadSession(f.ctx, s));
  MustOk(f.m.CancelLibraryItemDownloadSession(f.ctx, other));
  MustOk(f.m.DeleteLibraryItemDownloadSession(f.ctx, id));
  std::string base = "/rest/com/brannix/content/library/item/download-session";
  std::vector<std::string> want = {"POST " + base + "/id:" + id + "?~action=keep-alive",
                                   "POST " + base + "/id:" + id + "?~action=fail", "POST " + base,
                                   "POST " + base + "/id:" + other + "?~action=cancel",
                                   "DELETE " + base + "/id:" + id};
  EXPECT_EQ(f.lines(), want);

  // A failed file comes back as its message (prepare hands the record out whatever its status).
  f.content->FailFile("disk.plattimg", "checksum mismatch");
  EXPECT_EQ(Must(f.m.PrepareLibraryItemDownloadSessionFile(f.ctx, other, "disk.plattimg")).Status, "ERROR");
  auto failed = f.m.GetLibraryItemDownloadSessionFile(f.ctx, other, "disk.plattimg");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "checksum mismatch");
}

}  // namespace
}  // namespace session_test
}  // namespace zt::trelkit::rellum::library
