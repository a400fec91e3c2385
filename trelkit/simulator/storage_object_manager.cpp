#include "trelkit/simulator/storage_object_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "platform/errors/syserror.h"
#include "platform/timex/rfc3339.h"
#include "platform/url/url.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_disk_manager.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using platform::timex::ZonedTime;

namespace {

class MemoryTagManager : public TagManager {
 public:
  xml::Value AttachTag(const MOR& ref, const Tag& tag) override {
    std::lock_guard lk(mu_);
    tags_[ref].insert(tag);
    return {};
  }
  std::vector<MOR> AttachedObjects(const Tag& tag) const override {
    std::lock_guard lk(mu_);
    std::vector<MOR> out;
    for (const auto& [ref, set] : tags_) {
      if (set.contains(tag)) out.push_back(ref);
    }
    std::sort(out.begin(), out.end(), [](const MOR& a, const MOR& b) { return a.Value < b.Value; });
    return out;
  }
  std::vector<Tag> AttachedTags(const MOR& ref) const override {
    std::lock_guard lk(mu_);
    auto it = tags_.find(ref);
    return it == tags_.end() ? std::vector<Tag>{} : std::vector<Tag>(it->second.begin(), it->second.end());
  }
  xml::Value DetachTag(const MOR& ref, const Tag& tag) override {
    std::lock_guard lk(mu_);
    auto it = tags_.find(ref);
    if (it == tags_.end() || it->second.erase(tag) == 0) return NewFault(tdesc::NotFound);
    return {};
  }

 private:
  mutable platform::sync::Mutex mu_{"simulator.MemoryTagManager"};
  std::unordered_map<MOR, std::set<Tag>> tags_;
};

std::string idOf(const xml::Value& req) { return textAt(req, {"Id", "Id"}); }

xml::Value idValue(std::string id) {
  xml::Value v = xml::Value::Zero(tdesc::ID);
  v.FieldByName("Id")->SetStr(std::move(id));
  return v;
}

void setNow(xml::Value& slot) { slot.SetTime(ZonedTime(std::chrono::system_clock::now(), 0)); }

TaskOutcome faultOf(xml::Value f) { return {xml::Value(), std::move(f)}; }

MOR tagRef(const std::string& id) { return MOR{"solodisk", id}; }

TagManager::Tag tagOf(const xml::Value& req) { return {Text(req, "Tag"), Text(req, "Category")}; }

}  // namespace

std::shared_ptr<TagManager> NewMemoryTagManager() { return std::make_shared<MemoryTagManager>(); }

std::shared_ptr<CorvelPlinthObjectManager> CorvelPlinthObjectManager::New() {
  auto m = std::make_shared<CorvelPlinthObjectManager>(xml::Value::Zero(*MirrorType("CorvelPlinthObjectManager")));
  m->SetReference(kPlinthObjectManagerRef);
  m->tags = NewMemoryTagManager();
  return m;
}

const Operations& CorvelPlinthObjectManager::Ops() const {
  using M = CorvelPlinthObjectManager;
  static const Operations ops = [] {
    Operations o;
    o.Add("ListPlinthObject", Op(&M::ListPlinthObject));
    o.Add("RetrievePlinthObject", Op(&M::RetrievePlinthObject));
    o.Add("ReconcileDatastoreInventoryTask", Op(&M::ReconcileDatastoreInventoryTask));
    o.Add("RegisterDisk", Op(&M::RegisterDisk));
    o.Add("CreateDiskTask", Op(&M::CreateDiskTask));
    o.Add("DeletePlinthObjectTask", Op(&M::DeletePlinthObjectTask));
    o.Add("RetrieveSnapshotInfo", Op(&M::RetrieveSnapshotInfo));
    o.Add("PlinthObjectCreateSnapshotTask", Op(&M::PlinthObjectCreateSnapshotTask));
    o.Add("ExtendDiskTask", Op(&M::ExtendDiskTask));
    o.Add("DeleteSnapshotTask", Op(&M::DeleteSnapshotTask));
    o.Add("AttachTagToPlinthObject", Op(&M::AttachTagToPlinthObject));
    o.Add("DetachTagFromPlinthObject", Op(&M::DetachTagFromPlinthObject));
    o.Add("ListPlinthObjectsAttachedToTag", Op(&M::ListPlinthObjectsAttachedToTag));
    o.Add("ListTagsAttachedToPlinthObject", Op(&M::ListTagsAttachedToPlinthObject));
    return o;
  }();
  return ops;
}

