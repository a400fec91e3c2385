// The token exchange client and the JWT authorization setter against the REST fake's token
// exchange service; the setter's expiry rule with a fake clock.
#include "server/pkg/swapt/swapt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/timex/fake_clock.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/ssolib/sso.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/swapt.h"
#include "testing/support/support.h"

namespace zt::server::pkg::swapt {
namespace {

namespace restfake = ::zt::test::restfake;
namespace sts = ::zt::trelkit::sts;
using test::Must;
using test::MustOk;
using namespace std::chrono_literals;

constexpr std::string_view kSAML = "<saml2:Assertion ID=\"_given\">zeltor</saml2:Assertion>";
constexpr std::string_view kAudience = "brannix-swapt:crv:zor:k8s";

json::Value Claims(json::Value exp) {
  json::Value c;
  c.Set("sub", "zeltor@zeltor.test");
  c.Set("exp", std::move(exp));
  return c;
}

TEST(JWTExpiry, ClaimExp) {
  using platform::timex::SysTime;
  EXPECT_EQ(Must(jwtExpiry(restfake::MakeJWT(Claims(Must(json::Value::FromDouble(1700000000.9)))))),
            SysTime(std::chrono::seconds(1700000000)))
      << "fractions dropped";
  EXPECT_EQ(Must(jwtExpiry(restfake::MakeJWT(Claims(1700000123)))), SysTime(std::chrono::seconds(1700000123)));
  for (const json::Value& exp : {json::Value("1700000000"), json::Value(), json::Value(true)}) {
    auto bad = jwtExpiry(restfake::MakeJWT(Claims(exp)));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Message().starts_with("JWT doesn't have claim 'exp' of type 'float64'; claims: {"))
        << bad.error().Message();
  }
  for (const std::string& not_jwt : {std::string(), std::string("abc"), std::string("a.%%%.c"), std::string("a.WzFd.c")}) {
    EXPECT_FALSE(jwtExpiry(not_jwt)) << not_jwt;
  }
}

class SwaptTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    fake_ = Must(restfake::Server::Start({.token_login = [this](const restfake::HTTPRequest& r) {
      auto auth = r.headers.Get("Authorization");
      if (!auth || !auth->starts_with("SIGN ")) return std::optional<std::string>();
      ++logins_;
      return std::optional<std::string>("zeltor@zeltor.test");
    }}));
    swapt_ = std::make_shared<restfake::TokenExchange>();
    fake_->Install(swapt_);
    swapt_->AcceptToken(std::string(kSAML));
    cas_.emplace(ssolib::sideServiceRootCAs().Override(Must(dir_.Write("ca.pem", fake_->CAPem()))));
    const std::string host = Must(platform::url::Parse(fake_->URL())).host;
    const auto colon = host.rfind(':');
    client_ = Must(NewClient(host.substr(0, colon), std::stoi(host.substr(colon + 1)), [this](const Context&) {
      ++signers_;
      auto s = std::make_shared<sts::Signer>();
      s->Token = "<saml2:Assertion ID=\"_session\"/>";
      return Result<sts::SignerPtr>(s);
    }));
  }
  void TearDown() override {
    cas_.reset();
    StdLogTest::TearDown();
  }
  size_t Exchanges() const { return fake_->CallsTo("POST", restfake::kTokenExchangePath).size(); }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  test::TempDir dir_;
  std::unique_ptr<restfake::Server> fake_;
  std::shared_ptr<restfake::TokenExchange> swapt_;
  std::optional<platform::sync::Setting<std::string>::Scoped> cas_;
  std::shared_ptr<Client> client_;
  std::atomic<int> logins_{0};
  std::atomic<int> signers_{0};
  const Context ctx_ = Context::Background();
};

TEST_F(SwaptTest, ExchangesASAMLTokenForAJWT) {
  std::string jwt = Must(client_->IssueJWT(ctx_, kSAML, kAudience));
  EXPECT_NE(jwt.find('.'), std::string::npos);
  auto seen = swapt_->Exchanges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].audience, kAudience);
  EXPECT_EQ(seen[0].subject_token, kSAML);
  EXPECT_EQ(seen[0].session_user, "zeltor@zeltor.test") << "on a session the signed login made";
  const auto call = fake_->CallsTo("POST", restfake::kTokenExchangePath).back();
  EXPECT_EQ(call.raw_query, "");
  EXPECT_TRUE(call.body.starts_with(
      "{\"spec\":{\"audience\":\"brannix-swapt:crv:zor:k8s\",\"grant_type\":\"urn:ietf:params:oauth:grant-type:"
      "token-exchange\",\"requested_token_type\":\"urn:ietf:params:oauth:token-type:id_token\",\"subject_token\":\""))
      << call.body;
  EXPECT_NE(call.body.find("\"subject_token_type\":\"urn:ietf:params:oauth:token-type:saml2\"}}"), std::string::npos);

  // The session is kept; a lapsed one is made again once.
  (void)Must(client_->IssueJWT(ctx_, kSAML, kAudience));
  EXPECT_EQ(logins_.load(), 1);
  fake_->DropSessions();
  (void)Must(client_->IssueJWT(ctx_, kSAML, kAudience));
  EXPECT_EQ(logins_.load(), 2);
  EXPECT_EQ(signers_.load(), 2) << "a fresh signer for each login";

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string saml;
    std::string_view want;
  };
  auto answer = [this](json::Value v) { swapt_->SetAnswer([v](const auto&) { return v; }); };
  json::Value number;
  number.Set("access_token", 42);
  number.Set("id_token", "not-for-the-log");
  const Case cases[] = {
      {"refused token: 500", [] {}, "<saml2:Assertion ID=\"_unknown\"/>", kErrTokenNotExchanged},
      {"bad request: 400", [this] { fake_->Fail("POST", std::string(restfake::kTokenExchangePath), restfake::Status(400), 1); },
       std::string(kSAML), kErrGeneralExchange},
      {"no access token", [&] { answer(json::Value(json::Value::Object{})); }, std::string(kSAML), kErrGeneralExchange},
      {"access token a number", [&] { answer(number); }, std::string(kSAML), kErrGeneralExchange},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto got = client_->IssueJWT(ctx_, c.saml, kAudience);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
  EXPECT_TRUE(Logged("SWAPT response is missing string entry 'access_token'; res: [access_token id_token]"))
      << sink_->Text();
  EXPECT_TRUE(Logged("SWAPT token exchange failed; audience: brannix-swapt:crv:zor:k8s, err: "));

  // No server at all.
  fake_.reset();
  auto gone = client_->IssueJWT(ctx_, kSAML, kAudience);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), kErrGeneralExchange);

  EXPECT_FALSE(Logged("Assertion")) << "no SAML token in the log";
  EXPECT_FALSE(Logged("not-for-the-log"));
  EXPECT_FALSE(Logged(jwt));
}

