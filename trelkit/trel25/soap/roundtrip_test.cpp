// SOAP calls against the scripted peer on the real wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <regex>
#include <thread>

#include "platform/http/client/client.h"
#include "platform/strings/strings.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"
#include "trelkit/trel25/debug/debug.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/records_test.h"

namespace zt::trelkit::trel25::soap {
namespace roundtrip_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using test::Must;
using test::MustOk;
using xml::Value;
namespace peer = test::soappeer;
namespace tls = test::tls;
namespace rec = testrec;
namespace errors = platform::errors;

URL MustURL(std::string_view text) {
  return Must(platform::url::Parse(text));
}

peer::Step Times(peer::Step s, size_t n) {
  s.times = n;
  return s;
}

const tls::TestCA& CA() {
  static const tls::TestCA ca = Must(tls::TestCA::Create());
  return ca;
}

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec::Register();
    Start({});
  }

  void Start(peer::Options o) {
    peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start(std::move(o))));
    client_ = NewClient(MustURL(peer_->URL("/sdk")), false);
    client_->Namespace = "urn:trel25";
    client_->Version = "4.2.0.0";
    if (!peer_->CAPem().empty()) MustOk(client_->SetRootCAs(Must(dir_.Write("ca.pem", peer_->CAPem()))));
  }

  // One RetrieveServiceContent call; the response body it filled.
  Status Call(Value& res, const Context& ctx = Context::Background()) {
    Value req = rec::RscRequest();
    res = Value::Zero(rec::RscBody);
    return client_->RoundTrip(ctx, req, res);
  }

  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
  ClientPtr client_;
};

constexpr std::string_view kEnvelopeStart = "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">";
constexpr std::string_view kRscBodyXML =
    "<Body><RetrieveServiceContent xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this>"
    "</RetrieveServiceContent></Body></Envelope>";

TEST_F(RoundTripTest, RequestBytesHeadersAndDecodedAnswer) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  Context ctx = Context::Background().WithValue(IDKey, std::string("zeltor-5f3a01c2-0001"));
  Value res;
  MustOk(Call(res, ctx));

  auto got = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(got.body, std::string(kXMLDeclaration) + std::string(kEnvelopeStart) +
                          "<Header xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                          "<operationID>zeltor-5f3a01c2-0001</operationID></Header>" +
                          std::string(kRscBodyXML));
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/sdk");
  EXPECT_EQ(got.ContentType(), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(got.SoapAction(), "urn:trel25/4.2.0.0");
  EXPECT_EQ(got.headers.Get("Content-Length"), std::to_string(got.body.size()));

  const Value* content = res.FieldByName("Res")->Elem();
  ASSERT_NE(content, nullptr);
  const Value& rv = content->Field(0);
  EXPECT_EQ(rv.Field(0).Field(0).Str(), "Folder");
  EXPECT_EQ(rv.Field(0).Field(1).Str(), "group-d1");
  EXPECT_EQ(rv.Field(1).Field(0).Str(), "CorvelHub");
  EXPECT_TRUE(res.FieldByName("Fault_")->IsNil());
  EXPECT_TRUE(peer_->Verify());
}

TEST_F(RoundTripTest, HeaderOnlyWhenSomethingIsInIt) {
  peer_->Expect(Times(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)), 3));
  Value res;
  // No id, no header: no Header element.
  MustOk(Call(res));
  // A header through the context: the main endpoint's empty cookie replaces its Cookie, and the
  // Action only changes SOAPAction.
  Header h;
  h.Cookie = "from-the-caller";
  h.Action = "urn:trel25/Custom";
  MustOk(Call(res, WithHeader(Context::Background(), h)));
  // The header's own ID stays when the context has none; the context's id wins otherwise.
  h.ID = "own-id";
  MustOk(Call(res, WithHeader(Context::Background(), h)));

  auto reqs = peer_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::string plain = std::string(kXMLDeclaration) + std::string(kEnvelopeStart) + std::string(kRscBodyXML);
  EXPECT_EQ(reqs[0].body, plain);
  EXPECT_EQ(reqs[1].body, plain);
  EXPECT_EQ(reqs[1].SoapAction(), "urn:trel25/Custom");
  EXPECT_FALSE(reqs[2].HeaderText("crvSessionCookie"));
  EXPECT_EQ(reqs[2].HeaderText("operationID"), "own-id");
}

