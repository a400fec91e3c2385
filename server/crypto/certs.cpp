#include "server/crypto/certs.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <span>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "platform/strings/strings.h"
#include "server/crypto/ossl.h"
#include "server/crypto/secret.h"

namespace zt::server::crypto {

namespace errors = ::zt::platform::errors;
namespace encoding = ::zt::platform::encoding;
using platform::timex::SysTime;

namespace {

using ossl::Bytes;
using ossl::U;

std::shared_ptr<EVP_PKEY> SharedKey(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

const EVP_MD* Digest(Hash h) {
  switch (h) {
    case Hash::kSHA1:
      return EVP_sha1();
    case Hash::kSHA256:
      return EVP_sha256();
    case Hash::kSHA384:
      return EVP_sha384();
    case Hash::kSHA512:
      return EVP_sha512();
  }
  return EVP_sha256();
}

// One PEM block as the decoder gives it.
struct PemBlock {
  std::string label;
  std::string headers;  // the header lines, each with its line feed ("" for none)
  std::string der;
};

// The next block of the BIO's remaining text; nullopt when there is none. A block that starts
// but does not decode is an error.
Result<std::optional<PemBlock>> NextBlock(BIO* bio) {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  ERR_clear_error();
  if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
    const unsigned long code = ERR_peek_last_error();
    const bool none = ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
    std::string why = ossl::LastError("bad PEM block");
    if (none) return std::optional<PemBlock>();
    return errors::Failf("failed to decode PEM block: {}", why);
  }
  PemBlock b{name, header != nullptr ? header : "", std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return std::optional<PemBlock>(std::move(b));
}

// The first block of text; nullopt when it holds none that decodes.
std::optional<PemBlock> FirstBlock(std::string_view text) {
  auto bio = ossl::MemIn(text);
  if (!bio) return std::nullopt;
  auto b = NextBlock(bio.get());
  if (!b) return std::nullopt;
  return *std::move(b);
}

std::string EncodePem(std::string_view label, std::string_view headers, std::string_view der) {
  ossl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  const std::string l(label), h(headers);
  if (!bio || PEM_write_bio(bio.get(), l.c_str(), h.c_str(), U(der), static_cast<long>(der.size())) <= 0) {
    ERR_clear_error();
    return {};
  }
  return ossl::MemText(bio.get());
}

std::string NameText(const X509_NAME* name) {
  ossl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  return ossl::MemText(bio.get());
}

SysTime TimeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return SysTime{};
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// Extended key usages, where present, allow server authentication.
bool ServerAuthAllowed(X509* cert) {
  const uint32_t xku = X509_get_extended_key_usage(cert);
  return xku == UINT32_MAX || (xku & (XKU_SSL_SERVER | XKU_ANYEKU)) != 0;
}

Result<std::string> ReadJSONString(std::string_view json, std::string_view what) {
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errors::Failf("invalid JSON for {}", what);
  if (!j.is_string()) return errors::Failf("cannot read a JSON {} as {}", j.type_name(), what);
  return j.get<std::string>();
}

}  // namespace

// ---- RSA keys ----

Result<RSAPublicKey> RSAPublicKey::FromModulus(std::string_view modulus, uint64_t exponent) {
  if (modulus.empty()) return errors::Failf("rsa: empty modulus");
  ossl::Ptr<BIGNUM> n(BN_bin2bn(U(modulus), static_cast<int>(modulus.size()), nullptr));
  ossl::Ptr<BIGNUM> e(BN_new());
  ossl::Ptr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!n || !e || !bld || BN_set_word(e.get(), exponent) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return errors::Failf("rsa: {}", ossl::LastError("cannot build the key"));
  }
  ossl::Ptr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  ossl::Ptr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
      EVP_PKEY_fromdata(pctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return errors::Failf("rsa: {}", ossl::LastError("cannot build the key"));
  }
  return RSAPublicKey(SharedKey(key));
}

std::string RSAPublicKey::Modulus() const {
  BIGNUM* n = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) return {};
  ossl::Ptr<BIGNUM> owned(n);
  std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

uint64_t RSAPublicKey::Exponent() const {
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) return 0;
  ossl::Ptr<BIGNUM> owned(e);
  return BN_get_word(e);
}

