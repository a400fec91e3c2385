// Cluster compute resources: a compute resource grouping hosts, with a root resource pool, an
// environment browser and a cluster configuration (rules, groups and per-VM overrides); hosts are
// added by a task, the configuration is edited entry by entry, and a VM's placement is
// recommended on a random host and datastore of the cluster. The folder methods that create
// clusters and place VMs across clusters are here too.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class ClusterComputeResource : public Object {
 public:
  explicit ClusterComputeResource(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override;

  xml::Value RenameTask(Context& ctx, const xml::Value& req);
  xml::Value AddHostTask(Context& ctx, const xml::Value& req);
  xml::Value ReconfigureComputeResourceTask(Context& ctx, const xml::Value& req);
  xml::Value PlaceVm(Context& ctx, const xml::Value& req);
  xml::Value SetCustomValue(Context& ctx, const xml::Value& req);

  // The key of the next cluster rule (the first is 1; keys are never reused).
  int32_t nextRuleKey() { return ++ruleKey_; }

 private:
  std::atomic<int32_t> ruleKey_{0};
};

// A new cluster named name in folder, registered with its defaults (the requested
// ClusterConfigSpecEx is not read): an environment browser, the datacenter's first network, an
// empty summary, the default configuration (swap placement "vmDirectory", scheduler enabled) and
// a root pool owned by the cluster. A name that a child of the folder has is refused with a
// DuplicateName fault record naming that child (nothing made).
std::expected<std::shared_ptr<ClusterComputeResource>, xml::Value> CreateClusterComputeResource(
    Context& ctx, Folder& folder, std::string_view name, const xml::Value& spec);

// The configuration updaters of a reconfiguration: each walks its list of array-update specs of
// spec (a ClusterConfigSpecEx) in order against the configuration info (a ClusterConfigInfoEx)
// and gives the first failure's fault record (an invalid value when every entry applied).
xml::Value updateRules(ClusterComputeResource& cluster, xml::Value& info, const xml::Value& spec);
xml::Value updateGroups(xml::Value& info, const xml::Value& spec);
xml::Value updateOverridesWARDIS(xml::Value& info, const xml::Value& spec);
xml::Value updateOverridesLOADWISE(xml::Value& info, const xml::Value& spec);
xml::Value updateOverridesVmOrchestration(xml::Value& info, const xml::Value& spec);

// Folder methods: CreateClusterEx (needs the child types "ComputeResource" and "Folder") and
// PlaceVmsXCluster (on the root folder only).
// Counts a host's hardware summary (cpuMhz, memorySize, cores, threads) into a compute resource
// summary (sign 1, also marking it green) or out of it (sign -1); CPU capacity is the host's
// clock alone.
void CountHostSummary(xml::Value& summary, const xml::Value* hw, int sign);

xml::Value CreateClusterEx(Context& ctx, Folder& folder, const xml::Value& req);
xml::Value PlaceVmsXCluster(Context& ctx, Folder& folder, const xml::Value& req);

}  // namespace zt::trelkit::simulator
