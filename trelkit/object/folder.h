// Folders and datastore clusters (storage pods): the containers of the inventory.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A folder of the inventory.
class Folder : public Common {
 public:
  using Common::Common;
};

inline Folder NewFolder(trel25::ClientPtr c, MOR ref) {
  return Folder(std::move(c), std::move(ref));
}

// The service content's root folder, with the inventory path "/".
inline Folder NewRootFolder(const trel25::ClientPtr& c) {
  Folder f(c, c->ServiceContent.RootFolder);
  f.SetInventoryPath("/");
  return f;
}

// A datastore cluster: a folder of datastores with the pod's own client and reference (every
// operation of Folder applies to it).
class StoragePod : public Folder {
 public:
  using Folder::Folder;
};

inline StoragePod NewStoragePod(trel25::ClientPtr c, MOR ref) {
  return StoragePod(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
