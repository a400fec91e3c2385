#include "testing/soappeer/soappeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "platform/http/client/client.h"
#include "testing/support/support.h"

namespace zt::test::soappeer {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace http = platform::http::client;
namespace context = platform::context;
namespace errors = platform::errors;

// A request body as the SOAP client writes it: declaration, unprefixed envelope, optional header.
std::string ClientBody(std::string_view element, std::string_view header = "") {
  std::string out(kXmlDeclaration);
  out += "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  if (!header.empty()) {
    out += "<Header xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\">";
    out += header;
    out += "</Header>";
  }
  out += ::fmt::format(
      "<Body><{0} xmlns=\"urn:trel25\"><_this type=\"ServiceInstance\">ServiceInstance</_this></{0}></Body>",
      element);
  out += "</Envelope>";
  return out;
}

class SoapPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartPeer({}); }

  void StartPeer(Options o) {
    peer_ = std::make_unique<Peer>(Must(Peer::Start(std::move(o))));
    http::Options co;
    co.tls.system_roots = false;
    if (!peer_->CAPem().empty()) co.tls.ca_pems = {peer_->CAPem()};
    co.cookies = jar_;
    client_ = std::make_unique<http::Client>(Must(http::Client::Create(std::move(co))));
  }

  Result<http::Response> Post(std::string body, std::string action = "urn:trel25/8.0.1.0",
                              const Context& ctx = Context::Background()) const {
    http::Request r;
    r.method = "POST";
    r.url = peer_->URL("/sdk");
    r.headers.Set("Content-Type", std::string(kRequestContentType));
    r.headers.Set("SOAPAction", std::move(action));
    r.body = std::move(body);
    return client_->Do(ctx, r);
  }

  Result<http::Response> Get(std::string path) const {
    http::Request r;
    r.url = peer_->URL(path);
    return client_->Do(Context::Background(), r);
  }

  std::shared_ptr<http::CookieJar> jar_ = std::make_shared<http::CookieJar>();
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<http::Client> client_;
};

TEST(SoapPeerEnvelope, FaultEnvelopeBytes) {
  Fault f{.string = "Cannot complete login due to an incorrect user name or password.",
          .detail = FaultDetail("InvalidLogin")};
  EXPECT_EQ(FaultEnvelope(f),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
            " xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
            " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            "<soapenv:Body>\n"
            "<soapenv:Fault><faultcode>ServerFaultCode</faultcode>"
            "<faultstring>Cannot complete login due to an incorrect user name or password.</faultstring>"
            "<detail><InvalidLoginFault xmlns=\"urn:trel25\" xsi:type=\"InvalidLogin\"></InvalidLoginFault>"
            "</detail></soapenv:Fault>\n"
            "</soapenv:Body>\n"
            "</soapenv:Envelope>");
  // Text is escaped; no detail means no <detail> element.
  EXPECT_EQ(
      FaultElement({.code = "Client", .string = "a<b & \"c\""}),
      "<soapenv:Fault><faultcode>Client</faultcode><faultstring>a&lt;b &amp; &quot;c&quot;</faultstring>"
      "</soapenv:Fault>");
}

