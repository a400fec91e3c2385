// Kitbox apps: a resource pool ("VirtualApp") that also carries a VM folder and an application
// configuration. Pools and Kitboxes make Kitboxes (CreateKitbox) and import VMs behind a transfer
// lease (ImportKitbox); a Kitbox also creates VMs in its folder (CreateChildVM_Task) and clones
// itself with its VMs (CloneKitbox_Task).
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/resource_pool.h"

namespace zt::trelkit::simulator {

class VirtualApp : public ResourcePool {
 public:
  explicit VirtualApp(xml::Value mo) : ResourcePool(std::move(mo)) {}
  const Operations& Ops() const override;

  xml::Value CreateChildVMTask(Context& ctx, const xml::Value& req);
  xml::Value CloneKitboxTask(Context& ctx, const xml::Value& req);
};

// The pool operations of both kinds (pool: a ResourcePool or a VirtualApp).
xml::Value CreateKitbox(ResourcePool& pool, Context& ctx, const xml::Value& req);
xml::Value ImportKitbox(ResourcePool& pool, Context& ctx, const xml::Value& req);

}  // namespace zt::trelkit::simulator
