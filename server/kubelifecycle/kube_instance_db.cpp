#include "server/kubelifecycle/kube_instance_db.h"

#include <optional>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/pg/pg.h"
#include "server/logger/logger.h"

namespace zt::server::kubelifecycle {

namespace json = ::zt::platform::json;

std::string ClusterIDFromKey(std::string_view cluster_key) {
  size_t colon = cluster_key.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(cluster_key);
  return std::string(cluster_key.substr(0, colon));
}

namespace {

// The members of the stored desired configuration that the catalog reads. ClusterID and
// NetworkProvider are taken only when they are texts; a deployment target needs its zones, and each
// zone its clusters with their types and identifiers.
struct storedMOR {
  std::string Type, Value;
  static constexpr auto JSONFields() {
    return json::Fields("kubelifecycle.MOR", json::Field("Type", &storedMOR::Type, json::kRequired),
                        json::Field("Value", &storedMOR::Value, json::kRequired));
  }
};

struct storedZone {
  std::string ID;
  std::vector<storedMOR> ClusterComputeResources;
  static constexpr auto JSONFields() {
    return json::Fields(
        "kubelifecycle.FaultDomainZone", json::Field("ID", &storedZone::ID),
        json::Field("ClusterComputeResources", &storedZone::ClusterComputeResources, json::kRequired));
  }
};

struct storedTarget {
  std::vector<storedZone> FaultDomainZones;
  static constexpr auto JSONFields() {
    return json::Fields("kubelifecycle.DeploymentTarget",
                        json::Field("FaultDomainZones", &storedTarget::FaultDomainZones, json::kRequired));
  }
};

struct storedConfig {
  json::Value ClusterID, NetworkProvider;
  std::optional<storedTarget> DeploymentTarget;
  static constexpr auto JSONFields() {
    return json::Fields("kubelifecycle.desiredConfig", json::Field("ClusterID", &storedConfig::ClusterID),
                        json::Field("NetworkProvider", &storedConfig::NetworkProvider),
                        json::Field("DeploymentTarget", &storedConfig::DeploymentTarget));
  }
};

// Decodes the stored desired configuration over cfg; values in the JSON win.
Status decodeDesiredConfig(std::string_view raw, KubeInstanceConfig& cfg) {
  if (raw.empty()) return {};
  auto doc = json::Parse(raw);
  if (!doc || !doc->IsObject()) return platform::errors::Fail(platform::errors::New("invalid JSON object"));
  storedConfig stored;
  ZT_CHECK(json::Decode(*doc, stored));
  if (const std::string* id = stored.ClusterID.GetString()) cfg.ClusterID = *id;
  if (const std::string* p = stored.NetworkProvider.GetString()) cfg.NetworkProvider = *p;
  if (stored.DeploymentTarget) {
    lifecycle::instanceconfig::DeploymentTarget target;
    for (const storedZone& z : stored.DeploymentTarget->FaultDomainZones) {
      lifecycle::instanceconfig::FaultDomainZone zone;
      zone.ID = z.ID;
      for (const storedMOR& r : z.ClusterComputeResources)
        zone.ClusterComputeResources.push_back({r.Type, r.Value});
      target.FaultDomainZones.push_back(std::move(zone));
    }
    cfg.DeploymentTarget = std::move(target);
  }
  return {};
}

// One row's values and its raw desired configuration.
Result<std::pair<KubeInstanceRecord, std::string>> readRow(const platform::pg::Row& row) {
  KubeInstanceRecord r;
  ZT_TRY(std::string key, row.GetString("cluster"));
  ZT_TRY(r.Config.InstanceID, row.GetString("instance_id"));
  ZT_TRY(r.State, row.GetString("state"));
  ZT_TRY(r.ClusterVersion, row.GetString("cluster_version"));
  ZT_TRY(r.CreationTime, row.GetInt64("create_timestamp"));
  ZT_TRY(std::string desired, row.GetJSON("desired_config"));
  ZT_TRY(r.MasterMgmtIP, row.GetString("master_mgmt_ip"));
  ZT_TRY(std::optional<std::string> provider, row.GetOptString("network_provider"));
  r.Config.ClusterID = ClusterIDFromKey(key);
  r.Config.NetworkProvider = provider.value_or("");
  return std::make_pair(std::move(r), std::move(desired));
}

}  // namespace

Status LoadCatalogFromDB(const Context& ctx, const database::DB& db, KubeInstanceCatalog& catalog) {
  auto log = logger::CtxLog(ctx);
  auto rows = db.Pool().Query(ctx,
                              "SELECT cluster, instance_id, state, cluster_version, create_timestamp, "
                              "desired_config, master_mgmt_ip, network_provider FROM cluster_db_configs");
  if (!rows) {
    if (platform::pg::IsUndefinedTable(rows.error())) {
      log.Warnf("Table %s does not exist yet: no supervisors loaded", std::string(kClusterDbConfigsTable));
      return {};
    }
    log.Errorf("Failed querying cluster db configs: %v", rows.error());
    return std::unexpected(rows.error());
  }
  for (const platform::pg::Row& row : *rows) {
    auto read = readRow(row);
    if (!read) {
      log.Errorf("Failed to read a ClusterDbConfig row: %v", read.error());
      return std::unexpected(read.error());
    }
    auto& [r, desired] = *read;
    if (r.State != "APPLY" && r.State != "REMOVE") {
      log.Errorf("createKubeInstancesFromDb: Error loading cluster state %s", r.State);
      continue;
    }
    if (Status st = decodeDesiredConfig(desired, r.Config); !st) {
      log.Errorf("createKubeInstancesFromDb: Error loading cluster config spec. data: %s Err %v", desired,
                 st.error());
      continue;
    }
    KubeInstancePtr instance = NewKubeInstanceFromRecord(std::move(r));
    if (!catalog.AddNew(instance)) {
      log.Errorf("Supervisor %s was not added to the catalog: its id or one of its clusters is taken",
                 instance->GetInstanceID());
    }
  }
  return {};
}

}  // namespace zt::server::kubelifecycle
