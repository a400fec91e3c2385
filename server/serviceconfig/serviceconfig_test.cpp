// The record's codec, the feature switches, the version ordering and the version-list treatment.
#include "server/serviceconfig/serviceconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "server/serviceconfig/codec.h"
#include "server/serviceconfig/scalars.h"
#include "server/serviceconfig/supported_versions.h"
#include "server/serviceconfig/version.h"

namespace zt::server::serviceconfig {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Timestamp Day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
}

Result<ServiceConfig> Decode(std::string_view yaml, ServiceConfig start = DefaultServiceConfig()) {
  ZT_CHECK(detail::DecodeServiceConfigYAML(yaml, start));
  return start;
}

// ---- the key tables ----

// Every key of every record, each with a value other than its default.
constexpr std::string_view kEveryKey = R"(
logging: {level: debug, maxsizemb: 20, maxbackups: 7}
revproxyd_port: 8443
enable_debug: true
kubevm: {apiserverport: 7443, authproxyport: 9443, ovfurl: "https://x/kube.ovf"}
clusterconfig:
  minmasters: 3
  maxmasters: 5
  disable_ssl: true
  namespace_graceful_disable_duration: 12.5
  upgrade_precheck_timeout: 30
  do_kompat_precheck: false
  force_upgrade_clusters: domain-c1
  force_version_for_enable: 1.2.3
  hide_version_updates: "1.18.*"
  cluster_network_disabled: true
  vm_customization_done_timeout: 10m
  logging_fluentbit_enabled: true
  logging_fluentbit_elastic_host: es.local
  logging_fluentbit_elastic_port: 9200
  logging_fluentbit_rsyslog: syslog://x
  log_forwarding_disabled_clusters: domain-c2
  telegraf_config: {enabled: true, force_deploy: true, expose_prometheus_metrics: true, tidewatch_push_endpoint: tw}
  controlplane_vm_disk_provisioning: thin
  controlplane_vm_anti_affine: true
  debug_cpvm_publish_apiserver_data_stage: stage
  dhcp_duid_organization_id: 6876
  disable_loadwise_reservations: true
  cpvm_etcd_backup_dir: /b1/
  crv_etcd_backup_dir: /b2/
  etcd_backup_timeout: 60
  post_restore_reconciliation_enabled: true
  controlplane_vm_bootstrap_private_key_size: 2048
  etcd_leader_changes_per_hour_alert: 9
  etcd_heartbeat_interval: 250ms
  ha_checks_disabled: true
per_cluster_config_overrides:
  domain-c7: {etcd_leader_changes_per_hour_alert: 4, etcd_heartbeat_interval: 2s}
zeltorfeatures: {ZELTOR_DHCP: true}
zeltor_versions:
- zeltor_version: 1.2.3
  zeltor_description: first
  release_date: 2021-03-04
  master_agent_ovf_url: https://x/a.ovf
  master_agent_ovf_path_suffix: a.ovf
  supported_k8s_versions:
  - version: v1.20.2
    description: kube
    release_date: 2021-03-04T10:00:00Z
    release_note: note
    etcd_version: 3.4.13
    holvanelet_hostpak_url: https://x/h.vib
    holvanelet_hostpak_path_suffix: h.vib
    supported_upgrade_from: [v1.19.1, v1.19.2]
lxcp_compatibility:
  name: lxcp
  version: 2.0
  branch: main
  description: plug-in
  platforms:
  - {name: p1, compatible_with: [a, b], incompatible_with: [c]}
authentication: {max_sessions: 42}
lattixsetting: {disable_ns_isolation: true}
kaldorconfig: {ovf_url: "https://x/k.ovf", password_rotate_days: 90}
autoupgradeconfig: {num_of_clusters_upgradable_in_parallel: 2, auto_upgrade_poll_interval: 1h30m}
lifekeepsolutionconfig:
  components: {holvanelet: [v1, v2]}
  versionspec: {version: "8.0"}
  namespec: {name: sol}
tuning: {node_controller: {node_op_retry_base_delay: 1s, node_op_retry_max_delay: 1m}}
appplatform_config: {allow_all_services: false}
crypto: {max_trust_chain_length: 4, force_process_trust_chain: true}
kelvo_repository_config:
  repository_url: https://repo
  sha1_thumbprint: "AA:BB"
  root_ca_file: /ca.pem
  tls_cipher_suites: [TLS_A, TLS_B]
prometheus_config:
  is_cloud_supported: true
  is_onprem_supported: true
  cluster_poll_interval: 1.5
  namespace_poll_interval: 3
  cluster_enablement_time_buckets: [1, 2.5]
  cluster_disablement_time_buckets: [3]
  namespace_creation_time_buckets: [4]
  namespace_deletion_time_buckets: [5, 6]
)";

