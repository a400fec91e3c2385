// The token signer: a SAML 2.0 token issued by the token service and, for a holder-of-key token,
// the certificate and RSA key to which it is bound. Placed as the security signer of a call's SOAP
// header it writes the whole request message itself: a WS-Security header with a timestamp, the
// token (or the certificate) and an XML Signature over the timestamp and the body. It also puts
// the token, and for a holder-of-key token a signature over the request, into the "SIGN"
// Authorization header of REST requests.
//
//   soap::Header h;
//   h.SecuritySigner = signer;
//   ZT_CHECK(sessionManager.LoginByToken(soap::WithHeader(ctx, h)));
//   ZT_CHECK(signer->SignRequest(httpRequest));
//
// A signer is read-only once built: one signer may sign calls from several tasks at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/timex/clock.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/xml/types.h"

struct evp_pkey_st;

namespace zt::trelkit::sts {

using platform::timex::SysTime;

// A certificate chain (DER, leaf first) with its private key.
struct TLSCertificate {
  std::vector<std::string> Certificate{};
  std::shared_ptr<evp_pkey_st> PrivateKey{};
};

// The chain of the PEM certificates and the PEM private key (PKCS#1 or PKCS#8). Fails with
// "sts: no certificate in the PEM text", "sts: cannot read the private key" or "sts: the private
// key does not match the certificate" (the leaf's).
Result<TLSCertificate> X509KeyPair(std::string_view cert_pem, std::string_view key_pem);

// A user name with an optional password.
struct Userinfo {
  std::string Username{};
  std::optional<std::string> Password{};
};

// The validity of a token as the token service reported it (the epoch: not reported).
struct Lifetime {
  SysTime Created{};
  SysTime Expires{};
};

// "_" and a new random (version 4) UUID.
std::string NewID();

struct TokenRequest;

// The canonical text of a SOAP body kind that is signed as it stands (neither a token request
// nor the management API's token login): the text the signer digests and sends in the body.
using BodyC14NFn = std::function<std::string(const trel25::xml::Value& body)>;
// Registers fn for bodies of type body; at start-up, before any signer runs. The single sign-on
// administration service's log-in body is registered from the start.
void RegisterBodyC14N(const trel25::xml::TypeDescription& body, BodyC14NFn fn);

class Signer final : public trel25::soap::Signer {
 public:
  // The SAML assertion as XML text, as the token service returned it.
  std::string Token{};
  // The holder-of-key binding; its private key must be an RSA key. None: a bearer token.
  std::optional<TLSCertificate> Certificate{};
  sts::Lifetime Lifetime{};

  // The time source and the identifier maker of the messages (tests fix them).
  const platform::timex::Clock* Clock = &platform::timex::RealClock();
  std::function<std::string()> NewID = &sts::NewID;

  // Writes the signed message of env (without the XML declaration). Fails with "sts:
  // rsa.PrivateKey is required" for a key that is not RSA, with the decoder's error for a token
  // without a readable root element, and for a body kind that has no canonical form.
  Result<std::string> Sign(const trel25::soap::Envelope& env) override;

  // Sets the request's Authorization header to the "SIGN" form; changes nothing else.
  Status SignRequest(platform::http::client::Request& req) const;

  // The pieces of one "SIGN" header.
  struct HTTPSignature {
    std::string Nonce{};
    std::string StringToSign{};  // empty for a bearer token
    std::string Header{};      // "SIGN token=\"...\", ..."
  };
  // The header for a request (method, URL, body) signed with the nonce, the form REST clients
  // adapt to: HTTPHeader(method, url, body, NewNonce(now)).Header.
  Result<HTTPSignature> HTTPHeader(std::string_view method, std::string_view url, std::string_view body,
                                   std::string_view nonce) const;
  // The same as a function of (method, URL, body, time), for clients that sign through a callback;
  // it holds a copy of the signer.
  std::function<Result<std::string>(std::string_view, std::string_view, std::string_view, SysTime)> HeaderFn() const;

  // A token request for this signer's user, certificate, token and key identifier.
  TokenRequest NewRequest() const;

  const std::string& KeyID() const { return keyID_; }
  const std::optional<Userinfo>& User() const { return user_; }

 private:
  friend class Client;
  std::optional<Userinfo> user_{};
  std::string keyID_{};
};

using SignerPtr = std::shared_ptr<Signer>;

// The nonce of a "SIGN" header: milliseconds since the epoch, ":", a non-negative pseudo-random
// number of the process-wide generator.
std::string NewNonce(SysTime now);

}  // namespace zt::trelkit::sts
