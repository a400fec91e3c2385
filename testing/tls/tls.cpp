#include "testing/tls/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zt::test::tls {

namespace errors = zt::platform::errors;

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The last OpenSSL error as text, clearing the thread's queue.
std::string SslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Error SslFail(std::string_view what) {
  return errors::New(::fmt::format("{}: {}", what, SslError()));
}

Result<PKeyPtr> NewKey(bool rsa = false) {
  PKeyPtr key(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                  : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return errors::Fail(SslFail(rsa ? "generate RSA key" : "generate EC key"));
  return key;
}

Result<std::string> BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  if (n < 0) return errors::Fail(SslFail("read memory BIO"));
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> CertToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return errors::Fail(SslFail("encode certificate"));
  return BioText(bio.get());
}

Result<std::string> KeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return errors::Fail(SslFail("encode private key"));
  }
  return BioText(bio.get());
}

X509Ptr ParseCert(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return cert;
}

Status SetName(X509_NAME* name, const std::string& cn) {
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Zeltor Tests"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1) {
    return errors::Fail(SslFail("set certificate name"));
  }
  return {};
}

Status RandomSerial(X509* cert) {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return errors::Fail(SslFail("random serial"));
  raw[0] &= 0x7f;  // DER integers are signed: keep the serial positive
  BIGNUM* bn = BN_bin2bn(raw, sizeof raw, nullptr);
  if (bn == nullptr) return errors::Fail(SslFail("random serial"));
  ASN1_INTEGER* serial = X509_get_serialNumber(cert);
  bool ok = BN_to_ASN1_INTEGER(bn, serial) != nullptr;
  BN_free(bn);
  if (!ok) return errors::Fail(SslFail("set serial"));
  return {};
}

Status SetValidity(X509* cert, std::chrono::system_clock::time_point not_before,
                   std::chrono::system_clock::time_point not_after) {
  if (ASN1_TIME_set(X509_getm_notBefore(cert), std::chrono::system_clock::to_time_t(not_before)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert), std::chrono::system_clock::to_time_t(not_after)) == nullptr) {
    return errors::Fail(SslFail("set validity"));
  }
  return {};
}

Status AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return errors::Fail(SslFail(::fmt::format("add extension {}={}", OBJ_nid2sn(nid), value)));
  }
  return {};
}

struct Built {
  X509Ptr cert;
  PKeyPtr key;
};

// Builds and signs a certificate. With issuer == nullptr the certificate signs itself.
Result<Built> Build(const std::string& cn, std::chrono::system_clock::time_point not_before,
                    std::chrono::system_clock::time_point not_after, bool ca, const IssueOptions* leaf,
                    X509* issuer_cert, EVP_PKEY* issuer_key) {
  ZT_TRY(PKeyPtr key, NewKey(leaf != nullptr && leaf->rsa));
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return errors::Fail(SslFail("new certificate"));
  ZT_CHECK(RandomSerial(cert.get()));
  ZT_CHECK(SetValidity(cert.get(), not_before, not_after));
  ZT_CHECK(SetName(X509_get_subject_name(cert.get()), cn));
  X509* issuer = issuer_cert != nullptr ? issuer_cert : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return errors::Fail(SslFail("set certificate fields"));
  }
  ZT_CHECK(AddExt(cert.get(), issuer, NID_subject_key_identifier, "hash"));
  if (issuer_cert != nullptr)
    ZT_CHECK(AddExt(cert.get(), issuer, NID_authority_key_identifier, "keyid:always"));
  if (ca) {
    ZT_CHECK(AddExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE"));
    ZT_CHECK(AddExt(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature"));
  } else {
    ZT_CHECK(AddExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE"));
    // A self-signed leaf also signs itself, so that its own signature checks out with keyCertSign.
    ZT_CHECK(AddExt(cert.get(), issuer, NID_key_usage,
                    issuer_cert != nullptr ? "critical,digitalSignature,keyEncipherment"
                                           : "critical,digitalSignature,keyEncipherment,keyCertSign"));
    ZT_CHECK(AddExt(cert.get(), issuer, NID_ext_key_usage, leaf->client ? "clientAuth" : "serverAuth"));
    std::string san;
    for (const auto& d : leaf->dns_names)
      san += (san.empty() ? "" : ",") + ("DNS:" + d);
    for (const auto& ip : leaf->ip_addresses)
      san += (san.empty() ? "" : ",") + ("IP:" + ip);
    if (!san.empty()) ZT_CHECK(AddExt(cert.get(), issuer, NID_subject_alt_name, san));
  }
  EVP_PKEY* signer = issuer_key != nullptr ? issuer_key : key.get();
  if (X509_sign(cert.get(), signer, EVP_sha256()) == 0) return errors::Fail(SslFail("sign certificate"));
  return Built{std::move(cert), std::move(key)};
}

struct Validity {
  std::chrono::system_clock::time_point not_before, not_after;
};

Validity LeafValidity(const IssueOptions& o) {
  auto now = std::chrono::system_clock::now();
  Validity v{o.not_before, o.not_after};
  if (v.not_before.time_since_epoch().count() == 0) v.not_before = now - std::chrono::hours(1);
  if (v.not_after.time_since_epoch().count() == 0) v.not_after = now + std::chrono::hours(24);
  return v;
}

std::string LeafName(const IssueOptions& o) {
  if (!o.common_name.empty()) return o.common_name;
  if (!o.dns_names.empty()) return o.dns_names.front();
  if (!o.ip_addresses.empty()) return o.ip_addresses.front();
  return "zeltor test";
}

Result<KeyPair> ToPair(const Built& b) {
  ZT_TRY(std::string cert, CertToPem(b.cert.get()));
  ZT_TRY(std::string key, KeyToPem(b.key.get()));
  return KeyPair{std::move(cert), std::move(key)};
}

}  // namespace

struct TestCA::Impl {
  X509Ptr cert;
  PKeyPtr key;
  std::string cert_pem;
  std::string key_pem;
};

Result<TestCA> TestCA::Create(std::string common_name) {
  auto now = std::chrono::system_clock::now();
  ZT_TRY(Built b, Build(common_name, now - std::chrono::hours(1), now + std::chrono::hours(24 * 10), true,
                        nullptr, nullptr, nullptr));
  ZT_TRY(KeyPair pems, ToPair(b));
  auto impl = std::make_shared<Impl>(
      Impl{std::move(b.cert), std::move(b.key), std::move(pems.cert_pem), std::move(pems.key_pem)});
  return TestCA(std::move(impl));
}

Result<KeyPair> TestCA::Issue(const IssueOptions& opts) const {
  Validity v = LeafValidity(opts);
  ZT_TRY(Built b,
         Build(LeafName(opts), v.not_before, v.not_after, false, &opts, impl_->cert.get(), impl_->key.get()));
  return ToPair(b);
}

const std::string& TestCA::CertPem() const {
  return impl_->cert_pem;
}
const std::string& TestCA::KeyPem() const {
  return impl_->key_pem;
}

Result<KeyPair> SelfSigned(const IssueOptions& opts) {
  Validity v = LeafValidity(opts);
  ZT_TRY(Built b, Build(LeafName(opts), v.not_before, v.not_after, false, &opts, nullptr, nullptr));
  return ToPair(b);
}

std::string Sha1Thumbprint(std::string_view cert_pem) {
  X509Ptr cert = ParseCert(cert_pem);
  if (!cert) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert.get(), EVP_sha1(), md, &n) != 1) {
    ERR_clear_error();
    return {};
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 3);
  for (unsigned int i = 0; i < n; i++) {
    if (i > 0) out.push_back(':');
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

}  // namespace zt::test::tls
