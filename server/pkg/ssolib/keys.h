// What the service must know to trust the management server and to be trusted by it: the OpenID
// Connect configuration and key set (the keys that sign the token exchange's JWTs), the trusted
// root chains and the trust bundle made of them, the root certificate of the appliance's
// certificate authority and the reverse proxy's TLS certificate.
//
//   ssolib::Initialize(ctx, pnid, 443);                       // at start-up (sso.h), before any call
//   ZT_TRY(auto keys, ssolib::GetJWKS(ctx, pnid, 443));
//   ZT_TRY(auto byKid, ssolib::GetPublicKeys(ctx, keys));
//   ZT_TRY(std::string bundle, ssolib::GetCRVTrustBundle(ctx));
//
// The certificates and chains are fetched once through the process-wide session-oriented REST
// client (sessions signed by the signer getter of solution user "corveld-extension") and kept for
// the life of the process; failures are not kept. The discovery document and the key set are
// fetched on every call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "platform/sync/setting.h"
#include "server/crypto/certs.h"
#include "server/pkg/crvrestlib/crvrestlib.h"
#include "trelkit/sts/signer.h"

namespace zt::server::pkg::ssolib {

namespace json = ::zt::platform::json;

inline constexpr std::string_view kOIDCConfigurationPath = "/openidconnect/.well-known/openid-configuration";
inline constexpr std::string_view kTrustedRootChainsPath =
    "/rest/corvel/certificate-management/corvel/trusted-root-chains";
inline constexpr std::string_view kRootCAPath = "/rest/corvel/certificate-authority/get-root";
inline constexpr std::string_view kREVPXTLSPath = "/rest/corvel/certificate-management/corvel/tls";
// The localized message of every key-set failure.
inline constexpr std::string_view kAuthenticationGeneralMsg = "corvel.zeltor.authentication.general";

// The discovery document's members the service reads; the others are ignored.
struct WellKnownConfig {
  std::string IssuerURL{};
  std::string JwksUri{};
  static constexpr auto JSONFields() {
    return json::Fields("ssolib.WellKnownConfig", json::Field("issuer", &WellKnownConfig::IssuerURL),
                        json::Field("jwks_uri", &WellKnownConfig::JwksUri));
  }
};

// Every member written, in this order.
struct JSONWebKeys {
  std::string Alg{};
  std::string E{};
  std::string Kid{};
  std::string Kty{};
  std::string N{};
  std::string Use{};
  // Absent (written as null) when the key set had none.
  std::optional<std::vector<std::string>> X5c{};
  static constexpr auto JSONFields() {
    return json::Fields("ssolib.JSONWebKeys", json::Field("alg", &JSONWebKeys::Alg),
                        json::Field("e", &JSONWebKeys::E), json::Field("kid", &JSONWebKeys::Kid),
                        json::Field("kty", &JSONWebKeys::Kty), json::Field("n", &JSONWebKeys::N),
                        json::Field("use", &JSONWebKeys::Use), json::Field("x5c", &JSONWebKeys::X5c));
  }
};

struct Jwks {
  std::vector<JSONWebKeys> Keys{};
  static constexpr auto JSONFields() { return json::Fields("ssolib.Jwks", json::Field("keys", &Jwks::Keys)); }
};

// The token service signers of get as signers of REST session logins (get empty: every call
// fails).
crvrestlib::GetSignerFunc RESTSignerGetter(
    std::function<Result<trelkit::sts::SignerPtr>(const platform::context::Context&)> get);
// The signer getter of the REST sessions (fnGetSigner): by default signers of
// FuncGetSolutionSigner("corveld-extension"); replaceable (tests).
platform::sync::Setting<crvrestlib::GetSignerFunc>& solutionSignerGetter();
// The process-wide session-oriented client, made once on first success for the endpoint that
// Initialize recorded (GetManagementEndpoint) and the signer getter; later calls return the same
// client.
Result<std::shared_ptr<crvrestlib::SessionOrientedClient>> client();

// TLS settings of the discovery and key-set requests (the system's roots by default; tests add
// their CA). Each request has an overall limit of 30 seconds.
platform::sync::Setting<platform::http::client::TlsOptions>& oidcTLSOptions();

// The discovery document of https://<pnid>:<port> (an IPv6 address in brackets): the issuer and
// the key set's URL. It must answer 200 and name an https "jwks_uri".
Result<std::pair<std::string, std::string>> GetCRVOIDCConfiguration(std::string_view pnid, int port);
// Decodes a discovery document.
Result<WellKnownConfig> readCRVOIDCConfiguration(std::string_view body);
// The keys of the key set the discovery document names. A failed discovery fails with the
// localized "corvel.zeltor.authentication.general"; transport and decoding errors of the key-set
// request are returned as they come.
Result<std::vector<JSONWebKeys>> GetJWKS(const Context& ctx, std::string_view pnid, int port);
// The RSA public keys by key id. Any unusable key fails the whole set with the localized
// "corvel.zeltor.authentication.general".
Result<std::map<std::string, crypto::RSAPublicKey>> GetPublicKeys(const Context& ctx,
                                                                  const std::vector<JSONWebKeys>& keys);

// The trusted root chains by alias, each a list of normalised PEM certificates in the server's
// order.
Result<std::map<std::string, std::vector<std::string>>> GetTrustedRootChains(const Context& ctx);
// Every certificate of every chain, each followed by one line feed.
Result<std::string> GetCRVTrustBundle(const Context& ctx);
// The certificate authority's root certificate, PEM.
Result<std::string> GetRootCACertificate(const Context& ctx);
// The same parsed; the getter (getRootCACertificateFunc) is replaceable.
Result<crypto::X509Certificate> GetCachedRootCACertificate(const Context& ctx);
platform::sync::Setting<std::function<Result<std::string>(const Context&)>>& getRootCACertificateFunc();
// The reverse proxy's TLS certificate, PEM.
Result<std::string> GetREVPXCertificate(const Context& ctx);

// Tests only: forgets the kept certificates and chains and the client.
void ResetKeysForTest();

}  // namespace zt::server::pkg::ssolib
