// The virtual disk manager: virtual disk files on datastores.
#pragma once

#include <string>

#include "trelkit/object/task.h"

namespace zt::trelkit::object {

class Datacenter;

// The virtual disk manager. Disk names are '[datastore] path' texts; a datacenter is sent only
// when one is given.
class VirtualDiskManager : public Common {
 public:
  using Common::Common;

  // CopyVirtualDisk_Task; destSpec (a VirtualDiskSpec-family record, xml::Value() for none) is
  // left out when absent, force is always sent.
  Result<Task> CopyVirtualDisk(const Context& ctx, const std::string& sourceName, const Datacenter* sourceDc,
                               const std::string& destName, const Datacenter* destDc, const xml::Value& destSpec,
                               bool force) const;
  // MoveVirtualDisk_Task; force is always sent, no profile.
  Result<Task> MoveVirtualDisk(const Context& ctx, const std::string& sourceName, const Datacenter* sourceDc,
                               const std::string& destName, const Datacenter* destDc, bool force) const;
  // DeleteVirtualDisk_Task.
  Result<Task> DeleteVirtualDisk(const Context& ctx, const std::string& name, const Datacenter* dc) const;
};

// The service content's virtualDiskManager.
inline VirtualDiskManager NewVirtualDiskManager(const trel25::ClientPtr& c) {
  return VirtualDiskManager(c, ServiceContentRef(c->ServiceContent.VirtualDiskManager));
}

}  // namespace zt::trelkit::object
