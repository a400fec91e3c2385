#include "trelkit/simulator/vm_clone.h"

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/customization_spec.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_devices.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/simulator/vm_reconfigure.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::shared_ptr<VirtualMachine> cloneKept(VirtualMachine& vm) {
  return std::static_pointer_cast<VirtualMachine>(vm.shared_from_this());
}

TaskOutcome cloneFailed(xml::Value fault) { return {xml::Value(), std::move(fault)}; }

xml::Value cloneText(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }

xml::Value cloneNotFound(const MOR& ref) {
  xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
  SetRefField(nf, "Obj", ref);
  return nf;
}

// The value of a reference-list field of the VM record holding refs (a property value).
xml::Value cloneRefList(const VirtualMachine& vm, std::string_view field, const std::vector<MOR>& refs) {
  xml::Value list = xml::Value::Zero(*Field(vm.Mo(), field)->Type());
  for (const MOR& ref : refs) AssignValue(list.AppendZero(), RefValue(ref));
  return list;
}

// The task that a task method's answer names (null when it was refused).
std::shared_ptr<Task> answeredTask(const xml::Value& answer) {
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  if (held == nullptr) return nullptr;
  return std::dynamic_pointer_cast<Task>(Map().Get(RefField(*held, "Returnval")));
}

// The fault record of a refused call.
xml::Value refusedFault(const xml::Value& body) {
  const xml::Value* fault = trel25::soap::BodyFault(body);
  const xml::Value* held = fault != nullptr ? trel25::soap::TrelxFault(*fault) : nullptr;
  const xml::Value* detail = held != nullptr ? Held(*held) : nullptr;
  return detail != nullptr ? *detail : NewFault(tdesc::RuntimeFault);
}

// Whether the VM's host (in the context's registry) is in maintenance mode.
bool cloneHostInMaintenance(Context& ctx, const VirtualMachine& vm) {
  Registry& map = ctx.Map != nullptr ? *ctx.Map : Map();
  const xml::Value* runtime = valueAt(vm.Mo(), {"Runtime"});
  ObjectPtr host = runtime != nullptr ? map.Get(RefField(*runtime, "Host")) : nullptr;
  const xml::Value* mode = host ? valueAt(host->Mo(), {"Runtime", "InMaintenanceMode"}) : nullptr;
  return mode != nullptr && mode->Bool();
}

// Applies a device change list to the VM under its lock; its fault is ignored.
void cloneApplyDevices(Context& ctx, VirtualMachine& vm, const xml::Value& changes) {
  if (changes.Items().empty()) return;
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  *spec.FieldByName("DeviceChange") = changes.Clone();
  Map().WithLock(ctx, vm, [&] { (void)configureDevices(ctx, vm, spec); });
}

