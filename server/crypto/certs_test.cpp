#include "server/crypto/certs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding/base64.h"
#include "server/crypto/secret.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::server::crypto {
namespace {

namespace tls = ::zt::test::tls;
using test::Must;
using namespace std::chrono_literals;

std::shared_ptr<Certificate> Cert(std::string_view pem) {
  return std::make_shared<Certificate>(Must(NewCertificateFromPem(pem)));
}

class CertsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetServiceSecretForTest("0123456789abcdef0123456789abcdef"); }
  void TearDown() override { SetServiceSecretForTest(""); }

  tls::TestCA ca_ = Must(tls::TestCA::Create());
  tls::KeyPair leaf_ = Must(ca_.Issue({.dns_names = {"zeltor.test"}}));
};

TEST_F(CertsTest, PemConversions) {
  // A certificate's PEM reads and writes back byte for byte.
  X509Certificate c = Must(PemToCertificate("text before\n" + leaf_.cert_pem + "and after"));
  EXPECT_EQ(Must(NewCertificateFromPem(leaf_.cert_pem)).Pem(), leaf_.cert_pem);
  EXPECT_EQ(c.Subject(), "CN=zeltor.test,O=Zeltor Tests");
  EXPECT_EQ(c.Issuer(), "CN=Zeltor Test CA,O=Zeltor Tests");
  EXPECT_FALSE(c.IsCA());
  EXPECT_TRUE(Must(PemToCertificate(ca_.CertPem())).IsCA());
  EXPECT_LT(c.NotBefore(), std::chrono::system_clock::now());
  EXPECT_GT(c.NotAfter(), std::chrono::system_clock::now() + 23h);
  EXPECT_TRUE(c.CheckSignatureFrom(Must(PemToCertificate(ca_.CertPem()))));
  EXPECT_FALSE(c.CheckSignatureFrom(c));

  auto none = PemToCertificate("no block here");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Failed to decode PEM to certificate");
  // Another label is read as a certificate all the same, and fails in the parser.
  auto key_as_cert = PemToCertificate(leaf_.key_pem);
  ASSERT_FALSE(key_as_cert);
  EXPECT_NE(key_as_cert.error().Message(), "Failed to decode PEM to certificate");

  // PKCS#1 keys read and write back byte for byte; a PKCS#8 key is refused by the parser.
  const std::string rsa_pem = Must(tls::NewRSAKeyPKCS1());
  RSAPrivateKey key = Must(PemToPrivateKey(rsa_pem));
  EXPECT_EQ(PrivateKeyToPem(&key), rsa_pem);
  EXPECT_EQ(PrivateKeyToPem(nullptr), "");
  EXPECT_EQ(key.Size(), 256);
  EXPECT_TRUE(key.Validate());
  auto pkcs8 = PemToPrivateKey(leaf_.key_pem);
  ASSERT_FALSE(pkcs8);
  EXPECT_NE(pkcs8.error().Message(), "Failed to decode PEM to private key");
  auto no_key = PemToPrivateKey("");
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().Message(), "Failed to decode PEM to private key");

  // The key's own operations.
  const std::string sig = Must(key.SignPKCS1v15(Hash::kSHA256, "signed text"));
  EXPECT_EQ(sig.size(), 256u);
  EXPECT_TRUE(key.PublicKey().VerifyPKCS1v15(Hash::kSHA256, "signed text", sig));
  EXPECT_FALSE(key.PublicKey().VerifyPKCS1v15(Hash::kSHA256, "signed text!", sig));
  EXPECT_FALSE(key.PublicKey().VerifyPKCS1v15(Hash::kSHA512, "signed text", sig));
  EXPECT_NE(key.PublicKey().Pem().find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
}

