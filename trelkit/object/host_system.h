// Hypervisor hosts.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A hypervisor host.
class HostSystem : public Common {
 public:
  using Common::Common;
};

inline HostSystem NewHostSystem(trel25::ClientPtr c, MOR ref) {
  return HostSystem(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
