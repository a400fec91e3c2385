#include "platform/x509/x509.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace zt::platform::x509 {
namespace {

template <class T>
T Must(Result<T> r) {
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  if (!r) std::abort();
  return std::move(*r);
}

// A PKCS#10 request for cn signed by key, as PEM.
std::string Request(EVP_PKEY* key, const std::string& cn) {
  RequestPtr req(X509_REQ_new());
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(req.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_REQ_set_pubkey(req.get(), key);
  X509_REQ_sign(req.get(), key, EVP_sha256());
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), req.get());
  return MemText(bio.get());
}

TEST(ThumbprintTest, HexPairsOfTheDigestOfTheDER) {
  EXPECT_EQ(HexColons({}), "");
  const unsigned char bytes[] = {0x0a, 0xff, 0x00};
  EXPECT_EQ(HexColons(bytes), "0A:FF:00");

  Pair p = Must(NewSelfSigned({.common_name = "thumb.zeltor.test"}));
  const std::string der = Must(CertificateDER(p.cert.get()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), md, &n, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(ThumbprintSHA1(p.cert.get()), HexColons(std::span<const unsigned char>(md, n)));
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ThumbprintSHA256(p.cert.get()), HexColons(std::span<const unsigned char>(md, n)));
  EXPECT_EQ(ThumbprintSHA1(p.cert.get()).size(), 59u);
  EXPECT_EQ(ThumbprintSHA256(p.cert.get()).size(), 95u);

  EXPECT_EQ(ThumbprintSHA1(p.cert_pem), ThumbprintSHA1(p.cert.get()));
  EXPECT_EQ(ThumbprintSHA1(p.key_pem + p.cert_pem), ThumbprintSHA1(p.cert.get())) << "a key block before it";
  EXPECT_EQ(ThumbprintSHA1(std::string_view("no certificate")), "");
  EXPECT_EQ(ThumbprintSHA1(static_cast<const X509*>(nullptr)), "");
}

TEST(PEMTest, BundlesReadInOrderSkippingOtherAndDamagedBlocks) {
  Pair a = Must(NewSelfSigned({.common_name = "a.zeltor.test"}));
  Pair b = Must(NewSelfSigned({.common_name = "b.zeltor.test", .key = KeyKind::kRSA2048}));
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string bundle = "leading text\n" + a.cert_pem + a.key_pem + damaged + b.cert_pem;

  std::vector<CertPtr> certs = ReadCertificates(bundle);
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_EQ(ThumbprintSHA1(certs[0].get()), ThumbprintSHA1(a.cert.get()));
  EXPECT_EQ(ThumbprintSHA1(certs[1].get()), ThumbprintSHA1(b.cert.get()));
  EXPECT_EQ(Must(CertificatesPEM(certs)), a.cert_pem + b.cert_pem);
  EXPECT_TRUE(ReadCertificates("").empty());
  EXPECT_TRUE(ReadCertificates(a.key_pem).empty());

  EXPECT_EQ(ThumbprintSHA1(Must(ParseCertificate(bundle)).get()), ThumbprintSHA1(a.cert.get()));
  auto none = ParseCertificate(a.key_pem);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no certificate in the PEM text");
  auto bad = ParseCertificate(damaged);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message(), "no certificate in the PEM text");
  EXPECT_EQ(ERR_peek_error(), 0u) << "the library's error queue is left empty";

  const std::string der = Must(CertificateDER(a.cert.get()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(der.data());
  EXPECT_EQ(ThumbprintSHA1(Must(ParseCertificateDER(std::span(bytes, der.size()))).get()),
            ThumbprintSHA1(a.cert.get()));
  EXPECT_FALSE(ParseCertificateDER(std::span(bytes, der.size() - 1)).has_value());
  std::string longer = der + "x";
  EXPECT_FALSE(
      ParseCertificateDER(std::span(reinterpret_cast<const std::uint8_t*>(longer.data()), longer.size())).has_value());
}

TEST(PEMTest, PrivateKeysRoundTrip) {
  for (KeyKind kind : {KeyKind::kECP256, KeyKind::kRSA2048}) {
    KeyPtr key = Must(NewKey(kind));
    const std::string pem = Must(PrivateKeyPEM(key.get()));
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----")) << pem;
    KeyPtr back = Must(ParsePrivateKey(pem));
    EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);
  }
  EXPECT_FALSE(ParsePrivateKey("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").has_value());
}

