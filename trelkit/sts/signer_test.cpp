// The token signer: the signed SOAP messages (golden files with a fixed clock, key and ids, checked
// with libxmlsec1 and against libxml2's canonical forms) and the "SIGN" header.
#include "trelkit/sts/signer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/encoding/base64.h"
#include "platform/io/string_reader.h"
#include "platform/url/url.h"
#include "platform/timex/fake_clock.h"
#include "testing/httptest/httptest.h"
#include "testing/stsfake/stsfake.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/ssoadmin/methods/desc.h"
#include "trelkit/sts/client.h"
#include "trelkit/sts/internal/keys.h"
#include "trelkit/sts/internal/records.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::sts {
namespace signer_test {
namespace {

namespace soap = trel25::soap;
namespace errors = platform::errors;
namespace xml = trel25::xml;
using test::Must;

const std::filesystem::path kData = ZT_STS_TESTDATA;

std::string Data(std::string_view name) { return test::ReadFile(kData / name); }

// Compares with the golden file; ZT_UPDATE_GOLDEN=1 in the environment writes it instead.
void Golden(std::string_view name, std::string_view got) {
  const auto path = kData / name;
  if (const char* u = std::getenv("ZT_UPDATE_GOLDEN"); u != nullptr && std::string_view(u) == "1") {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(test::ReadFile(path), got) << "golden file " << name << " (ZT_UPDATE_GOLDEN=1 rewrites it)";
}

// A fixed clock and identifiers "_00000000-0000-4000-8000-00000000000N".
struct Fixed {
  platform::timex::FakeClock clock{SysTime(std::chrono::milliseconds(1797517807123))};  // 2026-12-17T14:30:07.123Z
  int next = 0;
  std::function<std::string()> ids() {
    return [this] { return fmt::format("_00000000-0000-4000-8000-{:012d}", ++next); };
  }
};

TLSCertificate TestCertificate() { return Must(X509KeyPair(Data("cert.pem"), Data("key.pem"))); }

// Hands the call's envelope to the header's signer and keeps the message; sends nothing.
struct Capture : soap::RoundTripper {
  std::string message, action;
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value&) override {
    const soap::Header* h = soap::HeaderFromContext(ctx);
    if (h == nullptr || !h->SecuritySigner) return errors::Failf("no signer");
    soap::Envelope env;
    env.Header = *h;
    env.Body = req;
    ZT_TRY(message, h->SecuritySigner->Sign(env));
    action = h->Action;
    return errors::Failf("captured");
  }
};

// The message of a LoginByToken call signed by s (with operation id "golden-op").
std::string LoginByToken(const SignerPtr& s) {
  Capture c;
  soap::Header h;
  h.ID = "golden-op";
  h.SecuritySigner = s;
  trel25::types::LoginByToken req{.This = {.Type = "SessionManager", .Value = "SessionManager"}, .Locale = "en_US"};
  (void)trel25::methods::LoginByToken(soap::WithHeader(Context::Background(), h), c, req.ToValue());
  return c.message;
}

std::string Between(std::string_view s, std::string_view from, std::string_view to) {
  size_t a = s.find(from);
  if (a == std::string_view::npos) return "";
  a += from.size();
  size_t b = s.find(to, a);
  return b == std::string_view::npos ? "" : std::string(s.substr(a, b - a));
}

std::string B64(std::string_view s) {
  return platform::encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The canonical forms of the signed parts (computed by libxml2), their digests and the signature,
// each checked against the message: the digests it carries and the signature over the signed info.
std::string Explain(const std::string& message, const TLSCertificate& cert) {
  const std::string ts = Must(test::stsfake::ExclusiveC14N(message, "//wsu:Timestamp"));
  const std::string body = Must(test::stsfake::ExclusiveC14N(message, "/soap:Envelope/soap:Body"));
  const std::string si = Must(test::stsfake::ExclusiveC14N(message, "//ds:SignedInfo"));
  const std::string digests = Between(message, "<ds:Reference URI=\"#", "</ds:SignedInfo>");
  EXPECT_NE(digests.find(B64(internal::SHA256(ts))), std::string::npos);
  EXPECT_NE(digests.find(B64(internal::SHA256(body))), std::string::npos);
  const std::string sig = Between(message, "<ds:SignatureValue>", "</ds:SignatureValue>");
  auto raw = Must(platform::encoding::Base64Decode(sig));
  EXPECT_TRUE(internal::VerifySHA256(cert.PrivateKey.get(), si, {reinterpret_cast<const char*>(raw.data()), raw.size()}));
  return fmt::format("timestamp\n{}\n{}\nbody\n{}\n{}\nsigned info\n{}\nsignature\n{}\n", ts, B64(internal::SHA256(ts)),
                     body, B64(internal::SHA256(body)), si, sig);
}

// Answers a token request with the token, without sending anything.
struct Canned : soap::RoundTripper {
  std::string token;
  Status RoundTrip(const Context&, const xml::Value&, xml::Value& res) override {
    res.FieldByName("Res")->Fill().Field(0).Field(0).Field(0).SetStr(token);
    return {};
  }
};

// A holder-of-key signer as the token client issues it (its key identifier set).
SignerPtr Issued(Fixed& f) {
  Client c(nullptr);
  auto canned = std::make_shared<Canned>();
  canned->token = Data("token.xml");
  c.RoundTripper = canned;
  c.Clock = &f.clock;
  c.NewID = f.ids();
  return Must(c.Issue(Context::Background(), TokenRequest{.Certificate = TestCertificate()}));
}

SignerPtr HolderOfKey(Fixed& f) {
  auto s = std::make_shared<Signer>();
  s->Token = Data("token.xml");
  s->Certificate = TestCertificate();
  s->Clock = &f.clock;
  s->NewID = f.ids();
  return s;
}

TEST(SignSOAP, GoldenTokenLogin) {
  Fixed f;
  SignerPtr s = Issued(f);
  EXPECT_EQ(s->KeyID(), "_00000000-0000-4000-8000-000000000001");
  const std::string msg = LoginByToken(s);
  ASSERT_FALSE(msg.empty());
  Golden("login-by-token.xml", msg);
  Golden("login-by-token.c14n.txt", Explain(msg, *s->Certificate));

  // A standard verifier accepts it: both references, timestamp first, then the body.
  auto v = Must(test::stsfake::VerifyWSSecurity(msg, Data("cert.pem")));
  EXPECT_EQ(v.references, (std::vector<std::string>{"#_00000000-0000-4000-8000-000000000002",
                                                    "#_00000000-0000-4000-8000-000000000003"}));
  EXPECT_NE(msg.find("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                     "Id=\"_00000000-0000-4000-8000-000000000001\">"),
            std::string::npos);
  // The token is presented by its ID; the timestamp runs one minute.
  EXPECT_NE(msg.find("<wsse:KeyIdentifier ValueType=\"http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#"
                     "SAMLID\">_4b7e2c1a-0d6f-4e8a-9c3b-5f1d2e3a4b5c</wsse:KeyIdentifier>"),
            std::string::npos);
  EXPECT_NE(msg.find("<wsu:Created>2026-12-17T14:30:07.123Z</wsu:Created><wsu:Expires>2026-12-17T14:31:07.123Z"),
            std::string::npos);

  // One changed byte in the body, or in the timestamp, breaks the signature.
  struct Tamper {
    std::string from, to;
  };
  for (const Tamper& t : {Tamper{"<locale>en_US</locale>", "<locale>en_UT</locale>"},
                          Tamper{"14:31:07.123Z</wsu:Expires>", "14:31:08.123Z</wsu:Expires>"}}) {
    std::string bad = msg;
    size_t at = bad.find(t.from);
    ASSERT_NE(at, std::string::npos) << t.from;
    bad.replace(at, t.from.size(), t.to);
    EXPECT_FALSE(test::stsfake::VerifyWSSecurity(bad, Data("cert.pem"))) << t.to;
  }
}

// Through the SOAP client: the signer's message is what goes on the wire, after the XML
// declaration.
TEST(SignSOAP, TheSOAPClientSendsTheSignedMessage) {
  std::mutex mu;
  std::string received;
  auto peer = Must(test::httptest::Server::StartTLS([&](const test::httptest::Request& r, test::httptest::ResponseWriter& w) {
    {
      std::lock_guard l(mu);
      received = r.body;
    }
    w.Header().Set("Content-Type", "text/xml");
    w.WriteHeader(500);
    (void)w.Write("<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><S:Fault>"
                  "<faultcode>S:Client</faultcode><faultstring>seen</faultstring></S:Fault></S:Body></S:Envelope>");
  }));
  test::TempDir dir;
  auto c = soap::NewClient(Must(platform::url::Parse(peer.URL() + "/sdk")), false);
  test::MustOk(c->SetRootCAs(Must(dir.Write("ca.pem", peer.CAPem()))));
  Fixed f;
  SignerPtr s = Issued(f);
  soap::Header h;
  h.SecuritySigner = s;
  trel25::types::LoginByToken req{.This = {.Type = "SessionManager", .Value = "SessionManager"}};
  auto r = trel25::methods::LoginByToken(soap::WithHeader(Context::Background(), h), *c, req.ToValue());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "S:Client: seen");
  std::lock_guard l(mu);
  ASSERT_TRUE(received.starts_with(std::string(soap::kXMLDeclaration) + "<soap:Envelope")) << received;
  const std::string msg = received.substr(soap::kXMLDeclaration.size());
  EXPECT_NE(msg.find("<LoginByToken><_this type=\"SessionManager\">SessionManager</_this></LoginByToken>"),
            std::string::npos)
      << msg;
  EXPECT_TRUE(test::stsfake::VerifyWSSecurity(msg, Data("cert.pem")));
}

TEST(SignSOAP, GoldenTokenRequest) {
  Fixed f;
  Client c(nullptr);
  auto capture = std::make_shared<Capture>();
  c.RoundTripper = capture;
  c.Clock = &f.clock;
  c.NewID = f.ids();
  auto r = c.Issue(Context::Background(),
                   TokenRequest{.Certificate = TestCertificate(), .Renewable = true, .Delegatable = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "captured");
  const std::string& msg = capture->message;
  EXPECT_EQ(capture->action, "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Issue");
  Golden("issue-request.xml", msg);
  Golden("issue-request.c14n.txt", Explain(msg, TestCertificate()));

  // The request's key identifier is the signature's Id; the key info names the binary token.
  EXPECT_NE(msg.find("<UseKey Sig=\"_00000000-0000-4000-8000-000000000001\"></UseKey>"), std::string::npos);
  EXPECT_NE(msg.find("<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
                     "Id=\"_00000000-0000-4000-8000-000000000001\">"),
            std::string::npos);
  const std::string bst = Between(msg, "<wsse:BinarySecurityToken", ">");
  const std::string bstID = Between(bst, "wsu:Id=\"", "\"");
  EXPECT_NE(msg.find("<wsse:Reference URI=\"#" + bstID + "\""), std::string::npos);
  EXPECT_EQ(msg.find("saml2:Assertion"), std::string::npos);
  // The token service's own check: the signature with the key of the binary token.
  auto v = Must(test::stsfake::VerifyWSSecurity(msg));
  EXPECT_EQ(v.references.size(), 2u);
}

TEST(SignSOAP, IdentifiersAreFreshAndDistinct) {
  Client c(nullptr);
  auto capture = std::make_shared<Capture>();
  c.RoundTripper = capture;
  (void)c.Issue(Context::Background(), TokenRequest{.Certificate = TestCertificate()});
  const std::string& msg = capture->message;
  std::vector<std::string> ids = {Between(msg, "<UseKey Sig=\"", "\""), Between(msg, "wsu:Timestamp xmlns:wsu=\"", ">"),
                                  Between(Between(msg, "<wsse:BinarySecurityToken", ">"), "wsu:Id=\"", "\""),
                                  Between(Between(msg, "<soap:Body", ">"), "wsu:Id=\"", "\"")};
  ids[1] = Between(ids[1], "wsu:Id=\"", "\"");
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 4u) << msg;
  for (const std::string& id : ids) {
    EXPECT_EQ(id.size(), 37u) << id;
    EXPECT_TRUE(id.starts_with("_")) << id;
  }
  EXPECT_TRUE(test::stsfake::VerifyWSSecurity(msg));
}

TEST(SignSOAP, KindsOfSigner) {
  const std::string token = Data("token.xml");
  // Bearer: timestamp and assertion, nothing signed.
  {
    auto s = std::make_shared<Signer>();
    s->Token = token;
    const std::string msg = LoginByToken(s);
    EXPECT_NE(msg.find("<wsu:Timestamp"), std::string::npos) << msg;
    EXPECT_NE(msg.find(token), std::string::npos);
    EXPECT_EQ(msg.find("Signature"), std::string::npos);
    EXPECT_NE(msg.find("<LoginByToken xmlns=\"urn:trel25\">"), std::string::npos) << msg;
  }
  // A key without a chain: the token is presented and referred to by its ID, in a token request too.
  {
    TLSCertificate keyOnly = TestCertificate();
    keyOnly.Certificate.clear();
    Client c(nullptr);
    auto capture = std::make_shared<Capture>();
    c.RoundTripper = capture;
    (void)c.Issue(Context::Background(), TokenRequest{.Certificate = keyOnly, .Token = token});
    const std::string& msg = capture->message;
    EXPECT_EQ(msg.find("BinarySecurityToken"), std::string::npos);
    EXPECT_NE(msg.find("</wsu:Timestamp>" + token), std::string::npos) << msg;
    EXPECT_NE(msg.find(">_4b7e2c1a-0d6f-4e8a-9c3b-5f1d2e3a4b5c</wsse:KeyIdentifier>"), std::string::npos);
    EXPECT_TRUE(test::stsfake::VerifyWSSecurity(msg, Data("cert.pem")));
  }
  // The administration service's log-in body is signed in its own canonical form.
  {
    Fixed f;
    SignerPtr s = HolderOfKey(f);
    xml::Value body = xml::Value::Zero(ssoadmin::methods::desc::LoginBody);
    soap::Header h;
    h.SecuritySigner = s;
    soap::Envelope env;
    env.Header = h;
    env.Body = body;
    const std::string msg = Must(s->Sign(env));
    EXPECT_NE(msg.find("wsu:Id=\"_00000000-0000-4000-8000-000000000002\"></soap:Body>"), std::string::npos) << msg;
    EXPECT_TRUE(test::stsfake::VerifyWSSecurity(msg, Data("cert.pem")));
  }
}

TEST(SignSOAP, Errors) {
  auto ec = Must(test::tls::SelfSigned({.common_name = "ec"}));
  struct Case {
    std::string name;
    std::function<void(Signer&)> setup;
    xml::Value body;
    std::string want;
  };
  trel25::types::LoginByToken login{.This = {.Type = "SessionManager", .Value = "SessionManager"}};
  xml::Value loginBody = xml::Value::Zero(trel25::methods::desc::LoginByTokenBody);
  loginBody.FieldByName("Req")->SetElem(login.ToValue());
  const std::vector<Case> cases = {
      {"elliptic-curve key",
       [&](Signer& s) { s.Certificate = Must(X509KeyPair(ec.cert_pem, ec.key_pem)); },
       loginBody,
       "sts: rsa.PrivateKey is required"},
      {"token without a root element",
       [](Signer& s) {
         s.Certificate = TestCertificate();
         s.Token = "<saml2:Assertion";
       },
       loginBody,
       "XML syntax error on line 1: Couldn't find end of Start Tag Assertion line 1"},
      {"a body without canonical form",
       [](Signer& s) { s.Certificate = TestCertificate(); },
       xml::Value::Zero(trel25::methods::desc::LogoutBody),
       "sts: a methods.LogoutBody body has no canonical form to sign"},
  };
  for (const Case& c : cases) {
    Signer s;
    s.Token = Data("token.xml");
    c.setup(s);
    soap::Envelope env;
    env.Body = c.body;
    auto r = s.Sign(env);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

// ---- "SIGN" header --------------------------------------------------------------------------

std::string Gunzip(std::string_view z) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::string out(1 << 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

TEST(SignHTTP, GoldenHeader) {
  Fixed f;
  SignerPtr s = HolderOfKey(f);
  auto h = Must(s->HTTPHeader("POST", "https://Crv.Zeltor.TEST:443/rest/com/brannix/omnex/session?x=1", "{\"a\":1}",
                              "1797517807123:42"));
  Golden("sign-header.txt", h.Header + "\n");
  Golden("sign-string.bin", h.StringToSign);

  const std::string token = Between(h.Header, "token=\"", "\"");
  EXPECT_EQ(Gunzip([&] {
              auto b = Must(platform::encoding::Base64Decode(token));
              return std::string(b.begin(), b.end());
            }()),
            s->Token);
  auto sig = Must(platform::encoding::Base64Decode(Between(h.Header, "signature=\"", "\"")));
  EXPECT_TRUE(internal::VerifySHA256(s->Certificate->PrivateKey.get(), h.StringToSign,
                                     {reinterpret_cast<const char*>(sig.data()), sig.size()}));
  EXPECT_TRUE(h.Header.starts_with("SIGN token=\""));
  EXPECT_NE(h.Header.find("\", signature_alg=\"RSA-SHA256\", signature=\""), std::string::npos);
}

TEST(SignHTTP, StringToSign) {
  Fixed f;
  SignerPtr s = HolderOfKey(f);
  const std::string emptyDigest = internal::SHA256("");
  struct Case {
    std::string url, host, port;
  };
  for (const Case& c : std::vector<Case>{
           {"https://Crv.Zeltor.TEST:8443/a%20b?q=1", "crv.zeltor.test", "8443"},
           {"https://Crv.Zeltor.TEST/rest", "crv.zeltor.test", "80"},
           {"https://[FE80::AB:CD]:9443/p", "[fe80::ab:cd]", "9443"},
           {"https://[::FFFF:10.0.0.1]/p", "::ffff:10.0.0.1", "80"},
           {"http://10.1.2.3:8080/p", "10.1.2.3", "8080"},
       }) {
    auto h = Must(s->HTTPHeader("GET", c.url, "", "7:1"));
    const std::string path = c.url.find("a%20b") != std::string::npos ? "/a b" : c.url.substr(c.url.rfind('/'));
    EXPECT_EQ(h.StringToSign, "7:1\nGET\n" + path + "\n" + c.host + "\n" + c.port + "\n" + emptyDigest + "\n") << c.url;
    EXPECT_NE(h.Header.find("bodyhash=\"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\""), std::string::npos);
  }
}

TEST(SignHTTP, SignRequest) {
  Fixed f;
  // Bearer: the token only.
  {
    Signer bearer;
    bearer.Token = "<t/>";
    platform::http::client::Request req{.method = "POST", .url = "https://h/p", .body = "x"};
    req.headers.Set("Authorization", "Basic old");
    ASSERT_TRUE(bearer.SignRequest(req));
    EXPECT_EQ(*req.headers.Get("Authorization"),
              "SIGN token=\"" + B64(internal::Gzip("<t/>")) + "\"");
  }
  SignerPtr s = HolderOfKey(f);
  // A body that can be read again is signed; one that cannot counts as empty.
  {
    platform::io::StringReader src("{\"k\":2}");
    platform::http::client::Request req{.method = "POST", .url = "https://h/p"};
    req.body_source = &src;
    req.rewind_body = [&] {
      src = platform::io::StringReader("{\"k\":2}");
      return true;
    };
    ASSERT_TRUE(s->SignRequest(req));
    EXPECT_NE(req.headers.Get("Authorization")->find("bodyhash=\"" + B64(internal::SHA256("{\"k\":2}")) + "\""),
              std::string::npos);
    std::string again(7, '\0');
    EXPECT_EQ(src.Read(again).n, 7u);  // rewound for the sender
    req.rewind_body = nullptr;
    ASSERT_TRUE(s->SignRequest(req));
    EXPECT_NE(req.headers.Get("Authorization")->find("bodyhash=\"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=\""),
              std::string::npos);
    req.rewind_body = [] { return false; };
    auto r = s->SignRequest(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "sts: getting http.Request body: the body cannot be rewound");
  }
  // The form REST clients adapt to: (method, URL, body, time) into the header.
  {
    auto fn = s->HeaderFn();
    const std::string h = Must(fn("GET", "https://h/p", "", f.clock.Now()));
    EXPECT_TRUE(h.starts_with("SIGN token=\"")) << h;
    EXPECT_NE(h.find("nonce=\"1797517807123:"), std::string::npos) << h;
  }
  // Key pairs that do not belong together are refused.
  {
    auto other = Must(test::tls::SelfSigned({.common_name = "other", .rsa = true}));
    auto r = X509KeyPair(Data("cert.pem"), other.key_pem);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "sts: the private key does not match the certificate");
    EXPECT_FALSE(X509KeyPair("", Data("key.pem")));
    EXPECT_FALSE(X509KeyPair(Data("cert.pem"), ""));
  }
  // Two nonces of one millisecond differ; an elliptic-curve key is refused.
  EXPECT_NE(NewNonce(f.clock.Now()), NewNonce(f.clock.Now()));
  EXPECT_TRUE(NewNonce(f.clock.Now()).starts_with("1797517807123:"));
  auto ec = Must(test::tls::SelfSigned({.common_name = "ec"}));
  Signer ecs;
  ecs.Certificate = Must(X509KeyPair(ec.cert_pem, ec.key_pem));
  platform::http::client::Request req{.method = "GET", .url = "https://h/p"};
  auto r = ecs.SignRequest(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sts: rsa.PrivateKey is required to sign http.Request");
  EXPECT_FALSE(req.headers.Get("Authorization"));
}

}  // namespace
}  // namespace signer_test
}  // namespace zt::trelkit::sts
