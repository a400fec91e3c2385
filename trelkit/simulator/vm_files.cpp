#include "trelkit/simulator/vm_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using object::DatastorePath;

namespace {

void filesSetTimestamp(xml::Value& rec) {
  rec.FieldByName("Timestamp")->SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
}

xml::Value filesInvalidPath(std::string_view text) {
  xml::Value f = NewFault(tdesc::InvalidDatastorePath);
  f.FieldByName("DatastorePath")->SetStr(std::string(text));
  return f;
}

xml::Value filesNoDatastore(std::string_view name) {
  xml::Value f = NewFault(tdesc::InvalidDatastore);
  f.FieldByName("Name")->SetStr(std::string(name));
  return f;
}

// The size of a local file, 0 when it cannot be read.
int64_t filesSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

bool filesExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

xml::Value& filesLayoutEx(VirtualMachine& vm) {
  return recordAt(vm.Mo(), {"LayoutEx"});
}
xml::Value& filesLayout(VirtualMachine& vm) {
  return recordAt(vm.Mo(), {"Layout"});
}

// The VM's disks (records of config.hardware.device that are VirtualDisk).
std::vector<const xml::Value*> filesDisks(const VirtualMachine& vm) {
  std::vector<const xml::Value*> out;
  const xml::Value* devices = valueAt(vm.Mo(), {"Config", "Hardware", "Device"});
  if (devices == nullptr) return out;
  for (const xml::Value& d : devices->Items()) {
    const xml::Value* rec = Held(d);
    if (rec != nullptr && rec->Type() == &tdesc::VirtualDisk) out.push_back(rec);
  }
  return out;
}

// The file name of a file backing ("" for another backing).
std::string filesBackingFileName(const xml::Value& backing) {
  const xml::Value* f = backing.FieldByName("FileName");
  return f != nullptr ? f->Str() : std::string();
}

}  // namespace

xml::Value newFileFault(const xml::TypeDescription& t, std::string file) {
  xml::Value f = NewFault(t);
  f.FieldByName("File")->SetStr(std::move(file));
  return f;
}

std::string pathDir(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(p.substr(0, slash));
}

