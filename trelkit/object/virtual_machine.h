// Virtual machines.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A virtual machine (or template).
class VirtualMachine : public Common {
 public:
  using Common::Common;
};

inline VirtualMachine NewVirtualMachine(trel25::ClientPtr c, MOR ref) {
  return VirtualMachine(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
