// Failures of the local peers steered from outside the process: a control file that zt-peers
// reads again whenever it changes, and a loopback admin endpoint, both over one rule table. The
// one address's dispatch (restfake::Server::Intercept) asks the table about every request, so a
// rule reaches every peer behind that address: the REST services, the token service, the lookup
// service, single sign-on administration, the simulator and the agent manager behind the proxy.
//
//   auto c = Control::Start({.file = root + "/var/run/peers-control.json"}).value();
//   rest->Intercept([&c](const auto& r, const std::string& path) { return c->Apply(r, path); });
//
// The file (JSON, at most 1 MiB) holds {"rules": [rule, ...]}; a rule has
//   "service"        "rest" (default: any path of the one address), "simulator" ("/sdk"),
//                    "agent-manager" ("/quxam/sdk"), "token-service" ("/sts/STSService"),
//                    "lookup" ("/lookupservice/sdk") or "sso-admin" ("/sso-adminserver/sdk");
//   "path"           the decoded request path, exactly or as a shell pattern ("*" never crosses
//                    a "/"); required for "rest", optional below a SOAP service's path;
//   "method"         the HTTP method ("" or absent: any);
//   "soap_method"    a SOAP service's method, the first element of the request's Body
//                    ("RetrieveServiceContent"); absent: any;
//   "body_contains"  a text the request body must hold;
//   "status"         an HTTP status to answer, without body (or the status of a fault or answer);
//   "fault"          a SOAP fault: {"name": fault record ("NotAuthenticated"), "message": text,
//                    "code": fault code (default "ServerFaultCode"), "namespace": of the record
//                    (default the service's, "urn:trel25" or "urn:quxam")}, status 500 by default;
//   "answer"         a replacement answer: {"body": bytes as they are, "content_type"}, or
//                    {"soap_body": inner XML of a SOAP Body, wrapped in an envelope};
//   "delay"          hold the request this long first ("1.5s", "250ms"; at most 10m), then answer
//                    as the rule says or, with nothing else, as the peer does;
//   "count"          apply to the next N matching requests only (absent or 0: every one);
//   "grant"          (service "simulator", with no other member) the privileges a principal holds
//                    on an entity: {"principal": user name, "entity": "Type:id" or "*",
//                    "privileges": [...]}. A HasUserPrivilegeOnEntities call for a principal that
//                    grant rules name is answered from those rules alone (a privilege they do not
//                    list is not granted); calls for other principals go to the simulator.
// A rule needs one of status, fault, answer, delay and grant, and at most one of fault and answer. The
// first rule that matches a request and is not used up decides it; endpoint rules come before the
// file's. A file that does not parse or holds a bad rule is reported in the log and the rules in
// force stay; a file that is removed takes its rules with it. Counts start again when the file
// changes.
//
// The admin endpoint (plain HTTP on 127.0.0.1 only): GET /peers/rules answers the rules in force
// as {"file": [...], "endpoint": [...]} with each rule's "hits"; POST /peers/rules with a rules
// document adds its rules to the endpoint's (400 and the reason for a bad one); DELETE
// /peers/rules removes the endpoint's rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "platform/json/record.h"
#include "platform/timex/clock.h"
#include "testing/restfake/restfake.h"

