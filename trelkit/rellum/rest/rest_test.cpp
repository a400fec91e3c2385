#include "trelkit/rellum/rest/rest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "platform/io/string_reader.h"
#include "platform/url/url.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"
#include "trelkit-internal/rest/rest.h"
#include "trelkit/rellum/rest/resttest/resttest.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/debug/debug.h"

namespace zt::trelkit::rellum::rest {
namespace {

namespace fake = ::zt::test::restfake;
using test::Must;
using test::MustOk;

// A REST client logged out, against a fake with its own random password.
struct Fixture {
  std::string password = fake::RandomID();
  std::unique_ptr<fake::Server> srv = Must(fake::Server::Start({.username = "admin", .password = password}));
  ClientPtr c = newClient();
  Context ctx = Context::Background();

  ClientPtr newClient(std::string_view endpoint = "/sdk") {
    return Must(resttest::NewClient(*srv, {}, endpoint));
  }
  void login() { MustOk(c->Login(ctx, UserInfo{"admin", password})); }
};

TEST(Resource, Paths) {
  Fixture f;
  std::string base = f.srv->URL();
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/api/corvel/namespaces/instances", "/api/corvel/namespaces/instances"},
      {"/apiary", "/apiary"},
      {"/corvel/cluster/modules", "/rest/corvel/cluster/modules"},
      {"", "/rest"},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(f.c->Resource(tc.path).String(), base + tc.want) << tc.path;
}

TEST(Client, NeedsASoapClient) {
  trel25::Client api;
  EXPECT_EQ(test::MustFail(NewClient(api)), "rest: the management-API client has no SOAP client");
  Fixture f;
  EXPECT_TRUE(f.c->Valid());
  EXPECT_EQ(f.c->Path(), "/rest");
  EXPECT_EQ(f.c->SoapClient()->URL().path, "/rest");
}

TEST(Resource, Builders) {
  Fixture f;
  std::string base = f.srv->URL();
  EXPECT_EQ(f.c->Resource("/x").WithParam("b", "2").WithParam("a", "x y").WithParam("b", "1").String(),
            base + "/rest/x?a=x+y&b=2&b=1");
  EXPECT_EQ(f.c->Resource("/t").WithID("x").WithAction("detach").String(),
            base + "/rest/t/id:x?~action=detach");
  // A query of the endpoint URL is kept and re-encoded in name order.
  auto withQuery = f.newClient("/sdk?z=1&a=2");
  EXPECT_EQ(withQuery->Resource("/x").WithParam("m", "3").String(), base + "/rest/x?a=2&m=3&z=1");
  // Identifiers are escaped within their segment.
  EXPECT_EQ(f.c->Resource("/t").WithID("a b?c#d%").String(), base + "/rest/t/id:a%20b%3Fc%23d%25");
  EXPECT_EQ(f.c->Resource("/t").WithSegment("urn:x").String(), base + "/rest/t/urn:x");

  // The in-house resources replace the whole query.
  auto r = trelkit_internal::rest::URL(*withQuery->SoapClient(), "/omnex/session");
  EXPECT_EQ(r.String(), base + "/rest/com/brannix/omnex/session?z=1&a=2");
  EXPECT_EQ(r.WithAction("get").String(), base + "/rest/com/brannix/omnex/session?~action=get");
  EXPECT_EQ(r.WithParameter("n", "a b").String(), base + "/rest/com/brannix/omnex/session?n=a+b");
}

TEST(Resource, RefusedIdentifiersSendNothing) {
  Fixture f;
  f.login();
  f.srv->ClearCalls();
  for (std::string id : {"", ".", "..", "a/b", "/"}) {
    auto st = f.c->Do(f.ctx, f.c->Resource("/t").WithID(id).Request("GET"));
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().Message(), "invalid identifier \"" + id + "\"");
    auto st2 = f.c->Do(f.ctx, f.c->Resource("/t").WithSegment(id).Request("DELETE"));
    ASSERT_FALSE(st2) << id;
  }
  EXPECT_TRUE(f.srv->Calls().empty());
}

struct nanBody {};
Status JSONEncode(json::Writer& w, const nanBody&) {
  w.BeginArray();
  (void)w.Double(std::numeric_limits<double>::quiet_NaN());
  w.EndArray();
  return {};
}

TEST(Request, Bodies) {
  Fixture f;
  // A body that does not encode fails the send; nothing reaches the server.
  f.srv->ClearCalls();
  EXPECT_EQ(test::MustFail(f.c->Do(f.ctx, f.c->Resource("/x").Request("POST", nanBody{}))),
            "json: unsupported value: NaN");
  EXPECT_TRUE(f.srv->Calls().empty());

  auto r = f.c->Resource("/x").Request("POST", nullptr);
  EXPECT_EQ(r.body, "null\n");
  EXPECT_EQ(f.c->Resource("/x").Request("POST", std::string("<a&b>")).body, "\"\\u003ca\\u0026b\\u003e\"\n");
  EXPECT_EQ(f.c->Resource("/x").Request("GET").body, "");

  // Content types: only POST and PATCH get one; every request accepts JSON.
  for (std::string m : {"GET", "DELETE", "PUT", "POST", "PATCH"}) {
    f.srv->Handle({m, "/rest/ct", "", false}, [](fake::Exchange&) { return fake::Status(204); });
    MustOk(f.c->Do(f.ctx, f.c->Resource("/ct").Request(m)));
    auto call = f.srv->Calls().back();
    EXPECT_EQ(call.headers.Get("Content-Type").has_value(), m == "POST" || m == "PATCH") << m;
    EXPECT_EQ(call.headers.GetOr("Accept", ""), "application/json") << m;
  }
}

TEST(Do, Replies) {
  Fixture f;
  std::string base = f.srv->URL();
  auto route = [&](std::string path, fake::Reply reply) {
    f.srv->Handle({"GET", path, "", false}, [reply](fake::Exchange&) { return reply; });
  };
  route("/rest/text", fake::Value("x"));
  route("/api/text", fake::Value("x"));
  route("/api/bare", fake::JSON("x"));
  route("/rest/nothing", fake::Status(204));
  route("/rest/bad", fake::Error(400, "\n\n  {\"messages\": [\"no\"]}  \n\n"));
  route("/rest/boom", fake::Status(500));
  route("/rest/accepted", fake::Status(202));
  route("/rest/novalue", fake::JSON(json::Value(json::Value::Object{{"other", "y"}})));

  struct Case {
    std::string path;
    bool holder;
    std::string want;  // the text, or the error
    bool ok;
  } cases[] = {
      {"/rest/text", true, "x", true},
      {"/api/text", true, "json: cannot unmarshal object into value of type string", false},
      {"/api/bare", true, "x", true},
      {"/rest/nothing", true, "unexpected end of JSON input", false},
      {"/rest/nothing", false, "", true},
      {"/rest/bad", false, "400 Bad Request: {\"messages\": [\"no\"]}", false},
      {"/rest/boom", true, "GET " + base + "/rest/boom: 500 Internal Server Error", false},
      {"/rest/accepted", false, "GET " + base + "/rest/accepted: 202 Accepted", false},
      {"/rest/novalue", true, "unchanged", true},
  };
  for (const Case& tc : cases) {
    std::string out = tc.ok && tc.want == "unchanged" ? "unchanged" : "";
    std::string path = tc.path.starts_with("/api") ? tc.path : tc.path.substr(5);
    auto req = f.c->Resource(path).Request("GET");
    auto st = tc.holder ? f.c->Do(f.ctx, std::move(req), out) : f.c->Do(f.ctx, std::move(req));
    if (tc.ok) {
      ASSERT_TRUE(st) << tc.path << ": " << st.error().Message();
      EXPECT_EQ(out, tc.want) << tc.path;
    } else {
      ASSERT_FALSE(st) << tc.path;
      EXPECT_EQ(st.error().Message(), tc.want) << tc.path;
    }
  }
  auto st = f.c->Do(f.ctx, f.c->Resource("/boom").Request("GET"));
  const statusError* se = errors::As<statusError>(st.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->StatusCode, 500);

  // The raw form and a byte writer.
  RawResponse raw;
  MustOk(f.c->Do(f.ctx, f.c->Resource("/text").Request("GET"), raw));
  EXPECT_TRUE(raw.Bytes.starts_with("HTTP/1.1 200 OK\r\n")) << raw.Bytes;
  EXPECT_TRUE(raw.Bytes.ends_with("\r\n\r\n{\"value\":\"x\"}")) << raw.Bytes;
  std::string bytes;
  BodyWriter w{[&](std::string_view b) -> Status {
    bytes += b;
    return {};
  }};
  MustOk(f.c->Do(f.ctx, f.c->Resource("/text").Request("GET"), w));
  EXPECT_EQ(bytes, "{\"value\":\"x\"}");
}

TEST(Session, LoginLossAndRelogin) {
  Fixture f;
  // Logged out: no session, no error; the in-house check fails with 401.
  EXPECT_EQ(Must(f.c->Session(f.ctx)), std::nullopt);
  auto got = trelkit_internal::rest::Get(f.ctx, *f.c);
  ASSERT_FALSE(got);
  ASSERT_NE(errors::As<statusError>(got.error()), nullptr);
  EXPECT_EQ(errors::As<statusError>(got.error())->StatusCode, 401);

  f.login();
  std::string id = f.c->SessionID();
  ASSERT_FALSE(id.empty());
  auto login = f.srv->CallsTo("POST", "/rest/com/brannix/omnex/session").back();
  EXPECT_EQ(login.headers.GetOr("brannix-use-header-authn", ""), "true");
  auto s = Must(f.c->Session(f.ctx));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->User, "admin");
  EXPECT_EQ(f.srv->Calls().back().headers.GetOr("brannix-api-session-id", ""), id);
  MustOk(trelkit_internal::rest::Get(f.ctx, *f.c));

