#include "trelkit/object/reference.h"

#include <functional>
#include <string>
#include <unordered_map>

#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/network.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/trel25/mo/mo.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;

class plainReference final : public ReferenceIf {
 public:
  explicit plainReference(MOR ref) : ref_(std::move(ref)) {}
  MOR Reference() const override { return ref_; }

 private:
  MOR ref_;
};

template <class W>
std::shared_ptr<Common> Make(const trel25::ClientPtr& c, const MOR& ref) {
  return std::make_shared<W>(c, ref);
}

using Maker = std::shared_ptr<Common> (*)(const trel25::ClientPtr&, const MOR&);

// The wrapper kind of every inventory entity type.
const std::unordered_map<std::string_view, Maker>& Makers() {
  static const std::unordered_map<std::string_view, Maker> m = {
      {"Folder", &Make<Folder>},
      {"StoragePod", &Make<StoragePod>},
      {"Datacenter", &Make<Datacenter>},
      {"ComputeResource", &Make<ComputeResource>},
      {"ClusterComputeResource", &Make<ClusterComputeResource>},
      {"ResourcePool", &Make<ResourcePool>},
      {"VirtualApp", &Make<VirtualApp>},
      {"HostSystem", &Make<HostSystem>},
      {"VirtualMachine", &Make<VirtualMachine>},
      {"Datastore", &Make<Datastore>},
      {"Network", &Make<Network>},
      {"OpaqueNetwork", &Make<OpaqueNetwork>},
      {"DistributedVirtualPortgroup", &Make<DistributedVirtualPortgroup>},
      {"DistributedVirtualSwitch", &Make<DistributedVirtualSwitch>},
      {"BrannixDistributedVirtualSwitch", &Make<BrannixDistributedVirtualSwitch>},
  };
  return m;
}

}  // namespace

object::Reference ReferenceOf(const MOR& ref) {
  return std::make_shared<const plainReference>(ref);
}

object::Reference ReferenceOf(const xml::Value& mirror) {
  return std::make_shared<const plainReference>(mo::Reference(mirror));
}

Result<std::shared_ptr<Common>> NewWrapper(const trel25::ClientPtr& c, const MOR& ref) {
  auto it = Makers().find(ref.Type);
  if (it == Makers().end()) return errors::Failf("Unknown managed entity: {}", ref.Type);
  return it->second(c, ref);
}

Result<object::Reference> NewReference(const trel25::ClientPtr& c, const MOR& ref) {
  ZT_TRY(std::shared_ptr<Common> w, NewWrapper(c, ref));
  return object::Reference(std::move(w));
}

std::optional<MOR> ReferenceFromString(std::string_view s) {
  MOR ref;
  if (!ref.FromString(s)) return std::nullopt;
  if (mo::Lookup(ref.Type) == nullptr) return std::nullopt;
  return ref;
}

}  // namespace zt::trelkit::object
