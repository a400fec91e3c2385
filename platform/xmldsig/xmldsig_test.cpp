#include "platform/xmldsig/xmldsig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/timex/fake_clock.h"
#include "testing/saml/saml.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::platform::xmldsig {
namespace {

using test::Must;
namespace saml = test::saml;
namespace tls = test::tls;

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The text between the first `from` and the next `to` after it (both included).
std::string Between(const std::string& s, std::string_view from, std::string_view to) {
  size_t a = s.find(from);
  size_t b = s.find(to, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  return s.substr(a, b + to.size() - a);
}

// The value of the first attribute name="..." in s.
std::string AttrValue(const std::string& s, const std::string& name) {
  std::string from = " " + name + "=\"";
  size_t a = s.find(from);
  EXPECT_NE(a, std::string::npos) << name;
  if (a == std::string::npos) return "";
  a += from.size();
  return s.substr(a, s.find('"', a) - a);
}

class XmlDsigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new tls::TestCA(Must(tls::TestCA::Create("Token CA")));
    other_ = new tls::TestCA(Must(tls::TestCA::Create("Other CA")));
    sts_ = new tls::KeyPair(Must(ca_->Issue({.common_name = "sts.example.test", .rsa = true})));
    stranger_ = new tls::KeyPair(Must(other_->Issue({.common_name = "sts.example.test", .rsa = true})));
    // The solution user's own key: self-signed, as such keys often are; the assertion vouches for it.
    holder_ = new tls::KeyPair(Must(tls::SelfSigned({.client = true, .common_name = "zeltor", .rsa = true})));
    thief_ = new tls::KeyPair(Must(tls::SelfSigned({.client = true, .common_name = "zeltor", .rsa = true})));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete other_;
    delete sts_;
    delete stranger_;
    delete holder_;
    delete thief_;
  }
  Verifier V(const timex::Clock* clock = nullptr) { return Must(Verifier::New(ca_->CertPem(), clock)); }
  std::string HokAssertion(saml::AssertionOptions o = {}) {
    o.holder_cert_pem = holder_->cert_pem;
    return Must(saml::Assertion(*sts_, o));
  }
  std::string HokRequest(const std::string& assertion, saml::RequestOptions o = {}) {
    if (o.key == nullptr) o.key = holder_;
    return Must(saml::Request(assertion, o));
  }

  static tls::TestCA* ca_;
  static tls::TestCA* other_;
  static tls::KeyPair* sts_;
  static tls::KeyPair* stranger_;
  static tls::KeyPair* holder_;
  static tls::KeyPair* thief_;
};
tls::TestCA* XmlDsigTest::ca_ = nullptr;
tls::TestCA* XmlDsigTest::other_ = nullptr;
tls::KeyPair* XmlDsigTest::sts_ = nullptr;
tls::KeyPair* XmlDsigTest::stranger_ = nullptr;
tls::KeyPair* XmlDsigTest::holder_ = nullptr;
tls::KeyPair* XmlDsigTest::thief_ = nullptr;

TEST_F(XmlDsigTest, AcceptsWhatTheTokenServiceAndTheSignerSend) {
  // A bearer assertion alone and in a request without a request signature.
  std::string bearer = Must(saml::Assertion(*sts_, {.subject = "bob@example.test"}));
  Assertion a = Must(V().VerifyAssertion(bearer));
  EXPECT_EQ(a.subject, "bob@example.test");
  EXPECT_EQ(a.issuer, "https://sts.example.test");
  EXPECT_FALSE(a.holder_of_key);
  EXPECT_EQ(Must(V().VerifyRequest(Must(saml::Request(bearer)))).subject, "bob@example.test");

  // Holder-of-key: the request is signed with the confirmed key.
  std::string hok = HokAssertion({.id = "_assertion-1"});
  a = Must(V().VerifyRequest(HokRequest(hok)));
  EXPECT_EQ(a.id, "_assertion-1");
  EXPECT_EQ(a.subject, "alice@example.test");
  EXPECT_TRUE(a.holder_of_key);
  EXPECT_EQ(a.confirmed_certificate_pem, holder_->cert_pem);
}

