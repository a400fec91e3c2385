// The single sign-on verifier: the request pre-processor that checks the SAML tokens in a decoded
// JSON-RPC request's security context ("params" / "ctx" / "securityCtx") before dispatch.
//
// A call claiming the SAML bearer scheme must carry a bearer token; a call claiming the
// holder-of-key scheme, or naming no scheme, must carry a "signature" object ({"value": standard
// base64, "samlToken": the token}) and a "signatureAlgorithm" (RS256, RS384 or RS512) whose RSA
// PKCS#1 v1.5 signature over the canonical JSON of the whole request without "signature" verifies
// with the key of the certificate that the token's holder-of-key confirmation carries. The token's
// own XML signature and its validity times are not checked here: the token exchange judges the
// token. A verified token may be presented again within its life (the peer protocol has no
// request nonce), as callers do.
//
// Token documents with a document type declaration or an entity declaration, and tokens over
// kMaxSamlTokenBytes, are refused; the certificate is read only from the root assertion's own
// subject confirmation of the holder-of-key method.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "rellumrt/protocol/server/server.h"

typedef struct x509_st X509;

namespace zt::rellumrt::security {

inline constexpr std::size_t kMaxSamlTokenBytes = 256 * 1024;
inline constexpr std::string_view kSamlHokTokenType = "SAML_HOK_TOKEN";
inline constexpr std::string_view kSamlBearerTokenType = "SAML_BEARER_TOKEN";

// The type name of a JSON value in error texts ("string", "float64", "map[string]interface {}").
std::string JSONTypeName(const platform::json::Value& v);

// The security context object of the request, or an error naming what is missing.
Result<platform::json::Value*> GetSecurityContext(platform::json::Value& request);
// "SAML_HOK_TOKEN", "SAML_BEARER_TOKEN", or "Invalid subject confirmation data for saml token".
Result<std::string> GetSamlTokenType(std::string_view token);
// The certificate (DER) of the root assertion's holder-of-key subject confirmation: "failed to
// parse certificate PEM" when there is none, "failed to parse certificate: <reason>".
Result<std::string> ExtractCertificate(std::string_view token);
// "\n" pairs (backslash, n) become line feeds.
std::string GetElementText(std::string_view text);
// Adds the PEM header and footer lines unless the text begins with the header.
std::string PrepareCertificate(std::string_view text);
// RSA PKCS#1 v1.5 over the digest ("RS256", "RS384", "RS512") of data, with the key of the DER
// certificate cert.
Status VerifySignature(std::string_view cert_der, std::string_view algorithm, std::string_view data,
                       std::string_view signature);

class JSONSsoVerifier final : public protocol::server::RequestPreProcessor {
 public:
  // The endpoint's pre-processor form: a verified signature is recorded in findings.
  Status Process(platform::json::Value& request, protocol::server::RequestFindings& findings) override {
    return Process(request, &findings.authenticated);
  }
  // No error lets the request go on; an error rejects it. When the request signature verified,
  // "requestAuthenticated" true is written into the request's security context and *authenticated
  // (when given) is set: the endpoint copies that into the security context's typed member, since
  // the property itself could have been sent by the caller.
  Status Process(platform::json::Value& request, bool* authenticated = nullptr) const;
};

}  // namespace zt::rellumrt::security
