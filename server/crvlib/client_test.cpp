#include "server/crvlib/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "server/crvlib/session_client.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/saml/saml.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/session/keepalive/keepalive.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {
namespace client_test {
namespace {

namespace sim = trelkit::simulator;
namespace methods = trelkit::trel25::methods;
namespace tt = trelkit::trel25::types;
using trelkit::trel25::xml::Value;

// ---- the version document ----

TEST(VersionProbe, TheLastVersionDirectlyUnderANamespaceCounts) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {"<namespaces><namespace><name>urn:a</name><version>a1</version></namespace>"
       "<namespace><version>b2</version><priorVersions><version>old</version></priorVersions></namespace>"
       "</namespaces>",
       "b2"},
      {"<namespaces><other><namespace><version>deep</version></namespace></other></namespaces>", "none"},
      {"<namespaces version=\"1.0\"/>", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::Must(getNewestTrelxVersionHash(c.doc)), c.want) << c.doc;
  EXPECT_FALSE(getNewestTrelxVersionHash("<namespaces><namespace>"));
}

// ---- the re-login round tripper against scripted answers ----

Value faultBody(const trelkit::trel25::xml::TypeDescription& fault) {
  Value f = Value::Zero(soap::FaultType);
  f.FieldByName("Code")->SetStr("ServerFaultCode");
  f.FieldByName("Detail")->Field(0).SetElem(Value::Zero(fault));
  return f;
}

// Answers each call from a script of faults (nullptr: success), the last entry repeating.
class scripted final : public soap::RoundTripper {
 public:
  explicit scripted(std::vector<const trelkit::trel25::xml::TypeDescription*> s) : script(std::move(s)) {}
  Status RoundTrip(const Context&, const Value&, Value& res) override {
    size_t i = std::min(calls.fetch_add(1), script.size() - 1);
    if (script[i] == nullptr) return {};
    res.FieldByName("Fault_")->SetElem(faultBody(*script[i]));
    return platform::errors::Fail(soap::NewSoapFaultError(faultBody(*script[i])));
  }
  std::vector<const trelkit::trel25::xml::TypeDescription*> script;
  std::atomic<size_t> calls{0};
};

class countingMgr final : public crvSessionMgrIf {
 public:
  Status LoginByToken(const Context&, soap::Header h) override {
    EXPECT_NE(h.SecuritySigner, nullptr);
    logins.fetch_add(1);
    if (fail) return platform::errors::Failf("refused");
    return {};
  }
  void PreLogin() override { prelogins.fetch_add(1); }
  std::atomic<int> logins{0}, prelogins{0};
  bool fail = false;
};

class ReLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHOKSignerSource([this](const Context& ctx, const std::string& store, const std::string& alias, bool refresh)
                           -> Result<std::shared_ptr<soap::Signer>> {
      EXPECT_EQ(store, "corveld-extension");
      EXPECT_EQ(alias, "corveld-extension");
      EXPECT_TRUE(refresh);
      EXPECT_NE(ctx.Value(pkg::logger::kLoggerKey), nullptr);
      if (noSigner) return platform::errors::Failf("store locked");
      return std::shared_ptr<soap::Signer>(std::make_shared<nullSigner>());
    });
  }
  void TearDown() override { SetHOKSignerSource(nullptr); }

  struct nullSigner final : soap::Signer {
    Result<std::string> Sign(const soap::Envelope&) override { return std::string(); }
  };

  static Value body(const trelkit::trel25::xml::TypeDescription& t) { return Value::Zero(t); }

  bool noSigner = false;
};

