// The virtual disk manager: a simulated disk is a pair of empty files in a datastore directory,
// the descriptor named by the disk's datastore path ("[ds1] vm1/disk.plattimg") and the flat
// extent beside it ("disk-flat.plattimg"). Every operation handles the flat extent first and the
// descriptor second, through the file manager's resolution and file operations. Disk UUIDs are
// derived from the file name and never stored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualDiskManager : public Object {
 public:
  explicit VirtualDiskManager(xml::Value mo) : Object(std::move(mo)) {}
  // A new, unregistered disk manager with the reference ("VirtualDiskManager", "VirtualDiskManager").
  static std::shared_ptr<VirtualDiskManager> New();

  const Operations& Ops() const override;

  xml::Value CreateVirtualDiskTask(Context& ctx, const xml::Value& req);
  xml::Value DeleteVirtualDiskTask(Context& ctx, const xml::Value& req);
  xml::Value MoveVirtualDiskTask(Context& ctx, const xml::Value& req);
  xml::Value CopyVirtualDiskTask(Context& ctx, const xml::Value& req);
  xml::Value QueryVirtualDiskUuid(Context& ctx, const xml::Value& req);
  xml::Value SetVirtualDiskUuid(Context& ctx, const xml::Value& req);
};

inline const MOR kVirtualDiskManagerRef{"VirtualDiskManager", "VirtualDiskManager"};

// Creates ("create"), truncates ("replace") or checks ("": verify only) the two files of the disk
// name (a datastore path) in datacenter dc. No value on success, else the fault record
// (the file manager's resolution faults, FileAlreadyExists, FileNotFound, CannotCreateFile).
xml::Value vdmCreateVirtualDisk(std::string_view fileOperation, const std::optional<MOR>& dc, std::string_view name);
// The same over a request record holding Name and Datacenter (CreateVirtualDisk_Task).
xml::Value vdmCreateVirtualDisk(std::string_view fileOperation, const xml::Value& req);

// The disk UUID of a file: the name-based UUID of "<type>:<value>" of dc (when given) followed by
// the file name.
std::string virtualDiskUUID(const std::optional<MOR>& dc, std::string_view fileName);

// The flat extent of a disk file name: its first ".plattimg" written "-flat.plattimg".
std::string flatExtentName(std::string_view name);

}  // namespace zt::trelkit::simulator
