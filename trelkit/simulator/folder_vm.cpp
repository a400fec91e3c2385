#include "trelkit/simulator/folder_vm.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trelkit/object/datastore_path.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/search_index.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// The runner of a VM creation: CreateVM_Task's body, and RegisterVM_Task's nested task (register
// set: the files exist and are opened).
class createVM : public TaskRunner {
 public:
  createVM(std::shared_ptr<Folder> folder, xml::Value req, bool register_)
      : folder_(std::move(folder)), req_(std::move(req)), register_(register_) {}

  MOR Reference() const override { return folder_->Reference(); }
  std::string_view RunnerName() const override { return "createVM"; }
  TaskOutcome Run(Task& task) override;

 private:
  std::shared_ptr<Folder> folder_;
  xml::Value req_;
  bool register_;
};

TaskOutcome folderVmFailed(xml::Value fault) {
  return {xml::Value(), std::move(fault)};
}

TaskOutcome createVM::Run(Task& task) {
  Context& ctx = *task.RunContext();
  Registry& map = Map();
  xml::Value& spec = recordAt(req_, {"Config"});

  NewVMResult made = NewVirtualMachine(ctx, folder_->Reference(), spec);
  std::shared_ptr<VirtualMachine> vm = made.VM;
  MOR ref = vm->Reference();
  auto cleanUp = [&] {
    if (map.Get(ref)) folderRemoveChild(ctx, *folder_, ref);
  };
  if (made.Fault.IsValid()) {
    cleanUp();
    return folderVmFailed(std::move(made.Fault));
  }
  std::string vmPathName = textAt(spec, {"Files", "VmPathName"});

  MOR pool = RefField(req_, "Pool");
  MOR hostRef = RefField(req_, "Host");
  xml::Value fault;
  if (hostRef.Value.empty()) {
    ObjectPtr poolObj = pool.Value.empty() ? nullptr : map.Get(pool);
    ObjectPtr cr = poolObj ? map.getEntityComputeResource(*poolObj) : nullptr;
    if (!cr) {
      fault = NewInvalidArgument("pool");
    } else {
      map.WithLock(ctx, *cr, [&] {
        std::vector<MOR> hosts = hostsWithDatastore(RefList(cr->Mo(), "Host"), vmPathName);
        if (!hosts.empty()) hostRef = hosts[RandomIndex(hosts.size())];
      });
      // No host of the compute resource sees the datastore: the VM cannot be placed.
      if (hostRef.Value.empty()) fault = NewInvalidArgument("host");
    }
  }
  ObjectPtr host = hostRef.Value.empty() ? nullptr : map.Get(hostRef);
  if (!fault.IsValid() && (!host || asHostSystemMO(host.get()) == nullptr))
    fault = NewInvalidArgument("host");
  if (fault.IsValid()) {
    cleanUp();
    return folderVmFailed(std::move(fault));
  }

  map.WithLock(ctx, *vm, [&] {
    xml::Value& mo = vm->Mo();
    SetRefField(mo, "ResourcePool", pool);
    SetRefField(*mo.FieldByName("Runtime"), "Host", hostRef);
    xml::Value& guest = recordAt(mo, {"Guest"});
    guest.FieldByName("ToolsStatus")->SetStr("toolsNotInstalled");
    guest.FieldByName("ToolsVersion")->SetStr("0");
    guest.FieldByName("ToolsRunningStatus")->SetStr("guestToolsNotRunning");
    xml::Value& summary = *mo.FieldByName("Summary");
    xml::Value gs = xml::Value::Zero(tdesc::VirtualMachineGuestSummary);
    gs.FieldByName("ToolsStatus")->SetStr("toolsNotInstalled");
    AssignValue(*summary.FieldByName("Guest"), gs);
    summary.FieldByName("Config")->FieldByName("VmPathName")->SetStr(vmPathName);
    SetRefField(*summary.FieldByName("Runtime"), "Host", hostRef);
    fault = vm->create(ctx, spec, register_);
  });
  if (fault.IsValid()) {
    cleanUp();
    return folderVmFailed(std::move(fault));
  }

  map.AppendReference(ctx, *host, "Vm", {ref});
  if (ObjectPtr cr = hostParent(host->Mo())) {
    MOR browser = RefField(cr->Mo(), "EnvironmentBrowser");
    map.WithLock(ctx, *vm, [&] { SetRefField(vm->Mo(), "EnvironmentBrowser", browser); });
  }
  for (const MOR& dsRef : RefList(vm->Mo(), "Datastore")) {
    if (ObjectPtr ds = map.Get(dsRef)) map.AppendReference(ctx, *ds, "Vm", {ref});
  }
  if (ObjectPtr poolObj = pool.Value.empty() ? nullptr : map.Get(pool)) {
    // A resource pool or a Kitbox app: both list their VMs in "vm".
    if (poolObj->TypeName() == "ResourcePool" || poolObj->TypeName() == "VirtualApp") {
      map.AppendReference(ctx, *poolObj, "Vm", {ref});
    }
  }

  xml::Value base;
  xml::Value instanceUuid, uuid;
  map.WithLock(ctx, *vm, [&] {
    base = vm->event();
    instanceUuid = xml::Value::OfStr(xml::stringType, textAt(vm->Mo(), {"Config", "InstanceUuid"}));
    uuid = xml::Value::OfStr(xml::stringType, textAt(vm->Mo(), {"Config", "Uuid"}));
  });
  xml::Value being = vmEventOf(base, tdesc::VmBeingCreatedEvent);
  AssignValue(*being.FieldByName("ConfigSpec"), spec.Clone());
  xml::Value instance = vmEventOf(base, tdesc::VmInstanceUuidAssignedEvent);
  *instance.FieldByName("InstanceUuid") = instanceUuid;
  xml::Value assigned = vmEventOf(base, tdesc::VmUuidAssignedEvent);
  *assigned.FieldByName("Uuid") = uuid;
  ctx.postEvent(
      {std::move(being), std::move(instance), std::move(assigned), vmEventOf(base, tdesc::VmCreatedEvent)});

  map.WithLock(ctx, *vm, [&] {
    xml::Value refresh = xml::Value::Zero(tdesc::RefreshStorageInfo);
    SetRefField(refresh, "This", ref);
    vm->RefreshStorageInfo(ctx, refresh);
    map.Update(
        &ctx, *vm,
        {types::PropertyChange{"name", "assign", xml::Value::OfStr(xml::stringType, Text(spec, "Name"))}});
  });
  return {RefValue(ref), xml::Value()};
}

