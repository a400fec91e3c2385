// The client of the management server's token exchange service, which turns a SAML token into a
// JWT for a named audience, and the authorization setter that puts such a JWT on outgoing HTTP
// requests, reusing one JWT until shortly before it expires.
//
//   ZT_TRY(auto c, swapt::NewClient(pnid, 443, ssolib::FuncGetSolutionSigner("zeltor")));
//   ZT_TRY(std::string jwt, c->IssueJWT(ctx, samlToken, "brannix-swapt:rellum"));
//   auto setter = swapt::NewJWTAuthorizationSetter(getSAML, c, "brannix-swapt:crv:zor:k8s");
//   ZT_CHECK(setter->SetRequestAuthorization(ctx, req));   // "Authorization: Bearer <jwt>"
//
// The client is the management server's session-oriented REST client (crvrestlib): its session
// is made on first use and again after an HTTP 401, each time signed by a fresh holder-of-key
// signer of its getter. Neither SAML tokens nor JWTs reach a log line or an error text.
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
#include "platform/sync/mutex.h"
#include "platform/timex/clock.h"
#include "server/pkg/crvrestlib/crvrestlib.h"
#include "trelkit/sts/signer.h"

namespace zt::server::pkg::swapt {

using platform::context::Context;
namespace json = ::zt::platform::json;

inline constexpr std::string_view kTokenExchangePath = "/rest/corvel/tokenservice/token-exchange";
inline constexpr std::string_view kGrantTypeTokenExchange = "urn:ietf:params:oauth:grant-type:token-exchange";
inline constexpr std::string_view kTokenTypeIDToken = "urn:ietf:params:oauth:token-type:id_token";
inline constexpr std::string_view kTokenTypeSAML2 = "urn:ietf:params:oauth:token-type:saml2";

inline constexpr std::string_view kErrTokenNotExchanged =
    "the SAML token was not exchanged, as it is expired, invalid, or absent";
inline constexpr std::string_view kErrGeneralExchange = "a general error occurred while exchanging the token";

// A JWT is replaced this long before it expires.
inline constexpr std::chrono::seconds kJWTExpiryMargin{20};

// A fresh holder-of-key signer of a solution user.
using SignerGetter = std::function<Result<trelkit::sts::SignerPtr>(const Context&)>;

// The session-oriented REST client with the token exchange; every other method is that client's.
class Client : public crvrestlib::SessionOrientedClient {
 public:
  using crvrestlib::SessionOrientedClient::SessionOrientedClient;

  // The JWT for audience in exchange for the SAML token (XML text). Fails with
  // kErrTokenNotExchanged when the service answers 500, else with kErrGeneralExchange.
  Result<std::string> IssueJWT(const Context& ctx, std::string_view samlToken, std::string_view audience);
};

// A client of https://host:port (an IPv6 address in brackets) whose sessions are signed by the
// getter's signers; certificates verified (the certificate authorities of
// ssolib::sideServiceRootCAs when set, else the system's roots).
Result<std::shared_ptr<Client>> NewClient(std::string_view host, int port, SignerGetter getter);

using GetSAMLTokenFunc = std::function<Result<std::string>(const Context&)>;

class JWTAuthorizationSetter {
 public:
  JWTAuthorizationSetter(GetSAMLTokenFunc fnGetSAMLToken, std::shared_ptr<Client> swaptClient,
                         std::string swaptAudience);

  // Sets "Authorization: Bearer <JWT>" (replacing any earlier value): the cached JWT while the
  // clock plus kJWTExpiryMargin is before its expiry, else a new one from a fresh SAML token.
  // Concurrent callers that find none each get one; the cache keeps the one expiring last.
  Status SetRequestAuthorization(const Context& ctx, platform::http::client::Request& req);

  // The time source of the expiry test (tests fix it); set before the setter is shared.
  const platform::timex::Clock* Clock = &platform::timex::RealClock();

 private:
  std::optional<std::string> getCachedJWT();
  Result<std::string> getNewJWT(const Context& ctx);
  Result<std::string> updateCachedJWT(std::string jwt);

  GetSAMLTokenFunc fnGetSAMLToken_;
  std::shared_ptr<Client> swaptClient_;
  std::string swaptAudience_;
  platform::sync::Mutex muLock_{"swapt.JWTAuthorizationSetter"};
  std::string jwtStr_;                  // guarded by muLock_; a secret
  platform::timex::SysTime jwtExp_{};  // guarded by muLock_
};

std::shared_ptr<JWTAuthorizationSetter> NewJWTAuthorizationSetter(GetSAMLTokenFunc fnGetSAMLToken,
                                                                  std::shared_ptr<Client> swaptClient,
                                                                  std::string swaptAudience);

// The expiry of a JWT: its claim "exp" (a JSON number of seconds since the epoch, fractions
// dropped), read without checking the signature. Fails with "JWT doesn't have claim 'exp' of type
// 'float64'; claims: <the claims as JSON>", or when the text is not a JWT (three base64url parts,
// the second a JSON object).
Result<platform::timex::SysTime> jwtExpiry(std::string_view jwt);

}  // namespace zt::server::pkg::swapt