int RSAPublicKey::Size() const {
  return EVP_PKEY_get_size(key_.get());
}

Status RSAPublicKey::VerifyPKCS1v15(Hash hash, std::string_view data, std::string_view signature) const {
  ossl::Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, Digest(hash), nullptr, key_.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
    return errors::Failf("rsa verify: {}", ossl::LastError("cannot set up"));
  }
  if (EVP_DigestVerify(md.get(), U(signature), signature.size(), U(data), data.size()) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("rsa: verification error"));
  }
  return {};
}

std::string RSAPublicKey::Pem() const {
  ossl::Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
    ERR_clear_error();
    return {};
  }
  return ossl::MemText(bio.get());
}

Result<RSAPrivateKey> RSAPrivateKey::FromPKCS1(std::string_view der) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* d =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (d == nullptr) return errors::Failf("pkcs1: {}", ossl::LastError("no decoder"));
  const unsigned char* p = U(der);
  std::size_t left = der.size();
  const int ok = OSSL_DECODER_from_data(d, &p, &left);
  OSSL_DECODER_CTX_free(d);
  auto shared = SharedKey(key);
  if (ok != 1 || key == nullptr) {
    return errors::Failf("x509: failed to parse private key (not a PKCS#1 RSA key): {}",
                         ossl::LastError("structure error"));
  }
  if (left != 0) return errors::Fail(errors::New("x509: trailing data after PKCS#1 private key"));
  return RSAPrivateKey(std::move(shared));
}

Result<std::string> RSAPrivateKey::PKCS1() const {
  OSSL_ENCODER_CTX* e = OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  const int ok = e != nullptr && OSSL_ENCODER_to_data(e, &data, &len) == 1;
  OSSL_ENCODER_CTX_free(e);
  if (!ok) return errors::Failf("pkcs1: {}", ossl::LastError("cannot encode"));
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_clear_free(data, len);
  return out;
}

int RSAPrivateKey::Size() const {
  return EVP_PKEY_get_size(key_.get());
}

Status RSAPrivateKey::Validate() const {
  ossl::Ptr<EVP_PKEY_CTX> c(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!c || EVP_PKEY_check(c.get()) != 1) return errors::Failf("rsa: {}", ossl::LastError("invalid key"));
  return {};
}

RSAPublicKey RSAPrivateKey::PublicKey() const {
  return RSAPublicKey(key_);
}

Result<std::string> RSAPrivateKey::SignPKCS1v15(Hash hash, std::string_view data) const {
  ossl::Ptr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  std::size_t len = 0;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, Digest(hash), nullptr, key_.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_DigestSign(md.get(), nullptr, &len, U(data), data.size()) != 1) {
    return errors::Failf("rsa sign: {}", ossl::LastError("cannot sign"));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, U(data), data.size()) != 1) {
    return errors::Failf("rsa sign: {}", ossl::LastError("cannot sign"));
  }
  sig.resize(len);
  return sig;
}

Result<std::string> RSAPrivateKey::DecryptPKCS1v15(std::string_view ciphertext) const {
  ossl::Ptr<EVP_PKEY_CTX> c(EVP_PKEY_CTX_new(key_.get(), nullptr));
  std::size_t len = 0;
  if (!c || EVP_PKEY_decrypt_init(c.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(c.get(), nullptr, &len, U(ciphertext), ciphertext.size()) != 1) {
    return errors::Fail(errors::New(("rsa: decryption error: " + ossl::LastError("cannot decrypt"))));
  }
  std::string out(len, '\0');
  if (EVP_PKEY_decrypt(c.get(), reinterpret_cast<unsigned char*>(out.data()), &len, U(ciphertext),
                       ciphertext.size()) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("rsa: decryption error"));
  }
  out.resize(len);
  return out;
}