CorvelPlinthObjectManager::Entry* CorvelPlinthObjectManager::find(const MOR& ds, const std::string& id) {
  auto d = objects.find(ds);
  if (d == objects.end()) return nullptr;
  auto e = d->second.find(id);
  return e == d->second.end() ? nullptr : &e->second;
}

std::expected<xml::Value, xml::Value> CorvelPlinthObjectManager::createObject(const xml::Value& spec, bool registering) {
  const xml::Value* backing = HeldField(spec, "BackingSpec");
  MOR dsRef = backing == nullptr ? MOR{} : RefField(*backing, "Datastore");
  auto ds = std::dynamic_pointer_cast<Datastore>(Map().Get(dsRef));
  if (!ds) return std::unexpected(NewInvalidArgument("datastore"));
  ObjectPtr dc = Map().getEntityParent(*ds, "Datacenter");

  if (!objects.contains(dsRef)) {
    objects[dsRef];
    // An existing directory (or any other failure) is no error here.
    if (Result<std::string> dir = datastoreFilePath(*ds, "solodisk")) (void)::mkdir(dir->c_str(), 0750);  // NOLINT(cert-err33-c)
  }

  std::string id = NewUUID();
  std::string path = backing == nullptr ? std::string() : Text(*backing, "Path");
  if (path.empty()) path = "solodisk/" + id + ".plattimg";
  object::DatastorePath dp{Text(ds->Mo(), "Name"), path};
  std::string filePath = dp.String();

  if (!registering) {
    std::optional<MOR> dcRef;
    if (dc) dcRef = dc->Reference();
    xml::Value f = vdmCreateVirtualDisk("create", dcRef, filePath);
    if (f.IsValid()) return std::unexpected(std::move(f));
  }

  xml::Value cfg = xml::Value::Zero(tdesc::PlinthObjectConfigInfo);
  AssignValue(*cfg.FieldByName("Id"), idValue(id));
  cfg.FieldByName("Name")->SetStr(Text(spec, "Name"));
  setNow(*cfg.FieldByName("CreateTime"));
  if (const xml::Value* keep = HeldField(spec, "KeepAfterDeleteVm")) cfg.FieldByName("KeepAfterDeleteVm")->Fill().SetBool(keep->Bool());
  for (std::string_view f : {"RelocationDisabled", "NativeSnapshotSupported", "ChangedBlockTrackingEnabled"}) {
    cfg.FieldByName(f)->Fill().SetBool(false);
  }
  xml::Value b = xml::Value::Zero(tdesc::BaseConfigInfoDiskFileBackingInfo);
  SetRefField(b, "Datastore", dsRef);
  b.FieldByName("FilePath")->SetStr(filePath);
  b.FieldByName("BackingObjectId")->SetStr(NewUUID());
  b.FieldByName("ProvisioningType")->SetStr(backing == nullptr ? std::string() : Text(*backing, "ProvisioningType"));
  AssignValue(*cfg.FieldByName("Backing"), b);
  cfg.FieldByName("CapacityInMB")->SetInt(Field(spec, "CapacityInMB")->Int());
  SetTextList(cfg, "ConsumptionType", {"disk"});

  xml::Value obj = xml::Value::Zero(tdesc::PlinthObject);
  AssignValue(*obj.FieldByName("Config"), cfg);
  objects[dsRef][id] = Entry{obj.Clone(), xml::Value::Zero(tdesc::PlinthObjectSnapshotInfo)};
  return obj;
}