TEST_F(RoundTripTest, FaultsBecomeSoapFaultErrors) {
  struct Case {
    peer::Fault fault;
    std::string want;
    const xml::TypeDescription* detail;
  };
  std::vector<Case> cases = {
      {{.detail = peer::FaultDetail("NotAuthenticated", "<privilegeId>System.View</privilegeId>")},
       "ServerFaultCode: NotAuthenticated",
       &rec::NotAuthenticated},
      {{}, "ServerFaultCode: unknown fault", nullptr},
      {{.string = "A specified parameter was not correct: name"}, "ServerFaultCode: A specified parameter was not correct: name",
       nullptr},
      // A detail naming no registered record: the fault stays, its detail is empty.
      {{.detail = peer::FaultDetail("NoSuchFaultType")}, "ServerFaultCode: unknown fault", nullptr},
  };
  for (const Case& c : cases) peer_->Expect(peer::Call("RetrieveServiceContent", peer::FaultReply(c.fault)));
  for (const Case& c : cases) {
    Value res;
    Status st = Call(res);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Message(), c.want);
    ASSERT_TRUE(IsSoapFault(st.error()));
    const Value* fault = ToSoapFault(st.error());
    EXPECT_EQ(FaultCode(*fault), "ServerFaultCode");
    const Value* held = TrelxFault(*fault);
    if (c.detail == nullptr) {
      EXPECT_EQ(held, nullptr) << c.want;
      continue;
    }
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Type(), c.detail);
    EXPECT_EQ(held->FieldByName("PrivilegeId")->Str(), "System.View");
    // The response body holds the fault as decoded.
    EXPECT_EQ(BodyFault(res)->Type(), &FaultType);
  }
  EXPECT_TRUE(peer_->Verify());
}

TEST_F(RoundTripTest, UnexpectedStatuses) {
  struct Case {
    peer::Reply reply;
    std::string want;
    bool temporary;
  };
  std::vector<Case> cases = {
      {peer::Plain(502, "<html>bad gateway</html>"), "POST \"/sdk\": 502 Bad Gateway", true},
      {peer::Plain(503), "POST \"/sdk\": 503 Service Unavailable", false},
      {peer::Plain(401, "<html><body>login first</body></html>"), "POST \"/sdk\": 401 Unauthorized", false},
      // An envelope without a fault is no answer, whatever the 500 carries.
      {peer::SoapReply(rec::kRscReplyXML, 500), "POST \"/sdk\": 500 Internal Server Error", false},
      {peer::Document(""), "EOF", false},
      {peer::Document("<html>not an envelope</html>"), "expected element type <Envelope> but have <html>", false},
      {peer::Document("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"),
       "XML syntax error", false},
  };
  for (const Case& c : cases) peer_->Expect(peer::Call("RetrieveServiceContent", c.reply));
  for (const Case& c : cases) {
    Value res;
    Status st = Call(res);
    ASSERT_FALSE(st) << c.want;
    EXPECT_THAT(st.error().Message(), HasSubstr(c.want)) << st.error().Message();
    EXPECT_EQ(IsTemporary(st.error()), c.temporary) << c.want;
    EXPECT_FALSE(IsSoapFault(st.error()));
  }
  EXPECT_TRUE(peer_->Verify());
}

TEST_F(RoundTripTest, RequestsThatCannotBeMadeAreErrors) {
  static const xml::TypeDescription mapType{.kind = xml::Kind::kMap, .name = "", .display = "map[string]string",
                                            .elem = &xml::stringType};
  static constexpr xml::FieldDescription kFields[] = {{.name = "Val", .type = &AnyType, .tag = "val,typeattr"}};
  static const xml::TypeDescription odd{.kind = xml::Kind::kStruct, .name = "Odd", .display = "types.Odd",
                                        .fields = kFields};
  Value req = Value::Zero(odd);
  req.Field(0).SetElem(Value::Zero(mapType));
  Value res = Value::Zero(rec::RscBody);
  Status st = client_->RoundTrip(Context::Background(), req, res);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("cannot encode"));

  // An endpoint URL no request can be built for.
  ClientPtr bad = NewClient(MustURL("ftp://127.0.0.1/sdk"), false);
  Value r2 = Value::Zero(rec::RscBody);
  Status st2 = bad->RoundTrip(Context::Background(), rec::RscRequest(), r2);
  ASSERT_FALSE(st2);
  EXPECT_EQ(peer_->RequestCount(), 0u);
}

