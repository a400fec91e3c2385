#include "trelkit/simulator/host_datastore_system.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "trelkit/simulator/datastore_browser.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

void hdsSetFlag(xml::Value& rec, std::string_view name, bool v) {
  xml::Value* slot = rec.FieldByName(name);
  if (slot == nullptr) return;
  if (slot->kind() == xml::Kind::kPtr) {
    slot->Fill().SetBool(v);
  } else {
    slot->SetBool(v);
  }
}

// The hdsCapability record of every simulated datastore.
xml::Value hdsCapability() {
  xml::Value c = xml::Value::Zero(tdesc::DatastoreCapability);
  hdsSetFlag(c, "DirectoryHierarchySupported", true);
  hdsSetFlag(c, "RawDiskMappingsSupported", false);
  hdsSetFlag(c, "PerFileThinProvisioningSupported", true);
  hdsSetFlag(c, "StorageIotideSupported", true);
  hdsSetFlag(c, "NativeSnapshotSupported", false);
  hdsSetFlag(c, "TopLevelDirectoryCreateSupported", true);
  hdsSetFlag(c, "SeSparseSupported", true);
  return c;
}

xml::Value& hdsSummary(Datastore& ds) { return *Field(ds.Mo(), "Summary"); }
xml::Value& hdsInfo(Datastore& ds) { return *Held(*Field(ds.Mo(), "Info")); }

// The last element of a NAS datastore's local path: trailing "/" dropped, "." for "", "/" for "/"s.
std::string hdsLastElement(std::string_view path) {
  if (path.empty()) return ".";
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view p = path.substr(0, end + 1);
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

ObjectPtr NewHostDatastoreSystem(const std::shared_ptr<Object>& host) {
  return std::make_shared<HostDatastoreSystem>(xml::Value::Zero(*MirrorType("HostDatastoreSystem")), host);
}

const Operations& HostDatastoreSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateLocalDatastore", Op(&HostDatastoreSystem::CreateLocalDatastore));
    o.Add("CreateNasDatastore", Op(&HostDatastoreSystem::CreateNasDatastore));
    return o;
  }();
  return ops;
}

HostDatastoreSystem::AddResult HostDatastoreSystem::add(Context& ctx, std::shared_ptr<Datastore> ds) {
  Registry& map = Map();
  std::shared_ptr<Object> host = Host.lock();
  if (!host) return {NewFault(tdesc::HostConfigFault), "the host of this datastore system is gone", nullptr};
  std::string name = Text(ds->Mo(), "Name");
  xml::Value& info = hdsInfo(*ds);
  info.FieldByName("Name")->SetStr(name);

  std::vector<MOR> mine = RefList(Mo(), "Datastore");
  if (ObjectPtr existing = map.FindByName(name, mine)) {
    return {NewDuplicateName(name, existing->Reference()), existing->Reference().Value, nullptr};
  }

  // Every datastore lies below the datastore root.
  Result<std::string> url = datastoreRootPath(Text(info, "Url"));
  if (!url) return {NewFault(tdesc::HostConfigFault), url.error().Message(), nullptr};
  struct stat st {};
  if (::stat(url->c_str(), &st) != 0) {
    int err = errno;
    std::string text = platform::errors::NewPathError("stat", *url, err).Message();
    return {NewFault(err == ENOENT ? tdesc::NotFound : tdesc::HostConfigFault), std::move(text), nullptr};
  }
  if (!S_ISDIR(st.st_mode)) return {NewFault(tdesc::HostConfigFault), "invalid argument", nullptr};
  info.FieldByName("Url")->SetStr(*url);
  if (xml::Value* path = info.FieldByName("Path"); path != nullptr && !path->Str().empty()) path->SetStr(*url);
  if (ds->Key.empty()) ds->Key = *url;

  ObjectPtr folder = map.getEntityFolder(*host, "datastore");
  if (!folder) return {NewFault(tdesc::HostConfigFault), "the host is not in a datacenter", nullptr};

  MOR self{"Datastore", ds->Key + "@" + folder->Reference().Value};
  ds->SetReference(self);
  xml::Value& summary = hdsSummary(*ds);
  SetRefField(summary, "Datastore", self);
  summary.FieldByName("Name")->SetStr(name);
  summary.FieldByName("Url")->SetStr(*url);
  AssignValue(*Field(ds->Mo(), "Capability"), hdsCapability());

  mine.push_back(self);
  SetRefList(Mo(), "Datastore", mine);
  map.WithLock(ctx, *host, [&] { SetRefList(host->Mo(), "Datastore", mine); });
  if (ObjectPtr cr = hostParent(host->Mo())) map.AddReference(ctx, *cr, "Datastore", self);

  if (ObjectPtr existing = map.Get(self)) return {xml::Value(), {}, existing};

  auto browser = HostDatastoreBrowser::New(mine);
  map.Put(browser, &ctx);
  SetRefField(ds->Mo(), "Browser", browser->Reference());

  for (std::string_view f : {"Capacity", "FreeSpace"}) summary.FieldByName(f)->SetInt(kDatastoreCapacity);
  for (std::string_view f : {"FreeSpace", "MaxMemoryFileSize", "MaxFileSize"}) {
    info.FieldByName(f)->SetInt(kDatastoreCapacity);
  }
  folderPutChild(ctx, *folder, ds);
  return {xml::Value(), {}, ds};
}

