// A scripted SOAP 1.1 peer on loopback HTTPS for the tests of the SOAP client layers.
//
// The peer records every request (method, path, headers, the exact body bytes) and answers from a
// script: an ordered list of steps, each matching a request by path, SOAPAction and/or the body, and
// answering with a status, headers and a body. A request that no step (and no standing route) matches
// is answered with 500 and a SOAP fault, and is recorded as a failure the test can assert on.
//
//   auto peer = soappeer::Peer::Start().value();
//   peer.Expect(soappeer::Call("RetrieveServiceContent",
//                              soappeer::SoapReply("<RetrieveServiceContentResponse .../>")));
//   peer.Expect(soappeer::Call("Login", soappeer::FaultReply({.string = "bad login",
//                              .detail = soappeer::FaultDetail("InvalidLogin")})));
//   peer.ServeDocument("/sdk/trelxServiceVersions.xml", "<namespaces>...</namespaces>");
//   ... drive the client against peer.URL("/sdk"), trusting peer.CAPem() ...
//   EXPECT_TRUE(peer.Verify());  // every step used, nothing unmatched
//
// Safe for concurrent requests and concurrent calls from the test. Waits take deadlines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"
#include "testing/httptest/httptest.h"

namespace zt::test::soappeer {

using platform::http::Headers;

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// What the client sends, and what the peer answers SOAP with.
inline constexpr std::string_view kRequestContentType = "text/xml; charset=\"utf-8\"";
inline constexpr std::string_view kResponseContentType = "text/xml; charset=utf-8";
inline constexpr std::string_view kSessionCookieName = "brannix_soap_session";
inline constexpr std::string_view kDefaultFaultCode = "ServerFaultCode";

// ---- Envelopes as a SOAP 1.1 server writes them ----

// The text with &, <, >, " and ' replaced by entity references.
std::string Escape(std::string_view text);

// The XML declaration, then a prefixed envelope declaring the envelope, encoding, schema and schema
// instance namespaces, holding body_xml (inserted as it is) in soapenv:Body.
std::string Envelope(std::string_view body_xml);

struct Fault {
  std::string code{kDefaultFaultCode};
  std::string string{};  // escaped when written; <faultstring> is always written
  std::string detail{};  // inner XML of <detail> as it is; no <detail> element when empty
};
// <soapenv:Fault><faultcode>..</faultcode><faultstring>..</faultstring><detail>..</detail></soapenv:Fault>
std::string FaultElement(const Fault& fault);
std::string FaultEnvelope(const Fault& fault);
// The typed fault record of a <detail>: <{type}Fault xmlns="{ns}" xsi:type="{type}">{inner}</{type}Fault>.
std::string FaultDetail(std::string_view type, std::string_view inner_xml = "",
                        std::string_view ns = "urn:trel25");

// ---- Reading what the client sent (lenient scanning, not validation) ----

// Local name of the first element inside the envelope's Body ("RetrieveServiceContent"), whatever
// the prefixes; empty when the text has no Body or the Body no element.
std::string BodyElement(std::string_view envelope);
// Whether the envelope has a Header element.
bool HasHeader(std::string_view envelope);
// Raw inner text of the first element with that local name directly inside the Header
// ("operationID", "crvSessionCookie"); nullopt when absent.
std::optional<std::string> HeaderText(std::string_view envelope, std::string_view local_name);

// ---- Replies ----

struct Reply {
  int status = 200;
  Headers headers{};
  std::string body{};
  // Wait this long before answering. The wait ends early when the client goes away (the request is
  // then recorded as abandoned and nothing is sent), on ReleaseDelayed() and when the peer closes.
  std::chrono::milliseconds delay{0};
  // Send the status line and headers, announcing a body of body.size() + 1 bytes, then close the
  // connection without the body: the client sees the connection end in the middle of the reply.
  bool drop = false;