class fixedSigner final : public Signer {
 public:
  explicit fixedSigner(Result<std::string> out) : out_(std::move(out)) {}
  Result<std::string> Sign(const Envelope& env) override {
    seen_header = env.Header.has_value() && env.Header->SecuritySigner != nullptr;
    seen_body = env.Body.Type();
    return out_;
  }
  bool seen_header = false;
  const xml::TypeDescription* seen_body = nullptr;

 private:
  Result<std::string> out_;
};

TEST_F(RoundTripTest, SignerWritesTheEnvelope) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  const std::string signed_env =
      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Header>signed</S:Header>"
      "<S:Body><RetrieveServiceContent xmlns=\"urn:trel25\"/></S:Body></S:Envelope>";
  auto signer = std::make_shared<fixedSigner>(signed_env);
  Header h;
  h.SecuritySigner = signer;
  h.Action = "http://docs.example/ws-trust/Issue";
  Value res;
  MustOk(Call(res, WithHeader(Context::Background(), h)));
  EXPECT_TRUE(signer->seen_header);
  EXPECT_EQ(signer->seen_body, &rec::RscBody);
  auto got = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(got.body, std::string(kXMLDeclaration) + signed_env);
  EXPECT_EQ(got.SoapAction(), "http://docs.example/ws-trust/Issue");

  // A failing signer: its error, and nothing is sent.
  h.SecuritySigner = std::make_shared<fixedSigner>(errors::Fail(errors::New("sts: rsa.PrivateKey is required")));
  Status st = Call(res, WithHeader(Context::Background(), h));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sts: rsa.PrivateKey is required");
  EXPECT_EQ(peer_->RequestCount(), 1u);
}

TEST_F(RoundTripTest, ServiceClientSendsTheSessionCookie) {
  peer_->Expect(Times(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)), 2));
  // Made before the login: no session to send.
  ClientPtr before = Must(client_->NewServiceClient("/storage/sdk", "storage"));
  client_->Jar().SetCookieHeaders(client_->URLString(), {peer::SessionCookie("\"52a1-session\"")});
  ClientPtr after = Must(client_->NewServiceClient("/storage/sdk", "storage"));
  EXPECT_EQ(after->SessionCookie(), "\"52a1-session\"");
  EXPECT_EQ(after->Namespace, "urn:storage");

  Value res = Value::Zero(rec::RscBody);
  MustOk(before->RoundTrip(Context::Background(), rec::RscRequest(), res));
  MustOk(after->RoundTrip(Context::Background(), rec::RscRequest(), res));
  auto reqs = peer_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/storage/sdk");
  EXPECT_FALSE(reqs[0].HeaderText("crvSessionCookie"));
  // The service's default SOAPAction: its namespace and an empty version.
  EXPECT_EQ(reqs[0].SoapAction(), "urn:storage/");
  EXPECT_EQ(reqs[1].HeaderText("crvSessionCookie"), "&#34;52a1-session&#34;");
  // The jar's cookie goes along as an HTTP cookie too.
  EXPECT_EQ(reqs[1].Cookie(std::string(kSessionCookieName)), "\"52a1-session\"");
}

TEST_F(RoundTripTest, SessionCookieComesBackFromTheJar) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML).SetCookie(peer::SessionCookie("abc"))));
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  Value res;
  MustOk(Call(res));
  MustOk(Call(res));
  auto reqs = peer_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].Cookie(std::string(kSessionCookieName)));
  EXPECT_EQ(reqs[1].Cookie(std::string(kSessionCookieName)), "abc");
  EXPECT_EQ(client_->SessionCookie(), "");
}

TEST_F(RoundTripTest, UserAgentAndCancellation) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML).After(30s)));
  client_->UserAgent = "zeltor-test/1";
  Value res;
  MustOk(Call(res));
  EXPECT_EQ(Must(peer_->WaitRequest(0, 5s)).headers.Get("User-Agent"), "zeltor-test/1");

  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), 200ms);
  Status st = Call(res, ctx);
  cancel();
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), platform::context::DeadlineExceeded())) << st.error().Message();
}

