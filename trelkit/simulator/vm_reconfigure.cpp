#include "trelkit/simulator/vm_reconfigure.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_container.h"
#include "trelkit/simulator/vm_devices.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/encode.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::shared_ptr<VirtualMachine> keptVM(VirtualMachine& vm) {
  return std::static_pointer_cast<VirtualMachine>(vm.shared_from_this());
}

bool vmIsTemplate(const VirtualMachine& vm) {
  const xml::Value* t = valueAt(vm.Mo(), {"Config", "Template"});
  return t != nullptr && t->Bool();
}

void vmSetTemplate(VirtualMachine& vm, bool on) {
  recordAt(vm.Mo(), {"Config"}).FieldByName("Template")->SetBool(on);
  recordAt(vm.Mo(), {"Summary", "Config"}).FieldByName("Template")->SetBool(on);
}

// Whether spec changes nothing but the name and the annotation: it encodes exactly as a spec that
// holds only those two.
bool onlyNameAndAnnotation(const xml::Value& spec) {
  xml::Value allowed = xml::Value::Zero(*spec.Type());
  for (std::string_view field : {"Name", "Annotation"}) {
    if (const xml::Value* v = spec.FieldByName(field)) *allowed.FieldByName(field) = *v;
  }
  auto a = xml::Marshal(spec);
  auto b = xml::Marshal(allowed);
  return a && b && *a == *b;
}

// The fault record a fault body carries (a runtime fault when it carries none).
xml::Value refusalFault(const xml::Value& body) {
  const xml::Value* fault = trel25::soap::BodyFault(body);
  const xml::Value* held = fault != nullptr ? trel25::soap::TrelxFault(*fault) : nullptr;
  const xml::Value* detail = held != nullptr ? Held(*held) : nullptr;
  return detail != nullptr ? *detail : NewFault(tdesc::RuntimeFault);
}

// Whether the datastore path in dc names a datastore's directory or a directory holding one, or
// a path that leaves its datastore: a VM's log directory of that kind is never deleted.
bool holdsADatastore(const MOR& dc, std::string_view path) {
  object::DatastorePath p;
  if (!p.FromString(path)) return false;  // the file manager refuses it
  ObjectPtr dcObj = Map().Get(dc);
  std::shared_ptr<Datastore> store = dcObj ? datacenterDatastore(*dcObj, p.Datastore) : nullptr;
  if (!store) return false;
  Result<std::string> local = datastoreFilePath(*store, p.Path);
  return !local || holdsDatastoreRoot(*local);
}

// Starts the file manager's deletion of the VM's log directory in dc; its outcome is not awaited.
// The top directory of a datastore is never deleted this way.
void deleteLogDirectory(Context& ctx, const VirtualMachine& vm, const MOR& dc) {
  std::string dir = textAt(vm.Mo(), {"Config", "Files", "LogDirectory"});
  if (dir.empty() || holdsADatastore(dc, dir)) return;
  (void)startDatastoreFileTask(ctx, "FileManager", "DeleteDatastoreFileTask", tdesc::DeleteDatastoreFile_Task,
                               dir, dc);
}

}  // namespace

xml::Value ReconfigVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto self = keptVM(vm);
  const xml::Value* specSlot = req.FieldByName("Spec");
  xml::Value spec =
      specSlot != nullptr ? specSlot->Clone() : xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  auto task = CreateTask(vm, "reconfigVm", [self, spec](Task& t) mutable -> TaskOutcome {
    Context& tctx = *t.RunContext();
    xml::Value ev = vmEventOf(self->event(), tdesc::VmReconfiguredEvent);
    *ev.FieldByName("ConfigSpec") = spec.Clone();
    tctx.postEvent({std::move(ev)});
    if (vmIsTemplate(*self) && !onlyNameAndAnnotation(spec)) {
      Logf("template reconfigure only allows name and annotation change");
      return {xml::Value(), NewFault(tdesc::NotSupported)};
    }
    return {xml::Value(), self->configure(tctx, spec)};
  });
  return RefResponseBody(mdesc::ReconfigVM_TaskBody, mdesc::ReconfigVM_TaskResponse, task->Run(ctx));
}

xml::Value UpgradeVMTask(VirtualMachine& vm, Context& ctx, const xml::Value&) {
  auto self = keptVM(vm);
  auto task = CreateTask(vm, "upgradeVm", [self](Task& t) -> TaskOutcome {
    if (textAt(self->Mo(), {"Config", "Version"}) != quarn::kHardwareVersion) {
      Map().Update(
          t.RunContext().get(), *self,
          {types::PropertyChange{"config.version", "",
                                 xml::Value::OfStr(xml::stringType, std::string(quarn::kHardwareVersion))}});
    }
    return {};
  });
  return RefResponseBody(mdesc::UpgradeVM_TaskBody, mdesc::UpgradeVM_TaskResponse, task->Run(ctx));
}