  // The server forgets the session; the client finds out and logs in again.
  f.srv->DropSessions();
  EXPECT_EQ(Must(f.c->Session(f.ctx)), std::nullopt);
  f.login();
  EXPECT_NE(f.c->SessionID(), id);
  EXPECT_TRUE(Must(f.c->Session(f.ctx)));

  // Logout ends the server's session and keeps the identifier.
  std::string current = f.c->SessionID();
  MustOk(f.c->Logout(f.ctx));
  EXPECT_EQ(f.c->SessionID(), current);
  EXPECT_TRUE(f.srv->Sessions().empty());

  // A 500 of the session query is an error.
  f.srv->Fail("POST", "/rest/com/brannix/omnex/session", fake::Status(500), 1);
  auto failed = f.c->Session(f.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(errors::As<statusError>(failed.error())->StatusCode, 500);
}

TEST(Session, ConcurrentRequestsAndLogins) {
  Fixture f;
  f.login();
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (int j = 0; j < 10; ++j) {
          auto s = f.c->Session(f.ctx);
          if (!s || !*s) ++failures;
        }
      });
    }
    for (int j = 0; j < 5; ++j)
      MustOk(f.c->Login(f.ctx, UserInfo{"admin", f.password}));
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(f.srv->Sessions().size(), 6u);
}