TEST(SoapPeerEnvelope, ScansRequestEnvelopes) {
  struct Case {
    std::string name;
    std::string envelope;
    std::string body_element;
    bool has_header;
    std::optional<std::string> operation_id;
  };
  const std::vector<Case> cases = {
      {"client form without header", ClientBody("RetrieveServiceContent"), "RetrieveServiceContent", false,
       std::nullopt},
      {"client form with header",
       ClientBody("Login", "<crvSessionCookie>s1</crvSessionCookie><operationID>op-7</operationID>"), "Login",
       true, "op-7"},
      {"prefixed signer form with comments and whitespace",
       "<?xml version=\"1.0\"?>\n<!-- a > comment --><soap:Envelope xmlns:soap=\"x\">\n <soap:Header>"
       "<wsse:Security a=\"1>2\"><t>x</t></wsse:Security><operationID/></soap:Header>\n"
       " <soap:Body wsu:Id=\"b\">\n  <ns:Issue xmlns:ns=\"urn:t\"/></soap:Body></soap:Envelope>",
       "Issue", true, ""},
      // An element named Body deeper down is not the envelope's Body.
      {"nested Body is not the envelope body",
       "<Envelope><Header><x><Body><Wrong/></Body></x></Header><Body><Right/></Body></Envelope>", "Right",
       true, std::nullopt},
      {"empty body", "<Envelope><Body/></Envelope>", "", false, std::nullopt},
      {"not xml", "hello", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BodyElement(c.envelope), c.body_element);
    EXPECT_EQ(HasHeader(c.envelope), c.has_header);
    EXPECT_EQ(HeaderText(c.envelope, "operationID"), c.operation_id);
  }
}

TEST_F(SoapPeerTest, AnswersScriptInOrderAndRecordsExactBytes) {
  peer_->Expect(Call("RetrieveServiceContent", SoapReply("<RetrieveServiceContentResponse/>")));
  Step login = Call("Login", SoapReply("<LoginResponse/>").SetCookie(SessionCookie("\"52ab\"")));
  login.soap_action = "urn:trel25/8.0.1.0";
  peer_->Expect(std::move(login));
  peer_->Expect(Call("Logout", FaultReply({.string = "gone", .detail = FaultDetail("NotAuthenticated")})));

  std::string first = ClientBody("RetrieveServiceContent");
  auto r1 = Must(Post(first));
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.headers.GetOr("Content-Type", ""), kResponseContentType);
  EXPECT_EQ(r1.body, Envelope("<RetrieveServiceContentResponse/>"));

  auto r2 = Must(Post(ClientBody("Login", "<operationID>op-1</operationID>")));
  EXPECT_EQ(r2.status, 200);
  EXPECT_EQ(r2.headers.GetOr("Set-Cookie", ""), "brannix_soap_session=\"52ab\"; Path=/; HttpOnly; Secure");

  auto r3 = Must(Post(ClientBody("Logout")));
  EXPECT_EQ(r3.status, 500);
  EXPECT_EQ(r3.body, FaultEnvelope({.string = "gone", .detail = FaultDetail("NotAuthenticated")}));

  MustOk(peer_->Verify());
  auto reqs = peer_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, first);  // the exact bytes
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/sdk");
  EXPECT_EQ(reqs[0].ContentType(), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(reqs[0].SoapAction(), "urn:trel25/8.0.1.0");
  EXPECT_EQ(reqs[0].headers.GetOr("User-Agent", ""), "zeltorsvc");
  EXPECT_EQ(reqs[1].HeaderText("operationID"), "op-1");
  // The session cookie comes back with the next request.
  EXPECT_EQ(reqs[1].Cookie("brannix_soap_session"), std::nullopt);
  EXPECT_EQ(reqs[2].Cookie("brannix_soap_session"), "\"52ab\"");
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].index, i);
    EXPECT_EQ(reqs[i].step, i);
    EXPECT_TRUE(reqs[i].matched);
    EXPECT_EQ(reqs[i].outcome, Outcome::kAnswered);
  }
}

