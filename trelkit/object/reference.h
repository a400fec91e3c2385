// References to managed objects: the interface of anything that yields one, the factory that turns
// an inventory entity's reference into its wrapper, and the parser of the text form.
//
//   ZT_TRY(object::Reference ref, object::NewReference(client, mor));
//   if (auto vm = std::dynamic_pointer_cast<const object::VirtualMachine>(ref)) { ... }
//
// Inside the wrapper classes the name Reference is the member function that gives the object's
// reference; write object::Reference there for the interface handle.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/errors/errors.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::object {

class Common;

namespace types = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
using MOR = types::ManagedObjectReference;

// Anything that yields a managed-object reference: every wrapper (through Common), the lease, and
// plain references and mirror records through ReferenceOf.
class ReferenceIf {
 public:
  virtual ~ReferenceIf() = default;
  virtual MOR Reference() const = 0;
};

// A handle of anything that yields a reference; lists of mixed wrappers are lists of these.
using Reference = std::shared_ptr<const ReferenceIf>;

// A plain reference as a Reference.
Reference ReferenceOf(const MOR& ref);
// A mirror record as a Reference: its own reference (`Self`).
Reference ReferenceOf(const xml::Value& mirror);

// The wrapper of an inventory entity's reference, by exact type name: Folder, StoragePod,
// Datacenter, ComputeResource, ClusterComputeResource, ResourcePool, VirtualApp, HostSystem,
// VirtualMachine, Datastore, Network, OpaqueNetwork, DistributedVirtualPortgroup,
// DistributedVirtualSwitch, BrannixDistributedVirtualSwitch; each made with c and ref and an empty
// inventory path. Any other type name is the error "Unknown managed entity: " followed by the name
// (never an abort: callers that walk server answers skip such entries).
Result<Reference> NewReference(const trel25::ClientPtr& c, const MOR& ref);
// The wrapper NewReference makes, not yet shared: its maker may set the inventory path (and a
// datastore's DatacenterPath) before handing it out as a Reference. Same kinds, same error.
Result<std::shared_ptr<Common>> NewWrapper(const trel25::ClientPtr& c, const MOR& ref);

// The reference of the text form "Type:Value" (split at the first ":", the value may hold more);
// none for a text without ":" or whose type is not a registered managed-object kind.
std::optional<MOR> ReferenceFromString(std::string_view s);

}  // namespace zt::trelkit::object
