#include "server/kubelifecycle/kube_instance_catalog.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "server/locerrors/locerrors.h"
#include "server/pkg/opid/opid.h"
#include "server/logger/logger.h"

namespace zt::server::kubelifecycle {

namespace {

// The Kubernetes part of a version: the text before "-zqsv" ("" without it).
std::string kubernetesVersion(const std::string& version) {
  size_t at = version.find("-zqsv");
  return at == std::string::npos ? std::string() : version.substr(0, at);
}

}  // namespace

std::optional<std::pair<KubeInstancePtr, std::string>> KubeInstanceCatalog::findByCluster(
    const std::string& cluster_id) const {
  for (const auto& [id, instance] : supervisorMap_) {
    KubeInstanceConfig cfg = instance->GetKubeInstanceConfig();
    if (cfg.DeploymentTarget.FaultDomainZones.empty()) {
      if (instance->GetClusterID() == cluster_id) return std::make_pair(instance, std::string());
      continue;
    }
    for (const auto& zone : cfg.DeploymentTarget.FaultDomainZones) {
      for (const auto& ref : zone.ClusterComputeResources) {
        if (ref.Value == cluster_id) return std::make_pair(instance, zone.ID);
      }
    }
  }
  return std::nullopt;
}

void KubeInstanceCatalog::countChanged() {
  if (count_sink_) count_sink_(static_cast<std::int64_t>(supervisorMap_.size()));
}

bool KubeInstanceCatalog::AddNew(const KubeInstancePtr& instance) {
  std::unique_lock lock(mu_);
  const InstanceID id = instance->GetInstanceID();
  for (const auto& entry : supervisorMap_) {
    if (entry.first == id) return false;
  }
  for (const std::string& cluster : ClusterValues(instance->GetKubeInstanceConfig().DeploymentTarget)) {
    if (findByCluster(cluster)) return false;
  }
  supervisorMap_.emplace_back(id, instance);
  countChanged();
  return true;
}

Status KubeInstanceCatalog::AddNewWithClusterCheck(const Context& ctx, const KubeInstancePtr& instance) {
  std::unique_lock lock(mu_);
  const InstanceID id = instance->GetInstanceID();
  auto same = std::find_if(supervisorMap_.begin(), supervisorMap_.end(),
                           [&](const auto& e) { return e.first == id; });
  if (same != supervisorMap_.end()) {
    locerrors::baseError err =
        locerrors::newBaseError(ctx, "corvel.zeltor.cluster.alreadyexists", instance->GetClusterID());
    logger::CtxLog(ctx).Errorf(
        "The system has encountered an unexpected error and may be unstable.\n---PLEASE FILE A BUG REPORT "
        "IF YOU SEE THIS MESSAGE---\nContext: %+v Error: %+v",
        "opID=" + pkg::opid::OpID(ctx), err.ErrorText());
  }
  for (const std::string& cluster : ClusterValues(instance->GetKubeInstanceConfig().DeploymentTarget)) {
    if (auto held = findByCluster(cluster)) {
      auto e = std::make_shared<locerrors::InvalidArgumentError>(locerrors::newBaseError(
          ctx, "corvel.zeltor.zones.alreadyenabled", held->first->GetInstanceID(), held->second));
      return std::unexpected(locerrors::ToError(std::move(e)));
    }
  }
  if (same != supervisorMap_.end()) {
    same->second = instance;
  } else {
    supervisorMap_.emplace_back(id, instance);
  }
  countChanged();
  return {};
}

std::optional<KubeInstancePtr> KubeInstanceCatalog::Get(const std::string& cluster_id) const {
  std::shared_lock lock(mu_);
  auto hit = findByCluster(cluster_id);
  if (!hit) return std::nullopt;
  return hit->first;
}

std::optional<KubeInstancePtr> KubeInstanceCatalog::GetByAPIServerID(const std::string& api_server_id) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, instance] : supervisorMap_) {
    if (instance->GetKubeAPIServerID() == api_server_id) return instance;
  }
  return std::nullopt;
}

std::optional<KubeInstancePtr> KubeInstanceCatalog::GetBySupervisorID(const InstanceID& id) const {
  std::shared_lock lock(mu_);
  for (const auto& entry : supervisorMap_) {
    if (entry.first == id) return entry.second;
  }
  return std::nullopt;
}

std::vector<KubeInstancePtr> KubeInstanceCatalog::List() const {
  std::shared_lock lock(mu_);
  std::vector<KubeInstancePtr> out;
  out.reserve(supervisorMap_.size());
  for (const auto& entry : supervisorMap_) out.push_back(entry.second);
  return out;
}

std::map<InstanceID, KubeInstancePtr> KubeInstanceCatalog::ListBySupervisorID() const {
  std::shared_lock lock(mu_);
  return {supervisorMap_.begin(), supervisorMap_.end()};
}

std::optional<KubeInstancePtr> KubeInstanceCatalog::Remove(const InstanceID& id) {
  std::unique_lock lock(mu_);
  for (auto it = supervisorMap_.begin(); it != supervisorMap_.end(); ++it) {
    if (it->first == id) {
      KubeInstancePtr removed = it->second;
      supervisorMap_.erase(it);
      countChanged();
      return removed;
    }
  }
  return std::nullopt;
}

void KubeInstanceCatalog::RemoveAll() {
  std::unique_lock lock(mu_);
  supervisorMap_.clear();
  countChanged();
}

void KubeInstanceCatalog::SetCountSink(CountSink sink) {
  std::unique_lock lock(mu_);
  count_sink_ = std::move(sink);
}

std::pair<std::string, bool> KubeInstanceCatalog::GetTelemetryJSON() const {
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const KubeInstancePtr& k : List()) {
    nlohmann::ordered_json zones = nlohmann::ordered_json::array();
    for (const auto& zone : k->GetKubeInstanceConfig().DeploymentTarget.FaultDomainZones) {
      nlohmann::ordered_json refs = nlohmann::ordered_json::array();
      for (const auto& ref : zone.ClusterComputeResources) refs.push_back({{"Type", ref.Type}, {"Value", ref.Value}});
      zones.push_back({{"ID", zone.ID}, {"ClusterComputeResources", refs}});
    }
    values.push_back({{"SupervisorID", k->GetInstanceID()},
                      {"ClusterMoid", k->GetClusterID()},
                      {"CreationTime", k->GetCreationTimeStr()},
                      {"Size", k->GetClusterSize()},
                      {"ClusterVersion", kubernetesVersion(k->GetClusterVersion())},
                      {"NetworkProvider", k->GetNetworkProvider()},
                      {"Topology", {{"FaultDomainZones", zones}}}});
  }
  try {
    nlohmann::ordered_json doc = {{"@type", "cluster.creationtime"}, {"Values", values}};
    return {doc.dump(), true};
  } catch (const nlohmann::json::exception& e) {
    logger::StdLog().Errorf("Failed to marshal Cluster JSON: \"%v\"", std::string(e.what()));
    return {{}, false};
  }
}

KubeInstanceCatalog& Catalog() {
  static KubeInstanceCatalog catalog;
  return catalog;
}

}  // namespace zt::server::kubelifecycle
