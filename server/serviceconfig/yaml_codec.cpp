// The YAML reader and writer of ServiceConfig.
//
// Every record type has one table of {key, member} descriptors; Codec<T> picks the decoder, the
// encoder and the zero value by the member's type, and one generic walker handles all records.

#include <yaml-cpp/yaml.h>

#include <climits>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/fmt/duration.h"
#include "platform/timex/rfc3339.h"
#include "server/serviceconfig/codec.h"
#include "server/serviceconfig/scalars.h"

namespace zt::server::serviceconfig::detail {
namespace errors = ::zt::platform::errors;
namespace {

// Where a value sits in the document, for messages ("zeltor_versions[0].release_date").
struct Path {
  const Path* parent = nullptr;
  std::string_view key;
  std::optional<size_t> index;

  std::string Text() const {
    std::string out = parent != nullptr ? parent->Text() : std::string();
    if (index) {
      out += ::fmt::format("[{}]", *index);
    } else if (!key.empty()) {
      if (!out.empty()) out += '.';
      out += key;
    }
    return out;
  }
};

// Plain scalars (and explicitly tagged non-text ones) resolve to booleans, numbers and null; quoted
// scalars and "!!str" ones are always text.
bool Resolvable(const YAML::Node& n) {
  const std::string& tag = n.Tag();
  return tag != "!" && tag != "tag:yaml.org,2002:str";
}

Error DecodeError(const YAML::Node& n, const Path& path, std::string_view kind,
                  std::string_view detail = {}) {
  std::string what;
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      what = ::fmt::format("\"{}\"", n.Scalar());
      break;
    case YAML::NodeType::Sequence:
      what = "a sequence";
      break;
    case YAML::NodeType::Map:
      what = "a mapping";
      break;
    default:
      what = "a value";
  }
  const std::string where = path.Text();
  std::string text = ::fmt::format("yaml: line {}: cannot decode {} into {} at {}", n.Mark().line + 1, what,
                                   kind, where.empty() ? std::string("top level") : where);
  if (!detail.empty()) text.append(": ").append(detail);
  return errors::New(std::move(text));
}

template <class T>
struct Codec;  // static Decode(node, value, path), Encode(emitter, value), Zero(value)

// ---- record tables ----

template <class R>
struct Field {
  std::string_view key;  // empty: an embedded record whose keys stand in this record's mapping
  bool omitEmpty;
  Status (*decode)(const YAML::Node&, R&, const Path&);
  void (*encode)(YAML::Emitter&, const R&);
  void (*zero)(R&);
  bool (*isEmpty)(const R&);
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <class R>
struct Table;  // static constexpr Field<R> kFields[]

template <class R>
concept Record = requires {
  Table<R>::kFields;
};

template <Record R>
Status DecodeFields(const YAML::Node& map, R& record, const Path& path) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it->first.IsScalar()) continue;
    const std::string& key = it->first.Scalar();
    for (const Field<R>& f : Table<R>::kFields) {
      if (!f.key.empty() && f.key == key) {
        ZT_CHECK(f.decode(it->second, record, Path{&path, f.key, std::nullopt}));
        break;
      }
    }
  }
  for (const Field<R>& f : Table<R>::kFields) {
    if (f.key.empty()) ZT_CHECK(f.decode(map, record, path));
  }
  return {};
}

template <Record R>
void EncodeFields(YAML::Emitter& out, const R& record) {
  for (const Field<R>& f : Table<R>::kFields) {
    if (f.key.empty()) {
      f.encode(out, record);
      continue;
    }
    if (f.omitEmpty && f.isEmpty(record)) continue;
    out << YAML::Key << std::string(f.key) << YAML::Value;
    f.encode(out, record);
  }
}

// A member read under key.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> Key(std::string_view key, bool omitEmpty = false) {
  using R = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type;
  return {key,
          omitEmpty,
          [](const YAML::Node& n, R& r, const Path& p) { return Codec<T>::Decode(n, r.*M, p); },
          [](YAML::Emitter& out, const R& r) { Codec<T>::Encode(out, r.*M); },
          [](R& r) { Codec<T>::Zero(r.*M); },
          [](const R& r) { return r.*M == T{}; }};
}

// An embedded record member: its keys are read from the enclosing mapping.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> Embedded() {
  using R = typename MemberOf<decltype(M)>::Record;
  using T = typename MemberOf<decltype(M)>::Type;
  return {{},
          false,
          [](const YAML::Node& n, R& r, const Path& p) { return DecodeFields(n, r.*M, p); },
          [](YAML::Emitter& out, const R& r) { EncodeFields(out, r.*M); },
          [](R& r) { Codec<T>::Zero(r.*M); },
          [](const R& r) { return r.*M == T{}; }};
}

