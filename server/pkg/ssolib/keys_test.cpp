#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/encoding/base64.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "testing/restfake/trust.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::server::pkg::ssolib {
namespace {

namespace fake = ::zt::test::restfake;
namespace enc = ::zt::platform::encoding;
namespace errors = ::zt::platform::errors;
using test::Must;
using test::MustOk;

std::string b64url(std::string_view raw) {
  std::string s = enc::Base64EncodeNoFill(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

// A modulus whose base64 holds both URL-safe characters: 0xfb 0xff 0xbf gives "-_-_".
const std::string kModulus = std::string("\xfb\xff\xbf\xfb\xff\xbf", 6) + std::string(250, '\x5a');

json::Value key(std::string kid, std::string kty = "RSA", std::string e = "AQAB",
                std::optional<std::string> n = {}) {
  json::Value k;
  k.Set("alg", "RS256");
  k.Set("e", e);
  k.Set("kid", kid);
  k.Set("kty", kty);
  k.Set("n", n ? *n : b64url(kModulus));
  k.Set("use", "sig");
  return k;
}

bool isAuthenticationError(const zt::Error& err) {
  const auto* loc = errors::As<locerrors::LocErrorPtr>(err);
  if (loc == nullptr || !*loc) return false;
  auto msgs = (*loc)->GetLocMsgs();
  return msgs.size() == 1 && msgs[0].Id == kAuthenticationGeneralMsg &&
         err.Message() == "authentication failed";
}

class KeysTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    locerrors::SetErrMsgMap({{"en", {{std::string(kAuthenticationGeneralMsg), "authentication failed"}}}});
    ResetKeysForTest();
    f_ = Must(crvrestlib::crvresttest::Fake::Start());
    trust_ = std::make_shared<fake::Trust>();
    f_.srv->Install(trust_);
    SetManagementEndpoint({f_.host, f_.port});
    MustOk(f_.Trust(*Must(client())));
    platform::http::client::TlsOptions tls;
    tls.ca_pems = {f_.srv->CAPem()};
    tlsUndo_.emplace(oidcTLSOptions().Override(tls));
    signerUndo_.emplace(solutionSignerGetter().Override(f_.Getter()));
  }
  void TearDown() override {
    signerUndo_.reset();
    tlsUndo_.reset();
    ResetKeysForTest();
    SetManagementEndpoint({});
    locerrors::SetErrMsgMap({});
    StdLogTest::TearDown();
  }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }
  size_t Gets(std::string_view path) const { return f_.srv->CallsTo("GET", path).size(); }

  crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<fake::Trust> trust_;
  std::optional<platform::sync::Setting<platform::http::client::TlsOptions>::Scoped> tlsUndo_;
  std::optional<platform::sync::Setting<crvrestlib::GetSignerFunc>::Scoped> signerUndo_;
  const Context ctx_ = Context::Background();
};

TEST_F(KeysTest, DiscoveryDocuments) {
  struct Case {
    const char* name;
    std::optional<fake::Reply> reply;
    std::string wantErr;  // "" for success
  } cases[] = {
      {"served", std::nullopt, ""},
      {"500, not JSON", fake::Error(500, "<html>oops</html>"), "answered status 500"},
      {"500 with JSON", fake::Reply{500, R"({"issuer":"i","jwks_uri":"https://x/jwks"})"},
       "answered status 500"},
      {"200, not JSON", fake::Reply{200, "not json"}, "invalid character"},
      {"no jwks_uri", fake::Reply{200, R"({"issuer":"i"})"}, "no https jwks_uri"},
      {"http jwks_uri", fake::Reply{200, R"({"issuer":"i","jwks_uri":"http://127.0.0.1/jwks"})"},
       "no https jwks_uri"},
      {"jwks_uri not text", fake::Reply{200, R"({"issuer":"i","jwks_uri":5})"}, "cannot unmarshal number"},
  };
  for (const Case& c : cases) {
    trust_->SetDiscovery(c.reply);
    auto got = GetCRVOIDCConfiguration(f_.host, f_.port);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->first, f_.srv->URL() + "/openidconnect/brannix.local");
      EXPECT_EQ(got->second, f_.srv->URL() + "/openidconnect/jwks");
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().Message().find(c.wantErr), std::string::npos)
          << c.name << ": " << got.error().Message();
      // And the key set behind it is the localized authentication error.
      auto keys = GetJWKS(ctx_, f_.host, f_.port);
      ASSERT_FALSE(keys) << c.name;
      EXPECT_TRUE(isAuthenticationError(keys.error())) << c.name << ": " << keys.error().Message();
    }
  }
  EXPECT_TRUE(Logged("Unable to parse CRV OIDC configuration: "));
  EXPECT_TRUE(Logged("Failed to to get the CRV OIDC Configuration: "));

  // Nobody listening.
  auto none = GetCRVOIDCConfiguration("127.0.0.1", 1);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Logged("Failed to make request to get CRV OIDC configuration: "));
}