TEST_F(ReLogin, OnlyNotAuthenticatedLogsInAgainAndTheCallIsSentOnceMore) {
  const auto* na = &tt::desc::NotAuthenticated;
  const auto* np = &tt::desc::NoPermission;
  struct Case {
    const char* name;
    std::vector<const trelkit::trel25::xml::TypeDescription*> script;
    const trelkit::trel25::xml::TypeDescription* req;
    bool loginFails;
    int wantLogins;
    size_t wantSends;
    bool wantOk;
  } cases[] = {
      {"expired session, resend succeeds", {na, nullptr}, &methods::desc::CurrentTimeBody, false, 1, 2, true},
      {"second NotAuthenticated is returned", {na, na}, &methods::desc::CurrentTimeBody, false, 1, 2, false},
      {"NoPermission without login", {np}, &methods::desc::CurrentTimeBody, false, 0, 1, false},
      {"failed re-login keeps the first fault", {na, nullptr}, &methods::desc::CurrentTimeBody, true, 1, 1, false},
      {"a login never logs in", {na}, &methods::desc::LoginByTokenBody, false, 0, 1, false},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<scripted>(c.script);
    auto mgr = std::make_shared<countingMgr>();
    mgr->fail = c.loginFails;
    auto rl = NewRetryLogin(mgr, inner);
    Value req = body(*c.req);
    Value res = body(*c.req);
    Status st = rl->RoundTrip(Context::Background(), req, res);
    EXPECT_EQ(st.has_value(), c.wantOk) << c.name;
    EXPECT_EQ(mgr->logins.load(), c.wantLogins) << c.name;
    EXPECT_EQ(mgr->prelogins.load(), c.wantLogins) << c.name;
    EXPECT_EQ(inner->calls.load(), c.wantSends) << c.name;
    if (!st) {
      const auto* want = c.script.front() == np ? np : na;
      EXPECT_TRUE(soap::IsFault(st.error(), *want)) << c.name << ": " << st.error().Message();
    }
  }
}

TEST_F(ReLogin, WithoutSignerTheLoginFailsAndTheFaultStays) {
  noSigner = true;
  auto inner = std::make_shared<scripted>(std::vector<const trelkit::trel25::xml::TypeDescription*>{
      &tt::desc::NotAuthenticated, nullptr});
  auto mgr = std::make_shared<countingMgr>();
  auto rl = NewRetryLogin(mgr, inner);
  Value req = body(methods::desc::CurrentTimeBody), res = body(methods::desc::CurrentTimeBody);
  Status st = rl->RoundTrip(Context::Background(), req, res);
  ASSERT_FALSE(st);
  EXPECT_TRUE(soap::IsFault(st.error(), tt::desc::NotAuthenticated));
  EXPECT_EQ(mgr->logins.load(), 0);
  EXPECT_EQ(inner->calls.load(), 1u);
}

// Calls that meet the expired session at the same time share one login.
TEST_F(ReLogin, ConcurrentExpiredCallsShareOneLogin) {
  constexpr int kCalls = 6;
  struct expiring final : soap::RoundTripper {
    std::mutex mu;
    std::condition_variable cv;
    int rejected = 0;
    bool loggedIn = false;
    Status RoundTrip(const Context&, const Value&, Value& res) override {
      std::unique_lock lock(mu);
      if (loggedIn) return {};
      ++rejected;
      cv.notify_all();
      res.FieldByName("Fault_")->SetElem(faultBody(tt::desc::NotAuthenticated));
      return platform::errors::Fail(soap::NewSoapFaultError(faultBody(tt::desc::NotAuthenticated)));
    }
  };
  auto inner = std::make_shared<expiring>();
  struct slowMgr final : crvSessionMgrIf {
    expiring* server;
    std::atomic<int> logins{0};
    Status LoginByToken(const Context&, soap::Header) override {
      logins.fetch_add(1);
      std::unique_lock lock(server->mu);
      // Every call has met the fault before the session is back.
      EXPECT_TRUE(server->cv.wait_for(lock, std::chrono::seconds(20), [&] { return server->rejected >= kCalls; }));
      server->loggedIn = true;
      return {};
    }
    void PreLogin() override {}
  };
  auto mgr = std::make_shared<slowMgr>();
  mgr->server = inner.get();
  auto rl = NewRetryLogin(mgr, inner);
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < kCalls; ++i) {
      calls.emplace_back([&] {
        Value req = body(methods::desc::CurrentTimeBody), res = body(methods::desc::CurrentTimeBody);
        if (rl->RoundTrip(Context::Background(), req, res)) ok.fetch_add(1);
      });
    }
  }
  EXPECT_EQ(mgr->logins.load(), 1);
  EXPECT_EQ(ok.load(), kCalls);
}