  Reply& SetCookie(std::string set_cookie_value);  // adds a Set-Cookie header
  Reply& Header(std::string name, std::string value);
  Reply& After(std::chrono::milliseconds d);
  Reply& Dropped();
};

// 200 with the envelope of body_xml and Content-Type kResponseContentType.
Reply SoapReply(std::string_view body_xml, int status = 200);
// 500 with the fault envelope.
Reply FaultReply(const Fault& fault);
// 200 with the content as it is.
Reply Document(std::string content, std::string content_type = "text/xml; charset=utf-8");
// Any status with a plain body (an HTML error page, an empty 401, ...).
Reply Plain(int status, std::string body = "", std::string content_type = "text/html; charset=utf-8");
// The Set-Cookie value of the server's session cookie: "brannix_soap_session=<value>; Path=/; HttpOnly;
// Secure" (the value is written as given; pass quotes to have them).
std::string SessionCookie(std::string_view value);

// ---- Requests as recorded ----

enum class Outcome {
  kPending,    // being answered (matching, delayed)
  kAnswered,   // a reply went out (scripted, standing, or the 500 fault of an unmatched request)
  kAbandoned,  // the client went away, or the peer closed, during the delay; nothing was sent
  kDropped,    // the connection was closed in the middle of the reply, as the step asked
};

struct Recorded {
  size_t index = 0;  // order of arrival, from 0
  std::string method{};
  std::string target{};  // as sent
  std::string path{};
  std::string raw_query{};
  Headers headers{};
  std::string body{};  // exact bytes
  std::string remote_address{};
  bool matched = false;
  std::optional<size_t> step{};  // the script step that answered (index in Expect order)
  std::string route{};           // the step's name, the standing route's path, or empty when unmatched
  Outcome outcome = Outcome::kPending;

  std::string SoapAction() const;   // "" when absent
  std::string ContentType() const;  // "" when absent
  std::string BodyElement() const;
  std::optional<std::string> HeaderText(std::string_view local_name) const;
  // Value of the named cookie in the Cookie header.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// ---- The script ----

struct Step {
  std::string name{};           // in failure texts; empty: made from the matchers
  std::string method = "POST";  // empty: any
  std::optional<std::string> path{};
  std::optional<std::string> soap_action{};
  std::optional<std::string> body_element{};  // BodyElement() of the request body
  // Further condition; called with the peer's lock held, so it must not call the peer.
  std::function<bool(const Recorded&)> match{};
  Reply reply{};
  // When set, makes the reply instead of `reply` (called without the lock; may call the peer).
  std::function<Reply(const Recorded&)> respond{};
  // How many requests this step answers before the script moves on (0 counts as 1).
  size_t times = 1;
};

// A POST whose first body element is body_element.
Step Call(std::string body_element, Reply reply);

struct Options {
  // "127.0.0.N:0"; loopback only.
  std::string address = "127.0.0.1:0";
  // false: a request may take any step not used up yet, the first in script order that matches
  // (for clients calling from several tasks at once). true: only the first step not used up.
  bool in_order = true;
  httptest::TLSOptions tls{};
  bool plain_http = false;  // serve http:// instead (insecure-cookie tests)
};

class Peer {
 public:
  static Result<Peer> Start(Options options = {});
  Peer(Peer&&) noexcept;
  Peer& operator=(Peer&&) noexcept;
  // Closes the server: delayed replies end at once, running handlers are waited for.
  ~Peer();

  std::string URL() const;                       // "https://127.0.0.1:41234"
  std::string URL(std::string_view path) const;  // URL() + path
  std::string Address() const;                   // "127.0.0.1:41234"
  const std::string& CAPem() const;              // trust this CA, or pin Thumbprint()
  const std::string& Thumbprint() const;
  httptest::Server& Server();

  // Appends a step to the script.
  Peer& Expect(Step step);
  // A standing route, answered any number of times whenever the script does not take the request:
  // method (empty: any) and exact path.
  Peer& Serve(std::string method, std::string path, Reply reply);
  // GET of path answers content (a service versions document, for instance).
  Peer& ServeDocument(std::string path, std::string content,
                      std::string content_type = "text/xml; charset=utf-8");

  std::vector<Recorded> Requests() const;
  size_t RequestCount() const;
  std::vector<Recorded> Unmatched() const;
  // One text per unmatched request, naming the request and the step that was expected.
  std::vector<std::string> Failures() const;
  // Steps not used up yet.
  size_t Remaining() const;

  // Waits until the request with that index arrived.
  Result<Recorded> WaitRequest(size_t index, std::chrono::milliseconds timeout) const;
  // Waits until the request with that index arrived and its outcome is no longer pending.
  Result<Recorded> WaitOutcome(size_t index, std::chrono::milliseconds timeout) const;
  // Waits until every step is used up and every request is finished.
  Status WaitDone(std::chrono::milliseconds timeout) const;
  // Succeeds when every step is used up and no request went unmatched; the error lists what is wrong.
  Status Verify() const;

  // Ends the delays of replies being held now; they are sent at once.
  void ReleaseDelayed();
  // Stops serving: connections close and delayed replies end unsent (abandoned). The recording stays
  // readable; the destructor also waits for running handlers.
  void Close();

 private:
  struct State;
  struct Impl;
  explicit Peer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test::soappeer
