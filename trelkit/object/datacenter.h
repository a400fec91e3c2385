// Datacenters.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "trelkit/object/folder.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

// The four folders of a datacenter, with the inventory paths "/<datacenter>/vm", ".../host",
// ".../datastore" and ".../network".
struct DatacenterFolders {
  Folder VmFolder;
  Folder HostFolder;
  Folder DatastoreFolder;
  Folder NetworkFolder;
};

// A datacenter of the inventory.
class Datacenter : public Common {
 public:
  using Common::Common;

  // The datacenter's name and folders in one retrieval. The paths are built from the name the
  // server returns, directly under "/", whatever the datacenter's own inventory path.
  Result<DatacenterFolders> Folders(const Context& ctx) const;
  // Powers the VMs on. On a management server: one PowerOnMultiVM_Task on the datacenter with the
  // options (records of the OptionValue family; left out when none), whose Task is returned. On a
  // single host: PowerOnVM_Task of each VM in turn, each waited for; a VM that was already on
  // (InvalidPowerState) is passed over, any other failure (a refused call, a task's fault, a wait
  // that ended without a final state) is returned at once. The single-host path gives no Task.
  Result<std::optional<Task>> PowerOnVM(const Context& ctx, std::span<const MOR> vms,
                                        std::span<const xml::Value> options = {}) const;
};

inline Datacenter NewDatacenter(trel25::ClientPtr c, MOR ref) {
  return Datacenter(std::move(c), std::move(ref));
}

}  // namespace zt::trelkit::object
