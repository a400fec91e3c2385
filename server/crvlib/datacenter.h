// The service's datacenter wrapper and the distributed-switch manager: the power-on
// of one VM through the cluster's placement, waited for to its end, and the port-group lookup.
//
//   auto dc = crvlib::NewDatacenter(c, ref);
//   ZT_CHECK(dc->PowerOnVMWait(ctx, vm));
#pragma once

#include <memory>
#include <span>
#include <string>

#include "server/crvlib/common.h"
#include "trelkit/object/datacenter.h"

namespace zt::server::crvlib {

class Datacenter final : public commonOver<types::DatacenterIf, trelkit::object::Datacenter> {
 public:
  explicit Datacenter(trelkit::object::Datacenter d) : commonOver(Object), Object(std::move(d)) {}
  Result<std::shared_ptr<types::TaskIf>> PowerOnVM(const Context& ctx, std::span<const MOR> vms,
                                                   std::span<const xml::Value> options) const override;
  // The one attempt's own task waited for; a VM not attempted gives its fault as a task error; a
  // placement that needs approval or gave nothing fails with its message.
  Status PowerOnVMWait(const Context& ctx, const MOR& vm) const override;
  trelkit::object::Datacenter Object;
};

std::shared_ptr<Datacenter> NewDatacenter(trelkit::trel25::ClientPtr c, MOR ref);

class DistributedVirtualSwitchManager final : public types::DistributedVirtualSwitchManagerIf {
 public:
  DistributedVirtualSwitchManager(trelkit::trel25::ClientPtr c, MOR ref) : c(std::move(c)), ref(std::move(ref)) {}
  Result<MOR> LookupPortGroup(const Context& ctx, const std::string& switchUuid,
                              const std::string& portgroupKey) const override;
  trelkit::trel25::ClientPtr c;
  MOR ref;
};

}  // namespace zt::server::crvlib
