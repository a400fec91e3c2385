#include "trelkit/simulator/inventory.h"

#include <mutex>

#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"

namespace zt::trelkit::simulator {

void InitInventory() {
  static std::once_flag once;
  std::call_once(once, [] {
    Init();
    RegisterServiceHandler("/folder/", ServeDatastore, true);
  });
}

}  // namespace zt::trelkit::simulator
