// The virtual disk manager: virtual disk files on datastores, named by datastore paths
// ("[ds1] vm1/disk.plattimg").
//
// Datacenter arguments are optional: a given datacenter's reference goes into the request's
// datacenter field, none (nullptr) leaves the field out. Task results are waited on by the caller;
// only QueryVirtualDiskInfo waits for its own task. Errors of the server, the transport and the
// task come back unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trelkit/object/internal_records.h"
#include "trelkit/object/task.h"

namespace zt::trelkit::object {

class Datacenter;

// The virtual disk manager.
class VirtualDiskManager : public Common {
 public:
  using Common::Common;

  // CopyVirtualDisk_Task; destSpec (a record of the VirtualDiskSpec family) is left out when it
  // has no type (xml::Value()); force is always written.
  Result<Task> CopyVirtualDisk(const Context& ctx, const std::string& sourceName,
                               const Datacenter* sourceDatacenter, const std::string& destName,
                               const Datacenter* destDatacenter, const xml::Value& destSpec,
                               bool force) const;
  // CreateVirtualDisk_Task with spec, any record of the VirtualDiskSpec family.
  Result<Task> CreateVirtualDisk(const Context& ctx, const std::string& name, const Datacenter* datacenter,
                                 const xml::Value& spec) const;
  // MoveVirtualDisk_Task; force is always written, no profile is sent.
  Result<Task> MoveVirtualDisk(const Context& ctx, const std::string& sourceName,
                               const Datacenter* sourceDatacenter, const std::string& destName,
                               const Datacenter* destDatacenter, bool force) const;
  // DeleteVirtualDisk_Task.
  Result<Task> DeleteVirtualDisk(const Context& ctx, const std::string& name, const Datacenter* dc) const;
  // InflateVirtualDisk_Task.
  Result<Task> InflateVirtualDisk(const Context& ctx, const std::string& name, const Datacenter* dc) const;
  // ShrinkVirtualDisk_Task; copy is written only when given.
  Result<Task> ShrinkVirtualDisk(const Context& ctx, const std::string& name, const Datacenter* dc,
                                 std::optional<bool> copy = std::nullopt) const;
  // QueryVirtualDiskUuid: the disk's UUID ("" when the answer holds none).
  Result<std::string> QueryVirtualDiskUuid(const Context& ctx, const std::string& name,
                                           const Datacenter* dc) const;
  // SetVirtualDiskUuid.
  Status SetVirtualDiskUuid(const Context& ctx, const std::string& name, const Datacenter* dc,
                            const std::string& uuid) const;

  // The in-house disk information query: QueryVirtualDiskInfo_Task, then a wait for its task
  // (no progress sink). The task's ArrayOfVirtualDiskInfo, as a list (empty when it holds none).
  // An answer without a response element, and a task result that is absent or of another type,
  // are errors.
  Result<std::vector<VirtualDiskInfo>> QueryVirtualDiskInfo(const Context& ctx, const std::string& name,
                                                            const Datacenter* dc, bool includeParents) const;
  // The in-house CreateChildDisk_Task: a child disk name (in datacenter dc) of the parent disk
  // (in pdc), a linked clone when linked. The task is not waited for.
  Result<Task> CreateChildDisk(const Context& ctx, const std::string& parent, const Datacenter* pdc,
                               const std::string& name, const Datacenter* dc, bool linked) const;
};

// The service content's virtualDiskManager.
inline VirtualDiskManager NewVirtualDiskManager(const trel25::ClientPtr& c) {
  return VirtualDiskManager(c, ServiceContentRef(c->ServiceContent.VirtualDiskManager));
}

}  // namespace zt::trelkit::object