ServiceConfig EveryKeyExpected() {
  ServiceConfig c;
  c.Logging = {"debug", 20, 7};
  c.CRVPort = 8443;
  c.EnableDebug = true;
  c.KubeVM = {7443, 9443, "https://x/kube.ovf"};
  ClusterConfig& cc = c.ClusterConfig;
  cc.MinMasters = 3;
  cc.MaxMasters = 5;
  cc.DisableSSL = true;
  cc.DisableTimeout = 12.5;
  cc.UpgradePrechekTimeout = 30;
  cc.DoKOMPATPrecheck = false;
  cc.ForceUpgradeClusters = "domain-c1";
  cc.ForceVersionForEnable = "1.2.3";
  cc.HideVersionUpdates = "1.18.*";
  cc.ClusterNetworkDisabled = true;
  cc.VMCustomizationDoneTimeout = 10min;
  cc.LoggingFluentbitEnabled = true;
  cc.LoggingElasticConfig = {"es.local", "9200"};
  cc.LoggingFluentbitRsyslog = "syslog://x";
  cc.LogForwardingDisabledClusters = "domain-c2";
  cc.TelegrafConfig = {true, true, true, "tw"};
  cc.ControlPlaneVMRootDiskProvisioning = "thin";
  cc.ControlPlaneVMDatastoreAntiAffine = true;
  cc.DebugCPVMPublishAPIServerDataStage = "stage";
  cc.DHCPUUIDOrganizationID = 6876;
  cc.DisableLOADWISEReservations = true;
  cc.BackupRestoreConfig = {"/b1/", "/b2/", 60, true};
  cc.ControlPlaneVMBootstrapPrivateKeySize = 2048;
  cc.ETCDLeaderChangesPerHourAlert = 9;
  cc.ETCDHeartbeatInterval = 250ms;
  cc.HAEnablementChecksDisabled = true;
  c.PerClusterConfigOverrides["domain-c7"] = {4, 2s};
  c.ZeltorFeatures.ZELTOR_DHCP = true;
  KubeVersionConfig kube{"v1.20.2",         "kube",  Day(2021, 3, 4) + 10h, "note", "3.4.13",
                         "https://x/h.vib", "h.vib", {"v1.19.1", "v1.19.2"}};
  c.ZeltorVersions = {{"1.2.3", "first", Day(2021, 3, 4), "https://x/a.ovf", "a.ovf", {kube}}};
  c.LXCPComptibility = {"lxcp", "2.0", "main", "plug-in", {{"p1", {"a", "b"}, {"c"}}}};
  c.Authentication.MaxNumberOfSessions = 42;
  c.LATTIXSetting.DisableNSIsolation = true;
  c.KALDORConfig = {"https://x/k.ovf", 90};
  c.AutoUpgradeConfig = {2, 90min};
  c.LIFEKEEPSolutionConfig = {{{"holvanelet", {"v1", "v2"}}}, {"8.0"}, {"sol"}};
  c.Tuning.NodeController = {1s, 1min};
  c.AppplatformConfig.AllowAllServices = false;
  c.Crypto = {4, true};
  c.KelvoRepositoryConfig = KelvoRepositoryConfig{"https://repo", "AA:BB", "/ca.pem", {"TLS_A", "TLS_B"}};
  c.PrometheusSettings = {true, true, 1.5, 3, {1, 2.5}, {3}, {4}, {5, 6}};
  return c;
}

TEST(Codec, EveryKeyReachesItsMember) {
  auto got = Decode(kEveryKey);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const ServiceConfig want = EveryKeyExpected();
  // Compare by part first for readable failures, then as a whole.
  EXPECT_EQ(got->ClusterConfig, want.ClusterConfig);
  EXPECT_EQ(got->ZeltorVersions, want.ZeltorVersions);
  EXPECT_EQ(got->PrometheusSettings, want.PrometheusSettings);
  EXPECT_EQ(got->KelvoRepositoryConfig, want.KelvoRepositoryConfig);
  EXPECT_EQ(*got, want);
}