TEST_F(CertsTest, RecordsAndTheirJSONForms) {
  // Equal compares the DER bytes of distinct objects.
  Certificate a = Must(NewCertificateFromPem(leaf_.cert_pem));
  Certificate b = Must(NewCertificateFromPem(leaf_.cert_pem));
  Certificate other = Must(NewCertificateFromPem(ca_.CertPem()));
  Certificate unset, unset2;
  EXPECT_TRUE(a.Equal(&b));
  EXPECT_FALSE(a.Equal(&other));
  EXPECT_FALSE(a.Equal(&unset));
  EXPECT_FALSE(unset.Equal(&a));
  EXPECT_TRUE(unset.Equal(&unset2));
  EXPECT_FALSE(unset.Equal(nullptr));

  // Certificate: base64 of the PEM; unset is the empty string, which leaves the target alone.
  const std::string json = Must(a.MarshalJSON());
  const auto pem = Must(platform::encoding::Base64Decode(nlohmann::json::parse(json).get<std::string>()));
  EXPECT_EQ(std::string(pem.begin(), pem.end()), leaf_.cert_pem);
  Certificate read;
  ASSERT_TRUE(read.UnmarshalJSON(json));
  EXPECT_TRUE(read.Equal(&a));
  EXPECT_EQ(Must(unset.MarshalJSON()), "\"\"");
  ASSERT_TRUE(read.UnmarshalJSON("\"\""));
  EXPECT_TRUE(read.Equal(&a));
  ASSERT_TRUE(unset.UnmarshalJSON("\"\""));
  EXPECT_FALSE(unset.IsSet());
  EXPECT_FALSE(read.UnmarshalJSON("\"bm90IGEgY2VydA==\""));  // "not a cert"
  EXPECT_FALSE(read.UnmarshalJSON("\"no base64\""));
  EXPECT_TRUE(read.Equal(&a)) << "failures leave the record unchanged";
  EXPECT_FALSE(read.LoadPem("junk"));
  EXPECT_TRUE(read.Equal(&a));

  // PrivateKey: encrypted with the service secret, not readable without it.
  const std::string rsa_pem = Must(tls::NewRSAKeyPKCS1());
  PrivateKey key;
  ASSERT_TRUE(key.LoadPem(rsa_pem));
  const std::string key_json = Must(key.MarshalJSON());
  const std::string text = nlohmann::json::parse(key_json).get<std::string>();
  EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(Must(DecryptWithServiceSecret(Context::Background(), text)), rsa_pem);
  PrivateKey key_read;
  ASSERT_TRUE(key_read.UnmarshalJSON(key_json));
  EXPECT_EQ(key_read.Pem(), rsa_pem);
  EXPECT_EQ(Must(PrivateKey().MarshalJSON()), "\"\"");
  SetServiceSecretForTest("another key of 32 bytes, for me.");
  PrivateKey kept;
  ASSERT_TRUE(kept.LoadPem(Must(tls::NewRSAKeyPKCS1())));
  const std::string kept_pem = kept.Pem();
  EXPECT_FALSE(kept.UnmarshalJSON(key_json));
  EXPECT_EQ(kept.Pem(), kept_pem);

  // TrustChain: {"Certificates": [...]}, in order, through nlohmann too.
  TrustChain chain{{Cert(leaf_.cert_pem), Cert(ca_.CertPem())}};
  const std::string chain_json = Must(chain.MarshalJSON());
  const auto parsed = nlohmann::json::parse(chain_json);
  ASSERT_EQ(parsed.size(), 1u);
  ASSERT_EQ(parsed["Certificates"].size(), 2u);
  EXPECT_EQ(parsed["Certificates"][1].dump(), Must(other.MarshalJSON()));
  TrustChain chain_read;
  ASSERT_TRUE(chain_read.UnmarshalJSON(chain_json));
  ASSERT_EQ(chain_read.Certificates.size(), 2u);
  EXPECT_TRUE(chain_read.Certificates[0]->Equal(chain.Certificates[0].get()));
  EXPECT_TRUE(chain_read.Certificates[1]->Equal(chain.Certificates[1].get()));
  nlohmann::json rec = {{"chain", chain}, {"cert", a}};
  EXPECT_EQ(rec["chain"].get<TrustChain>().String(), chain.String());
  EXPECT_TRUE(rec["cert"].get<Certificate>().Equal(&a));
  EXPECT_EQ(Must(TrustChain().MarshalJSON()), "{\"Certificates\":null}");

  // String: the blocks parted by an empty line.
  EXPECT_EQ(chain.String(), leaf_.cert_pem + "\n" + ca_.CertPem());
  EXPECT_EQ(TrustChain().String(), "");
}

