#include "trelkit/simulator/datastore.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "platform/path/path.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace fs = std::filesystem;

namespace {

// The clean form of a directory path, without a trailing "/" (but "/" itself).
std::string dsCleanDir(std::string_view dir) {
  std::string out = fs::path(dir).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Whether path equals dir or lies below it (both clean).
bool dsWithin(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The path with its existing part resolved through symbolic links.
Result<std::string> dsRealPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return platform::errors::Failf("{}: {}", path, ec.message());
  return dsCleanDir(real.string());
}

// Refuses local when, its links resolved, it leaves base; or when it is itself a dangling link
// (a file created through it would land wherever the link points).
Status dsConfine(const std::string& local, const std::string& base, std::string_view what) {
  ZT_TRY(std::string realBase, dsRealPath(base));
  ZT_TRY(std::string realLocal, dsRealPath(local));
  if (!dsWithin(realLocal, realBase)) return platform::errors::Failf("{}: leaves the {} {}", local, what, base);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(local, ec)) && !fs::exists(local, ec)) {
    return platform::errors::Failf("{}: a dangling link in the {} {}", local, what, base);
  }
  return {};
}

// The info record a datastore holds (null before it has one).
xml::Value* dsInfoOf(Object& ds) {
  xml::Value* slot = Field(ds.Mo(), "Info");
  return slot == nullptr ? nullptr : Held(*slot);
}
const xml::Value* dsInfoOf(const Object& ds) {
  const xml::Value* slot = Field(ds.Mo(), "Info");
  return slot == nullptr ? nullptr : Held(*slot);
}

}  // namespace

std::optional<MOR> optionalRef(const xml::Value& req, std::string_view name) {
  MOR ref = RefField(req, name);
  if (ref.Value.empty()) return std::nullopt;
  return ref;
}

std::shared_ptr<Datastore> Datastore::New(std::string_view name) {
  auto ds = std::make_shared<Datastore>(xml::Value::Zero(*MirrorType("Datastore")));
  Field(ds->Mo(), "Name")->SetStr(std::string(name));
  return ds;
}

const Operations& Datastore::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RefreshDatastore", Op(&Datastore::RefreshDatastore));
    o.Add("DestroyTask", Op(&Datastore::DestroyTask));
    return o;
  }();
  return ops;
}

std::string Datastore::Url() const {
  const xml::Value* info = dsInfoOf(*this);
  return info == nullptr ? std::string() : Text(*info, "Url");
}

Datastore* asDatastore(Object* obj) {
  if (obj == nullptr || obj->TypeName() != "Datastore") return nullptr;
  return dynamic_cast<Datastore*>(obj);
}

const Datastore* asDatastore(const Object* obj) { return asDatastore(const_cast<Object*>(obj)); }

xml::Value Datastore::RefreshDatastore(Context&, const xml::Value&) {
  std::string url = Url();
  struct stat st {};
  if (::stat(url.c_str(), &st) != 0) {
    return FaultBody(mdesc::RefreshDatastoreBody, platform::errors::NewPathError("stat", url, errno).Message(),
                     NewFault(tdesc::HostConfigFault));
  }
  if (xml::Value* info = dsInfoOf(*this)) {
    if (xml::Value* ts = info->FieldByName("Timestamp")) {
      ts->Fill().SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
    }
  }
  return ResponseBody(mdesc::RefreshDatastoreBody, xml::Value::Zero(mdesc::RefreshDatastoreResponse));
}