TEST(Codec, DefaultsMatchTheRecord) {
  const ServiceConfig c = DefaultServiceConfig();
  EXPECT_EQ(c.CRVPort, 443);
  EXPECT_EQ(c.KubeVM.APIServerPort, 6443);
  EXPECT_EQ(c.KubeVM.AuthProxyPort, 443);
  EXPECT_EQ(c.ClusterConfig.DisableTimeout, 1800);
  EXPECT_EQ(c.ClusterConfig.UpgradePrechekTimeout, 300);
  EXPECT_TRUE(c.ClusterConfig.DoKOMPATPrecheck);
  EXPECT_EQ(c.ClusterConfig.VMCustomizationDoneTimeout, 300s);
  EXPECT_EQ(c.ClusterConfig.BackupRestoreConfig.ControlPlaneVMEtcdBackupDir, "/var/lib/etcd/member-backup/");
  EXPECT_EQ(c.ClusterConfig.BackupRestoreConfig.CRVEtcdBackupDir,
            "/storage/lifecycle/brannix-zeltor/backup/etcd/");
  EXPECT_EQ(c.ClusterConfig.BackupRestoreConfig.EtcdBackupTimeOut, 600);
  EXPECT_EQ(c.ClusterConfig.ControlPlaneVMBootstrapPrivateKeySize, 4096);
  EXPECT_EQ(c.ClusterConfig.ETCDLeaderChangesPerHourAlert, 3);
  EXPECT_EQ(c.ClusterConfig.ETCDHeartbeatInterval, 600ms);
  EXPECT_EQ(c.Authentication.MaxNumberOfSessions, 1000u);
  EXPECT_EQ(c.KALDORConfig.PasswordRotateInDays, 60);
  EXPECT_EQ(c.Tuning.NodeController.NodeOpRetryBaseDelay, 5s);
  EXPECT_EQ(c.Tuning.NodeController.NodeOpRetryMaxDelay, 240s);
  EXPECT_TRUE(c.AppplatformConfig.AllowAllServices);
  EXPECT_EQ(c.Crypto.MaxTrustChainLength, 10);
  EXPECT_FALSE(c.KelvoRepositoryConfig.has_value());
  EXPECT_TRUE(c.PerClusterConfigOverrides.empty());
  EXPECT_EQ(c.ZeltorFeatures, ZeltorFeatures{});
}

TEST(Codec, LaterDocumentsKeepWhatTheyDoNotName) {
  auto first = Decode("clusterconfig: {minmasters: 3, etcd_backup_timeout: 10}\nrevproxyd_port: 1\n");
  ASSERT_TRUE(first.has_value());
  auto second = Decode("clusterconfig: {maxmasters: 4}\nzeltorfeatures: {ZELTOR_NIMBRA: true}\n", *first);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->ClusterConfig.MinMasters, 3);
  EXPECT_EQ(second->ClusterConfig.MaxMasters, 4);
  EXPECT_EQ(second->ClusterConfig.BackupRestoreConfig.EtcdBackupTimeOut, 10);
  EXPECT_EQ(second->ClusterConfig.ETCDHeartbeatInterval, 600ms);
  EXPECT_EQ(second->CRVPort, 1);
  EXPECT_TRUE(second->ZeltorFeatures.ZELTOR_NIMBRA);
}

TEST(Codec, ListsAreReplacedAndMapsMerged) {
  auto first = Decode(
      "zeltor_versions: [{zeltor_version: 1.0.0}, {zeltor_version: 2.0.0}]\n"
      "per_cluster_config_overrides: {a: {etcd_leader_changes_per_hour_alert: 1}, b: "
      "{etcd_leader_changes_per_hour_alert: 2}}\n");
  ASSERT_TRUE(first.has_value());
  auto second = Decode(
      "zeltor_versions: [{zeltor_version: 3.0.0}]\n"
      "per_cluster_config_overrides: {b: {etcd_heartbeat_interval: 1s}}\n",
      *first);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->ZeltorVersions.size(), 1u);
  EXPECT_EQ(second->ZeltorVersions[0].ZeltorVersion, "3.0.0");
  EXPECT_EQ(second->PerClusterConfigOverrides.at("a").ETCDLeaderChangesPerHourAlert, 1);
  // A named entry is replaced as a whole.
  EXPECT_EQ(second->PerClusterConfigOverrides.at("b"), (ClusterConfigOverrides{std::nullopt, 1s}));
}

