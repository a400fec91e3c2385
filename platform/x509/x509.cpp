#include "platform/x509/x509.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "platform/random/random.h"

namespace zt::platform::x509 {

// ---- handles -------------------------------------------------------------------------------------

void Free::operator()(BIO* p) const { BIO_free(p); }
void Free::operator()(BIGNUM* p) const { BN_free(p); }
void Free::operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
void Free::operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
void Free::operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
void Free::operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
void Free::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void Free::operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
void Free::operator()(X509* p) const { X509_free(p); }
void Free::operator()(X509_REQ* p) const { X509_REQ_free(p); }
void Free::operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
void Free::operator()(X509_STORE* p) const { X509_STORE_free(p); }
void Free::operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
void Free::operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }

BioPtr MemReader(std::string_view text) {
  // A text beyond an int's range cannot be a BIO: such a reader reads nothing.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return BioPtr(BIO_new_mem_buf("", 0));
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string MemText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::string LastError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

namespace {

Error Failure(std::string_view what, std::string_view fallback = "unknown error") {
  return errors::New(fmt::format("{}: {}", what, LastError(fallback)));
}

std::string Thumbprint(const X509* cert, const EVP_MD* md) {
  if (cert == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, md, out, &n) != 1) {
    ERR_clear_error();
    return {};
  }
  return HexColons(std::span<const unsigned char>(out, n));
}

bool IsCertificateBlock(const char* name) {
  return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0 ||
         std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0;
}

}  // namespace

// ---- thumbprints ---------------------------------------------------------------------------------

std::string HexColons(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

std::string ThumbprintSHA1(const X509* cert) { return Thumbprint(cert, EVP_sha1()); }

std::string ThumbprintSHA256(const X509* cert) { return Thumbprint(cert, EVP_sha256()); }

std::string ThumbprintSHA1(std::string_view cert_pem) {
  auto cert = ParseCertificate(cert_pem);
  return cert ? ThumbprintSHA1(cert->get()) : std::string();
}

// ---- PEM and DER ---------------------------------------------------------------------------------

Result<CertPtr> ParseCertificate(std::string_view pem) {
  BioPtr bio = MemReader(pem);
  if (!bio) return errors::Fail(Failure("read certificate", "out of memory"));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // Reading to the end without a block is "no start line".
    const unsigned long code = ERR_peek_last_error();
    if (code == 0 || ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return errors::Failf("no certificate in the PEM text");
    }
    return errors::Fail(Failure("read certificate"));
  }
  return cert;
}

Result<CertPtr> ParseCertificateDER(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  CertPtr cert(der.size() > static_cast<std::size_t>(LONG_MAX) ? nullptr
                                                                : d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return errors::Fail(Failure("read certificate", "malformed certificate"));
  if (p != der.data() + der.size()) return errors::Failf("read certificate: data after the certificate");
  return cert;
}

std::vector<CertPtr> ReadCertificates(std::string_view pem) {
  std::vector<CertPtr> out;
  BioPtr bio = MemReader(pem);
  if (!bio) return out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (IsCertificateBlock(name)) {
      const unsigned char* p = data;
      CertPtr cert(std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0 ? d2i_X509_AUX(nullptr, &p, len)
                                                                   : d2i_X509(nullptr, &p, len));
      if (cert) out.push_back(std::move(cert));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return out;
}

Result<std::string> CertificatePEM(const X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (cert == nullptr || !bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return errors::Fail(Failure("encode certificate", "no certificate"));
  }
  return MemText(bio.get());
}

Result<std::string> CertificatesPEM(std::span<const CertPtr> certs) {
  std::string out;
  for (const CertPtr& c : certs) {
    ZT_TRY(std::string pem, CertificatePEM(c.get()));
    out += pem;
  }
  return out;
}

Result<std::string> CertificateDER(const X509* cert) {
  unsigned char* der = nullptr;
  const int n = cert == nullptr ? -1 : i2d_X509(cert, &der);
  if (n <= 0) return errors::Fail(Failure("encode certificate", "no certificate"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

Result<KeyPtr> ParsePrivateKey(std::string_view pem) {
  BioPtr bio = MemReader(pem);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return errors::Fail(Failure("read private key", "no private key in the PEM text"));
  return key;
}

Result<std::string> PrivateKeyPEM(const EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (key == nullptr || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return errors::Fail(Failure("encode private key", "no private key"));
  }
  return MemText(bio.get());
}

// ---- requests ------------------------------------------------------------------------------------

Result<RequestPtr> ParseRequest(std::string_view pem) {
  BioPtr bio = MemReader(pem);
  RequestPtr req(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!req) {
    ERR_clear_error();
    return errors::Failf("no certificate request in the PEM text");
  }
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req.get());
  if (pub == nullptr || X509_REQ_verify(req.get(), pub) != 1) {
    ERR_clear_error();
    return errors::Failf("certificate request signature does not verify");
  }
  return req;
}

std::string RequestCommonName(const X509_REQ* req) {
  const X509_NAME* name = req == nullptr ? nullptr : X509_REQ_get_subject_name(req);
  const int at = name == nullptr ? -1 : X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) {
    ERR_clear_error();
    return {};
  }
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// ---- keys and self-signed pairs ------------------------------------------------------------------

Result<KeyPtr> NewKey(KeyKind kind) {
  KeyPtr key(kind == KeyKind::kRSA2048 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048})
                                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return errors::Fail(Failure(kind == KeyKind::kRSA2048 ? "generate RSA key" : "generate EC key"));
  return key;
}

namespace {

Status AddName(X509_NAME* name, const char* field, const std::string& value) {
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                 -1, -1, 0) != 1) {
    return errors::Fail(Failure("set certificate name"));
  }
  return {};
}

Status AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return errors::Fail(Failure(fmt::format("add extension {}={}", OBJ_nid2sn(nid), value)));
  }
  return {};
}

