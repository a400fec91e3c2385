#include "trelkit/simulator/vm_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The node record of a list item (items are records; a reference item is followed).
xml::Value& snapNode(xml::Value& item) {
  xml::Value* held = Held(item);
  return held != nullptr ? *held : item;
}
const xml::Value& snapNode(const xml::Value& item) {
  const xml::Value* held = Held(item);
  return held != nullptr ? *held : item;
}

MOR snapOf(const xml::Value& node) { return RefField(snapNode(node), "Snapshot"); }

std::vector<xml::Value>& snapChildren(xml::Value& node) {
  return snapNode(node).FieldByName("ChildSnapshotList")->MutableItems();
}
const std::vector<xml::Value>& snapChildren(const xml::Value& node) {
  return snapNode(node).FieldByName("ChildSnapshotList")->Items();
}

std::optional<MOR> findParentSnapshot(const xml::Value& node, const MOR& snapshot) {
  for (const xml::Value& child : snapChildren(node)) {
    if (snapOf(child) == snapshot) return snapOf(node);
    if (auto found = findParentSnapshot(child, snapshot)) return found;
  }
  return std::nullopt;
}

void allSnapshots(const std::vector<xml::Value>& list, std::vector<MOR>& out) {
  for (const xml::Value& node : list) {
    out.push_back(snapOf(node));
    allSnapshots(snapChildren(node), out);
  }
}

// The VM's snapshot information record, or null while it has none.
xml::Value* snapInfo(VirtualMachine& vm) { return HeldField(vm.Mo(), "Snapshot"); }

std::shared_ptr<VirtualMachine> snapVM(const MOR& ref) {
  ObjectPtr obj = Map().Get(ref);
  if (asVirtualMachine(obj.get()) == nullptr) return nullptr;
  return std::static_pointer_cast<VirtualMachine>(obj);
}

TaskOutcome snapFailed(xml::Value fault) { return {xml::Value(), std::move(fault)}; }

// The root list as a property value.
xml::Value snapRootList(xml::Value& info) { return info.FieldByName("RootSnapshotList")->Clone(); }

void snapRefreshStorage(Context& ctx, VirtualMachine& vm) {
  xml::Value refresh = xml::Value::Zero(tdesc::RefreshStorageInfo);
  SetRefField(refresh, "This", vm.Reference());
  (void)vm.RefreshStorageInfo(ctx, refresh);
}

// ---- VM methods ----

xml::Value CreateSnapshotTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<VirtualMachine>(vm.shared_from_this());
  std::string name = Text(req, "Name");
  std::string description = Text(req, "Description");
  bool quiesce = req.FieldByName("Quiesce")->Bool();
  auto task = CreateTask(vm, "createSnapshot", [self, name, description, quiesce](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    VirtualMachine& v = *self;
    Registry& map = Map();
    xml::Value* slot = Field(v.Mo(), "Snapshot");
    if (slot->IsNil()) slot->Fill();
    xml::Value& info = *Held(*slot);

    auto snap = std::make_shared<VirtualMachineSnapshot>(xml::Value::Zero(*MirrorType("VirtualMachineSnapshot")));
    SetRefField(snap->Mo(), "Vm", v.Reference());
    if (const xml::Value* config = HeldField(v.Mo(), "Config")) AssignValue(*Field(snap->Mo(), "Config"), *config);
    map.Put(snap, &tctx);
    const MOR ref = snap->Reference();
    const int32_t id = ++v.sid;

    xml::Value node = xml::Value::Zero(tdesc::VirtualMachineSnapshotTree);
    SetRefField(node, "Snapshot", ref);
    SetRefField(node, "Vm", v.Reference());
    node.FieldByName("Name")->SetStr(name);
    node.FieldByName("Description")->SetStr(description);
    node.FieldByName("Id")->SetInt(id);
    node.FieldByName("CreateTime")->SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
    node.FieldByName("State")->SetStr(textAt(v.Mo(), {"Runtime", "PowerState"}));
    node.FieldByName("Quiesced")->SetBool(quiesce);
    node.FieldByName("ReplaySupported")->Fill().SetBool(false);

    std::vector<xml::Value>& roots = info.FieldByName("RootSnapshotList")->MutableItems();
    MOR current = RefField(info, "CurrentSnapshot");
    xml::Value* parentNode = current.Value.empty() ? nullptr : findSnapshotInTree(roots, current);
    if (parentNode != nullptr) {
      if (ObjectPtr parent = map.Get(current)) {
        map.WithLock(tctx, *parent, [&] {
          std::vector<MOR> children = RefList(parent->Mo(), "ChildSnapshot");
          children.push_back(ref);
          SetRefList(parent->Mo(), "ChildSnapshot", children);
        });
      }
      snapChildren(*parentNode).push_back(std::move(node));
    } else {
      // No current snapshot, or one that left the tree with its removed parent: a new root.
      roots.push_back(std::move(node));
    }

    (void)snap->createSnapshotFiles(tctx);

    // The root list is published in both cases, so that watchers of the tree see a new child too.
    map.Update(&tctx, v,
               {types::PropertyChange{"snapshot.rootSnapshotList", "assign", snapRootList(info)},
                types::PropertyChange{"snapshot.currentSnapshot", "assign", RefValue(ref)}});
    return {RefValue(ref), xml::Value()};
  });
  return RefResponseBody(mdesc::CreateSnapshot_TaskBody, mdesc::CreateSnapshot_TaskResponse, task->Run(ctx));
}

xml::Value RevertToCurrentSnapshotTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  const xml::Value* info = HeldField(vm.Mo(), "Snapshot");
  if (info == nullptr || RefField(*info, "CurrentSnapshot").Value.empty()) {
    return FaultBody(mdesc::RevertToCurrentSnapshot_TaskBody, "snapshot not found", NewFault(tdesc::NotFound));
  }
  auto task = CreateTask(vm, "revertSnapshot", [](Task&) -> TaskOutcome { return {}; });
  return RefResponseBody(mdesc::RevertToCurrentSnapshot_TaskBody, mdesc::RevertToCurrentSnapshot_TaskResponse,
                         task->Run(ctx));
}

xml::Value RemoveAllSnapshotsTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<VirtualMachine>(vm.shared_from_this());
  auto task = CreateTask(vm, "RemoveAllSnapshots", [self](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    Registry& map = Map();
    xml::Value* info = snapInfo(*self);
    if (info == nullptr) return {};
    std::vector<MOR> refs = allSnapshotsInTree(info->FieldByName("RootSnapshotList")->Items());
    map.Update(&tctx, *self, {types::PropertyChange{"snapshot", "assign", xml::Value()}});
    for (const MOR& ref : refs) {
      ObjectPtr obj = map.Get(ref);
      if (auto* snap = dynamic_cast<VirtualMachineSnapshot*>(obj.get())) (void)snap->removeSnapshotFiles(tctx);
      map.Remove(&tctx, ref);
    }
    return {};
  });
  return RefResponseBody(mdesc::RemoveAllSnapshots_TaskBody, mdesc::RemoveAllSnapshots_TaskResponse,
                         task->Run(ctx));
}

}  // namespace

// ---- tree helpers ----

xml::Value* findSnapshotInTree(std::vector<xml::Value>& list, const MOR& snapshot) {
  for (xml::Value& node : list) {
    if (snapOf(node) == snapshot) return &snapNode(node);
    if (xml::Value* found = findSnapshotInTree(snapChildren(node), snapshot)) return found;
  }
  return nullptr;
}

std::optional<MOR> findParentSnapshotInTree(const std::vector<xml::Value>& list, const MOR& snapshot) {
  for (const xml::Value& node : list) {
    if (auto found = findParentSnapshot(node, snapshot)) return found;
  }
  return std::nullopt;
}

