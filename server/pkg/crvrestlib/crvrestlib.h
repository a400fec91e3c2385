// The management server's REST services as the service's own packages call them: a plain client
// (one call per Do, authorized by whatever the context carries) and the session-oriented client
// over it, which logs in with a holder-of-key signed request on first use and again after an
// HTTP 401.
//
//   auto c = crvrestlib::NewSessionOrientedClient(pnid, 443, signerGetter);
//   json::Value out;
//   ZT_CHECK(c->Do(ctx, "GET", "/rest/corvel/certificate-authority/get-root", "", nullptr, &out));
//
// Replies of 300 and above fail with an ErrHTTPFailure payload (method, URL, status, body). The
// session identifier never reaches a log line or an error text; request bodies (which may carry
// passwords) are never logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/json/value.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::server::pkg::crvrestlib {

namespace errors = ::zt::platform::errors;

namespace json = ::zt::platform::json;
namespace hc = ::zt::platform::http::client;
using platform::context::Context;

// The default time limit of one call (a context deadline that comes earlier wins).
inline constexpr std::chrono::seconds kRequestTimeout{60};

// Payload of a reply with status 300 or above; find it with errors::As<ErrHTTPFailure>(err).
struct ErrHTTPFailure {
  std::string Method{};
  std::string URL{};
  int Code = 0;
  std::string Body{};
  // "HTTP request failed; <method>, url: <url>, code: <code>, body: '<body>'"
  std::string Error() const;
};
zt::Error NewHTTPFailure(ErrHTTPFailure f);

// Puts the caller's credentials on an outgoing request (a session id, a signature, a JWT).
class RequestAuthorizationSetter {
 public:
  virtual ~RequestAuthorizationSetter() = default;
  virtual Status SetRequestAuthorization(const Context& ctx, hc::Request& req) = 0;
};
// A child context whose calls through Client::Do are authorized by s.
Context WithAuthorizationSetter(const Context& ctx, std::shared_ptr<RequestAuthorizationSetter> s);

// Signs requests with a holder-of-key signer (the "SIGN" authorization header).
class samlRequestAuthorizationSetter final : public RequestAuthorizationSetter {
 public:
  explicit samlRequestAuthorizationSetter(std::shared_ptr<trelkit::rellum::rest::Signer> s) : signer_(std::move(s)) {}
  Status SetRequestAuthorization(const Context& ctx, hc::Request& req) override;

 private:
  std::shared_ptr<trelkit::rellum::rest::Signer> signer_;
};

// A fresh holder-of-key signer of a solution user.
using SignerGetter = std::function<Result<std::shared_ptr<trelkit::rellum::rest::Signer>>(const Context&)>;

// CA certificates (PEM) trusted by the clients made from now on besides the system's roots: the
// development runner's and the tests' local peers.
platform::sync::Setting<std::vector<std::string>>& ExtraRootCAs();

// "https://host:port", an IPv6 address put in brackets.
std::string BaseURL(std::string_view host, int port);

class Client {
 public:
  Client(std::string baseURL, hc::Client http) : base_(std::move(baseURL)), http_(std::move(http)) {}

  // One call: base URL + path (+ "?" query), arg (when given) as the JSON body, "Content-Type"
  // and "Accept" "application/json", the context's authorization setter. A 2xx body is parsed into
  // result when one is given; 300 and above fail with ErrHTTPFailure; other failures are logged
  // "HTTP request failed with non-HTTP error; srv: ..., path: '...', query: '...', err: ...".
  Status Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
            const json::Value* arg, json::Value* result) const;

  const std::string& URL() const { return base_; }

 private:
  std::string base_;
  hc::Client http_;
};

// The plain client of https://host:port (certificate verification always on).
Result<std::shared_ptr<Client>> NewClient(std::string_view host, int port);

class SessionOrientedClient {
 public:
  SessionOrientedClient(std::shared_ptr<Client> c, SignerGetter getter)
      : client_(std::move(c)), getter_(std::move(getter)) {}

  // Client::Do with the current session; with none yet, or after a 401, a new session is made
  // (a login signed by a fresh signer of the getter) and the call sent once more. Errors of the
  // login are returned.
  Status Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
            const json::Value* arg, json::Value* result);

  // The plain client underneath (calls without a session).
  const std::shared_ptr<Client>& Plain() const { return client_; }

 private:
  Result<std::string> login(const Context& ctx);
  Status call(const Context& ctx, const std::string& session, std::string_view method, std::string_view path,
              std::string_view query, const json::Value* arg, json::Value* result);

  std::shared_ptr<Client> client_;
  SignerGetter getter_;
  mutable platform::sync::Mutex mu_{"crvrestlib.SessionOrientedClient"};
  std::string session_;  // guarded by mu_; a secret
};

Result<std::shared_ptr<SessionOrientedClient>> NewSessionOrientedClient(std::string_view host, int port,
                                                                        SignerGetter getter);

}  // namespace zt::server::pkg::crvrestlib
