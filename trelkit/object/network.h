// Networks: standard, opaque and distributed port groups and distributed switches.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A standard network.
class Network : public Common {
 public:
  using Common::Common;
};

inline Network NewNetwork(trel25::ClientPtr c, MOR ref) {
  return Network(std::move(c), std::move(ref));
}

// A network managed outside the server.
class OpaqueNetwork : public Common {
 public:
  using Common::Common;
};

inline OpaqueNetwork NewOpaqueNetwork(trel25::ClientPtr c, MOR ref) {
  return OpaqueNetwork(std::move(c), std::move(ref));
}

// A port group of a distributed switch.
class DistributedVirtualPortgroup : public Common {
 public:
  using Common::Common;
};

inline DistributedVirtualPortgroup NewDistributedVirtualPortgroup(trel25::ClientPtr c, MOR ref) {
  return DistributedVirtualPortgroup(std::move(c), std::move(ref));
}

// A distributed virtual switch.
class DistributedVirtualSwitch : public Common {
 public:
  using Common::Common;
};

inline DistributedVirtualSwitch NewDistributedVirtualSwitch(trel25::ClientPtr c, MOR ref) {
  return DistributedVirtualSwitch(std::move(c), std::move(ref));
}

// The product's own distributed switch (made by NewReference).
class BrannixDistributedVirtualSwitch : public DistributedVirtualSwitch {
 public:
  using DistributedVirtualSwitch::DistributedVirtualSwitch;
};

}  // namespace zt::trelkit::object
