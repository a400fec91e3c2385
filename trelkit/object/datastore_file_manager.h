// Deleting, copying and moving the files of a datastore: virtual disks (names ending ".plattimg")
// through the virtual disk manager, other files through the file manager. Every operation waits
// for its server task.
//
//   object::DatastoreFileManager m = ds.NewFileManager(&dc, true);
//   ZT_CHECK(m.Delete(m.WithProgress(ctx, sinker), "vm-1/disk.plattimg"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/file_manager.h"
#include "trelkit/object/virtual_disk_manager.h"

namespace zt::trelkit::object {

// The most of a disk descriptor that clearing its delete protection reads (descriptors are text
// files of a few KiB). A longer descriptor is left as it is: a rewrite would cut it short.
inline constexpr size_t kMaxDiskDescriptorSize = 64 * 1024;

// Names are '[datastore] path' texts or paths relative to the root of Datastore. All fields are
// the caller's to change.
class DatastoreFileManager {
 public:
  std::optional<object::Datacenter> Datacenter;        // the source datacenter of every request
  object::Datastore Datastore;                         // completes bare names; reads and writes descriptors
  object::FileManager FileManager;
  object::VirtualDiskManager VirtualDiskManager;
  bool Force = false;                                  // overwrite on copy and move; clear disk protection
  std::optional<object::Datacenter> DatacenterTarget;  // the destination datacenter of copies and moves

  // A child of ctx whose task waits report to sink (the key is this manager object).
  Context WithProgress(const Context& ctx, progress::SinkerPtr sink) const;
  // The parsed name, or {Datastore's name, name}.
  DatastorePath Path(std::string_view name) const;
  // DeleteVirtualDisk for a name whose extension is ".plattimg", else DeleteFile.
  Status Delete(const Context& ctx, std::string_view name) const;
  // DeleteDatastoreFile_Task.
  Status DeleteFile(const Context& ctx, std::string_view name) const;
  // With Force, first clears the disk's delete protection (a failure there shows only in a log
  // line when the delete fails too); then DeleteVirtualDisk_Task.
  Status DeleteVirtualDisk(const Context& ctx, std::string_view name) const;
  // CopyDatastoreFile_Task.
  Status CopyFile(const Context& ctx, std::string_view src, std::string_view dst) const;
  // CopyVirtualDisk_Task when the source is a disk, else CopyFile.
  Status Copy(const Context& ctx, std::string_view src, std::string_view dst) const;
  // MoveDatastoreFile_Task.
  Status MoveFile(const Context& ctx, std::string_view src, std::string_view dst) const;
  // MoveVirtualDisk_Task when the source is a disk, else MoveFile.
  Status Move(const Context& ctx, std::string_view src, std::string_view dst) const;

 private:
  const object::Datacenter* dc() const { return Datacenter ? &*Datacenter : nullptr; }
  const object::Datacenter* dcTarget() const { return DatacenterTarget ? &*DatacenterTarget : nullptr; }
  Status wait(const Context& ctx, const Result<Task>& task) const;
  Status markDiskAsDeletable(const Context& ctx, const DatastorePath& disk) const;
};

}  // namespace zt::trelkit::object