std::string pathBase(std::string_view p) {
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathJoin(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

PathResult datastoreLocal(const Object& ds, std::string_view rel, std::string_view text) {
  Result<std::string> local = datastoreFilePath(ds, rel);
  if (!local) return {"", filesInvalidPath(text)};
  return {*local, xml::Value()};
}

ObjectPtr findDatastore(const VirtualMachine& vm, std::string_view name) {
  const xml::Value* runtime = valueAt(vm.Mo(), {"Runtime"});
  MOR hostRef = runtime != nullptr ? RefField(*runtime, "Host") : MOR{};
  if (hostRef.Value.empty()) return nullptr;
  ObjectPtr host = Map().Get(hostRef);
  if (!host) return nullptr;
  ObjectPtr ds = Map().FindByName(name, RefList(host->Mo(), "Datastore"));
  return ds && ds->TypeName() == "Datastore" ? ds : nullptr;
}

ObjectPtr useDatastore(VirtualMachine& vm, std::string_view name) {
  ObjectPtr ds = findDatastore(vm, name);
  if (!ds) return nullptr;
  std::vector<MOR> list = RefList(vm.Mo(), "Datastore");
  MOR ref = ds->Reference();
  if (std::find(list.begin(), list.end(), ref) == list.end()) {
    list.push_back(ref);
    SetRefList(vm.Mo(), "Datastore", list);
  }
  return ds;
}

PathResult localPath(VirtualMachine& vm, std::string_view datastorePath) {
  DatastorePath p;
  if (!p.FromString(datastorePath)) return {"", filesInvalidPath(datastorePath)};
  ObjectPtr ds = useDatastore(vm, p.Datastore);
  if (!ds) return {"", filesNoDatastore(p.Datastore)};
  return datastoreLocal(*ds, p.Path, datastorePath);
}

VMFile createFile(Context&, VirtualMachine& vm, std::string_view spec, std::string_view name,
                  bool register_) {
  VMFile out;
  DatastorePath p;
  if (!p.FromString(spec)) {
    out.Fault = filesInvalidPath(spec);
    return out;
  }
  ObjectPtr ds = useDatastore(vm, p.Datastore);
  if (!ds) {
    out.Fault = filesNoDatastore(p.Datastore);
    return out;
  }
  if (Registry::entityName(*ds) == "dunmereDatastore") {
    const xml::Value* hosts = ds->Mo().FieldByName("Host");
    size_t mounts = hosts != nullptr ? hosts->Items().size() : 0;
    if (mounts < 3) {
      xml::Value f = newFileFault(tdesc::CannotCreateFile, p.Path);
      xml::Value* msgs = f.FieldByName("FaultMessage");
      auto add = [&](std::string key, std::string message) {
        xml::Value& m = msgs->AppendZero();
        m.FieldByName("Key")->SetStr(std::move(key));
        m.FieldByName("Message")->SetStr(std::move(message));
      };
      add("kevt.dunmereprovider.object.creation.failed", "Failed to create object.");
      add("kevt.dunmere.objmgrd.needMoreFaultDomains2",
          fmt::format("There are currently {} usable fault domains. The operation requires {} more usable "
                      "fault domains.",
                      mounts, 3 - mounts));
      out.Fault = std::move(f);
      return out;
    }
  }
  std::string rel = p.Path;
  if (!name.empty()) {
    if (object::PathExt(rel) == ".holcfg") rel = pathDir(rel);
    rel = pathJoin(rel, name);
  }
  PathResult file = datastoreLocal(*ds, rel, spec);
  if (file.Fault.IsValid()) {
    out.Fault = std::move(file.Fault);
    return out;
  }
  out.Path = file.Path;
  if (register_) {
    out.File.Reset(::open(out.Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (out.File) return out;
    int err = errno;
    Logf(fmt::format("register {}: open {}: {}", vm.Reference().String(), out.Path, std::strerror(err)));
    out.Fault = NewFault(err == ENOENT ? tdesc::NotFound : tdesc::InvalidArgument);
    return out;
  }
  if (filesExists(out.Path)) {
    Logf(fmt::format("*types.FileAlreadyExists: {}", out.Path));
    out.Fault = newFileFault(tdesc::FileAlreadyExists, out.Path);
    return out;
  }
  std::string dir = out.Path.substr(0, out.Path.rfind('/'));
  ::mkdir(dir.c_str(), 0700);  // an error shows when the file is created
  // O_EXCL: a file made meanwhile (or a link put in its place) is never opened or followed.
  out.File.Reset(::open(out.Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.File) {
    int err = errno;
    if (err == EEXIST) {
      Logf(fmt::format("*types.FileAlreadyExists: {}", out.Path));
      out.Fault = newFileFault(tdesc::FileAlreadyExists, out.Path);
      return out;
    }
    Logf(fmt::format("create({}): {}", out.Path, std::strerror(err)));
    out.Fault = newFileFault(tdesc::FileFault, out.Path);
  }
  return out;
}

PathResult genPlattimgPath(Context& ctx, VirtualMachine& vm, const DatastorePath& given) {
  DatastorePath p = given;
  std::string vmName = textAt(vm.Mo(), {"Config", "Name"});
  if (p.Datastore.empty()) p.FromString(textAt(vm.Mo(), {"Config", "Files", "VmPathName"}));
  std::string dirPath = p.Path.empty() ? vmName : pathDir(p.Path);
  DatastorePath dir{p.Datastore, dirPath};
  for (int index = 0;; ++index) {
    std::string name =
        index == 0 ? fmt::format("{}.plattimg", vmName) : fmt::format("{}_{}.plattimg", vmName, index);
    VMFile f = createFile(ctx, vm, dir.String(), name, false);
    if (!f.Fault.IsValid()) {
      f.File.Reset();
      ::unlink(f.Path.c_str());
      return {DatastorePath{p.Datastore, pathJoin(dirPath, name)}.String(), xml::Value()};
    }
    if (f.Fault.Type() != &tdesc::FileAlreadyExists) return {"", std::move(f.Fault)};
  }
}

std::string getVMFileType(std::string_view fileName) {
  std::string name = pathBase(fileName);
  size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  if (ext.empty()) return stem.starts_with("imcf-") ? "guestCustomization" : "";
  if (ext == ".plattimg") {
    std::string type = stem.ends_with("-digest") ? "digestDescriptor" : "diskDescriptor";
    for (std::string_view suffix : {"-flat", "-delta", "-s", "-rdm", "-rdmp"}) {
      if (stem.ends_with("-digest" + std::string(suffix))) {
        type = "digestExtent";
      } else if (stem.ends_with(suffix)) {
        type = "diskExtent";
      }
    }
    return type;
  }
  if (ext == ".xml") return stem.ends_with("-aux") ? "snapshotManifestList" : "";
  if (ext == ".ramq") return stem.find("Snapshot") != std::string::npos ? "snapshotMemory" : "suspendMemory";
  if (ext == ".pgsw") return stem.starts_with("holcfg-") ? "uwswap" : "swap";
  static const std::pair<std::string_view, std::string_view> plain[] = {
      {".holcfg", "config"},
      {".core", "core"},
      {".psf", "diskReplicationState"},
      {".holcfgf", "extendedConfig"},
      {".fltq", "ftMetadata"},
      {".log", "log"},
      {".nvram", "nvram"},
      {".png", "screenshot"},
      {".bmp", "screenshot"},
      {".snpd", "snapshotData"},
      {".snpl", "snapshotList"},
      {".stat", "stat"},
      {".zslp", "suspend"},
  };
  for (const auto& [e, t] : plain) {
    if (ext == e) return std::string(t);
  }
  return "";
}

int32_t addFileLayoutEx(VirtualMachine& vm, const DatastorePath& p, int64_t size) {
  std::string name = p.String();
  xml::Value& ex = filesLayoutEx(vm);
  xml::Value* files = ex.FieldByName("File");
  int32_t key = 0;
  for (const xml::Value& f : files->Items()) {
    int32_t k = static_cast<int32_t>(f.FieldByName("Key")->Int());
    if (f.FieldByName("Name")->Str() == name) return k;
    key = std::max(key, k + 1);
  }
  std::string type = getVMFileType(p.Path);
  if (type == "nvram" || type == "snapshotList") {
    addConfigLayout(vm, p.Path);
  } else if (type == "log") {
    addLogLayout(vm, p.Path);
  } else if (type == "swap") {
    filesLayout(vm).FieldByName("SwapFile")->SetStr(name);
  }
  xml::Value& entry = files->AppendZero();
  entry.FieldByName("Key")->SetInt(key);
  entry.FieldByName("Name")->SetStr(name);
  entry.FieldByName("Type")->SetStr(type);
  entry.FieldByName("Size")->SetInt(size);
  entry.FieldByName("UniqueSize")->SetInt(size);
  entry.FieldByName("Accessible")->Fill().SetBool(true);
  filesSetTimestamp(ex);
  updateStorage(vm);
  return key;
}

namespace {

void filesAddLayoutText(VirtualMachine& vm, std::string_view field, std::string_view name) {
  xml::Value& l = filesLayout(vm);
  std::vector<std::string> list = TextList(l, field);
  if (std::find(list.begin(), list.end(), name) != list.end()) return;
  list.emplace_back(name);
  SetTextList(l, field, list);
  updateStorage(vm);
}

}  // namespace

void addConfigLayout(VirtualMachine& vm, std::string_view name) {
  filesAddLayoutText(vm, "ConfigFile", name);
}
void addLogLayout(VirtualMachine& vm, std::string_view name) {
  filesAddLayoutText(vm, "LogFile", name);
}

void addSnapshotLayout(VirtualMachine& vm, const MOR& snapshot, int32_t dataKey) {
  xml::Value& l = filesLayout(vm);
  xml::Value* snaps = l.FieldByName("Snapshot");
  for (const xml::Value& s : snaps->Items()) {
    if (RefField(s, "Key") == snapshot) return;
  }
  std::vector<std::string> names;
  if (const xml::Value* files = valueAt(vm.Mo(), {"LayoutEx", "File"})) {
    for (const xml::Value& f : files->Items()) {
      if (f.FieldByName("Key")->Int() == dataKey || f.FieldByName("Type")->Str() == "diskDescriptor") {
        names.push_back(f.FieldByName("Name")->Str());
      }
    }
  }
  xml::Value& entry = snaps->AppendZero();
  SetRefField(entry, "Key", snapshot);
  SetTextList(entry, "SnapshotFile", names);
  updateStorage(vm);
}

void addSnapshotLayoutEx(VirtualMachine& vm, const MOR& snapshot, int32_t dataKey, int32_t memoryKey) {
  xml::Value& ex = filesLayoutEx(vm);
  xml::Value* snaps = ex.FieldByName("Snapshot");
  for (const xml::Value& s : snaps->Items()) {
    if (RefField(s, "Key") == snapshot) return;
  }
  xml::Value& entry = snaps->AppendZero();
  SetRefField(entry, "Key", snapshot);
  entry.FieldByName("DataKey")->SetInt(dataKey);
  entry.FieldByName("MemoryKey")->SetInt(memoryKey);
  AssignValue(*entry.FieldByName("Disk"), ex.FieldByName("Disk")->Clone());
  filesSetTimestamp(ex);
  updateStorage(vm);
}

xml::Value updateDiskLayouts(VirtualMachine& vm) {
  std::vector<xml::Value> diskLayouts;
  std::vector<xml::Value> diskLayoutsEx;
  for (const xml::Value* disk : filesDisks(vm)) {
    int32_t key = static_cast<int32_t>(disk->FieldByName("Key")->Int());
    xml::Value dl = xml::Value::Zero(tdesc::VirtualMachineFileLayoutDiskLayout);
    xml::Value dlx = xml::Value::Zero(tdesc::VirtualMachineFileLayoutExDiskLayout);
    dl.FieldByName("Key")->SetInt(key);
    dlx.FieldByName("Key")->SetInt(key);
    std::vector<std::string> diskFiles;
    // From the disk's own backing through each parent to the root.
    for (const xml::Value* backing = valueAt(*disk, {"Backing"}); backing != nullptr;
         backing = valueAt(*backing, {"Parent"})) {
      std::string descriptor = filesBackingFileName(*backing);
      if (descriptor.empty()) break;  // no file-based backing: nothing on a datastore
      std::string extent = descriptor;
      if (size_t at = extent.find(".plattimg"); at != std::string::npos)
        extent.replace(at, 9, "-flat.plattimg");
      int32_t keys[2] = {0, 0};
      int i = 0;
      for (const std::string& name : {extent, descriptor}) {
        DatastorePath p;
        if (!p.FromString(name)) return filesInvalidPath(name);
        ObjectPtr ds = useDatastore(vm, p.Datastore);
        int64_t size = 0;
        if (ds) {
          PathResult local = datastoreLocal(*ds, p.Path, name);
          if (local.Fault.IsValid()) return local.Fault;
          size = filesSize(local.Path);
        }
        keys[i++] = addFileLayoutEx(vm, p, size);
      }
      xml::Value& unit = dlx.FieldByName("Chain")->AppendZero();
      xml::Value* fileKey = unit.FieldByName("FileKey");
      fileKey->AppendZero().SetInt(keys[0]);
      fileKey->AppendZero().SetInt(keys[1]);
      diskFiles.push_back(descriptor);
    }
    SetTextList(dl, "DiskFile", diskFiles);
    diskLayouts.push_back(std::move(dl));
    diskLayoutsEx.push_back(std::move(dlx));
  }
  xml::Value* l = filesLayout(vm).FieldByName("Disk");
  l->MutableItems() = std::move(diskLayouts);
  xml::Value& ex = filesLayoutEx(vm);
  ex.FieldByName("Disk")->MutableItems() = std::move(diskLayoutsEx);
  filesSetTimestamp(ex);
  updateStorage(vm);
  return {};
}

xml::Value updateStorage(VirtualMachine& vm) {
  struct Usage {
    MOR ds;
    int64_t committed = 0, uncommitted = 0, unshared = 0;
  };
  std::vector<Usage> list;
  const xml::Value* files = valueAt(vm.Mo(), {"LayoutEx", "File"});
  std::vector<const xml::Value*> vmDisks = filesDisks(vm);
  if (files != nullptr) {
    for (const xml::Value& f : files->Items()) {
      const std::string& name = f.FieldByName("Name")->Str();
      DatastorePath p;
      if (!p.FromString(name)) return filesInvalidPath(name);
      ObjectPtr ds = useDatastore(vm, p.Datastore);
      MOR ref = ds ? ds->Reference() : MOR{};
      Usage u{ref};
      auto it = std::find_if(list.begin(), list.end(), [&](const Usage& e) { return e.ds == ref; });
      if (it != list.end()) {
        u = *it;
        list.erase(it);
      }
      // Every file of the datastore counts, not only the last one.
      int64_t size = f.FieldByName("Size")->Int();
      u.committed += size;
      if (object::PathExt(name) == ".plattimg") u.unshared += size;
      for (const xml::Value* disk : vmDisks) {
        const xml::Value* backing = valueAt(*disk, {"Backing"});
        if (backing == nullptr || filesBackingFileName(*backing) != name) continue;
        int64_t capacity = disk->FieldByName("CapacityInBytes")->Int();
        u.uncommitted += capacity;
      }
      list.push_back(u);
    }
  }
  xml::Value& storage = recordAt(vm.Mo(), {"Storage"});
  xml::Value* usage = storage.FieldByName("PerDatastoreUsage");
  usage->MutableItems().clear();
  xml::Value sum = xml::Value::Zero(tdesc::VirtualMachineStorageSummary);
  int64_t committed = 0, uncommitted = 0, unshared = 0;
  for (const Usage& u : list) {
    xml::Value& e = usage->AppendZero();
    SetRefField(e, "Datastore", u.ds);
    e.FieldByName("Committed")->SetInt(u.committed);
    e.FieldByName("Uncommitted")->SetInt(u.uncommitted);
    e.FieldByName("Unshared")->SetInt(u.unshared);
    committed += u.committed;
    uncommitted += u.uncommitted;
    unshared += u.unshared;
  }
  filesSetTimestamp(storage);
  sum.FieldByName("Committed")->SetInt(committed);
  sum.FieldByName("Uncommitted")->SetInt(uncommitted);
  sum.FieldByName("Unshared")->SetInt(unshared);
  filesSetTimestamp(sum);
  AssignValue(*vm.Mo().FieldByName("Summary")->FieldByName("Storage"), sum);
  return {};
}

xml::Value VirtualMachine::RefreshStorageInfo(Context&, const xml::Value&) {
  auto fault = [](xml::Value f) { return FaultBody(mdesc::RefreshStorageInfoBody, "", std::move(f)); };
  const xml::Value* runtime = valueAt(Mo(), {"Runtime"});
  if (runtime == nullptr || RefField(*runtime, "Host").Value.empty()) {
    // Not fully created yet: neither response nor fault.
    return xml::Value::Zero(mdesc::RefreshStorageInfoBody);
  }
  xml::Value& ex = recordAt(Mo(), {"LayoutEx"});
  std::vector<xml::Value>& files = ex.FieldByName("File")->MutableItems();
  for (size_t i = files.size(); i-- > 0;) {
    std::string name = files[i].FieldByName("Name")->Str();
    PathResult local = localPath(*this, name);
    if (local.Fault.Type() == &tdesc::InvalidDatastorePath) return fault(std::move(local.Fault));
    if (local.Fault.IsValid() || !filesExists(local.Path))
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
  }

  const xml::Value* config = valueAt(Mo(), {"Config"});
  std::vector<std::string> locations;
  if (config != nullptr) {
    for (std::string_view f :
         {"VmPathName", "SnapshotDirectory", "LogDirectory", "SuspendDirectory", "FtMetadataDirectory"}) {
      locations.push_back(textAt(*config, {"Files", f}));
    }
  }
  for (const std::string& loc : locations) {
    if (loc.empty()) continue;
    DatastorePath p;
    if (!p.FromString(loc)) return fault(filesInvalidPath(loc));
    ObjectPtr ds = useDatastore(*this, p.Datastore);
    if (!ds) continue;
    std::string relDir = object::PathExt(p.Path) == ".holcfg" ? pathDir(p.Path) : p.Path;
    PathResult dir = datastoreLocal(*ds, relDir, loc);
    if (dir.Fault.IsValid()) return fault(std::move(dir.Fault));
    struct stat st {};
    if (::stat(dir.Path.c_str(), &st) != 0) continue;
    DIR* d = ::opendir(dir.Path.c_str());
    if (d == nullptr) return fault(newFileFault(tdesc::CannotAccessFile, dir.Path));
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string rel = pathJoin(relDir, n);
      addFileLayoutEx(*this, DatastorePath{p.Datastore, rel}, filesSize(pathJoin(dir.Path, n)));
    }
  }
  if (xml::Value f = updateDiskLayouts(*this); f.IsValid()) return fault(std::move(f));
  filesSetTimestamp(recordAt(Mo(), {"LayoutEx"}));
  return ResponseBody(mdesc::RefreshStorageInfoBody, xml::Value::Zero(mdesc::RefreshStorageInfoResponse));
}

}  // namespace zt::trelkit::simulator