xml::Value HostDatastoreSystem::CreateLocalDatastore(Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "Name");
  std::string path = Text(req, "Path");
  auto ds = Datastore::New(name);
  xml::Value info = xml::Value::Zero(tdesc::LocalDatastoreInfo);
  info.FieldByName("Name")->SetStr(name);
  info.FieldByName("Url")->SetStr(path);
  info.FieldByName("Path")->SetStr(path);
  AssignValue(*Field(ds->Mo(), "Info"), info);
  xml::Value& summary = hdsSummary(*ds);
  summary.FieldByName("Type")->SetStr("OTHER");
  summary.FieldByName("MaintenanceMode")->SetStr("normal");
  summary.FieldByName("Accessible")->SetBool(true);

  AddResult added = add(ctx, ds);
  if (added.Fault.IsValid()) {
    return FaultBody(mdesc::CreateLocalDatastoreBody, std::move(added.FaultString), std::move(added.Fault));
  }
  // The host mount goes on the record made here (a datastore that was already registered keeps
  // its own mounts).
  if (std::shared_ptr<Object> host = Host.lock()) {
    xml::Value& mount = Field(ds->Mo(), "Host")->AppendZero();
    SetRefField(mount, "Key", host->Reference());
    xml::Value* mi = mount.FieldByName("MountInfo");
    mi->FieldByName("AccessMode")->SetStr("readWrite");
    hdsSetFlag(*mi, "Mounted", true);
    hdsSetFlag(*mi, "Accessible", true);
  }
  (void)ds->RefreshDatastore(ctx, req);
  return RefResponseBody(mdesc::CreateLocalDatastoreBody, mdesc::CreateLocalDatastoreResponse, ds->Reference());
}

xml::Value HostDatastoreSystem::CreateNasDatastore(Context& ctx, const xml::Value& req) {
  const xml::Value* spec = req.FieldByName("Spec");
  std::string remoteHost = Text(*spec, "RemoteHost");
  std::string remotePath = Text(*spec, "RemotePath");
  std::string localPath = Text(*spec, "LocalPath");
  std::string type = Text(*spec, "Type");
  auto ds = Datastore::New(hdsLastElement(localPath));
  ds->Key = remoteHost + ":" + remotePath;
  xml::Value info = xml::Value::Zero(tdesc::NasDatastoreInfo);
  info.FieldByName("Url")->SetStr(localPath);
  xml::Value& nas = info.FieldByName("Nas")->Fill();
  nas.FieldByName("Name")->SetStr(localPath);
  nas.FieldByName("Type")->SetStr(type);
  nas.FieldByName("RemoteHost")->SetStr(remoteHost);
  nas.FieldByName("RemotePath")->SetStr(remotePath);
  AssignValue(*Field(ds->Mo(), "Info"), info);
  xml::Value& summary = hdsSummary(*ds);
  summary.FieldByName("Type")->SetStr(type);
  summary.FieldByName("MaintenanceMode")->SetStr("normal");
  summary.FieldByName("Accessible")->SetBool(true);

  AddResult added = add(ctx, ds);
  if (added.Fault.IsValid()) {
    return FaultBody(mdesc::CreateNasDatastoreBody, std::move(added.FaultString), std::move(added.Fault));
  }
  (void)ds->RefreshDatastore(ctx, req);
  return RefResponseBody(mdesc::CreateNasDatastoreBody, mdesc::CreateNasDatastoreResponse, ds->Reference());
}

}  // namespace zt::trelkit::simulator
