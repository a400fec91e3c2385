// Compute resources: standalone hosts and clusters.
#pragma once

#include <span>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {

class Datastore;
class HostSystem;
class ResourcePool;

// A compute resource (a standalone host's).
class ComputeResource : public Common {
 public:
  using Common::Common;

  // The resource's hosts with their names read in one second retrieval (none when there are no
  // hosts), in the answer's order, each with the inventory path <resource path>/<host name> (the
  // bare host name when the resource has no path).
  Result<std::vector<HostSystem>> Hosts(const Context& ctx) const;
  // The resource's datastores in the server's order (empty inventory and datacenter paths).
  Result<std::vector<Datastore>> Datastores(const Context& ctx) const;
  // The resource's root pool; an error when the server names none.
  Result<object::ResourcePool> ResourcePool(const Context& ctx) const;
  // ReconfigureComputeResource_Task with spec (a record of the ComputeResourceConfigSpec family).
  Result<Task> Reconfigure(const Context& ctx, const xml::Value& spec, bool modify) const;
};

inline ComputeResource NewComputeResource(trel25::ClientPtr c, MOR ref) {
  return ComputeResource(std::move(c), std::move(ref));
}

// A cluster: a compute resource of several hosts.
class ClusterComputeResource : public ComputeResource {
 public:
  using ComputeResource::ComputeResource;

  // The cluster's configurationEx; an error when the server returns another kind of record (or
  // none).
  Result<types::ClusterConfigInfoEx> Configuration(const Context& ctx) const;
  // AddHost_Task with the HostConnectSpec spec, into resourcePool when given.
  Result<Task> AddHost(const Context& ctx, const xml::Value& spec, bool asConnected,
                       const MOR* resourcePool = nullptr) const;
  // MoveInto_Task of the hosts, in the given order.
  Result<Task> MoveInto(const Context& ctx, std::span<const HostSystem> hosts) const;
  // PlaceVm with the PlacementSpec spec; the PlacementResult record.
  Result<xml::Value> PlaceVm(const Context& ctx, const xml::Value& spec) const;
};

inline ClusterComputeResource NewClusterComputeResource(trel25::ClientPtr c, MOR ref) {
  return ClusterComputeResource(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