std::vector<xml::Value> removeSnapshotInTree(const std::vector<xml::Value>& list, const MOR& snapshot,
                                             bool removeChildren) {
  std::vector<xml::Value> out;
  for (const xml::Value& item : list) {
    if (snapOf(item) == snapshot) {
      if (!removeChildren) {
        for (const xml::Value& child : snapChildren(item)) out.push_back(child.Clone());
      }
      continue;
    }
    xml::Value copy = item.Clone();
    std::vector<xml::Value> children = removeSnapshotInTree(snapChildren(item), snapshot, removeChildren);
    snapChildren(copy) = std::move(children);
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<MOR> allSnapshotsInTree(const std::vector<xml::Value>& list) {
  std::vector<MOR> out;
  allSnapshots(list, out);
  return out;
}

// ---- the snapshot ----

VirtualMachineSnapshot::VirtualMachineSnapshot(xml::Value mo) : Object(std::move(mo)) {}

const Operations& VirtualMachineSnapshot::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RemoveSnapshotTask", Op(&VirtualMachineSnapshot::RemoveSnapshotTask));
    o.Add("RevertToSnapshotTask", Op(&VirtualMachineSnapshot::RevertToSnapshotTask));
    return o;
  }();
  return ops;
}

xml::Value VirtualMachineSnapshot::createSnapshotFiles(Context& ctx) {
  std::shared_ptr<VirtualMachine> vm = snapVM(RefField(Mo(), "Vm"));
  if (!vm) return {};
  std::string dir = textAt(vm->Mo(), {"Config", "Files", "SnapshotDirectory"});
  if (dir.empty()) dir = textAt(vm->Mo(), {"Config", "Files", "VmPathName"});
  object::DatastorePath p;
  if (!p.FromString(dir)) {
    xml::Value f = NewFault(tdesc::InvalidDatastorePath);
    f.FieldByName("DatastorePath")->SetStr(dir);
    return f;
  }
  // A configuration file's path stands for its directory.
  if (object::PathExt(p.Path) == ".holcfg") p.Path = pathDir(p.Path);
  const std::string vmName = Text(vm->Mo(), "Name");
  std::string name;
  for (int n = 1;; ++n) {
    if (n > 100000) return newFileFault(tdesc::FileAlreadyExists, name);
    name = fmt::format("{}-Snapshot{}.snpd", vmName, n);
    VMFile f = createFile(ctx, *vm, p.String(), name, false);
    if (f.Fault.IsValid()) {
      if (f.Fault.Type() == &tdesc::FileAlreadyExists) continue;
      return std::move(f.Fault);
    }
    f.File.Reset();
    break;
  }
  useDatastore(*vm, p.Datastore);
  int32_t key = addFileLayoutEx(*vm, object::DatastorePath{p.Datastore, pathJoin(p.Path, name)}, 0);
  addSnapshotLayout(*vm, Reference(), key);
  addSnapshotLayoutEx(*vm, Reference(), key, -1);
  return {};
}

xml::Value VirtualMachineSnapshot::removeSnapshotFiles(Context& ctx) {
  std::shared_ptr<VirtualMachine> vm = snapVM(RefField(Mo(), "Vm"));
  if (!vm) return {};
  const MOR me = Reference();
  if (xml::Value* layout = HeldField(vm->Mo(), "Layout")) {
    std::vector<xml::Value>& snaps = layout->FieldByName("Snapshot")->MutableItems();
    for (auto it = snaps.begin(); it != snaps.end(); ++it) {
      if (RefField(*it, "Key") == me) {
        snaps.erase(it);
        break;
      }
    }
  }
  xml::Value fault;
  if (xml::Value* ex = HeldField(vm->Mo(), "LayoutEx")) {
    std::vector<xml::Value>& snaps = ex->FieldByName("Snapshot")->MutableItems();
    for (auto it = snaps.begin(); it != snaps.end(); ++it) {
      if (RefField(*it, "Key") != me) continue;
      int64_t dataKey = it->FieldByName("DataKey")->Int();
      int64_t memoryKey = it->FieldByName("MemoryKey")->Int();
      for (const xml::Value& file : ex->FieldByName("File")->Items()) {
        int64_t key = file.FieldByName("Key")->Int();
        if (key != dataKey && key != memoryKey) continue;
        std::string name = file.FieldByName("Name")->Str();
        object::DatastorePath p;
        if (!p.FromString(name)) {
          xml::Value f = NewFault(tdesc::InvalidDatastorePath);
          f.FieldByName("DatastorePath")->SetStr(name);
          return f;
        }
        ObjectPtr ds = findDatastore(*vm, p.Datastore);
        if (!ds) continue;
        // The path stays inside the datastore's directory; a failed deletion is ignored.
        PathResult local = datastoreLocal(*ds, p.Path, name);
        if (!local.Fault.IsValid()) (void)::unlink(local.Path.c_str());
      }
      snaps.erase(it);
      break;
    }
  }
  snapRefreshStorage(ctx, *vm);
  return fault;
}

