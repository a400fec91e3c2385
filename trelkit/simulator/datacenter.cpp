#include "trelkit/simulator/datacenter.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/storage_resource_manager.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// One standard folder of a datacenter.
struct StandardFolder {
  std::string_view field;  // the datacenter's reference field
  std::string_view name;
  std::vector<std::string> corxTypes;  // child types, management server
  std::string_view quarnType;          // child type, host agent
  std::string_view quarnValue;         // reference value, host agent
};

const std::array<StandardFolder, 4>& standardFolders() {
  static const std::array<StandardFolder, 4> rows{{
      {"VmFolder", "vm", {"VirtualMachine", "VirtualApp", "Folder"}, "VirtualMachine", "ha-folder-vm"},
      {"HostFolder", "host", {"ComputeResource", "Folder"}, "ComputeResource", "ha-folder-host"},
      {"DatastoreFolder", "datastore", {"Datastore", "StoragePod", "Folder"}, "Datastore", "ha-folder-datastore"},
      {"NetworkFolder", "network", {"Network", "DistributedVirtualSwitch", "Folder"}, "Network", "ha-folder-network"},
  }};
  return rows;
}

const MOR kQuarnNetworkRef{"Network", "HaNetwork-VM Network"};

// The network name carried in a default network's reference value: its second "-"-separated field.
std::string networkNameOf(std::string_view value) {
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::string(value);
  std::string_view rest = value.substr(dash + 1);
  return std::string(rest.substr(0, rest.find('-')));
}

// Builds the datacenter's standard folders (linked into its fields before they are stored) and
// its default networks.
void createFolders(Context& ctx, Datacenter& dc) {
  Registry& map = Map();
  std::vector<std::shared_ptr<Folder>> folders;
  for (const StandardFolder& row : standardFolders()) {
    if (dc.isQuarn) {
      auto f = Folder::New(row.name, {std::string(row.quarnType)});
      f->SetReference(RefField(dc.Mo(), row.field));
      folders.push_back(std::move(f));
    } else {
      folders.push_back(Folder::New(row.name, row.corxTypes));
    }
  }
  map.WithLock(ctx, dc, [&] {
    for (size_t i = 0; i < folders.size(); ++i) {
      MOR ref = map.reference(*folders[i]);
      if (!dc.isQuarn) SetRefField(dc.Mo(), standardFolders()[i].field, ref);
      map.PutEntity(&dc, folders[i], &ctx);
    }
  });
  Folder& networks = *folders[3];
  for (const MOR& ref : RefList(QuarnDatacenterRecord(), "Network")) {
    auto net = std::make_shared<Object>(xml::Value::Zero(*MirrorType("Network")));
    std::string name = networkNameOf(ref.Value);
    Field(net->Mo(), "Name")->SetStr(name);
    Field(net->Mo(), "NetworkName")->SetStr(name);
    net->SetReference(dc.isQuarn ? ref : MOR{ref.Type, ""});
    folderPutChild(ctx, networks, net);
  }
}

// The task's fault of a fault body (a runtime fault when it carries none).
xml::Value faultOfBody(const xml::Value& answer) {
  const xml::Value* fault = trel25::soap::BodyFault(answer);
  const xml::Value* held = fault != nullptr ? trel25::soap::TrelxFault(*fault) : nullptr;
  const xml::Value* detail = held != nullptr ? Held(*held) : nullptr;
  return detail != nullptr ? *detail : NewFault(tdesc::RuntimeFault);
}

}  // namespace

xml::Value QuarnDatacenterRecord() {
  xml::Value mo = xml::Value::Zero(*MirrorType("Datacenter"));
  trel25::mo::SetReference(mo, MOR{"Datacenter", "ha-datacenter"});
  Field(mo, "Name")->SetStr("ha-datacenter");
  for (const StandardFolder& row : standardFolders()) {
    SetRefField(mo, row.field, MOR{"Folder", std::string(row.quarnValue)});
  }
  SetRefList(mo, "Network", {kQuarnNetworkRef});
  return mo;
}

const Operations& Datacenter::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RenameTask", Op(&Datacenter::RenameTask));
    o.Add("DestroyTask", Op(&Datacenter::DestroyTask));
    o.Add("PowerOnMultiVMTask", Op(&Datacenter::PowerOnMultiVMTask));
    return o;
  }();
  return ops;
}

std::shared_ptr<Datacenter> NewDatacenter(Context& ctx, Folder& folder) {
  bool quarn = folder.Reference() == kQuarnRootFolderRef;
  auto dc = std::make_shared<Datacenter>(quarn ? QuarnDatacenterRecord() : xml::Value::Zero(*MirrorType("Datacenter")));
  dc->isQuarn = quarn;
  // The datacenter's reference comes before its folders' so that the counter runs in that order.
  Map().reference(*dc);
  folderPutChild(ctx, folder, dc);
  createFolders(ctx, *dc);
  return dc;
}

xml::Value datacenterEventArgument(const Object& entity) {
  xml::Value arg = xml::Value::Zero(tdesc::DatacenterEventArgument);
  ObjectPtr above;
  const Object* dc = &entity;
  if (entity.TypeName() != "Datacenter") {
    above = Map().getEntityDatacenter(entity);
    dc = above.get();
  }
  if (dc == nullptr) return arg;
  arg.FieldByName("Name")->SetStr(Registry::entityName(*dc));
  SetRefField(arg, "Datacenter", dc->Reference());
  return arg;
}

