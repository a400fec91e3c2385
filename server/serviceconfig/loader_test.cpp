// Loading the record from the four files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::serviceconfig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kOneVersion = "zeltor_versions:\n- zeltor_version: 1.0.0\n";
constexpr std::string_view kHeartbeatMessage =
    "invalid etcd heartbeat interval {}. Min allowed value is 1ms and max of 5s";

// A private folder with the four files; each starts with minimal valid content.
class Loader : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "serviceconfig_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    config = Path("config.yaml");
    features = Path("features.yaml");
    versions = Path("zeltor_versions.yaml");
    solution = Path("solution.json");
    Write(config, "");
    Write(features, "");
    Write(versions, kOneVersion);
    Write(solution, "{}");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }
  static void Write(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  Result<ServiceConfig> Load() const { return LoadServiceConfig(config, features, versions, solution); }
  // The failure text of a load that must fail.
  std::string LoadError() const {
    auto c = Load();
    if (c.has_value()) return "<loaded>";
    return c.error().Message();
  }

  std::filesystem::path dir_;
  std::string config, features, versions, solution;
};

TEST_F(Loader, EmptyConfigPathReadsNothing) {
  auto c = LoadServiceConfig("", Path("missing1"), Path("missing2"), Path("missing3"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, DefaultServiceConfig());  // not even the clamps apply
}

TEST_F(Loader, FileThatNamesNothingKeepsDefaults) {
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ServiceConfig want = DefaultServiceConfig();
  want.ClusterConfig.MinMasters = 1;
  want.ClusterConfig.MaxMasters = 1;
  want.ZeltorVersions = {{.ZeltorVersion = "1.0.0"}};
  EXPECT_EQ(*c, want);
}

TEST_F(Loader, Clamps) {
  struct Case {
    std::string yaml;
    int minMasters, maxMasters, rotateDays;
  };
  const std::vector<Case> cases = {
      {"clusterconfig: {maxmasters: 2, minmasters: 3}", 3, 3, 60},
      {"clusterconfig: {minmasters: 0, maxmasters: 5}", 1, 5, 60},
      {"clusterconfig: {minmasters: -2}", 1, 1, 60},
      {"clusterconfig: {minmasters: 2, maxmasters: 4}", 2, 4, 60},
      {"kaldorconfig: {password_rotate_days: 2}", 1, 1, 60},
      {"kaldorconfig: {password_rotate_days: 181}", 1, 1, 60},
      {"kaldorconfig: {password_rotate_days: 3}", 1, 1, 3},
      {"kaldorconfig: {password_rotate_days: 180}", 1, 1, 180},
      {"kaldorconfig: {password_rotate_days: 0}", 1, 1, 60},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    Write(config, tc.yaml);
    auto c = Load();
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    EXPECT_EQ(c->ClusterConfig.MinMasters, tc.minMasters);
    EXPECT_EQ(c->ClusterConfig.MaxMasters, tc.maxMasters);
    EXPECT_EQ(c->GetKALDORPasswordRotateDays(), tc.rotateDays);
  }
}

TEST_F(Loader, HeartbeatInterval) {
  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"0", ::fmt::format(kHeartbeatMessage, "0s")},
      {"999us", ::fmt::format(kHeartbeatMessage, "999µs")},
      {"999999", ::fmt::format(kHeartbeatMessage, "999.999µs")},
      {"6s", ::fmt::format(kHeartbeatMessage, "6s")},
      {"5000000001", ::fmt::format(kHeartbeatMessage, "5.000000001s")},
      {"-1s", ::fmt::format(kHeartbeatMessage, "-1s")},
      {"1ms", ""},
      {"5s", ""},
      {"1000000", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    // The check runs before the features file is read.
    Write(features, "zeltorfeatures: [");
    Write(config, "clusterconfig: {etcd_heartbeat_interval: " + tc.value + "}");
    if (tc.error.empty()) {
      EXPECT_THAT(LoadError(), StartsWith("Invalid file " + features));
    } else {
      EXPECT_EQ(LoadError(), tc.error);
    }
  }
}

TEST_F(Loader, ClusterOverrides) {
  Write(config,
        "clusterconfig: {etcd_heartbeat_interval: 800ms}\n"
        "per_cluster_config_overrides:\n"
        "  domain-c8: {etcd_leader_changes_per_hour_alert: 10}\n"
        "  domain-c9:\n");
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(c->ETCDHeartbeatInterval("domain-c8"), 800ms);
  EXPECT_EQ(c->ETCDLeaderChangesPerHourAlert("domain-c8"), 10);
  EXPECT_EQ(c->ETCDHeartbeatInterval("domain-c9"), 800ms);
  EXPECT_EQ(c->ETCDLeaderChangesPerHourAlert("domain-c9"), 3);

  Write(config,
        "per_cluster_config_overrides:\n"
        "  domain-c8: {etcd_heartbeat_interval: 1s}\n"
        "  domain-c9: {etcd_heartbeat_interval: 6s}\n");
  EXPECT_EQ(LoadError(),
            "Invalid cluster domain-c9 config. Details: " + ::fmt::format(kHeartbeatMessage, "6s"));
}

