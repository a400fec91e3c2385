#include "trelkit/simulator/context.h"

#include <gtest/gtest.h>

#include "testing/saml/saml.h"
#include "testing/tls/tls.h"
#include "trelkit/session/manager.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace session_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using SessionTest = SimTest;

const std::string kRSC =
    "<RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
    "</RetrieveServiceContent>";
const std::string kCreate =
    "<CreateFolder xmlns=\"urn:trel25\"><_this type=\"Folder\">group-d1</_this><name>n</name></CreateFolder>";

TEST_F(SessionTest, LoginsCookiesAndLogout) {
  // Refused logins all answer the one prepared fault.
  for (const std::string& password : {std::string(), std::string("wrong")}) {
    auto res = Post(LoginEnvelope(password));
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(res.body.find("<faultstring>Login failure</faultstring><detail><InvalidLoginFault xmlns=\"urn:trel25\" "
                            "xsi:type=\"InvalidLogin\">"),
              std::string::npos)
        << res.body;
    EXPECT_EQ(SessionCookie(res), "");
  }

  auto res = Post(LoginEnvelope());
  ASSERT_EQ(res.status, 200) << res.body;
  std::string cookie = SessionCookie(res);
  ASSERT_EQ(cookie.size(), 36u);
  std::vector<std::string> set = res.headers.GetAll("Set-Cookie");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0], "brannix_soap_session=" + cookie + "; HttpOnly");
  const std::string user = svc->Credentials().Username;
  EXPECT_NE(res.body.find("<userName>" + user + "</userName><fullName>" + user + "</fullName>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("<locale>en_US</locale><messageLocale>en_US</messageLocale><extensionSession>false</extensionSession>"
                          "<ipAddress>127.0.0.1</ipAddress>"),
            std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("<callCount>1</callCount>"), std::string::npos);

  // A login that carries a live session's cookie is refused, even with the right credentials.
  EXPECT_NE(Post(LoginEnvelope(), cookie).body.find("Login failure"), std::string::npos);
  // The cookie carries the session.
  EXPECT_EQ(Post(Envelope(kCreate), cookie).status, 200);
  EXPECT_NE(Post(Envelope(kCreate)).body.find("NotAuthenticatedFault"), std::string::npos);
  EXPECT_NE(Post(Envelope(kCreate), cookie).body.find("DuplicateNameFault"), std::string::npos);

  auto out = Post(Envelope("<Logout xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this></Logout>"), cookie);
  EXPECT_EQ(out.status, 200) << out.body;
  auto after = Post(Envelope(kCreate), cookie);
  EXPECT_NE(after.body.find("NotAuthenticatedFault"), std::string::npos) << after.body;
  // The service's property collector stays registered.
  EXPECT_NE(Map().Get(kPropertyCollectorRef), nullptr);
}

TEST_F(SessionTest, TokenAndCertificateLogins) {
  const std::string byToken =
      "<LoginByToken xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this></LoginByToken>";
  EXPECT_NE(Post(Envelope(byToken)).body.find("Login failure"), std::string::npos);
  const std::string noSubject =
      "<Security xmlns=\"urn:sec\"><Assertion xmlns=\"urn:saml\"><Subject></Subject></Assertion></Security>";
  EXPECT_NE(Post(Envelope(byToken, noSubject)).body.find("Login failure"), std::string::npos);
  const std::string token =
      "<wsse:Security xmlns:wsse=\"urn:sec\"><saml2:Assertion xmlns:saml2=\"urn:saml\"><saml2:Subject>"
      "<saml2:NameID>alice@example.test</saml2:NameID></saml2:Subject></saml2:Assertion></wsse:Security>";
  auto res = Post(Envelope(byToken, token));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<userName>alice@example.test</userName>"), std::string::npos) << res.body;


  // Over TLS without a client certificate (even with an empty key).
  for (std::string key : {"", "com.example.ext"}) {
    auto r = Post(Envelope("<LoginExtensionByCertificate xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager"
                           "</_this><extensionKey>" +
                           key + "</extensionKey></LoginExtensionByCertificate>"));
    EXPECT_NE(r.body.find("<faultstring></faultstring><detail><NoClientCertificateFault"), std::string::npos) << r.body;
  }
}

