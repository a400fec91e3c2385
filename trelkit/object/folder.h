// Folders and datastore clusters (storage pods): the containers of the inventory.
//
//   object::Folder root = object::NewRootFolder(client);
//   ZT_TRY(std::vector<object::Reference> children, root.Children(ctx));
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {

class ClusterComputeResource;
class Datacenter;
class HostSystem;
class ResourcePool;
class StoragePod;

// A folder of the inventory.
class Folder : public Common {
 public:
  using Common::Common;

  // The folder's childEntity, each child as the wrapper of its kind (NewReference, empty
  // inventory path) in the server's order. A child of a kind that has no wrapper is left out.
  Result<std::vector<object::Reference>> Children(const Context& ctx) const;
  // CreateDatacenter; none (and no error) when the server's answer holds no response element.
  Result<std::optional<Datacenter>> CreateDatacenter(const Context& ctx, const std::string& name) const;
  // CreateClusterEx with the ClusterConfigSpecEx spec; none (and no error) when the server's
  // answer holds no response element.
  Result<std::optional<ClusterComputeResource>> CreateCluster(const Context& ctx, const std::string& name,
                                                              const xml::Value& spec) const;
  // CreateFolder.
  Result<Folder> CreateFolder(const Context& ctx, const std::string& name) const;
  // CreateStoragePod.
  Result<StoragePod> CreateStoragePod(const Context& ctx, const std::string& name) const;
  // AddStandaloneHost_Task with the HostConnectSpec spec and, when given (a record of the
  // ComputeResourceConfigSpec family), the compute resource's configuration.
  Result<Task> AddStandaloneHost(const Context& ctx, const xml::Value& spec, bool addConnected,
                                 const xml::Value& compResSpec = {}) const;
  // CreateVM_Task with the VirtualMachineConfigSpec config in pool, on host when given.
  Result<Task> CreateVM(const Context& ctx, const xml::Value& config, const ResourcePool& pool,
                        const HostSystem* host = nullptr) const;
  // RegisterVM_Task of the configuration file path; name is sent only when not empty, pool and
  // host only when given.
  Result<Task> RegisterVM(const Context& ctx, const std::string& path, const std::string& name, bool asTemplate,
                          const ResourcePool* pool = nullptr, const HostSystem* host = nullptr) const;
  // CreateDVS_Task with the DVSCreateSpec spec.
  Result<Task> CreateDVS(const Context& ctx, const xml::Value& spec) const;
  // MoveIntoFolder_Task of the listed entities.
  Result<Task> MoveInto(const Context& ctx, std::span<const MOR> list) const;
  // PlaceVmsXCluster.
  Result<types::PlaceVmsXClusterResult> PlaceVmsXCluster(const Context& ctx,
                                                         const types::PlaceVmsXClusterSpec& spec) const;
};

inline Folder NewFolder(trel25::ClientPtr c, MOR ref) {
  return Folder(std::move(c), std::move(ref));
}

// The service content's root folder, with the inventory path "/".
inline Folder NewRootFolder(const trel25::ClientPtr& c) {
  Folder f(c, c->ServiceContent.RootFolder);
  f.SetInventoryPath("/");
  return f;
}

// A datastore cluster: a folder of datastores with the pod's own client and reference (every
// operation of Folder applies to it).
class StoragePod : public Folder {
 public:
  using Folder::Folder;
};

inline StoragePod NewStoragePod(trel25::ClientPtr c, MOR ref) {
  return StoragePod(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
