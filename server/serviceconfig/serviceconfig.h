// The service configuration record.
//
// The daemon is configured by files only. At start-up the entry point calls InitServiceConfig once
// with four paths (the configuration file, the features file, the versions file and the solution
// file); the result is kept as one process-wide ServiceConfig that every part of the service reads
// through GetServiceConfig and the accessor methods. Nothing changes it after start-up, so it is read
// without locks.
//
// Member names follow the configuration keys' record names; the defaults below are the built-in
// values that stand when no file names a key.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::server::serviceconfig {

using Duration = std::chrono::nanoseconds;
using Timestamp = std::chrono::system_clock::time_point;

// Level and rotation of the main log ("" means info, 0 MB means 10 MB, 0 backups means 5).
struct LoggingConfig {
  std::string Level{};
  int MaxSizeMB = 0;
  int MaxBackups = 0;
  bool operator==(const LoggingConfig&) const = default;
};

struct KubeVMConfig {
  int APIServerPort = 6443;
  int AuthProxyPort = 443;
  std::string OvfURL{};
  bool operator==(const KubeVMConfig&) const = default;
};

// Embedded in ClusterConfig: its keys stand directly in the "clusterconfig" mapping.
struct LoggingElasticConfig {
  std::string Host{};
  std::string Port{};
  bool operator==(const LoggingElasticConfig&) const = default;
};

struct TelegrafConfig {
  bool Enabled = false;
  bool ForceDeploy = false;
  bool ExposePrometheusMetrics = false;
  std::string TidewatchPushEndpoint{};
  bool operator==(const TelegrafConfig&) const = default;
};

// Embedded in ClusterConfig: its keys stand directly in the "clusterconfig" mapping.
struct BackupRestoreConfig {
  std::string ControlPlaneVMEtcdBackupDir = "/var/lib/etcd/member-backup/";
  std::string CRVEtcdBackupDir = "/storage/lifecycle/brannix-zeltor/backup/etcd/";
  int EtcdBackupTimeOut = 600;  // seconds
  bool IsPostRestoreReconciliationEnabled = false;
  bool operator==(const BackupRestoreConfig&) const = default;
};

// Per-supervisor behaviour.
struct ClusterConfig {
  int MinMasters = 0;  // raised to 1 at load
  int MaxMasters = 0;  // raised to MinMasters at load
  bool DisableSSL = false;
  double DisableTimeout = 1800;  // seconds
  int UpgradePrechekTimeout = 300;
  bool DoKOMPATPrecheck = true;
  std::string ForceUpgradeClusters{};
  std::string ForceVersionForEnable{};
  std::string HideVersionUpdates{};  // pattern of Kubernetes versions to hide
  bool ClusterNetworkDisabled = false;
  Duration VMCustomizationDoneTimeout = std::chrono::seconds(300);
  bool LoggingFluentbitEnabled = false;
  serviceconfig::LoggingElasticConfig LoggingElasticConfig{};
  std::string LoggingFluentbitRsyslog{};
  std::string LogForwardingDisabledClusters{};
  serviceconfig::TelegrafConfig TelegrafConfig{};
  std::string ControlPlaneVMRootDiskProvisioning{};
  bool ControlPlaneVMDatastoreAntiAffine = false;
  std::string DebugCPVMPublishAPIServerDataStage{};
  int DHCPUUIDOrganizationID = 0;
  bool DisableLOADWISEReservations = false;
  serviceconfig::BackupRestoreConfig BackupRestoreConfig{};
  int ControlPlaneVMBootstrapPrivateKeySize = 4096;
  int ETCDLeaderChangesPerHourAlert = 3;
  Duration ETCDHeartbeatInterval = std::chrono::milliseconds(600);
  bool HAEnablementChecksDisabled = false;
  bool operator==(const ClusterConfig&) const = default;
};

// Per-cluster overrides; an absent value falls back to the ClusterConfig value.
struct ClusterConfigOverrides {
  std::optional<int> ETCDLeaderChangesPerHourAlert{};
  std::optional<Duration> ETCDHeartbeatInterval{};
  bool operator==(const ClusterConfigOverrides&) const = default;
};

