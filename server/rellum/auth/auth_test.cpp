// The authentication handlers behind the framework's filter, against the REST fake's token
// exchange and key set: session ids, holder-of-key calls whose request signature the verifier
// checked, bearer tokens, and the JWT rules (algorithms, key ids, expiry).
#include "server/rellum/auth/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/encoding/base64.h"
#include "platform/json/canonical.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/url/url.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "rellumrt/security/sso_verifier.h"
#include "server/crvlib/helper/pnid.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/async/global_operation.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "server/pkg/swapt/swapt.h"
#include "server/rellum/auth/metadata/metadata.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/swapt.h"
#include "testing/restfake/trust.h"
#include "testing/saml/saml.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::server::rellum::auth {
namespace {

namespace restfake = ::zt::test::restfake;
namespace core = ::zt::rellumrt::core;
namespace sts = ::zt::trelkit::sts;
using test::Must;
using namespace std::chrono_literals;
using rellumrt::provider::testing::FirstMessageText;
using rellumrt::provider::testing::MessageIds;

std::string B64URL(std::string_view s) {
  std::string out = platform::encoding::Base64EncodeNoFill(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string Sign(const std::string& key_pem, const std::string& data, std::string_view digest, bool pss) {
  return Must(test::tls::SignRSA(key_pem, data, digest, pss));
}

struct SigningKey {
  test::tls::KeyPair pair;
  std::string kid;
  json::Value Jwk() const {
    auto cert = Must(crypto::PemToCertificate(pair.cert_pem));
    auto pub = Must(cert.PublicKey());
    json::Value k;
    k.Set("kty", "RSA");
    k.Set("kid", kid);
    k.Set("use", "sig");
    k.Set("alg", "RS256");
    k.Set("n", B64URL(pub.Modulus()));
    k.Set("e", "AQAB");
    return k;
  }
};

json::Value Claims(std::string sub = "alice@example.test", double expIn = 300) {
  json::Value c;
  c.Set("sub", std::move(sub));
  c.Set("group_names", json::Value(json::Value::Array{json::Value("g1"), json::Value("g2")}));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  c.Set("exp", static_cast<std::int64_t>(now.count() + expIn));
  c.Set("iat", static_cast<std::int64_t>(now.count() - 5));
  return c;
}

std::string JWT(const SigningKey& k, const json::Value& claims, std::string alg = "RS256",
                std::optional<json::Value> kid = std::nullopt) {
  json::Value h;
  h.Set("alg", alg);
  h.Set("typ", "JWT");
  h.Set("kid", kid ? *kid : json::Value(k.kid));
  std::string head = B64URL(json::Encode(h)) + "." + B64URL(json::Encode(claims));
  const char* md = alg.ends_with("384") ? "SHA384" : alg.ends_with("512") ? "SHA512" : "SHA256";
  return head + "." + B64URL(Sign(k.pair.key_pem, head, md, alg.starts_with("PS")));
}

constexpr const char* kMeta = R"({"authentication":{"component":{"name":"c",
  "schemes":{"s":{"type":"SESSION_AUTHENTICATION","authenticationScheme":"example.brannix.rellum.std.security.session_id"},
             "h":{"type":"SAML_HOK","authenticationScheme":"example.brannix.rellum.std.security.saml_hok_token"},
             "b":{"type":"SAML_BEARER","authenticationScheme":"example.brannix.rellum.std.security.saml_bearer_token"}},
  "packages":{"a.b":["s","h","b"]}}}})";