TEST(Session, FailedLoginsKeepTheIdentifier) {
  Fixture f;
  f.login();
  std::string id = f.c->SessionID();
  struct Case {
    std::optional<UserInfo> user;
    bool basic;
  } cases[] = {
      {UserInfo{"admin", "wrong"}, true},
      {UserInfo{"admin", std::nullopt}, false},
      {std::nullopt, false},
  };
  for (const Case& tc : cases) {
    auto st = f.c->Login(f.ctx, tc.user);
    ASSERT_FALSE(st);
    EXPECT_EQ(errors::As<statusError>(st.error())->StatusCode, 401);
    EXPECT_EQ(f.c->SessionID(), id);
    EXPECT_EQ(f.srv->Calls().back().headers.Has("Authorization"), tc.basic);
    EXPECT_EQ(f.srv->Calls().back().headers.GetOr("brannix-api-session-id", ""), id);
  }
  // A reply with an empty identifier stores it; no session header is sent afterwards.
  f.srv->Fail("POST", "/rest/com/brannix/omnex/session", fake::Value(""), 1);
  MustOk(f.c->Login(f.ctx, UserInfo{"admin", f.password}));
  EXPECT_EQ(f.c->SessionID(), "");
  (void)f.c->Session(f.ctx);
  EXPECT_FALSE(f.srv->Calls().back().headers.Has("brannix-api-session-id"));
}

struct headerSigner : Signer {
  std::optional<Error> fail;
  Status SignRequest(HTTPRequest& req) override {
    if (fail) return errors::Fail(*fail);
    req.headers.Set("Authorization", "SIGN token-123");
    return {};
  }
};

