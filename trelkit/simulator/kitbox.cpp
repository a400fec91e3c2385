#include "trelkit/simulator/kitbox.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/http/common/escape.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/simulator/xferlink_lease.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

xml::Value kitboxNotFound(const MOR& ref) {
  xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
  SetRefField(nf, "Obj", ref);
  return nf;
}

xml::Value kitboxRefused(const xml::Value& body) {
  const xml::Value* fault = trel25::soap::BodyFault(body);
  const xml::Value* held = fault != nullptr ? trel25::soap::TrelxFault(*fault) : nullptr;
  const xml::Value* detail = held != nullptr ? Held(*held) : nullptr;
  return detail != nullptr ? *detail : NewFault(tdesc::RuntimeFault);
}

// Starts the task method op of obj as ctx and waits for the task; its info, or the refusal.
struct Waited {
  types::TaskInfo Info;
  xml::Value Fault;  // set when the task failed or the call was refused
};
Waited callAndWait(Object& obj, std::string_view op, Context& ctx, const xml::Value& req) {
  const Operation* fn = obj.Ops().Find(op);
  if (fn == nullptr) return {{}, kitboxNotFound(obj.Reference())};
  xml::Value answer = (*fn)(obj, ctx, req);
  if (trel25::soap::BodyFault(answer) != nullptr) return {{}, kitboxRefused(answer)};
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  auto task = held != nullptr ? std::dynamic_pointer_cast<Task>(Map().Get(RefField(*held, "Returnval"))) : nullptr;
  if (!task) return {{}, NewFault(tdesc::RuntimeFault)};
  task->Wait();
  Waited w{task->Info(), xml::Value()};
  if (w.Info.State == "error") w.Fault = w.Info.Error ? w.Info.Error->Fault : NewFault(tdesc::RuntimeFault);
  return w;
}

// A new allocation: reservation 0, expandable, no limit, normal shares.
xml::Value kitboxAllocation() {
  xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
  a.FieldByName("Reservation")->Fill().SetInt(0);
  a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
  a.FieldByName("Limit")->Fill().SetInt(-1);
  xml::Value& shares = a.FieldByName("Shares")->Fill();
  shares.FieldByName("Shares")->SetInt(0);
  shares.FieldByName("Level")->SetStr("normal");
  return a;
}

// The VM's file-backed devices and the lease entries they give.
void leaseDevices(HttpXferlinkLease& lease, VirtualMachine& vm) {
  xml::Value& info = *HeldField(lease.Mo(), "Info");
  std::map<std::string, int> seen;
  const xml::Value* devices = valueAt(vm.Mo(), {"Config", "Hardware", "Device"});
  if (devices == nullptr) return;
  for (const xml::Value& item : devices->Items()) {
    const xml::Value* dev = Held(item);
    const xml::Value* backing = dev != nullptr ? HeldField(*dev, "Backing") : nullptr;
    if (backing == nullptr || !types::IsInFamily(*backing, tdesc::VirtualDeviceFileBackingInfo)) continue;
    std::string fileName = Text(*backing, "FileName");
    object::DatastorePath p;
    if (!p.FromString(fileName)) continue;
    std::string path = p.Path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (ObjectPtr ds = findDatastore(vm, p.Datastore)) {
      // Inside the datastore's directory only.
      PathResult local = datastoreLocal(*ds, p.Path, fileName);
      if (!local.Fault.IsValid()) lease.files[name] = local.Path;
    }
    std::string type = object::VirtualDeviceList::Type(item);
    int n = seen[type]++;
    xml::Value url = xml::Value::Zero(tdesc::HttpXferlinkLeaseDeviceUrl);
    url.FieldByName("Key")->SetStr(fmt::format("/{}/{}:{}", vm.Reference().Value, type, n));
    url.FieldByName("ImportKey")->SetStr(fmt::format("/{}/{}:{}", Text(vm.Mo(), "Name"), type, n));
    url.FieldByName("Url")->SetStr(
        fmt::format("https://*{}{}/{}", kXferlinkPrefix, platform::http::PathEscape(lease.Reference().Value),
                    platform::http::PathEscape(name)));
    url.FieldByName("Disk")->Fill().SetBool(dev->Type() == &tdesc::VirtualDisk);
    url.FieldByName("TargetId")->SetStr(name);
    AssignValue(info.FieldByName("DeviceUrl")->AppendZero(), url);
  }
}

}  // namespace

