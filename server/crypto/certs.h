// X.509 certificates, RSA private keys and certificate chains: PEM conversions, the record types
// that stored configuration holds them in (with their fixed JSON forms), and the check of a chain
// an administrator supplies.
//
//   ZT_TRY(auto pems, crypto::SplitTrustChainFromPEM(bundle));
//   ZT_TRY(crypto::TrustChain chain, crypto::ParsePEMTrustChain(pems));
//   ZT_CHECK(chain.ValidateTrustChain(max_length));
//
// PEM here is RFC 7468 text without header lines, base64 in lines of 64 characters, every line
// ending with a line feed; private keys are in the PKCS#1 form ("RSA PRIVATE KEY"). Parser errors
// of the PEM, X.509 and PKCS#1 decoders are passed on as they come; nothing is logged here.
//
// Handles (X509Certificate, RSAPublicKey, RSAPrivateKey) share one immutable parsed object among
// their copies and are safe to use from any task. The OpenSSL object is reachable through
// Native() for TLS set-up and signatures that need more than the operations below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.h"
#include "platform/timex/clock.h"

// OpenSSL's own forward declarations (openssl/types.h), repeated so that this header needs none
// of its headers.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace zt::server::crypto {

// Digests of the RSA PKCS#1 v1.5 signatures.
enum class Hash { kSHA1, kSHA256, kSHA384, kSHA512 };

class RSAPublicKey {
 public:
  // The key of a modulus (big-endian unsigned bytes, as a JSON Web Key's "n") and an exponent.
  static Result<RSAPublicKey> FromModulus(std::string_view modulus, uint64_t exponent);
  // The modulus, big-endian unsigned without leading zero bytes, and the public exponent.
  std::string Modulus() const;
  uint64_t Exponent() const;
  // The size of the modulus in bytes (the length of a signature).
  int Size() const;
  // Checks an RSA PKCS#1 v1.5 signature over data, hashed with hash.
  Status VerifyPKCS1v15(Hash hash, std::string_view data, std::string_view signature) const;
  // "PUBLIC KEY" PEM (SubjectPublicKeyInfo).
  std::string Pem() const;
  EVP_PKEY* Native() const { return key_.get(); }

 private:
  friend class RSAPrivateKey;
  friend class X509Certificate;
  explicit RSAPublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

class RSAPrivateKey {
 public:
  // Parses PKCS#1 DER (RSAPrivateKey); any other form fails with the parser's error.
  static Result<RSAPrivateKey> FromPKCS1(std::string_view der);

  // The PKCS#1 DER form.
  Result<std::string> PKCS1() const;
  int Size() const;
  // The key's own consistency check (primes, exponents).
  Status Validate() const;
  RSAPublicKey PublicKey() const;
  // RSA PKCS#1 v1.5 signature over data, hashed with hash.
  Result<std::string> SignPKCS1v15(Hash hash, std::string_view data) const;
  // RSA PKCS#1 v1.5 decryption.
  Result<std::string> DecryptPKCS1v15(std::string_view ciphertext) const;
  EVP_PKEY* Native() const { return key_.get(); }

 private:
  explicit RSAPrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

struct VerifyOptions;

// A parsed X.509 certificate.
class X509Certificate {
 public:
  // Parses DER; fails with the certificate parser's error.
  static Result<X509Certificate> FromDER(std::string_view der);

  // The DER encoding: the certificate's identity.
  const std::string& Raw() const { return *der_; }
  // Names in the one-line RFC 2253 form ("CN=Zeltor Test CA,O=Zeltor Tests").
  std::string Subject() const;
  std::string Issuer() const;
  platform::timex::SysTime NotBefore() const;
  platform::timex::SysTime NotAfter() const;
  // basicConstraints CA:TRUE.
  bool IsCA() const;
  // The subject's key when it is an RSA key.
  Result<RSAPublicKey> PublicKey() const;
  // Whether parent's key made this certificate's signature (the parent's other fields unchecked).
  Status CheckSignatureFrom(const X509Certificate& parent) const;
  // Chain verification (below).
  Status Verify(const VerifyOptions& opts) const;
  X509* Native() const { return cert_.get(); }

  bool operator==(const X509Certificate& o) const { return Raw() == o.Raw(); }