TEST(SelfSignedTest, NamesUsagesKeyAndValidity) {
  const auto not_after = std::chrono::system_clock::now() + std::chrono::hours(48);
  Pair p = Must(NewSelfSigned({.organization = "Zeltor Tests",
                               .dns_names = {"one.zeltor.test", "two.zeltor.test"},
                               .ip_addresses = {"127.0.0.1", "::1"},
                               .not_after = not_after}));
  X509* c = p.cert.get();
  EXPECT_EQ(X509_check_host(c, "two.zeltor.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(c, "::1", 0), 1);
  EXPECT_NE(X509_check_host(c, "three.zeltor.test", 0, 0, nullptr), 1);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(c), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Zeltor Tests/CN=one.zeltor.test") << "the first DNS name is the common name";
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(c)), 0);
  EXPECT_EQ(X509_verify(c, p.key.get()), 1) << "signed by its own key";
  EXPECT_EQ(X509_check_private_key(c, Must(ParsePrivateKey(p.key_pem)).get()), 1);
  EXPECT_EQ(X509_check_ca(c), 0) << "not a CA";
  EXPECT_TRUE(X509_get_key_usage(c) & KU_KEY_CERT_SIGN);
  EXPECT_TRUE(X509_get_extended_key_usage(c) & XKU_SSL_SERVER);
  EXPECT_EQ(EVP_PKEY_get_base_id(p.key.get()), EVP_PKEY_EC);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(c), std::chrono::system_clock::to_time_t(not_after)), 0);
  EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(c)), -1) << "valid already";

  Pair client = Must(NewSelfSigned({.ip_addresses = {"127.0.0.9"}, .client = true, .key = KeyKind::kRSA2048}));
  EXPECT_TRUE(X509_get_extended_key_usage(client.cert.get()) & XKU_SSL_CLIENT);
  EXPECT_FALSE(X509_get_extended_key_usage(client.cert.get()) & XKU_SSL_SERVER);
  EXPECT_EQ(EVP_PKEY_get_base_id(client.key.get()), EVP_PKEY_RSA);
  X509_NAME_oneline(X509_get_subject_name(client.cert.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=127.0.0.9");

  // Two pairs never share a serial.
  Pair again = Must(NewSelfSigned({.common_name = "one.zeltor.test"}));
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(c), X509_get0_serialNumber(again.cert.get())), 0);

  auto nameless = NewSelfSigned({});
  ASSERT_FALSE(nameless.has_value());
  EXPECT_EQ(nameless.error().Message(), "self-signed certificate: no common name, DNS name or IP address");
}

TEST(RequestTest, ParsesVerifiedRequestsOnly) {
  KeyPtr key = Must(NewKey(KeyKind::kECP256));
  const std::string pem = Request(key.get(), "csr.zeltor.test");
  RequestPtr req = Must(ParseRequest(pem));
  EXPECT_EQ(RequestCommonName(req.get()), "csr.zeltor.test");
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), key.get()), 1);
  EXPECT_EQ(RequestCommonName(nullptr), "");

  // The same request with another key put in after signing no longer verifies.
  KeyPtr other = Must(NewKey(KeyKind::kECP256));
  X509_REQ_set_pubkey(req.get(), other.get());
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_REQ(bio.get(), req.get());
  auto forged = ParseRequest(MemText(bio.get()));
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().Message(), "certificate request signature does not verify");

  Pair p = Must(NewSelfSigned({.common_name = "x"}));
  auto none = ParseRequest(p.cert_pem);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no certificate request in the PEM text");
}

TEST(RequestTest, NewRequestsCarryTheSubjectAndNamesAndVerify) {
  KeyPtr key = Must(NewKey(KeyKind::kRSA2048));
  const std::string pem = Must(NewRequestPEM(
      key.get(), {.subject = {{"O", "Zeltor"}, {"CN", "node-1.zeltor.test"}},
                  .dns_names = {"node-1.zeltor.test"},
                  .ip_addresses = {"127.0.0.7"}}));
  RequestPtr req = Must(ParseRequest(pem));
  EXPECT_EQ(RequestCommonName(req.get()), "node-1.zeltor.test");
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), key.get()), 1);
  char subject[256];
  X509_NAME_oneline(X509_REQ_get_subject_name(req.get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Zeltor/CN=node-1.zeltor.test");
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
  ASSERT_NE(exts, nullptr);
  ASSERT_EQ(sk_X509_EXTENSION_num(exts), 1);
  BioPtr out(BIO_new(BIO_s_mem()));
  X509V3_EXT_print(out.get(), sk_X509_EXTENSION_value(exts, 0), 0, 0);
  EXPECT_EQ(MemText(out.get()), "DNS:node-1.zeltor.test, IP Address:127.0.0.7");
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);

  // Without alternative names the request has no extensions at all.
  RequestPtr plain = Must(ParseRequest(Must(NewRequestPEM(key.get(), {.subject = {{"CN", "plain"}}}))));
  STACK_OF(X509_EXTENSION)* none = X509_REQ_get_extensions(plain.get());
  EXPECT_EQ(none == nullptr ? 0 : sk_X509_EXTENSION_num(none), 0);
  sk_X509_EXTENSION_pop_free(none, X509_EXTENSION_free);

  EXPECT_EQ(NewRequestPEM(key.get(), {}).error().Message(), "certificate request: empty subject");
  EXPECT_FALSE(NewRequestPEM(key.get(), {.subject = {{"NoSuchField", "x"}}}).has_value());
}

TEST(HandleTest, LastErrorTakesTheOldestReasonAndClearsTheQueue) {
  EXPECT_EQ(LastError("nothing"), "nothing");
  BioPtr bio = MemReader("not PEM");
  EXPECT_EQ(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(LastError("nothing"), "no start line");
  EXPECT_EQ(ERR_peek_error(), 0u);

  // A stack owns its certificates.
  CertStackPtr stack(sk_X509_new_null());
  Pair p = Must(NewSelfSigned({.common_name = "stacked"}));
  ASSERT_EQ(sk_X509_push(stack.get(), p.cert.release()), 1);
  EXPECT_EQ(sk_X509_num(stack.get()), 1);
}

}  // namespace
}  // namespace zt::platform::x509
