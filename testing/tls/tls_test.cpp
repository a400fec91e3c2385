#include "testing/tls/tls.h"
#include "testing/support/support.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt::test::tls {
namespace {

using namespace std::chrono_literals;

struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Cert = std::unique_ptr<X509, CertDeleter>;

Cert Parse(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert c(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return c;
}

// Verifies leaf against the CA as a TLS peer would (chain, validity, purpose).
int VerifyWith(const std::string& ca_pem, const std::string& leaf_pem, int purpose) {
  Cert ca = Parse(ca_pem), leaf = Parse(leaf_pem);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  X509_STORE_CTX_set_purpose(ctx, purpose);
  int rc = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return rc;
}

std::vector<std::string> Sans(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); i++) {
    GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)),
                                         ASN1_STRING_length(n->d.dNSName)));
    } else if (n->type == GEN_IPADD) {
      const unsigned char* b = ASN1_STRING_get0_data(n->d.iPAddress);
      int len = ASN1_STRING_length(n->d.iPAddress);
      std::string text = "IP:";
      for (int k = 0; k < len; k++)
        text += (k > 0 ? "." : "") + std::to_string(b[k]);
      out.push_back(text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

class TestCATest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ca = TestCA::Create();
    ASSERT_TRUE(ca) << ca.error().Message();
    ca_ = new TestCA(std::move(*ca));
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  static TestCA* ca_;
};
TestCA* TestCATest::ca_ = nullptr;

TEST_F(TestCATest, CaIsACertificateAuthority) {
  Cert ca = Parse(ca_->CertPem());
  ASSERT_TRUE(ca);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_issued(ca.get(), ca.get()), X509_V_OK);
  EXPECT_NE(ca_->KeyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
}

TEST_F(TestCATest, ServerLeafHasSansAndVerifiesAsServer) {
  auto kp = ca_->Issue({.dns_names = {"localhost", "peer.test"}, .ip_addresses = {"127.0.0.1", "::1"}});
  ASSERT_TRUE(kp) << kp.error().Message();
  Cert leaf = Parse(kp->cert_pem);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(Sans(leaf.get()), (std::vector<std::string>{"DNS:localhost", "DNS:peer.test", "IP:127.0.0.1",
                                                        "IP:0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1"}));
  EXPECT_EQ(X509_check_host(leaf.get(), "peer.test", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(leaf.get(), "other.test", 0, 0, nullptr), 0);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  EXPECT_EQ(VerifyWith(ca_->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_SERVER), X509_V_OK);
  EXPECT_NE(VerifyWith(ca_->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_CLIENT), X509_V_OK);
  EXPECT_NE(kp->key_pem.find("BEGIN PRIVATE KEY"), std::string::npos);
}

TEST_F(TestCATest, ClientLeafVerifiesAsClientOnly) {
  auto kp = ca_->Issue({.client = true, .common_name = "operator"});
  ASSERT_TRUE(kp) << kp.error().Message();
  EXPECT_EQ(VerifyWith(ca_->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_CLIENT), X509_V_OK);
  EXPECT_NE(VerifyWith(ca_->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_SERVER), X509_V_OK);
}

TEST_F(TestCATest, ValidityWindow) {
  auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    IssueOptions opts;
    int want;
  } cases[] = {
      {"default", {.ip_addresses = {"127.0.0.1"}}, X509_V_OK},
      {"expired", {.not_before = now - 48h, .not_after = now - 24h}, X509_V_ERR_CERT_HAS_EXPIRED},
      {"not yet valid", {.not_before = now + 24h, .not_after = now + 48h}, X509_V_ERR_CERT_NOT_YET_VALID},
  };
  for (const auto& c : cases) {
    auto kp = ca_->Issue(c.opts);
    ASSERT_TRUE(kp) << c.name << ": " << kp.error().Message();
    EXPECT_EQ(VerifyWith(ca_->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_SERVER), c.want) << c.name;
  }
}

TEST_F(TestCATest, SerialsDiffer) {
  auto a = ca_->Issue({}), b = ca_->Issue({});
  ASSERT_TRUE(a && b);
  Cert ca = Parse(a->cert_pem), cb = Parse(b->cert_pem);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(cb.get())), 0);
  EXPECT_NE(Sha1Thumbprint(a->cert_pem), Sha1Thumbprint(b->cert_pem));
}