// ---- against the simulator ----

// A token signer as the token service's would be: a holder-of-key assertion issued by the trusted
// CA for the holder's key, and the login signed with that key.
class samlSigner final : public soap::Signer {
 public:
  samlSigner(const test::tls::KeyPair& sts, const test::tls::KeyPair& holder) : sts_(sts), holder_(holder) {}
  Result<std::string> Sign(const soap::Envelope& env) override {
    signs.fetch_add(1);
    if (soap::RecordTypeName(env.Body).find("LoginByToken") == std::string_view::npos) return platform::errors::Failf("not a token login");
    ZT_TRY(std::string a, test::saml::Assertion(sts_, {.subject = "corveld-extension@example.test",
                                                         .holder_cert_pem = holder_.cert_pem}));
    return test::saml::Request(a, {.key = &holder_});
  }
  std::atomic<int> signs{0};

 private:
  const test::tls::KeyPair& sts_;
  const test::tls::KeyPair& holder_;
};

class PersistentClient : public sim::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    test::MustOk(svc->SetTrustCA(ca.CertPem()));
    signer = std::make_shared<samlSigner>(sts, holder);
    SetHOKSignerSource([this](const Context&, const std::string&, const std::string&, bool)
                           -> Result<std::shared_ptr<soap::Signer>> { return std::shared_ptr<soap::Signer>(signer); });
    sink = std::make_shared<pkg::logger::MemorySink>();
    previous = logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override {
    SetHOKSignerSource(nullptr);
    SetPersistentCRVClientForTest(nullptr);
    logger::SetStdLogForTest(previous);
    SimTest::TearDown();
  }

  CrvClientOptions Options(std::chrono::steady_clock::duration period = std::chrono::hours(1)) {
    CrvClientOptions o;
    platform::url::URL u = server->URL;
    u.user.clear();
    u.has_user = false;
    u.path = "/sdk";
    o.URL = u;
    o.NewClient = [this](const Context& ctx, const platform::url::URL& url) -> Result<trelkit::ClientPtr> {
      auto sc = soap::NewClient(url, false);
      ZT_CHECK(sc->SetRootCAs(test::Must(server->CertificateFile())));
      auto c = std::make_shared<trelkit::Client>();
      ZT_TRY(c->Client, trelkit::trel25::NewClient(ctx, sc));
      c->SessionManager = std::make_shared<trelkit::session::Manager>(c->Client);
      return c;
    };
    o.KeepAlivePeriod = period;
    return o;
  }

  // The session ends on the server; the client does not know.
  void DropSession(TrelxClient& c) {
    tt::Logout req{.This = *c.Client()->ServiceContent.SessionManager};
    ASSERT_TRUE(methods::Logout(Context::Background(), *c.Client()->Client, req.ToValue()).has_value());
  }

  Status CurrentTime(TrelxClient& c) {
    tt::CurrentTime req{.This = kServiceInstance};
    auto res = methods::CurrentTime(Context::Background(), *c.Client(), req.ToValue());
    if (!res) return platform::errors::Fail(res.error());
    return {};
  }

  inline static const MOR kServiceInstance{"ServiceInstance", "ServiceInstance"};
  test::tls::TestCA ca = test::Must(test::tls::TestCA::Create("Token CA"));
  test::tls::KeyPair sts = test::Must(ca.Issue({.common_name = "sts.example.test", .rsa = true}));
  test::tls::KeyPair holder =
      test::Must(test::tls::SelfSigned({.client = true, .common_name = "corveld-extension", .rsa = true}));
  std::shared_ptr<samlSigner> signer;
  std::shared_ptr<pkg::logger::MemorySink> sink;
  pkg::logger::Logger previous;
};