TEST_F(CertsTest, SplitAndParseABundle) {
  const std::string rsa_pem = Must(tls::NewRSAKeyPKCS1());
  std::string crlf = ca_.CertPem();
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.replace(at, 1, "\r\n");

  EXPECT_TRUE(Must(SplitTrustChainFromPEM("no blocks at all")).empty());
  auto pems = Must(SplitTrustChainFromPEM("# bundle\n" + leaf_.cert_pem + "between\n" + crlf + "trailer"));
  ASSERT_EQ(pems.size(), 2u);
  EXPECT_EQ(pems[0], leaf_.cert_pem);
  EXPECT_EQ(pems[1], ca_.CertPem()) << "line breaks normalised";

  auto with_key = SplitTrustChainFromPEM(leaf_.cert_pem + rsa_pem);
  ASSERT_FALSE(with_key);
  EXPECT_EQ(with_key.error().Message(), "unexpected PEM block found: RSA PRIVATE KEY");

  TrustChain chain = Must(ParsePEMTrustChain(pems));
  ASSERT_EQ(chain.Certificates.size(), 2u);
  EXPECT_EQ(chain.Certificates[1]->Pem(), ca_.CertPem());
  auto bad = ParsePEMTrustChain({leaf_.cert_pem, "junk"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Failed to decode PEM to certificate");
}

TEST_F(CertsTest, ValidateTrustChain) {
  const auto now = std::chrono::system_clock::now();
  tls::TestCA other_ca = Must(tls::TestCA::Create("Other CA"));
  tls::TestCA inter = Must(ca_.Intermediate({.common_name = "Intermediate"}));
  tls::TestCA expired_inter = Must(ca_.Intermediate({.not_before = now - 48h, .not_after = now - 24h}));
  const std::string via_inter = Must(inter.Issue({.dns_names = {"a.test"}})).cert_pem;
  const std::string via_expired = Must(expired_inter.Issue({.dns_names = {"b.test"}})).cert_pem;
  const std::string expired = Must(ca_.Issue({.dns_names = {"c.test"}, .not_before = now - 48h, .not_after = now - 1h})).cert_pem;
  const std::string self_signed = Must(tls::SelfSigned({.dns_names = {"self.test"}})).cert_pem;
  const std::string client = Must(ca_.Issue({.dns_names = {"d.test"}, .client = true})).cert_pem;

  const std::string prefix_01 =
      "failed to validate that certificate at index '0' was signed by certificate at index '1' in trust bundle: ";
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<Certificate>> certs;
    int max;
    std::string want;  // "" for valid; else the start of the error
  } cases[] = {
      {"empty", {}, 3, "no certificates found in chain"},
      {"one self-signed leaf", {Cert(self_signed)}, 3, ""},
      {"leaf and its CA", {Cert(leaf_.cert_pem), Cert(ca_.CertPem())}, 2, ""},
      {"leaf, intermediate, root", {Cert(via_inter), Cert(inter.CertPem()), Cert(ca_.CertPem())}, 3, ""},
      {"leaf and its intermediate only", {Cert(via_inter), Cert(inter.CertPem())}, 3, ""},
      {"four of at most three", {Cert(via_inter), Cert(inter.CertPem()), Cert(ca_.CertPem()), Cert(ca_.CertPem())}, 3,
       "max supported length (3) of certificate chain exceeded (actual: 4)"},
      {"wrong issuer", {Cert(leaf_.cert_pem), Cert(other_ca.CertPem())}, 3, prefix_01},
      {"intermediate skipped", {Cert(via_inter), Cert(ca_.CertPem())}, 3, prefix_01},
      {"expired leaf", {Cert(expired), Cert(ca_.CertPem())}, 3, prefix_01 + "x509: certificate has expired"},
      {"expired intermediate", {Cert(via_expired), Cert(expired_inter.CertPem()), Cert(ca_.CertPem())}, 3,
       prefix_01 + "x509: certificate has expired"},
      {"self-signed leaf before a CA", {Cert(self_signed), Cert(ca_.CertPem())}, 3, prefix_01},
      {"client-only leaf", {Cert(client), Cert(ca_.CertPem())}, 3, prefix_01 + "x509: certificate specifies an incompatible key usage"},
      {"root not the intermediate's signer", {Cert(via_inter), Cert(inter.CertPem()), Cert(other_ca.CertPem())}, 3,
       "failed to validate that certificate at index '1' was signed by certificate at index '2' in trust bundle: "},
      {"unset certificate", {Cert(leaf_.cert_pem), std::make_shared<Certificate>()}, 3,
       prefix_01 + "certificate at index 1 is not set"},
  };
  for (const auto& c : cases) {
    Status st = TrustChain{c.certs}.ValidateTrustChain(c.max);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().Message();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Message().rfind(c.want, 0), 0u) << c.name << ": " << st.error().Message();
    }
  }
}

}  // namespace
}  // namespace zt::server::crypto
