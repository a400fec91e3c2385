// The token service client against the token-service fake (and a scripted peer for the answers
// the fake never gives).
#include "trelkit/sts/client.h"

#include <gtest/gtest.h>

#include "platform/timex/rfc3339.h"
#include "testing/httptest/httptest.h"
#include "testing/stsfake/stsfake.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/trel25/client.h"

namespace zt::trelkit::sts {
namespace client_test {
namespace {

namespace soap = trel25::soap;
namespace errors = platform::errors;
using test::Must;
using test::MustOk;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = Must(test::stsfake::Fake::Start());
    ca_ = Must(test::tls::TestCA::Create("solution users"));
    solution_ = Must(ca_.Issue({.client = true, .common_name = "corveld-extension", .rsa = true}));
    fake_->AddCertificate(solution_.cert_pem, "corveld-extension@zeltor.test", {"SolutionUsers"});
    fake_->AddUser("admin@zeltor.test", "given-by-the-test");
    client_ = Connect(fake_->URL(), fake_->CAPem());
  }

  std::shared_ptr<Client> Connect(const std::string& url, const std::string& ca) {
    api_ = std::make_shared<trel25::Client>();
    api_->Client = soap::NewClient(Must(platform::url::Parse(url + "/sdk")), false);
    MustOk(api_->Client->SetRootCAs(Must(dir_.Write("ca.pem", ca))));
    return Must(NewClient(Context::Background(), *api_));
  }

  TLSCertificate Solution() { return Must(X509KeyPair(solution_.cert_pem, solution_.key_pem)); }

  test::TempDir dir_;
  std::optional<test::stsfake::Fake> fake_;
  test::tls::TestCA ca_ = Must(test::tls::TestCA::Create());
  test::tls::KeyPair solution_;
  std::shared_ptr<trel25::Client> api_;
  std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, IssuesHolderOfKeyAndBearerTokens) {
  EXPECT_EQ(client_->SoapClient->URLString(), fake_->URL() + "/sts/STSService");
  EXPECT_EQ(client_->SoapClient->Namespace, "urn:oasis:names:tc:SAML:2.0:assertion");

  SignerPtr hok = Must(client_->Issue(Context::Background(),
                                      TokenRequest{.Certificate = Solution(), .Renewable = true, .Delegatable = true}));
  MustOk(test::stsfake::VerifyAssertion(hok->Token, fake_->SigningCertPem()));
  EXPECT_NE(hok->Token.find("corveld-extension@zeltor.test"), std::string::npos);
  EXPECT_TRUE(hok->KeyID().starts_with("_"));
  EXPECT_EQ(hok->Lifetime.Expires - hok->Lifetime.Created, std::chrono::minutes(5));
  auto seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].action, "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Issue");
  EXPECT_NE(seen[0].body.find("<UseKey Sig=\"" + hok->KeyID() + "\"></UseKey>"), std::string::npos);
  EXPECT_NE(seen[0].body.find("<Renewing Allow=\"true\" OK=\"false\"></Renewing><Delegatable>true</Delegatable>"),
            std::string::npos);

  SignerPtr bearer = Must(client_->Issue(
      Context::Background(),
      TokenRequest{.Userinfo = Userinfo{"admin@zeltor.test", "given-by-the-test"}, .Lifetime = std::chrono::hours(1)}));
  EXPECT_FALSE(bearer->Certificate);
  EXPECT_EQ(bearer->KeyID(), "");
  EXPECT_EQ(bearer->Lifetime.Expires - bearer->Lifetime.Created, std::chrono::hours(1));
  EXPECT_NE(bearer->Token.find("cm:bearer"), std::string::npos);
  seen = fake_->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].body.find("<KeyType>http://docs.oasis-open.org/ws-sx/ws-trust/200512/Bearer</KeyType>"),
            std::string::npos);
  EXPECT_EQ(seen[1].body.find("UseKey"), std::string::npos);

  // The issued signer's token request carries its certificate, token and key identifier.
  TokenRequest again = hok->NewRequest();
  EXPECT_EQ(again.Token, hok->Token);
  EXPECT_EQ(again.KeyID, hok->KeyID());
  EXPECT_TRUE(again.Certificate);
  EXPECT_EQ(again.Lifetime, std::chrono::milliseconds(0));

  // Renewal of the holder-of-key token.
  SignerPtr renewed = Must(client_->Renew(Context::Background(), TokenRequest{.Certificate = Solution(), .Token = hok->Token}));
  MustOk(test::stsfake::VerifyAssertion(renewed->Token, fake_->SigningCertPem()));
  EXPECT_NE(renewed->Token, hok->Token);
  EXPECT_EQ(fake_->Requests().back().action, "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Renew");
}

