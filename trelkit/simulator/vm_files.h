// The files of a simulated VM and its storage layouts: creating or opening files named by
// datastore paths (always inside the datastore's directory), free disk file names, the datastores
// a VM uses, file types by name, and the layout, layoutEx and storage properties kept up to date
// from the files the VM has.
//
// Every function runs under the VM's lock. Faults are management-API fault records; "no fault"
// is a Value without type (IsValid() false).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file/file.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class VirtualMachine;

// An open local file of a VM, or the fault that kept it from being opened.
struct VMFile {
  platform::file::Fd File;  // open (read-write when created, read-only when registered)
  std::string Path;         // its local path
  xml::Value Fault;
};

// Creates (or, registering, opens) the file of the datastore path spec; with a name, the file of
// that name in the directory spec names (a ".holcfg" path's directory). Faults: InvalidDatastorePath,
// CannotCreateFile, NotFound, InvalidArgument, FileAlreadyExists, FileFault.
VMFile createFile(Context& ctx, VirtualMachine& vm, std::string_view spec, std::string_view name,
                  bool register_);

// A free disk descriptor path ("[ds] dir/name.plattimg", "..._1.plattimg", ...) in the VM's
// directory, or on p's datastore in p's directory when p names one. Answers the datastore path
// text, or a fault.
struct PathResult {
  std::string Path;
  xml::Value Fault;
};
PathResult genPlattimgPath(Context& ctx, VirtualMachine& vm, const object::DatastorePath& p);

// The simulated datastore of that name among the datastores of the VM's host (null when none).
ObjectPtr findDatastore(const VirtualMachine& vm, std::string_view name);
// findDatastore, then the datastore's reference joins the VM's datastore list (no change notice).
ObjectPtr useDatastore(VirtualMachine& vm, std::string_view name);

// The file type of a file name ("config", "diskDescriptor", ..., "" for none).
std::string getVMFileType(std::string_view fileName);

// The key of the layoutEx file entry of the datastore path (a new entry of that size when none).
int32_t addFileLayoutEx(VirtualMachine& vm, const object::DatastorePath& p, int64_t size);
void addConfigLayout(VirtualMachine& vm, std::string_view name);
void addLogLayout(VirtualMachine& vm, std::string_view name);
void addSnapshotLayout(VirtualMachine& vm, const MOR& snapshot, int32_t dataKey);
void addSnapshotLayoutEx(VirtualMachine& vm, const MOR& snapshot, int32_t dataKey, int32_t memoryKey);
// Rebuilds layout.disk and layoutEx.disk from the VM's disks. Answers a fault or none.
xml::Value updateDiskLayouts(VirtualMachine& vm);
// Rebuilds storage and summary.storage from layoutEx.file, summed per datastore. Answers a fault
// or none.
xml::Value updateStorage(VirtualMachine& vm);

// The local file of rel, a path inside the datastore ds, confined to the datastore's directory;
// a path that leaves it gives InvalidDatastorePath naming text.
PathResult datastoreLocal(const Object& ds, std::string_view rel, std::string_view text);

// The local path of a datastore path on one of the VM's datastores (inside the datastore's
// directory), or a fault (InvalidDatastorePath for a text that does not parse or leaves it).
PathResult localPath(VirtualMachine& vm, std::string_view datastorePath);

// A FileFault-family fault record (FileFault, FileAlreadyExists, CannotCreateFile, ...) naming file.
xml::Value newFileFault(const xml::TypeDescription& t, std::string file);

// Slash-separated path texts: the part before the last "/" ("" when there is none), the part after
// it, and two parts joined by one "/" (an empty part gives the other).
std::string pathDir(std::string_view p);
std::string pathBase(std::string_view p);
std::string pathJoin(std::string_view a, std::string_view b);

}  // namespace zt::trelkit::simulator