TEST_F(RoundTripTest, ConcurrentCallsOnOneClient) {
  Start({.in_order = false});
  peer_->Expect(Times(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)), 40));
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 8; t++) {
      callers.emplace_back([&] {
        for (int i = 0; i < 5; i++) {
          Value req = rec::RscRequest();
          Value res = Value::Zero(rec::RscBody);
          if (client_->RoundTrip(Context::Background(), req, res) && !res.FieldByName("Res")->IsNil()) ok++;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), 40);
  EXPECT_TRUE(peer_->Verify());
}

// ---- Insecure cookies over plain http ----

class InsecureCookiesTest : public ::testing::Test {
 protected:
  void SetUp() override { rec::Register(); }
  void TearDown() override { unsetenv("TRELKIT_INSECURE_COOKIES"); }

  // Whether the secure session cookie that the first answer sets comes back with the second call.
  bool SentBack(const char* env, std::string_view scheme_check = "http") {
    if (env != nullptr) setenv("TRELKIT_INSECURE_COOKIES", env, 1);
    auto p = Must(peer::Peer::Start({.plain_http = true}));
    p.Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML).SetCookie(peer::SessionCookie("s1"))));
    p.Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
    ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
    EXPECT_EQ(std::string_view(c->URL().scheme), scheme_check);
    Value res = Value::Zero(rec::RscBody);
    MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
    MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
    auto reqs = p.Requests();
    return reqs.size() == 2 && reqs[1].Cookie(std::string(kSessionCookieName)) == "s1";
  }
};

TEST_F(InsecureCookiesTest, OnlyTheExactValueTrueSwitchesItOn) {
  EXPECT_TRUE(SentBack("true"));
  EXPECT_FALSE(SentBack("TRUE"));
  EXPECT_FALSE(SentBack("1"));
  EXPECT_FALSE(SentBack(nullptr));
  // An https endpoint ignores the variable.
  setenv("TRELKIT_INSECURE_COOKIES", "true", 1);
  EXPECT_FALSE(NewClient(MustURL("https://127.0.0.1:1/sdk"), false)->InsecureCookies());
  EXPECT_TRUE(NewClient(MustURL("http://127.0.0.1:1/sdk"), false)->InsecureCookies());
}

// ---- TLS: trusted authorities and thumbprints ----

class TLSTest : public ::testing::Test {
 protected:
  void SetUp() override { rec::Register(); }

  peer::Peer StartPeer(tls::KeyPair cert) {
    auto p = Must(peer::Peer::Start({.in_order = false, .tls = {.certificate = cert, .ca_pem = CA().CertPem()}}));
    p.Expect(peer::Step{.body_element = "RetrieveServiceContent", .reply = peer::SoapReply(rec::kRscReplyXML), .times = 100});
    return p;
  }

  static Status Call(Client& c) {
    Value res = Value::Zero(rec::RscBody);
    return c.RoundTrip(Context::Background(), rec::RscRequest(), res);
  }

  std::string CAFile() { return Must(dir_.Write("ca.pem", CA().CertPem())); }

  test::TempDir dir_;
};

tls::KeyPair Loopback() { return Must(CA().Issue({.ip_addresses = {"127.0.0.1"}})); }

TEST_F(TLSTest, ThumbprintIsTheFallbackForUntrustedServers) {
  tls::KeyPair cert = Loopback();
  auto p = StartPeer(cert);
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  const std::string address = p.Address();

  // Not trusted, nothing pinned: the handshake's error.
  Status st = Call(*c);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), Not(HasSubstr("thumbprint")));

  // A pin that does not match.
  const std::string wrong = "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD";
  c->SetThumbprint(address, wrong);
  st = Call(*c);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              HasSubstr("host \"" + address + "\" thumbprint does not match \"" + wrong + "\""));

  // The same thumbprint in lower case or without colons never matches.
  std::string tp = ThumbprintSHA1(cert.cert_pem);
  ASSERT_EQ(tp, tls::Sha1Thumbprint(cert.cert_pem));
  ASSERT_EQ(tp.size(), 59u);
  std::string lower = platform::strings::ToLower(tp);
  c->SetThumbprint(address, lower);
  EXPECT_FALSE(Call(*c));

  c->SetThumbprint(address, tp);
  MustOk(Call(*c));

  // Unpinned again: new connections fail.
  c->CloseIdleConnections();
  c->SetThumbprint(address, "");
  EXPECT_EQ(c->Thumbprint(address), "");
  EXPECT_FALSE(Call(*c));
}

