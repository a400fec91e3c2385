// The extension manager: extensions registered with the server.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The extension manager.
class ExtensionManager : public Common {
 public:
  using Common::Common;
};

// The service content's extensionManager.
inline ExtensionManager NewExtensionManager(const trel25::ClientPtr& c) {
  return ExtensionManager(c, ServiceContentRef(c->ServiceContent.ExtensionManager));
}

}  // namespace zt::trelkit::object