TEST_F(ClientTest, Errors) {
  auto other = Must(ca_.Issue({.client = true, .common_name = "stranger", .rsa = true}));
  // A token of another token service, for the same principal.
  auto elsewhere = Must(test::stsfake::Fake::Start());
  elsewhere.AddCertificate(solution_.cert_pem, "corveld-extension@zeltor.test");
  SignerPtr foreign =
      Must(Connect(elsewhere.URL(), elsewhere.CAPem())->Issue(Context::Background(), {.Certificate = Solution()}));
  client_ = Connect(fake_->URL(), fake_->CAPem());
  struct Case {
    std::string name;
    TokenRequest req;
    bool renew;
    std::string want;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"neither certificate nor user", TokenRequest{}, false, "one of TokenRequest Certificate or Userinfo is required",
       false},
      {"renewal without anything", TokenRequest{}, true, "one of TokenRequest Certificate or Userinfo is required", false},
      {"renewal without token", TokenRequest{.Certificate = Solution()}, true, "TokenRequest Token is required", false},
      {"unknown certificate", TokenRequest{.Certificate = Must(X509KeyPair(other.cert_pem, other.key_pem))}, false,
       "wst:FailedAuthentication: unknown certificate", true},
      {"wrong password", TokenRequest{.Userinfo = Userinfo{"admin@zeltor.test", "wrong"}}, false,
       "wst:FailedAuthentication: Authentication failed", true},
      {"renewal of a token from elsewhere",
       TokenRequest{.Certificate = Solution(), .Token = foreign->Token},
       true, "wst:FailedAuthentication: the RenewTarget was not issued here", true},
  };
  for (const Case& c : cases) {
    const size_t before = fake_->Requests().size();
    auto r = c.renew ? client_->Renew(Context::Background(), c.req) : client_->Issue(Context::Background(), c.req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
    EXPECT_EQ(fake_->Requests().size(), before + (c.sent ? 1 : 0)) << c.name;
  }
}