xml::Value CreateKitbox(ResourcePool& pool, Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "Name");
  const xml::Value* resSpec = HeldField(req, "ResSpec");
  auto made = pool.createChild(name, resSpec != nullptr ? *resSpec : xml::Value::Zero(tdesc::ResourceConfigSpec));
  if (!made) return FaultBody(mdesc::CreateKitboxBody, "", std::move(made.error()));
  Registry& map = Map();
  // The Kitbox record holds every pool field first.
  xml::Value mo = xml::Value::Zero(*MirrorType("VirtualApp"));
  const xml::Value& child = (*made)->Mo();
  for (size_t i = 0; i < child.NumField() && i < mo.NumField(); ++i) mo.Field(i) = child.Field(i).Clone();
  trel25::mo::SetReference(mo, MOR{"VirtualApp", ""});
  auto kitbox = std::make_shared<VirtualApp>(std::move(mo));

  MOR folder = RefField(req, "VmFolder");
  if (folder.Value.empty()) {
    if (ObjectPtr dc = map.getEntityParent(pool, "Datacenter")) folder = RefField(dc->Mo(), "VmFolder");
  }
  SetRefField(kitbox->Mo(), "ParentFolder", folder);
  xml::Value config = xml::Value::Zero(tdesc::KitboxConfigInfo);
  if (const xml::Value* spec = HeldField(req, "ConfigSpec")) {
    config.FieldByName("Annotation")->SetStr(Text(*spec, "Annotation"));
    for (const xml::Value& product : spec->FieldByName("Product")->Items()) {
      const xml::Value* rec = Held(product);
      const xml::Value* info = rec != nullptr ? HeldField(*rec, "Info") : nullptr;
      if (info != nullptr) AssignValue(config.FieldByName("Product")->AppendZero(), *info);
    }
  }
  AssignValue(*Field(kitbox->Mo(), "KitboxConfig"), config);

  map.NewEntity(kitbox);
  MOR ref = kitbox->Reference();
  // Listed by its parent (a Kitbox too) before it is stored, so views told of it find it there.
  std::vector<MOR> children = RefList(pool.Mo(), "ResourcePool");
  children.push_back(ref);
  SetRefList(pool.Mo(), "ResourcePool", children);
  map.PutEntity(&pool, kitbox, &ctx);
  return RefResponseBody(mdesc::CreateKitboxBody, mdesc::CreateKitboxResponse, ref);
}

xml::Value ImportKitbox(ResourcePool& pool, Context& ctx, const xml::Value& req) {
  auto fault = [](std::string text, xml::Value f) { return FaultBody(mdesc::ImportKitboxBody, std::move(text), std::move(f)); };
  const xml::Value* spec = HeldField(req, "Spec");
  if (spec == nullptr || spec->Type() != &tdesc::VirtualMachineImportSpec) {
    std::string type = spec != nullptr ? std::string(spec->Type()->name) : std::string("<nil>");
    return fault(fmt::format("{}: type not supported", type), NewInvalidArgument("spec"));
  }
  Registry& map = Map();
  ObjectPtr dc = map.getEntityParent(pool, "Datacenter");
  MOR folderRef = dc ? RefField(dc->Mo(), "VmFolder") : MOR{};
  if (const xml::Value* f = req.FieldByName("Folder"); f != nullptr && !f->IsNil()) {
    if (pool.Reference().Type == "VirtualApp") return fault("", NewInvalidArgument("pool"));
    folderRef = RefField(req, "Folder");
  }
  ObjectPtr folder = map.Get(folderRef);
  if (asFolderMO(folder.get()) == nullptr) return fault("", kitboxNotFound(folderRef));

  xml::Value create = xml::Value::Zero(tdesc::CreateVM_Task);
  SetRefField(create, "This", folderRef);
  AssignValue(*create.FieldByName("Config"), *HeldField(*spec, "ConfigSpec"));
  SetRefField(create, "Pool", pool.Reference());
  if (const xml::Value* h = req.FieldByName("Host"); h != nullptr && !h->IsNil()) SetRefField(create, "Host", RefField(req, "Host"));
  Waited made = callAndWait(*folder, "CreateVMTask", ctx, create);
  if (made.Fault.IsValid()) return fault("", std::move(made.Fault));
  const xml::Value* result = Held(made.Info.Result);
  MOR vmRef = result != nullptr ? MOR::ReadSlots(*result) : MOR{};
  ObjectPtr vmObj = map.Get(vmRef);
  VirtualMachine* vm = asVirtualMachine(vmObj.get());
  if (vm == nullptr) return fault("", kitboxNotFound(vmRef));

  std::shared_ptr<HttpXferlinkLease> lease = NewHttpXferlinkLease(ctx, vmRef);
  SetRefField(*HeldField(lease->Mo(), "Info"), "Lease", lease->Reference());
  map.WithLock(ctx, *vm, [&] { leaseDevices(*lease, *vm); });
  return RefResponseBody(mdesc::ImportKitboxBody, mdesc::ImportKitboxResponse, lease->Reference());
}