TEST_F(SoapPeerTest, UnmatchedRequestsAnswerFaultAndAreReported) {
  Step login = Call("Login", SoapReply("<LoginResponse/>"));
  login.soap_action = "urn:trel25/8.0.1.0";
  peer_->Expect(std::move(login));
  peer_->Expect(Call("Logout", SoapReply("<LogoutResponse/>")));

  // Out of order, then the right element with the wrong SOAPAction: both refused, the step waits.
  auto bad1 = Must(Post(ClientBody("Logout")));
  auto bad2 = Must(Post(ClientBody("Login"), "urn:trel25/7.0"));
  for (const auto& bad : {bad1, bad2}) {
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.headers.GetOr("Content-Type", ""), kResponseContentType);
    EXPECT_THAT(bad.body, HasSubstr("<faultcode>ServerFaultCode</faultcode>"));
    EXPECT_EQ(BodyElement(bad.body), "Fault");
  }
  EXPECT_EQ(Must(Post(ClientBody("Login"))).status, 200);

  auto failures = peer_->Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_THAT(failures[0], HasSubstr("request 0: POST /sdk"));
  EXPECT_THAT(failures[0], HasSubstr("body element \"Logout\""));
  EXPECT_THAT(failures[0], HasSubstr("expected: POST * Login [SOAPAction urn:trel25/8.0.1.0]"));
  EXPECT_THAT(failures[1], HasSubstr("SOAPAction \"urn:trel25/7.0\""));
  auto unmatched = peer_->Unmatched();
  ASSERT_EQ(unmatched.size(), 2u);
  EXPECT_EQ(unmatched[0].index, 0u);
  EXPECT_EQ(unmatched[0].step, std::nullopt);
  EXPECT_EQ(unmatched[1].index, 1u);

  // Verify names both the failures and the step never used.
  EXPECT_EQ(peer_->Remaining(), 1u);
  auto st = peer_->Verify();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("request 0"));
  EXPECT_THAT(st.error().Message(), HasSubstr("step 1 (POST * Logout) used 0 of 1 times"));

  // Past the end of the script everything is unmatched.
  EXPECT_EQ(Must(Post(ClientBody("Logout"))).status, 200);
  EXPECT_EQ(Must(Post(ClientBody("Logout"))).status, 500);
  EXPECT_THAT(peer_->Failures().back(), HasSubstr("expected: no more requests"));
}

TEST_F(SoapPeerTest, StandingDocumentsPredicatesAndRespondCallbacks) {
  peer_->ServeDocument("/sdk/trelxServiceVersions.xml", "<namespaces version=\"1.0\"/>");
  Step step;
  step.path = "/sdk";
  step.times = 2;
  step.match = [](const Recorded& r) { return r.body.find("<_this") != std::string::npos; };
  step.respond = [](const Recorded& r) { return SoapReply("<" + r.BodyElement() + "Response/>"); };
  peer_->Expect(std::move(step));

  // Documents are served at any point of the script, as often as asked.
  for (int i = 0; i < 2; ++i) {
    auto doc = Must(Get("/sdk/trelxServiceVersions.xml"));
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "<namespaces version=\"1.0\"/>");
    EXPECT_EQ(doc.headers.GetOr("Content-Type", ""), "text/xml; charset=utf-8");
  }
  EXPECT_EQ(Must(Post(ClientBody("A"))).body, Envelope("<AResponse/>"));
  EXPECT_EQ(Must(Post("<Envelope><Body><B/></Body></Envelope>")).status, 500);  // predicate refuses
  EXPECT_EQ(Must(Post(ClientBody("C"))).body, Envelope("<CResponse/>"));
  // A GET of the path that the script serves with POSTs is unmatched.
  EXPECT_EQ(Must(Get("/sdk")).status, 500);
  MustOk(peer_->WaitDone(30s));
  EXPECT_EQ(peer_->Failures().size(), 2u);
  auto reqs = peer_->Requests();
  EXPECT_EQ(reqs[0].route, "/sdk/trelxServiceVersions.xml");
  EXPECT_EQ(reqs[0].step, std::nullopt);
  EXPECT_EQ(reqs[2].step, 0u);
}