// ---- codecs by kind ----

template <Record R>
struct Codec<R> {
  static Status Decode(const YAML::Node& n, R& r, const Path& p) {
    if (n.IsNull()) {
      Zero(r);
      return {};
    }
    if (!n.IsMap()) return errors::Fail(DecodeError(n, p, "mapping"));
    return DecodeFields(n, r, p);
  }
  static void Encode(YAML::Emitter& out, const R& r) {
    out << YAML::BeginMap;
    EncodeFields(out, r);
    out << YAML::EndMap;
  }
  static void Zero(R& r) {
    for (const Field<R>& f : Table<R>::kFields)
      f.zero(r);
  }
};

template <>
struct Codec<bool> {
  static Status Decode(const YAML::Node& n, bool& v, const Path& p) {
    if (n.IsNull()) {
      v = false;
      return {};
    }
    std::optional<bool> b;
    if (n.IsScalar() && Resolvable(n)) b = ParseYAMLBool(n.Scalar());
    if (!b) return errors::Fail(DecodeError(n, p, "boolean"));
    v = *b;
    return {};
  }
  static void Encode(YAML::Emitter& out, bool v) { out << v; }
  static void Zero(bool& v) { v = false; }
};

template <class I>
requires std::same_as<I, int> || std::same_as<I, unsigned int>
struct Codec<I> {
  static Status Decode(const YAML::Node& n, I& v, const Path& p) {
    if (n.IsNull()) {
      v = 0;
      return {};
    }
    std::optional<int64_t> i;
    if (n.IsScalar() && Resolvable(n)) i = ParseYAMLInt(n.Scalar());
    const std::string_view kind = std::is_signed_v<I> ? "integer" : "unsigned integer";
    if (!i) return errors::Fail(DecodeError(n, p, kind));
    if (*i < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        *i > static_cast<int64_t>(std::numeric_limits<I>::max())) {
      return errors::Fail(DecodeError(n, p, kind, "out of range"));
    }
    v = static_cast<I>(*i);
    return {};
  }
  static void Encode(YAML::Emitter& out, I v) { out << v; }
  static void Zero(I& v) { v = 0; }
};

template <>
struct Codec<double> {
  static Status Decode(const YAML::Node& n, double& v, const Path& p) {
    if (n.IsNull()) {
      v = 0;
      return {};
    }
    std::optional<double> d;
    if (n.IsScalar() && Resolvable(n)) d = ParseYAMLFloat(n.Scalar());
    if (!d) return errors::Fail(DecodeError(n, p, "number"));
    v = *d;
    return {};
  }
  static void Encode(YAML::Emitter& out, double v) { out << FormatFloat(v); }
  static void Zero(double& v) { v = 0; }
};

template <>
struct Codec<std::string> {
  static Status Decode(const YAML::Node& n, std::string& v, const Path& p) {
    if (n.IsNull()) {
      v.clear();
      return {};
    }
    if (!n.IsScalar()) return errors::Fail(DecodeError(n, p, "text"));
    v = n.Scalar();
    return {};
  }
  static void Encode(YAML::Emitter& out, const std::string& v) { out << YAML::DoubleQuoted << v; }
  static void Zero(std::string& v) { v.clear(); }
};

// A duration text ("600ms") or a bare integer count of nanoseconds.
template <>
struct Codec<Duration> {
  static Status Decode(const YAML::Node& n, Duration& v, const Path& p) {
    if (n.IsNull()) {
      v = Duration(0);
      return {};
    }
    if (!n.IsScalar()) return errors::Fail(DecodeError(n, p, "duration"));
    if (Resolvable(n)) {
      if (auto i = ParseYAMLInt(n.Scalar())) {
        v = Duration(*i);
        return {};
      }
    }
    auto d = platform::gofmt::ParseDuration(n.Scalar());
    if (!d) return errors::Fail(DecodeError(n, p, "duration", d.error().Message()));
    v = *d;
    return {};
  }
  static void Encode(YAML::Emitter& out, Duration v) { out << platform::gofmt::FormatDuration(v); }
  static void Zero(Duration& v) { v = Duration(0); }
};

