#include "trelkit/simulator/vm_reconfigure.h"

namespace zt::trelkit::simulator {

void addVmReconfigureOperations(Operations&) {}

}  // namespace zt::trelkit::simulator