TEST(Codec, NullValues) {
  auto got = Decode(
      "per_cluster_config_overrides:\n  domain-c1:\n  domain-c2: ~\n"
      "kelvo_repository_config: {repository_url: ~, tls_cipher_suites: [x]}\n"
      "revproxyd_port:\n"
      "clusterconfig: {force_upgrade_clusters: null}\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->PerClusterConfigOverrides.at("domain-c1"), ClusterConfigOverrides{});
  EXPECT_EQ(got->PerClusterConfigOverrides.at("domain-c2"), ClusterConfigOverrides{});
  ASSERT_TRUE(got->KelvoRepositoryConfig.has_value());
  EXPECT_FALSE(got->KelvoRepositoryConfig->RepositoryURL.has_value());
  EXPECT_FALSE(got->KelvoRepositoryConfig->RootCAFile.has_value());
  EXPECT_EQ(got->CRVPort, 0);
  EXPECT_EQ(got->ClusterConfig.ForceUpgradeClusters, "");

  // A null record is the record's zero value, not its defaults.
  auto zeroed = Decode("clusterconfig:\n");
  ASSERT_TRUE(zeroed.has_value());
  EXPECT_FALSE(zeroed->ClusterConfig.DoKOMPATPrecheck);
  EXPECT_EQ(zeroed->ClusterConfig.ETCDHeartbeatInterval, 0s);
  EXPECT_EQ(zeroed->ClusterConfig.BackupRestoreConfig.CRVEtcdBackupDir, "");

  // Empty and comment-only documents name nothing; unknown keys are ignored.
  for (std::string_view doc : {"", "# nothing\n", "unknown_key: 1\nclusterconfig: {unknown: [1]}\n"}) {
    auto same = Decode(doc);
    ASSERT_TRUE(same.has_value()) << doc;
    EXPECT_EQ(*same, DefaultServiceConfig()) << doc;
  }
}

TEST(Codec, ScalarForms) {
  struct Case {
    std::string_view yaml;
    std::function<void(const ServiceConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"revproxyd_port: 0x1F", [](const ServiceConfig& c) { EXPECT_EQ(c.CRVPort, 31); }},
      {"revproxyd_port: 0o17", [](const ServiceConfig& c) { EXPECT_EQ(c.CRVPort, 15); }},
      {"revproxyd_port: 1_000", [](const ServiceConfig& c) { EXPECT_EQ(c.CRVPort, 1000); }},
      {"revproxyd_port: -5", [](const ServiceConfig& c) { EXPECT_EQ(c.CRVPort, -5); }},
      {"enable_debug: yes", [](const ServiceConfig& c) { EXPECT_TRUE(c.EnableDebug); }},
      {"enable_debug: On", [](const ServiceConfig& c) { EXPECT_TRUE(c.EnableDebug); }},
      {"appplatform_config: {allow_all_services: off}",
       [](const ServiceConfig& c) { EXPECT_FALSE(c.AppplatformConfig.AllowAllServices); }},
      {"clusterconfig: {namespace_graceful_disable_duration: 1e3}",
       [](const ServiceConfig& c) { EXPECT_EQ(c.ClusterConfig.DisableTimeout, 1000); }},
      {"clusterconfig: {namespace_graceful_disable_duration: .inf}",
       [](const ServiceConfig& c) { EXPECT_TRUE(std::isinf(c.ClusterConfig.DisableTimeout)); }},
      // Text members take any scalar as written.
      {"clusterconfig: {logging_fluentbit_elastic_port: 0x10, force_version_for_enable: true}",
       [](const ServiceConfig& c) {
         EXPECT_EQ(c.ClusterConfig.LoggingElasticConfig.Port, "0x10");
         EXPECT_EQ(c.ClusterConfig.ForceVersionForEnable, "true");
       }},
      {"lxcp_compatibility: {version: 1.20}",
       [](const ServiceConfig& c) { EXPECT_EQ(c.LXCPComptibility.Version, "1.20"); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto got = Decode(tc.yaml);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    tc.check(*got);
  }
}

TEST(Codec, Durations) {
  struct Case {
    std::string_view value;
    Duration want;
  };
  const std::vector<Case> cases = {
      {"600ms", 600ms}, {"1h30m", 90min},
      {"1.5s", 1500ms}, {"999us", 999us},
      {"999µs", 999us}, {"1000", 1000ns},
      {"0", 0ns},       {"\"2m\"", 2min},
      {"-1s", -1s},     {"1h2m3s4ms", 1h + 2min + 3s + 4ms},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    auto got = Decode(::fmt::format("clusterconfig: {{etcd_heartbeat_interval: {}}}", tc.value));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ClusterConfig.ETCDHeartbeatInterval, tc.want);
  }
}

TEST(Codec, DecodeErrorsNameLineKeyAndReason) {
  struct Case {
    std::string_view yaml;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"revproxyd_port: 1\nclusterconfig:\n  minmasters: abc\n",
       "yaml: line 3: cannot decode \"abc\" into integer at clusterconfig.minmasters"},
      {"enable_debug: \"true\"", "yaml: line 1: cannot decode \"true\" into boolean at enable_debug"},
      {"revproxyd_port: '443'", "yaml: line 1: cannot decode \"443\" into integer at revproxyd_port"},
      {"authentication: {max_sessions: -1}",
       "yaml: line 1: cannot decode \"-1\" into unsigned integer at authentication.max_sessions: out of "
       "range"},
      {"revproxyd_port: 99999999999",
       "yaml: line 1: cannot decode \"99999999999\" into integer at revproxyd_port: "
       "out of range"},
      {"clusterconfig: {etcd_heartbeat_interval: 5x}",
       "yaml: line 1: cannot decode \"5x\" into duration at clusterconfig.etcd_heartbeat_interval: "
       "time: unknown unit \"x\" in duration \"5x\""},
      {"zeltor_versions:\n- zeltor_version: 1.0.0\n  release_date: yesterday\n",
       "yaml: line 3: cannot decode \"yesterday\" into timestamp at zeltor_versions[0].release_date"},
      {"zeltor_versions: {a: 1}", "yaml: line 1: cannot decode a mapping into sequence at zeltor_versions"},
      {"clusterconfig: [1]", "yaml: line 1: cannot decode a sequence into mapping at clusterconfig"},
      {"- 1\n- 2\n", "yaml: line 1: cannot decode a sequence into mapping at top level"},
      {"zeltorfeatures: {ZELTOR_DHCP: maybe}",
       "yaml: line 1: cannot decode \"maybe\" into boolean at zeltorfeatures.ZELTOR_DHCP"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto got = Decode(tc.yaml);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), tc.want);
  }
  auto syntax = Decode("a: [1,\n b");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_THAT(syntax.error().Message(), StartsWith("yaml: line 2, column"));
}

