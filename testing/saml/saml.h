// Signed SAML 2.0 assertions and token-signed SOAP requests for the tests of the verifying side.
//
// The assertion is signed as a token service signs one (an enveloped signature after the Issuer:
// exclusive canonical form, SHA-256, RSA-SHA256, the issuer's certificate in the key info); the
// request is built byte for byte as the service's token signer sends it (a WS-Security header with
// a timestamp, the assertion and, for holder-of-key, a signature by the confirmed key over the
// timestamp and the body). Both are written in their canonical form, so that the digests are
// taken over the very text sent.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "testing/tls/tls.h"

namespace zt::test::saml {

struct AssertionOptions {
  std::string subject = "alice@example.test";
  std::string id{};  // default: "_" and a random UUID
  // Validity; left at the epoch: now-5m and now+1h.
  std::chrono::system_clock::time_point not_before{};
  std::chrono::system_clock::time_point not_on_or_after{};
  // The certificate (PEM) a holder-of-key assertion confirms; empty: a bearer assertion.
  std::string holder_cert_pem{};
};

// An assertion signed by issuer (an RSA key pair, e.g. TestCA::Issue with rsa).
Result<std::string> Assertion(const tls::KeyPair& issuer, const AssertionOptions& o = {});

// The body of a token login as the signer writes it: the request record without namespace.
inline constexpr std::string_view kLoginByTokenBody =
    "<LoginByToken><_this type=\"SessionManager\">SessionManager</_this></LoginByToken>";

struct RequestOptions {
  std::string body{kLoginByTokenBody};
  // Holder-of-key: the key the assertion confirms signs the timestamp and the body.
  const tls::KeyPair* key = nullptr;
  // The signing time (left at the epoch: now); the timestamp expires a minute later.
  std::chrono::system_clock::time_point created{};
};

// The SOAP envelope carrying assertion.
Result<std::string> Request(std::string_view assertion, const RequestOptions& o = {});

}  // namespace zt::test::saml