std::map<std::string, std::optional<CorvelPlinthObjectManager::StatError>> CorvelPlinthObjectManager::statDatastoreBacking(
    const MOR& dsRef, std::optional<std::string> id) {
  std::map<std::string, std::optional<StatError>> out;
  auto d = objects.find(dsRef);
  if (d == objects.end()) return out;
  ObjectPtr ds = Map().Get(dsRef);
  ObjectPtr dc = ds ? Map().getEntityParent(*ds, "Datacenter") : nullptr;
  std::optional<MOR> dcRef;
  if (dc) dcRef = dc->Reference();
  for (const auto& [oid, e] : d->second) {
    if (id && *id != oid) continue;
    std::string filePath = textAt(e.Object, {"Config", "Backing", "FilePath"});
    FaultOr<std::string> local = resolve(dcRef, filePath);
    if (!local) {
      out[oid] = StatError{ENOENT, fmt::format("{}: cannot be resolved", filePath)};
      continue;
    }
    struct stat st {};
    if (::stat(local->c_str(), &st) != 0) {
      int err = errno;
      out[oid] = StatError{err, platform::errors::NewPathError("stat", *local, err).Message()};
    } else {
      out[oid] = std::nullopt;
    }
  }
  return out;
}

xml::Value CorvelPlinthObjectManager::ListPlinthObject(Context&, const xml::Value& req) {
  xml::Value res = xml::Value::Zero(mdesc::ListPlinthObjectResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  if (auto d = objects.find(RefField(req, "Datastore")); d != objects.end()) {
    for (const auto& [id, e] : d->second) AssignValue(list.AppendZero(), idValue(id));
  }
  return ResponseBody(mdesc::ListPlinthObjectBody, std::move(res));
}

xml::Value CorvelPlinthObjectManager::RetrievePlinthObject(Context&, const xml::Value& req) {
  MOR ds = RefField(req, "Datastore");
  std::string id = idOf(req);
  Entry* e = find(ds, id);
  if (e == nullptr) return FaultBody(mdesc::RetrievePlinthObjectBody, "", NewFault(tdesc::NotFound));
  auto st = statDatastoreBacking(ds, id);
  if (auto it = st.find(id); it != st.end() && it->second) {
    return FaultBody(mdesc::RetrievePlinthObjectBody, it->second->Text, NewFault(tdesc::NotFound));
  }
  xml::Value res = xml::Value::Zero(mdesc::RetrievePlinthObjectResponse);
  AssignValue(*res.FieldByName("Returnval"), e->Object.Clone());
  return ResponseBody(mdesc::RetrievePlinthObjectBody, std::move(res));
}

xml::Value CorvelPlinthObjectManager::ReconcileDatastoreInventoryTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  MOR ds = RefField(req, "Datastore");
  auto task = CreateTask(*this, "reconcileDatastoreInventory", [self, ds](Task&) -> TaskOutcome {
    for (const auto& [id, err] : self->statDatastoreBacking(ds, std::nullopt)) {
      if (!err || err->Errno != ENOENT) continue;
      Logf(fmt::format("removing disk {} from inventory: {}", id, err->Text));
      self->objects[ds].erase(id);
    }
    return {};
  });
  return RefResponseBody(mdesc::ReconcileDatastoreInventory_TaskBody, mdesc::ReconcileDatastoreInventory_TaskResponse,
                         task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::RegisterDisk(Context&, const xml::Value& req) {
  auto bad = [] { return FaultBody(mdesc::RegisterDiskBody, "", NewInvalidArgument("path")); };
  Result<platform::url::URL> u = platform::url::Parse(Text(req, "Path"));
  if (!u) return bad();
  std::string path = u->path;
  if (path.starts_with("/folder/")) path = path.substr(std::string_view("/folder/").size());
  Result<std::shared_ptr<Datastore>> ds = findDatastore(u->raw_query);
  if (!ds || !*ds) return bad();
  Result<std::string> local = datastoreFilePath(**ds, path);
  if (!local) return bad();
  struct stat st {};
  if (::stat(local->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return bad();
  MOR dsRef = (*ds)->Reference();
  std::string filePath = object::DatastorePath{Text((*ds)->Mo(), "Name"), path}.String();
  if (auto d = objects.find(dsRef); d != objects.end()) {
    for (const auto& [id, e] : d->second) {
      if (textAt(e.Object, {"Config", "Backing", "FilePath"}) == filePath) return bad();
    }
  }
  xml::Value spec = xml::Value::Zero(tdesc::PlinthlmCreateSpec);
  spec.FieldByName("Name")->SetStr(Text(req, "Name"));
  xml::Value backing = xml::Value::Zero(tdesc::PlinthlmCreateSpecDiskFileBackingSpec);
  SetRefField(backing, "Datastore", dsRef);
  backing.FieldByName("Path")->SetStr(path);
  AssignValue(*spec.FieldByName("BackingSpec"), backing);
  auto obj = createObject(spec, true);
  if (!obj) return FaultBody(mdesc::RegisterDiskBody, "", std::move(obj.error()));
  xml::Value res = xml::Value::Zero(mdesc::RegisterDiskResponse);
  AssignValue(*res.FieldByName("Returnval"), *obj);
  return ResponseBody(mdesc::RegisterDiskBody, std::move(res));
}

xml::Value CorvelPlinthObjectManager::CreateDiskTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  const xml::Value* s = HeldField(req, "Spec");
  xml::Value spec = s == nullptr ? xml::Value::Zero(tdesc::PlinthlmCreateSpec) : s->Clone();
  auto task = CreateTask(*this, "createDisk", [self, spec = std::move(spec)](Task&) -> TaskOutcome {
    auto obj = self->createObject(spec, false);
    if (!obj) return faultOf(std::move(obj.error()));
    return {std::move(*obj), xml::Value()};
  });
  return RefResponseBody(mdesc::CreateDisk_TaskBody, mdesc::CreateDisk_TaskResponse, task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::DeletePlinthObjectTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  MOR ds = RefField(req, "Datastore");
  std::string id = idOf(req);
  auto task = CreateTask(*this, "deleteDisk", [self, ds, id](Task& t) -> TaskOutcome {
    Entry* e = self->find(ds, id);
    if (e == nullptr) return faultOf(NewInvalidArgument());
    ObjectPtr dsObj = Map().Get(ds);
    ObjectPtr dc = dsObj ? Map().getEntityParent(*dsObj, "Datacenter") : nullptr;
    // The disk manager's task removes the files on its own; its outcome is not this task's.
    auto vdm = std::dynamic_pointer_cast<VirtualDiskManager>(Map().VirtualDiskManager());
    if (vdm) {
      xml::Value del = xml::Value::Zero(tdesc::DeleteVirtualDisk_Task);
      SetRefField(del, "This", vdm->Reference());
      del.FieldByName("Name")->SetStr(textAt(e->Object, {"Config", "Backing", "FilePath"}));
      if (dc) SetRefField(del, "Datacenter", dc->Reference());
      vdm->DeleteVirtualDiskTask(*t.RunContext(), del);
    }
    self->objects[ds].erase(id);
    return {};
  });
  return RefResponseBody(mdesc::DeletePlinthObject_TaskBody, mdesc::DeletePlinthObject_TaskResponse, task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::RetrieveSnapshotInfo(Context&, const xml::Value& req) {
  Entry* e = find(RefField(req, "Datastore"), idOf(req));
  if (e == nullptr) return FaultBody(mdesc::RetrieveSnapshotInfoBody, "", NewInvalidArgument());
  xml::Value res = xml::Value::Zero(mdesc::RetrieveSnapshotInfoResponse);
  AssignValue(*res.FieldByName("Returnval"), e->Snapshots.Clone());
  return ResponseBody(mdesc::RetrieveSnapshotInfoBody, std::move(res));
}

xml::Value CorvelPlinthObjectManager::PlinthObjectCreateSnapshotTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  MOR ds = RefField(req, "Datastore");
  std::string id = idOf(req);
  std::string description = Text(req, "Description");
  auto task = CreateTask(*this, "createSnapshot", [self, ds, id, description](Task&) -> TaskOutcome {
    Entry* e = self->find(ds, id);
    if (e == nullptr) return faultOf(NewInvalidArgument());
    std::string sid = NewUUID();
    xml::Value snap = xml::Value::Zero(tdesc::PlinthObjectSnapshotInfoPlinthObjectSnapshot);
    AssignValue(*snap.FieldByName("Id"), idValue(sid));
    snap.FieldByName("BackingObjectId")->SetStr(NewUUID());
    setNow(*snap.FieldByName("CreateTime"));
    snap.FieldByName("Description")->SetStr(description);
    AssignValue(e->Snapshots.FieldByName("Snapshots")->AppendZero(), snap);
    return {idValue(sid), xml::Value()};
  });
  return RefResponseBody(mdesc::PlinthObjectCreateSnapshot_TaskBody, mdesc::PlinthObjectCreateSnapshot_TaskResponse,
                         task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::ExtendDiskTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  MOR ds = RefField(req, "Datastore");
  std::string id = idOf(req);
  int64_t capacity = Field(req, "NewCapacityInMB")->Int();
  auto task = CreateTask(*this, "extendDisk", [self, ds, id, capacity](Task&) -> TaskOutcome {
    Entry* e = self->find(ds, id);
    if (e == nullptr) return faultOf(NewInvalidArgument());
    recordAt(e->Object, {"Config"}).FieldByName("CapacityInMB")->SetInt(capacity);
    return {};
  });
  return RefResponseBody(mdesc::ExtendDisk_TaskBody, mdesc::ExtendDisk_TaskResponse, task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::DeleteSnapshotTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<CorvelPlinthObjectManager>(shared_from_this());
  MOR ds = RefField(req, "Datastore");
  std::string id = idOf(req);
  std::string sid = textAt(req, {"SnapshotId", "Id"});
  auto task = CreateTask(*this, "deleteSnapshot", [self, ds, id, sid](Task&) -> TaskOutcome {
    Entry* e = self->find(ds, id);
    if (e == nullptr) return faultOf(NewInvalidArgument());
    std::vector<xml::Value>& snaps = e->Snapshots.FieldByName("Snapshots")->MutableItems();
    for (auto it = snaps.begin(); it != snaps.end(); ++it) {
      const xml::Value* s = Held(*it);
      if (s != nullptr && textAt(*s, {"Id", "Id"}) == sid) {
        snaps.erase(it);
        return {};
      }
    }
    return faultOf(NewInvalidArgument());
  });
  return RefResponseBody(mdesc::DeleteSnapshot_TaskBody, mdesc::DeleteSnapshot_TaskResponse, task->Run(ctx));
}

xml::Value CorvelPlinthObjectManager::AttachTagToPlinthObject(Context&, const xml::Value& req) {
  xml::Value f = tags->AttachTag(tagRef(idOf(req)), tagOf(req));
  if (f.IsValid()) return FaultBody(mdesc::AttachTagToPlinthObjectBody, "", std::move(f));
  return ResponseBody(mdesc::AttachTagToPlinthObjectBody, xml::Value::Zero(mdesc::AttachTagToPlinthObjectResponse));
}

xml::Value CorvelPlinthObjectManager::DetachTagFromPlinthObject(Context&, const xml::Value& req) {
  xml::Value f = tags->DetachTag(tagRef(idOf(req)), tagOf(req));
  if (f.IsValid()) return FaultBody(mdesc::DetachTagFromPlinthObjectBody, "", std::move(f));
  return ResponseBody(mdesc::DetachTagFromPlinthObjectBody, xml::Value::Zero(mdesc::DetachTagFromPlinthObjectResponse));
}

xml::Value CorvelPlinthObjectManager::ListPlinthObjectsAttachedToTag(Context&, const xml::Value& req) {
  xml::Value res = xml::Value::Zero(mdesc::ListPlinthObjectsAttachedToTagResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  for (const MOR& ref : tags->AttachedObjects(tagOf(req))) AssignValue(list.AppendZero(), idValue(ref.Value));
  return ResponseBody(mdesc::ListPlinthObjectsAttachedToTagBody, std::move(res));
}

xml::Value CorvelPlinthObjectManager::ListTagsAttachedToPlinthObject(Context&, const xml::Value& req) {
  xml::Value res = xml::Value::Zero(mdesc::ListTagsAttachedToPlinthObjectResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  for (const TagManager::Tag& t : tags->AttachedTags(tagRef(idOf(req)))) {
    xml::Value e = xml::Value::Zero(tdesc::PlinthlmTagEntry);
    e.FieldByName("TagName")->SetStr(t.Name);
    e.FieldByName("ParentCategoryName")->SetStr(t.Category);
    AssignValue(list.AppendZero(), e);
  }
  return ResponseBody(mdesc::ListTagsAttachedToPlinthObjectBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
