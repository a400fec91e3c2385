#include "testing/tls/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/random/random.h"
#include "platform/x509/x509.h"

namespace zt::test::tls {

namespace errors = zt::platform::errors;

namespace {

using PKeyPtr = platform::x509::KeyPtr;
using X509Ptr = platform::x509::CertPtr;
using BioPtr = platform::x509::BioPtr;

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

Result<PKeyPtr> NewKey(bool rsa) {
  return platform::x509::NewKey(rsa ? platform::x509::KeyKind::kRSA2048 : platform::x509::KeyKind::kECP256);
}

Result<std::string> BioText(BIO* bio) {
  return platform::x509::MemText(bio);
}

Result<std::string> CertToPem(X509* cert) {
  return platform::x509::CertificatePEM(cert);
}

Result<std::string> KeyToPem(EVP_PKEY* key) {
  return platform::x509::PrivateKeyPEM(key);
}

X509Ptr ParseCert(std::string_view pem) {
  auto cert = platform::x509::ParseCertificate(pem);
  return cert ? std::move(*cert) : nullptr;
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
  ZT_CHECK(platform::random::Fill(raw, sizeof raw));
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
  platform::x509::Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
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

Result<TestCA> TestCA::FromPem(std::string_view cert_pem, std::string_view key_pem) {
  X509Ptr cert = ParseCert(cert_pem);
  BioPtr kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  PKeyPtr key(kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert || !key) return errors::Fail(SslFail("read CA certificate and key"));
  if (X509_check_private_key(cert.get(), key.get()) != 1) return errors::Fail(SslFail("CA key does not match"));
  auto impl = std::make_shared<Impl>(Impl{std::move(cert), std::move(key), std::string(cert_pem), std::string(key_pem)});
  return TestCA(std::move(impl));
}

Result<TestCA> TestCA::Intermediate(const IssueOptions& opts) const {
  Validity v = LeafValidity(opts);
  ZT_TRY(Built b, Build(opts.common_name.empty() ? "Zeltor Test Intermediate CA" : opts.common_name, v.not_before,
                        v.not_after, true, nullptr, impl_->cert.get(), impl_->key.get()));
  ZT_TRY(KeyPair pems, ToPair(b));
  auto impl = std::make_shared<Impl>(
      Impl{std::move(b.cert), std::move(b.key), std::move(pems.cert_pem), std::move(pems.key_pem)});
  return TestCA(std::move(impl));
}

Result<std::string> TestCA::SignRequest(std::string_view csr_pem, int days) const {
  ZT_TRY(platform::x509::RequestPtr req, platform::x509::ParseRequest(csr_pem));
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req.get());
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1) return errors::Fail(SslFail("new certificate"));
  ZT_CHECK(RandomSerial(cert.get()));
  auto now = std::chrono::system_clock::now();
  ZT_CHECK(SetValidity(cert.get(), now - std::chrono::hours(1), now + std::chrono::hours(24) * days));
  if (X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get())) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get())) != 1 ||
      X509_set_pubkey(cert.get(), pub) != 1) {
    return errors::Fail(SslFail("set certificate fields"));
  }
  ZT_CHECK(AddExt(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always"));
  ZT_CHECK(AddExt(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE"));
  ZT_CHECK(AddExt(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth"));
  if (X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) == 0) return errors::Fail(SslFail("sign certificate"));
  return CertToPem(cert.get());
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
  ZT_TRY(platform::x509::Pair p,
         platform::x509::NewSelfSigned({.common_name = LeafName(opts),
                                        .organization = "Zeltor Tests",
                                        .dns_names = opts.dns_names,
                                        .ip_addresses = opts.ip_addresses,
                                        .not_before = v.not_before,
                                        .not_after = v.not_after,
                                        .client = opts.client,
                                        .key = opts.rsa ? platform::x509::KeyKind::kRSA2048
                                                        : platform::x509::KeyKind::kECP256}));
  return KeyPair{std::move(p.cert_pem), std::move(p.key_pem)};
}

Result<KeyPair> NewRequest(std::string_view common_name) { return NewRequest(common_name, {"Zeltor Tests"}); }

Result<KeyPair> NewRequest(std::string_view common_name, const std::vector<std::string>& organizations) {
  ZT_TRY(PKeyPtr key, NewKey(false));
  platform::x509::RequestPtr req(X509_REQ_new());
  if (!req) return errors::Fail(SslFail("new certificate request"));
  X509_NAME* name = X509_REQ_get_subject_name(req.get());
  for (const std::string& o : organizations) {
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.c_str()), -1, -1,
                                   0) != 1)
      return errors::Fail(SslFail("set request name"));
  }
  const std::string cn(common_name);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                 0) != 1)
    return errors::Fail(SslFail("set request name"));
  if (X509_REQ_set_pubkey(req.get(), key.get()) != 1 || X509_REQ_sign(req.get(), key.get(), EVP_sha256()) == 0) {
    return errors::Fail(SslFail("sign certificate request"));
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) return errors::Fail(SslFail("encode request"));
  ZT_TRY(std::string csr, BioText(bio.get()));
  ZT_TRY(std::string key_pem, KeyToPem(key.get()));
  return KeyPair{std::move(csr), std::move(key_pem)};
}

Result<std::string> NewRSAKeyPKCS1(int bits) {
  PKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) return errors::Fail(SslFail("generate RSA key"));
  OSSL_ENCODER_CTX* e = OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  BioPtr bio(BIO_new(BIO_s_mem()));
  const bool ok = e != nullptr && bio && OSSL_ENCODER_to_bio(e, bio.get()) == 1;
  OSSL_ENCODER_CTX_free(e);
  if (!ok) return errors::Fail(SslFail("encode RSA key"));
  return BioText(bio.get());
}

std::string Sha1Thumbprint(std::string_view cert_pem) { return platform::x509::ThumbprintSHA1(cert_pem); }

Result<std::string> SignRSA(std::string_view key_pem, std::string_view data, std::string_view digest, bool pss) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) return errors::Failf("SignRSA: no private key");
  const EVP_MD* md = digest == "SHA384" ? EVP_sha384() : digest == "SHA512" ? EVP_sha512() : EVP_sha256();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1) return errors::Failf("SignRSA: init failed");
  if (pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1))
    return errors::Failf("SignRSA: no PSS");
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) return errors::Failf("SignRSA: sign failed");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) != 1)
    return errors::Failf("SignRSA: sign failed");
  sig.resize(len);
  return sig;
}

}  // namespace zt::test::tls