TEST_F(TLSTest, AVerifyingServerIsNeverCompared) {
  auto p = StartPeer(Loopback());
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  MustOk(c->SetRootCAs(CAFile()));
  c->SetThumbprint(p.Address(), "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD");
  MustOk(Call(*c));
}

TEST_F(TLSTest, HostNameMismatchFallsBackToThePin) {
  tls::KeyPair other = Must(CA().Issue({.dns_names = {"mgmt.example"}}));
  auto p = StartPeer(other);
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  MustOk(c->SetRootCAs(CAFile()));
  Status st = Call(*c);
  ASSERT_FALSE(st);
  c->SetThumbprint(p.Address(), ThumbprintSHA1(other.cert_pem));
  MustOk(Call(*c));
}

TEST_F(TLSTest, ExpiredCertificateFailsEvenWhenPinned) {
  auto now = std::chrono::system_clock::now();
  tls::KeyPair expired = Must(CA().Issue({.ip_addresses = {"127.0.0.1"},
                                          .not_before = now - std::chrono::hours(48),
                                          .not_after = now - std::chrono::hours(1)}));
  auto p = StartPeer(expired);
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  c->SetThumbprint(p.Address(), ThumbprintSHA1(expired.cert_pem));
  Status st = Call(*c);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("expired"));
  MustOk(c->SetRootCAs(CAFile()));
  EXPECT_FALSE(Call(*c));
}

TEST_F(TLSTest, RootCAs) {
  auto p = StartPeer(Loopback());
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  std::string junk = Must(dir_.Write("junk.pem", "not a certificate\n"));
  // Errors change nothing.
  Status st = c->SetRootCAs(CAFile() + ":" + junk);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid certificate '" + junk + "', cannot be used as a trusted CA certificate");
  ASSERT_NE(errors::As<InvalidCACertificate>(st.error()), nullptr);
  st = c->SetRootCAs(CAFile() + ":" + (dir_.path() / "missing.pem").string());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("missing.pem"));
  EXPECT_FALSE(Call(*c));

  MustOk(c->SetRootCAs(CAFile()));
  MustOk(Call(*c));

  // An empty list trusts nothing; only a pin lets the client through then.
  MustOk(c->SetRootCAs(""));
  EXPECT_FALSE(Call(*c));
  c->SetThumbprint(p.Address(), p.Thumbprint());
  MustOk(Call(*c));
}

// The process-wide default authorities serve every client without roots of its own; a client's
// own roots replace them.
TEST_F(TLSTest, DefaultRootCAsWithoutRootsOfItsOwn) {
  auto p = StartPeer(Loopback());
  EXPECT_FALSE(Call(*NewClient(MustURL(p.URL("/sdk")), false)));
  auto undo = DefaultRootCAs().Override({CA().CertPem()});
  MustOk(Call(*NewClient(MustURL(p.URL("/sdk")), false)));
  ClientPtr own = NewClient(MustURL(p.URL("/sdk")), false);
  MustOk(own->SetRootCAs(Must(dir_.Write("other.pem", Must(tls::TestCA::Create("other")).CertPem()))));
  EXPECT_FALSE(Call(*own));
}

TEST_F(TLSTest, InsecureClientChecksNothing) {
  auto p = StartPeer(Must(tls::SelfSigned({.dns_names = {"elsewhere.example"}})));
  MustOk(Call(*NewClient(MustURL(p.URL("/sdk")), true)));
  EXPECT_FALSE(Call(*NewClient(MustURL(p.URL("/sdk")), false)));
}