TEST_F(PersistentClient, StartsWithTheServersVersionAndATokenLogin) {
  InitPersistentCRVClient(Context::Background(), {.Client = Options()});
  auto c = std::dynamic_pointer_cast<TrelxClient>(PersistentCRVClient());
  ASSERT_NE(c, nullptr);
  const std::string version = c->Client()->ServiceContent.About.ApiVersion;
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(c->Client()->Client->Version, version);
  EXPECT_NE(sink->Text().find("Using trelx.version hash: " + version), std::string::npos) << sink->Text();
  EXPECT_EQ(signer->signs.load(), 1);
  EXPECT_TRUE(test::Must(c->Top()->SessionManager->SessionIsActive(Context::Background())));
  test::MustOk(CurrentTime(*c));
  EXPECT_EQ(DefaultClientGetter().TrelxClient(), c);
  // The chain: keep-alive handler over the re-login round tripper.
  auto ka = std::dynamic_pointer_cast<trelkit::session::keepalive::HandlerSOAP>(c->Client()->RoundTripper);
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(ka->Inner(), c->ReLogin());
  EXPECT_TRUE(ka->Running());
}

TEST_F(PersistentClient, AnExpiredSessionIsRenewedOnceForTheCall) {
  auto [c, st] = NewCrvClient(Context::Background(), true, Options());
  test::MustOk(st);
  DropSession(*c);
  test::MustOk(CurrentTime(*c));
  EXPECT_EQ(c->ReLogin()->Logins(), 1u);
  EXPECT_EQ(signer->signs.load(), 2);
  test::MustOk(CurrentTime(*c));
  EXPECT_EQ(signer->signs.load(), 2);
}

TEST_F(PersistentClient, TheKeepAliveProbeRenewsADroppedSession) {
  auto [c, st] = NewCrvClient(Context::Background(), true, Options(std::chrono::milliseconds(30)));
  test::MustOk(st);
  DropSession(*c);
  // Nothing but the probe calls the server: it meets the fault and logs in again.
  EXPECT_TRUE(test::Eventually([&] { return signer->signs.load() >= 2; }, std::chrono::seconds(20)));
  EXPECT_GE(c->ReLogin()->Logins(), 1u);
}

TEST_F(PersistentClient, AForeignTokenIsRefusedAndTheClientComesBackWithTheError) {
  auto other = test::Must(test::tls::TestCA::Create("Other CA"));
  auto foreign = test::Must(other.Issue({.common_name = "sts.example.test", .rsa = true}));
  signer = std::make_shared<samlSigner>(foreign, holder);
  auto [c, st] = NewCrvClient(Context::Background(), true, Options());
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("Login failure"), std::string::npos) << st.error().Message();
  EXPECT_NE(sink->Text().find("Failed to login to crv. err: "), std::string::npos);
}

TEST_F(PersistentClient, WithoutKeepAliveThereIsNoReLogin) {
  auto [c, st] = NewCrvClient(Context::Background(), false, Options());
  test::MustOk(st);
  EXPECT_EQ(c->ReLogin(), nullptr);
  DropSession(*c);
  Status call = CurrentTime(*c);
  ASSERT_FALSE(call);
  EXPECT_TRUE(soap::IsFault(call.error(), tt::desc::NotAuthenticated));
  EXPECT_EQ(signer->signs.load(), 1);
}

