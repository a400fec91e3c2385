// Hypervisor hosts.
#pragma once

#include <cstdint>
#include <vector>

#include "trelkit/internal/hostsystem.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

class HostConfigManager;
class ResourcePool;

// A hypervisor host.
class HostSystem : public Common {
 public:
  using Common::Common;

  // The host's configuration manager (this host's client and reference); no call to the server.
  HostConfigManager ConfigManager() const;
  // The root pool of the host's compute resource: "parent" of the host, then "resourcePool" of
  // that parent ("unknown host parent type: %s" for a parent of another kind).
  Result<object::ResourcePool> ResourcePool(const Context& ctx) const;
  // The addresses of the host's selected "management" virtual NICs, in configuration order (empty
  // when the host reports no virtual-NIC manager information).
  Result<std::vector<internal::IPAddress>> ManagementIPs(const Context& ctx) const;
  // DisconnectHost_Task.
  Result<Task> Disconnect(const Context& ctx) const;
  // ReconnectHost_Task with the HostConnectSpec cnxSpec and the HostSystemReconnectSpec
  // reconnectSpec, each left out when absent (no value).
  Result<Task> Reconnect(const Context& ctx, const xml::Value& cnxSpec = {},
                         const xml::Value& reconnectSpec = {}) const;
  // EnterMaintenanceMode_Task: evacuatePoweredOffVms always sent, the HostMaintenanceSpec spec
  // only when given.
  Result<Task> EnterMaintenanceMode(const Context& ctx, std::int32_t timeout, bool evacuate,
                                    const xml::Value& spec = {}) const;
  // ExitMaintenanceMode_Task.
  Result<Task> ExitMaintenanceMode(const Context& ctx, std::int32_t timeout) const;
};

inline HostSystem NewHostSystem(trel25::ClientPtr c, MOR ref) {
  return HostSystem(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
