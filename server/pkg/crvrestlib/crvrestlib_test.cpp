#include "server/pkg/crvrestlib/crvrestlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/restfake/restfake.h"
#include "testing/tls/tls.h"
#include "testing/support/support.h"

namespace zt::server::pkg::crvrestlib {
namespace {

namespace restfake = test::restfake;

// Signs a session creation with a header the fake accepts as a token login.
class headerSigner final : public Signer {
 public:
  Status SignRequest(trelkit::rellum::rest::HTTPRequest& req) override {
    req.headers.Set("X-Test-Token", "corveld-extension");
    return {};
  }
};

class SessionClient : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = test::Must(restfake::Server::Start({.token_login = [](const restfake::HTTPRequest& r) {
      return r.headers.Get("X-Test-Token").transform([](std::string_view v) { return std::string(v); });
    }}));
    srv->Handle({.method = "GET", .pattern = "/api/thing"}, [](restfake::Exchange&) {
      restfake::json::Value v;
      v.Set("name", "thing");
      return restfake::JSON(v);
    });
    ca = test::Must(dir.Write("ca.pem", srv->CAPem()));
    platform::url::URL u = test::Must(platform::url::Parse(srv->URL()));
    const std::string host = u.host.substr(0, u.host.rfind(':'));
    port = std::stoi(u.host.substr(u.host.rfind(':') + 1));
    c = NewSessionOrientedClient(host, port, [this](const Context&) -> Result<std::shared_ptr<Signer>> {
      signers.fetch_add(1);
      if (onSigner) onSigner();
      return std::shared_ptr<Signer>(std::make_shared<headerSigner>());
    });
    test::MustOk(c->SoapClient()->SetRootCAs(ca));
  }

  Status Get(json::Value* out = nullptr) { return c->Do(Context::Background(), "GET", "/api/thing", "", nullptr, out); }
  size_t Creations() const { return srv->CallsTo("POST", std::string(kSessionPath)).size() - Deletions(); }
  size_t Deletions() const {
    size_t n = 0;
    for (const auto& call : srv->CallsTo("POST", std::string(kSessionPath))) n += call.raw_query == "~action=delete";
    return n;
  }

  test::TempDir dir;
  std::unique_ptr<restfake::Server> srv;
  std::string ca;
  int port = 0;
  std::shared_ptr<SessionOrientedClient> c;
  std::atomic<int> signers{0};
  std::function<void()> onSigner;
};

TEST_F(SessionClient, TheFirstCallCreatesASignedSessionAndCarriesIt) {
  json::Value out;
  test::MustOk(Get(&out));
  ASSERT_NE(out.Find("name"), nullptr);
  EXPECT_EQ(*out.Find("name")->GetString(), "thing");
  auto calls = srv->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, kSessionPath);
  EXPECT_EQ(calls[0].headers.Get("X-Test-Token").value_or(""), "corveld-extension");
  EXPECT_EQ(calls[1].path, "/api/thing");
  EXPECT_EQ(calls[1].headers.Get(std::string(kSessionHeader)).value_or(""), c->SessionID());
  EXPECT_EQ(calls[1].headers.Get("Accept").value_or(""), "application/json");
  test::MustOk(Get());
  EXPECT_EQ(Creations(), 1u);
}

TEST_F(SessionClient, A401RenewsTheSessionOnce) {
  test::MustOk(Get());
  const std::string first = c->SessionID();
  srv->DropSessions();
  test::MustOk(Get());
  EXPECT_EQ(Creations(), 2u);
  EXPECT_NE(c->SessionID(), first);

  // Answered with 401 again after the renewal: the caller gets it, after one more session.
  srv->Fail("GET", "/api/thing", restfake::Status(401));
  Status st = Get();
  ASSERT_FALSE(st);
  const ErrHTTPFailure* f = AsHTTPFailure(st.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Code, 401);
  EXPECT_EQ(f->Method, "GET");
  EXPECT_EQ(st.error().Message(),
            "HTTP request failed; GET, url: " + srv->URL() + "/api/thing, code: 401, body: ''");
  EXPECT_EQ(Creations(), 3u);
}

TEST_F(SessionClient, AFailedSessionCreationKeepsTheStoredSession) {
  test::MustOk(Get());
  const std::string first = c->SessionID();
  srv->Fail("GET", "/api/thing", restfake::Status(401), 1);
  srv->Fail("POST", std::string(kSessionPath), restfake::Status(503), 1);
  Status st = Get();
  ASSERT_FALSE(st);
  EXPECT_EQ(AsHTTPFailure(st.error())->Code, 503);
  EXPECT_EQ(c->SessionID(), first);
}

