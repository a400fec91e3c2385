// The file manager: datastore files and folders.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The file manager.
class FileManager : public Common {
 public:
  using Common::Common;
};

// The service content's fileManager.
inline FileManager NewFileManager(const trel25::ClientPtr& c) {
  return FileManager(c, ServiceContentRef(c->ServiceContent.FileManager));
}

}  // namespace zt::trelkit::object
