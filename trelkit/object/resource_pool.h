// Resource pools and application containers (virtual apps).
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::xferlink {
class Lease;
}  // namespace zt::trelkit::xferlink

namespace zt::trelkit::object {

class Folder;
class HostSystem;
class VirtualApp;

// A resource pool.
class ResourcePool : public Common {
 public:
  using Common::Common;

  // The pool's owner (its compute resource or container) as the wrapper of its kind.
  Result<object::Reference> Owner(const Context& ctx) const;
  // ImportKitbox with spec (a record of the ImportSpec family), into folder and onto host when
  // given; the lease of the import.
  Result<xferlink::Lease> ImportKitbox(const Context& ctx, const xml::Value& spec, const Folder* folder = nullptr,
                                       const HostSystem* host = nullptr) const;
  // CreateResourcePool of a child pool with the ResourceConfigSpec spec.
  Result<ResourcePool> Create(const Context& ctx, const std::string& name, const xml::Value& spec) const;
  // CreateKitbox of a child container with the ResourceConfigSpec resSpec and the
  // KitboxConfigSpec configSpec, its VMs in vmFolder when given.
  Result<VirtualApp> CreateKitbox(const Context& ctx, const std::string& name, const xml::Value& resSpec,
                                  const xml::Value& configSpec, const Folder* vmFolder = nullptr) const;
  // UpdateConfig: name is sent only when not empty, config (a ResourceConfigSpec) only when
  // given. A config without entity goes out as a copy naming this pool; the caller's is unchanged.
  Status UpdateConfig(const Context& ctx, const std::string& name, const xml::Value& config = {}) const;
  // DestroyChildren.
  Status DestroyChildren(const Context& ctx) const;
};

inline ResourcePool NewResourcePool(trel25::ClientPtr c, MOR ref) {
  return ResourcePool(std::move(c), std::move(ref));
}

// An application container: a resource pool with the container's own client and reference (every
// operation of ResourcePool applies to it, except UpdateConfig, which it replaces).
class VirtualApp : public ResourcePool {
 public:
  using ResourcePool::ResourcePool;

  // CreateChildVM_Task with the VirtualMachineConfigSpec config, on host when given.
  Result<Task> CreateChildVM(const Context& ctx, const xml::Value& config, const HostSystem* host = nullptr) const;
  // UpdateKitboxConfig with the KitboxConfigSpec spec.
  Status UpdateConfig(const Context& ctx, const xml::Value& spec) const;
  // PowerOnKitbox_Task.
  Result<Task> PowerOn(const Context& ctx) const;
  // PowerOffKitbox_Task.
  Result<Task> PowerOff(const Context& ctx, bool force) const;
  // SuspendKitbox_Task.
  Result<Task> Suspend(const Context& ctx) const;
  // CloneKitbox_Task to target with the KitboxCloneSpec spec.
  Result<Task> Clone(const Context& ctx, const std::string& name, const MOR& target, const xml::Value& spec) const;
};

inline VirtualApp NewVirtualApp(trel25::ClientPtr c, MOR ref) {
  return VirtualApp(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
