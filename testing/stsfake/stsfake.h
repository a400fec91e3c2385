// A fake of the management server's security token service (WS-Trust 1.3 over SOAP) on loopback
// HTTPS with the test CA, for the tests of the token client, the signers and what logs in with them.
//
// It answers Issue and Renew at "/sts/STSService" with SAML 2.0 assertions (holder-of-key, bound to
// the certificate that signed the request, or bearer for a user-name request), each signed with
// the fake's RSA test key (an enveloped XML Signature, exclusive canonicalisation, RSA-SHA256), and
// a Lifetime with millisecond times. A holder-of-key request must carry a valid WS-Security
// signature (timestamp and body) made with the key of its binary security token, whose certificate
// the test registered; a user-name request must name a user and password the test registered;
// a renewal must carry an assertion this fake signed. There are no built-in credentials.
//
//   auto sts = stsfake::Fake::Start({}).value();
//   sts.AddCertificate(solution.cert_pem, "corveld-extension@zeltor.test");
//   ... point the client at sts.URL() + "/sdk", trusting sts.CAPem() ...
//
// Also the checks (libxmlsec1) that the fake and the tests share: a WS-Security signature of a SOAP
// message, and an assertion's enveloped signature.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "testing/tls/tls.h"

namespace zt::test::stsfake {

inline constexpr std::string_view kPath = "/sts/STSService";
// The fault code of a refused request.
inline constexpr std::string_view kFailedAuthentication = "wst:FailedAuthentication";

struct Options {
  // The issuer of the assertions.
  std::string issuer = "https://127.0.0.1/sts";
  // The longest lifetime granted; a request asking for more gets this.
  std::chrono::milliseconds max_lifetime = std::chrono::hours(1);
  // The certificate and RSA key that sign the assertions; none: a self-signed one made at start.
  std::optional<tls::KeyPair> signing{};
};

// What the fake saw of one request.
struct Seen {
  std::string action{};   // SOAPAction
  std::string body{};   // the request as sent (after the XML declaration)
  std::string subject{};  // the principal it was issued to; empty when refused
  std::string fault{};    // the fault string when refused
};

class Fake {
 public:
  static Result<Fake> Start(Options opts = {});
  Fake(Fake&&) noexcept;
  Fake& operator=(Fake&&) noexcept;
  ~Fake();

  // "https://127.0.0.1:port"; the CA of its TLS certificate; its SHA-1 thumbprint.
  std::string URL() const;
  const std::string& CAPem() const;
  const std::string& Thumbprint() const;
  // The certificate whose key signs the assertions.
  const std::string& SigningCertPem() const;

  // A holder-of-key principal: requests signed with cert_pem's key get tokens for principal.
  void AddCertificate(std::string cert_pem, std::string principal, std::vector<std::string> groups = {});
  // A bearer principal: user-name requests with this name and password.
  void AddUser(std::string name, std::string password, std::vector<std::string> groups = {});

  // The handler itself, to mount at kPath on another server.
  platform::http::server::Handler Handler() const;

  std::vector<Seen> Requests() const;

  struct Impl;

 private:
  explicit Fake(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

// Checks the ds:Signature of the message's wsse:Security header with the public key of
// cert_pem (or, when empty, of the header's binary security token): signed info, and every
// reference by wsu:Id; the answer also lists the referenced ids.
struct Verified {
  std::vector<std::string> references{};  // URIs of the signed info's references, in order
};
Result<Verified> VerifyWSSecurity(std::string_view message, std::string_view cert_pem = "");

// The exclusive canonical form (without comments) of the subtree of the first element that the
// XPath expression selects (prefixes soap, wsse, wsu, ds, wst, saml2), computed by libxml2.
Result<std::string> ExclusiveC14N(std::string_view xml, std::string_view xpath);

// Checks an assertion's enveloped signature with the public key of cert_pem.
Status VerifyAssertion(std::string_view assertion, std::string_view cert_pem);

}  // namespace zt::test::stsfake