template <>
struct Codec<Timestamp> {
  static Status Decode(const YAML::Node& n, Timestamp& v, const Path& p) {
    if (n.IsNull()) {
      v = Timestamp{};
      return {};
    }
    if (!n.IsScalar()) return errors::Fail(DecodeError(n, p, "timestamp"));
    auto t = ParseTimestamp(n.Scalar());
    if (!t) return errors::Fail(DecodeError(n, p, "timestamp"));
    v = *t;
    return {};
  }
  static void Encode(YAML::Emitter& out, Timestamp v) { out << platform::timex::FormatRFC3339Nano(v); }
  static void Zero(Timestamp& v) { v = Timestamp{}; }
};

// A sequence replaces the whole list; each element starts from its defaults.
template <class T>
struct Codec<std::vector<T>> {
  static Status Decode(const YAML::Node& n, std::vector<T>& v, const Path& p) {
    if (n.IsNull()) {
      v.clear();
      return {};
    }
    if (!n.IsSequence()) return errors::Fail(DecodeError(n, p, "sequence"));
    std::vector<T> out;
    out.reserve(n.size());
    size_t i = 0;
    for (auto it = n.begin(); it != n.end(); ++it, ++i) {
      T item{};
      ZT_CHECK(Codec<T>::Decode(*it, item, Path{&p, {}, i}));
      out.push_back(std::move(item));
    }
    v = std::move(out);
    return {};
  }
  static void Encode(YAML::Emitter& out, const std::vector<T>& v) {
    out << YAML::BeginSeq;
    for (const T& item : v)
      Codec<T>::Encode(out, item);
    out << YAML::EndSeq;
  }
  static void Zero(std::vector<T>& v) { v.clear(); }
};

// Null makes the value absent; otherwise the value is decoded over the present one (or a new one).
template <class T>
struct Codec<std::optional<T>> {
  static Status Decode(const YAML::Node& n, std::optional<T>& v, const Path& p) {
    if (n.IsNull()) {
      v.reset();
      return {};
    }
    if (!v) v.emplace();
    return Codec<T>::Decode(n, *v, p);
  }
  static void Encode(YAML::Emitter& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Encode(out, *v);
    } else {
      out << YAML::Null;
    }
  }
  static void Zero(std::optional<T>& v) { v.reset(); }
};

// A mapping adds to the map; each named entry is replaced by a value decoded from its defaults.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Status Decode(const YAML::Node& n, std::map<std::string, T>& v, const Path& p) {
    if (n.IsNull()) {
      v.clear();
      return {};
    }
    if (!n.IsMap()) return errors::Fail(DecodeError(n, p, "mapping"));
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->first.IsScalar()) return errors::Fail(DecodeError(it->first, p, "mapping key"));
      const std::string& key = it->first.Scalar();
      T item{};
      ZT_CHECK(Codec<T>::Decode(it->second, item, Path{&p, key, std::nullopt}));
      v[key] = std::move(item);
    }
    return {};
  }
  static void Encode(YAML::Emitter& out, const std::map<std::string, T>& v) {
    out << YAML::BeginMap;
    for (const auto& [key, item] : v) {
      out << YAML::Key << YAML::DoubleQuoted << key << YAML::Value;
      Codec<T>::Encode(out, item);
    }
    out << YAML::EndMap;
  }
  static void Zero(std::map<std::string, T>& v) { v.clear(); }
};

// The feature switches, keyed by their names from the switch table.
template <>
struct Codec<ZeltorFeatures> {
  static Status Decode(const YAML::Node& n, ZeltorFeatures& v, const Path& p) {
    if (n.IsNull()) {
      Zero(v);
      return {};
    }
    if (!n.IsMap()) return errors::Fail(DecodeError(n, p, "mapping"));
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->first.IsScalar()) continue;
      const std::string& key = it->first.Scalar();
      for (const FeatureSwitch& s : FeatureSwitches()) {
        if (s.name == key) {
          ZT_CHECK(Codec<bool>::Decode(it->second, v.*s.member, Path{&p, s.name, std::nullopt}));
          break;
        }
      }
    }
    return {};
  }
  static void Encode(YAML::Emitter& out, const ZeltorFeatures& v) {
    out << YAML::BeginMap;
    for (const FeatureSwitch& s : FeatureSwitches()) {
      out << YAML::Key << std::string(s.name) << YAML::Value << v.*s.member;
    }
    out << YAML::EndMap;
  }
  static void Zero(ZeltorFeatures& v) { v = ZeltorFeatures{}; }
};

// ---- the tables, innermost records first ----