// ---- Certificates ----

Result<X509Certificate> X509Certificate::FromDER(std::string_view der) {
  const unsigned char* p = U(der);
  X509* raw = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (raw == nullptr) return errors::Failf("x509: malformed certificate: {}", ossl::LastError("cannot parse"));
  std::shared_ptr<X509> cert(raw, X509_free);
  if (p != U(der) + der.size()) return errors::Fail(errors::New("x509: trailing data"));
  // Cached extension flags, so that later reads from several tasks find them set.
  (void)X509_get_extension_flags(raw);
  return X509Certificate(std::move(cert), std::make_shared<const std::string>(der));
}

std::string X509Certificate::Subject() const {
  return NameText(X509_get_subject_name(cert_.get()));
}

std::string X509Certificate::Issuer() const {
  return NameText(X509_get_issuer_name(cert_.get()));
}

SysTime X509Certificate::NotBefore() const {
  return TimeOf(X509_get0_notBefore(cert_.get()));
}

SysTime X509Certificate::NotAfter() const {
  return TimeOf(X509_get0_notAfter(cert_.get()));
}

bool X509Certificate::IsCA() const {
  return (X509_get_extension_flags(cert_.get()) & EXFLAG_CA) != 0;
}

Result<RSAPublicKey> X509Certificate::PublicKey() const {
  EVP_PKEY* key = X509_get0_pubkey(cert_.get());
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    ERR_clear_error();
    return errors::Fail(errors::New("the certificate's key is not an RSA key"));
  }
  EVP_PKEY_up_ref(key);
  return RSAPublicKey(SharedKey(key));
}

Status X509Certificate::CheckSignatureFrom(const X509Certificate& parent) const {
  EVP_PKEY* key = X509_get0_pubkey(parent.cert_.get());
  if (key == nullptr || X509_verify(cert_.get(), key) != 1) {
    ERR_clear_error();
    return errors::Fail(errors::New("certificate signature is not the parent's"));
  }
  return {};
}

Status X509Certificate::Verify(const VerifyOptions& opts) const {
  ossl::Ptr<X509_STORE> store(X509_STORE_new());
  ossl::Ptr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(sk_X509_new_null(),
                                                                       [](STACK_OF(X509)* s) { sk_X509_free(s); });
  if (!store || !ctx || !untrusted) return errors::Fail(errors::New("x509: out of memory"));
  for (const auto& r : opts.roots) {
    if (X509_STORE_add_cert(store.get(), r.Native()) != 1) {
      return errors::Failf("x509: cannot add a root: {}", ossl::LastError("store"));
    }
  }
  for (const auto& i : opts.intermediates)
    sk_X509_push(untrusted.get(), i.Native());  // borrowed: the stack does not free them
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert_.get(), untrusted.get()) != 1) {
    return errors::Failf("x509: {}", ossl::LastError("cannot start the verification"));
  }
  // Any certificate of the roots may end a chain, self-signed or not.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
  const SysTime at = opts.time.value_or(std::chrono::system_clock::now());
  X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(at));
  if (X509_verify_cert(ctx.get()) != 1) {
    const int err = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return errors::Failf("x509: {}", X509_verify_cert_error_string(err));
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    if (!ServerAuthAllowed(sk_X509_value(chain, i))) {
      return errors::Fail(errors::New("x509: certificate specifies an incompatible key usage"));
    }
  }
  return {};
}

Result<X509Certificate> PemToCertificate(std::string_view pem) {
  auto block = FirstBlock(pem);
  if (!block) return errors::Fail(errors::New("Failed to decode PEM to certificate"));
  return X509Certificate::FromDER(block->der);
}