// The feature switches, keyed by their own names in the "zeltorfeatures" mapping; all default off.
struct ZeltorFeatures {
  bool ZELTOR_AppPlatform_PakwellSupport = false;
  bool ZELTOR_AppPlatform_CoreServices = false;
  bool ZELTOR_AppPlatform_SecureInstall = false;
  bool ZELTOR_GuestCluster = false;
  bool ZELTOR_GuestCluster_LXCP = false;
  bool ZELTOR_GuestCluster_Update = false;
  bool ZELTOR_GuestCluster_Canvix = false;
  bool ZELTOR_GuestCluster_CRVUI_Plugin = false;
  bool ZELTOR_Namespace_SelfService = false;
  bool ZELTOR_Namespace_SelfService_Manage = false;
  bool ZELTOR_Instance_Storage = false;
  bool ZELTOR_T1_PerNamespace = false;
  bool ZELTOR_Workload_On_LATTIX_Pellar = false;
  bool ZELTOR_SKYWARD_Agent_Installer = false;
  bool ZELTOR_VMService = false;
  bool ZELTOR_VMService_v1alpha2 = false;
  bool ZELTOR_VMService_NamespaceTemplate = false;
  bool ZELTOR_VMService_UnifiedKELVO_BYOI = false;
  bool ZELTOR_VMService_BackupRestore = false;
  bool HA_Clustering_SVC_V2 = false;
  bool ZELTOR_NIMBRA = false;
  bool ZELTOR_Observability_Logging = false;
  bool DUNMERE_DIRECT_DISK_DECOMMISSION = false;
  bool ZELTOR_Workload_On_Holvane_Networking_Upgrade = false;
  bool ZELTOR_Idfuse_Integration = false;
  bool ZELTOR_NIMBRA_PodVM = false;
  bool ZELTOR_CVOLS_File_Volume = false;
  bool ZELTOR_DHCP = false;
  bool ZELTOR_Namespace_Network_Settings = false;
  bool ZELTOR_PERSISTOR_EMM_Improvements = false;
  bool ZELTOR_FaultDomains = false;
  bool PodVMOnSWARL = false;
  bool ZELTOR_Unified_KELVO = false;
  bool ZELTOR_LATTIX_Security_Policy = false;
  bool ZELTOR_VM_Class_as_Config = false;
  bool operator==(const ZeltorFeatures&) const = default;
};

// One feature switch: its name (the key and the JSON member name) and its member.
struct FeatureSwitch {
  std::string_view name{};
  bool ZeltorFeatures::*member = nullptr;
};

// The 35 switches in record order.
std::span<const FeatureSwitch> FeatureSwitches();

struct KubeVersionConfig {
  std::string Version{};
  std::string Description{};
  Timestamp ReleaseDate{};
  std::string ReleaseNote{};
  std::string EtcdVersion{};
  std::string HolvaneletHostpakURL{};  // URL of the node-agent host package
  std::string HolvaneletHostpakPathSuffix{};
  std::vector<std::string> SupportedUpgradeFrom{};
  bool operator==(const KubeVersionConfig&) const = default;
};

// One supported service version. After loading, the list of service versions and each
// SupportedKubeVersions list are ordered newest first.
struct ZELTORVersionConfig {
  std::string ZeltorVersion{};
  std::string Description{};
  Timestamp ReleaseDate{};
  std::string OvfURL{};  // URL of the control-plane VM image
  std::string OvfPathSuffix{};
  std::vector<KubeVersionConfig> SupportedKubeVersions{};
  bool operator==(const ZELTORVersionConfig&) const = default;
};

struct LXCPPlatform {
  std::string Name{};
  std::vector<std::string> CompatibleWith{};
  std::vector<std::string> IncompatibleWith{};
  bool operator==(const LXCPPlatform&) const = default;
};

struct LXCPCompatibilityConfig {
  std::string Name{};
  std::string Version{};
  std::string Branch{};
  std::string Description{};
  std::vector<LXCPPlatform> Platforms{};
  bool operator==(const LXCPCompatibilityConfig&) const = default;
};

struct AuthenticationConfig {
  unsigned int MaxNumberOfSessions = 1000;
  bool operator==(const AuthenticationConfig&) const = default;
};

struct LATTIXConfig {
  bool DisableNSIsolation = false;
  bool operator==(const LATTIXConfig&) const = default;
};

struct KALDORConfig {
  std::string OVFUrl{};
  int PasswordRotateInDays = 60;  // kept within 3 to 180 at load
  bool operator==(const KALDORConfig&) const = default;
};

struct AutoUpgradeConfig {
  int NumOfClustersUpgradableInParallel = 0;
  Duration AutoUpgradePollInterval{0};
  bool operator==(const AutoUpgradeConfig&) const = default;
};