const Operations& VirtualApp::Ops() const {
  // The pool's rows, then the Kitbox's own.
  static const Operations ops = [] {
    Operations o;
    for (const auto& [name, op] : ResourcePool::Table().List()) {
      if (name != "CreateKitbox" && name != "ImportKitbox") o.Add(name, op);
    }
    o.Add("CreateKitbox", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::CreateKitbox(static_cast<ResourcePool&>(self), ctx, req);
    });
    o.Add("ImportKitbox", [](Object& self, Context& ctx, const xml::Value& req) {
      return simulator::ImportKitbox(static_cast<ResourcePool&>(self), ctx, req);
    });
    o.Add("CreateChildVMTask", Op(&VirtualApp::CreateChildVMTask));
    o.Add("CloneKitboxTask", Op(&VirtualApp::CloneKitboxTask));
    return o;
  }();
  return ops;
}

xml::Value VirtualApp::CreateChildVMTask(Context& ctx, const xml::Value& req) {
  MOR folderRef = RefField(Mo(), "ParentFolder");
  ObjectPtr folder = Map().Get(folderRef);
  const Operation* op = asFolderMO(folder.get()) != nullptr ? folder->Ops().Find("CreateVMTask") : nullptr;
  if (op == nullptr) return FaultBody(mdesc::CreateChildVM_TaskBody, "", kitboxNotFound(folderRef));
  xml::Value create = xml::Value::Zero(tdesc::CreateVM_Task);
  SetRefField(create, "This", folderRef);
  if (const xml::Value* config = HeldField(req, "Config")) AssignValue(*create.FieldByName("Config"), *config);
  SetRefField(create, "Pool", Reference());
  if (const xml::Value* h = req.FieldByName("Host"); h != nullptr && !h->IsNil()) SetRefField(create, "Host", RefField(req, "Host"));
  xml::Value answer = (*op)(*folder, ctx, create);
  if (trel25::soap::BodyFault(answer) != nullptr) return FaultBody(mdesc::CreateChildVM_TaskBody, "", kitboxRefused(answer));
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  return RefResponseBody(mdesc::CreateChildVM_TaskBody, mdesc::CreateChildVM_TaskResponse,
                         held != nullptr ? RefField(*held, "Returnval") : MOR{});
}

xml::Value VirtualApp::CloneKitboxTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<VirtualApp>(shared_from_this());
  std::string name = Text(req, "Name");
  const xml::Value* specRec = HeldField(req, "Spec");
  xml::Value spec = specRec != nullptr ? specRec->Clone() : xml::Value::Zero(tdesc::KitboxCloneSpec);
  auto task = CreateTask(*this, "cloneKitbox", [self, name, spec](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    Registry& map = Map();
    MOR folder = RefField(spec, "VmFolder");
    if (folder.Value.empty()) folder = RefField(self->Mo(), "ParentFolder");
    xml::Value create = xml::Value::Zero(tdesc::CreateKitbox);
    SetRefField(create, "This", self->Reference());
    create.FieldByName("Name")->SetStr(name);
    if (const xml::Value* rs = HeldField(spec, "ResourceSpec")) {
      AssignValue(*create.FieldByName("ResSpec"), *rs);
    } else {
      xml::Value& rs2 = recordAt(create, {"ResSpec"});
      AssignValue(*rs2.FieldByName("CpuAllocation"), kitboxAllocation());
      AssignValue(*rs2.FieldByName("MemoryAllocation"), kitboxAllocation());
    }
    SetRefField(create, "VmFolder", folder);
    xml::Value answer = simulator::CreateKitbox(*self, tctx, create);
    if (trel25::soap::BodyFault(answer) != nullptr) return {xml::Value(), kitboxRefused(answer)};
    const MOR clone = RefField(*Held(*answer.FieldByName("Res")), "Returnval");
    for (const MOR& vmRef : RefList(self->Mo(), "Vm")) {
      ObjectPtr vm = map.Get(vmRef);
      if (asVirtualMachine(vm.get()) == nullptr) continue;
      xml::Value cloneReq = xml::Value::Zero(tdesc::CloneVM_Task);
      SetRefField(cloneReq, "This", vmRef);
      SetRefField(cloneReq, "Folder", folder);
      cloneReq.FieldByName("Name")->SetStr(name);
      xml::Value& location = recordAt(cloneReq, {"Spec", "Location"});
      SetRefField(location, "Pool", clone);
      if (const xml::Value* h = spec.FieldByName("Host"); h != nullptr && !h->IsNil()) SetRefField(location, "Host", RefField(spec, "Host"));
      Waited w;
      map.WithLock(tctx, *vm, [&] { w = callAndWait(*vm, "CloneVMTask", tctx, cloneReq); });
      if (w.Fault.IsValid()) return {xml::Value(), std::move(w.Fault)};
    }
    return {RefValue(clone), xml::Value()};
  });
  return RefResponseBody(mdesc::CloneKitbox_TaskBody, mdesc::CloneKitbox_TaskResponse, task->Run(ctx));
}

}  // namespace zt::trelkit::simulator