xml::Value VirtualMachineSnapshot::RemoveSnapshotTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<VirtualMachineSnapshot>(shared_from_this());
  bool removeChildren = req.FieldByName("RemoveChildren")->Bool();
  auto task = CreateTask(*this, "removeSnapshot", [self, removeChildren](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    Registry& map = Map();
    const MOR me = self->Reference();
    // With its children, the whole subtree goes: their objects and files as well as the nodes.
    std::vector<MOR> descendants;
    if (std::shared_ptr<VirtualMachine> vm = snapVM(RefField(self->Mo(), "Vm"))) {
      map.WithLock(tctx, *vm, [&] {
        std::vector<types::PropertyChange> changes;
        xml::Value* info = snapInfo(*vm);
        if (info == nullptr) {
          (void)self->removeSnapshotFiles(tctx);
          return;
        }
        const std::vector<xml::Value>& roots = info->FieldByName("RootSnapshotList")->Items();
        if (removeChildren) {
          std::vector<xml::Value> tree = info->FieldByName("RootSnapshotList")->Items();
          if (xml::Value* node = findSnapshotInTree(tree, me)) descendants = allSnapshotsInTree(snapChildren(*node));
        }
        const MOR current = RefField(*info, "CurrentSnapshot");
        if (current == me || std::find(descendants.begin(), descendants.end(), current) != descendants.end()) {
          std::optional<MOR> parent = findParentSnapshotInTree(roots, me);
          changes.push_back(
              types::PropertyChange{"snapshot.currentSnapshot", "assign", parent ? RefValue(*parent) : xml::Value()});
        }
        xml::Value list = info->FieldByName("RootSnapshotList")->Clone();
        list.MutableItems() = removeSnapshotInTree(roots, me, removeChildren);
        if (list.Items().empty()) {
          changes = {types::PropertyChange{"snapshot", "assign", xml::Value()}};
        } else {
          changes.push_back(types::PropertyChange{"snapshot.rootSnapshotList", "assign", std::move(list)});
        }
        (void)self->removeSnapshotFiles(tctx);
        for (const MOR& ref : descendants) {
          if (auto* child = dynamic_cast<VirtualMachineSnapshot*>(map.Get(ref).get())) (void)child->removeSnapshotFiles(tctx);
        }
        map.Update(&tctx, *vm, std::move(changes));
      });
    }
    for (const MOR& ref : descendants) map.Remove(&tctx, ref);
    map.Remove(&tctx, me);
    return {};
  });
  return RefResponseBody(mdesc::RemoveSnapshot_TaskBody, mdesc::RemoveSnapshot_TaskResponse, task->Run(ctx));
}

xml::Value VirtualMachineSnapshot::RevertToSnapshotTask(Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<VirtualMachineSnapshot>(shared_from_this());
  MOR vmRef = RefField(Mo(), "Vm");
  auto task = CreateTask(vmRef, "revertToSnapshot", [self, vmRef](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    std::shared_ptr<VirtualMachine> vm = snapVM(vmRef);
    if (!vm) {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", vmRef);
      return snapFailed(std::move(nf));
    }
    Map().WithLock(tctx, *vm, [&] {
      Map().Update(&tctx, *vm,
                   {types::PropertyChange{"snapshot.currentSnapshot", "assign", RefValue(self->Reference())}});
    });
    return {};
  });
  return RefResponseBody(mdesc::RevertToSnapshot_TaskBody, mdesc::RevertToSnapshot_TaskResponse, task->Run(ctx));
}

void addVmSnapshotOperations(Operations& ops) {
  addVmOperation(ops, "CreateSnapshotTask", &CreateSnapshotTask);
  addVmOperation(ops, "RevertToCurrentSnapshotTask", &RevertToCurrentSnapshotTask);
  addVmOperation(ops, "RemoveAllSnapshotsTask", &RemoveAllSnapshotsTask);
}

}  // namespace zt::trelkit::simulator