TEST_F(SoapPeerTest, AnyOrderServesConcurrentCallers) {
  StartPeer({.in_order = false});
  constexpr int kCallers = 8;
  for (int i = 0; i < kCallers; ++i) {
    peer_->Expect(Call(::fmt::format("Op{}", i), SoapReply(::fmt::format("<Op{}Response/>", i))));
  }
  std::vector<std::string> got(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = kCallers - 1; i >= 0; --i) {
      callers.emplace_back([&, i] {
        auto r = Post(ClientBody(::fmt::format("Op{}", i)));
        got[i] = r ? r->body : r.error().Message();
      });
    }
  }
  for (int i = 0; i < kCallers; ++i)
    EXPECT_EQ(got[i], Envelope(::fmt::format("<Op{}Response/>", i)));
  MustOk(peer_->Verify());
  EXPECT_EQ(peer_->RequestCount(), size_t{kCallers});
}

TEST_F(SoapPeerTest, DelayedAnswerHitsClientDeadline) {
  peer_->Expect(Call("WaitForUpdatesEx", SoapReply("<WaitForUpdatesExResponse/>").After(60s)));
  // Long enough for the connection and the request to reach the peer on a busy machine (which the
  // outcome below needs), far shorter than the delay.
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 1s);
  auto start = std::chrono::steady_clock::now();
  auto r = Post(ClientBody("WaitForUpdatesEx"), "urn:trel25/8.0.1.0", ctx);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded())) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The peer notices that the client went away and sends nothing.
  auto rec = Must(peer_->WaitOutcome(0, 30s));
  EXPECT_EQ(rec.outcome, Outcome::kAbandoned);
  EXPECT_EQ(rec.BodyElement(), "WaitForUpdatesEx");
}

TEST_F(SoapPeerTest, ReleaseDelayedAnswersAtOnce) {
  peer_->Expect(Call("WaitForUpdatesEx", SoapReply("<WaitForUpdatesExResponse/>").After(60s)));
  Result<http::Response> r = errors::Failf("not run");
  std::jthread caller([&] { r = Post(ClientBody("WaitForUpdatesEx")); });
  Must(peer_->WaitRequest(0, 30s));
  // The reply is held until released.
  EXPECT_FALSE(peer_->WaitOutcome(0, 20ms));
  peer_->ReleaseDelayed();
  caller.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, Envelope("<WaitForUpdatesExResponse/>"));
  EXPECT_EQ(Must(peer_->WaitOutcome(0, 30s)).outcome, Outcome::kAnswered);
}

TEST_F(SoapPeerTest, DroppedReplyFailsTheClient) {
  peer_->Expect(Call("Login", SoapReply("<LoginResponse/>").Dropped()));
  peer_->Expect(Call("Login", SoapReply("<LoginResponse/>")));
  auto r = Post(ClientBody("Login"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(errors::Is(r.error(), context::DeadlineExceeded()));
  EXPECT_EQ(Must(peer_->WaitOutcome(0, 30s)).outcome, Outcome::kDropped);
  // The client recovers on a new connection.
  EXPECT_EQ(Must(Post(ClientBody("Login"))).status, 200);
  MustOk(peer_->Verify());
}

TEST_F(SoapPeerTest, PlainHttpAndStatusReplies) {
  StartPeer({.plain_http = true});
  EXPECT_THAT(peer_->URL(), ::testing::StartsWith("http://127.0.0.1:"));
  peer_->Expect(Call("Login", Plain(401, "<html>no</html>")));
  peer_->Expect(Call("Login", Plain(503)));
  auto r1 = Must(Post(ClientBody("Login")));
  EXPECT_EQ(r1.status, 401);
  EXPECT_EQ(r1.body, "<html>no</html>");
  EXPECT_EQ(r1.headers.GetOr("Content-Type", ""), "text/html; charset=utf-8");
  auto r2 = Must(Post(ClientBody("Login")));
  EXPECT_EQ(r2.status, 503);
  EXPECT_EQ(r2.body, "");
  EXPECT_FALSE(r2.headers.Has("Content-Type"));
  MustOk(peer_->Verify());
}

}  // namespace
}  // namespace zt::test::soappeer