// The runner of a registration: checks, then a nested creation task with the register flag.
class registerVM : public TaskRunner {
 public:
  registerVM(std::shared_ptr<Folder> folder, xml::Value req)
      : folder_(std::move(folder)), req_(std::move(req)) {}

  MOR Reference() const override { return folder_->Reference(); }
  std::string_view RunnerName() const override { return "registerVM"; }
  TaskOutcome Run(Task& task) override;

 private:
  std::shared_ptr<Folder> folder_;
  xml::Value req_;
};

TaskOutcome registerVM::Run(Task& task) {
  Context& ctx = *task.RunContext();
  Registry& map = Map();
  MOR host = RefField(req_, "Host");
  MOR pool = RefField(req_, "Pool");
  if (req_.FieldByName("AsTemplate")->Bool()) {
    if (host.Value.empty()) return folderVmFailed(NewInvalidArgument("host"));
    if (!pool.Value.empty()) return folderVmFailed(NewInvalidArgument("pool"));
    ObjectPtr h = map.Get(host);
    ObjectPtr cr = h ? hostParent(h->Mo()) : nullptr;
    if (!cr) return folderVmFailed(NewInvalidArgument("host"));
    pool = RefField(cr->Mo(), "ResourcePool");
  } else if (pool.Value.empty()) {
    return folderVmFailed(NewInvalidArgument("pool"));
  }
  std::string path = Text(req_, "Path");
  if (path.empty()) return folderVmFailed(NewInvalidArgument("path"));
  if (std::optional<MOR> existing = search::FindByDatastorePath(ctx, path)) {
    xml::Value f = NewFault(tdesc::AlreadyExists);
    f.FieldByName("Name")->SetStr(existing->Value);
    return folderVmFailed(std::move(f));
  }
  std::string name = Text(req_, "Name");
  if (name.empty()) {
    object::DatastorePath p;
    if (!p.FromString(path)) {
      xml::Value f = NewFault(tdesc::InvalidDatastorePath);
      f.FieldByName("DatastorePath")->SetStr(path);
      return folderVmFailed(std::move(f));
    }
    size_t slash = p.Path.rfind('/');
    name = slash == std::string::npos ? "." : p.Path.substr(0, slash);
  }

  xml::Value create = xml::Value::Zero(tdesc::CreateVM_Task);
  SetRefField(create, "This", folder_->Reference());
  xml::Value& spec = recordAt(create, {"Config"});
  spec.FieldByName("Name")->SetStr(name);
  recordAt(spec, {"Files"}).FieldByName("VmPathName")->SetStr(path);
  SetRefField(create, "Pool", pool);
  if (!host.Value.empty()) SetRefField(create, "Host", host);

  std::shared_ptr<Task> nested = NewTask(std::make_shared<createVM>(folder_, std::move(create), true));
  nested->RunBlocking(ctx);
  types::TaskInfo info = nested->Info();
  if (info.State == "error") {
    return folderVmFailed(info.Error ? info.Error->Fault : NewFault(tdesc::RuntimeFault));
  }
  return {info.Result, xml::Value()};
}

std::shared_ptr<Folder> folderVmPtr(Folder& folder) {
  return std::static_pointer_cast<Folder>(folder.shared_from_this());
}

}  // namespace

std::vector<MOR> hostsWithDatastore(const std::vector<MOR>& hosts, std::string_view vmPathName) {
  std::vector<MOR> out;
  object::DatastorePath p;
  if (!p.FromString(vmPathName)) return out;
  Registry& map = Map();
  for (const MOR& ref : hosts) {
    ObjectPtr host = map.Get(ref);
    if (!host || asHostSystemMO(host.get()) == nullptr) continue;
    if (map.FindByName(p.Datastore, RefList(host->Mo(), "Datastore"))) out.push_back(ref);
  }
  return out;
}

xml::Value CreateVMTask(Context& ctx, Folder& folder, const xml::Value& req) {
  std::shared_ptr<Task> task = NewTask(std::make_shared<createVM>(folderVmPtr(folder), req.Clone(), false));
  return RefResponseBody(mdesc::CreateVM_TaskBody, mdesc::CreateVM_TaskResponse, task->Run(ctx));
}

xml::Value RegisterVMTask(Context& ctx, Folder& folder, const xml::Value& req) {
  std::shared_ptr<Task> task = NewTask(std::make_shared<registerVM>(folderVmPtr(folder), req.Clone()));
  return RefResponseBody(mdesc::RegisterVM_TaskBody, mdesc::RegisterVM_TaskResponse, task->Run(ctx));
}

}  // namespace zt::trelkit::simulator
