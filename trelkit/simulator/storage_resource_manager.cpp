#include "trelkit/simulator/storage_resource_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using platform::timex::ZonedTime;

namespace {

TaskOutcome srmFault(xml::Value f) { return {xml::Value(), std::move(f)}; }

// The pod configuration of a pod's scheduler entry (null when the pod has no entry).
xml::Value* srmPodConfig(Object& pod) {
  xml::Value* entry = HeldField(pod.Mo(), "PodStorageLoadwiseEntry");
  if (entry == nullptr) return nullptr;
  return entry->FieldByName("StorageLoadwiseConfig")->FieldByName("PodConfig");
}

// One recommendation: the datastore ds of the pod, numbered key.
xml::Value srmRecommendation(const MOR& pod, const MOR& ds, int key) {
  xml::Value relocate = xml::Value::Zero(tdesc::VirtualMachineRelocateSpec);
  SetRefField(relocate, "Datastore", ds);
  relocate.FieldByName("DiskMoveType")->SetStr("moveAllDiskBackingsAndAllowSharing");

  xml::Value action = xml::Value::Zero(tdesc::StoragePlacementAction);
  action.FieldByName("Type")->SetStr("StoragePlacementV1");
  AssignValue(*action.FieldByName("RelocateSpec"), relocate);
  ds.WriteSlots(*action.FieldByName("Destination"));
  action.FieldByName("SpaceUtilBefore")->SetFloat(5.002972);
  action.FieldByName("SpaceDemandBefore")->SetFloat(5.002972);
  action.FieldByName("SpaceUtilAfter")->SetFloat(5.168359);
  action.FieldByName("SpaceDemandAfter")->SetFloat(5.894514);
  action.FieldByName("IoLatencyBefore")->SetFloat(0);

  xml::Value r = xml::Value::Zero(tdesc::ClusterRecommendation);
  r.FieldByName("Key")->SetStr(std::to_string(key));
  r.FieldByName("Type")->SetStr("V1");
  r.FieldByName("Time")->SetTime(ZonedTime(std::chrono::system_clock::now(), 0));
  r.FieldByName("Rating")->SetInt(1);
  r.FieldByName("Reason")->SetStr("storagePlacement");
  r.FieldByName("ReasonText")->SetStr("Satisfy storage initial placement requests");
  SetRefField(r, "Target", pod);
  AssignValue(r.FieldByName("Action")->AppendZero(), action);
  return r;
}

}  // namespace

// ---- StoragePod ----

std::shared_ptr<StoragePod> StoragePod::New(std::string_view name) {
  auto pod = std::make_shared<StoragePod>(xml::Value::Zero(*MirrorType("StoragePod")));
  Field(pod->Mo(), "Name")->SetStr(std::string(name));
  SetTextList(pod->Mo(), "ChildType", {"Datastore"});
  AssignValue(*Field(pod->Mo(), "Summary"), xml::Value::Zero(tdesc::StoragePodSummary));
  xml::Value entry = xml::Value::Zero(tdesc::PodStorageLoadwiseEntry);
  entry.FieldByName("StorageLoadwiseConfig")->FieldByName("PodConfig")->FieldByName("Enabled")->SetBool(true);
  AssignValue(*Field(pod->Mo(), "PodStorageLoadwiseEntry"), entry);
  return pod;
}

const Operations& StoragePod::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("MoveIntoFolderTask", Op(&StoragePod::MoveIntoFolderTask));
    return o;
  }();
  return ops;
}

xml::Value StoragePod::MoveIntoFolderTask(Context& ctx, const xml::Value& req) {
  std::vector<MOR> list = RefList(req, "List");
  auto self = std::static_pointer_cast<StoragePod>(shared_from_this());
  // The pod's childType holds "Datastore" only.
  auto task = CreateTask(*this, "moveIntoFolder", [self, list](Task& t) -> TaskOutcome {
    return srmFault(folderMoveInto(*t.RunContext(), *self, list));
  });
  return RefResponseBody(mdesc::MoveIntoFolder_TaskBody, mdesc::MoveIntoFolder_TaskResponse, task->Run(ctx));
}

// ---- StorageResourceManager ----

std::shared_ptr<StorageResourceManager> StorageResourceManager::New() {
  auto m = std::make_shared<StorageResourceManager>(xml::Value::Zero(*MirrorType("StorageResourceManager")));
  m->SetReference(kStorageResourceManagerRef);
  return m;
}

const Operations& StorageResourceManager::Ops() const {
  using M = StorageResourceManager;
  static const Operations ops = [] {
    Operations o;
    o.Add("ConfigureStorageLoadwiseForPodTask", Op(&M::ConfigureStorageLoadwiseForPodTask));
    o.Add("RecommendDatastores", Op(&M::RecommendDatastores));
    return o;
  }();
  return ops;
}

