// The setters of solution user "zeltor" against the REST fake's token exchange service.
#include "server/ssolib/authsetter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.h"
#include "server/constant/paths.h"
#include "server/crvlib/helper/pnid.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/ssolib/sso.h"
#include "testing/restfake/restfake.h"
#include "testing/restfake/swapt.h"
#include "testing/support/support.h"

namespace zt::server::ssolib {
namespace {

namespace restfake = ::zt::test::restfake;
namespace swapt = ::zt::server::pkg::swapt;
namespace sts = ::zt::trelkit::sts;
using test::Must;
using test::MustOk;

constexpr std::string_view kSAML = "<saml2:Assertion ID=\"_zeltor\">zeltor</saml2:Assertion>";

class AuthSetterTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    constant::SetPathRoot(dir_.path().string());  // no tools there
    fake_ = Must(restfake::Server::Start(
        {.token_login = [](const restfake::HTTPRequest&) { return std::optional<std::string>("zeltor@zeltor.test"); }}));
    exchange_ = std::make_shared<restfake::TokenExchange>();
    fake_->Install(exchange_);
    exchange_->AcceptToken(std::string(kSAML));
    cas_.emplace(pkg::ssolib::sideServiceRootCAs().Override(Must(dir_.Write("ca.pem", fake_->CAPem()))));
    const std::string host = Must(platform::url::Parse(fake_->URL())).host;
    const auto colon = host.rfind(':');
    crvlib::helper::SetCrvPNIDForTest(host.substr(0, colon));
    auto config = serviceconfig::DefaultServiceConfig();
    config.CRVPort = std::stoi(host.substr(colon + 1));
    serviceconfig::SetServiceConfigForTest(config);

    signers_.emplace(getHOKSigner().Override([this](const Context&, std::string_view store, std::string_view alias,
                                                    bool force) -> Result<sts::SignerPtr> {
      asked_.push_back(std::string(store) + "/" + std::string(alias) + (force ? " forced" : ""));
      if (!saml_ok_) return std::unexpected(platform::errors::New("no token service"));
      auto s = std::make_shared<sts::Signer>();
      s->Token = std::string(kSAML);
      return s;
    }));
    clients_.emplace(getNewSwaptClient().Override(
        [this](std::string_view host, int port, swapt::SignerGetter getter) -> Result<std::shared_ptr<swapt::Client>> {
          made_.push_back(std::string(host) + ":" + std::to_string(port));
          // The getter given signs for "zeltor" (it fails here: no token service tools).
          EXPECT_FALSE(getter(Context::Background()));
          return swapt::NewClient(host, port, [](const Context&) -> Result<sts::SignerPtr> {
            auto s = std::make_shared<sts::Signer>();
            s->Token = "<saml2:Assertion ID=\"_session\"/>";
            return s;
          });
        }));
  }
  void TearDown() override {
    clients_.reset();
    signers_.reset();
    cas_.reset();
    crvlib::helper::SetCrvPNIDForTest("");
    constant::SetPathRoot("");
    StdLogTest::TearDown();
  }
  std::string Bearer(JWTAuthorizationSetter& s) {
    platform::http::client::Request req;
    MustOk(s.SetRequestAuthorization(ctx_, req));
    return req.headers.GetOr("Authorization", "");
  }
  bool Logged(std::string_view text) const { return sink_->Text().find(text) != std::string::npos; }

  test::TempDir dir_;
  std::unique_ptr<restfake::Server> fake_;
  std::shared_ptr<restfake::TokenExchange> exchange_;
  std::optional<platform::sync::Setting<std::string>::Scoped> cas_;
  std::optional<platform::sync::Setting<GetHOKSignerFn>::Scoped> signers_;
  std::optional<platform::sync::Setting<NewSwaptClientFn>::Scoped> clients_;
  std::vector<std::string> asked_, made_;
  bool saml_ok_ = true;
  const Context ctx_ = Context::Background();
};

TEST_F(AuthSetterTest, SettersOfTheServiceUser) {
  JWTAuthorizationSetterPtr setter = Must(GetRequestAuthorizationSetter(ctx_, "brannix-swapt:crv:lattixd:lattix"));
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(made_[0], Must(platform::url::Parse(fake_->URL())).host) << "primary network name and reverse-proxy port";
  EXPECT_TRUE(Logged("Getting HOK signer; store: zeltor, alias: zeltor")) << sink_->Text();

  const std::string first = Bearer(*setter);
  EXPECT_TRUE(first.starts_with("Bearer ")) << first;
  EXPECT_EQ(Bearer(*setter), first) << "the setter keeps its JWT";
  auto seen = exchange_->Exchanges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].audience, "brannix-swapt:crv:lattixd:lattix");
  EXPECT_EQ(seen[0].subject_token, kSAML);
  EXPECT_EQ(asked_, (std::vector<std::string>{"zeltor/zeltor forced"}));

  // Every factory call: a new client and a new setter with an empty cache.
  JWTAuthorizationSetterPtr other = Must(GetRequestAuthorizationSetter(ctx_, "brannix-swapt:crv:zor:k8s"));
  (void)Bearer(*other);
  EXPECT_EQ(made_.size(), 2u);
  EXPECT_EQ(exchange_->Exchanges().size(), 2u);
  EXPECT_EQ(exchange_->Exchanges().back().audience, "brannix-swapt:crv:zor:k8s");

  // No SAML token: the request fails.
  saml_ok_ = false;
  auto third = Must(GetRequestAuthorizationSetter(ctx_, "a"));
  platform::http::client::Request req;
  auto st = third->SetRequestAuthorization(ctx_, req);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no token service");
  EXPECT_TRUE(Logged("Error getting SAML token. Err: no token service"));
  EXPECT_FALSE(Logged("Assertion"));
}

TEST_F(AuthSetterTest, TrustedCertificatesFile) {
  const std::string content = "{\"certs\": [\"-----BEGIN CERTIFICATE-----\\n...\"], \"x\": 1}";
  const std::string path = Must(dir_.Write(std::string(constant::kStsTrustedCertsFile).substr(1), content));
  EXPECT_EQ(path, constant::AppliancePath(constant::kStsTrustedCertsFile));
  EXPECT_EQ(Must(getStsTrustedCertificates(ctx_, path)), content) << "passed on unread";
  auto missing = getStsTrustedCertificates(ctx_, dir_.path().string() + "/none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Logged("Failed to read STS trusted certificates from " + dir_.path().string() + "/none.json: "))
      << sink_->Text();
}

}  // namespace
}  // namespace zt::server::ssolib