TEST_F(TLSTest, ServiceClientsShareTheTLSSettings) {
  tls::KeyPair client_cert = Must(CA().Issue({.client = true, .common_name = "zeltor"}));
  auto p = Must(peer::Peer::Start({.in_order = false,
                                   .tls = {.certificate = Loopback(), .ca_pem = CA().CertPem(),
                                           .client_ca_pem = CA().CertPem()}}));
  p.Expect(peer::Step{.body_element = "RetrieveServiceContent", .reply = peer::SoapReply(rec::kRscReplyXML), .times = 100});
  ClientPtr parent = NewClient(MustURL(p.URL("/sdk")), false);
  ClientPtr service = Must(parent->NewServiceClient("/policy/sdk", "policy"));
  // Set through the service client, effective for the parent too.
  MustOk(service->SetRootCAs(CAFile()));
  EXPECT_FALSE(Call(*parent));  // no client certificate yet
  MustOk(service->SetCertificate({client_cert.cert_pem, client_cert.key_pem}));
  ASSERT_TRUE(parent->Certificate());
  EXPECT_EQ(parent->Certificate()->CertPEM, client_cert.cert_pem);
  MustOk(Call(*parent));
  MustOk(Call(*service));
  // A certificate without its key is refused and changes nothing.
  tls::KeyPair other = Must(CA().Issue({.client = true}));
  EXPECT_FALSE(parent->SetCertificate({client_cert.cert_pem, other.key_pem}));
  EXPECT_EQ(parent->Certificate()->CertPEM, client_cert.cert_pem);
  // The insecure switch is shared as well.
  service->DefaultTransport().TLSClientConfig()->SetInsecureSkipVerify(true);
  EXPECT_TRUE(parent->DefaultTransport().TLSClientConfig()->InsecureSkipVerify());
}

TEST_F(TLSTest, ServiceClientCopiesThePins) {
  tls::KeyPair cert = Loopback();
  auto p = StartPeer(cert);
  ClientPtr parent = NewClient(MustURL(p.URL("/sdk")), false);
  parent->SetThumbprint(p.Address(), ThumbprintSHA1(cert.cert_pem));
  ClientPtr service = Must(parent->NewServiceClient("/lookup/sdk", "lookup"));
  parent->SetThumbprint(p.Address(), "");
  // The copy was taken when the service client was made.
  MustOk(Call(*service));
  EXPECT_FALSE(Call(*parent));
}

// ---- Trace ----

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec::Register();
    provider_ = std::make_shared<debug::MemoryProvider>();
    debug::SetProvider(provider_);
  }
  void TearDown() override { debug::SetProvider(nullptr); }

  std::shared_ptr<debug::MemoryProvider> provider_;
};

TEST_F(TraceTest, SinksPerRoundTripAndMaskedSecrets) {
  auto p = Must(peer::Peer::Start({.plain_http = true}));
  p.Expect(Times(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)), 2));
  p.Expect(peer::Call("Login", peer::SoapReply("<LoginResponse xmlns=\"urn:trel25\"><returnval><key>52a1-key</key>"
                                               "<userName>admin</userName></returnval></LoginResponse>")
                                   .SetCookie(peer::SessionCookie("cookie-secret"))));
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  c->Namespace = "urn:trel25";
  c->Version = "4.2.0.0";
  auto names = provider_->Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string cn = names[0].substr(0, names[0].find('-'));
  EXPECT_EQ(names[0], cn + "-client.log");

  Value res = Value::Zero(rec::RscBody);
  MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
  MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
  Value login = rec::LoginRequest("admin", "S3cret!pw");
  login.Field(0).Elem()->Field(3).SetStr("ticket-secret");
  Value lres = Value::Zero(rec::LoginBody);
  MustOk(c->RoundTrip(Context::Background(), login, lres));

  names = provider_->Names();
  ASSERT_EQ(names.size(), 13u);
  EXPECT_THAT(std::vector<std::string>(names.begin() + 9, names.end()),
              ElementsAre(cn + "-0003.req.headers", cn + "-0003.req.xml", cn + "-0003.res.headers",
                          cn + "-0003.res.xml"));

  // What the peer got is unmasked; the trace is masked.
  auto sent = p.Requests()[2].body;
  EXPECT_THAT(sent, HasSubstr("<password>S3cret!pw</password>"));
  std::string req_xml = provider_->Content(cn + "-0003.req.xml");
  EXPECT_EQ(req_xml, debug::Scrub(sent, std::vector<std::string>{"ticketKey"}));
  EXPECT_THAT(req_xml, Not(HasSubstr("S3cret!pw")));
  EXPECT_THAT(req_xml, Not(HasSubstr("ticket-secret")));
  EXPECT_THAT(req_xml, HasSubstr("<userName>admin</userName>"));
  std::string res_xml = provider_->Content(cn + "-0003.res.xml");
  EXPECT_THAT(res_xml, HasSubstr("<userName>admin</userName>"));
  EXPECT_THAT(res_xml, Not(HasSubstr("52a1-key")));
  std::string res_headers = provider_->Content(cn + "-0003.res.headers");
  EXPECT_THAT(res_headers, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(res_headers, Not(HasSubstr("cookie-secret")));
  EXPECT_THAT(provider_->Content(cn + "-0003.req.headers"), HasSubstr("POST /sdk HTTP/1.1\r\n"));
  EXPECT_THAT(provider_->Content(cn + "-0001.res.xml"), HasSubstr("CorvelHub"));

  // One line per round trip: time, number, elapsed milliseconds in six places, the body type.
  std::string log = provider_->Content(cn + "-client.log");
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{9} - 000[123]: [ \d]{5}\dms \(methods\.\w+Body\)\n)");
  auto begin = std::sregex_iterator(log.begin(), log.end(), line);
  EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 3) << log;
  EXPECT_THAT(log, HasSubstr(" - 0003: ")) << log;
  EXPECT_THAT(log, HasSubstr("ms (methods.LoginBody)\n"));
}