Result<RSAPrivateKey> PemToPrivateKey(std::string_view pem) {
  auto block = FirstBlock(pem);
  if (!block) return errors::Fail(errors::New("Failed to decode PEM to private key"));
  auto key = RSAPrivateKey::FromPKCS1(block->der);
  OPENSSL_cleanse(block->der.data(), block->der.size());
  return key;
}

std::string PrivateKeyToPem(const RSAPrivateKey* key) {
  if (key == nullptr) return {};
  auto der = key->PKCS1();
  if (!der) return {};
  std::string pem = EncodePem("RSA PRIVATE KEY", "", *der);
  OPENSSL_cleanse(der->data(), der->size());
  return pem;
}

// ---- Records ----

bool Certificate::Equal(const Certificate* other) const {
  if (other == nullptr) return false;
  if (!IsSet() || !other->IsSet()) return IsSet() == other->IsSet();
  return Cert->Raw() == other->Cert->Raw();
}

std::string Certificate::Pem() const {
  if (!Cert) return {};
  return EncodePem("CERTIFICATE", "", Cert->Raw());
}

Status Certificate::LoadPem(std::string_view pem) {
  ZT_TRY(X509Certificate c, PemToCertificate(pem));
  Cert = std::move(c);
  return {};
}

Result<Certificate> NewCertificateFromPem(std::string_view pem) {
  ZT_TRY(X509Certificate c, PemToCertificate(pem));
  return Certificate{std::move(c)};
}

Result<std::string> Certificate::MarshalJSON() const {
  if (!Cert) return std::string("\"\"");
  return nlohmann::json(encoding::Base64Encode(Bytes(Pem()))).dump();
}

Status Certificate::UnmarshalJSON(std::string_view json) {
  ZT_TRY(const std::string text, ReadJSONString(json, "a certificate"));
  if (text.empty()) return {};
  ZT_TRY(const auto pem, encoding::Base64Decode(text));
  return LoadPem(std::string_view(reinterpret_cast<const char*>(pem.data()), pem.size()));
}

Status PrivateKey::LoadPem(std::string_view pem) {
  ZT_TRY(RSAPrivateKey k, PemToPrivateKey(pem));
  Key = std::move(k);
  return {};
}

Result<std::string> PrivateKey::MarshalJSON() const {
  std::string pem = Pem();
  if (pem.empty()) return std::string("\"\"");
  auto text = EncryptBytesWithServiceSecret(Context::Background(), pem);
  OPENSSL_cleanse(pem.data(), pem.size());
  if (!text) return errors::Fail(text.error());
  return nlohmann::json(*text).dump();
}

Status PrivateKey::UnmarshalJSON(std::string_view json) {
  ZT_TRY(const std::string text, ReadJSONString(json, "a private key"));
  if (text.empty()) return {};
  ZT_TRY(std::string pem, DecryptWithServiceSecret(Context::Background(), text));
  Status st = LoadPem(pem);
  OPENSSL_cleanse(pem.data(), pem.size());
  return st;
}

std::string TrustChain::String() const {
  return platform::strings::Join(Certificates, "\n", [](const auto& c) { return c ? c->Pem() : std::string(); });
}

Status TrustChain::ValidateTrustChain(int max_length) const {
  if (Certificates.empty()) return errors::Fail(errors::New("no certificates found in chain"));
  const auto n = static_cast<long long>(Certificates.size());
  if (n > max_length) {
    return errors::Failf("max supported length ({}) of certificate chain exceeded (actual: {})", max_length, n);
  }
  for (std::size_t i = 0; i + 1 < Certificates.size(); ++i) {
    const auto& child = Certificates[i];
    const auto& parent = Certificates[i + 1];
    Status st = [&]() -> Status {
      if (!child || !child->IsSet()) return errors::Failf("certificate at index {} is not set", i);
      if (!parent || !parent->IsSet()) return errors::Failf("certificate at index {} is not set", i + 1);
      return child->Cert->Verify(VerifyOptions{.roots = {*parent->Cert}});
    }();
    if (!st) {
      return errors::Fail(errors::WithCause(
          fmt::format("failed to validate that certificate at index '{}' was signed by certificate at index '{}' in "
                      "trust bundle: {}",
                      i, i + 1, st.error().Message()),
          st.error()));
    }
  }
  return {};
}