TEST(Session, LoginByTokenAndHeaders) {
  Fixture f;
  f.srv.reset();
  f.srv =
      Must(fake::Server::Start({.token_login = [](const fake::HTTPRequest& r) -> std::optional<std::string> {
        if (r.headers.GetOr("Authorization", "") == "SIGN token-123") return "svc";
        return std::nullopt;
      }}));
  f.c = f.newClient();
  auto signer = std::make_shared<headerSigner>();
  Context signed_ctx = WithSigner(f.ctx, signer);
  MustOk(f.c->LoginByToken(signed_ctx));
  EXPECT_EQ(Must(f.c->Session(f.ctx))->User, "svc");

  signer->fail = errors::New("no token");
  f.srv->ClearCalls();
  auto st = f.c->LoginByToken(signed_ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no token");
  EXPECT_TRUE(f.srv->Calls().empty());

  // Header maps add their values after the request's own.
  Context hctx = WithHeader(f.ctx, HeaderMap{{"x-extra", {"a", "b"}}, {"accept", {"text/plain"}}});
  (void)f.c->Session(hctx);
  auto call = f.srv->Calls().back();
  EXPECT_EQ(call.headers.GetAll("X-Extra"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(call.headers.GetAll("Accept"), (std::vector<std::string>{"application/json", "text/plain"}));
}

TEST(Secrets, NotInErrorsOrJSON) {
  Fixture f;
  f.login();
  std::string id = f.c->SessionID();
  // A failure body that echoes the session identifier and the password.
  f.srv->Handle({"GET", "/rest/echo"}, [&](fake::Exchange& x) {
    return fake::Error(400, "session " + x.session->id + " is not allowed");
  });
  auto st = f.c->Do(f.ctx, f.c->Resource("/echo").Request("GET"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "400 Bad Request: session ******** is not allowed");
  f.srv->Fail("POST", "/rest/com/brannix/omnex/session", fake::Error(400, "bad login " + f.password), 1);
  auto login = f.c->Login(f.ctx, UserInfo{"admin", f.password});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().Message(), "400 Bad Request: bad login ********");

  // The JSON form seals the identifier and restores it.
  std::string saved = Must(f.c->MarshalJSON());
  EXPECT_EQ(saved.find(id), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"SoapClient\":{"), std::string::npos);
  Client restored(nullptr);
  MustOk(restored.UnmarshalJSON(saved));
  EXPECT_EQ(restored.SessionID(), id);
  EXPECT_EQ(restored.Resource("/x").String(), f.c->Resource("/x").String());
  EXPECT_FALSE(restored.UnmarshalJSON("[]"));
}

TEST(Secrets, NotInWireTraces) {
  Fixture f;
  auto traces = std::make_shared<trel25::debug::MemoryProvider>();
  trel25::debug::SetProvider(traces);
  // A client made while tracing is on traces its calls.
  auto c = f.newClient();
  auto st = c->Login(f.ctx, UserInfo{"admin", f.password});
  (void)c->Session(f.ctx);
  trel25::debug::SetProvider(nullptr);
  MustOk(st);
  std::string id = c->SessionID();
  ASSERT_FALSE(traces->Names().empty());
  bool sawLoginReply = false;
  for (const std::string& name : traces->Names()) {
    std::string content = traces->Content(name);
    EXPECT_EQ(content.find(id), std::string::npos) << name << ": " << content;
    EXPECT_EQ(content.find(f.password), std::string::npos) << name << ": " << content;
    if (content.find("\"value\":\"********\"") != std::string::npos) sawLoginReply = true;
  }
  EXPECT_TRUE(sawLoginReply);
}

TEST(Transfers, AuthHeaders) {
  Fixture f;
  f.c->SessionID("abc");
  EXPECT_EQ(f.c->authHeaders({}), (std::map<std::string, std::string>{{"brannix-api-session-id", "abc"}}));
  std::map<std::string, std::string> mine{{"brannix-api-session-id", "mine"}, {"x", "y"}};
  EXPECT_EQ(f.c->authHeaders(mine), mine);
  f.c->SessionID("");
  EXPECT_EQ(f.c->authHeaders({})["brannix-api-session-id"], "");

  // Downloads and uploads carry the session header.
  f.login();
  f.srv->Handle({"GET", "/rest/file"}, [](fake::Exchange&) {
    return fake::Reply{200, "bytes", "text/plain"};
  });
  f.srv->Handle({"PUT", "/rest/file"},
                [](fake::Exchange& x) { return fake::Status(x.request.body == "up" ? 200 : 400); });
  auto u = Must(platform::url::Parse(f.srv->URL() + "/rest/file"));
  auto dl = Must(f.c->Download(f.ctx, u, soap::DefaultDownload()));
  EXPECT_EQ(dl.ContentLength, 5);
  EXPECT_EQ(f.srv->Calls().back().headers.GetOr("brannix-api-session-id", ""), f.c->SessionID());
  platform::io::StringReader source("up");
  soap::Upload up = soap::DefaultUpload();
  up.ContentLength = 2;
  MustOk(f.c->Upload(f.ctx, source, u, up));
  EXPECT_EQ(f.srv->Calls().back().headers.GetOr("brannix-api-session-id", ""), f.c->SessionID());
}

}  // namespace
}  // namespace zt::trelkit::rellum::rest