xml::Value CreateDatacenter(Context& ctx, Folder& folder, const xml::Value& req) {
  if (!folder.hasChildType("Datacenter") || !folder.hasChildType("Folder")) {
    return folder.typeNotSupported(mdesc::CreateDatacenterBody);
  }
  std::shared_ptr<Datacenter> dc = NewDatacenter(ctx, folder);
  Map().Update(&ctx, *dc, {types::PropertyChange{"name", "assign", xml::Value::OfStr(xml::stringType, Text(req, "Name"))}});

  xml::Value ev = xml::Value::Zero(tdesc::DatacenterCreatedEvent);
  AssignValue(*ev.FieldByName("Datacenter"), datacenterEventArgument(*dc));
  xml::Value* parent = ev.FieldByName("Parent");
  parent->FieldByName("Name")->SetStr(Registry::entityName(folder));
  SetRefField(*parent, "Folder", folder.Reference());
  ctx.postEvent({std::move(ev)});
  return RefResponseBody(mdesc::CreateDatacenterBody, mdesc::CreateDatacenterResponse, dc->Reference());
}

xml::Value CreateStoragePod(Context& ctx, Folder& folder, const xml::Value& req) {
  std::string name = Text(req, "Name");
  if (!folder.hasChildType("StoragePod")) return folder.typeNotSupported(mdesc::CreateStoragePodBody);
  if (Map().FindByName(name, RefList(folder.Mo(), "ChildEntity"))) {
    xml::Value dup = NewFault(tdesc::DuplicateName);
    dup.FieldByName("Name")->SetStr(name);
    SetRefField(dup, "Object", folder.Reference());
    return FaultBody(mdesc::CreateStoragePodBody, "", std::move(dup));
  }
  auto pod = StoragePod::New(name);
  folderPutChild(ctx, folder, pod);
  return RefResponseBody(mdesc::CreateStoragePodBody, mdesc::CreateStoragePodResponse, pod->Reference());
}

xml::Value Datacenter::RenameTask(Context& ctx, const xml::Value& req) { return simulator::RenameTask(ctx, *this, req); }

xml::Value Datacenter::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<Datacenter>(shared_from_this());
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Registry& map = Map();
    for (std::string_view field : {"VmFolder", "HostFolder"}) {
      ObjectPtr f = map.Get(RefField(self->Mo(), field));
      if (f && !RefList(f->Mo(), "ChildEntity").empty()) return {xml::Value(), NewFault(tdesc::ResourceInUse)};
    }
    std::optional<MOR> parentRef = Parent(*self);
    ObjectPtr parent = parentRef ? map.Get(*parentRef) : nullptr;
    if (parent) {
      folderRemoveChild(*t.RunContext(), *parent, self->Reference());
    } else {
      map.Remove(t.RunContext().get(), self->Reference());
    }
    return {};
  });
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

xml::Value Datacenter::PowerOnMultiVMTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<Datacenter>(shared_from_this());
  std::vector<MOR> vms = RefList(req, "Vm");
  auto task = CreateTask(*this, "powerOnMultiVM", [self, vms](Task& t) -> TaskOutcome {
    if (self->isQuarn) return {xml::Value(), NewFault(tdesc::NotImplemented)};
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    xml::Value result = xml::Value::Zero(tdesc::ClusterPowerOnVmResult);
    xml::Value* attempted = result.FieldByName("Attempted");
    xml::Value* notAttempted = result.FieldByName("NotAttempted");
    // A VM that cannot be started (no such VM, or its power-on refused at once) is listed as not
    // attempted, with the reason.
    auto skip = [&](const MOR& ref, xml::Value fault) {
      xml::Value& info = notAttempted->AppendZero();
      SetRefField(info, "Vm", ref);
      types::LocalizedMethodFault lmf;
      lmf.LocalizedMessage = fmt::format("*types.{}", fault.Type()->name);
      lmf.Fault = std::move(fault);
      AssignValue(*info.FieldByName("Fault"), lmf.ToValue());
    };
    for (const MOR& ref : vms) {
      ObjectPtr vm = map.Get(ref);
      const Operation* powerOn = vm && ref.Type == "VirtualMachine" ? vm->Ops().Find("PowerOnVMTask") : nullptr;
      if (powerOn == nullptr) {
        xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
        SetRefField(nf, "Obj", ref);
        skip(ref, std::move(nf));
        continue;
      }
      xml::Value preq = xml::Value::Zero(tdesc::PowerOnVM_Task);
      SetRefField(preq, "This", ref);
      xml::Value answer;
      map.WithLock(ctx, *vm, [&] { answer = (*powerOn)(*vm, ctx, preq); });
      if (trel25::soap::BodyFault(answer) != nullptr) {
        skip(ref, faultOfBody(answer));
        continue;
      }
      xml::Value& info = attempted->AppendZero();
      SetRefField(info, "Vm", ref);
      SetRefField(info, "Task", RefField(*answer.FieldByName("Res")->Elem(), "Returnval"));
    }
    return {std::move(result), xml::Value()};
  });
  return RefResponseBody(mdesc::PowerOnMultiVM_TaskBody, mdesc::PowerOnMultiVM_TaskResponse, task->Run(ctx));
}

}  // namespace zt::trelkit::simulator