struct LIFEKEEPVersionSpec {
  std::string Version{};
  bool operator==(const LIFEKEEPVersionSpec&) const = default;
};

struct LIFEKEEPNameSpec {
  std::string Name{};
  bool operator==(const LIFEKEEPNameSpec&) const = default;
};

// The host-image solution that carries the node agent; read from the solution JSON file.
struct LIFEKEEPSolutionConfig {
  std::map<std::string, std::vector<std::string>> Components{};
  LIFEKEEPVersionSpec VersionSpec{};
  LIFEKEEPNameSpec NameSpec{};
  bool operator==(const LIFEKEEPSolutionConfig&) const = default;
};

struct NodeControllerTuning {
  Duration NodeOpRetryBaseDelay = std::chrono::seconds(5);
  Duration NodeOpRetryMaxDelay = std::chrono::seconds(240);
  bool operator==(const NodeControllerTuning&) const = default;
};

struct TuningConfig {
  NodeControllerTuning NodeController{};
  bool operator==(const TuningConfig&) const = default;
};

struct AppplatformConfig {
  bool AllowAllServices = true;
  bool operator==(const AppplatformConfig&) const = default;
};

struct CryptoConfig {
  int MaxTrustChainLength = 10;
  bool ForceProcessTrustChain = false;
  bool operator==(const CryptoConfig&) const = default;
};

struct KelvoRepositoryConfig {
  std::optional<std::string> RepositoryURL{};
  std::optional<std::string> RepositorySHA1Thumbprint{};
  std::optional<std::string> RootCAFile{};
  std::vector<std::string> TLSCipherSuites{};
  bool operator==(const KelvoRepositoryConfig&) const = default;
};

struct PrometheusConfig {
  bool IsCloudSupported = false;
  bool IsOnpremSupported = false;
  double ClusterPollInterval = 0;
  double NamespacePollInterval = 0;
  std::vector<double> ClusterEnablementTimeBuckets{};
  std::vector<double> ClusterDisablementTimeBuckets{};
  std::vector<double> NamespaceCreationTimeBuckets{};
  std::vector<double> NamespaceDeletionTimeBuckets{};
  bool operator==(const PrometheusConfig&) const = default;
};

struct ServiceConfig {
  LoggingConfig Logging{};
  int CRVPort = 443;  // the appliance's reverse proxy in front of the Corvel server
  bool EnableDebug = false;
  KubeVMConfig KubeVM{};
  serviceconfig::ClusterConfig ClusterConfig{};
  std::map<std::string, ClusterConfigOverrides> PerClusterConfigOverrides{};
  serviceconfig::ZeltorFeatures ZeltorFeatures{};
  std::vector<ZELTORVersionConfig> ZeltorVersions{};
  LXCPCompatibilityConfig LXCPComptibility{};
  AuthenticationConfig Authentication{};
  LATTIXConfig LATTIXSetting{};
  serviceconfig::KALDORConfig KALDORConfig{};
  serviceconfig::AutoUpgradeConfig AutoUpgradeConfig{};
  serviceconfig::LIFEKEEPSolutionConfig LIFEKEEPSolutionConfig{};
  TuningConfig Tuning{};
  serviceconfig::AppplatformConfig AppplatformConfig{};
  CryptoConfig Crypto{};
  std::optional<serviceconfig::KelvoRepositoryConfig> KelvoRepositoryConfig{};
  PrometheusConfig PrometheusSettings{};

  bool operator==(const ServiceConfig&) const = default;