class AuthTest : public logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    locerrors::SetErrMsgMap({{"en",
                              {{std::string(kAuthGeneralMsg), "authentication failed"},
                               {std::string(kNoSAMLTokenMsg), "no SAML token"},
                               {"corvel.zeltor.authentication.unauthenticated", "unauthenticated: {0}"},
                               {"corvel.zeltor.authorization.unauthorized", "unauthorized"}}}});
    fake_ = Must(restfake::Server::Start({.token_login = [](const restfake::HTTPRequest& r) {
      auto auth = r.headers.Get("Authorization");
      if (!auth || !auth->starts_with("SIGN ")) return std::optional<std::string>();
      return std::optional<std::string>("zeltor@example.test");
    }}));
    swapt_ = std::make_shared<restfake::TokenExchange>();
    trust_ = std::make_shared<restfake::Trust>();
    fake_->Install(swapt_);
    fake_->Install(trust_);
    swapt_->AcceptToken(keys().hok);
    swapt_->AcceptToken(keys().bearer);
    swapt_->SetAnswer([this](const restfake::TokenExchange::Exchanged&) {
      json::Value v;
      v.Set("access_token", nextJWT_());
      v.Set("token_type", "Bearer");
      return v;
    });
    trust_->SetKeys(json::Value(json::Value::Array{k1_.Jwk()}));
    cas_.emplace(pkg::ssolib::sideServiceRootCAs().Override(Must(dir_.Write("ca.pem", fake_->CAPem()))));
    platform::http::client::TlsOptions tls;
    tls.ca_pems = {fake_->CAPem()};
    tlsUndo_.emplace(pkg::ssolib::oidcTLSOptions().Override(tls));
    const std::string host = Must(platform::url::Parse(fake_->URL())).host;
    const auto colon = host.rfind(':');
    crvlib::helper::SetCrvPNIDForTest(host.substr(0, colon));
    auto cfg = serviceconfig::DefaultServiceConfig();
    cfg.CRVPort = std::stoi(host.substr(colon + 1));
    serviceconfig::SetServiceConfigForTest(cfg);
    client_ = Must(pkg::swapt::NewClient(host.substr(0, colon), cfg.CRVPort, [](const Context&) {
      auto s = std::make_shared<sts::Signer>();
      s->Token = "<saml2:Assertion ID=\"_session\"/>";
      return Result<sts::SignerPtr>(s);
    }));
    SetKeyMap(Must(RefreshKeyMap(ctx_)));
    store_ = std::make_shared<SessionManager>(10);
    SetSessionManagerForTest(store_);
    svc_ = std::make_shared<rellumrt::provider::testing::TestService>("a.b.svc");
    svc_->Op("op", rellumrt::provider::testing::StructDef("a.b.svc.op_input"), std::make_shared<rellumrt::data::VoidDefinition>());
    auto lp = Must(rellumrt::provider::local::NewLocalProvider("test", true));
    test::MustOk(lp->AddInterface(svc_));
    filter_ = Must(security::NewAuthenticationFilter(CreateAuthenticationHandlersWith(client_), lp,
                                                     {Must(dir_.Write("meta.json", kMeta))}));
  }
  void TearDown() override {
    SetSessionManagerForTest(nullptr);
    SetKeyMap({});
    locerrors::SetErrMsgMap({});
    tlsUndo_.reset();
    cas_.reset();
    StdLogTest::TearDown();
  }

  struct Keys {
    test::tls::TestCA ca = Must(test::tls::TestCA::Create());
    test::tls::KeyPair issuer = Must(ca.Issue({.rsa = true}));
    test::tls::KeyPair holder = Must(ca.Issue({.client = true, .common_name = "holder", .rsa = true}));
    std::string hok = Must(test::saml::Assertion(issuer, {.holder_cert_pem = holder.cert_pem}));
    std::string bearer = Must(test::saml::Assertion(issuer, {}));
  };
  static const Keys& keys() {
    static const Keys k;
    return k;
  }

  // Calls a.b.svc.op with these caller properties (and the verifier's mark) as the endpoint would.
  core::MethodResultPtr Call(core::SecurityProperties props, bool verified = false,
                             std::shared_ptr<core::SecurityContextImpl>* out = nullptr) {
    auto sc = std::make_shared<core::SecurityContextImpl>();
    sc->SetContextMap(std::move(props));
    sc->authenticated = verified;
    if (out) *out = sc;
    return filter_->Invoke("a.b.svc", "op", rellumrt::data::NewStructValue("a.b.svc.op_input"),
                           core::NewExecutionContext(nullptr, sc));
  }
  core::MethodResultPtr Bearer(std::shared_ptr<core::SecurityContextImpl>* out = nullptr) {
    return Call({{"schemeId", std::string(security::kSamlBearerTokenScheme)}, {"samlToken", keys().bearer}}, false,
                out);
  }
  size_t JwksReads() const { return fake_->CallsTo("GET", "/openidconnect/jwks").size(); }
  static std::string Id(const core::MethodResultPtr& r) {
    auto ids = MessageIds(r->Error());
    return r->Error()->Name() + " " + (ids.empty() ? "" : ids[0]);
  }

  test::TempDir dir_;
  std::unique_ptr<restfake::Server> fake_;
  std::shared_ptr<restfake::TokenExchange> swapt_;
  std::shared_ptr<restfake::Trust> trust_;
  std::optional<platform::sync::Setting<std::string>::Scoped> cas_;
  std::optional<platform::sync::Setting<platform::http::client::TlsOptions>::Scoped> tlsUndo_;
  std::shared_ptr<pkg::swapt::Client> client_;
  std::shared_ptr<SessionManager> store_;
  std::shared_ptr<rellumrt::provider::testing::TestService> svc_;
  security::AuthenticationFilterPtr filter_;
  SigningKey k1_{Must(keys().ca.Issue({.common_name = "k1", .rsa = true})), "k1"};
  SigningKey k2_{Must(keys().ca.Issue({.common_name = "k2", .rsa = true})), "k2"};
  std::function<std::string()> nextJWT_ = [this] { return JWT(k1_, Claims()); };
  const Context ctx_ = Context::Background();
};

