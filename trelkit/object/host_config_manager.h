// The configuration manager of a host: the way to its sub-managers.
#pragma once

#include "trelkit/object/host_system.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The configuration manager of a host: holds the host's own reference.
class HostConfigManager : public Common {
 public:
  using Common::Common;
};

inline HostConfigManager NewHostConfigManager(trel25::ClientPtr c, MOR host) {
  return HostConfigManager(std::move(c), std::move(host));
}

}  // namespace zt::trelkit::object