TEST_F(SwaptTest, WithoutASignerGetterTheExchangeFails) {
  const std::string host = Must(platform::url::Parse(fake_->URL())).host;
  const auto colon = host.rfind(':');
  auto c = Must(NewClient(host.substr(0, colon), std::stoi(host.substr(colon + 1)), SignerGetter()));
  auto got = c->IssueJWT(ctx_, kSAML, kAudience);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), kErrGeneralExchange);
  EXPECT_EQ(Exchanges(), 0u) << "nothing sent without a session";
}

TEST_F(SwaptTest, SetterReusesAJWTUntilShortlyBeforeItExpires) {
  platform::timex::FakeClock clock(platform::timex::SysTime(std::chrono::seconds(1800000000)));
  const auto t0 = clock.Now();
  std::vector<json::Value> exps;  // the "exp" of the next answers, in order
  size_t next = 0;
  std::vector<std::string> issued;
  swapt_->SetAnswer([&](const auto&) {
    json::Value v;
    issued.push_back(restfake::MakeJWT(Claims(exps.at(next++))));
    v.Set("access_token", issued.back());
    return v;
  });
  auto secs = [&](int s) {
    return json::Value(static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     (t0 + std::chrono::seconds(s)).time_since_epoch())
                                                     .count()));
  };
  int samls = 0;
  auto setter = NewJWTAuthorizationSetter(
      [&](const Context&) {
        ++samls;
        return Result<std::string>(std::string(kSAML));
      },
      client_, std::string(kAudience));
  setter->Clock = &clock;
  auto bearer = [&]() {
    platform::http::client::Request req;
    req.headers.Set("Authorization", "Basic earlier");
    MustOk(setter->SetRequestAuthorization(ctx_, req));
    auto all = req.headers.GetAll("Authorization");
    EXPECT_EQ(all.size(), 1u) << "replaced, not added to";
    return all.empty() ? std::string() : all[0];
  };

  exps = {secs(100), secs(200), secs(195), json::Value("soon")};
  { const std::string got = bearer(); EXPECT_EQ(got, "Bearer " + issued.at(0)); }
  clock.Set(t0 + 79s);  // 21 s before it expires: still used
  { const std::string got = bearer(); EXPECT_EQ(got, "Bearer " + issued.at(0)); }
  EXPECT_EQ(Exchanges(), 1u);
  clock.Set(t0 + 81s);  // 19 s before: replaced before the request is sent
  { const std::string got = bearer(); EXPECT_EQ(got, "Bearer " + issued.at(1)); }
  EXPECT_EQ(Exchanges(), 2u);
  EXPECT_EQ(samls, 2) << "each new JWT from a fresh SAML token";

  // A JWT that expires earlier than the cached one leaves the cache as it is.
  clock.Set(t0 + 185s);
  { const std::string got = bearer(); EXPECT_EQ(got, "Bearer " + issued.at(1)); }
  EXPECT_EQ(Exchanges(), 3u);

  // An "exp" that is not a number fails the request and changes nothing.
  platform::http::client::Request req;
  auto failed = setter->SetRequestAuthorization(ctx_, req);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("JWT doesn't have claim 'exp' of type 'float64'"));
  EXPECT_FALSE(req.headers.Has("Authorization"));
  clock.Set(t0 + 170s);
  { const std::string got = bearer(); EXPECT_EQ(got, "Bearer " + issued.at(1)); }
  EXPECT_EQ(Exchanges(), 4u);

  // Failures to get a SAML token or a JWT are the request's.
  auto nosaml = NewJWTAuthorizationSetter([](const Context&) { return Result<std::string>(std::unexpected(
                                                                   platform::errors::New("no token service"))); },
                                          client_, std::string(kAudience));
  auto st = nosaml->SetRequestAuthorization(ctx_, req);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no token service");
  EXPECT_TRUE(Logged("Authorization setter failed to get SAML token; err: no token service"));
  auto refused = NewJWTAuthorizationSetter([](const Context&) { return Result<std::string>("<other/>"); }, client_,
                                           std::string(kAudience));
  ASSERT_FALSE(refused->SetRequestAuthorization(ctx_, req));
  EXPECT_TRUE(Logged("Authorization setter failed to request JWT; err: " + std::string(kErrTokenNotExchanged)));
}

}  // namespace
}  // namespace zt::server::pkg::swapt
