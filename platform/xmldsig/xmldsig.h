// Checks of XML signatures on SAML 2.0 assertions and on WS-Security SOAP requests, against a CA
// bundle and a clock.
//
//   auto v = xmldsig::Verifier::New(caPem);
//   Result<xmldsig::Assertion> a = v->VerifyRequest(envelopeBytes);
//
// An assertion passes when its enveloped signature (exclusive canonical form, SHA-256/512 digests,
// RSA-SHA256/512) verifies with the certificate of its own key info, that certificate chains to
// the bundle at the clock's time, and the clock lies in its conditions' NotBefore..NotOnOrAfter.
// A request passes when its WS-Security header carries such an assertion and, when the assertion
// confirms a key (holder-of-key), a signature by that key over the header's timestamp and the
// body, whose timestamp has not expired.
//
// Wrapping tricks are refused: every reference is "#" and an identifier, each identifier that a
// signature refers to belongs to exactly one element of the document (whatever the attribute,
// "Id", "ID" or "id" in any namespace), and that element is the one expected in its place (the
// assertion that holds the signature, the timestamp of the security header, the envelope's
// body). Documents with a document type declaration are refused.
//
// Error texts name what failed, never the token, a key or a signature value.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/timex/clock.h"

namespace zt::platform::xmldsig {

// The names of the namespaces and algorithms of these messages.
namespace names {
inline constexpr const char* kSoapNS = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kWsseNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* kWsse11NS = "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd";
inline constexpr const char* kWsuNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr const char* kDsNS = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kSamlNS = "urn:oasis:names:tc:SAML:2.0:assertion";
inline constexpr const char* kXsiNS = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr const char* kSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
inline constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* kRsaSha512 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
inline constexpr const char* kHolderOfKey = "urn:oasis:names:tc:SAML:2.0:cm:holder-of-key";
inline constexpr const char* kBearer = "urn:oasis:names:tc:SAML:2.0:cm:bearer";
inline constexpr const char* kSamlV20TokenType =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV2.0";
inline constexpr const char* kSamlIDValueType =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLID";
}  // namespace names

// What a verified assertion says.
struct Assertion {
  std::string id;       // the assertion's ID
  std::string issuer;   // the Issuer's text (may be empty)
  std::string subject;  // the subject's NameID
  bool holder_of_key = false;
  std::string confirmed_certificate_pem;  // holder-of-key: the certificate the assertion confirms
  timex::SysTime not_before{};
  timex::SysTime not_on_or_after{};
};

class Verifier {
 public:
  // A verifier trusting the CA certificates of ca_pem (PEM bundle, at least one certificate);
  // clock (default: the real one) must outlive the verifier.
  static Result<Verifier> New(std::string_view ca_pem, const timex::Clock* clock = nullptr);

  // A SAML 2.0 assertion (its XML text alone).
  Result<Assertion> VerifyAssertion(std::string_view xml) const;
  // A SOAP 1.1 request with a WS-Security header (the whole envelope as received).
  Result<Assertion> VerifyRequest(std::string_view envelope) const;
  // A certificate (PEM) that must chain to the bundle at the clock's time; client: also fit for
  // TLS client authentication.
  Status VerifyCertificate(std::string_view cert_pem, bool client) const;

 private:
  struct Impl;
  explicit Verifier(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zt::platform::xmldsig