TEST_F(KeysTest, KeySetAndPublicKeys) {
  json::Value withX5c = key("k1");
  withX5c.Set("x5c", json::Value(json::Value::Array{json::Value("MIIB")}));
  trust_->SetKeys(json::Value(json::Value::Array{withX5c, key("k2", "RSA", "AAEAAQ")}));
  auto keys = Must(GetJWKS(ctx_, f_.host, f_.port));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Alg, "RS256");
  EXPECT_EQ(keys[0].X5c, std::vector<std::string>{"MIIB"});
  EXPECT_EQ(keys[1].X5c, std::nullopt);
  // Written back whole, "x5c" null when absent.
  EXPECT_EQ(json::Encode(*json::EncodeValue(keys[1])),
            R"({"alg":"RS256","e":"AAEAAQ","kid":"k2","kty":"RSA","n":")" + b64url(kModulus) +
                R"(","use":"sig","x5c":null})");

  auto byKid = Must(GetPublicKeys(ctx_, keys));
  ASSERT_EQ(byKid.size(), 2u);
  for (const auto& [kid, k] : byKid) {
    EXPECT_EQ(k.Modulus(), kModulus) << kid;
    EXPECT_EQ(k.Exponent(), 65537u) << kid;
  }

  // A key set that is not one: the decoding error as it comes, not the localized one.
  trust_->SetKeys(json::Value("nope"));
  auto bad = GetJWKS(ctx_, f_.host, f_.port);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(isAuthenticationError(bad.error()));
}

TEST_F(KeysTest, PublicKeyRefusals) {
  std::string stdAlphabet = enc::Base64EncodeNoFill(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kModulus.data()), kModulus.size()));
  ASSERT_NE(stdAlphabet.find_first_of("+/"), std::string::npos);
  struct Case {
    const char* name;
    JSONWebKeys bad;
    const char* logged;
  } cases[] = {
      {"elliptic curve", {"ES256", "AQAB", "k9", "EC", b64url(kModulus), "sig"}, "Got invalid Key type: EC"},
      {"empty n", {"RS256", "AQAB", "k9", "RSA", "", "sig"}, "Got empty Public Key from jwks."},
      {"empty kid",
       {"RS256", "AQAB", "", "RSA", b64url(kModulus), "sig"},
       "Got empty Key Id (kid) from jwks."},
      {"exponent 3", {"RS256", "Aw", "k9", "RSA", b64url(kModulus), "sig"}, "Failed to decode e: Aw"},
      {"standard alphabet",
       {"RS256", "AQAB", "k9", "RSA", stdAlphabet, "sig"},
       "Failed to base64 decode n: "},
      {"padded",
       {"RS256", "AQAB", "k9", "RSA", b64url(kModulus) + "==", "sig"},
       "Failed to base64 decode n: "},
  };
  JSONWebKeys good{"RS256", "AQAB", "k1", "RSA", b64url(kModulus), "sig"};
  for (const Case& c : cases) {
    auto got = GetPublicKeys(ctx_, {good, c.bad});
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(isAuthenticationError(got.error())) << c.name;
    EXPECT_TRUE(Logged(c.logged)) << c.name;
  }
  // A later key with the same id replaces the earlier.
  JSONWebKeys other = good;
  other.N = b64url(std::string(256, '\x7f'));
  auto both = Must(GetPublicKeys(ctx_, {good, other}));
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both.at("k1").Modulus(), std::string(256, '\x7f'));
}

