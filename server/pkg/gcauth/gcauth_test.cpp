#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/url/url.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/gcauth/gcauth.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/trust.h"
#include "testing/support/support.h"

namespace zt::server::pkg::gcauth {
namespace {

namespace fake = ::zt::test::restfake;
namespace json = ::zt::platform::json;
using test::Must;
using test::MustOk;

class GCAuthTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    ResetForTest();
    srv_ = Must(fake::Server::Start({}));
    trust_ = std::make_shared<fake::Trust>();
    srv_->Install(trust_);
    auto u = Must(platform::url::Parse(srv_->URL()));
    host_ = u.host.substr(0, u.host.rfind(':'));
    port_ = std::stoi(u.host.substr(u.host.rfind(':') + 1));
    platform::http::client::TlsOptions tls;
    tls.ca_pems = {srv_->CAPem()};
    tlsUndo_.emplace(ssolib::oidcTLSOptions().Override(tls));
  }
  void TearDown() override {
    tlsUndo_.reset();
    ResetForTest();
    StdLogTest::TearDown();
  }
  size_t discoveries() const { return srv_->CallsTo("GET", "/openidconnect/.well-known/openid-configuration").size(); }

  std::unique_ptr<fake::Server> srv_;
  std::shared_ptr<fake::Trust> trust_;
  std::string host_;
  int port_ = 0;
  std::optional<platform::sync::Setting<platform::http::client::TlsOptions>::Scoped> tlsUndo_;
};

TEST_F(GCAuthTest, RefreshBuildsTheConfigMap) {
  ConfigMap before = AuthServiceConfig();
  EXPECT_EQ(before.Meta.Name, "");
  EXPECT_EQ(before.Data, nullptr);

  json::Value k1 = Must(json::Parse(R"({"kty":"RSA","kid":"k1","use":"sig","alg":"RS256","n":"AQAB","e":"AQAB","x5c":["MIIC"],"extra":1})"));
  json::Value k2 = Must(json::Parse(R"({"kty":"RSA","kid":"k2","n":"AQAB","e":"AQAB"})"));
  trust_->SetKeys(json::Value(json::Value::Array{k1, k2}));
  trust_->SetIssuer("https://crv.test/openidconnect/brannix.local");
  MustOk(RefreshAuthServiceConfig(host_, port_));

  ConfigMap cm = AuthServiceConfig();
  EXPECT_EQ(cm.Meta.Name, "crv-public-keys");
  EXPECT_EQ(cm.Meta.Namespace, "brannix-system-capqw");
  ASSERT_NE(cm.Data, nullptr);
  ASSERT_EQ(cm.Data->size(), 1u);
  EXPECT_EQ(cm.Data->at("brannix.local.json"),
            R"({"issuer_url":"https://crv.test/openidconnect/brannix.local","client_id":"brannix-swapt:crv:zor:k8s",)"
            R"("keyset":{"keys":[{"alg":"RS256","e":"AQAB","kid":"k1","kty":"RSA","n":"AQAB","use":"sig","x5c":["MIIC"]},)"
            R"({"alg":"","e":"AQAB","kid":"k2","kty":"RSA","n":"AQAB","use":"","x5c":null}]}})");

  // A failed refresh keeps the record; readers still get it.
  trust_->SetDiscovery(fake::Error(500, "down"));
  EXPECT_FALSE(RefreshAuthServiceConfig(host_, port_));
  EXPECT_EQ(AuthServiceConfig().Data, cm.Data);
  EXPECT_NE(sink_->Text().find("Unable to get CRV public key configuration : "), std::string::npos);

  // A key set that does not decode fails the refresh as well.
  trust_->SetDiscovery(std::nullopt);
  trust_->SetKeys(json::Value("nope"));
  EXPECT_FALSE(RefreshAuthServiceConfig(host_, port_));
  EXPECT_NE(sink_->Text().find("Failed to parse CRV JWKS: "), std::string::npos);
  EXPECT_EQ(AuthServiceConfig().Data, cm.Data);
}

TEST_F(GCAuthTest, InitializeRunsOnce) {
  Initialize(host_, port_);
  size_t n = discoveries();
  EXPECT_GT(n, 0u);
  ASSERT_NE(AuthServiceConfig().Data, nullptr);
  Initialize("127.0.0.1", 1);  // other arguments: nothing happens
  EXPECT_EQ(discoveries(), n);
}

}  // namespace
}  // namespace zt::server::pkg::gcauth