 private:
  X509Certificate(std::shared_ptr<X509> cert, std::shared_ptr<const std::string> der)
      : cert_(std::move(cert)), der_(std::move(der)) {}
  std::shared_ptr<X509> cert_;
  std::shared_ptr<const std::string> der_;
};

// Options of X509Certificate::Verify: the certificate must chain up to one of roots, through
// intermediates, with every certificate of the chain valid at the time, signed by the next one
// (which must be a CA), and with extended key usages, where present, that allow server
// authentication. A root need not be self-signed: a chain may end at any certificate of roots.
struct VerifyOptions {
  std::vector<X509Certificate> roots{};
  std::vector<X509Certificate> intermediates{};
  // The current time when unset.
  std::optional<platform::timex::SysTime> time{};
};

// The first PEM block of the input, whatever its label, parsed as a DER X.509 certificate. No
// block: "Failed to decode PEM to certificate"; a block that does not parse: the parser's error.
Result<X509Certificate> PemToCertificate(std::string_view pem);
// The first PEM block, whatever its label, parsed as a PKCS#1 RSA private key. No block:
// "Failed to decode PEM to private key".
Result<RSAPrivateKey> PemToPrivateKey(std::string_view pem);
// One "RSA PRIVATE KEY" block; empty for no key.
std::string PrivateKeyToPem(const RSAPrivateKey* key);

// A certificate in stored configuration; unset when Cert is empty. JSON form: a JSON string with
// the standard base64 ('=' fill) of the certificate's PEM; the empty string when unset.
struct Certificate {
  std::optional<X509Certificate> Cert;

  bool IsSet() const { return Cert.has_value(); }
  // False for no other; true when both are unset; false when only one is; else the DER bytes
  // compared.
  bool Equal(const Certificate* other) const;
  // One "CERTIFICATE" block; empty when unset.
  std::string Pem() const;
  // PemToCertificate into this record; on failure it is unchanged.
  Status LoadPem(std::string_view pem);

  Result<std::string> MarshalJSON() const;
  // The empty string leaves the record as it was; otherwise base64 and PEM are decoded and a
  // failure leaves it unchanged.
  Status UnmarshalJSON(std::string_view json);
};

// PemToCertificate into a new record.
Result<Certificate> NewCertificateFromPem(std::string_view pem);

// An RSA private key in stored configuration; unset when Key is empty. JSON form: a JSON string
// holding the service-secret text form of the key's PEM; the empty string when unset.
struct PrivateKey {
  std::optional<RSAPrivateKey> Key;

  bool IsSet() const { return Key.has_value(); }
  std::string Pem() const { return PrivateKeyToPem(Key ? &*Key : nullptr); }
  // PemToPrivateKey into this record; on failure it is unchanged.
  Status LoadPem(std::string_view pem);

  // Encrypts with the service secret; a failure is returned and nothing written.
  Result<std::string> MarshalJSON() const;
  // The empty string leaves the record as it was; otherwise decrypted and parsed, and a failure
  // leaves it unchanged.
  Status UnmarshalJSON(std::string_view json);
};

// A certificate chain, leaf first: element i is expected to be signed by element i + 1. JSON form:
// {"Certificates": [<the certificates' JSON strings>]} (null for an empty list; a null element
// reads as no certificate).
struct TrustChain {
  std::vector<std::shared_ptr<Certificate>> Certificates;

  // The PEM of every certificate in order (the empty text for an unset one), joined by one line
  // feed, so that neighbouring blocks are parted by an empty line.
  std::string String() const;
  // Fails for no certificates ("no certificates found in chain"), for more than max_length
  // ("max supported length (m) of certificate chain exceeded (actual: n)"), and when certificate i
  // does not verify with certificate i + 1 as the only root ("failed to validate that certificate
  // at index 'i' was signed by certificate at index 'i+1' in trust bundle: <why>"). The last
  // certificate is checked against nothing.
  Status ValidateTrustChain(int max_length) const;

  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

// The "CERTIFICATE" blocks of a bundle, each re-encoded as PEM (its header lines kept); text
// around blocks is ignored, no block gives an empty list. A block with another label fails with
// "unexpected PEM block found: <label>".
Result<std::vector<std::string>> SplitTrustChainFromPEM(std::string_view pem);
// Each element's first block through PemToCertificate, in order; the first failure is returned.
Result<TrustChain> ParsePEMTrustChain(const std::vector<std::string>& pems);

// The JSON forms for records converted with nlohmann::json: a failure throws std::runtime_error.
void to_json(nlohmann::json& j, const Certificate& c);
void from_json(const nlohmann::json& j, Certificate& c);
void to_json(nlohmann::json& j, const PrivateKey& k);
void from_json(const nlohmann::json& j, PrivateKey& k);
void to_json(nlohmann::json& j, const TrustChain& t);
void from_json(const nlohmann::json& j, TrustChain& t);

}  // namespace zt::server::crypto