TEST(Codec, EncodeRoundTrips) {
  for (const ServiceConfig& c : {DefaultServiceConfig(), EveryKeyExpected()}) {
    const std::string text = EncodeServiceConfig(c);
    // Decode over a zeroed record so that every member must come from the text.
    auto zero = Decode(
        "logging:\nrevproxyd_port:\nenable_debug:\nkubevm:\nclusterconfig:\nper_cluster_config_overrides:\n"
        "zeltorfeatures:\nzeltor_versions:\nlxcp_compatibility:\nauthentication:\nlattixsetting:\n"
        "kaldorconfig:\nautoupgradeconfig:\nlifekeepsolutionconfig:\ntuning:\nappplatform_config:\ncrypto:\n"
        "kelvo_repository_config:\nprometheus_config:\n");
    ASSERT_TRUE(zero.has_value());
    auto back = Decode(text, *zero);
    ASSERT_TRUE(back.has_value()) << back.error().Message() << "\n" << text;
    EXPECT_EQ(*back, c) << text;
  }
  EXPECT_THAT(EncodeServiceConfig(DefaultServiceConfig()), Not(HasSubstr("hide_version_updates")));
  EXPECT_THAT(EncodeServiceConfig(EveryKeyExpected()), HasSubstr("hide_version_updates: \"1.18.*\""));
  // Embedded records' keys stand in the clusterconfig mapping.
  EXPECT_THAT(EncodeServiceConfig(DefaultServiceConfig()), HasSubstr("\n  cpvm_etcd_backup_dir: "));
}

TEST(Timestamps, YAMLForms) {
  struct Case {
    std::string_view text;
    Timestamp want;
  };
  const std::vector<Case> cases = {
      {"2021-03-04", Day(2021, 3, 4)},
      {"2021-03-04T10:00:00Z", Day(2021, 3, 4) + 10h},
      {"2021-03-04t10:00:00.5+02:00", Day(2021, 3, 4) + 8h + 500ms},
      {"2021-03-04 10:00:00", Day(2021, 3, 4) + 10h},
      {"2021-3-4 1:02:03 -5", Day(2021, 3, 4) + 6h + 2min + 3s},
      {"2021-03-04T10:00:00.123456789Z", Day(2021, 3, 4) + 10h + 123456789ns},
      {"2021-03-04 23:30:00 +0130", Day(2021, 3, 4) + 22h},
      {"1969-12-31T23:59:59Z", Day(1970, 1, 1) - 1s},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto got = detail::ParseTimestamp(tc.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, tc.want);
    auto again = detail::ParseTimestamp(platform::timex::FormatRFC3339Nano(*got));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *got);
  }
  EXPECT_EQ(platform::timex::FormatRFC3339Nano(Day(2021, 3, 4) + 10h + 500ms), "2021-03-04T10:00:00.5Z");
  for (std::string_view bad :
       {"2021-13-01", "2021-02-29", "2021-03-04T25:00:00Z", "2021-03-04T10:00Z", "21-03-04", "2021-03-04X",
        "2021-03-04T10:00:00+", "yesterday", "9999-01-01"}) {
    EXPECT_FALSE(detail::ParseTimestamp(bad).has_value()) << bad;
  }
}

// ---- feature switches ----