ObjectPtr StorageResourceManager::UsablePod(const MOR& ref) {
  if (ref.Value.empty() || ref.Type != "StoragePod") return nullptr;
  ObjectPtr pod = Map().Get(ref);
  if (!pod || pod->TypeName() != "StoragePod") return nullptr;
  const xml::Value* config = srmPodConfig(*pod);
  if (config == nullptr || !config->FieldByName("Enabled")->Bool()) return nullptr;
  if (RefList(pod->Mo(), "ChildEntity").empty()) return nullptr;
  return pod;
}

xml::Value StorageResourceManager::ConfigureStorageLoadwiseForPodTask(Context& ctx, const xml::Value& req) {
  MOR podRef = RefField(req, "Pod");
  const xml::Value* s = HeldField(req, "Spec");
  const xml::Value* ps = s == nullptr ? nullptr : HeldField(*s, "PodConfigSpec");
  xml::Value spec = ps == nullptr ? xml::Value() : ps->Clone();
  auto task = CreateTask(*this, "configureStorageLoadwiseForPod", [podRef, spec](Task&) -> TaskOutcome {
    ObjectPtr pod = Map().Get(podRef);
    // Only a storage pod with a scheduler entry has a configuration to change.
    if (!pod || pod->TypeName() != "StoragePod") {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", podRef);
      return srmFault(std::move(nf));
    }
    xml::Value* config = srmPodConfig(*pod);
    if (config == nullptr) return srmFault(NewInvalidArgument("pod"));
    if (!spec.IsValid()) return {};
    if (const xml::Value* enabled = HeldField(spec, "Enabled")) config->FieldByName("Enabled")->SetBool(enabled->Bool());
    std::string behavior = Text(spec, "DefaultVmBehavior");
    if (!behavior.empty()) config->FieldByName("DefaultVmBehavior")->SetStr(std::move(behavior));
    return {};
  });
  return RefResponseBody(mdesc::ConfigureStorageLoadwiseForPod_TaskBody, mdesc::ConfigureStorageLoadwiseForPod_TaskResponse,
                         task->Run(ctx));
}

xml::Value StorageResourceManager::RecommendDatastores(Context&, const xml::Value& req) {
  auto fail = [](std::string_view property) {
    return FaultBody(mdesc::RecommendDatastoresBody, "", NewInvalidArgument(property));
  };
  const xml::Value* held = HeldField(req, "StorageSpec");
  xml::Value spec = held == nullptr ? xml::Value::Zero(tdesc::StoragePlacementSpec) : held->Clone();
  const xml::Value* sel = HeldField(spec, "PodSelectionSpec");
  xml::Value selection = sel == nullptr ? xml::Value::Zero(tdesc::StorageLoadwisePodSelectionSpec) : sel->Clone();

  std::vector<int64_t> devices;
  std::string type = Text(spec, "Type");
  if (type == "create") {
    if (HeldField(spec, "ResourcePool") == nullptr) return fail("resourcePool");
    const xml::Value* config = HeldField(spec, "ConfigSpec");
    if (config == nullptr) return fail("configSpec");
    for (const xml::Value& change : Field(*config, "DeviceChange")->Items()) {
      const xml::Value* c = Held(change);
      const xml::Value* device = c == nullptr ? nullptr : HeldField(*c, "Device");
      if (device != nullptr) devices.push_back(Field(*device, "Key")->Int());
    }
    const xml::Value* files = HeldField(*config, "Files");
    if (!UsablePod(RefField(selection, "StoragePod")) && (files == nullptr || Text(*files, "VmPathName").empty())) {
      return fail("configSpec.files");
    }
  } else if (type == "clone") {
    if (HeldField(spec, "Folder") == nullptr) return fail("folder");
    if (HeldField(spec, "Vm") == nullptr) return fail("vm");
    if (Text(spec, "CloneName").empty()) return fail("cloneName");
    if (HeldField(spec, "CloneSpec") == nullptr) return fail("cloneSpec");
  }

  xml::Value result = xml::Value::Zero(tdesc::StoragePlacementResult);
  xml::Value& list = *result.FieldByName("Recommendations");
  int counter = 0;
  for (const xml::Value& item : Field(selection, "InitialVmConfig")->Items()) {
    const xml::Value* entry = Held(item);
    if (entry == nullptr) return fail("podSelectionSpec.storagePod");
    ObjectPtr pod = UsablePod(RefField(*entry, "StoragePod"));
    if (!pod) return fail("podSelectionSpec.storagePod");
    for (const xml::Value& d : Field(*entry, "Disk")->Items()) {
      const xml::Value* disk = Held(d);
      int64_t id = disk == nullptr ? 0 : Field(*disk, "DiskId")->Int();
      if (disk == nullptr || std::find(devices.begin(), devices.end(), id) == devices.end()) {
        return fail("podSelectionSpec.initialVmConfig.disk.fileBacking");
      }
    }
    for (const MOR& ds : RefList(pod->Mo(), "ChildEntity")) {
      AssignValue(list.AppendZero(), srmRecommendation(pod->Reference(), ds, ++counter));
    }
  }
  xml::Value res = xml::Value::Zero(mdesc::RecommendDatastoresResponse);
  AssignValue(*res.FieldByName("Returnval"), result);
  return ResponseBody(mdesc::RecommendDatastoresBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