TEST_F(SessionTest, SessionManagerMethodsThroughTheProjectsClient) {
  auto client = NewSoapClient();
  session::Manager m(client);
  Login l = svc->Credentials();
  test::MustOk(m.Login(zt::Context::Background(), session::UserInfo{l.Username, l.Password}));
  auto active = m.SessionIsActive(zt::Context::Background());
  ASSERT_TRUE(active.has_value()) << active.error().Message();
  EXPECT_TRUE(*active);

  // A second session, then a clone ticket used twice.
  auto other = NewSoapClient();
  session::Manager m2(other);
  test::MustOk(m2.Login(zt::Context::Background(), session::UserInfo{l.Username, l.Password}));
  std::string ticket = test::Must(m.AcquireCloneTicket(zt::Context::Background()));
  auto third = NewSoapClient();
  session::Manager m3(third);
  test::MustOk(m3.CloneSession(zt::Context::Background(), ticket));
  auto fourth = NewSoapClient();
  session::Manager m4(fourth);
  auto again = m4.CloneSession(zt::Context::Background(), ticket);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().Message().find("Login failure"), std::string::npos) << again.error().Message();

  // The session manager as a session sees it: itself current, every stored session listed.
  std::shared_ptr<SessionManager> sm = Map().SessionManager();
  std::vector<Session> all = sm->Sessions();
  EXPECT_EQ(all.size(), 3u);
  const Session& mine = all[0];
  ObjectPtr view = mine.Get(kSessionManagerRef);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(types::UserSession::ReadSlots(*Field(view->Mo(), "CurrentSession")->Elem()).Key, mine.User.Key);
  EXPECT_EQ(Field(view->Mo(), "SessionList")->Items().size(), 3u);
  // Each session gets its own property collector under the well-known reference; a clone shares
  // its origin's private registry, and so its collector.
  const Session* a = &all[0];
  const Session* b = nullptr;
  const Session* clone = nullptr;
  for (const Session& s : all) {
    if (&s == a) continue;
    (s.Registry == a->Registry ? clone : b) = &s;
  }
  ASSERT_NE(b, nullptr);
  ObjectPtr pc1 = a->Get(kPropertyCollectorRef);
  ObjectPtr pc2 = b->Get(kPropertyCollectorRef);
  EXPECT_EQ(pc1, a->Get(kPropertyCollectorRef));
  EXPECT_NE(pc1, pc2);
  if (clone != nullptr) {
    EXPECT_EQ(pc1, clone->Get(kPropertyCollectorRef));
  }
  EXPECT_NE(pc1, Map().Get(kPropertyCollectorRef));
  EXPECT_EQ(pc1->Reference(), kPropertyCollectorRef);

  // TerminateSession (another, own): the other goes, then the own id is refused.
  std::string otherKey;
  auto ownKey = [&]() -> std::string {
    for (const auto& c : client->Client->Jar().All()) {
      if (c.name == "brannix_soap_session") return c.value;
    }
    return "";
  }();
  for (const Session& s : sm->Sessions()) {
    if (s.User.Key != ownKey) otherKey = s.User.Key;
  }
  ASSERT_FALSE(otherKey.empty());
  auto term = m.TerminateSession(zt::Context::Background(), {otherKey, ownKey});
  ASSERT_FALSE(term.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(term.error(), types::desc::InvalidArgument)) << term.error().Message();
  EXPECT_FALSE(sm->getSession(otherKey).has_value());
  EXPECT_TRUE(sm->getSession(ownKey).has_value());
  auto unknown = m.TerminateSession(zt::Context::Background(), {"no-such-session"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(unknown.error(), types::desc::NotFound));
  test::MustOk(m.TerminateSession(zt::Context::Background(), {}));
}