// The configuration of the clone: the source's name-independent settings and its devices that
// are not among the default devices every new VM gets.
xml::Value cloneConfigSpec(const VirtualMachine& src, const std::string& name, const std::string& vmPathName,
                           const xml::Value* specConfig) {
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  spec.FieldByName("Name")->SetStr(name);
  spec.FieldByName("GuestId")->SetStr(textAt(src.Mo(), {"Config", "GuestId"}));
  spec.FieldByName("Files")->Fill().FieldByName("VmPathName")->SetStr(vmPathName);
  if (specConfig != nullptr) {
    *spec.FieldByName("ExtraConfig") = specConfig->FieldByName("ExtraConfig")->Clone();
    spec.FieldByName("InstanceUuid")->SetStr(Text(*specConfig, "InstanceUuid"));
  }
  if (const xml::Value* hw = valueAt(src.Mo(), {"Config", "Hardware"})) {
    spec.FieldByName("NumCPUs")->SetInt(hw->FieldByName("NumCPU")->Int());
    spec.FieldByName("MemoryMB")->SetInt(hw->FieldByName("MemoryMB")->Int());
    spec.FieldByName("NumCoresPerSocket")->SetInt(hw->FieldByName("NumCoresPerSocket")->Int());
    for (std::string_view flag : {"VirtualICH7MPresent", "VirtualSMCPresent"}) {
      *spec.FieldByName(flag) = hw->FieldByName(flag)->Clone();
    }
    object::VirtualDeviceList defaults(quarn::VirtualDevice());
    xml::Value* changes = spec.FieldByName("DeviceChange");
    for (const xml::Value& item : hw->FieldByName("Device")->Items()) {
      const xml::Value* dev = Held(item);
      if (dev == nullptr) continue;
      if (Held(defaults.Find(object::VirtualDeviceList::Name(item))) != nullptr) continue;  // a default device
      xml::Value copy = dev->Clone();
      xml::Value change = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
      change.FieldByName("Operation")->SetStr("add");
      if (copy.Type() == &tdesc::VirtualDisk) {
        change.FieldByName("FileOperation")->SetStr("create");
        if (xml::Value* backing = HeldField(copy, "Backing");
            backing != nullptr && backing->Type() == &tdesc::VirtualDiskFlatVer2BackingInfo) {
          backing->FieldByName("FileName")->SetStr("");
          backing->FieldByName("Parent")->SetNil();
        }
      }
      AssignValue(*change.FieldByName("Device"), copy);
      AssignValue(changes->AppendZero(), change);
    }
  }
  return spec;
}

}  // namespace

// ---- CloneVM_Task ----

