#include "trelkit/object/host_certificate_info.h"
#include "trelkit/object/host_certificate_manager.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/httptest/httptest.h"
#include "testing/soappeer/soappeer.h"
#include "testing/tls/tls.h"
#include "trelkit/object/host_peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace host_certificate_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace httptest = ::zt::test::httptest;
namespace testtls = ::zt::test::tls;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// A self-signed certificate whose subject (and issuer) holds the entries in order: (short name or
// dotted type, value).
X509Ptr CertificateWith(const std::vector<std::pair<std::string, std::string>>& entries) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_NAME* name = X509_get_subject_name(x);
  for (const auto& [k, v] : entries) {
    X509_NAME_add_entry_by_txt(name, k.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.data()),
                               static_cast<int>(v.size()), -1, 0);
  }
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  EVP_PKEY_free(key);
  return X509Ptr(x, X509_free);
}

X509Ptr ParsePEM(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(x, X509_free);
}

TEST(DistinguishedNames, RenderInTheirFixedOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string want;
  } cases[] = {
      {"e-mail, common name, two organisations",
       {{"O", "Acme"}, {"emailAddress", "ops@example.com"}, {"CN", "host-1"}, {"O", "Acme Labs"}},
       "emailAddress=ops@example.com,CN=host-1,O=Acme,O=Acme Labs"},
      {"no common name", {{"O", "Acme"}, {"C", "DE"}}, "CN=,O=Acme,C=DE"},
      {"every kind in its place",
       {{"C", "US"}, {"ST", "CA"}, {"L", "Palo Alto"}, {"O", "Acme"}, {"OU", "Ops"}, {"OU", "Dev"}, {"CN", "a,b"},
        {"street", "Main St"}, {"serialNumber", "42"}},
       "CN=a,b,OU=Ops,OU=Dev,O=Acme,L=Palo Alto,ST=CA,C=US"},
  };
  for (const Case& tc : cases) {
    HostCertificateInfo info;
    info.FromCertificate(CertificateWith(tc.entries));
    EXPECT_EQ(info.Info.Subject, tc.want) << tc.name;
    EXPECT_EQ(info.Info.Issuer, tc.want) << tc.name;
    EXPECT_EQ(FormatDistinguishedName(info.SubjectName()), tc.want) << tc.name;
  }
}

TEST(DistinguishedNames, ParseKeysWithoutCaseAndNothingTrimmed) {
  struct Case {
    std::string name, text;
    std::string cn;
    std::vector<std::string> ou, o;
    std::vector<std::string> emails;
  } cases[] = {
      {"units in order, lower-case key", "CN=host-1,OU=a,OU=b,o=Acme", "host-1", {"a", "b"}, {"Acme"}, {}},
      {"blanks after the commas lose the keys", "CN=host-1, OU=a, OU=b, o=Acme", "host-1", {}, {}, {}},
      {"last common name wins, pieces without = ignored", "cn=a,junk,CN=b,emailAddress=x@y,other=1", "b", {}, {},
       {"x@y"}},
      {"value keeps its blanks and later =", "CN= spaced =x", " spaced =x", {}, {}, {}},
      {"empty text", "", "", {}, {}, {}},
  };
  for (const Case& tc : cases) {
    DistinguishedName dn = ParseDistinguishedName(tc.text);
    EXPECT_EQ(dn.CommonName, tc.cn) << tc.name;
    EXPECT_EQ(dn.OrganizationalUnit, tc.ou) << tc.name;
    EXPECT_EQ(dn.Organization, tc.o) << tc.name;
    std::vector<std::string> emails;
    for (const auto& a : dn.Names) {
      EXPECT_EQ(a.Type, kOIDEmailAddress) << tc.name;
      emails.push_back(a.Value);
    }
    EXPECT_EQ(emails, tc.emails) << tc.name;
  }
  // A parsed name renders back to the text it came from when that is in rendering order.
  const std::string text = "emailAddress=x@y,CN=h,OU=u,O=o,L=l,ST=s,C=c";
  EXPECT_EQ(FormatDistinguishedName(ParseDistinguishedName(text)), text);
}