TEST(Features, StatesStringListsEverySwitchInRecordOrder) {
  const std::vector<std::string_view> names = {
      "ZELTOR_AppPlatform_PakwellSupport",
      "ZELTOR_AppPlatform_CoreServices",
      "ZELTOR_AppPlatform_SecureInstall",
      "ZELTOR_GuestCluster",
      "ZELTOR_GuestCluster_LXCP",
      "ZELTOR_GuestCluster_Update",
      "ZELTOR_GuestCluster_Canvix",
      "ZELTOR_GuestCluster_CRVUI_Plugin",
      "ZELTOR_Namespace_SelfService",
      "ZELTOR_Namespace_SelfService_Manage",
      "ZELTOR_Instance_Storage",
      "ZELTOR_T1_PerNamespace",
      "ZELTOR_Workload_On_LATTIX_Pellar",
      "ZELTOR_SKYWARD_Agent_Installer",
      "ZELTOR_VMService",
      "ZELTOR_VMService_v1alpha2",
      "ZELTOR_VMService_NamespaceTemplate",
      "ZELTOR_VMService_UnifiedKELVO_BYOI",
      "ZELTOR_VMService_BackupRestore",
      "HA_Clustering_SVC_V2",
      "ZELTOR_NIMBRA",
      "ZELTOR_Observability_Logging",
      "DUNMERE_DIRECT_DISK_DECOMMISSION",
      "ZELTOR_Workload_On_Holvane_Networking_Upgrade",
      "ZELTOR_Idfuse_Integration",
      "ZELTOR_NIMBRA_PodVM",
      "ZELTOR_CVOLS_File_Volume",
      "ZELTOR_DHCP",
      "ZELTOR_Namespace_Network_Settings",
      "ZELTOR_PERSISTOR_EMM_Improvements",
      "ZELTOR_FaultDomains",
      "PodVMOnSWARL",
      "ZELTOR_Unified_KELVO",
      "ZELTOR_LATTIX_Security_Policy",
      "ZELTOR_VM_Class_as_Config",
  };
  ASSERT_EQ(FeatureSwitches().size(), names.size());
  auto states = [&](size_t on) {
    std::string s = "{";
    for (size_t i = 0; i < names.size(); ++i) {
      s += ::fmt::format("{}\"{}\":{}", i ? "," : "", names[i], i == on ? "true" : "false");
    }
    return s + "}";
  };
  EXPECT_EQ(DefaultServiceConfig().GetFeatureStatesString(), states(names.size()));

  // Each switch is read under its own name into its own member.
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(FeatureSwitches()[i].name, names[i]);
    auto c = Decode(::fmt::format("zeltorfeatures:\n  {}: true\n", names[i]));
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->GetFeatureStatesString(), states(i));
  }
}

TEST(Features, AccessorsReturnTheirSwitch) {
  struct Accessor {
    std::string_view name;
    bool (ServiceConfig::*get)() const;
  };
  const std::vector<Accessor> accessors = {
      {"ZELTOR_AppPlatform_PakwellSupport", &ServiceConfig::IsAppPlatformPakwellSupportEnabled},
      {"ZELTOR_AppPlatform_CoreServices", &ServiceConfig::IsAppPlatformCoreServicesEnabled},
      {"ZELTOR_AppPlatform_SecureInstall", &ServiceConfig::IsAppPlatformSecureInstallEnabled},
      {"ZELTOR_GuestCluster", &ServiceConfig::IsMerrowKubernetesClustersEnabled},
      {"ZELTOR_Namespace_SelfService", &ServiceConfig::IsNamespaceSelfServiceEnabled},
      {"ZELTOR_Namespace_SelfService_Manage", &ServiceConfig::IsNamespaceSelfServiceManageEnabled},
      {"ZELTOR_Instance_Storage", &ServiceConfig::IsInstanceStorageEnabled},
      {"ZELTOR_T1_PerNamespace", &ServiceConfig::IsT1PerNamespaceEnabled},
      {"ZELTOR_Workload_On_LATTIX_Pellar", &ServiceConfig::IsLATTIXPellarEnabled},
      {"ZELTOR_VMService", &ServiceConfig::IsVMServiceEnabled},
      {"ZELTOR_VMService_NamespaceTemplate", &ServiceConfig::IsVMServiceNamespaceTemplateEnabled},
      {"ZELTOR_VMService_BackupRestore", &ServiceConfig::IsVMServiceBackupRestoreEnabled},
      {"HA_Clustering_SVC_V2", &ServiceConfig::IsHAClusteringServiceV2Enabled},
      {"ZELTOR_NIMBRA", &ServiceConfig::IsNIMBRAEnabled},
      {"ZELTOR_Observability_Logging", &ServiceConfig::IsObservabilityLoggingEnabled},
      {"ZELTOR_Workload_On_Holvane_Networking_Upgrade", &ServiceConfig::IsSWARLUpgradeEnabled},
      {"ZELTOR_Idfuse_Integration", &ServiceConfig::IsIdfuseIntegrationEnabled},
      {"ZELTOR_CVOLS_File_Volume", &ServiceConfig::IsFileVolumeEnabled},
      {"ZELTOR_DHCP", &ServiceConfig::IsDHCPModeEnabled},
      {"ZELTOR_FaultDomains", &ServiceConfig::IsFaultDomainsEnabled},
  };
  for (const Accessor& a : accessors) {
    SCOPED_TRACE(a.name);
    auto c = Decode(::fmt::format("zeltorfeatures: {{{}: true}}", a.name));
    ASSERT_TRUE(c.has_value());
    for (const Accessor& other : accessors)
      EXPECT_EQ((*c.*other.get)(), other.name == a.name) << other.name;
  }
}