xml::Value CloneVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto fault = [](xml::Value f) { return FaultBody(mdesc::CloneVM_TaskBody, "", std::move(f)); };
  Registry& map = Map();
  const xml::Value* spec = HeldField(req, "Spec");
  const xml::Value* location = spec != nullptr ? HeldField(*spec, "Location") : nullptr;
  const bool isTemplate = [&] {
    const xml::Value* t = valueAt(vm.Mo(), {"Config", "Template"});
    return t != nullptr && t->Bool();
  }();

  MOR pool = location != nullptr ? RefField(*location, "Pool") : MOR{};
  if (pool.Value.empty() && !isTemplate) pool = RefField(vm.Mo(), "ResourcePool");
  MOR hostRef = location != nullptr ? RefField(*location, "Host") : MOR{};
  if (hostRef.Value.empty()) hostRef = RefField(*valueAt(vm.Mo(), {"Runtime"}), "Host");
  ObjectPtr host = map.Get(hostRef);
  if (!host || asHostSystemMO(host.get()) == nullptr) return fault(NewInvalidArgument("spec.location.host"));
  const MOR folderRef = RefField(req, "Folder");
  ObjectPtr folder = map.Get(folderRef);
  if (asFolderMO(folder.get()) == nullptr) return fault(cloneNotFound(folderRef));
  const std::string name = Text(req, "Name");

  xml::Value base = vm.event();
  xml::Value being = vmEventOf(base, tdesc::VmBeingClonedEvent);
  {
    xml::Value dest = xml::Value::Zero(tdesc::FolderEventArgument);
    dest.FieldByName("Name")->SetStr(Text(folder->Mo(), "Name"));
    SetRefField(dest, "Folder", folderRef);
    AssignValue(*being.FieldByName("DestFolder"), dest);
    being.FieldByName("DestName")->SetStr(name);
    xml::Value destHost = xml::Value::Zero(tdesc::HostEventArgument);
    destHost.FieldByName("Name")->SetStr(Text(host->Mo(), "Name"));
    SetRefField(destHost, "Host", hostRef);
    AssignValue(*being.FieldByName("DestHost"), destHost);
  }
  ctx.postEvent({std::move(being)});

  object::DatastorePath path;
  (void)path.FromString(textAt(vm.Mo(), {"Config", "Files", "VmPathName"}));
  path.Path = name;
  if (location != nullptr) {
    if (ObjectPtr ds = map.Get(RefField(*location, "Datastore"))) path.Datastore = Text(ds->Mo(), "Name");
  }
  const std::string vmPathName = path.String();
  const xml::Value* specConfig = spec != nullptr ? HeldField(*spec, "Config") : nullptr;
  xml::Value config = cloneConfigSpec(vm, name, vmPathName, specConfig);
  xml::Value locationChanges = location != nullptr ? location->FieldByName("DeviceChange")->Clone() : xml::Value();
  xml::Value configChanges = specConfig != nullptr ? specConfig->FieldByName("DeviceChange")->Clone() : xml::Value();
  const bool markTemplate = spec != nullptr && spec->FieldByName("Template")->Bool();
  xml::Value sourceArg = base.FieldByName("Vm")->Clone();

  auto task = CreateTask(vm, "cloneVm", [=](Task& t) mutable -> TaskOutcome {
    Context& tctx = *t.RunContext();
    Registry& m = Map();
    if (pool.Value.empty()) return cloneFailed(NewInvalidArgument("spec.location.pool"));
    xml::Value create = xml::Value::Zero(tdesc::CreateVM_Task);
    SetRefField(create, "This", folderRef);
    AssignValue(*create.FieldByName("Config"), config);
    SetRefField(create, "Pool", pool);
    SetRefField(create, "Host", hostRef);
    ObjectPtr dest = m.Get(folderRef);
    const Operation* op = dest ? dest->Ops().Find("CreateVMTask") : nullptr;
    if (op == nullptr) return cloneFailed(cloneNotFound(folderRef));
    xml::Value answer = (*op)(*dest, tctx, create);
    std::shared_ptr<Task> inner = answeredTask(answer);
    if (!inner) return cloneFailed(refusedFault(answer));
    inner->Wait();
    types::TaskInfo info = inner->Info();
    if (info.State == "error") return cloneFailed(info.Error ? info.Error->Fault : NewFault(tdesc::RuntimeFault));
    const xml::Value* result = Held(info.Result);
    const MOR cloneRef = result != nullptr ? MOR::ReadSlots(*result) : MOR{};
    ObjectPtr made = m.Get(cloneRef);
    VirtualMachine* clone = asVirtualMachine(made.get());
    if (clone == nullptr) return cloneFailed(cloneNotFound(cloneRef));

    if (locationChanges.IsValid()) cloneApplyDevices(tctx, *clone, locationChanges);
    if (configChanges.IsValid()) cloneApplyDevices(tctx, *clone, configChanges);
    if (markTemplate) m.WithLock(tctx, *clone, [&] { (void)MarkAsTemplate(*clone, xml::Value()); });

    xml::Value cloned;
    m.WithLock(tctx, *clone, [&] { cloned = vmEventOf(clone->event(), tdesc::VmClonedEvent); });
    *cloned.FieldByName("SourceVm") = sourceArg.Clone();
    tctx.postEvent({std::move(cloned)});
    return {RefValue(cloneRef), xml::Value()};
  });
  return RefResponseBody(mdesc::CloneVM_TaskBody, mdesc::CloneVM_TaskResponse, task->Run(ctx));
}

// ---- RelocateVM_Task ----