TEST_F(AuthTest, SessionIds) {
  security::UserIdentity bob("bob", std::string("example.test"), {"admins"});
  ASSERT_TRUE(store_->Create(ctx_, "sid-1", bob, std::chrono::system_clock::now() + 1h));
  ASSERT_TRUE(store_->Create(ctx_, "sid-old", bob, std::chrono::system_clock::now() + 1h));
  std::shared_ptr<core::SecurityContextImpl> sc;
  auto ok = Call({{"schemeId", std::string(security::kSessionIdScheme)}, {"sessionId", std::string("sid-1")}}, false, &sc);
  ASSERT_TRUE(ok->IsSuccess()) << FirstMessageText(ok->Error());
  ASSERT_NE(sc->identity, nullptr);
  EXPECT_EQ(*sc->identity, bob);
  for (core::SecurityProperties props : {core::SecurityProperties{{"schemeId", std::string(security::kSessionIdScheme)},
                                                                 {"sessionId", std::string("unknown")}},
                                         core::SecurityProperties{{"schemeId", std::string(security::kSessionIdScheme)}},
                                         core::SecurityProperties{{"schemeId", std::string(security::kSessionIdScheme)},
                                                                 {"sessionId", 5.0}}}) {
    auto r = Call(props);
    ASSERT_FALSE(r->IsSuccess());
    EXPECT_EQ(Id(r), "example.brannix.rellum.std.errors.unauthenticated corvel.zeltor.authentication.general");
  }
  EXPECT_EQ(fake_->CallsTo("POST", restfake::kTokenExchangePath).size(), 0u);
}