template <>
struct Table<LoggingConfig> {
  static constexpr Field<LoggingConfig> kFields[] = {
      Key<&LoggingConfig::Level>("level"),
      Key<&LoggingConfig::MaxSizeMB>("maxsizemb"),
      Key<&LoggingConfig::MaxBackups>("maxbackups"),
  };
};

template <>
struct Table<KubeVMConfig> {
  static constexpr Field<KubeVMConfig> kFields[] = {
      Key<&KubeVMConfig::APIServerPort>("apiserverport"),
      Key<&KubeVMConfig::AuthProxyPort>("authproxyport"),
      Key<&KubeVMConfig::OvfURL>("ovfurl"),
  };
};

template <>
struct Table<LoggingElasticConfig> {
  static constexpr Field<LoggingElasticConfig> kFields[] = {
      Key<&LoggingElasticConfig::Host>("logging_fluentbit_elastic_host"),
      Key<&LoggingElasticConfig::Port>("logging_fluentbit_elastic_port"),
  };
};

template <>
struct Table<TelegrafConfig> {
  static constexpr Field<TelegrafConfig> kFields[] = {
      Key<&TelegrafConfig::Enabled>("enabled"),
      Key<&TelegrafConfig::ForceDeploy>("force_deploy"),
      Key<&TelegrafConfig::ExposePrometheusMetrics>("expose_prometheus_metrics"),
      Key<&TelegrafConfig::TidewatchPushEndpoint>("tidewatch_push_endpoint"),
  };
};

template <>
struct Table<BackupRestoreConfig> {
  static constexpr Field<BackupRestoreConfig> kFields[] = {
      Key<&BackupRestoreConfig::ControlPlaneVMEtcdBackupDir>("cpvm_etcd_backup_dir"),
      Key<&BackupRestoreConfig::CRVEtcdBackupDir>("crv_etcd_backup_dir"),
      Key<&BackupRestoreConfig::EtcdBackupTimeOut>("etcd_backup_timeout"),
      Key<&BackupRestoreConfig::IsPostRestoreReconciliationEnabled>("post_restore_reconciliation_enabled"),
  };
};

template <>
struct Table<ClusterConfig> {
  using C = ClusterConfig;
  static constexpr Field<C> kFields[] = {
      Key<&C::MinMasters>("minmasters"),
      Key<&C::MaxMasters>("maxmasters"),
      Key<&C::DisableSSL>("disable_ssl"),
      Key<&C::DisableTimeout>("namespace_graceful_disable_duration"),
      Key<&C::UpgradePrechekTimeout>("upgrade_precheck_timeout"),
      Key<&C::DoKOMPATPrecheck>("do_kompat_precheck"),
      Key<&C::ForceUpgradeClusters>("force_upgrade_clusters"),
      Key<&C::ForceVersionForEnable>("force_version_for_enable"),
      Key<&C::HideVersionUpdates>("hide_version_updates", /*omitEmpty=*/true),
      Key<&C::ClusterNetworkDisabled>("cluster_network_disabled"),
      Key<&C::VMCustomizationDoneTimeout>("vm_customization_done_timeout"),
      Key<&C::LoggingFluentbitEnabled>("logging_fluentbit_enabled"),
      Embedded<&C::LoggingElasticConfig>(),
      Key<&C::LoggingFluentbitRsyslog>("logging_fluentbit_rsyslog"),
      Key<&C::LogForwardingDisabledClusters>("log_forwarding_disabled_clusters"),
      Key<&C::TelegrafConfig>("telegraf_config"),
      Key<&C::ControlPlaneVMRootDiskProvisioning>("controlplane_vm_disk_provisioning"),
      Key<&C::ControlPlaneVMDatastoreAntiAffine>("controlplane_vm_anti_affine"),
      Key<&C::DebugCPVMPublishAPIServerDataStage>("debug_cpvm_publish_apiserver_data_stage"),
      Key<&C::DHCPUUIDOrganizationID>("dhcp_duid_organization_id"),
      Key<&C::DisableLOADWISEReservations>("disable_loadwise_reservations"),
      Embedded<&C::BackupRestoreConfig>(),
      Key<&C::ControlPlaneVMBootstrapPrivateKeySize>("controlplane_vm_bootstrap_private_key_size"),
      Key<&C::ETCDLeaderChangesPerHourAlert>("etcd_leader_changes_per_hour_alert"),
      Key<&C::ETCDHeartbeatInterval>("etcd_heartbeat_interval"),
      Key<&C::HAEnablementChecksDisabled>("ha_checks_disabled"),
  };
};

