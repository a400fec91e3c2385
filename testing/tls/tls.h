// Test certificate authority: issues short-lived server and client certificates for tests that
// talk TLS on loopback (EC P-256 keys, or RSA-2048 on request; PEM text). Not for production use.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::test::tls {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8, unencrypted
};

struct IssueOptions {
  std::vector<std::string> dns_names{};     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses{};  // subjectAltName IP entries ("127.0.0.1", "::1")
  // Validity; a value left at the epoch means now-1h (not_before) or now+24h (not_after).
  // A past not_after makes an expired certificate, a future not_before one not yet valid.
  std::chrono::system_clock::time_point not_before{};
  std::chrono::system_clock::time_point not_after{};
  bool client = false;        // extendedKeyUsage clientAuth instead of serverAuth
  std::string common_name{};  // default: the first DNS name, else the first IP, else "zeltor test"
  bool rsa = false;           // an RSA-2048 key instead of EC P-256 (for signers that need RSA)
};

class TestCA {
 public:
  // A new self-signed CA (basicConstraints CA:TRUE, keyCertSign), valid from now-1h for 10 days.
  static Result<TestCA> Create(std::string common_name = "Zeltor Test CA");

  // A CA made from its certificate and key (PEM, the forms CertPem and KeyPem give).
  static Result<TestCA> FromPem(std::string_view cert_pem, std::string_view key_pem);

  // A leaf certificate signed by this CA, with a random serial. Safe to call from several threads.
  Result<KeyPair> Issue(const IssueOptions& opts) const;
  // An intermediate CA signed by this one (basicConstraints CA:TRUE, keyCertSign), with the
  // validity and common name of opts (its other fields unused).
  Result<TestCA> Intermediate(const IssueOptions& opts) const;
  // A certificate for a PKCS#10 request (PEM), valid from now-1h for days days, with the
  // request's subject and key and this CA as issuer (serverAuth). Fails when the request's own
  // signature does not verify.
  Result<std::string> SignRequest(std::string_view csr_pem, int days) const;

  const std::string& CertPem() const;
  const std::string& KeyPem() const;

 private:
  struct Impl;
  explicit TestCA(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A self-signed leaf (its own issuer, not a CA), as the appliance's peers often present.
Result<KeyPair> SelfSigned(const IssueOptions& opts);

// A PKCS#10 request (PEM) for the common name with a fresh EC P-256 key; cert_pem holds the
// request ("CERTIFICATE REQUEST"), key_pem its key.
Result<KeyPair> NewRequest(std::string_view common_name);
// The same with these subject organizations (O entries, in order) in place of the tests' one
// (a node's bootstrap request names "system:bootstrappers").
Result<KeyPair> NewRequest(std::string_view common_name, const std::vector<std::string>& organizations);

// A fresh RSA private key of the given size in the PKCS#1 PEM form ("RSA PRIVATE KEY").
Result<std::string> NewRSAKeyPKCS1(int bits = 2048);

// SHA-1 of the certificate's DER as upper-case hex pairs joined by colons ("AA:BB:..."), the form
// `openssl x509 -fingerprint -sha1` prints. Empty when the text holds no certificate.
std::string Sha1Thumbprint(std::string_view cert_pem);

// An RSA signature by the private key (PEM) over data: PKCS#1 v1.5, or PSS with a salt as long as
// the digest; digest "SHA256", "SHA384" or "SHA512".
Result<std::string> SignRSA(std::string_view key_pem, std::string_view data, std::string_view digest = "SHA256",
                            bool pss = false);

}  // namespace zt::test::tls
