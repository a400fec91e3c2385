// JSON REST clients of the management server's REST services.
//
// Client sends one JSON request and decodes the JSON answer; how the request is authorized comes
// from the call's context, which only this package can set. SessionOrientedClient holds one REST
// API session: it creates it with a request signed by a solution user's holder-of-key token, and
// creates a new one when the server answers 401.
//
//   auto c = crvrestlib::NewSessionOrientedClient(host, 443, signerFn);
//   json::Value out;
//   ZT_CHECK(c->Do(ctx, "GET", "/api/some/service", "", nullptr, &out));
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/json/value.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::server::pkg::crvrestlib {

using platform::context::Context;
namespace json = platform::json;
namespace soap = trelkit::trel25::soap;

// The time limit of every request.
inline constexpr std::chrono::seconds defaultRequestTimeout{60};
// The pause between two requests of WaitForRESTRegistration, and its usual limit.
inline constexpr std::chrono::seconds restRegistrationPollInterval{5};
inline constexpr std::chrono::seconds defaultRESTRegistrationWaitTime{300};
// The session resource and its header.
inline constexpr std::string_view kSessionPath = "/rest/com/brannix/omnex/session";
inline constexpr std::string_view kSessionHeader = "brannix-api-session-id";

// A request answered with a status of 300 or more (errors::As<ErrHTTPFailure>).
struct ErrHTTPFailure {
  std::string Method;
  std::string URL;
  int Code = 0;
  std::string Body;
  // "HTTP request failed; %s, url: %s, code: %d, body: '%s'".
  std::string Error() const;
};
Error NewErrHTTPFailure(ErrHTTPFailure f);
// The failure of err when it is one.
const ErrHTTPFailure* AsHTTPFailure(const Error& err);

// Authorizes one request.
class RequestAuthorizationSetter {
 public:
  virtual ~RequestAuthorizationSetter() = default;
  virtual Status SetRequestAuthorization(const Context& ctx, platform::http::client::Request& req) = 0;
};

// The holder-of-key token signer of REST requests, and the source of one per session creation.
using Signer = trelkit::rellum::rest::Signer;
using GetSignerFunc = std::function<Result<std::shared_ptr<Signer>>(const Context& ctx)>;

// A SOAP client of https://host:port (http without secure). Over https the server's certificate
// is always checked, for loopback hosts too, against the roots of the SOAP client's TLS settings:
// by default the system's and soap::DefaultRootCAs (the appliance's CA bundle, set at start-up).
// An IPv6 host is put in square brackets.
soap::ClientPtr CreateSoapClient(bool secure, const std::string& host, int port);

class Client {
 public:
  explicit Client(soap::ClientPtr soap) : soap_(std::move(soap)) {}
  virtual ~Client() = default;

  const soap::ClientPtr& SoapClient() const { return soap_; }

  // One request to path with the raw query; arg (optional) is sent as JSON, the answer of a
  // status below 300 is decoded into result (optional; without one the body is not read). A
  // status of 300 or more is an ErrHTTPFailure.
  Status Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
            const json::Value* arg, json::Value* result);
  // Sends the request until it succeeds; 404 and 503 are retried every
  // restRegistrationPollInterval until maxWait has passed, any other failure is returned.
  Status WaitForRESTRegistration(const Context& ctx, std::string_view method, std::string_view path,
                                 std::string_view query, std::chrono::steady_clock::duration maxWait);

  // Tests: the pause of WaitForRESTRegistration.
  std::chrono::steady_clock::duration PollInterval = restRegistrationPollInterval;

 protected:
  // Do with the given authorization (none: sent without).
  Status doWith(const Context& ctx, std::shared_ptr<RequestAuthorizationSetter> auth, std::string_view method,
                std::string_view path, std::string_view query, const json::Value* arg, json::Value* result);

 private:
  soap::ClientPtr soap_;
};

class SessionOrientedClient : public Client {
 public:
  SessionOrientedClient(soap::ClientPtr soap, GetSignerFunc fnGetSigner)
      : Client(std::move(soap)), fnGetSigner(std::move(fnGetSigner)) {}

  // Do with the API session: created first when there is none, and once more when the call is
  // answered with 401 (the resend's result is the call's).
  Status Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
            const json::Value* arg, json::Value* result);

  // The current session id ("" without one; tests and diagnostics).
  std::string SessionID() const;

 private:
  // A new session; the id in force afterwards (another task's, when it renewed first).
  Result<std::string> renew(const Context& ctx, const std::string& startedWith);
  Status deleteSession(const Context& ctx, const std::string& id);

  GetSignerFunc fnGetSigner;
  std::string _sessionID;  // guarded by mux
  mutable std::mutex mux;
};

std::shared_ptr<SessionOrientedClient> NewSessionOrientedClient(const std::string& host, int port,
                                                                GetSignerFunc fnGetSigner);

}  // namespace zt::server::pkg::crvrestlib
