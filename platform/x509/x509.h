// X.509 certificates, keys and requests on the TLS library (OpenSSL 3): owning handles, PEM
// bundles, the "AA:BB:..." thumbprints, certificate requests and self-signed pairs.
//
//   std::vector<x509::CertPtr> chain = x509::ReadCertificates(bundle_pem);
//   std::string pin = x509::ThumbprintSHA1(chain.front().get());      // "5F:0A:...:C3"
//   ZT_TRY(x509::Pair self, x509::NewSelfSigned({.common_name = "zeltor.test"}));
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::platform::x509 {

// ---- handles -------------------------------------------------------------------------------------

// The deleter of every owning handle: Ptr<X509>, Ptr<EVP_PKEY>, Ptr<STACK_OF(X509)> (which frees
// its certificates too), ...
struct Free {
  void operator()(BIO* p) const;
  void operator()(BIGNUM* p) const;
  void operator()(OSSL_PARAM* p) const;
  void operator()(OSSL_PARAM_BLD* p) const;
  void operator()(EVP_CIPHER_CTX* p) const;
  void operator()(EVP_MD_CTX* p) const;
  void operator()(EVP_PKEY* p) const;
  void operator()(EVP_PKEY_CTX* p) const;
  void operator()(X509* p) const;
  void operator()(X509_REQ* p) const;
  void operator()(X509_EXTENSION* p) const;
  void operator()(X509_STORE* p) const;
  void operator()(X509_STORE_CTX* p) const;
  void operator()(STACK_OF(X509) * p) const;
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

using CertPtr = Ptr<X509>;
using KeyPtr = Ptr<EVP_PKEY>;
using RequestPtr = Ptr<X509_REQ>;
using CertStackPtr = Ptr<STACK_OF(X509)>;
using BioPtr = Ptr<BIO>;

// A read-only memory BIO over text, which must outlive it.
BioPtr MemReader(std::string_view text);
// What was written into a memory BIO.
std::string MemText(BIO* bio);

// The reason of the oldest error in the thread's queue of the TLS library ("header too long"), or
// fallback when the queue is empty; the queue is cleared.
std::string LastError(std::string_view fallback);

// ---- thumbprints ---------------------------------------------------------------------------------

// Bytes as upper-case hexadecimal pairs joined by ":" ("0A:FF"), the form of every thumbprint.
std::string HexColons(std::span<const unsigned char> bytes);

// The SHA-1 (SHA-256) digest of the certificate's DER as HexColons, as `openssl x509 -fingerprint`
// prints it; "" for no certificate.
std::string ThumbprintSHA1(const X509* cert);
std::string ThumbprintSHA256(const X509* cert);
// The same of the first certificate of a PEM text; "" when it holds none.
std::string ThumbprintSHA1(std::string_view cert_pem);

// ---- PEM and DER ---------------------------------------------------------------------------------

// The first certificate of a PEM text (blocks of other kinds before it are skipped). Fails with
// "no certificate in the PEM text" or the library's reason for a damaged one.
Result<CertPtr> ParseCertificate(std::string_view pem);
// One certificate in DER; the whole input must be the certificate.
Result<CertPtr> ParseCertificateDER(std::span<const std::uint8_t> der);
// Every certificate of a PEM bundle in order ("CERTIFICATE", "X509 CERTIFICATE" and "TRUSTED
// CERTIFICATE" blocks); blocks of other kinds and certificate blocks that do not decode are
// skipped.
std::vector<CertPtr> ReadCertificates(std::string_view pem);
// The certificate as one PEM block; the bundle of several, one block after the other.
Result<std::string> CertificatePEM(const X509* cert);
Result<std::string> CertificatesPEM(std::span<const CertPtr> certs);
// The DER bytes of a certificate.
Result<std::string> CertificateDER(const X509* cert);

// A private key in PEM (PKCS#8, or the PKCS#1 and SEC 1 forms), unencrypted.
Result<KeyPtr> ParsePrivateKey(std::string_view pem);
// The key as unencrypted PKCS#8 PEM ("PRIVATE KEY").
Result<std::string> PrivateKeyPEM(const EVP_PKEY* key);

// ---- requests ------------------------------------------------------------------------------------

// A PKCS#10 request ("CERTIFICATE REQUEST") whose own signature verifies with the key it carries.
// Fails with "no certificate request in the PEM text" or "certificate request signature does
// not verify".
Result<RequestPtr> ParseRequest(std::string_view pem);
// The text of the request's subject common name; "" when it has none.
std::string RequestCommonName(const X509_REQ* req);
// A PKCS#10 request of key for the subject parts in order (short field names: "CN", "O", "OU",
// "L", "ST", "C", ...), with the DNS and IP subjectAltName entries requested, signed with
// SHA-256; as PEM. Fails on an unknown field name or an empty subject.
struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> subject{};
  std::vector<std::string> dns_names{};
  std::vector<std::string> ip_addresses{};
};
Result<std::string> NewRequestPEM(EVP_PKEY* key, const RequestOptions& opts);

// ---- keys and self-signed pairs ------------------------------------------------------------------

enum class KeyKind { kECP256, kRSA2048 };
Result<KeyPtr> NewKey(KeyKind kind);

struct SelfSignedOptions {
  std::string common_name{};                // default: the first DNS name, else the first IP address
  std::string organization{};               // subject O, when not empty
  std::vector<std::string> dns_names{};     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses{};  // subjectAltName IP entries ("127.0.0.1", "::1")
  // Validity; a value left at the epoch means now-1h (not_before) or now+24h (not_after).
  std::chrono::system_clock::time_point not_before{};
  std::chrono::system_clock::time_point not_after{};
  bool client = false;  // extendedKeyUsage clientAuth instead of serverAuth
  KeyKind key = KeyKind::kECP256;
};

// A certificate with its key, as handles and as PEM (the key as PKCS#8).
struct Pair {
  CertPtr cert;
  KeyPtr key;
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed leaf (its own issuer, not a CA) with a fresh key and a random 127-bit serial,
// signed with SHA-256: basicConstraints CA:FALSE, keyUsage digitalSignature, keyEncipherment and
// keyCertSign (its signature checks out against itself), the extended key usage, a subject key
// identifier and the alternative names. Fails when it has no name at all.
Result<Pair> NewSelfSigned(const SelfSignedOptions& opts);

}  // namespace zt::platform::x509
