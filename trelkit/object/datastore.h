// Datastores and their browsers.
#pragma once

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// A datastore. DatacenterPath is the inventory path of its datacenter, empty when the wrapper was
// made from a bare reference.
class Datastore : public Common {
 public:
  using Common::Common;

  std::string DatacenterPath;
};

inline Datastore NewDatastore(trel25::ClientPtr c, MOR ref) {
  return Datastore(std::move(c), std::move(ref));
}

// The browser of a datastore's files.
class HostDatastoreBrowser : public Common {
 public:
  using Common::Common;
};

inline HostDatastoreBrowser NewHostDatastoreBrowser(trel25::ClientPtr c, MOR ref) {
  return HostDatastoreBrowser(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