TEST(HostCertificateInfoTest, FromCertificateKeepsStatusAndErrAndFillsThumbprints) {
  testtls::KeyPair kp = test::Must(testtls::SelfSigned({.dns_names = {"host-1.example"}}));
  HostCertificateInfo info;
  info.FromCertificate(ParsePEM(kp.cert_pem));
  EXPECT_EQ(info.Info.Status, "unknown");
  EXPECT_EQ(info.ThumbprintSHA1, testtls::Sha1Thumbprint(kp.cert_pem));
  EXPECT_EQ(info.ThumbprintSHA1.size(), 59u);
  EXPECT_EQ(info.ThumbprintSHA256.size(), 95u);
  for (size_t i = 0; i < info.ThumbprintSHA256.size(); ++i) {
    char ch = info.ThumbprintSHA256[i];
    EXPECT_TRUE(i % 3 == 2 ? ch == ':' : std::isxdigit(static_cast<unsigned char>(ch)) && !std::islower(ch))
        << info.ThumbprintSHA256;
  }
  EXPECT_TRUE(info.Info.NotBefore.has_value() && info.Info.NotBefore->has_value());
  EXPECT_LT((*info.Info.NotBefore)->seconds, (*info.Info.NotAfter)->seconds);

  HostCertificateInfo set;
  set.Info.Status = "expired";
  set.Err = platform::errors::New("checked elsewhere");
  set.FromCertificate(ParsePEM(kp.cert_pem));
  EXPECT_EQ(set.Info.Status, "expired");
  ASSERT_TRUE(set.Err.has_value());
  EXPECT_EQ(set.Err->Message(), "checked elsewhere");
}

TEST(HostCertificateInfoTest, DialAddressGetsPort443OnlyWithoutAPort) {
  struct Case {
    std::string host, want;
  } cases[] = {
      {"host.example", "host.example:443"},   {"host.example:8443", "host.example:8443"},
      {"[fd00::1]", "[fd00::1]:443"},         {"[fd00::1]:8443", "[fd00::1]:8443"},
      {"10.0.0.1", "10.0.0.1:443"},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(CertificateDialAddress(tc.host), tc.want) << tc.host;
}

class FromURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv = std::make_unique<httptest::Server>(test::Must(
        httptest::Server::StartTLS([](const httptest::Request&, httptest::ResponseWriter& w) { w.WriteHeader(204); })));
  }
  std::unique_ptr<httptest::Server> srv;
};

TEST_F(FromURLTest, TakesAVerifiedChainOrAGivenThumbprintOnly) {
  // Trusted through the settings: "good", no verification error.
  auto trusted = std::make_shared<trel25::soap::TLSConfig>();
  trusted->SetRootCAs({srv->CAPem()});
  HostCertificateInfo good;
  test::MustOk(good.FromURL(srv->URL() + "/sdk", trusted));
  EXPECT_EQ(good.Info.Status, "good");
  EXPECT_FALSE(good.Err.has_value());
  EXPECT_EQ(good.ThumbprintSHA1, srv->Thumbprint());
  EXPECT_EQ(good.ThumbprintSHA256.size(), 95u);

  // An authority the settings do not trust, with the caller's thumbprint (any case, no colons):
  // taken, the verification error kept beside it.
  std::string lower;
  for (char ch : srv->Thumbprint())
    if (ch != ':') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  HostCertificateInfo pinned;
  test::MustOk(pinned.FromURL(srv->URL(), nullptr, lower));
  EXPECT_EQ(pinned.Info.Status, "unknown");
  ASSERT_TRUE(pinned.Err.has_value());
  EXPECT_NE(pinned.Err->Message().find("verify"), std::string::npos) << pinned.Err->Message();
  EXPECT_EQ(pinned.ThumbprintSHA1, srv->Thumbprint());
  EXPECT_FALSE(pinned.ThumbprintSHA256.empty());

  // Without a thumbprint, or with another one, or with settings that skip verification: an error,
  // and no certificate is taken that anyone could pin.
  auto skip = std::make_shared<trel25::soap::TLSConfig>();
  skip->SetInsecureSkipVerify(true);
  struct Case {
    std::string name;
    std::shared_ptr<trel25::soap::TLSConfig> tls;
    std::string thumbprint;
  } refused[] = {
      {"no thumbprint", nullptr, ""},
      {"another thumbprint", nullptr, std::string(59, 'A').replace(2, 1, ":")},
      {"settings skip verification", skip, ""},
  };
  for (const Case& tc : refused) {
    HostCertificateInfo info;
    Status st = info.FromURL(srv->URL(), tc.tls, tc.thumbprint);
    ASSERT_FALSE(st.has_value()) << tc.name;
    EXPECT_TRUE(info.Err.has_value()) << tc.name;
    EXPECT_EQ(info.ThumbprintSHA1, "") << tc.name;
    EXPECT_EQ(info.ThumbprintSHA256, "") << tc.name;
    EXPECT_EQ(info.Certificate, nullptr) << tc.name;
  }
}

