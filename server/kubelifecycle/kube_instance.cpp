#include "server/kubelifecycle/kube_instance.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"

namespace zt::server::kubelifecycle {

namespace nm = rellum::corvel::namespace_management;

std::vector<std::string> ClusterValues(const lifecycle::instanceconfig::DeploymentTarget& target) {
  std::vector<std::string> out;
  for (const auto& zone : target.FaultDomainZones) {
    for (const auto& ref : zone.ClusterComputeResources) out.push_back(ref.Value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

class kubeInstanceImpl final : public KubeInstance {
 public:
  explicit kubeInstanceImpl(KubeInstanceRecord r) : r_(std::move(r)) {}

  std::string GetInstanceID() const override { return r_.Config.InstanceID; }
  KubeInstanceConfig GetKubeInstanceConfig() const override {
    std::shared_lock lock(mu_);
    return r_.Config;
  }
  std::string GetClusterID() const override { return r_.Config.ClusterID; }
  std::string GetKubeAPIServerID() const override {
    std::shared_lock lock(mu_);
    return r_.MasterMgmtIP;
  }
  bool IsRestoreReconcile() const override {
    std::shared_lock lock(mu_);
    return r_.RestoreReconcile;
  }
  std::string GetCreationTimeStr() const override {
    return platform::timex::FormatRFC3339(platform::timex::SysTime(std::chrono::seconds(r_.CreationTime)));
  }
  std::string GetClusterSize() const override { return r_.SizeHint; }
  std::string GetClusterVersion() const override {
    std::shared_lock lock(mu_);
    return r_.ClusterVersion;
  }
  std::string GetNetworkProvider() const override { return r_.Config.NetworkProvider; }

  // The report of the reduced record: removing while the state is REMOVE, running once the API
  // server's address is known, configuring before.
  Result<ClustersInfo> GetClusterInfo(const Context&) const override {
    std::shared_lock lock(mu_);
    ClustersInfo info;
    if (r_.State == "REMOVE") {
      info.ConfigStatus.value = nm::ClustersConfigStatusEnum::kRemoving;
      info.KubernetesStatus.value = nm::ClustersKubernetesStatusEnum::kWarning;
    } else if (!r_.MasterMgmtIP.empty()) {
      info.ConfigStatus.value = nm::ClustersConfigStatusEnum::kRunning;
      info.KubernetesStatus.value = nm::ClustersKubernetesStatusEnum::kReady;
    } else {
      info.ConfigStatus.value = nm::ClustersConfigStatusEnum::kConfiguring;
      info.KubernetesStatus.value = nm::ClustersKubernetesStatusEnum::kWarning;
    }
    return info;
  }

 private:
  mutable platform::sync::RWMutex mu_{"kubeInstance"};
  KubeInstanceRecord r_;
};

}  // namespace

KubeInstancePtr NewKubeInstanceFromRecord(KubeInstanceRecord record) {
  return std::make_shared<kubeInstanceImpl>(std::move(record));
}

}  // namespace zt::server::kubelifecycle