// Two tasks renew at once: the first to store its session wins, the other deletes its own.
TEST_F(SessionClient, TheSurplusSessionOfAConcurrentRenewalIsDeleted) {
  onSigner = [this] {
    if (signers.load() != 1) return;
    // While the first renewal waits for its token, another task creates and stores a session.
    std::jthread([this] { test::MustOk(Get()); }).join();
  };
  test::MustOk(Get());
  EXPECT_EQ(signers.load(), 2);
  EXPECT_EQ(Creations(), 2u);
  EXPECT_EQ(Deletions(), 1u);
  auto live = srv->Sessions();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].id, c->SessionID());
  // Both calls carried the session that stayed.
  auto gets = srv->CallsTo("GET", "/api/thing");
  ASSERT_EQ(gets.size(), 2u);
  for (const auto& g : gets) EXPECT_EQ(g.headers.Get(std::string(kSessionHeader)).value_or(""), live[0].id);
}

TEST_F(SessionClient, WaitForRESTRegistrationRetriesOnlyWhileNotRegistered) {
  c->PollInterval = std::chrono::milliseconds(1);
  srv->Handle({.method = "GET", .pattern = "/api/late", .auth = false}, [](restfake::Exchange&) {
    return restfake::Status(200);
  });
  // A limit of 0: exactly one request.
  srv->Fail("GET", "/api/late", restfake::Status(503));
  Status st = c->WaitForRESTRegistration(Context::Background(), "GET", "/api/late", "", std::chrono::seconds(0));
  ASSERT_FALSE(st);
  EXPECT_EQ(AsHTTPFailure(st.error())->Code, 503);
  EXPECT_EQ(srv->CallsTo("GET", "/api/late").size(), 1u);

  srv->ClearFailures();
  srv->ClearCalls();
  srv->Fail("GET", "/api/late", restfake::Status(404), 2);
  test::MustOk(c->WaitForRESTRegistration(Context::Background(), "GET", "/api/late", "", std::chrono::seconds(60)));
  EXPECT_EQ(srv->CallsTo("GET", "/api/late").size(), 3u);

  srv->ClearCalls();
  srv->Fail("GET", "/api/late", restfake::Status(500), 1);
  st = c->WaitForRESTRegistration(Context::Background(), "GET", "/api/late", "", std::chrono::seconds(60));
  ASSERT_FALSE(st);
  EXPECT_EQ(AsHTTPFailure(st.error())->Code, 500);
  EXPECT_EQ(srv->CallsTo("GET", "/api/late").size(), 1u);
}

TEST(CreateSoapClient, Endpoints) {
  struct Case {
    bool secure;
    std::string host;
    std::string url;
    bool insecure;
  } cases[] = {
      {true, "crv.example.test", "https://crv.example.test:443", false},
      {true, "localhost", "https://localhost:443", false},
      {true, "127.0.0.1", "https://127.0.0.1:443", false},
      {false, "crv.example.test", "http://crv.example.test:443", true},
      {true, "fd00::5", "https://[fd00::5]:443", false},
  };
  for (const Case& k : cases) {
    auto sc = CreateSoapClient(k.secure, k.host, 443);
    EXPECT_EQ(sc->URLString(), k.url) << k.host;
    EXPECT_EQ(sc->Insecure(), k.insecure) << k.host;
  }
}

// A loopback peer is verified against the default roots (the appliance's CA bundle at start-up):
// one whose certificate comes from a CA the client does not know gets no request.
TEST(CreateSoapClient, LoopbackPeersAreVerifiedAgainstTheDefaultRoots) {
  auto srv = test::Must(restfake::Server::Start({.address = "127.0.0.1:0"}));
  srv->Handle({.method = "GET", .pattern = "/api/thing", .auth = false},
              [](restfake::Exchange&) { return restfake::JSON(restfake::json::Value(std::string("thing"))); });
  platform::url::URL u = test::Must(platform::url::Parse(srv->URL()));
  const int port = std::stoi(u.host.substr(u.host.rfind(':') + 1));
  auto unknown = test::Must(test::tls::TestCA::Create("Unknown loopback CA"));
  struct Case {
    std::string host;
    std::string roots;
    bool accepted;
  } cases[] = {
      {"127.0.0.1", unknown.CertPem(), false},
      {"localhost", unknown.CertPem(), false},
      {"127.0.0.1", srv->CAPem(), true},
      {"localhost", srv->CAPem(), true},
  };
  for (const Case& k : cases) {
    srv->ClearCalls();
    auto roots = soap::DefaultRootCAs().Override({k.roots});
    Client c(CreateSoapClient(true, k.host, port));
    json::Value out;
    Status st = c.Do(Context::Background(), "GET", "/api/thing", "", nullptr, &out);
    EXPECT_EQ(st.has_value(), k.accepted) << k.host << ": " << (st ? "" : st.error().Message());
    EXPECT_EQ(srv->CallsTo("GET", "/api/thing").size(), k.accepted ? 1u : 0u) << k.host;
    if (k.accepted) {
      EXPECT_EQ(out, json::Value(std::string("thing")));
    } else if (!st) {
      EXPECT_EQ(AsHTTPFailure(st.error()), nullptr) << st.error().Message();
    }
  }
}

}  // namespace
}  // namespace zt::server::pkg::crvrestlib
