#include "trelkit/simulator/vm_power.h"

namespace zt::trelkit::simulator {

VmContainerHooks& vmContainerHooks() {
  static VmContainerHooks hooks;
  return hooks;
}

void addVmPowerOperations(Operations&) {}

}  // namespace zt::trelkit::simulator
