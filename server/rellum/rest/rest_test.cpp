// The signed login headers, the session cache against the REST fake, and the shared extension
// client's reuse and renewal.
#include "server/rellum/rest/rest.h"

#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "server/logger/stdlog_fixture_test.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/sts/internal/keys.h"

namespace zt::server::rellum::rest {
namespace {

namespace restfake = ::zt::test::restfake;
using test::Must;

TEST(SignedLogin, HeaderPieces) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;  // token characters per header
    std::size_t rest;
  } cases[] = {{100, {}, 100}, {4064, {4064}, 0}, {9000, {4064, 4064}, 872}};
  for (const auto& c : cases) {
    std::string token(c.length, 'x');
    auto h = authorizationHeaders(token, "1:2", "BH", "SG");
    ASSERT_EQ(h.size(), c.pieces.size() + 1) << c.length;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      std::string want = (i == 0 ? "SIGN " : "") + std::string("token=\"") + std::string(c.pieces[i], 'x') + "\"";
      EXPECT_EQ(h[i], want);
    }
    std::string tail = ", nonce=\"1:2\", bodyhash=\"BH\", signature_alg=\"RSA-SHA256\", signature=\"SG\"";
    EXPECT_EQ(h.back(), (c.rest ? "token=\"" + std::string(c.rest, 'x') + "\"" : std::string()) + tail) << c.length;
  }
}

TEST(SignedLogin, PortsNoncesAndTheSignature) {
  EXPECT_EQ(getRequestPort("https://h/p"), "443");
  EXPECT_EQ(getRequestPort("http://h/p"), "80");
  EXPECT_EQ(getRequestPort("HTTP://h/p"), "80");
  EXPECT_EQ(getRequestPort("https://h:8443/p"), "8443");
  EXPECT_EQ(getRequestPort("https://[::1]/p"), "443");
  EXPECT_EQ(getRequestPort("https://[::1]:9/p"), "9");
  std::string n1 = getNonce(), n2 = getNonce();
  EXPECT_NE(n1, n2);
  EXPECT_NE(n1.find(':'), std::string::npos);

  auto ca = Must(test::tls::TestCA::Create());
  auto kp = Must(ca.Issue({.rsa = true}));
  trelkit::sts::Signer signer;
  signer.Token = "<saml2:Assertion/>";
  signer.Certificate = Must(trelkit::sts::X509KeyPair(kp.cert_pem, kp.key_pem));
  auto h = Must(signHeaders(signer, "POST", "http://LocalHost:12346/rest/s?~action=get", "", "5:7"));
  ASSERT_EQ(h.size(), 1u);
  // bodyhash of the empty body, and a signature over the canonical text that verifies.
  const std::string empty = trelkit::sts::internal::SHA256("");
  const std::string bh = platform::encoding::Base64EncodeNoFill({reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size()});
  EXPECT_NE(h[0].find("bodyhash=\"" + bh + "\""), std::string::npos) << h[0];
  auto sigAt = h[0].find("signature=\"") + 11;
  auto sig = Must(platform::encoding::Base64DecodeNoFill(h[0].substr(sigAt, h[0].find('"', sigAt) - sigAt)));
  std::string text = "5:7\nPOST\n/rest/s?~action=get\nlocalhost\n12346\n" + empty + "\n";
  EXPECT_TRUE(trelkit::sts::internal::VerifySHA256(signer.Certificate->PrivateKey.get(), text,
                                                   std::string(sig.begin(), sig.end())));
  trelkit::sts::Signer bearer;
  bearer.Token = "<t/>";
  EXPECT_FALSE(signHeaders(bearer, "GET", "https://h/", "", "1:1"));
}

class SessionCacheTest : public logger::StdLogTest {};

TEST_F(SessionCacheTest, OneLoginPerCredentialsUntilReported) {
  std::string password = restfake::RandomID();
  auto fake = Must(restfake::Server::Start({.username = "u", .password = password}));
  rellumSessionsManager cache;
  cache.LoginURL = fake->URL() + "/rest/com/brannix/omnex/session";
  cache.ClientOptions.tls.ca_pems = {fake->CAPem()};
  const Context ctx = Context::Background();
  std::string a = Must(cache.Get(ctx, "u", password, "", "", ""));
  std::string b = Must(cache.Get(ctx, "u", password, "", "", ""));
  EXPECT_EQ(a, b);
  EXPECT_EQ(fake->CallsTo("POST", "/rest/com/brannix/omnex/session").size(), 1u);
  std::string c = Must(cache.Get(ctx, "u", password, "", "", a));
  EXPECT_NE(c, a);
  EXPECT_EQ(fake->CallsTo("POST", "/rest/com/brannix/omnex/session").size(), 2u);
  // Another task already renewed it: the renewed id, no login.
  EXPECT_EQ(Must(cache.Get(ctx, "u", password, "", "", a)), c);
  EXPECT_EQ(fake->CallsTo("POST", "/rest/com/brannix/omnex/session").size(), 2u);
  // A refused login leaves the cache as it was.
  EXPECT_FALSE(cache.Get(ctx, "u", "wrong", "", "", ""));
  EXPECT_EQ(sink_->Text().find(password), std::string::npos);
  EXPECT_EQ(sink_->Text().find(a), std::string::npos);
  // Credentials that run together the same way are different keys.
  EXPECT_NE(hash("a", "b", "", ""), hash("", "ab", "", ""));
  EXPECT_NE(hash("adm", "in1", "", ""), hash("admin", "1", "", ""));
}

TEST_F(SessionCacheTest, ExtensionClientReusedWhileItsSessionAnswers) {
  ResetClientsForTest();
  int logins = 0;
  bool alive = true, failLogin = false;
  auto undoNew = newExtensionClientFn().Override([&](const Context&) -> Result<RestClientPtr> {
    ++logins;
    if (failLogin) return platform::errors::Failf("login refused");
    return RestClientPtr(reinterpret_cast<trelkit::rellum::rest::Client*>(0x10 * logins), [](auto*) {});
  });
  auto undoCheck = sessionCheckFn().Override([&](const Context&, const RestClientPtr&) -> Status {
    if (alive) return {};
    return platform::errors::Failf("401");
  });
  const Context ctx = Context::Background();
  auto first = Must(CORVELDExtRestClient()->GetRestClientForCORVELDExtension(ctx));
  EXPECT_EQ(Must(GetRestClientForCORVELDExtension(ctx)), first);
  EXPECT_EQ(logins, 1);
  alive = false;
  failLogin = true;
  EXPECT_FALSE(GetRestClientForCORVELDExtension(ctx));
  failLogin = false;
  auto second = Must(GetRestClientForCORVELDExtension(ctx));
  EXPECT_NE(second, first);
  EXPECT_EQ(logins, 3);
  ResetClientsForTest();
}

}  // namespace
}  // namespace zt::server::rellum::rest
