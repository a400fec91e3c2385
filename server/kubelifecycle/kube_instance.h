// The supervisor instance as the catalog, the supervisor lookups and the clusters list see it: its
// identifiers, its placement, its restore flag and its cluster information report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/lifecycle/instanceconfig/deployment_target.h"
#include "server/rellum/corvel/namespace_management/types.h"

namespace zt::server::kubelifecycle {

using ClustersInfo = rellum::corvel::namespace_management::ClustersInfo;

// The supervisor id.
using InstanceID = std::string;

// The desired configuration, as far as the catalog reads it.
struct KubeInstanceConfig {
  std::string ClusterID;
  std::string InstanceID;
  std::string NetworkProvider;
  lifecycle::instanceconfig::DeploymentTarget DeploymentTarget;
};

// The compute-cluster ids of a deployment target, of every zone, sorted.
std::vector<std::string> ClusterValues(const lifecycle::instanceconfig::DeploymentTarget& target);

class KubeInstance {
 public:
  virtual ~KubeInstance() = default;
  virtual std::string GetInstanceID() const = 0;
  // A copy taken under the instance's read lock.
  virtual KubeInstanceConfig GetKubeInstanceConfig() const = 0;
  virtual std::string GetClusterID() const = 0;
  // The API server's address, "" until known.
  virtual std::string GetKubeAPIServerID() const = 0;
  // Set while the supervisor reconciles after a restore of the management server.
  virtual bool IsRestoreReconcile() const = 0;
  virtual std::string GetCreationTimeStr() const = 0;
  virtual std::string GetClusterSize() const = 0;
  virtual std::string GetClusterVersion() const = 0;
  virtual std::string GetNetworkProvider() const = 0;
  virtual Result<ClustersInfo> GetClusterInfo(const Context& ctx) const = 0;
};

using KubeInstancePtr = std::shared_ptr<KubeInstance>;

// What a supervisor's row keeps of the values read here.
struct KubeInstanceRecord {
  KubeInstanceConfig Config;
  std::string State;          // "APPLY" or "REMOVE"
  std::string ClusterVersion;
  std::int64_t CreationTime = 0;  // Unix seconds
  std::string MasterMgmtIP;
  std::string SizeHint;
  bool RestoreReconcile = false;
};

// An instance over a record; its information report is made from the record alone.
KubeInstancePtr NewKubeInstanceFromRecord(KubeInstanceRecord record);

}  // namespace zt::server::kubelifecycle
