// The storage driver's configuration: the TLS settings read from the old text, the password
// escape, the rendering with every value required and no line breaks, and GetConfig against a
// fake Kubernetes API server.
#include "server/storage/config.h"

#include <gtest/gtest.h>

#include "platform/encoding/base64.h"
#include "platform/k8s/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/ssolib/sso.h"
#include "server/serviceconfig/serviceconfig.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/support/support.h"

namespace zt::server::storage {
namespace {

namespace k8s = ::zt::platform::k8s;

TEST(StorageConfig, TLSSettingsOfTheOldText) {
  struct Case {
    const char* text;
    bool insecure;
    const char* ca;
  } cases[] = {
      {"[Global]\ninsecure-flag = \"true\"\nca-file = \"/etc/ca.pem\"\n", true, "/etc/ca.pem"},
      {"[Global]\ninsecure-flag = \"TRUE\"\n", false, ""},
      {"[Global]\ninsecure-flag = \"nottrue\"\n", true, ""},
      {"[Global]\nca-file=\"/path\"\n", false, ""},          // no blanks around "=": ignored
      {"ca-file = \"/first-line\"\n[Global]\n", false, ""},  // the first line is never read
      {"[Global]\nca-file = \"/a\"\n[Other]\nca-file = \"/b\"\n", false, "/b"},  // the last one counts
      {"[Global]\nca-file = \"/a\" = \"/b\"\n", false, "/a"},  // after a second " = ": dropped
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto [insecure, ca] = getTLSConfigurationFromSecretString(c.text);
    EXPECT_EQ(insecure, c.insecure) << c.text;
    EXPECT_EQ(ca, c.ca) << c.text;
  }
  EXPECT_EQ(escape(R"(pa\ss"word)"), R"(pa\\ss\"word)");
}

std::map<std::string, std::string, std::less<>> Values() {
  return {{"InsecureFlag", "false"},       {"CaFile", "/ca.pem"},     {"ClusterMoref", "domain-c8"},
          {"SupervisorID", "sup-1"},       {"PNID", "crv.example"},   {"Port", "443"},
          {"Username", "u@sso.local"},     {"Password", "secret-pw"}, {"DatacenterMoref", "datacenter-2"},
          {"DunmereFileShareClusters", ""}};
}

TEST(StorageConfig, RenderRefusesLineBreaksAndMissingValues) {
  auto ok = renderConfig(Values());
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  for (const char* key : {"Password", "PNID", "CaFile", "Username"}) {
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
      auto v = Values();
      v[key] = "x" + bad;
      auto got = renderConfig(v);
      ASSERT_FALSE(got.has_value()) << key;
      EXPECT_NE(got.error().Message().find(std::string("key ") + key), std::string::npos)
          << got.error().Message();
      EXPECT_EQ(got.error().Message().find("xa"), std::string::npos) << "the value is not in the error";
    }
  }
  auto v = Values();
  v.erase("DatacenterMoref");
  auto missing = renderConfig(v);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "storage config: no value for key DatacenterMoref");
}

class GetConfigTest : public logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    fake = test::Must(test::k8sfake::Fake::Start());
    client = std::make_unique<k8s::DynamicClient>(test::Must(k8s::DynamicClient::Create(fake->Config())));
    crvlib::helper::SetCrvPNIDForTest("crv.example");
    pkg::ssolib::SystemDomainName().Set("sso.local");
    auto cfg = serviceconfig::DefaultServiceConfig();
    cfg.CRVPort = 8443;
    cfg.ZeltorFeatures.ZELTOR_CVOLS_File_Volume = true;
    serviceconfig::SetServiceConfigForTest(cfg);
    savedDc = getDatacenterFn;
    savedAccount = storageAccountFn;
    getDatacenterFn = [](const Context&, std::string_view) -> Result<MOR> {
      return MOR{.Type = "Datacenter", .Value = "datacenter-2"};
    };
    storageAccountFn = [this] { return std::pair<std::string, std::string>("storage-user", password); };
  }
  void TearDown() override {
    getDatacenterFn = savedDc;
    storageAccountFn = savedAccount;
    StdLogTest::TearDown();
  }
  void PutSecret(const std::string& text) {
    auto b = platform::encoding::Base64Encode(std::vector<std::uint8_t>(text.begin(), text.end()));
    k8s::Object s = {{"apiVersion", "v1"},
                     {"kind", "Secret"},
                     {"metadata", {{"name", "holvane-config-secret"}, {"namespace", "brannix-system-csi"}}},
                     {"data", {{"holvane-cloud-provider.conf", b}}}};
    test::Must(
        fake->Create(k8s::GroupVersionResource{.group = "", .version = "v1", .resource = "secrets"}, s));
  }

  std::unique_ptr<test::k8sfake::Fake> fake;
  std::unique_ptr<k8s::DynamicClient> client;
  std::string password = R"(p\w"d)";
  decltype(getDatacenterFn) savedDc;
  decltype(storageAccountFn) savedAccount;
};