TEST(Overrides, ETCDSettingsPerCluster) {
  ServiceConfig c;
  c.ClusterConfig.ETCDHeartbeatInterval = 800ms;
  c.ClusterConfig.ETCDLeaderChangesPerHourAlert = 5;
  c.PerClusterConfigOverrides["alert-only"] = {7, std::nullopt};
  c.PerClusterConfigOverrides["both"] = {8, 2s};
  c.PerClusterConfigOverrides["empty"] = {};
  struct Case {
    std::string_view cluster;
    Duration heartbeat;
    int alert;
  };
  for (const Case& tc : std::vector<Case>{
           {"alert-only", 800ms, 7}, {"both", 2s, 8}, {"empty", 800ms, 5}, {"unknown", 800ms, 5}}) {
    SCOPED_TRACE(tc.cluster);
    EXPECT_EQ(c.ETCDHeartbeatInterval(tc.cluster), tc.heartbeat);
    EXPECT_EQ(c.ETCDLeaderChangesPerHourAlert(tc.cluster), tc.alert);
  }
}

// ---- versions ----

TEST(Versions, Comparison) {
  struct Case {
    std::string_view a, b;
    int want;  // sign of a compared to b
  };
  const std::vector<Case> cases = {
      {"v1.21.0", "1.20.10", 1},
      {"1.20.10", "1.20.2", 1},
      {"1.21.0", "1.21.0-rc.1", 1},
      {"1.21.0-rc.1", "1.20.9", 1},
      {"1.21.0-rc.10", "1.21.0-rc.2", 1},
      {"1.21.0-rc.1", "1.21.0-rc", 1},
      {"1.21.0-rc", "1.21.0-1", 1},
      {"1.21.0-beta", "1.21.0-alpha.5", 1},
      {"1.21", "1.21.0", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build.5", "1.2.3+build.1", 0},
      {"1.02.3", "1.2.3", 0},
      {"1.2.3-rc.01", "1.2.3-rc.1", 0},
      {"18446744073709551616.0", "18446744073709551615.9", 1},
      // A pre-release part straight after the numbers; a missing piece below a number, above text.
      {"1.2.3beta.1", "1.2.3-beta.1", 0},
      {"1.2.3rc1", "1.2.3", -1},
      {"1.0.0-rc", "1.0.0-rc.beta", 1},
      {"1.0.0-rc", "1.0.0-rc.0", -1},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::fmt::format("{} vs {}", tc.a, tc.b));
    auto a = ParseLooseVersion(tc.a);
    auto b = ParseLooseVersion(tc.b);
    ASSERT_TRUE(a.has_value() && b.has_value());
    const int got = CompareLooseVersions(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), tc.want);
    EXPECT_EQ(*detail::SortHelper(tc.a, tc.b), tc.want > 0);
    EXPECT_EQ(*detail::SortHelper(tc.b, tc.a), tc.want < 0);
  }
}

TEST(Versions, MalformedTexts) {
  for (std::string_view bad : {"", "abc", "v", "1..2", "1.2.", ".1", "1.2-", "1.2-rc..1", "1.2+", "1.2+a+b",
                               "1.2.3 ", "x1.2", "1.2_3", "V1.2"}) {
    SCOPED_TRACE(bad);
    auto v = ParseLooseVersion(bad);
    ASSERT_FALSE(v.has_value());
    EXPECT_THAT(v.error().Message(), StartsWith(::fmt::format("invalid version \"{}\"", bad)));
  }
  std::vector<KubeVersionConfig> kube = {{.Version = "1.2.3"}, {.Version = "abc"}};
  auto st = detail::SortKubeVersions(kube);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "Malformed version abc when sorting: invalid version \"abc\": segment \"abc\" is not a number");
}

std::vector<std::string> KubeVersions(const ZELTORVersionConfig& z) {
  std::vector<std::string> out;
  for (const auto& k : z.SupportedKubeVersions)
    out.push_back(k.Version);
  return out;
}

ZELTORVersionConfig WithKube(std::string version, std::vector<std::string> kube) {
  ZELTORVersionConfig z{.ZeltorVersion = std::move(version)};
  for (auto& k : kube)
    z.SupportedKubeVersions.push_back({.Version = std::move(k)});
  return z;
}

TEST(Versions, SortedNewestFirst) {
  struct Case {
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {{"1.20.2", "v1.21.0", "1.20.10"}, {"v1.21.0", "1.20.10", "1.20.2"}},
      {{"1.20.9", "1.21.0-rc.1", "1.21.0"}, {"1.21.0", "1.21.0-rc.1", "1.20.9"}},
      {{"1"}, {"1"}},
      {{}, {}},
  };
  for (const Case& tc : cases) {
    std::vector<ZELTORVersionConfig> zv;
    for (const auto& v : tc.in)
      zv.push_back({.ZeltorVersion = v});
    ASSERT_TRUE(detail::SortZeltorVersions(zv).has_value());
    std::vector<std::string> got;
    for (const auto& z : zv)
      got.push_back(z.ZeltorVersion);
    EXPECT_EQ(got, tc.want);

    auto one = WithKube("1.0.0", tc.in);
    ASSERT_TRUE(detail::SortKubeVersions(one.SupportedKubeVersions).has_value());
    EXPECT_EQ(KubeVersions(one), tc.want);
  }
}

