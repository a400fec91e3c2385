// The client of the management server's security token service (WS-Trust 1.3 over SOAP): issues
// SAML 2.0 tokens, bearer or holder-of-key (bound to the caller's certificate), and renews them.
// Every answer comes back wrapped in a Signer that signs later requests with the token.
//
//   ZT_TRY(auto c, sts::NewClient(ctx, *apiClient));
//   ZT_TRY(auto signer, c->Issue(ctx, {.Certificate = cert, .Renewable = true, .Delegatable = true}));
//
// Nothing in an answer is verified (neither the assertion's signature nor its lifetime): trust
// rests on the TLS channel to the token service. A Client holds no state beyond its SOAP client and
// may be shared by tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/sts/signer.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::sts {

using platform::context::Context;

// The lookup registration of the token service, and the path used without one.
inline constexpr std::string_view kServiceProduct = "example.brannix.omnex";
inline constexpr std::string_view kServiceType = "cs.identity";
inline constexpr std::string_view kEndpointProtocol = "wsTrust";
inline constexpr std::string_view kEndpointType = "example.brannix.omnex.cs.identity.sso";
inline constexpr std::string_view kFallbackPath = "/sts/STSService";
// The lifetime asked for when a request names none.
inline constexpr std::chrono::minutes kDefaultLifetime{5};

struct TokenRequest {
  std::optional<sts::Userinfo> Userinfo{};
  std::optional<TLSCertificate> Certificate{};
  std::chrono::milliseconds Lifetime{0};  // zero: kDefaultLifetime
  bool Renewable = false;
  bool Delegatable = false;
  bool ActAs = false;
  std::string Token{};    // the act-as token of Issue, the token to renew of Renew
  std::string KeyType{};  // empty: PublicKey with a certificate, Bearer with user information
  std::string KeyID{};    // empty: generated when a certificate is given
};

// The filter by which the token service's endpoint is found in the lookup service.
struct EndpointFilter {
  std::string ServiceProduct, ServiceType, EndpointProtocol, EndpointType;
};
// Finds a registered endpoint's URL, pinning its certificate's thumbprint on the client's SOAP
// client, or answers the fallback path; never fails. The lookup service client sets it at start-up;
// until then the fallback path is the answer.
using EndpointURLFn =
    std::function<std::string(const Context&, trel25::Client&, std::string_view fallback, const EndpointFilter&)>;
void SetEndpointURL(EndpointURLFn fn);

// Payload of an answer whose lifetime does not parse (errors::As<LifetimeError>): the signer with
// the token, and the lifetime read so far (a time that failed to parse is the epoch).
struct LifetimeError {
  SignerPtr Signer;
};

class Client;
using ClientPtr = std::shared_ptr<Client>;

// A client for the token service registered with the lookup service, else at kFallbackPath of the
// management server; it shares c's TLS settings, thumbprints and cookies. An endpoint URL that
// does not parse fails.
Result<ClientPtr> NewClient(const Context& ctx, trel25::Client& c);
// The same with the endpoint found by endpointURL (called with c, kFallbackPath and the filter
// above) instead of the process-wide function; an empty function answers kFallbackPath.
Result<ClientPtr> NewClient(const Context& ctx, trel25::Client& c, const EndpointURLFn& endpointURL);

class Client final : public trel25::soap::RoundTripper {
 public:
  explicit Client(trel25::soap::ClientPtr soap);

  // The service's SOAP client, and the round tripper every call goes through (the SOAP client).
  trel25::soap::ClientPtr SoapClient;
  std::shared_ptr<trel25::soap::RoundTripper> RoundTripper;
  // The time source and identifier maker of the requests and of the signers made (tests fix them).
  const platform::timex::Clock* Clock = &platform::timex::RealClock();
  std::function<std::string()> NewID = &sts::NewID;

  Status RoundTrip(const Context& ctx, const trel25::xml::Value& req, trel25::xml::Value& res) override;

  // WS-Trust Issue. Fails with "one of TokenRequest Certificate or Userinfo is required" before
  // sending; errors of the round trip (SOAP faults as "<code>: <string>") come unchanged.
  Result<SignerPtr> Issue(const Context& ctx, const TokenRequest& req);
  // WS-Trust Renew of req.Token; "TokenRequest Token is required" without one.
  Result<SignerPtr> Renew(const Context& ctx, const TokenRequest& req);

 private:
  Result<SignerPtr> call(const Context& ctx, const TokenRequest& req, bool renew);
};

}  // namespace zt::trelkit::sts