TEST_F(TraceTest, PlainExchangesTraceTheirKind) {
  auto p = Must(peer::Peer::Start({.plain_http = true}));
  p.Serve("POST", "/rest/session", peer::Document(R"({"value":"s-1","password":"echo"})", "application/json"));
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  const std::string cn = provider_->Names()[0].substr(0, provider_->Names()[0].find('-'));
  platform::http::client::Request r;
  r.method = "POST";
  r.url = p.URL("/rest/session?token=hidden");
  r.headers.Set("Accept", "application/json");
  r.headers.Set("brannix-api-session-id", "sid-secret");
  r.body = R"({"user":"admin","password":"pw-secret"})";
  std::string got;
  MustOk(c->Do(Context::Background(), r, [&](Response& res) -> Status {
    EXPECT_EQ(res.StatusCode, 200);
    std::array<char, 7> buf{};
    for (;;) {
      auto rr = res.Body->Read(buf);
      got.append(buf.data(), rr.n);
      if (rr.err) return platform::io::IsEndOfInput(*rr.err) ? Status{} : errors::Fail(*rr.err);
    }
  }));
  EXPECT_EQ(got, R"({"value":"s-1","password":"echo"})");
  EXPECT_EQ(provider_->Content(cn + "-0001.req.json"), R"({"user":"admin","password":"********"})");
  EXPECT_EQ(provider_->Content(cn + "-0001.res.json"), R"({"value":"s-1","password":"********"})");
  std::string head = provider_->Content(cn + "-0001.req.headers");
  EXPECT_THAT(head, HasSubstr("Accept: application/json\r\n"));
  EXPECT_THAT(head, Not(HasSubstr("sid-secret")));
  std::string log = provider_->Content(cn + "-client.log");
  EXPECT_THAT(log, HasSubstr("ms (POST " + p.URL("/rest/session") + ")\n"));
  EXPECT_THAT(log, Not(HasSubstr("hidden")));
}

TEST_F(TraceTest, ReplaceableTraceFunction) {
  std::vector<std::string> kinds;
  SetTrace([&](platform::io::Reader& body, debug::WriteCloser& sink, std::string_view kind) {
    kinds.emplace_back(kind);
    return debug::NewTeeReader(body, sink);
  });
  auto p = Must(peer::Peer::Start({.plain_http = true}));
  p.Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  Value res = Value::Zero(rec::RscBody);
  MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
  SetTrace(nullptr);
  EXPECT_EQ(kinds, (std::vector<std::string>{"xml", "xml"}));
}

TEST_F(TraceTest, NoProviderNoTrace) {
  debug::SetProvider(nullptr);
  auto p = Must(peer::Peer::Start({.plain_http = true}));
  p.Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(rec::kRscReplyXML)));
  ClientPtr c = NewClient(MustURL(p.URL("/sdk")), false);
  Value res = Value::Zero(rec::RscBody);
  MustOk(c->RoundTrip(Context::Background(), rec::RscRequest(), res));
  EXPECT_TRUE(provider_->Names().empty());
}

}  // namespace
}  // namespace roundtrip_test
}  // namespace zt::trelkit::trel25::soap