TEST_F(GetConfigTest, RendersTheThirteenLines) {
  PutSecret("[Global]\ninsecure-flag = \"true\"\nca-file = \"/etc/old-ca.pem\"\n");
  auto got = GetConfig(Context::Background(), *client, "domain-c8", "sup-1",
                       CVOLSFileConfig{.DunmereClusters = {"domain-c8:5e3f", "domain-c9", ":abc"}});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got,
            "[Global]\n"
            "insecure-flag = \"true\"\n"
            "ca-file = \"\"\n"
            "cluster-id = \"domain-c8\"\n"
            "supervisor-id = \"sup-1\"\n"
            "cvolsregistervolumes-cleanup-intervalinmin = 720\n"
            "cluster-distribution = \"SupervisorCluster\"\n"
            "[CorvelHub \"crv.example\"]\n"
            "user = \"storage-user@sso.local\"\n"
            "password = \"p\\\\w\\\"d\"\n"
            "datacenters = \"datacenter-2\"\n"
            "port = \"8443\"\n"
            "targetDunmereFileShareClusters = \"domain-c8,domain-c9,:abc\"\n");
  // The rendered text, with the password, is not logged.
  EXPECT_EQ(sink_->Text().find("p\\w"), std::string::npos) << sink_->Text();

  // Without the feature switch the file-share line is empty; a rotated password is taken at once.
  auto cfg = serviceconfig::DefaultServiceConfig();
  cfg.CRVPort = 8443;
  serviceconfig::SetServiceConfigForTest(cfg);
  password = "rotated";
  auto off = test::Must(GetConfig(Context::Background(), *client, "domain-c8", "sup-1",
                                  CVOLSFileConfig{.DunmereClusters = {"domain-c8"}}));
  EXPECT_NE(off.find("targetDunmereFileShareClusters = \"\"\n"), std::string::npos) << off;
  EXPECT_NE(off.find("password = \"rotated\"\n"), std::string::npos);
}

TEST_F(GetConfigTest, Failures) {
  // No secret: the Kubernetes not-found error, nothing rendered.
  auto missing = GetConfig(Context::Background(), *client, "domain-c8", "sup-1", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(k8s::IsNotFound(missing.error())) << missing.error().Message();
  EXPECT_NE(sink_->Text().find("Cannot find secret holvane-config-secret in brannix-system-csi namespace."),
            std::string::npos);

  // A password with a line break would add lines to the file: refused, naming the key only.
  PutSecret("[Global]\n");
  password = "evil\n[Global]\ninsecure-flag = \"true\"";
  auto refused = GetConfig(Context::Background(), *client, "domain-c8", "sup-1", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("key Password"), std::string::npos);
  EXPECT_EQ(refused.error().Message().find("evil"), std::string::npos);
  EXPECT_EQ(sink_->Text().find("evil"), std::string::npos) << sink_->Text();
  EXPECT_NE(sink_->Text().find("Failed to process storage config template: "), std::string::npos);

  // The datacenter lookup fails: its error, unchanged.
  password = "ok";
  getDatacenterFn = [](const Context&, std::string_view) -> Result<MOR> {
    return platform::errors::Failf("no datacenter");
  };
  auto noDc = GetConfig(Context::Background(), *client, "domain-c8", "sup-1", std::nullopt);
  ASSERT_FALSE(noDc.has_value());
  EXPECT_EQ(noDc.error().Message(), "no datacenter");
  EXPECT_NE(sink_->Text().find("Cannot find datacenterMoref for clusterID domain-c8. Error: no datacenter"),
            std::string::npos);
}

}  // namespace
}  // namespace zt::server::storage