TEST_F(KeysTest, TrustedRootChainsAndBundle) {
  trust_->SetChains({{"root-a", {"A1\r\n", "A2"}}, {"root-b", {"B1\n"}}});
  auto chains = Must(GetTrustedRootChains(ctx_));
  EXPECT_EQ(chains.at("root-a"), (std::vector<std::string>{"A1\n", "A2\n"}));
  EXPECT_EQ(chains.at("root-b"), std::vector<std::string>{"B1\n"});
  EXPECT_EQ(Must(GetCRVTrustBundle(ctx_)), "A1\n\nA2\n\nB1\n\n");
  // Kept: no further requests.
  const std::string list = std::string(kTrustedRootChainsPath);
  EXPECT_EQ(Gets(list), 1u);
  EXPECT_EQ(f_.signer->Signed(), 1) << "one signed session";
}

TEST_F(KeysTest, FailedChainFetchKeepsNothing) {
  trust_->SetChains({{"a", {"A"}}, {"b", {"B"}}, {"c", {"C"}}});
  const std::string list = std::string(kTrustedRootChainsPath);
  f_.srv->Fail("GET", list + "/b", fake::Error(500, "broken"), 1);
  auto got = GetTrustedRootChains(ctx_);
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::As<crvrestlib::ErrHTTPFailure>(got.error())->Code, 500);
  EXPECT_EQ(Gets(list + "/c"), 0u) << "the first failing alias ends the fetch";
  EXPECT_TRUE(Logged("Failed to retrieve trusted root chain b: "));
  EXPECT_TRUE(Logged("Failed to fetch trusted root certificate chains: "));
  // Nothing kept: the next call fetches again and succeeds.
  EXPECT_EQ(Must(GetTrustedRootChains(ctx_)).size(), 3u);
  EXPECT_EQ(Gets(list), 2u);

  // An alias that would leave its path segment is refused.
  ResetKeysForTest();
  SetManagementEndpoint({f_.host, f_.port});
  MustOk(f_.Trust(*Must(client())));
  trust_->SetChains({{"..", {"X"}}});
  EXPECT_FALSE(GetTrustedRootChains(ctx_));
}

TEST_F(KeysTest, RootAndProxyCertificates) {
  struct Case {
    const char* name;
    std::function<Result<std::string>(const Context&)> get;
    std::function<void(std::string)> set;
    std::string path;
    std::string empty;
  } cases[] = {
      {"root CA", GetRootCACertificate, [&](std::string p) { trust_->SetRootCA(std::move(p)); },
       std::string(kRootCAPath), "no QUILCA CA certs found"},
      {"reverse proxy", GetREVPXCertificate, [&](std::string p) { trust_->SetREVPX(std::move(p)); },
       std::string(kREVPXTLSPath), "no REVPX certs found"},
  };
  for (const Case& c : cases) {
    c.set("");
    auto none = c.get(ctx_);
    ASSERT_FALSE(none) << c.name;
    EXPECT_EQ(none.error().Message(), c.empty) << c.name;
    f_.srv->Fail("GET", c.path, fake::Status(503), 1);
    EXPECT_FALSE(c.get(ctx_)) << c.name;
    c.set("PEM\r\n");
    EXPECT_EQ(Must(c.get(ctx_)), "PEM\n") << c.name;
    c.set("OTHER");
    EXPECT_EQ(Must(c.get(ctx_)), "PEM\n") << c.name << ": kept for the life of the process";
    EXPECT_EQ(Gets(c.path), 3u) << c.name;
  }
  EXPECT_TRUE(Logged("Failed to obtain QUILCA root certificate: "));
  EXPECT_TRUE(Logged("Failed to obtain REVPX TLS certificate: "));
}

TEST_F(KeysTest, CachedRootCACertificate) {
  auto ca = Must(test::tls::TestCA::Create("Root Under Test"));
  int calls = 0;
  auto undo = getRootCACertificateFunc().Override([&](const Context&) -> Result<std::string> {
    ++calls;
    if (calls == 1) return errors::Failf("not yet");
    if (calls == 2) return std::string("garbage");
    return ca.CertPem();
  });
  EXPECT_FALSE(GetCachedRootCACertificate(ctx_));
  EXPECT_FALSE(GetCachedRootCACertificate(ctx_));
  auto cert = Must(GetCachedRootCACertificate(ctx_));
  Must(GetCachedRootCACertificate(ctx_));
  EXPECT_EQ(calls, 3);
  EXPECT_NE(cert.Subject().find("CN=Root Under Test"), std::string::npos);
}

}  // namespace
}  // namespace zt::server::pkg::ssolib
