// Resource pools: the root pool of every cluster and standalone host and the child pools made
// below it, with their CPU and memory allocations; creating and reconfiguring child pools,
// destroying a pool (its VMs and child pools move one level up) and destroying a pool's children.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class Task;

class ResourcePool : public Object {
 public:
  explicit ResourcePool(xml::Value mo) : Object(std::move(mo)) {}

  const Operations& Ops() const override { return Table(); }
  // The operations of every pool: its own, then the rows that the libraries above add at their
  // start-up (CreateKitbox and ImportKitbox, InitVMs), before any call.
  static Operations& Table();

  xml::Value CreateResourcePool(Context& ctx, const xml::Value& req);
  xml::Value UpdateConfig(Context& ctx, const xml::Value& req);
  xml::Value DestroyTask(Context& ctx, const xml::Value& req);
  // DestroyChildren: a destroy task for each child pool (not the Kitboxes), made before the
  // answer and run in the background, so that callers on one pool never wait on each other's
  // tasks while holding it.
  xml::Value DestroyChildren(Context& ctx, const xml::Value& req);
  // The destroy task of this pool, not started. A pool no longer registered when it runs ends
  // it with ManagedObjectNotFound.
  std::shared_ptr<Task> destroyTask();

  // A new, unregistered child pool named name with the requested allocations (a ResourceConfigSpec
  // record) and this pool's owner. Refused with a DuplicateName fault record when a child pool of
  // this one has the name, with InvalidArgument "spec.cpuAllocation" / "spec.memoryAllocation"
  // when an allocation is not valid and complete (the CPU one tested first).
  std::expected<std::shared_ptr<ResourcePool>, xml::Value> createChild(std::string_view name,
                                                                       const xml::Value& spec) const;
};

// A new, unregistered pool: a copy of the host data's root pool ("Resources", its allocations
// and summary) with an empty reference value; CreateKitbox and CreateChildVM_Task disabled when
// the simulated service is a host agent.
std::shared_ptr<ResourcePool> NewResourcePool();

// The pool mirror record of a ResourcePool object; null for any other object (Kitboxes too).
xml::Value* asResourcePoolMO(Object* obj);

// Copies the reservation, limit and shares that source (a ResourceAllocationInfo) holds into
// target; expandableReservation and overheadLimit never. An invalid source (negative reservation,
// limit below -1, negative custom shares, an overhead limit) changes nothing and gives an
// InvalidArgument fault record naming "spec.<kind>Allocation"; an invalid value when all is well.
xml::Value updateResourceAllocation(std::string_view kind, const xml::Value& source, xml::Value& target);

// Whether an allocation is valid, and valid and complete (reservation, expandableReservation,
// limit and shares all given), as a new child pool needs it.
bool allocationValid(const xml::Value& alloc);
bool allocationComplete(const xml::Value& alloc);

}  // namespace zt::trelkit::simulator