TEST_F(PersistentClient, StartUpRetriesUntilTheLoginSucceeds) {
  ASSERT_EQ(PersistentCRVClient(), nullptr);
  std::atomic<int> attempts{0};
  // What a handler would get while the start-up still retries: no client at all, never one whose
  // login failed.
  std::atomic<int> seenDuringRetries{0};
  SetHOKSignerSource([&](const Context&, const std::string&, const std::string&, bool)
                         -> Result<std::shared_ptr<soap::Signer>> {
    if (PersistentCRVClient() != nullptr) seenDuringRetries.fetch_add(1);
    if (attempts.fetch_add(1) < 2) return platform::errors::Failf("token service down");
    return std::shared_ptr<soap::Signer>(signer);
  });
  InitPersistentCRVClient(Context::Background(),
                          {.Client = Options(), .RetryDelay = std::chrono::milliseconds(1)});
  EXPECT_EQ(attempts.load(), 3);
  EXPECT_EQ(seenDuringRetries.load(), 0);
  auto c = std::dynamic_pointer_cast<TrelxClient>(PersistentCRVClient());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(test::Must(c->Top()->SessionManager->SessionIsActive(Context::Background())));
  const std::string log = sink->Text();
  EXPECT_NE(log.find("Failed to get STS token: token service down"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to login to crv. Err: token service down. Retrying."), std::string::npos) << log;
}

TEST_F(PersistentClient, AStartUpEndedBeforeALoginLeavesNoClient) {
  ASSERT_EQ(PersistentCRVClient(), nullptr);
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  std::atomic<int> attempts{0};
  SetHOKSignerSource([&, cancel = cancel](const Context&, const std::string&, const std::string&, bool)
                         -> Result<std::shared_ptr<soap::Signer>> {
    if (attempts.fetch_add(1) == 1) cancel();  // the shutdown begins during the second attempt
    return platform::errors::Failf("token service down");
  });
  InitPersistentCRVClient(ctx, {.Client = Options(), .RetryDelay = std::chrono::milliseconds(1)});
  EXPECT_EQ(attempts.load(), 2);
  EXPECT_EQ(PersistentCRVClient(), nullptr);
}

TEST_F(PersistentClient, AVersionDocumentThatIsNotThereFailsTheAttempt) {
  CrvClientOptions o = Options();
  o.URL->host = "127.0.0.1:1";  // nothing listens
  auto [c, st] = NewCrvClient(Context::Background(), true, o);
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(st);
  EXPECT_NE(sink->Text().find("Failed to create new client: "), std::string::npos) << sink->Text();
}

// ---- the process-wide client slots ----

// Handlers and monitors read the persistent and the session-oriented client while the start-up
// replaces them and the shutdown takes the persistent one away. Every reader goes on using the
// client it got after the slot has moved on; were the slots unguarded, a reader would copy a
// pointer the writer is freeing (a use after free under the sanitizer build).
TEST(ClientSlots, ReadersKeepTheClientTheyGotWhileTheSlotsAreReplacedAndStopped) {
  constexpr int kRounds = 5000;
  constexpr int kReaders = 4;
  std::atomic<bool> done{false};
  std::atomic<int> persistentSeen{0}, sessionSeen{0};
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        while (!done.load()) {
          if (auto c = std::dynamic_pointer_cast<TrelxClient>(PersistentCRVClient())) {
            // The slot may be empty or hold another client by now; this one is still whole.
            if (c->Top() != nullptr && c->ReLogin() == nullptr) persistentSeen.fetch_add(1);
          }
          if (auto s = GetSessionOrientedClient()) {
            if (s->SessionID().empty() && s->SoapClient() != nullptr) sessionSeen.fetch_add(1);
          }
        }
      });
    }
    for (int r = 0; r < kRounds; ++r) {
      SetPersistentCRVClientForTest(std::make_shared<TrelxClient>(std::make_shared<trelkit::Client>()));
      InitSessionOrientedClient();
      StopPersistentCRVClient();
    }
    done.store(true);
  }
  EXPECT_EQ(PersistentCRVClient(), nullptr);
  EXPECT_GT(persistentSeen.load() + sessionSeen.load(), 0);
}

}  // namespace
}  // namespace client_test
}  // namespace zt::server::crvlib