template <>
struct Table<ClusterConfigOverrides> {
  static constexpr Field<ClusterConfigOverrides> kFields[] = {
      Key<&ClusterConfigOverrides::ETCDLeaderChangesPerHourAlert>("etcd_leader_changes_per_hour_alert"),
      Key<&ClusterConfigOverrides::ETCDHeartbeatInterval>("etcd_heartbeat_interval"),
  };
};

template <>
struct Table<KubeVersionConfig> {
  using K = KubeVersionConfig;
  static constexpr Field<K> kFields[] = {
      Key<&K::Version>("version"),
      Key<&K::Description>("description"),
      Key<&K::ReleaseDate>("release_date"),
      Key<&K::ReleaseNote>("release_note"),
      Key<&K::EtcdVersion>("etcd_version"),
      Key<&K::HolvaneletHostpakURL>("holvanelet_hostpak_url"),
      Key<&K::HolvaneletHostpakPathSuffix>("holvanelet_hostpak_path_suffix"),
      Key<&K::SupportedUpgradeFrom>("supported_upgrade_from"),
  };
};

template <>
struct Table<ZELTORVersionConfig> {
  using Z = ZELTORVersionConfig;
  static constexpr Field<Z> kFields[] = {
      Key<&Z::ZeltorVersion>("zeltor_version"),
      Key<&Z::Description>("zeltor_description"),
      Key<&Z::ReleaseDate>("release_date"),
      Key<&Z::OvfURL>("master_agent_ovf_url"),
      Key<&Z::OvfPathSuffix>("master_agent_ovf_path_suffix"),
      Key<&Z::SupportedKubeVersions>("supported_k8s_versions"),
  };
};

template <>
struct Table<LXCPPlatform> {
  static constexpr Field<LXCPPlatform> kFields[] = {
      Key<&LXCPPlatform::Name>("name"),
      Key<&LXCPPlatform::CompatibleWith>("compatible_with"),
      Key<&LXCPPlatform::IncompatibleWith>("incompatible_with"),
  };
};

template <>
struct Table<LXCPCompatibilityConfig> {
  using L = LXCPCompatibilityConfig;
  static constexpr Field<L> kFields[] = {
      Key<&L::Name>("name"),           Key<&L::Version>("version"),
      Key<&L::Branch>("branch"),       Key<&L::Description>("description"),
      Key<&L::Platforms>("platforms"),
  };
};

template <>
struct Table<AuthenticationConfig> {
  static constexpr Field<AuthenticationConfig> kFields[] = {
      Key<&AuthenticationConfig::MaxNumberOfSessions>("max_sessions"),
  };
};

template <>
struct Table<LATTIXConfig> {
  static constexpr Field<LATTIXConfig> kFields[] = {
      Key<&LATTIXConfig::DisableNSIsolation>("disable_ns_isolation"),
  };
};

template <>
struct Table<KALDORConfig> {
  static constexpr Field<KALDORConfig> kFields[] = {
      Key<&KALDORConfig::OVFUrl>("ovf_url"),
      Key<&KALDORConfig::PasswordRotateInDays>("password_rotate_days"),
  };
};

template <>
struct Table<AutoUpgradeConfig> {
  static constexpr Field<AutoUpgradeConfig> kFields[] = {
      Key<&AutoUpgradeConfig::NumOfClustersUpgradableInParallel>("num_of_clusters_upgradable_in_parallel"),
      Key<&AutoUpgradeConfig::AutoUpgradePollInterval>("auto_upgrade_poll_interval"),
  };
};

template <>
struct Table<LIFEKEEPVersionSpec> {
  static constexpr Field<LIFEKEEPVersionSpec> kFields[] = {
      Key<&LIFEKEEPVersionSpec::Version>("version"),
  };
};

template <>
struct Table<LIFEKEEPNameSpec> {
  static constexpr Field<LIFEKEEPNameSpec> kFields[] = {
      Key<&LIFEKEEPNameSpec::Name>("name"),
  };
};

template <>
struct Table<LIFEKEEPSolutionConfig> {
  static constexpr Field<LIFEKEEPSolutionConfig> kFields[] = {
      Key<&LIFEKEEPSolutionConfig::Components>("components"),
      Key<&LIFEKEEPSolutionConfig::VersionSpec>("versionspec"),
      Key<&LIFEKEEPSolutionConfig::NameSpec>("namespec"),
  };
};