TEST_F(SessionTest, IdleSessionsExpireBetweenOneAndTwoTimeouts) {
  SetSessionIdleTimeout(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  std::string cookie = LoginCookie();
  std::shared_ptr<SessionManager> sm = Map().SessionManager();
  EXPECT_TRUE(test::Eventually([&] { return !sm->getSession(cookie).has_value(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  SetSessionIdleTimeout(std::chrono::milliseconds(0));
  EXPECT_NE(Post(Envelope(kCreate), cookie).body.find("NotAuthenticatedFault"), std::string::npos);
}

TEST_F(SessionTest, TracesMaskPasswordsAndSessionKeys) {
  Trace = true;
  ::testing::internal::CaptureStderr();
  std::string cookie = LoginCookie();
  auto clone = Post(Envelope("<AcquireCloneTicket xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager"
                             "</_this></AcquireCloneTicket>"),
                    cookie);
  std::string trace = ::testing::internal::GetCapturedStderr();
  Trace = false;
  ASSERT_FALSE(cookie.empty());
  EXPECT_NE(trace.find("Request: "), std::string::npos) << trace;
  EXPECT_NE(trace.find("Response: "), std::string::npos);
  EXPECT_EQ(trace.find(svc->Credentials().Password), std::string::npos) << trace;
  EXPECT_EQ(trace.find(cookie), std::string::npos) << trace;
  EXPECT_NE(trace.find("<password>********</password>"), std::string::npos) << trace;
  size_t at = clone.body.find("<returnval>");
  ASSERT_NE(at, std::string::npos) << clone.body;
  std::string ticket = clone.body.substr(at + 11, 36);
  EXPECT_EQ(trace.find(ticket), std::string::npos) << trace;
}

TEST_F(SessionTest, CertificateLoginsCanBeVerifiedAgainstACA) {
  auto ca = test::Must(test::tls::TestCA::Create("Extension CA"));
  auto other = test::Must(test::tls::TestCA::Create("Other CA"));
  auto post = [&](const test::tls::KeyPair& kp) {
    platform::http::client::Options o;
    o.tls.system_roots = false;
    o.tls.ca_pems = {server->CertificatePEM()};
    o.tls.client_cert_pem = kp.cert_pem;
    o.tls.client_key_pem = kp.key_pem;
    auto c = test::Must(platform::http::client::Client::Create(o));
    platform::http::client::Request r;
    r.method = "POST";
    r.url = Endpoint();
    r.body = Envelope("<LoginExtensionByCertificate xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager"
                      "</_this><extensionKey>com.example.ext</extensionKey></LoginExtensionByCertificate>");
    return test::Must(c.Do(zt::Context::Background(), r));
  };
  test::tls::IssueOptions io{.client = true, .common_name = "com.example.ext"};
  auto good = test::Must(ca.Issue(io));
  auto stranger = test::Must(other.Issue(io));
  // Without a trusted CA the certificate's content is not examined.
  auto res = post(stranger);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<userName>com.example.ext</userName>"), std::string::npos) << res.body;
  test::MustOk(svc->SetTrustCA(ca.CertPem()));
  EXPECT_NE(post(stranger).body.find("Login failure"), std::string::npos);
  // A server certificate of the trusted CA is no client certificate.
  auto serverCert = test::Must(ca.Issue({.dns_names = {"localhost"}, .common_name = "com.example.ext"}));
  EXPECT_NE(post(serverCert).body.find("Login failure"), std::string::npos);
  res = post(good);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("<userName>com.example.ext</userName>"), std::string::npos) << res.body;
  // Without a client certificate the fault stays NoClientCertificate.
  auto none = Post(Envelope("<LoginExtensionByCertificate xmlns=\"urn:trel25\"><_this type=\"SessionManager\">"
                            "SessionManager</_this><extensionKey>com.example.ext</extensionKey>"
                            "</LoginExtensionByCertificate>"));
  EXPECT_NE(none.body.find("<detail><NoClientCertificateFault"), std::string::npos) << none.body;
  EXPECT_FALSE(svc->SetTrustCA("no certificate").has_value());
}

TEST_F(SessionTest, TokenLoginsCheckTheSignaturesAgainstTheTrustedCA) {
  auto ca = test::Must(test::tls::TestCA::Create("Token CA"));
  auto other = test::Must(test::tls::TestCA::Create("Other CA"));
  auto sts = test::Must(ca.Issue({.common_name = "sts.example.test", .rsa = true}));
  auto foreignSts = test::Must(other.Issue({.common_name = "sts.example.test", .rsa = true}));
  auto holder = test::Must(test::tls::SelfSigned({.client = true, .common_name = "zeltor", .rsa = true}));
  const std::string hok = test::Must(test::saml::Assertion(sts, {.holder_cert_pem = holder.cert_pem}));
  const std::string good = test::Must(test::saml::Request(hok, {.key = &holder}));
  const std::string bearer =
      test::Must(test::saml::Request(test::Must(test::saml::Assertion(sts, {.subject = "bob@example.test"}))));
  const std::string tamperedBody = [&] {
    std::string s = good;
    s.insert(s.find("</LoginByToken>"), "<locale>de_DE</locale>");
    return s;
  }();
  const std::string tamperedAssertion = [&] {
    std::string s = good;
    s.replace(s.find("alice@example.test"), 5, "carol");
    return s;
  }();
  auto now = std::chrono::system_clock::now();
  const std::string expired = test::Must(test::saml::Request(
      test::Must(test::saml::Assertion(sts, {.not_before = now - std::chrono::hours(2),
                                             .not_on_or_after = now - std::chrono::hours(1),
                                             .holder_cert_pem = holder.cert_pem})),
      {.key = &holder}));
  const std::string foreign = test::Must(test::saml::Request(
      test::Must(test::saml::Assertion(foreignSts, {.holder_cert_pem = holder.cert_pem})), {.key = &holder}));
  // The signed body moved into the header under its identifier; an unsigned one in its place.
  const std::string wrapped = [&] {
    size_t b = good.find("<soap:Body");
    std::string body = good.substr(b, good.find("</soap:Body>") - b) + "</soap:Body>";
    std::string moved = "<x:Kept xmlns:x=\"urn:x\"" + body.substr(10, body.size() - 10 - 12) + "</x:Kept>";
    std::string s = good;
    s.insert(s.find("</soap:Header>"), moved);
    s.insert(s.rfind("</LoginByToken>"), "<locale>de_DE</locale>");
    return s;
  }();
  const std::string unsigned_ =
      Envelope("<LoginByToken xmlns=\"urn:trel25\"><_this type=\"SessionManager\">SessionManager</_this>"
               "</LoginByToken>",
               "<wsse:Security xmlns:wsse=\"urn:sec\"><saml2:Assertion xmlns:saml2=\"urn:saml\"><saml2:Subject>"
               "<saml2:NameID>alice@example.test</saml2:NameID></saml2:Subject></saml2:Assertion></wsse:Security>");

  // Without a trusted CA only the subject counts, signed or not.
  for (const std::string* req : {&good, &tamperedAssertion, &unsigned_}) {
    auto res = Post(*req);
    EXPECT_EQ(res.status, 200) << res.body;
  }

  test::MustOk(svc->SetTrustCA(ca.CertPem()));
  struct Case {
    const char* name;
    const std::string* request;
    std::string user;  // empty: refused
  };
  const Case cases[] = {
      {"holder-of-key", &good, "alice@example.test"},
      {"bearer", &bearer, "bob@example.test"},
      {"tampered body", &tamperedBody, ""},
      {"tampered assertion", &tamperedAssertion, ""},
      {"assertion of another CA", &foreign, ""},
      {"expired assertion", &expired, ""},
      {"wrapped body", &wrapped, ""},
      {"unsigned token", &unsigned_, ""},
  };
  Trace = true;
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Post(*c.request);
    if (c.user.empty()) {
      EXPECT_EQ(res.status, 500);
      EXPECT_NE(res.body.find("<faultstring>Login failure</faultstring><detail><InvalidLoginFault"), std::string::npos)
          << res.body;
      EXPECT_EQ(SessionCookie(res), "");
    } else {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_NE(res.body.find("<userName>" + c.user + "</userName>"), std::string::npos) << res.body;
      EXPECT_EQ(SessionCookie(res).size(), 36u);
    }
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  Trace = false;
  // The refusals are logged with their reason; the token itself never shows.
  EXPECT_NE(log.find("LoginByToken refused: xmldsig: request: signature does not verify"), std::string::npos) << log;
  EXPECT_NE(log.find("LoginByToken refused: xmldsig: assertion expired"), std::string::npos) << log;
  size_t sv = hok.find("<ds:SignatureValue>");
  ASSERT_NE(sv, std::string::npos);
  EXPECT_EQ(log.find(hok.substr(sv + 19, 40)), std::string::npos) << log;
}

}  // namespace
}  // namespace session_test
}  // namespace zt::trelkit::simulator
