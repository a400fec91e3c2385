// Datacenters.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A datacenter of the inventory.
class Datacenter : public Common {
 public:
  using Common::Common;
};

inline Datacenter NewDatacenter(trel25::ClientPtr c, MOR ref) {
  return Datacenter(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