TEST_F(FromURLTest, ConnectionErrorsLeaveTheRecordUntouched) {
  std::string url = srv->URL();
  srv.reset();  // nothing listens there any more
  HostCertificateInfo info;
  info.Info.Status = "before";
  Status st = info.FromURL(url, nullptr, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(info.Info.Status, "before");
  EXPECT_FALSE(info.Err.has_value());
  EXPECT_EQ(info.ThumbprintSHA1, "");

  // An expired certificate is not a recognised failure: returned at once, even with its pin.
  testtls::TestCA ca = test::Must(testtls::TestCA::Create());
  auto now = std::chrono::system_clock::now();
  testtls::KeyPair expired = test::Must(ca.Issue({.ip_addresses = {"127.0.0.1"},
                                                  .not_before = now - std::chrono::hours(48),
                                                  .not_after = now - std::chrono::hours(24)}));
  auto old = test::Must(httptest::Server::StartTLS(
      [](const httptest::Request&, httptest::ResponseWriter& w) { w.WriteHeader(204); },
      {.certificate = expired, .ca_pem = ca.CertPem()}));
  auto trusted = std::make_shared<trel25::soap::TLSConfig>();
  trusted->SetRootCAs({ca.CertPem()});
  HostCertificateInfo late;
  Status lateSt = late.FromURL(old.URL(), trusted, testtls::Sha1Thumbprint(expired.cert_pem));
  ASSERT_FALSE(lateSt.has_value());
  EXPECT_NE(lateSt.error().Message().find("expired"), std::string::npos) << lateSt.error().Message();
  EXPECT_FALSE(late.Err.has_value());
  EXPECT_EQ(late.ThumbprintSHA1, "");
}

TEST(HostCertificateInfoTest, WriteAlignsTheTable) {
  HostCertificateInfo info;
  info.Info.Status = "good";
  info.Info.Subject = "CN=host-1,OU=Ops,O=Acme,O=Acme Labs";
  info.Info.Issuer = "CN=ca";
  info.Info.NotBefore = platform::timex::ZonedTime(std::chrono::sys_seconds(std::chrono::seconds(1700000000)), 0, 0);
  info.Info.NotAfter =
      platform::timex::ZonedTime(std::chrono::sys_seconds(std::chrono::seconds(1700000000)), 500000000, 3600);
  std::ostringstream none;
  test::MustOk(info.Write(none));
  EXPECT_EQ(none.str(),
            "Certificate Status:          good\n"
            "Issued To:                   \n"
            "  Common Name (CN):          host-1\n"
            "  Organization (O):          Acme,Acme Labs\n"
            "  Organizational Unit (OU):  Ops\n"
            "Issued By:                   \n"
            "  Common Name (CN):          ca\n"
            "  Organization (O):          <Not Part Of Certificate>\n"
            "  Organizational Unit (OU):  <Not Part Of Certificate>\n"
            "Validity Period:             \n"
            "  Issued On:                 2023-11-14 22:13:20 +0000 UTC\n"
            "  Expires On:                2023-11-14 23:13:20.5 +0100 +0100\n");

  info.ThumbprintSHA1 = "AA:BB";
  std::ostringstream sha1;
  test::MustOk(info.Write(sha1));
  EXPECT_NE(sha1.str().find("Thumbprints:"), std::string::npos);
  EXPECT_NE(sha1.str().find("  SHA-1 Thumbprint:          AA:BB\n"), std::string::npos) << sha1.str();
  EXPECT_EQ(sha1.str().find("SHA-256"), std::string::npos);

  info.ThumbprintSHA256 = "CC:DD";
  info.Err = platform::errors::New("x509: certificate signed by unknown authority");
  std::ostringstream both;
  test::MustOk(info.Write(both));
  EXPECT_NE(both.str().find("Certificate Status:          ERROR x509: certificate signed by unknown authority\n"),
            std::string::npos)
      << both.str();
  EXPECT_LT(both.str().find("SHA-256 Thumbprint:"), both.str().find("SHA-1 Thumbprint:"));

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(info.Write(broken).has_value());
}

// The certificate manager against the scripted peer.
class CertificateManagerTest : public hostpeer::HostPeerFixture {
 protected:
  void SetUp() override {
    HostPeerFixture::SetUp();
    m = NewHostCertificateManager(c, {"HostCertificateManager", "cm-1"}, {"HostSystem", "host-1"});
  }
  HostCertificateManager m;
};

TEST_F(CertificateManagerTest, CertificateInfoTakesTheHostThumbprintWhenItCanBeRead) {
  const std::string certInfo =
      "<RetrievePropertiesResponse xmlns=\"urn:trel25\"><returnval><obj type=\"HostCertificateManager\">cm-1</obj>"
      "<propSet><name>certificateInfo</name><val xsi:type=\"HostCertificateManagerCertificateInfo\">"
      "<issuer>CN=ca</issuer><notBefore>2024-01-01T00:00:00Z</notBefore><notAfter>2034-01-01T00:00:00Z</notAfter>"
      "<subject>CN=host-1,O=Acme</subject><status>good</status></val></propSet></returnval>"
      "</RetrievePropertiesResponse>";
  peer_->Expect(peer::Call("RetrieveProperties", peer::SoapReply(certInfo)));
  peer_->Expect(peer::Call(
      "RetrieveProperties",
      peer::SoapReply("<RetrievePropertiesResponse xmlns=\"urn:trel25\"><returnval><obj type=\"HostSystem\">host-1</obj>"
                      "<propSet><name>summary.config.sslThumbprint</name><val xsi:type=\"xsd:string\">AA:BB</val>"
                      "</propSet></returnval></RetrievePropertiesResponse>")));
  HostCertificateInfo info = test::Must(m.CertificateInfo(Context::Background()));
  EXPECT_EQ(info.Info.Subject, "CN=host-1,O=Acme");
  EXPECT_EQ(info.Info.Status, "good");
  EXPECT_EQ(info.Info.Issuer, "CN=ca");
  EXPECT_EQ(info.ThumbprintSHA1, "AA:BB");
  EXPECT_EQ(info.ThumbprintSHA256, "");
  EXPECT_EQ(info.SubjectName().Organization, std::vector<std::string>{"Acme"});
  EXPECT_EQ(Has(LastBody(), "<pathSet>summary.config.sslThumbprint</pathSet>"), "");

  // The host's thumbprint cannot be read: the information all the same, without it.
  peer_->Expect(peer::Call("RetrieveProperties", peer::SoapReply(certInfo)));
  peer_->Expect(FaultAnswer("RetrieveProperties", "NoPermission"));
  HostCertificateInfo partial = test::Must(m.CertificateInfo(Context::Background()));
  EXPECT_EQ(partial.Info.Subject, "CN=host-1,O=Acme");
  EXPECT_EQ(partial.ThumbprintSHA1, "");

  // The manager's own read failing is the error.
  peer_->Expect(FaultAnswer("RetrieveProperties", "ManagedObjectNotFound"));
  auto gone = m.CertificateInfo(Context::Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

TEST_F(CertificateManagerTest, MethodsSendTheirArguments) {
  peer_->Expect(peer::Call("GenerateCertificateSigningRequest",
                           peer::SoapReply("<GenerateCertificateSigningRequestResponse xmlns=\"urn:trel25\">"
                                           "<returnval>CSR-1</returnval></GenerateCertificateSigningRequestResponse>")));
  EXPECT_EQ(test::Must(m.GenerateCertificateSigningRequest(Context::Background(), false)), "CSR-1");
  EXPECT_EQ(Has(LastBody(), "<_this type=\"HostCertificateManager\">cm-1</_this>"
                            "<useIpAddressAsCommonName>false</useIpAddressAsCommonName>"),
            "");

  peer_->Expect(peer::Call("GenerateCertificateSigningRequestByDn",
                           peer::SoapReply("<GenerateCertificateSigningRequestByDnResponse xmlns=\"urn:trel25\">"
                                           "<returnval>CSR-2</returnval></GenerateCertificateSigningRequestByDnResponse>")));
  EXPECT_EQ(test::Must(m.GenerateCertificateSigningRequestByDn(Context::Background(), "CN=h,O=a")), "CSR-2");
  EXPECT_EQ(Has(LastBody(), "<distinguishedName>CN=h,O=a</distinguishedName>"), "");

  peer_->Expect(peer::Call("ListCACertificates",
                           peer::SoapReply("<ListCACertificatesResponse xmlns=\"urn:trel25\"><returnval>A</returnval>"
                                           "<returnval>B</returnval></ListCACertificatesResponse>")));
  EXPECT_EQ(test::Must(m.ListCACertificates(Context::Background())), (std::vector<std::string>{"A", "B"}));
  Answer("ListCACertificateRevocationLists");
  EXPECT_TRUE(test::Must(m.ListCACertificateRevocationLists(Context::Background())).empty());

  Answer("ReplaceCACertificatesAndCRLs");
  std::vector<std::string> cas = {"CA1", "CA2"};
  test::MustOk(m.ReplaceCACertificatesAndCRLs(Context::Background(), cas));
  EXPECT_EQ(Has(LastBody(), "<caCert>CA1</caCert><caCert>CA2</caCert></ReplaceCACertificatesAndCRLs>"), "");

  // Installing notifies the affected services with the manager alone; that call's fault is the
  // result.
  Answer("InstallServerCertificate");
  Answer("NotifyAffectedServices");
  test::MustOk(m.InstallServerCertificate(Context::Background(), "PEM"));
  std::vector<peer::Recorded> reqs = peer_->Requests();
  EXPECT_EQ(Has(reqs[reqs.size() - 2].body, "<cert>PEM</cert>"), "");
  EXPECT_EQ(Has(reqs.back().body, "<NotifyAffectedServices xmlns=\"urn:trel25\"><_this type=\"HostCertificateManager\">"
                                  "cm-1</_this></NotifyAffectedServices>"),
            "");

  Answer("InstallServerCertificate");
  peer_->Expect(FaultAnswer("NotifyAffectedServices", "InvalidState"));
  Status notified = m.InstallServerCertificate(Context::Background(), "PEM");
  ASSERT_FALSE(notified.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(notified.error(), tdesc::InvalidState)) << notified.error().Message();

  // A refused installation sends no notification.
  peer_->Expect(FaultAnswer("InstallServerCertificate", "InvalidArgument"));
  EXPECT_FALSE(m.InstallServerCertificate(Context::Background(), "junk").has_value());
}

}  // namespace
}  // namespace host_certificate_test
}  // namespace zt::trelkit::object
