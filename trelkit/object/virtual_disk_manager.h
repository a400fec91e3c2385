// The virtual disk manager: virtual disk files on datastores.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The virtual disk manager.
class VirtualDiskManager : public Common {
 public:
  using Common::Common;
};

// The service content's virtualDiskManager.
inline VirtualDiskManager NewVirtualDiskManager(const trel25::ClientPtr& c) {
  return VirtualDiskManager(c, ServiceContentRef(c->ServiceContent.VirtualDiskManager));
}

}  // namespace zt::trelkit::object
