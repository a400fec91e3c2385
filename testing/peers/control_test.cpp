// The peers' rule table: documents refused with their reason, rules matched against requests as
// the one address's dispatch sees them, the control file read again on the clock, and delays held
// on the clock.
#include "testing/peers/control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/file/file.h"
#include "platform/timex/fake_clock.h"
#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"

namespace zt::test::peers {
namespace {

namespace hs = ::zt::platform::http::server;
using namespace std::chrono_literals;

hs::Request Req(std::string method, std::string path, std::string body = "") {
  hs::Request r;
  r.method = std::move(method);
  r.target = path;
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

std::string Soap(std::string_view method) {
  return soappeer::Envelope("<" + std::string(method) +
                            " xmlns=\"urn:trel25\"><_this type=\"X\">x</_this></" + std::string(method) +
                            ">");
}

TEST(ControlRules, RefusedDocumentsNameTheRuleAndTheReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"([])", "not a JSON object"},
      {R"({"rules": [)", ""},
      {R"({"rule": []})", "the document: unknown member \"rule\""},
      {R"({"rules": {"path": "/a"}})", "cannot unmarshal object"},
      {R"({"rules": [{"path": "/a", "status": 500}, {"status": 500}]})",
       "rules[1]: a rule of service \"rest\" needs a path"},
      {R"({"rules": [{"path": "/a", "stauts": 500}]})", "rules[0]: unknown member \"stauts\""},
      {R"({"rules": [{"service": "simulator", "fault": {"name": "X", "text": "t"}}]})",
       "rules[0].fault: unknown member \"text\""},
      {R"({"rules": [{"service": "sim", "status": 500}]})",
       "rules[0]: service \"sim\": not one of rest, simulator, agent-manager, token-service, lookup, "
       "sso-admin"},
      {R"({"rules": [{"path": "/a"}]})", "rules[0]: nothing to do"},
      {R"({"rules": [{"path": "a", "status": 500}]})", "path \"a\": not absolute"},
      {R"({"rules": [{"path": "/a[", "status": 500}]})", "syntax error in pattern"},
      {R"({"rules": [{"path": "/a", "status": 42}]})", "status 42: not an HTTP status"},
      {R"({"rules": [{"path": "/a", "status": 500, "count": -1}]})", "count -1: negative"},
      {R"({"rules": [{"path": "/a", "delay": "5"}]})", "delay: time: missing unit in duration \"5\""},
      {R"({"rules": [{"path": "/a", "delay": "11m"}]})", "delay \"11m\": not between 0s and 10m0s"},
      {R"({"rules": [{"path": "/a", "status": "500"}]})", "into field peers.Rule.status"},
      {R"({"rules": [{"path": "/a", "fault": {"name": "X"}}]})",
       "fault: service \"rest\" is not a SOAP service"},
      {R"({"rules": [{"path": "/a", "soap_method": "Login", "status": 500}]})",
       "soap_method: service \"rest\""},
      {R"({"rules": [{"service": "simulator", "fault": {"message": "m"}}]})",
       "missing field peers.RuleFault.name"},
      {R"({"rules": [{"service": "simulator", "fault": {"name": "X"}, "answer": {"body": "b"}}]})",
       "a fault or an answer, not both"},
      {R"({"rules": [{"path": "/a", "answer": {"body": "b", "soap_body": "<x/>"}}]})",
       "body or soap_body, not both"},
      {R"({"rules": [{"grant": {"principal": "p", "entity": "*"}}]})",
       "grant: only for service \"simulator\""},
      {R"({"rules": [{"service": "simulator", "count": 1, "grant": {"principal": "p", "entity": "*"}}]})",
       "grant: a rule with a grant takes no other member but service"},
      {R"({"rules": [{"service": "simulator", "grant": {"principal": "p", "entity": "domain-c8"}}]})",
       "grant: entity \"domain-c8\": not \"Type:id\" or \"*\""},
      {R"({"rules": [{"service": "simulator", "grant": {"principal": "p", "entity": "*", "privilege": "x"}}]})",
       "rules[0].grant: unknown member \"privilege\""},
  };
  for (const Case& c : cases) {
    auto r = ParseRules(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << c.text << "\n" << r.error().Message();
  }
  auto good = Must(ParseRules(R"({"rules": [
      {"path": "/openidconnect/jwks", "method": "GET", "answer": {"body": "{}", "content_type": "application/json"},
       "count": 2, "hits": 7},
      {"service": "simulator", "soap_method": "StartProgramInGuest", "delay": "1.5s",
       "fault": {"name": "GuestOperationsUnavailable", "message": "not now"}}]})"));
  ASSERT_EQ(good.size(), 2u);
  EXPECT_EQ(good[0].answer->content_type, "application/json");
  EXPECT_EQ(good[0].count, 2);
  EXPECT_EQ(good[0].hits, 0);  // written by GET, never read
  EXPECT_EQ(good[1].fault->name, "GuestOperationsUnavailable");
  EXPECT_EQ(good[1].delay, "1.5s");
}

// One request and what the rules make of it: nullopt (served by the peer) or the reply's status
// and a text its body holds.
struct Outcome {
  std::string name;
  hs::Request request;
  std::optional<int> status;
  std::string body{};
  std::string content_type{};
};

void Check(Control& c, const std::vector<Outcome>& outcomes) {
  for (const Outcome& o : outcomes) {
    auto got = c.Apply(o.request, o.request.path);
    ASSERT_EQ(got.has_value(), o.status.has_value()) << o.name;
    if (!got) continue;
    EXPECT_EQ(got->status, *o.status) << o.name;
    EXPECT_NE(got->body.find(o.body), std::string::npos) << o.name << "\n" << got->body;
    if (!o.content_type.empty()) {
      EXPECT_EQ(got->content_type, o.content_type) << o.name;
    }
  }
}

TEST(ControlRules, RequestsMatchByServicePathMethodAndBody) {
  auto c = Must(Control::Start({}));
  MustOk(c->AddEndpointRules(Must(ParseRules(R"({"rules": [
      {"path": "/openidconnect/.well-known/openid-configuration", "method": "GET", "status": 500},
      {"path": "/rest/x/*", "status": 503},
      {"path": "/rest/y", "body_contains": "\"fail\": true", "answer": {"body": "no", "content_type": "text/plain"},
       "status": 409},
      {"service": "simulator", "soap_method": "RetrieveServiceContent",
       "fault": {"name": "NotAuthenticated", "message": "go away"}},
      {"service": "simulator", "soap_method": "Logout", "answer": {"soap_body": "<LogoutResponse/>"}},
      {"service": "agent-manager", "soap_method": "DestroyAgency", "fault": {"name": "SystemError"}},
      {"service": "token-service", "status": 502},
      {"service": "sso-admin", "path": "/sso-adminserver/sdk/other", "fault": {"name": "X", "code": "Client",
       "namespace": "urn:other"}, "status": 400}]})"))));
  Check(
      *c,
      {
          {"the REST path and method", Req("GET", "/openidconnect/.well-known/openid-configuration"), 500},
          {"another method", Req("POST", "/openidconnect/.well-known/openid-configuration"), std::nullopt},
          {"a pattern's element", Req("GET", "/rest/x/a"), 503},
          {"below the pattern's element", Req("GET", "/rest/x/a/b"), std::nullopt},
          {"the body holds the text", Req("POST", "/rest/y", R"({"fail": true})"), 409, "no", "text/plain"},
          {"the body does not", Req("POST", "/rest/y", R"({"fail": false})"), std::nullopt},
          {"the simulator's method", Req("POST", "/sdk", Soap("RetrieveServiceContent")), 500,
           "<NotAuthenticatedFault xmlns=\"urn:trel25\" xsi:type=\"NotAuthenticated\"",
           "text/xml; charset=utf-8"},
          {"the fault's text", Req("POST", "/sdk", Soap("RetrieveServiceContent")), 500,
           "<faultstring>go away</faultstring>"},
          {"another method of the simulator", Req("POST", "/sdk", Soap("Login")), std::nullopt},
          {"the method on another service's path", Req("POST", "/quxam/sdk", Soap("RetrieveServiceContent")),
           std::nullopt},
          {"a replaced SOAP answer", Req("POST", "/sdk", Soap("Logout")), 200,
           "<soapenv:Body>\n<LogoutResponse/>\n</soapenv:Body>", "text/xml; charset=utf-8"},
          {"the agent manager's namespace", Req("POST", "/quxam/sdk", Soap("DestroyAgency")), 500,
           "<SystemErrorFault xmlns=\"urn:quxam\""},
          {"any method of the token service", Req("POST", "/sts/STSService/zeltor.test", Soap("Issue")), 502},
          {"a service's path only", Req("POST", "/sts/STSServiceX", Soap("Issue")), std::nullopt},
          {"a fault's own code and namespace", Req("POST", "/sso-adminserver/sdk/other", Soap("Login")), 400,
           "<faultcode>Client</faultcode><faultstring>X</faultstring><detail><XFault xmlns=\"urn:other\""},
          {"another path of the service", Req("POST", "/sso-adminserver/sdk/zeltor.test", Soap("Login")),
           std::nullopt},
      });
  auto rules = c->EndpointRules();
  ASSERT_EQ(rules.size(), 8u);
  EXPECT_EQ(rules[0].hits, 1);
  EXPECT_EQ(rules[3].hits, 2);
}

TEST(ControlRules, CountsAndOrder) {
  TempDir dir;
  const std::string file = Must(dir.Write("control.json", R"({"rules": [
      {"path": "/a", "status": 500, "count": 2},
      {"path": "/a", "status": 503},
      {"path": "/b", "status": 404}]})"));
  auto c = Must(Control::Start({.file = file, .poll = 1h}));
  // The first rule that is not used up decides; the endpoint's come before the file's.
  Check(*c, {{"first", Req("GET", "/a"), 500},
             {"second", Req("GET", "/a"), 500},
             {"used up", Req("GET", "/a"), 503}});
  MustOk(c->AddEndpointRules(Must(ParseRules(R"({"rules": [{"path": "/b", "status": 410, "count": 1}]})"))));
  Check(*c, {{"the endpoint's", Req("GET", "/b"), 410}, {"then the file's", Req("GET", "/b"), 404}});
  c->ClearEndpointRules();
  EXPECT_TRUE(c->EndpointRules().empty());
  // A bad rule adds none of the others.
  EXPECT_FALSE(c->AddEndpointRules({Rule{.path = "/c", .status = 500}, Rule{.path = "/d"}}));
  EXPECT_TRUE(c->EndpointRules().empty());
}

// The log lines of a control, kept for the test.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(std::string_view)> Sink() {
    return [this](std::string_view l) {
      std::lock_guard g(mu);
      lines.emplace_back(l);
    };
  }
  // The lines holding text.
  int Count(std::string_view text) {
    std::lock_guard g(mu);
    int n = 0;
    for (const std::string& l : lines)
      n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  bool Holds(std::string_view text) { return Count(text) > 0; }
};

TEST(ControlFile, ReadAgainOnTheClockAndABadFileKeepsTheRules) {
  TempDir dir;
  const std::string file = (dir.path() / "control.json").string();
  platform::timex::FakeClock clock;
  Log log;
  auto c = Must(Control::Start({.file = file, .clock = &clock, .poll = 1s, .log = log.Sink()}));
  const hs::Request get = Req("GET", "/a");
  EXPECT_FALSE(c->Apply(get, "/a"));  // no file yet: no rules
  // Each step writes the file and moves the clock a poll ahead until the rules change.
  auto status = [&] {
    auto r = c->Apply(get, "/a");
    return r ? r->status : 0;
  };
  auto until = [&](const std::function<bool()>& cond) {
    return Eventually([&] {
      clock.Advance(1s);
      return cond();
    });
  };
  MustOk(platform::file::WriteFileAtomic(file, R"({"rules": [{"path": "/a", "status": 500}]})", 0644));
  ASSERT_TRUE(until([&] { return status() == 500; }));
  EXPECT_TRUE(log.Holds(file + ": 1 rule in force"));

  const std::uint64_t refused = c->Refused();
  MustOk(platform::file::WriteFileAtomic(file, R"({"rules": [{"path": "/a", "status": 503})", 0644));
  ASSERT_TRUE(until([&] { return c->Refused() > refused; }));
  EXPECT_NE(c->LastError().find(file + ": "), std::string::npos) << c->LastError();
  EXPECT_EQ(status(), 500);
  EXPECT_TRUE(log.Holds("(the rules in force stay)"));
  // Seen once, reported once: three more polls (each done once the poll sleeps again) of the
  // same file add nothing.
  const std::uint64_t loads = c->Loads();
  for (int i = 0; i < 3; ++i) {
    clock.Advance(1s);
    ASSERT_TRUE(clock.WaitForSleepers(1, 30s));
  }
  EXPECT_EQ(c->Refused(), refused + 1);
  EXPECT_EQ(log.Count("(the rules in force stay)"), 1);
  EXPECT_EQ(c->Loads(), loads);
  EXPECT_EQ(status(), 500);

  // Counts start again with a changed file.
  MustOk(platform::file::WriteFileAtomic(file, R"({"rules": [{"path": "/a", "status": 503, "count": 1}]})",
                                         0644));
  ASSERT_TRUE(until([&] { return c->Loads() > loads; }));
  EXPECT_EQ(status(), 503);
  EXPECT_EQ(status(), 0);
  MustOk(platform::file::WriteFileAtomic(file, R"({"rules": [{"path": "/a", "status": 503, "count": 1}]} )",
                                         0644));
  ASSERT_TRUE(until([&] { return c->Loads() > loads + 1; }));
  EXPECT_EQ(status(), 503);

  // A file that goes takes its rules with it.
  MustOk(platform::file::WriteFileAtomic(file, R"({"rules": [{"path": "/a", "status": 502}]})", 0644));
  ASSERT_TRUE(until([&] { return status() == 502; }));
  std::filesystem::remove(file);
  ASSERT_TRUE(until([&] { return status() == 0; }));
  EXPECT_TRUE(log.Holds(file + " is gone"));
  EXPECT_TRUE(c->FileRules().empty());
}

TEST(ControlFile, DelaysHoldTheRequestOnTheClock) {
  platform::timex::FakeClock clock;
  auto c = Must(Control::Start({.clock = &clock}));
  MustOk(c->AddEndpointRules(Must(ParseRules(R"({"rules": [
      {"path": "/slow", "delay": "30s", "status": 503},
      {"path": "/late", "delay": "2s"},
      {"path": "/held", "delay": "10m"}]})"))));

  std::optional<restfake::Reply> slow;
  std::atomic<bool> answered{false};
  std::jthread t([&] {
    const hs::Request r = Req("GET", "/slow");
    slow = c->Apply(r, r.path);
    answered = true;
  });
  ASSERT_TRUE(clock.WaitForSleepers(1, 30s));
  clock.Advance(29s);  // not yet due: it still waits on the clock
  EXPECT_EQ(clock.Sleepers(), 1u);
  EXPECT_FALSE(answered);
  clock.Advance(1s);
  t.join();
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->status, 503);

  // A delay alone: the peer answers afterwards.
  std::optional<restfake::Reply> late{restfake::Status(1)};
  std::jthread t2([&] {
    const hs::Request r = Req("GET", "/late");
    late = c->Apply(r, r.path);
  });
  ASSERT_TRUE(clock.WaitForSleepers(1, 30s));
  clock.Advance(2s);
  t2.join();
  EXPECT_FALSE(late);

  // A request that goes away ends its delay, and so does the control's end.
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  std::jthread t3([&, ctx = ctx] {
    hs::Request r = Req("GET", "/held");
    r.context = ctx;
    (void)c->Apply(r, r.path);
  });
  ASSERT_TRUE(clock.WaitForSleepers(1, 30s));
  cancel();
  t3.join();
  std::jthread t4([&] {
    const hs::Request r = Req("GET", "/held");
    (void)c->Apply(r, r.path);
  });
  ASSERT_TRUE(clock.WaitForSleepers(1, 30s));
  c.reset();
  t4.join();
}

}  // namespace
}  // namespace zt::test::peers