Status SetRandomSerial(X509* cert) {
  unsigned char raw[16];
  ZT_CHECK(random::Fill(raw, sizeof raw));
  raw[0] &= 0x7f;  // DER integers are signed: keep the serial positive
  Ptr<BIGNUM> bn(BN_bin2bn(raw, sizeof raw, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return errors::Fail(Failure("set serial"));
  }
  return {};
}

}  // namespace

Result<Pair> NewSelfSigned(const SelfSignedOptions& opts) {
  std::string cn = opts.common_name;
  if (cn.empty() && !opts.dns_names.empty()) cn = opts.dns_names.front();
  if (cn.empty() && !opts.ip_addresses.empty()) cn = opts.ip_addresses.front();
  if (cn.empty()) return errors::Failf("self-signed certificate: no common name, DNS name or IP address");

  const auto now = std::chrono::system_clock::now();
  const auto not_before =
      opts.not_before.time_since_epoch().count() == 0 ? now - std::chrono::hours(1) : opts.not_before;
  const auto not_after = opts.not_after.time_since_epoch().count() == 0 ? now + std::chrono::hours(24) : opts.not_after;

  ZT_TRY(KeyPtr key, NewKey(opts.key));
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return errors::Fail(Failure("new certificate"));
  ZT_CHECK(SetRandomSerial(cert.get()));
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), std::chrono::system_clock::to_time_t(not_before)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), std::chrono::system_clock::to_time_t(not_after)) == nullptr) {
    return errors::Fail(Failure("set validity"));
  }
  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!opts.organization.empty()) ZT_CHECK(AddName(subject, "O", opts.organization));
  ZT_CHECK(AddName(subject, "CN", cn));
  if (X509_set_issuer_name(cert.get(), subject) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return errors::Fail(Failure("set certificate fields"));
  }
  ZT_CHECK(AddExtension(cert.get(), NID_subject_key_identifier, "hash"));
  ZT_CHECK(AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE"));
  ZT_CHECK(AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment,keyCertSign"));
  ZT_CHECK(AddExtension(cert.get(), NID_ext_key_usage, opts.client ? "clientAuth" : "serverAuth"));
  std::string san;
  for (const auto& d : opts.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : opts.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) ZT_CHECK(AddExtension(cert.get(), NID_subject_alt_name, san));
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return errors::Fail(Failure("sign certificate"));

  ZT_TRY(std::string cert_pem, CertificatePEM(cert.get()));
  ZT_TRY(std::string key_pem, PrivateKeyPEM(key.get()));
  return Pair{std::move(cert), std::move(key), std::move(cert_pem), std::move(key_pem)};
}

Result<std::string> NewRequestPEM(EVP_PKEY* key, const RequestOptions& opts) {
  if (opts.subject.empty()) return errors::Failf("certificate request: empty subject");
  RequestPtr req(X509_REQ_new());
  if (!req || X509_REQ_set_version(req.get(), 0) != 1) return errors::Fail(Failure("new certificate request"));
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  for (const auto& [field, value] : opts.subject) ZT_CHECK(AddName(subject, field.c_str(), value));
  if (X509_REQ_set_pubkey(req.get(), key) != 1) return errors::Fail(Failure("set request key"));
  std::string san;
  for (const auto& d : opts.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : opts.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  if (!san.empty()) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, req.get(), nullptr, 0);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    const bool added = exts != nullptr && ext != nullptr && sk_X509_EXTENSION_push(exts, ext) != 0 &&
                       X509_REQ_add_extensions(req.get(), exts) == 1;
    if (exts == nullptr || sk_X509_EXTENSION_num(exts) == 0) X509_EXTENSION_free(ext);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    if (!added) return errors::Fail(Failure("request subjectAltName " + san));
  }
  if (X509_REQ_sign(req.get(), key, EVP_sha256()) == 0) return errors::Fail(Failure("sign certificate request"));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) return errors::Fail(Failure("encode certificate request"));
  return MemText(bio.get());
}

}  // namespace zt::platform::x509