// Answers from a peer of the test's own: lifetimes the fake never gives, and a body without the
// response element.
TEST_F(ClientTest, ResponseLifetimes) {
  std::string lifetime;
  auto peer = Must(test::httptest::Server::StartTLS([&](const test::httptest::Request&, test::httptest::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/xml");
    (void)w.Write(
        "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
        "<wst:RequestSecurityTokenResponseCollection xmlns:wst=\"http://docs.oasis-open.org/ws-sx/ws-trust/200512\" "
        "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wst:RequestSecurityTokenResponse>" +
        lifetime + "<wst:RequestedSecurityToken><A ID=\"_1\">tok</A></wst:RequestedSecurityToken>"
        "</wst:RequestSecurityTokenResponse></wst:RequestSecurityTokenResponseCollection></S:Body></S:Envelope>");
  }));
  auto c = Connect(peer.URL(), peer.CAPem());
  const TokenRequest req{.Userinfo = Userinfo{"u", std::nullopt}};

  // No lifetime: an empty one, no error.
  SignerPtr s = Must(c->Issue(Context::Background(), req));
  EXPECT_EQ(s->Token, "<A ID=\"_1\">tok</A>");
  EXPECT_EQ(s->Lifetime.Created, SysTime{});

  struct Case {
    std::string created, expires, want;
    bool createdSet;
  };
  for (const Case& k : std::vector<Case>{
           {"2026-12-17T14:30:07.123456Z", "2026-12-17T14:35:07.123Z",
            "parsing time \"2026-12-17T14:30:07.123456Z\": not of the form 2006-01-02T15:04:05.000Z", false},
           {"2026-12-17T14:30:07.123Z", "2026-12-17T14:35:07+00:00", "parsing time \"2026-12-17T14:35:07+00:00\": not of the form 2006-01-02T15:04:05.000Z",
            true},
       }) {
    lifetime = "<wst:Lifetime><wsu:Created>" + k.created + "</wsu:Created><wsu:Expires>" + k.expires +
               "</wsu:Expires></wst:Lifetime>";
    auto r = c->Issue(Context::Background(), req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), k.want);
    const LifetimeError* le = errors::As<LifetimeError>(r.error());
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(le->Signer->Token, "<A ID=\"_1\">tok</A>");
    EXPECT_EQ(le->Signer->Lifetime.Created != SysTime{}, k.createdSet);
    EXPECT_EQ(le->Signer->Lifetime.Expires, SysTime{});
  }
  lifetime = "<wst:Lifetime><wsu:Created>2026-12-17T14:30:07.123Z</wsu:Created><wsu:Expires>2026-12-17T14:35:07.124Z"
             "</wsu:Expires></wst:Lifetime>";
  s = Must(c->Issue(Context::Background(), req));
  EXPECT_EQ(platform::timex::FormatRFC3339Milli(s->Lifetime.Created), "2026-12-17T14:30:07.123Z");
  EXPECT_EQ(s->Lifetime.Expires - s->Lifetime.Created, std::chrono::milliseconds(300001));

  // Renew expects the response element directly in the body.
  auto r = c->Renew(Context::Background(), TokenRequest{.Userinfo = Userinfo{"u", std::nullopt}, .Token = "<A/>"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sts: the response holds no RequestSecurityTokenResponse");
}

TEST(Client, EndpointFromTheLookup) {
  auto api = std::make_shared<trel25::Client>();
  api->Client = soap::NewClient(Must(platform::url::Parse("https://crv.zeltor.test/sdk")), false);
  EndpointFilter seen;
  SetEndpointURL([&](const Context&, trel25::Client&, std::string_view fallback, const EndpointFilter& f) {
    seen = f;
    EXPECT_EQ(fallback, "/sts/STSService");
    return std::string("https://sso.zeltor.test:7444/sts/STSService/zeltor.test");
  });
  auto c = Must(NewClient(Context::Background(), *api));
  EXPECT_EQ(c->SoapClient->URLString(), "https://sso.zeltor.test:7444/sts/STSService/zeltor.test");
  EXPECT_EQ(seen.EndpointType, "example.brannix.omnex.cs.identity.sso");
  SetEndpointURL([](const Context&, trel25::Client&, std::string_view, const EndpointFilter&) {
    return std::string("https://[bad");
  });
  EXPECT_FALSE(NewClient(Context::Background(), *api));
  // A function given to the call is used instead of the process-wide one; an empty one means the
  // fallback path.
  auto given = Must(NewClient(Context::Background(), *api,
                              [](const Context&, trel25::Client&, std::string_view, const EndpointFilter& f) {
                                return "https://sso.zeltor.test/" + f.EndpointProtocol;
                              }));
  EXPECT_EQ(given->SoapClient->URLString(), "https://sso.zeltor.test/wsTrust");
  EXPECT_EQ(Must(NewClient(Context::Background(), *api, EndpointURLFn{}))->SoapClient->URLString(),
            "https://crv.zeltor.test/sts/STSService");
  SetEndpointURL(nullptr);
}

}  // namespace
}  // namespace client_test
}  // namespace zt::trelkit::sts