namespace zt::test::peers {

namespace json = ::zt::platform::json;

struct RuleFault {
  std::string name{};
  std::string message{};
  std::string code{};
  std::string ns{};
  static constexpr auto JSONFields() {
    return json::Fields("peers.RuleFault", json::Field("name", &RuleFault::name, json::kRequired),
                        json::Field("message", &RuleFault::message, json::kOmitEmpty),
                        json::Field("code", &RuleFault::code, json::kOmitEmpty),
                        json::Field("namespace", &RuleFault::ns, json::kOmitEmpty));
  }
};

struct RuleAnswer {
  std::string body{};
  std::string soap_body{};
  std::string content_type{};
  static constexpr auto JSONFields() {
    return json::Fields("peers.RuleAnswer", json::Field("body", &RuleAnswer::body, json::kOmitEmpty),
                        json::Field("soap_body", &RuleAnswer::soap_body, json::kOmitEmpty),
                        json::Field("content_type", &RuleAnswer::content_type, json::kOmitEmpty));
  }
};

// The privileges a principal holds on an entity, as the simulator's authorization manager
// answers HasUserPrivilegeOnEntities.
struct RuleGrant {
  std::string principal{};  // the user name as the caller sends it ("zeltor@zeltor.test")
  std::string entity{};     // "ClusterComputeResource:domain-c8", or "*" for every entity
  std::vector<std::string> privileges{};
  static constexpr auto JSONFields() {
    return json::Fields("peers.RuleGrant", json::Field("principal", &RuleGrant::principal, json::kRequired),
                        json::Field("entity", &RuleGrant::entity, json::kRequired),
                        json::Field("privileges", &RuleGrant::privileges));
  }
};

struct Rule {
  std::string service{};
  std::string path{};
  std::string method{};
  std::string soap_method{};
  std::string body_contains{};
  int status = 0;
  std::optional<RuleFault> fault{};
  std::optional<RuleAnswer> answer{};
  std::optional<RuleGrant> grant{};
  std::string delay{};
  int count = 0;
  // Requests the rule decided so far (written by GET, never read).
  std::int64_t hits = 0;
  static constexpr auto JSONFields() {
    return json::Fields("peers.Rule", json::Field("service", &Rule::service, json::kOmitEmpty),
                        json::Field("path", &Rule::path, json::kOmitEmpty),
                        json::Field("method", &Rule::method, json::kOmitEmpty),
                        json::Field("soap_method", &Rule::soap_method, json::kOmitEmpty),
                        json::Field("body_contains", &Rule::body_contains, json::kOmitEmpty),
                        json::Field("status", &Rule::status, json::kOmitEmpty),
                        json::Field("fault", &Rule::fault, json::kOmitEmpty),
                        json::Field("answer", &Rule::answer, json::kOmitEmpty),
                        json::Field("grant", &Rule::grant, json::kOmitEmpty),
                        json::Field("delay", &Rule::delay, json::kOmitEmpty),
                        json::Field("count", &Rule::count, json::kOmitEmpty),
                        json::Field("hits", &Rule::hits, json::kWriteOnly));
  }
};

struct Rules {
  std::vector<Rule> rules{};
  static constexpr auto JSONFields() {
    return json::Fields("peers.Rules", json::Field("rules", &Rules::rules));
  }
};

// The rules of a control document, checked (unknown members, services, patterns, delays,
// statuses); the error names the rule by its index ("rules[2]: ...").
Result<std::vector<Rule>> ParseRules(std::string_view text);

class Control {
 public:
  struct Options {
    // The control file; empty: none (only the endpoint).
    std::string file{};
    // The clock of the file's polls and of delays; nullptr: the real one.
    const platform::timex::Clock* clock = nullptr;
    std::chrono::nanoseconds poll = std::chrono::milliseconds(250);
    // The admin endpoint's address ("127.0.0.1:0", loopback only); empty: no endpoint.
    std::string admin_address{};
    // Where load reports go (one line each; called under the control's lock, so it must not call
    // the control); empty: stderr, "zt-peers: control: ...".
    std::function<void(std::string_view)> log{};
  };

  // Reads the file once (a bad file is reported and leaves no rules) and starts its poll.
  static Result<std::unique_ptr<Control>> Start(Options options);
  // Stops the poll and the endpoint; a delay in progress ends then, and is waited for. No other
  // call may be running.
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The reply of the rule deciding this request (after its delay), or nullopt to serve the
  // request as the peer does. path is the decoded request path.
  std::optional<test::restfake::Reply> Apply(const platform::http::server::Request& r,
                                             const std::string& path);

  // The rules in force, with their hits.
  std::vector<Rule> FileRules() const;
  std::vector<Rule> EndpointRules() const;
  // Adds to (all of them, or none when one is bad) or clears the endpoint's rules (what POST and
  // DELETE do).
  Status AddEndpointRules(std::vector<Rule> rules);
  void ClearEndpointRules();

  // Loads of the file that took effect (its rules replaced), and loads refused so far, with the
  // reason of the last one.
  std::uint64_t Loads() const;
  std::uint64_t Refused() const;
  std::string LastError() const;
  // "http://127.0.0.1:41234" of the admin endpoint; empty without one.
  std::string AdminURL() const;

  struct Impl;

 private:
  explicit Control(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test::peers
