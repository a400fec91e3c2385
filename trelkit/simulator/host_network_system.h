// The network system of a simulated host: the host's standard virtual switches and port groups.
// Adding a port group also makes a network of that name in the network folder of the host's
// datacenter; removing it takes that network out again.
#pragma once

#include <memory>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class HostNetworkSystem : public Object {
 public:
  HostNetworkSystem(xml::Value mo, std::weak_ptr<Object> host);

  const Operations& Ops() const override;

  xml::Value AddVirtualSwitch(Context& ctx, const xml::Value& req);
  xml::Value RemoveVirtualSwitch(Context& ctx, const xml::Value& req);
  xml::Value AddPortGroup(Context& ctx, const xml::Value& req);
  xml::Value RemovePortGroup(Context& ctx, const xml::Value& req);
  xml::Value UpdateNetworkConfig(Context& ctx, const xml::Value& req);
  xml::Value QueryNetworkHint(Context& ctx, const xml::Value& req);
  // The host's virtual NICs (networkInfo.vnic). AddVirtualNic: on an existing port group that has
  // none yet (NotFound, AlreadyExists); answers the new device ("hvkN", the lowest N free).
  // UpdateVirtualNic replaces the settings of a device (NotFound), keeping its port group;
  // RemoveVirtualNic takes it out (NotFound). The host's virtual-NIC manager follows each change.
  xml::Value AddVirtualNic(Context& ctx, const xml::Value& req);
  xml::Value UpdateVirtualNic(Context& ctx, const xml::Value& req);
  xml::Value RemoveVirtualNic(Context& ctx, const xml::Value& req);

  // The host that owns the system (null once it is gone).
  std::shared_ptr<Object> Host() const { return host_.lock(); }
  // The network folder of the datacenter above the host; null when the host is not (or no
  // longer) below a datacenter with a network folder.
  std::shared_ptr<Folder> folder() const;
  // The system's virtual NICs become a copy of the host's configuration's (once the host is
  // configured; before the system is shared).
  void copyHostVnics();

 private:
  std::weak_ptr<Object> host_;
};

// A new network system of host (not registered): one switch "vSwitch0" listing "VM Network", and
// its own copy of the port groups of the host's configuration (and of its virtual NICs, with
// copyHostVnics).
ObjectPtr NewHostNetworkSystem(const std::shared_ptr<Object>& host);

}  // namespace zt::trelkit::simulator
