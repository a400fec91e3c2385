// The file manager: datastore files and folders.
#pragma once

#include <string>

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

class Datacenter;

// The file manager. Names are '[datastore] path' texts; a datacenter is sent only when one is
// given; the force and create-parents flags are always sent.
class FileManager : public Common {
 public:
  using Common::Common;

  // CopyDatastoreFile_Task.
  Result<Task> CopyDatastoreFile(const Context& ctx, const std::string& sourceName, const Datacenter* sourceDc,
                                 const std::string& destinationName, const Datacenter* destinationDc,
                                 bool force) const;
  // MoveDatastoreFile_Task.
  Result<Task> MoveDatastoreFile(const Context& ctx, const std::string& sourceName, const Datacenter* sourceDc,
                                 const std::string& destinationName, const Datacenter* destinationDc,
                                 bool force) const;
  // DeleteDatastoreFile_Task.
  Result<Task> DeleteDatastoreFile(const Context& ctx, const std::string& name, const Datacenter* dc) const;
  // MakeDirectory.
  Status MakeDirectory(const Context& ctx, const std::string& name, const Datacenter* dc,
                       bool createParentDirectories) const;
};

// The service content's fileManager.
inline FileManager NewFileManager(const trel25::ClientPtr& c) {
  return FileManager(c, ServiceContentRef(c->ServiceContent.FileManager));
}

}  // namespace zt::trelkit::object