template <>
struct Table<NodeControllerTuning> {
  static constexpr Field<NodeControllerTuning> kFields[] = {
      Key<&NodeControllerTuning::NodeOpRetryBaseDelay>("node_op_retry_base_delay"),
      Key<&NodeControllerTuning::NodeOpRetryMaxDelay>("node_op_retry_max_delay"),
  };
};

template <>
struct Table<TuningConfig> {
  static constexpr Field<TuningConfig> kFields[] = {
      Key<&TuningConfig::NodeController>("node_controller"),
  };
};

template <>
struct Table<AppplatformConfig> {
  static constexpr Field<AppplatformConfig> kFields[] = {
      Key<&AppplatformConfig::AllowAllServices>("allow_all_services"),
  };
};

template <>
struct Table<CryptoConfig> {
  static constexpr Field<CryptoConfig> kFields[] = {
      Key<&CryptoConfig::MaxTrustChainLength>("max_trust_chain_length"),
      Key<&CryptoConfig::ForceProcessTrustChain>("force_process_trust_chain"),
  };
};

template <>
struct Table<KelvoRepositoryConfig> {
  using K = KelvoRepositoryConfig;
  static constexpr Field<K> kFields[] = {
      Key<&K::RepositoryURL>("repository_url"),
      Key<&K::RepositorySHA1Thumbprint>("sha1_thumbprint"),
      Key<&K::RootCAFile>("root_ca_file"),
      Key<&K::TLSCipherSuites>("tls_cipher_suites"),
  };
};

template <>
struct Table<PrometheusConfig> {
  using P = PrometheusConfig;
  static constexpr Field<P> kFields[] = {
      Key<&P::IsCloudSupported>("is_cloud_supported"),
      Key<&P::IsOnpremSupported>("is_onprem_supported"),
      Key<&P::ClusterPollInterval>("cluster_poll_interval"),
      Key<&P::NamespacePollInterval>("namespace_poll_interval"),
      Key<&P::ClusterEnablementTimeBuckets>("cluster_enablement_time_buckets"),
      Key<&P::ClusterDisablementTimeBuckets>("cluster_disablement_time_buckets"),
      Key<&P::NamespaceCreationTimeBuckets>("namespace_creation_time_buckets"),
      Key<&P::NamespaceDeletionTimeBuckets>("namespace_deletion_time_buckets"),
  };
};

template <>
struct Table<ServiceConfig> {
  using S = ServiceConfig;
  static constexpr Field<S> kFields[] = {
      Key<&S::Logging>("logging"),
      Key<&S::CRVPort>("revproxyd_port"),
      Key<&S::EnableDebug>("enable_debug"),
      Key<&S::KubeVM>("kubevm"),
      Key<&S::ClusterConfig>("clusterconfig"),
      Key<&S::PerClusterConfigOverrides>("per_cluster_config_overrides"),
      Key<&S::ZeltorFeatures>("zeltorfeatures"),
      Key<&S::ZeltorVersions>("zeltor_versions"),
      Key<&S::LXCPComptibility>("lxcp_compatibility"),
      Key<&S::Authentication>("authentication"),
      Key<&S::LATTIXSetting>("lattixsetting"),
      Key<&S::KALDORConfig>("kaldorconfig"),
      Key<&S::AutoUpgradeConfig>("autoupgradeconfig"),
      Key<&S::LIFEKEEPSolutionConfig>("lifekeepsolutionconfig"),
      Key<&S::Tuning>("tuning"),
      Key<&S::AppplatformConfig>("appplatform_config"),
      Key<&S::Crypto>("crypto"),
      Key<&S::KelvoRepositoryConfig>("kelvo_repository_config"),
      Key<&S::PrometheusSettings>("prometheus_config"),
  };
};

}  // namespace

Status DecodeServiceConfigYAML(std::string_view text, ServiceConfig& config) {
  try {
    const YAML::Node doc = YAML::Load(std::string(text));
    if (doc.IsNull()) return {};
    if (!doc.IsMap()) return errors::Fail(DecodeError(doc, Path{}, "mapping"));
    return DecodeFields(doc, config, Path{});
  } catch (const YAML::ParserException& e) {
    return errors::Failf("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg);
  } catch (const YAML::Exception& e) {
    return errors::Failf("yaml: {}", e.msg);
  }
}

std::string EncodeServiceConfigYAML(const ServiceConfig& config) {
  YAML::Emitter out;
  Codec<ServiceConfig>::Encode(out, config);
  return std::string(out.c_str()) + "\n";
}

}  // namespace zt::server::serviceconfig::detail
