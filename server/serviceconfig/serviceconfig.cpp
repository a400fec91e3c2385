#include "server/serviceconfig/serviceconfig.h"

#include "platform/errors/syserror.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "platform/file/file.h"
#include "platform/fmt/duration.h"
#include "server/serviceconfig/codec.h"
#include "server/serviceconfig/supported_versions.h"

namespace zt::server::serviceconfig {
namespace errors = ::zt::platform::errors;
namespace {

using F = ZeltorFeatures;
constexpr std::array<FeatureSwitch, 35> kFeatureSwitches{{
    {"ZELTOR_AppPlatform_PakwellSupport", &F::ZELTOR_AppPlatform_PakwellSupport},
    {"ZELTOR_AppPlatform_CoreServices", &F::ZELTOR_AppPlatform_CoreServices},
    {"ZELTOR_AppPlatform_SecureInstall", &F::ZELTOR_AppPlatform_SecureInstall},
    {"ZELTOR_GuestCluster", &F::ZELTOR_GuestCluster},
    {"ZELTOR_GuestCluster_LXCP", &F::ZELTOR_GuestCluster_LXCP},
    {"ZELTOR_GuestCluster_Update", &F::ZELTOR_GuestCluster_Update},
    {"ZELTOR_GuestCluster_Canvix", &F::ZELTOR_GuestCluster_Canvix},
    {"ZELTOR_GuestCluster_CRVUI_Plugin", &F::ZELTOR_GuestCluster_CRVUI_Plugin},
    {"ZELTOR_Namespace_SelfService", &F::ZELTOR_Namespace_SelfService},
    {"ZELTOR_Namespace_SelfService_Manage", &F::ZELTOR_Namespace_SelfService_Manage},
    {"ZELTOR_Instance_Storage", &F::ZELTOR_Instance_Storage},
    {"ZELTOR_T1_PerNamespace", &F::ZELTOR_T1_PerNamespace},
    {"ZELTOR_Workload_On_LATTIX_Pellar", &F::ZELTOR_Workload_On_LATTIX_Pellar},
    {"ZELTOR_SKYWARD_Agent_Installer", &F::ZELTOR_SKYWARD_Agent_Installer},
    {"ZELTOR_VMService", &F::ZELTOR_VMService},
    {"ZELTOR_VMService_v1alpha2", &F::ZELTOR_VMService_v1alpha2},
    {"ZELTOR_VMService_NamespaceTemplate", &F::ZELTOR_VMService_NamespaceTemplate},
    {"ZELTOR_VMService_UnifiedKELVO_BYOI", &F::ZELTOR_VMService_UnifiedKELVO_BYOI},
    {"ZELTOR_VMService_BackupRestore", &F::ZELTOR_VMService_BackupRestore},
    {"HA_Clustering_SVC_V2", &F::HA_Clustering_SVC_V2},
    {"ZELTOR_NIMBRA", &F::ZELTOR_NIMBRA},
    {"ZELTOR_Observability_Logging", &F::ZELTOR_Observability_Logging},
    {"DUNMERE_DIRECT_DISK_DECOMMISSION", &F::DUNMERE_DIRECT_DISK_DECOMMISSION},
    {"ZELTOR_Workload_On_Holvane_Networking_Upgrade", &F::ZELTOR_Workload_On_Holvane_Networking_Upgrade},
    {"ZELTOR_Idfuse_Integration", &F::ZELTOR_Idfuse_Integration},
    {"ZELTOR_NIMBRA_PodVM", &F::ZELTOR_NIMBRA_PodVM},
    {"ZELTOR_CVOLS_File_Volume", &F::ZELTOR_CVOLS_File_Volume},
    {"ZELTOR_DHCP", &F::ZELTOR_DHCP},
    {"ZELTOR_Namespace_Network_Settings", &F::ZELTOR_Namespace_Network_Settings},
    {"ZELTOR_PERSISTOR_EMM_Improvements", &F::ZELTOR_PERSISTOR_EMM_Improvements},
    {"ZELTOR_FaultDomains", &F::ZELTOR_FaultDomains},
    {"PodVMOnSWARL", &F::PodVMOnSWARL},
    {"ZELTOR_Unified_KELVO", &F::ZELTOR_Unified_KELVO},
    {"ZELTOR_LATTIX_Security_Policy", &F::ZELTOR_LATTIX_Security_Policy},
    {"ZELTOR_VM_Class_as_Config", &F::ZELTOR_VM_Class_as_Config},
}};
// Every switch member is in the table (one byte each, no padding).
static_assert(sizeof(ZeltorFeatures) == kFeatureSwitches.size());

constexpr Duration kMaxHeartbeatInterval = std::chrono::seconds(5);

// text, with the cause kept for errors::Is / As.
std::unexpected<Error> Failure(std::string text, const Error& cause) {
  return errors::Fail(errors::WithCause(std::move(text), cause));
}

Status ValidateETCDHeartbeatInterval(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  if (ms.count() < 1 || d > kMaxHeartbeatInterval) {
    return errors::Failf("invalid etcd heartbeat interval {}. Min allowed value is 1ms and max of {}",
                         platform::gofmt::FormatDuration(d),
                         platform::gofmt::FormatDuration(kMaxHeartbeatInterval));
  }
  return {};
}

ServiceConfig& ProcessConfig() {
  static ServiceConfig config = DefaultServiceConfig();
  return config;
}

}  // namespace

std::span<const FeatureSwitch> FeatureSwitches() {
  return kFeatureSwitches;
}

Duration ServiceConfig::ETCDHeartbeatInterval(std::string_view cluster) const {
  if (auto it = PerClusterConfigOverrides.find(std::string(cluster));
      it != PerClusterConfigOverrides.end() && it->second.ETCDHeartbeatInterval) {
    return *it->second.ETCDHeartbeatInterval;
  }
  return ClusterConfig.ETCDHeartbeatInterval;
}

int ServiceConfig::ETCDLeaderChangesPerHourAlert(std::string_view cluster) const {
  if (auto it = PerClusterConfigOverrides.find(std::string(cluster));
      it != PerClusterConfigOverrides.end() && it->second.ETCDLeaderChangesPerHourAlert) {
    return *it->second.ETCDLeaderChangesPerHourAlert;
  }
  return ClusterConfig.ETCDLeaderChangesPerHourAlert;
}

std::string ServiceConfig::GetFeatureStatesString() const {
  // Switch names are plain identifiers: nothing to escape.
  std::string out = "{";
  for (const FeatureSwitch& s : kFeatureSwitches) {
    if (out.size() > 1) out += ',';
    out.append("\"").append(s.name).append("\":").append(ZeltorFeatures.*s.member ? "true" : "false");
  }
  return out + "}";
}

ServiceConfig DefaultServiceConfig() {
  return ServiceConfig{};
}

Result<ServiceConfig> LoadServiceConfig(std::string_view configPath, std::string_view featuresPath,
                                        std::string_view versionsPath, std::string_view solutionPath) {
  ServiceConfig c = DefaultServiceConfig();
  if (configPath.empty()) return c;

  // The configuration file.
  auto text = platform::file::ReadFile(configPath);
  if (!text) return Failure(::fmt::format("Failed to open {}: {}", configPath, text.error()), text.error());
  if (auto st = detail::DecodeServiceConfigYAML(*text, c); !st) {
    return Failure(::fmt::format("Invalid config file {}: {}", configPath, st.error()), st.error());
  }

  // Clamps.
  ClusterConfig& cc = c.ClusterConfig;
  if (cc.MinMasters < 1) cc.MinMasters = 1;
  if (cc.MaxMasters < cc.MinMasters) cc.MaxMasters = cc.MinMasters;
  if (c.KALDORConfig.PasswordRotateInDays < 3 || c.KALDORConfig.PasswordRotateInDays > 180) {
    c.KALDORConfig.PasswordRotateInDays = 60;
  }

  // etcd heartbeat, cluster-wide and per cluster.
  if (auto st = ValidateETCDHeartbeatInterval(cc.ETCDHeartbeatInterval); !st) return errors::Fail(st.error());
  for (const auto& [cluster, overrides] : c.PerClusterConfigOverrides) {
    if (!overrides.ETCDHeartbeatInterval) continue;
    if (auto st = ValidateETCDHeartbeatInterval(*overrides.ETCDHeartbeatInterval); !st) {
      return Failure(::fmt::format("Invalid cluster {} config. Details: {}", cluster, st.error()),
                     st.error());
    }
  }

  // The features file.
  text = platform::file::ReadFile(featuresPath);
  if (!text) return Failure(::fmt::format("Failed to open {}: {}", featuresPath, text.error()), text.error());
  if (auto st = detail::DecodeServiceConfigYAML(*text, c); !st) {
    return Failure(::fmt::format("Invalid file {}: {}", featuresPath, st.error()), st.error());
  }

  // The versions file.
  text = platform::file::ReadFile(versionsPath);
  if (!text) {
    return Failure(::fmt::format("Failed to parse yaml content of {}: {}", versionsPath, text.error()),
                   text.error());
  }
  if (auto st = detail::DecodeServiceConfigYAML(*text, c); !st) {
    return Failure(::fmt::format("Invalid file {}: {}", versionsPath, st.error()), st.error());
  }

  ZT_CHECK(detail::FilterZeltorVersions(c));

  // The solution file replaces whatever the YAML files said.
  text = platform::file::ReadFile(solutionPath);
  if (!text) return Failure(::fmt::format("Failed to open {}: {}", solutionPath, text.error()), text.error());
  auto solution = detail::DecodeSolutionJSON(*text);
  if (!solution) {
    return Failure(::fmt::format("Invalid json file {}: {}", solutionPath, solution.error()),
                   solution.error());
  }
  c.LIFEKEEPSolutionConfig = std::move(*solution);

  if (c.ZeltorVersions.empty()) return errors::Failf("Should have at least one zeltor version available.");

  ZT_CHECK(detail::SortZeltorVersions(c.ZeltorVersions));
  for (ZELTORVersionConfig& zv : c.ZeltorVersions)
    ZT_CHECK(detail::SortKubeVersions(zv.SupportedKubeVersions));

  detail::GenerateAssetURLs(c);
  return c;
}

Status InitServiceConfig(std::string_view configPath, std::string_view featuresPath,
                         std::string_view versionsPath, std::string_view solutionPath) {
  ZT_TRY(ServiceConfig c, LoadServiceConfig(configPath, featuresPath, versionsPath, solutionPath));
  ProcessConfig() = std::move(c);
  return {};
}

void InitServiceConfigOrExit(std::string_view configPath, std::string_view featuresPath,
                             std::string_view versionsPath, std::string_view solutionPath) {
  if (auto st = InitServiceConfig(configPath, featuresPath, versionsPath, solutionPath); !st) {
    std::fputs((st.error().Message() + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

const ServiceConfig& GetServiceConfig() {
  return ProcessConfig();
}

void SetServiceConfigForTest(ServiceConfig config) {
  ProcessConfig() = std::move(config);
}

std::string EncodeServiceConfig(const ServiceConfig& config) {
  return detail::EncodeServiceConfigYAML(config);
}

}  // namespace zt::server::serviceconfig