TEST(Versions, HiddenKubernetesVersions) {
  struct Case {
    std::string hide;
    std::vector<std::string> want;
  };
  const std::vector<std::string> all = {"1.18.5", "1.19.1", "x1.18.5", "1.18", "1.18.5-rc.1"};
  const std::vector<Case> cases = {
      {"", all},
      {"1.18.*", {"1.19.1", "x1.18.5"}},
      {"1\\.18\\.5", {"1.19.1", "x1.18.5", "1.18", "1.18.5-rc.1"}},
      {"1.18.5|1.19.1", {"x1.18.5", "1.18"}},  // "^1.18.5" or "1.19.1$", as written
      {".*", {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.hide);
    ServiceConfig c;
    c.ClusterConfig.HideVersionUpdates = tc.hide;
    c.ZeltorVersions = {WithKube("2.0.0", all), WithKube("1.0.0", {"1.18.1"})};
    ASSERT_TRUE(detail::FilterZeltorVersions(c).has_value());
    ASSERT_EQ(c.ZeltorVersions.size(), 2u);  // service versions always stay
    EXPECT_EQ(KubeVersions(c.ZeltorVersions[0]), tc.want);
  }
  ServiceConfig bad;
  bad.ClusterConfig.HideVersionUpdates = "1.18.(";
  bad.ZeltorVersions = {WithKube("2.0.0", all)};
  auto st = detail::FilterZeltorVersions(bad);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), StartsWith("Invalid hide_version_updates pattern ^1.18.($: "));
}

TEST(Versions, AssetURLs) {
  ServiceConfig c;
  c.ZeltorVersions = {
      {.ZeltorVersion = "1", .OvfURL = "https://given/x.ovf", .OvfPathSuffix = "abc/x.ovf"},
      {.ZeltorVersion = "2",
       .OvfPathSuffix = "abc/x.ovf",
       .SupportedKubeVersions = {{.Version = "1.20.0", .HolvaneletHostpakPathSuffix = "h/1.vib"},
                                 {.Version = "1.19.0",
                                  .HolvaneletHostpakURL = "https://given/h.vib",
                                  .HolvaneletHostpakPathSuffix = "h/2.vib"},
                                 {.Version = "1.18.0"}}},
      {.ZeltorVersion = "3"},
  };
  detail::GenerateAssetURLs(c);
  EXPECT_EQ(c.ZeltorVersions[0].OvfURL, "https://given/x.ovf");
  EXPECT_EQ(c.ZeltorVersions[1].OvfURL, "https://%%CRVPNID%%:5480/zeltoragent/abc/x.ovf");
  EXPECT_EQ(c.ZeltorVersions[2].OvfURL, "");
  const auto& kube = c.ZeltorVersions[1].SupportedKubeVersions;
  EXPECT_EQ(kube[0].HolvaneletHostpakURL, "https://%%CRVPNID%%/zeltor/holvanelet/h/1.vib");
  EXPECT_EQ(kube[1].HolvaneletHostpakURL, "https://given/h.vib");
  EXPECT_EQ(kube[2].HolvaneletHostpakURL, "");
}

// ---- solution JSON ----

TEST(Solution, Decoding) {
  auto s = detail::DecodeSolutionJSON(
      R"({"components": {"holvanelet": ["a", "b"], "empty": null}, "versionSpec": {"version": "8.0.1"},
          "NAMESPEC": {"Name": "zeltor-solution"}, "other": 1})");
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->Components,
            (std::map<std::string, std::vector<std::string>>{{"holvanelet", {"a", "b"}}, {"empty", {}}}));
  EXPECT_EQ(s->VersionSpec.Version, "8.0.1");
  EXPECT_EQ(s->NameSpec.Name, "zeltor-solution");
  EXPECT_EQ(*detail::DecodeSolutionJSON("null"), LIFEKEEPSolutionConfig{});

  struct Bad {
    std::string_view json, want;
  };
  for (const Bad& tc : std::vector<Bad>{
           {"[]", "json: cannot decode array into object at top level"},
           {R"({"nameSpec": {"name": 5}})", "json: cannot decode number into text at nameSpec.name"},
           {R"({"components": {"x": "y"}})", "json: cannot decode string into list at components.x"},
       }) {
    auto got = detail::DecodeSolutionJSON(tc.json);
    ASSERT_FALSE(got.has_value()) << tc.json;
    EXPECT_EQ(got.error().Message(), tc.want);
  }
  auto syntax = detail::DecodeSolutionJSON("{");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_THAT(syntax.error().Message(), HasSubstr("parse error"));
}

}  // namespace
}  // namespace zt::server::serviceconfig