xml::Value Datastore::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<Datastore>(shared_from_this());
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    if (!RefList(self->Mo(), "Vm").empty()) {
      xml::Value inUse = NewFault(tdesc::ResourceInUse);
      inUse.FieldByName("Type")->SetStr("Datastore");
      inUse.FieldByName("Name")->SetStr(Text(self->Mo(), "Name"));
      return {xml::Value(), std::move(inUse)};
    }
    MOR ref = self->Reference();
    const xml::Value* mounts = Field(self->Mo(), "Host");
    std::vector<MOR> hosts;
    if (mounts != nullptr) {
      for (const xml::Value& m : mounts->Items()) hosts.push_back(RefField(m, "Key"));
    }
    for (const MOR& hostRef : hosts) {
      // A host destroyed since the mount was made has nothing left to update.
      ObjectPtr host = map.Get(hostRef);
      if (!host) continue;
      map.RemoveReference(ctx, *host, "Datastore", ref);
      // The host's datastore system lists what the host lists.
      const xml::Value* cm = Field(host->Mo(), "ConfigManager");
      if (cm != nullptr) {
        if (ObjectPtr sys = map.Get(RefField(*cm, "DatastoreSystem"))) map.RemoveReference(ctx, *sys, "Datastore", ref);
      }
      if (ObjectPtr cr = hostParent(host->Mo())) map.RemoveReference(ctx, *cr, "Datastore", ref);
    }
    std::optional<MOR> parentRef = Parent(*self);
    ObjectPtr parent = parentRef ? map.Get(*parentRef) : nullptr;
    if (parent) {
      folderRemoveChild(ctx, *parent, ref);
    } else {
      map.Remove(&ctx, ref);
    }
    return {};
  });
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

Result<std::string> datastoreFilePath(const Object& ds, std::string_view relPath) {
  const xml::Value* info = dsInfoOf(ds);
  std::string url = info == nullptr ? std::string() : Text(*info, "Url");
  if (url.empty()) return platform::errors::Failf("datastore {} has no directory", Text(ds.Mo(), "Name"));
  std::string base = dsCleanDir(url);
  // Refused rather than mended: a path that points elsewhere is not one of this datastore's.
  if (relPath.starts_with('/')) return platform::errors::Failf("{}: an absolute path in the datastore {}", relPath, base);
  if (relPath.find('\0') != std::string_view::npos) return platform::errors::Failf("a path with a NUL byte in the datastore {}", base);
  std::string clean = platform::path::Clean(relPath);
  if (clean == ".." || clean.starts_with("../")) return platform::errors::Failf("{}: leaves the datastore {}", relPath, base);
  std::string local = clean == "." ? base : (base == "/" ? "/" + clean : base + "/" + clean);
  ZT_CHECK(dsConfine(local, base, "datastore"));
  return local;
}

Result<std::string> datastoreRootPath(std::string_view path) {
  std::string root = DatastoreRoot();
  fs::path p(path);
  std::string local = dsCleanDir((p.is_absolute() ? p : fs::path(root) / p).string());
  ZT_CHECK(dsConfine(local, root, "datastore root"));
  return local;
}

bool holdsDatastoreRoot(std::string_view localPath) {
  Result<std::string> real = dsRealPath(std::string(localPath));
  if (!real) return true;  // unknown: never remove it
  for (const ObjectPtr& obj : Map().All("Datastore")) {
    const Datastore* ds = asDatastore(obj.get());
    if (ds == nullptr) continue;
    std::string url = ds->Url();
    if (url.empty()) continue;
    Result<std::string> dsReal = dsRealPath(url);
    if (dsReal && dsWithin(*dsReal, *real)) return true;
  }
  return false;
}

std::shared_ptr<Datastore> findDatastoreIn(const Object& folderOrPod, std::string_view name) {
  Registry& map = Map();
  for (const MOR& ref : RefList(folderOrPod.Mo(), "ChildEntity")) {
    ObjectPtr child = map.Get(ref);
    if (!child) continue;
    if (Datastore* ds = asDatastore(child.get())) {
      if (Text(ds->Mo(), "Name") == name) return std::static_pointer_cast<Datastore>(child);
      continue;
    }
    std::string_view t = child->TypeName();
    if (t == "Folder" || t == "StoragePod") {
      if (auto found = findDatastoreIn(*child, name)) return found;
    }
  }
  return nullptr;
}

std::shared_ptr<Datastore> datacenterDatastore(const Object& dc, std::string_view name) {
  ObjectPtr folder = Map().Get(RefField(dc.Mo(), "DatastoreFolder"));
  return folder ? findDatastoreIn(*folder, name) : nullptr;
}

}  // namespace zt::trelkit::simulator