Result<std::string> TrustChain::MarshalJSON() const {
  std::string out = "{\"Certificates\":";
  if (Certificates.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < Certificates.size(); ++i) {
      if (i > 0) out += ',';
      if (!Certificates[i]) {
        out += "null";
        continue;
      }
      ZT_TRY(std::string c, Certificates[i]->MarshalJSON());
      out += c;
    }
    out += ']';
  }
  out += '}';
  return out;
}

Status TrustChain::UnmarshalJSON(std::string_view json) {
  const nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errors::Fail(errors::New("invalid JSON for a trust chain"));
  if (j.is_null()) return {};
  if (!j.is_object()) return errors::Failf("cannot read a JSON {} as a trust chain", j.type_name());
  auto it = j.find("Certificates");
  if (it == j.end() || it->is_null()) {
    if (it != j.end()) Certificates.clear();
    return {};
  }
  if (!it->is_array()) return errors::Failf("cannot read a JSON {} as the certificates of a trust chain", it->type_name());
  std::vector<std::shared_ptr<Certificate>> certs;
  for (const auto& e : *it) {
    if (e.is_null()) {
      certs.push_back(nullptr);
      continue;
    }
    auto c = std::make_shared<Certificate>();
    ZT_CHECK(c->UnmarshalJSON(e.dump()));
    certs.push_back(std::move(c));
  }
  Certificates = std::move(certs);
  return {};
}

Result<std::vector<std::string>> SplitTrustChainFromPEM(std::string_view pem) {
  std::vector<std::string> out;
  auto bio = ossl::MemIn(pem);
  if (!bio) return errors::Fail(errors::New("out of memory"));
  for (;;) {
    ZT_TRY(auto block, NextBlock(bio.get()));
    if (!block) return out;
    if (block->label != "CERTIFICATE") return errors::Failf("unexpected PEM block found: {}", block->label);
    out.push_back(EncodePem(block->label, block->headers, block->der));
  }
}

Result<TrustChain> ParsePEMTrustChain(const std::vector<std::string>& pems) {
  TrustChain chain;
  for (const auto& p : pems) {
    ZT_TRY(X509Certificate c, PemToCertificate(p));
    chain.Certificates.push_back(std::make_shared<Certificate>(Certificate{std::move(c)}));
  }
  return chain;
}

// ---- nlohmann forms ----

namespace {

template <class R>
void ToJSON(nlohmann::json& j, const R& r) {
  auto text = r.MarshalJSON();
  if (!text) throw std::runtime_error(text.error().Message());
  j = nlohmann::json::parse(*text);
}

template <class R>
void FromJSON(const nlohmann::json& j, R& r) {
  if (Status st = r.UnmarshalJSON(j.dump()); !st) throw std::runtime_error(st.error().Message());
}

}  // namespace

void to_json(nlohmann::json& j, const Certificate& c) {
  ToJSON(j, c);
}
void from_json(const nlohmann::json& j, Certificate& c) {
  FromJSON(j, c);
}
void to_json(nlohmann::json& j, const PrivateKey& k) {
  ToJSON(j, k);
}
void from_json(const nlohmann::json& j, PrivateKey& k) {
  FromJSON(j, k);
}
void to_json(nlohmann::json& j, const TrustChain& t) {
  ToJSON(j, t);
}
void from_json(const nlohmann::json& j, TrustChain& t) {
  FromJSON(j, t);
}

}  // namespace zt::server::crypto