TEST_F(XmlDsigTest, RefusesTamperingForeignTrustTimeAndWrapping) {
  const std::string hok = HokAssertion();
  const std::string good = HokRequest(hok);
  const std::string body = Between(good, "<soap:Body", "</soap:Body>");
  const std::string bodyId = AttrValue(body, "wsu:Id");
  const std::string assertionId = AttrValue(hok, "ID");
  timex::FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(2));
  timex::FakeClock earlier(std::chrono::system_clock::now() - std::chrono::minutes(30));
  timex::FakeClock inTwoMinutes(std::chrono::system_clock::now() + std::chrono::minutes(2));

  struct Case {
    std::string name;
    std::function<std::string()> request;
    const timex::Clock* clock;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tampered body", [&] { return Replace(good, ">SessionManager</_this>", ">SessionManagerX</_this>"); },
       nullptr, "request: signature does not verify"},
      {"tampered timestamp", [&] { return Replace(good, "<wsu:Expires>2", "<wsu:Expires>3"); }, nullptr,
       "request: signature does not verify"},
      {"tampered assertion", [&] { return Replace(good, "alice@example.test", "mallory@example.test"); },
       nullptr, "assertion: signature does not verify"},
      {"assertion of another CA",
       [&] { return HokRequest(Must(saml::Assertion(*stranger_, {.holder_cert_pem = holder_->cert_pem}))); },
       nullptr, "certificate not trusted"},
      {"expired assertion", [&] { return good; }, &later, "assertion expired"},
      {"assertion not yet valid", [&] { return good; }, &earlier, "assertion not yet valid"},
      {"expired request timestamp", [&] { return good; }, &inTwoMinutes, "request timestamp expired"},
      {"request signed by another key", [&] { return HokRequest(hok, {.key = thief_}); }, nullptr,
       "request: signature does not verify"},
      {"holder-of-key request without signature", [&] { return Must(saml::Request(hok)); }, nullptr,
       "expected one Signature element"},
      // The signed body moved into the header under its identifier, another body in its place.
      {"wrapped body",
       [&] {
         std::string moved = Replace(Replace(body, "<soap:Body", "<x:Wrapped xmlns:x=\"urn:x\""),
                                     "</soap:Body>", "</x:Wrapped>");
         std::string forged = Replace(Replace(good, body, Replace(body, ">SessionManager<", ">Other<")),
                                      "</wsse:Security>", "</wsse:Security>" + moved);
         return forged;
       },
       nullptr, "identifier of the body is not unique"},
      // The signed assertion kept elsewhere under its ID, a forged one in the header.
      {"wrapped assertion",
       [&] {
         std::string forgedAssertion = Replace(hok, "alice@example.test", "mallory@example.test");
         std::string s = Replace(good, hok, forgedAssertion);
         return Replace(s, "</soap:Header>", "<x:Keep xmlns:x=\"urn:x\">" + hok + "</x:Keep></soap:Header>");
       },
       nullptr, "identifier of the assertion is not unique"},
      {"reference to another element",
       [&] { return Replace(good, "URI=\"#" + bodyId + "\"", "URI=\"#" + assertionId + "\""); }, nullptr,
       "reference points elsewhere"},
      {"xpointer reference", [&] { return Replace(good, "URI=\"#" + bodyId + "\"", "URI=\"#xpointer(/)\""); },
       nullptr, "reference points elsewhere"},
      {"second body",
       [&] {
         return Replace(good, "</soap:Envelope>", "<x:Body xmlns:x=\"urn:x\"></x:Body></soap:Envelope>");
       },
       nullptr, "expected a header and a body only"},
      {"document type declaration", [&] { return "<!DOCTYPE x [<!ATTLIST x Id ID #IMPLIED>]>" + good; },
       nullptr, "document type declarations"},
      {"not XML", [&] { return std::string("<soap:Envelope"); }, nullptr, "not well-formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verifier v = V(c.clock);
    Result<Assertion> r = v.VerifyRequest(c.request());
    ASSERT_FALSE(r.has_value()) << "accepted";
    EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
    // Never the token or the signature in the text.
    EXPECT_EQ(r.error().Message().find("alice"), std::string::npos);
  }
  // The good request still passes with the real clock.
  EXPECT_TRUE(V().VerifyRequest(good).has_value());
}

TEST_F(XmlDsigTest, OneVerifierServesSeveralThreadsAtOnce) {
  const std::string good = HokRequest(HokAssertion());
  const std::string bad = Replace(good, "alice@example.test", "mallory@example.test");
  Verifier v = V();
  std::atomic<int> accepted{0}, refused{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          if (v.VerifyRequest(good).has_value()) ++accepted;
          if (!v.VerifyRequest(bad).has_value()) ++refused;
        }
      });
    }
  }
  EXPECT_EQ(accepted.load(), 40);
  EXPECT_EQ(refused.load(), 40);
}

TEST_F(XmlDsigTest, CertificatesChainToTheBundle) {
  tls::KeyPair client = Must(ca_->Issue({.client = true, .common_name = "com.example.ext"}));
  tls::KeyPair foreign = Must(other_->Issue({.client = true, .common_name = "com.example.ext"}));
  tls::KeyPair server = Must(ca_->Issue({.dns_names = {"localhost"}}));
  EXPECT_TRUE(V().VerifyCertificate(client.cert_pem, true).has_value());
  EXPECT_FALSE(V().VerifyCertificate(foreign.cert_pem, true).has_value());
  EXPECT_FALSE(V().VerifyCertificate(server.cert_pem, true).has_value());  // not for client authentication
  EXPECT_TRUE(V().VerifyCertificate(server.cert_pem, false).has_value());
  EXPECT_FALSE(V().VerifyCertificate("no certificate", false).has_value());
  // A bundle of two trusts both.
  Verifier both = Must(Verifier::New(ca_->CertPem() + other_->CertPem()));
  EXPECT_TRUE(both.VerifyCertificate(foreign.cert_pem, true).has_value());
  EXPECT_FALSE(Verifier::New("not a bundle").has_value());
}

}  // namespace
}  // namespace zt::platform::xmldsig