xml::Value RelocateVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto self = cloneKept(vm);
  const xml::Value* specRec = HeldField(req, "Spec");
  xml::Value spec = specRec != nullptr ? specRec->Clone() : xml::Value::Zero(tdesc::VirtualMachineRelocateSpec);
  auto task = CreateTask(vm, "relocateVm", [self, spec](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    Registry& map = Map();
    std::vector<types::PropertyChange> changes;
    auto registered = [&](std::string_view field, std::string_view type) -> std::optional<MOR> {
      MOR ref = RefField(spec, field);
      if (ref.Value.empty()) return std::nullopt;
      ObjectPtr obj = map.Get(ref);
      if (!obj || obj->TypeName() != type) return std::nullopt;
      return ref;
    };
    if (auto ds = registered("Datastore", "Datastore")) {
      changes.push_back({"datastore", "assign", cloneRefList(*self, "Datastore", {*ds})});
    }
    if (auto pool = registered("Pool", "ResourcePool")) changes.push_back({"resourcePool", "assign", RefValue(*pool)});
    if (auto host = registered("Host", "HostSystem")) {
      changes.push_back({"runtime.host", "assign", RefValue(*host)});
      changes.push_back({"summary.runtime.host", "assign", RefValue(*host)});
    }
    if (auto folder = registered("Folder", "Folder")) {
      ObjectPtr f = map.Get(*folder);
      xml::Value move = xml::Value::Zero(tdesc::MoveIntoFolder_Task);
      SetRefField(move, "This", *folder);
      SetRefList(move, "List", {self->Reference()});
      if (const Operation* op = f->Ops().Find("MoveIntoFolderTask")) (void)(*op)(*f, tctx, move);
    }
    map.Update(&tctx, *self, std::move(changes));
    return {};
  });
  return RefResponseBody(mdesc::RelocateVM_TaskBody, mdesc::RelocateVM_TaskResponse, task->Run(ctx));
}

// ---- CustomizeVM_Task and customize ----

xml::Value CustomizeVMTask(VirtualMachine& vm, Context& ctx, const xml::Value& req) {
  auto self = cloneKept(vm);
  const xml::Value* specRec = HeldField(req, "Spec");
  xml::Value spec = specRec != nullptr ? specRec->Clone() : xml::Value::Zero(tdesc::CustomizationSpec);
  auto task = CreateTask(vm, "customizeVm", [self, spec](Task& t) -> TaskOutcome {
    Context& tctx = *t.RunContext();
    VirtualMachine& v = *self;
    if (cloneHostInMaintenance(tctx, v)) return cloneFailed(NewFault(tdesc::InvalidState));
    if (textAt(v.Mo(), {"Runtime", "PowerState"}) == "poweredOn") {
      return cloneFailed(NewInvalidPowerState("poweredOff", "poweredOn"));
    }
    if (!textAt(v.Mo(), {"Config", "Tools", "PendingCustomization"}).empty()) {
      return cloneFailed(NewFault(tdesc::CustomizationPending));
    }
    const xml::Value* net = valueAt(v.Mo(), {"Guest", "Net"});
    size_t nics = net != nullptr ? net->Items().size() : 0;
    size_t mapped = spec.FieldByName("NicSettingMap")->Items().size();
    if (nics != mapped) {
      xml::Value f = NewFault(tdesc::NicSettingMismatch);
      f.FieldByName("NumberOfNicsInSpec")->SetInt(static_cast<int64_t>(mapped));
      f.FieldByName("NumberOfNicsInVM")->SetInt(static_cast<int64_t>(nics));
      return cloneFailed(std::move(f));
    }
    v.imc = spec.Clone();
    recordAt(v.Mo(), {"Config", "Tools"}).FieldByName("PendingCustomization")->SetStr(NewUUID());
    return {};
  });
  return RefResponseBody(mdesc::CustomizeVM_TaskBody, mdesc::CustomizeVM_TaskResponse, task->Run(ctx));
}

