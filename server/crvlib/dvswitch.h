// The service's distributed-switch wrapper: the host members of a switch, its
// downlink port groups (each once, in order of first appearance among the non-uplink ports) and
// its uplink port groups.
//
//   auto s = crvlib::NewDistributedVirtualSwitch(c, ref);
//   auto pgs = s->GetDownlinkPortgroupMorefs(ctx);
#pragma once

#include <memory>
#include <vector>

#include "server/crvlib/common.h"
#include "trelkit/object/network.h"

namespace zt::server::crvlib {

class DistributedVirtualSwitch final : public types::DistributedVirtualSwitchIf {
 public:
  explicit DistributedVirtualSwitch(trelkit::object::DistributedVirtualSwitch s) : Object(std::move(s)) {}
  // Failures of the three are Idlang1ApiErrors around the SOAP error.
  Result<std::vector<MOR>> GetDownlinkPortgroupMorefs(const Context& ctx) const override;
  Result<std::vector<MOR>> GetHostMemberMorefs(const Context& ctx) const override;
  // Empty, with no error, when the switch has no configuration.
  Result<std::vector<MOR>> GetUplinkPortgroupMorefs(const Context& ctx) const override;
  trelkit::object::DistributedVirtualSwitch Object;
};

std::shared_ptr<DistributedVirtualSwitch> NewDistributedVirtualSwitch(trelkit::trel25::ClientPtr c, MOR ref);

}  // namespace zt::server::crvlib