TEST(SelfSignedTest, IsItsOwnIssuerAndNotTrustedByAnotherCA) {
  auto kp = SelfSigned({.ip_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(kp) << kp.error().Message();
  Cert leaf = Parse(kp->cert_pem);
  EXPECT_EQ(X509_check_issued(leaf.get(), leaf.get()), X509_V_OK);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  auto other = TestCA::Create("Other CA");
  ASSERT_TRUE(other);
  EXPECT_NE(VerifyWith(other->CertPem(), kp->cert_pem, X509_PURPOSE_SSL_SERVER), X509_V_OK);
}

TEST(RequestTest, SubjectOrganizationsAndTheirSigning) {
  auto subject = [](const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (req == nullptr) return std::string("<no request>");
    char buf[512];
    X509_NAME_oneline(X509_REQ_get_subject_name(req), buf, sizeof buf);
    X509_REQ_free(req);
    return std::string(buf);
  };
  auto node = Must(NewRequest("system:node:n1", {"system:bootstrappers", "system:nodes"}));
  EXPECT_EQ(subject(node.cert_pem), "/O=system:bootstrappers/O=system:nodes/CN=system:node:n1");
  EXPECT_EQ(subject(Must(NewRequest("plain")).cert_pem), "/O=Zeltor Tests/CN=plain");
  // A CA signs it with the request's subject.
  auto ca = Must(TestCA::Create());
  Cert cert = Parse(Must(ca.SignRequest(node.cert_pem, 1)));
  ASSERT_TRUE(cert);
  char buf[512];
  X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof buf);
  EXPECT_EQ(std::string(buf), "/O=system:bootstrappers/O=system:nodes/CN=system:node:n1");
}

TEST(ThumbprintTest, FormatAndAgreementWithOpensslCli) {
  auto ca = TestCA::Create();
  ASSERT_TRUE(ca);
  std::string tp = Sha1Thumbprint(ca->CertPem());
  // 20 upper-case hex pairs joined by colons.
  ASSERT_EQ(tp.size(), 59u) << tp;
  for (size_t i = 0; i < tp.size(); i++) {
    bool hex = (tp[i] >= '0' && tp[i] <= '9') || (tp[i] >= 'A' && tp[i] <= 'F');
    EXPECT_TRUE(i % 3 == 2 ? tp[i] == ':' : hex) << tp;
  }
  EXPECT_EQ(Sha1Thumbprint("not a certificate"), "");

  // The text must be what `openssl x509 -fingerprint -sha1` prints, which operators compare against.
  auto dir = zt::test::TempDir::Create();
  ASSERT_TRUE(dir);
  auto path = dir->Write("ca.pem", ca->CertPem());
  ASSERT_TRUE(path) << path.error().Message();
  std::string cmd = "openssl x509 -noout -fingerprint -sha1 -in '" + *path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p) != nullptr)
    out += buf;
  int rc = pclose(p);
  if (rc != 0) {
    // scripts/test.sh installs it: under CI its absence is a failure.
    if (test::UnderCI()) GTEST_FAIL() << "openssl command not available, and CI=true";
    GTEST_SKIP() << "openssl command not available";
  }
  // OpenSSL 1.1 prints "SHA1 Fingerprint=", 3.0 "sha1 Fingerprint=": compare what follows.
  auto eq = out.find('=');
  ASSERT_NE(eq, std::string::npos) << out;
  EXPECT_EQ(out.substr(eq + 1), tp + "\n");
}

}  // namespace
}  // namespace zt::test::tls
