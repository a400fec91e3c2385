// The process-wide registry of supervisors: found by supervisor id, by any compute cluster of
// their deployment target, or by API-server id.
//
// Lock order: the catalog's lock first, an instance's second; while holding its lock the catalog
// calls only GetInstanceID, GetKubeInstanceConfig, GetClusterID and GetKubeAPIServerID.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "server/kubelifecycle/kube_instance.h"

namespace zt::server::kubelifecycle {

// The catalog as the API implementations use it.
class KubeCataloger {
 public:
  virtual ~KubeCataloger() = default;
  virtual bool AddNew(const KubeInstancePtr& instance) = 0;
  virtual std::optional<KubeInstancePtr> Get(const std::string& cluster_id) const = 0;
  virtual std::optional<KubeInstancePtr> GetByAPIServerID(const std::string& api_server_id) const = 0;
  virtual std::optional<KubeInstancePtr> GetBySupervisorID(const InstanceID& id) const = 0;
  virtual std::vector<KubeInstancePtr> List() const = 0;
  virtual std::map<InstanceID, KubeInstancePtr> ListBySupervisorID() const = 0;
  virtual std::optional<KubeInstancePtr> Remove(const InstanceID& id) = 0;
};

class KubeInstanceCatalog final : public KubeCataloger {
 public:
  // count receives the number of supervisors after every change ("clusters.current").
  using CountSink = std::function<void(std::int64_t count)>;

  KubeInstanceCatalog() = default;

  // Refuses (false) an id already held or an instance naming a cluster another supervisor holds.
  bool AddNew(const KubeInstancePtr& instance) override;
  // A duplicate id is reported as an unexpected error and replaced; a cluster held by another
  // supervisor is an invalid-argument error "corvel.zeltor.zones.alreadyenabled" naming the holder
  // and its zone.
  Status AddNewWithClusterCheck(const Context& ctx, const KubeInstancePtr& instance);
  std::optional<KubeInstancePtr> Get(const std::string& cluster_id) const override;
  std::optional<KubeInstancePtr> GetByAPIServerID(const std::string& api_server_id) const override;
  std::optional<KubeInstancePtr> GetBySupervisorID(const InstanceID& id) const override;
  std::vector<KubeInstancePtr> List() const override;
  std::map<InstanceID, KubeInstancePtr> ListBySupervisorID() const override;
  std::optional<KubeInstancePtr> Remove(const InstanceID& id) override;
  void RemoveAll();

  void SetCountSink(CountSink sink);

  // The telemetry record of collector "ZELTOR", key "cluster"; false when it cannot be encoded.
  std::pair<std::string, bool> GetTelemetryJSON() const;

 private:
  // The instance holding cluster_id and the zone in which it holds it; the caller holds mu_.
  std::optional<std::pair<KubeInstancePtr, std::string>> findByCluster(const std::string& cluster_id) const;
  void countChanged();

  mutable platform::sync::RWMutex mu_{"KubeInstanceCatalog"};
  // Insertion order is kept, so walks and lists are stable.
  std::vector<std::pair<InstanceID, KubeInstancePtr>> supervisorMap_;
  CountSink count_sink_;
};

// The one catalog of the process.
KubeInstanceCatalog& Catalog();

}  // namespace zt::server::kubelifecycle
