// Resource pools and application containers (virtual apps).
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A resource pool.
class ResourcePool : public Common {
 public:
  using Common::Common;
};

inline ResourcePool NewResourcePool(trel25::ClientPtr c, MOR ref) {
  return ResourcePool(std::move(c), std::move(ref));
}

// An application container: a resource pool with the container's own client and reference (every
// operation of ResourcePool applies to it).
class VirtualApp : public ResourcePool {
 public:
  using ResourcePool::ResourcePool;
};

inline VirtualApp NewVirtualApp(trel25::ClientPtr c, MOR ref) {
  return VirtualApp(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