void VirtualMachine::customize(Context& ctx) {
  if (!imc.IsValid()) return;
  xml::Value base = event();
  xml::Value started = vmEventOf(base, tdesc::CustomizationStartedEvent);
  ctx.postEvent({std::move(started)});

  std::vector<types::PropertyChange> changes;
  changes.push_back({"config.tools.pendingCustomization", "assign", cloneText("")});

  std::optional<std::string> hostName;
  if (const xml::Value* identity = HeldField(imc, "Identity")) {
    if (identity->Type() == &tdesc::CustomizationLinuxPrep) {
      hostName = customizeName(*this, identity->FieldByName("HostName"));
    } else if (identity->Type() == &tdesc::CustomizationSysprep) {
      if (const xml::Value* user = HeldField(*identity, "UserData")) {
        hostName = customizeName(*this, user->FieldByName("ComputerName"));
      }
    }
  }

  std::vector<xml::Value*> cards;
  if (xml::Value* devices = HeldField(recordAt(Mo(), {"Config", "Hardware"}), "Device")) {
    for (xml::Value& item : devices->MutableItems()) {
      xml::Value* dev = Held(item);
      if (dev != nullptr && types::IsInFamily(*dev, tdesc::VirtualEthernetCard)) cards.push_back(dev);
    }
  }
  std::vector<xml::Value>& nics = recordAt(Mo(), {"Guest"}).FieldByName("Net")->MutableItems();
  const xml::Value& global = *imc.FieldByName("GlobalIPSettings");
  std::vector<std::string> suffixes = TextList(global, "DnsSuffixList");
  std::optional<std::string> address;
  const std::vector<xml::Value>& mappings = imc.FieldByName("NicSettingMap")->Items();
  for (size_t i = 0; i < mappings.size() && i < nics.size(); ++i) {
    const xml::Value& mapping = *Held(mappings[i]);
    xml::Value& nic = *Held(nics[i]);
    const xml::Value& adapter = *Held(*mapping.FieldByName("Adapter"));
    std::string mac = Text(mapping, "MacAddress");
    if (!mac.empty()) {
      std::string lower = mac;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      nic.FieldByName("MacAddress")->SetStr(lower);
      if (i < cards.size()) {
        cards[i]->FieldByName("MacAddress")->SetStr(mac);
        cards[i]->FieldByName("AddressType")->SetStr("manual");
      }
    }
    xml::Value& dns = nic.FieldByName("DnsConfig")->IsNil() ? nic.FieldByName("DnsConfig")->Fill()
                                                            : *nic.FieldByName("DnsConfig")->Elem();
    if (std::string domain = Text(adapter, "DnsDomain"); !domain.empty()) dns.FieldByName("DomainName")->SetStr(domain);
    if (auto servers = TextList(adapter, "DnsServerList"); !servers.empty()) SetTextList(dns, "IpAddress", servers);
    if (hostName) dns.FieldByName("HostName")->SetStr(*hostName);
    if (!suffixes.empty()) SetTextList(dns, "SearchDomain", suffixes);
    xml::Value& ipConfig = nic.FieldByName("IpConfig")->IsNil() ? nic.FieldByName("IpConfig")->Fill()
                                                                : *nic.FieldByName("IpConfig")->Elem();
    const xml::Value* ip = HeldField(adapter, "Ip");
    if (ip != nullptr && ip->Type() == &tdesc::CustomizationFixedIp) {
      std::string fixed = Text(*ip, "IpAddress");
      SetTextList(nic, "IpAddress", {fixed});
      ipConfig.FieldByName("IpAddress")->MutableItems().clear();
      xml::Value entry = xml::Value::Zero(tdesc::NetIpConfigInfoIpAddress);
      entry.FieldByName("IpAddress")->SetStr(fixed);
      AssignValue(ipConfig.FieldByName("IpAddress")->AppendZero(), entry);
      if (!address) address = fixed;
    }
  }
  if (!mappings.empty()) {
    changes.push_back({"guest.net", "assign", recordAt(Mo(), {"Guest"}).FieldByName("Net")->Clone()});
  }
  if (hostName) changes.push_back({"guest.hostName", "assign", cloneText(*hostName)});
  if (address) changes.push_back({"guest.ipAddress", "assign", cloneText(*address)});
  imc = xml::Value();
  Map().Update(&ctx, *this, std::move(changes));
  ctx.postEvent({vmEventOf(base, tdesc::CustomizationSucceeded)});
}

void addVmCloneOperations(Operations& ops) {
  addVmOperation(ops, "CloneVMTask", &CloneVMTask);
  addVmOperation(ops, "RelocateVMTask", &RelocateVMTask);
  addVmOperation(ops, "CustomizeVMTask", &CustomizeVMTask);
}

}  // namespace zt::trelkit::simulator