TEST_F(AuthTest, BearerAndHolderOfKeyTokensExchangedForJWTs) {
  std::shared_ptr<core::SecurityContextImpl> sc;
  auto r = Bearer(&sc);
  ASSERT_TRUE(r->IsSuccess()) << FirstMessageText(r->Error());
  EXPECT_EQ(sc->identity->UserName(), "alice");
  EXPECT_EQ(sc->identity->Domain(), std::optional<std::string>("example.test"));
  EXPECT_EQ(sc->identity->Groups(), (std::vector<std::string>{"g1", "g2"}));
  ASSERT_NE(sc->token_claims, nullptr);
  EXPECT_NE(sc->token_claims->Find("exp"), nullptr);
  const std::string* jwt = std::any_cast<std::string>(sc->Property("sessionId"));
  ASSERT_NE(jwt, nullptr);
  EXPECT_EQ(std::count(jwt->begin(), jwt->end(), '.'), 2);
  EXPECT_EQ(swapt_->Exchanges().back().audience, "brannix-swapt:rellum");
  EXPECT_EQ(sink_->Text().find(*jwt), std::string::npos) << "the JWT is not logged";

  // Holder-of-key: the request goes through the verifier first; its mark is what counts.
  json::Value req = Must(json::Parse(R"({"jsonrpc":"2.0","id":"1","method":"invoke","params":{"serviceId":"a.b.svc",)"
                                     R"("operationId":"op","input":{"STRUCTURE":{"a.b.svc.op_input":{}}},"ctx":{"appCtx":{},)"
                                     R"("securityCtx":{"schemeId":"example.brannix.rellum.std.security.saml_hok_token",)"
                                     R"("signatureAlgorithm":"RS256"}}}})"));
  json::Value sig;
  sig.Set("samlToken", keys().hok);
  {
    std::string bytes = Must(json::Canonical(req));
    std::string s = Sign(keys().holder.key_pem, bytes, "SHA256", false);
    sig.Set("value", platform::encoding::Base64Encode(
                         std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
  }
  security::GetSecurityContext(req).value()->Set("signature", sig);
  bool verified = false;
  ASSERT_TRUE(security::JSONSsoVerifier().Process(req, &verified));
  ASSERT_TRUE(verified);
  const json::Value* jsc = security::GetSecurityContext(req).value();
  core::SecurityProperties props;
  for (const char* key : {"schemeId", "samlToken", "signatureAlgorithm"})
    props[key] = *jsc->Find(key)->GetString();
  auto hok = Call(props, verified);
  ASSERT_TRUE(hok->IsSuccess()) << FirstMessageText(hok->Error());
  // The same properties without the verifier's mark (e.g. "requestAuthenticated" sent by the
  // caller) are refused.
  props["requestAuthenticated"] = true;
  auto forged = Call(props, false);
  ASSERT_FALSE(forged->IsSuccess());
  EXPECT_EQ(Id(forged), "example.brannix.rellum.std.errors.unauthenticated corvel.zeltor.authentication.general");

  // Wrong scheme for the operation.
  security::AuthenticationFilterPtr sessionOnly = Must(security::NewAuthenticationFilter(
      CreateAuthenticationHandlersWith(client_), nullptr,
      {Must(dir_.Write("session.json", R"({"authentication":{"component":{"name":"c","schemes":{"s":{
      "authenticationScheme":"example.brannix.rellum.std.security.session_id"}},"services":{"a.b.svc":"s"}}}})"))}));
  auto sc2 = std::make_shared<core::SecurityContextImpl>();
  sc2->SetProperty("schemeId", std::string(security::kSamlBearerTokenScheme));
  auto wrong = sessionOnly->Invoke("a.b.svc", "op", nullptr, core::NewExecutionContext(nullptr, sc2));
  ASSERT_FALSE(wrong->IsSuccess());
  EXPECT_EQ(FirstMessageText(wrong->Error()),
            "Expected one of the following schemes example.brannix.rellum.std.security.session_id, but got "
            "example.brannix.rellum.std.security.saml_bearer_token");
}

TEST_F(AuthTest, JWTRules) {
  const std::string general = "example.brannix.rellum.std.errors.error corvel.zeltor.authentication.general";
  struct Case {
    const char* name;
    std::function<std::string()> jwt;
    std::string want;  // "" for success
  } cases[] = {
      {"RS384", [&] { return JWT(k1_, Claims(), "RS384"); }, ""},
      {"PS256", [&] { return JWT(k1_, Claims(), "PS256"); }, ""},
      {"expired", [&] { return JWT(k1_, Claims("alice@example.test", -60)); }, general},
      {"alg none", [&] { return restfake::MakeJWT(Claims()); }, general},
      {"HS256", [&] { return JWT(k1_, Claims(), "HS256"); }, general},
      {"kid a number", [&] { return JWT(k1_, Claims(), "RS256", json::Value(1)); }, general},
      {"no exp",
       [&] {
         json::Value c = Claims();
         std::erase_if(*c.GetObject(), [](const auto& m) { return m.first == "exp"; });
         return JWT(k1_, c);
       },
       "example.brannix.rellum.std.errors.unauthenticated corvel.zeltor.authentication.general"},
      {"signed by another key", [&] { return JWT(SigningKey{k2_.pair, "k1"}, Claims()); }, general},
      {"group not a string",
       [&] {
         json::Value c = Claims();
         c.Set("group_names", json::Value(json::Value::Array{json::Value(1)}));
         return JWT(k1_, c);
       },
       "example.brannix.rellum.std.errors.unauthenticated corvel.zeltor.authentication.general"},
      {"sub with two at-signs", [&] { return JWT(k1_, Claims("a@b@c")); }, ""},
  };
  for (const auto& c : cases) {
    nextJWT_ = c.jwt;
    std::shared_ptr<core::SecurityContextImpl> sc;
    auto r = Bearer(&sc);
    if (c.want.empty()) {
      EXPECT_TRUE(r->IsSuccess()) << c.name << ": " << FirstMessageText(r->Error());
    } else {
      ASSERT_FALSE(r->IsSuccess()) << c.name;
      EXPECT_EQ(Id(r), c.want) << c.name;
      EXPECT_EQ(sc->identity, nullptr) << c.name;
    }
  }
  nextJWT_ = [&] { return JWT(k1_, Claims("a@b@c")); };
  std::shared_ptr<core::SecurityContextImpl> sc;
  ASSERT_TRUE(Bearer(&sc)->IsSuccess());
  EXPECT_EQ(sc->identity->UserName(), "a");
  EXPECT_EQ(sc->identity->Domain(), std::optional<std::string>("b@c"));
}

TEST_F(AuthTest, UnknownKidReadsTheKeySetOnceForConcurrentCallers) {
  const size_t before = JwksReads();
  trust_->SetKeys(json::Value(json::Value::Array{k1_.Jwk(), k2_.Jwk()}));
  nextJWT_ = [&] { return JWT(k2_, Claims()); };
  // Holding the key-set operation makes the callers queue up behind it with the same unknown kid.
  auto& op = pkg::async::GetGlobalOperationHandle(kJWKSOperation);
  ASSERT_TRUE(op.Begin(ctx_));
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      if (Bearer()->IsSuccess()) ++ok;
    });
  ASSERT_TRUE(test::Eventually([&] { return swapt_->Exchanges().size() >= 4; }));
  op.End(ctx_);
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(JwksReads() - before, 1u);
  EXPECT_TRUE(Bearer()->IsSuccess());
  EXPECT_EQ(JwksReads() - before, 1u) << "a known kid needs no read";
  EXPECT_NE(sink_->Text().find("New JWT kid is k2"), std::string::npos);

  // A kid the refreshed set lacks too: one more read, then refused.
  SigningKey k3{k2_.pair, "k3"};
  nextJWT_ = [&] { return JWT(k3, Claims()); };
  auto r = Bearer();
  ASSERT_FALSE(r->IsSuccess());
  EXPECT_EQ(JwksReads() - before, 2u);
  EXPECT_NE(sink_->Text().find("After refreshing the keyMap, still failed to get kid: k3"), std::string::npos);
}

TEST(AuthMetadata, Paths) {
  ::unsetenv("BRANNIX_CFG_DIR");
  auto p = metadata::GetAPIMetadataPaths();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0], "zeltor/metadata/zeltorsvc-provider/example.brannix.corvel.namespace_management_metadata.json");
  EXPECT_EQ(p[3], "zeltor/metadata/ds-provider/example.brannix.omnex.data.provider_metadata.json");
  ::setenv("BRANNIX_CFG_DIR", "/etc/brannix/", 1);
  EXPECT_EQ(metadata::GetAPIMetadataPaths()[2], "/etc/brannix/zeltor/metadata/zeltorsvc-provider/example.brannix.omnex_metadata.json");
  ::unsetenv("BRANNIX_CFG_DIR");
}

}  // namespace
}  // namespace zt::server::rellum::auth