TEST_F(Loader, PartialFeatures) {
  Write(features,
        "zeltorfeatures:\n  ZELTOR_VMService: true\n  ZELTOR_DHCP: false\n  HA_Clustering_SVC_V2: true\n");
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ZeltorFeatures want;
  want.ZELTOR_VMService = true;
  want.HA_Clustering_SVC_V2 = true;
  EXPECT_EQ(c->ZeltorFeatures, want);
  EXPECT_TRUE(c->IsVMServiceEnabled());
  EXPECT_TRUE(c->IsHAClusteringServiceV2Enabled());
  EXPECT_FALSE(c->IsDHCPModeEnabled());
}

TEST_F(Loader, VersionsAreFilteredOrderedAndCompleted) {
  Write(config, "clusterconfig: {hide_version_updates: 1.18.*}");
  Write(versions, R"(zeltor_versions:
- zeltor_version: 1.20.2
  master_agent_ovf_path_suffix: abc/x.ovf
  supported_k8s_versions:
  - {version: 1.18.5, holvanelet_hostpak_path_suffix: h/1.vib}
- zeltor_version: v1.21.0
  master_agent_ovf_url: https://given/x.ovf
  master_agent_ovf_path_suffix: abc/y.ovf
  supported_k8s_versions:
  - {version: 1.19.1, holvanelet_hostpak_path_suffix: h/2.vib}
  - {version: 1.21.0-rc.1}
  - {version: 11.18.5}
  - {version: 1.21.0}
  - {version: 1.20.9, holvanelet_hostpak_url: https://given/h.vib}
- zeltor_version: 1.20.10
)");
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  std::vector<std::string> order;
  for (const auto& z : c->ZeltorVersions)
    order.push_back(z.ZeltorVersion);
  EXPECT_EQ(order, (std::vector<std::string>{"v1.21.0", "1.20.10", "1.20.2"}));

  const ZELTORVersionConfig& newest = c->ZeltorVersions[0];
  EXPECT_EQ(newest.OvfURL, "https://given/x.ovf");
  std::vector<std::string> kube;
  for (const auto& k : newest.SupportedKubeVersions)
    kube.push_back(k.Version);
  EXPECT_EQ(kube, (std::vector<std::string>{"11.18.5", "1.21.0", "1.21.0-rc.1", "1.20.9", "1.19.1"}));
  EXPECT_EQ(newest.SupportedKubeVersions[3].HolvaneletHostpakURL, "https://given/h.vib");
  EXPECT_EQ(newest.SupportedKubeVersions[4].HolvaneletHostpakURL,
            "https://%%CRVPNID%%/zeltor/holvanelet/h/2.vib");

  // Its only Kubernetes version was hidden: the service version stays, with an empty list.
  const ZELTORVersionConfig& oldest = c->ZeltorVersions[2];
  EXPECT_TRUE(oldest.SupportedKubeVersions.empty());
  EXPECT_EQ(oldest.OvfURL, "https://%%CRVPNID%%:5480/zeltoragent/abc/x.ovf");
}

TEST_F(Loader, AtLeastOneServiceVersion) {
  Write(config, "clusterconfig: {hide_version_updates: \".*\"}");
  Write(versions,
        "zeltor_versions:\n- zeltor_version: 1.0.0\n  supported_k8s_versions: [{version: 1.20.0}]\n");
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  ASSERT_EQ(c->ZeltorVersions.size(), 1u);
  EXPECT_TRUE(c->ZeltorVersions[0].SupportedKubeVersions.empty());

  for (std::string_view content : {"zeltor_versions: []\n", "", "zeltor_versions:\n"}) {
    SCOPED_TRACE(content);
    Write(versions, content);
    EXPECT_EQ(LoadError(), "Should have at least one zeltor version available.");
  }
}

TEST_F(Loader, SolutionReplacesYAML) {
  Write(config,
        "lifekeepsolutionconfig:\n  components: {old: [x]}\n  versionspec: {version: \"1\"}\n"
        "  namespec: {name: yaml}\n");
  Write(solution, R"({"components": {"holvanelet": ["8.0.1-1"]}, "nameSpec": {"name": "zeltor"}})");
  auto c = Load();
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  EXPECT_EQ(c->GetSolutionName(), "zeltor");
  EXPECT_EQ(c->GetSolutionVersion(), "");
  EXPECT_EQ(c->GetSolutionComponents(),
            (std::map<std::string, std::vector<std::string>>{{"holvanelet", {"8.0.1-1"}}}));
}

TEST_F(Loader, FailureMessages) {
  struct Case {
    std::string name;
    std::function<void(Loader&)> arrange;
    std::function<std::string(const Loader&)> want;  // the message starts with this
  };
  const std::string nofile = ": no such file or directory";
  const std::vector<Case> cases = {
      {"missing config", [](Loader& l) { l.config = l.Path("nope.yaml"); },
       [&](const Loader& l) { return "Failed to open " + l.config + ": open " + l.config + nofile; }},
      {"config is a folder", [](Loader& l) { l.config = l.dir_.string(); },
       [](const Loader& l) {
         return "Failed to open " + l.config + ": read " + l.config + ": is a directory";
       }},
      {"invalid config", [](Loader& l) { Write(l.config, "clusterconfig: [1,"); },
       [](const Loader& l) { return "Invalid config file " + l.config + ": yaml: line "; }},
      {"config type error", [](Loader& l) { Write(l.config, "revproxyd_port: x"); },
       [](const Loader& l) {
         return "Invalid config file " + l.config +
                ": yaml: line 1: cannot decode \"x\" into integer at revproxyd_port";
       }},
      {"missing features", [](Loader& l) { l.features = l.Path("nope.yaml"); },
       [&](const Loader& l) { return "Failed to open " + l.features + ": open " + l.features + nofile; }},
      {"invalid features", [](Loader& l) { Write(l.features, "zeltorfeatures: {ZELTOR_DHCP: 3}"); },
       [](const Loader& l) { return "Invalid file " + l.features + ": yaml: line 1: cannot decode \"3\""; }},
      {"missing versions", [](Loader& l) { l.versions = l.Path("nope.yaml"); },
       [&](const Loader& l) {
         return "Failed to parse yaml content of " + l.versions + ": open " + l.versions + nofile;
       }},
      {"invalid versions", [](Loader& l) { Write(l.versions, "zeltor_versions: : :"); },
       [](const Loader& l) { return "Invalid file " + l.versions + ": yaml: line 1, column "; }},
      {"invalid hide pattern",
       [](Loader& l) { Write(l.config, "clusterconfig: {hide_version_updates: \"1.(\"}"); },
       [](const Loader&) { return std::string("Invalid hide_version_updates pattern ^1.($: "); }},
      {"missing solution", [](Loader& l) { l.solution = l.Path("nope.json"); },
       [&](const Loader& l) { return "Failed to open " + l.solution + ": open " + l.solution + nofile; }},
      {"invalid solution", [](Loader& l) { Write(l.solution, "{\"components\": "); },
       [](const Loader& l) { return "Invalid json file " + l.solution + ": [json.exception.parse_error."; }},
      {"empty solution", [](Loader& l) { Write(l.solution, ""); },
       [](const Loader& l) { return "Invalid json file " + l.solution + ": "; }},
      {"malformed service version",
       [](Loader& l) {
         Write(l.versions,
               "zeltor_versions: [{zeltor_version: 1.0}, "
               "{zeltor_version: one}]");
       },
       [](const Loader&) {
         return std::string("Malformed version one when sorting: invalid version \"one\"");
       }},
      {"malformed kube version",
       [](Loader& l) {
         Write(l.versions,
               "zeltor_versions: [{zeltor_version: 1.0, supported_k8s_versions: [{version: 1.2..3}]}]");
       },
       [](const Loader&) { return std::string("Malformed version 1.2..3 when sorting: "); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TearDown();
    SetUp();
    tc.arrange(*this);
    EXPECT_THAT(LoadError(), StartsWith(tc.want(*this)));
  }
}

TEST_F(Loader, InitKeepsTheRecordProcessWide) {
  SetServiceConfigForTest(DefaultServiceConfig());
  Write(config, "revproxyd_port: 8443");
  ASSERT_TRUE(InitServiceConfig(config, features, versions, solution).has_value());
  EXPECT_EQ(GetServiceConfig().CRVPort, 8443);

  // A failed load leaves the record as it was.
  auto st = InitServiceConfig(Path("missing.yaml"), features, versions, solution);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(GetServiceConfig().CRVPort, 8443);
  SetServiceConfigForTest(DefaultServiceConfig());
}

TEST_F(Loader, InitOrExitEndsTheProcess) {
  Write(versions, "zeltor_versions: []");
  EXPECT_EXIT(InitServiceConfigOrExit(config, features, versions, solution), ::testing::ExitedWithCode(1),
              "^Should have at least one zeltor version available.\n$");
}

}  // namespace
}  // namespace zt::server::serviceconfig