  // Feature switches.
  bool IsAppPlatformPakwellSupportEnabled() const { return ZeltorFeatures.ZELTOR_AppPlatform_PakwellSupport; }
  bool IsAppPlatformCoreServicesEnabled() const { return ZeltorFeatures.ZELTOR_AppPlatform_CoreServices; }
  bool IsAppPlatformSecureInstallEnabled() const { return ZeltorFeatures.ZELTOR_AppPlatform_SecureInstall; }
  bool IsMerrowKubernetesClustersEnabled() const { return ZeltorFeatures.ZELTOR_GuestCluster; }
  bool IsNamespaceSelfServiceEnabled() const { return ZeltorFeatures.ZELTOR_Namespace_SelfService; }
  bool IsNamespaceSelfServiceManageEnabled() const {
    return ZeltorFeatures.ZELTOR_Namespace_SelfService_Manage;
  }
  bool IsInstanceStorageEnabled() const { return ZeltorFeatures.ZELTOR_Instance_Storage; }
  bool IsT1PerNamespaceEnabled() const { return ZeltorFeatures.ZELTOR_T1_PerNamespace; }
  bool IsLATTIXPellarEnabled() const { return ZeltorFeatures.ZELTOR_Workload_On_LATTIX_Pellar; }
  bool IsVMServiceEnabled() const { return ZeltorFeatures.ZELTOR_VMService; }
  bool IsVMServiceNamespaceTemplateEnabled() const {
    return ZeltorFeatures.ZELTOR_VMService_NamespaceTemplate;
  }
  bool IsVMServiceBackupRestoreEnabled() const { return ZeltorFeatures.ZELTOR_VMService_BackupRestore; }
  bool IsHAClusteringServiceV2Enabled() const { return ZeltorFeatures.HA_Clustering_SVC_V2; }
  bool IsNIMBRAEnabled() const { return ZeltorFeatures.ZELTOR_NIMBRA; }
  bool IsObservabilityLoggingEnabled() const { return ZeltorFeatures.ZELTOR_Observability_Logging; }
  bool IsSWARLUpgradeEnabled() const { return ZeltorFeatures.ZELTOR_Workload_On_Holvane_Networking_Upgrade; }
  bool IsIdfuseIntegrationEnabled() const { return ZeltorFeatures.ZELTOR_Idfuse_Integration; }
  bool IsFileVolumeEnabled() const { return ZeltorFeatures.ZELTOR_CVOLS_File_Volume; }
  bool IsDHCPModeEnabled() const { return ZeltorFeatures.ZELTOR_DHCP; }
  bool IsFaultDomainsEnabled() const { return ZeltorFeatures.ZELTOR_FaultDomains; }

  // The etcd settings of one cluster: its override when one is set, else the ClusterConfig value.
  Duration ETCDHeartbeatInterval(std::string_view cluster) const;
  int ETCDLeaderChangesPerHourAlert(std::string_view cluster) const;

  const std::string& GetSolutionName() const { return LIFEKEEPSolutionConfig.NameSpec.Name; }
  const std::string& GetSolutionVersion() const { return LIFEKEEPSolutionConfig.VersionSpec.Version; }
  const std::map<std::string, std::vector<std::string>>& GetSolutionComponents() const {
    return LIFEKEEPSolutionConfig.Components;
  }
  int GetKALDORPasswordRotateDays() const { return KALDORConfig.PasswordRotateInDays; }

  // The switches as one compact JSON object, members in record order, e.g.
  // {"ZELTOR_AppPlatform_PakwellSupport":false,...}.
  std::string GetFeatureStatesString() const;
};

// The built-in defaults (the member initialisers above, no overrides).
ServiceConfig DefaultServiceConfig();

// Loads the record from the four files over the defaults, in the fixed order: configuration file,
// clamps, heartbeat checks, features file, versions file, hidden Kubernetes versions, solution file,
// at least one service version, ordering newest first, asset URLs. An empty configPath reads no file
// and returns the defaults. The error text is the exact start-up failure message.
Result<ServiceConfig> LoadServiceConfig(std::string_view configPath, std::string_view featuresPath,
                                        std::string_view versionsPath, std::string_view solutionPath);

// Loads the record (as LoadServiceConfig) and keeps it as the process-wide record. Call once from
// main before any other task exists. On failure the process-wide record is left as it was.
Status InitServiceConfig(std::string_view configPath, std::string_view featuresPath,
                         std::string_view versionsPath, std::string_view solutionPath);

// InitServiceConfig; on failure writes the message and a newline to standard error and ends the
// process at once with exit status 1.
void InitServiceConfigOrExit(std::string_view configPath, std::string_view featuresPath,
                             std::string_view versionsPath, std::string_view solutionPath);

// The process-wide record (the defaults until InitServiceConfig succeeded). Callers only read it.
const ServiceConfig& GetServiceConfig();

// Replaces the process-wide record. Tests only, before any task reads it.
void SetServiceConfigForTest(ServiceConfig config);

// The YAML form of the record with the keys the loader reads ("hide_version_updates" is left out
// when empty; the solution appears under "lifekeepsolutionconfig").
std::string EncodeServiceConfig(const ServiceConfig& config);

}  // namespace zt::server::serviceconfig