xml::Value DestroyVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto self = keptVM(vm);
  ObjectPtr dcObj = Map().getEntityDatacenter(vm);
  std::optional<MOR> dc;
  if (dcObj) dc = dcObj->Reference();
  xml::Value unregister = xml::Value::Zero(tdesc::UnregisterVM);
  SetRefField(unregister, "This", RefField(req, "This"));
  auto task = CreateTask(vm, "destroy", [self, dc, unregister](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    if (!dc) {
      xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
      SetRefField(nf, "Obj", self->Reference());
      return {xml::Value(), std::move(nf)};
    }
    xml::Value answer = UnregisterVM(*self, tctx, unregister);
    if (trel25::soap::BodyFault(answer) != nullptr) return {xml::Value(), refusalFault(answer)};

    const xml::Value* devices = valueAt(self->Mo(), {"Config", "Hardware", "Device"});
    std::vector<xml::Value> removals;
    if (devices != nullptr) {
      auto changes = object::VirtualDeviceList(devices->Items()).ConfigSpec("remove");
      if (changes) removals = std::move(*changes);
    }
    xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
    spec.FieldByName("DeviceChange")->MutableItems() = std::move(removals);
    (void)configureDevices(tctx, *self, spec);

    deleteLogDirectory(tctx, *self, *dc);
    if (const auto& remove = vmContainerHooks().remove) {
      remove(*self, tctx);
    } else {
      containerRemove(*self, tctx);
    }
    return {};
  });
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

xml::Value SetVMCustomValue(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  return SetCustomValue(ctx, vm, req);
}

xml::Value UnregisterVM(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  const std::string state = textAt(vm.Mo(), {"Runtime", "PowerState"});
  if (state == "poweredOn") {
    return FaultBody(mdesc::UnregisterVMBody, "", NewInvalidPowerState("poweredOff", "poweredOn"));
  }
  Registry& map = Map();
  const MOR self = vm.Reference();
  const xml::Value* runtime = valueAt(vm.Mo(), {"Runtime"});
  if (ObjectPtr host = runtime != nullptr ? map.Get(RefField(*runtime, "Host")) : nullptr) {
    map.RemoveReference(ctx, *host, "Vm", self);
  }
  if (ObjectPtr pool = map.Get(RefField(vm.Mo(), "ResourcePool"))) {
    if (pool->TypeName() == "ResourcePool" || pool->TypeName() == "VirtualApp") {
      map.RemoveReference(ctx, *pool, "Vm", self);
    }
  }
  for (const MOR& ref : RefList(vm.Mo(), "Datastore")) {
    ObjectPtr ds = map.Get(ref);
    if (ds && ds->TypeName() == "Datastore") map.RemoveReference(ctx, *ds, "Vm", self);
  }
  ctx.postEvent({vmEventOf(vm.event(), tdesc::VmRemovedEvent)});
  if (ObjectPtr folder = map.getEntityParent(vm, "Folder"))
    folderRemoveChild(ctx, *folder, RefField(req, "This"));
  return ResponseBody(mdesc::UnregisterVMBody, xml::Value::Zero(mdesc::UnregisterVMResponse));
}

xml::Value MarkAsTemplate(VirtualMachine& vm, const xml::Value&) {
  if (vmIsTemplate(vm)) return FaultBody(mdesc::MarkAsTemplateBody, "", NewFault(tdesc::NotSupported));
  const std::string state = textAt(vm.Mo(), {"Runtime", "PowerState"});
  if (state != "poweredOff")
    return FaultBody(mdesc::MarkAsTemplateBody, "", NewInvalidPowerState("poweredOff", state));
  vmSetTemplate(vm, true);
  Field(vm.Mo(), "ResourcePool")->SetNil();
  return ResponseBody(mdesc::MarkAsTemplateBody, xml::Value::Zero(mdesc::MarkAsTemplateResponse));
}

xml::Value MarkAsVirtualMachine(VirtualMachine& vm, const xml::Value& req) {
  if (!vmIsTemplate(vm)) return FaultBody(mdesc::MarkAsVirtualMachineBody, "", NewFault(tdesc::NotSupported));
  const std::string state = textAt(vm.Mo(), {"Runtime", "PowerState"});
  if (state != "poweredOff") {
    return FaultBody(mdesc::MarkAsVirtualMachineBody, "", NewInvalidPowerState("poweredOff", state));
  }
  vmSetTemplate(vm, false);
  SetRefField(vm.Mo(), "ResourcePool", RefField(req, "Pool"));
  const xml::Value* host = req.FieldByName("Host");
  if (host != nullptr && !host->IsNil())
    SetRefField(recordAt(vm.Mo(), {"Runtime"}), "Host", RefField(req, "Host"));
  return ResponseBody(mdesc::MarkAsVirtualMachineBody, xml::Value::Zero(mdesc::MarkAsVirtualMachineResponse));
}

void addVmReconfigureOperations(Operations& ops) {
  addVmOperation(ops, "ReconfigVMTask", &ReconfigVMTask);
  addVmOperation(ops, "UpgradeVMTask", &UpgradeVMTask);
  addVmOperation(ops, "DestroyTask", &DestroyVMTask);
  addVmOperation(ops, "SetCustomValue", &SetVMCustomValue);
  addVmOperation(ops, "UnregisterVM", &UnregisterVM);
  ops.Add("MarkAsTemplate", [](Object& self, Context&, const xml::Value& req) {
    return MarkAsTemplate(static_cast<VirtualMachine&>(self), req);
  });
  ops.Add("MarkAsVirtualMachine", [](Object& self, Context&, const xml::Value& req) {
    return MarkAsVirtualMachine(static_cast<VirtualMachine&>(self), req);
  });
}

}  // namespace zt::trelkit::simulator
