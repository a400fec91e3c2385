// The in-house operations on hypervisor hosts.
#pragma once

#include <optional>

#include "trelkit-internal/trel25/types/typed.h"
#include "trelkit/object/host_system.h"

namespace zt::trelkit::internal::object::host {

namespace object = ::zt::trelkit::object;
namespace xtypes = ::zt::trelkit_internal::trel25::types;

// A host with the in-house extension's operations.
class HostSystem : public object::HostSystem {
 public:
  using object::HostSystem::HostSystem;
  explicit HostSystem(object::HostSystem h) : object::HostSystem(std::move(h)) {}

  // RetrieveInternalConfigManager: the host's internal configuration manager (with the
  // reference of its node-agent manager), none when the answer carries no record.
  Result<std::optional<xtypes::HostInternalConfigManager>> RetrieveInternalConfigManager(
      const object::Context& ctx) const;
};

inline HostSystem NewHostSystem(trel25::ClientPtr c, object::MOR ref) {
  return HostSystem(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::internal::object::host
