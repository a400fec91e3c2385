#include "trelkit/object/virtual_machine.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "platform/fmt/gofmt.h"
#include "platform/path/path.h"
#include "trelkit/internal/hostsystem.h"
#include "trelkit/object/values.h"
#include "trelkit/property/collector.h"
#include "trelkit/property/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;

namespace virtual_machine_cpp {  // apart from the other sources of a unity batch
namespace {
using trel25::types::HeldRecord;
using trel25::types::IsInFamily;

// The reference at a property path, when present.
std::optional<MOR> refAt(const xml::Value& rec, std::string_view path) {
  const xml::Value* h = HeldPropertyAt(rec, path);
  if (h == nullptr || h->kind() != xml::Kind::kStruct) return std::nullopt;
  return MOR::ReadSlots(*h);
}

void setRef(xml::Value& field, const MOR& ref) {
  if (field.kind() == xml::Kind::kPtr) {
    ref.WriteSlots(field.Fill());
  } else {
    ref.WriteSlots(field);
  }
}

// Stores a record argument in a request field of its record type.
Status setRecord(xml::Value& field, const xml::Value& rec, std::string_view what) {
  const xml::Value* r = HeldRecord(rec);
  const xml::TypeDescription* want = field.Type();
  if (want->kind == xml::Kind::kPtr) want = want->elem;
  if (r == nullptr || r->Type() != want)
    return errors::Failf("{} must be a {} record", what, want == nullptr ? "" : want->name);
  if (field.kind() == xml::Kind::kPtr) {
    field.SetElem(*r);
  } else {
    field = *r;
  }
  return {};
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// Whether text is an IPv4 address, or an IPv6 address that maps one.
bool isIPv4(std::string_view text) {
  std::optional<internal::IPAddress> ip = internal::IPAddress::Parse(text);
  if (!ip) return false;
  if (ip->Is4()) return true;
  std::span<const std::uint8_t> b = ip->Bytes();
  return std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff &&
         b[11] == 0xff;
}

// The items of a list value (an ArrayOfX record holds them in its one list field); null for any
// other value.
const std::vector<xml::Value>* listOf(const xml::Value& val) {
  const xml::Value* h = HeldValue(val);
  if (h == nullptr) return nullptr;
  if (h->kind() == xml::Kind::kSlice) return &h->Items();
  if (h->kind() == xml::Kind::kStruct && h->NumField() == 1 && h->Field(0).IsValid() &&
      h->Field(0).kind() == xml::Kind::kSlice)
    return &h->Field(0).Items();
  return nullptr;
}

Error unexpectedValue(const types::PropertyChange& pc) {
  const xml::Value* h = HeldValue(pc.Val);
  return errors::New(
      fmt::format("unexpected value of {}: {}", pc.Name,
                  h == nullptr ? std::string_view("none") : std::string_view(h->Type()->name)));
}

// The snapshot index of FindSnapshot: every key (name, id, path below a root) with the snapshots
// it names.
struct snapshotMap {
  std::map<std::string, std::vector<MOR>> m;

  void add(const std::string& parent, const std::vector<xml::Value>& tree) {
    for (const xml::Value& node : tree) {
      const xml::Value* st = HeldRecord(node);
      if (st == nullptr) continue;
      const std::string& name = st->FieldByName("Name")->Str();
      MOR ref = MOR::ReadSlots(*st->FieldByName("Snapshot"));
      std::vector<std::string> keys = {name, ref.Value};
      std::string path = name;
      if (!parent.empty()) {
        path = platform::path::Join({parent, name});
        keys.push_back(path);
      }
      for (const std::string& k : keys)
        m[k].push_back(ref);
      add(path, st->FieldByName("ChildSnapshotList")->Items());
    }
  }
};

}  // namespace
}  // namespace virtual_machine_cpp

namespace vmcpp = virtual_machine_cpp;

// ---- state ----

Result<std::string> VirtualMachine::PowerState(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"summary.runtime.powerState"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  return TextAt(rec, ps[0]);
}

Result<bool> VirtualMachine::IsTemplate(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"summary.config.template"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  const xml::Value* v = PropertyAt(rec, ps[0]);
  return v != nullptr && v->Bool();
}

Result<bool> VirtualMachine::IsToolsRunning(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"guest.toolsRunningStatus"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  return TextAt(rec, ps[0]) == "guestToolsRunning";
}

std::string VirtualMachine::UUID(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.uuid"};
  if (!Properties(ctx, r, ps, mo::Destination::Record(rec))) return {};
  return TextAt(rec, ps[0]);
}

// ---- power ----

Result<Task> VirtualMachine::PowerOn(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::PowerOnVM_Task(ctx, *c, NewRequest(tdesc::PowerOnVM_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::PowerOff(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::PowerOffVM_Task(ctx, *c, NewRequest(tdesc::PowerOffVM_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Reset(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::ResetVM_Task(ctx, *c, NewRequest(tdesc::ResetVM_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Suspend(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::SuspendVM_Task(ctx, *c, NewRequest(tdesc::SuspendVM_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Status VirtualMachine::ShutdownGuest(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::ShutdownGuest(ctx, *c, NewRequest(tdesc::ShutdownGuest, r)));
  (void)res;
  return {};
}

Status VirtualMachine::RebootGuest(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::RebootGuest(ctx, *c, NewRequest(tdesc::RebootGuest, r)));
  (void)res;
  return {};
}

// ---- configuration ----

Result<Task> VirtualMachine::Reconfigure(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::ReconfigVM_Task, r);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), config, "config"));
  ZT_TRY(xml::Value res, methods::ReconfigVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Reconfigure(const Context& ctx,
                                         const types::VirtualMachineConfigSpec& config) const {
  return Reconfigure(ctx, config.ToValue());
}

Status VirtualMachine::RefreshStorageInfo(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::RefreshStorageInfo(ctx, *c, NewRequest(tdesc::RefreshStorageInfo, r)));
  (void)res;
  return {};
}

Result<std::int32_t> VirtualMachine::PutUsbScanCodes(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::PutUsbScanCodes, r);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), spec, "spec"));
  ZT_TRY(xml::Value res, methods::PutUsbScanCodes(ctx, *c, req));
  const xml::Value* v = ReturnedValue(res);
  return static_cast<std::int32_t>(v == nullptr ? 0 : v->Int());
}

Result<Task> VirtualMachine::UpgradeVM(const Context& ctx, const std::string& version) const {
  xml::Value req = NewRequest(tdesc::UpgradeVM_Task, r);
  RequestField(req, "Version").SetStr(version);
  ZT_TRY(xml::Value res, methods::UpgradeVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<std::optional<xml::Value>> VirtualMachine::BootOptions(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.bootOptions"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  const xml::Value* config = PropertyAt(rec, "config");
  if (config == nullptr || config->IsNil()) return errors::Failf("{} Config is not available", r.String());
  const xml::Value* v = PropertyAt(rec, ps[0]);
  const xml::Value* h = v == nullptr ? nullptr : HeldValue(*v);
  if (h == nullptr) return std::optional<xml::Value>();
  return std::optional<xml::Value>(*h);
}

Status VirtualMachine::SetBootOptions(const Context& ctx, const xml::Value& options) const {
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  ZT_CHECK(vmcpp::setRecord(RequestField(spec, "BootOptions"), options, "options"));
  ZT_TRY(Task t, Reconfigure(ctx, spec));
  return t.Wait(ctx);
}

// ---- devices ----

Result<VirtualDeviceList> VirtualMachine::Device(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.hardware.device", "summary.runtime.connectionState"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  const xml::Value* config = PropertyAt(rec, "config");
  if (config == nullptr || config->IsNil()) {
    return errors::Failf("{}", gofmt::Sprintf("%s Config is not available, connectionState=%s", r.String(),
                                              TextAt(rec, ps[1])));
  }
  const xml::Value* devices = PropertyAt(rec, ps[0]);
  std::vector<xml::Value> list;
  if (devices != nullptr) {
    for (const xml::Value& d : devices->Items())
      if (!d.IsNil()) list.push_back(d);
  }
  return VirtualDeviceList(std::move(list));
}

namespace virtual_machine_cpp {

// The device change of AddDevice, EditDevice and RemoveDevice: one entry per device with op and
// the file operation of a disk (none for a removal that keeps the files).
Result<xml::Value> deviceChangeSpec(std::string_view op, bool keepFiles,
                                    const std::vector<xml::Value>& devices) {
  ZT_TRY(std::vector<xml::Value> changes, VirtualDeviceList(devices).ConfigSpec(op));
  if (keepFiles) {
    for (xml::Value& change : changes)
      trel25::types::HeldRecord(change)->FieldByName("FileOperation")->SetStr("");
  }
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  spec.FieldByName("DeviceChange")->MutableItems() = std::move(changes);
  return spec;
}

}  // namespace virtual_machine_cpp

Status VirtualMachine::AddDevice(const Context& ctx, const std::vector<xml::Value>& devices) const {
  ZT_TRY(xml::Value spec, vmcpp::deviceChangeSpec("add", false, devices));
  ZT_TRY(Task t, Reconfigure(ctx, spec));
  return t.Wait(ctx);
}

Status VirtualMachine::EditDevice(const Context& ctx, const std::vector<xml::Value>& devices) const {
  ZT_TRY(xml::Value spec, vmcpp::deviceChangeSpec("edit", false, devices));
  ZT_TRY(Task t, Reconfigure(ctx, spec));
  return t.Wait(ctx);
}

Status VirtualMachine::RemoveDevice(const Context& ctx, bool keepFiles,
                                    const std::vector<xml::Value>& devices) const {
  ZT_TRY(xml::Value spec, vmcpp::deviceChangeSpec("remove", keepFiles, devices));
  ZT_TRY(Task t, Reconfigure(ctx, spec));
  return t.Wait(ctx);
}

Status VirtualMachine::AttachDisk(const Context& ctx, const std::string& id, const object::Datastore& ds,
                                  std::int32_t controllerKey, std::int32_t unitNumber) const {
  xml::Value req = NewRequest(tdesc::AttachDisk_Task, r);
  RequestField(req, "DiskId").FieldByName("Id")->SetStr(id);
  vmcpp::setRef(RequestField(req, "Datastore"), ds.Reference());
  RequestField(req, "ControllerKey").SetInt(controllerKey);
  RequestField(req, "UnitNumber").Fill().SetInt(unitNumber);
  ZT_TRY(xml::Value res, methods::AttachDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res)).Wait(ctx);
}

Status VirtualMachine::DetachDisk(const Context& ctx, const std::string& id) const {
  xml::Value req = NewRequest(tdesc::DetachDisk_Task, r);
  RequestField(req, "DiskId").FieldByName("Id")->SetStr(id);
  ZT_TRY(xml::Value res, methods::DetachDisk_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res)).Wait(ctx);
}

// ---- placement ----

Result<object::HostSystem> VirtualMachine::HostSystem(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"summary.runtime.host"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  std::optional<MOR> host = vmcpp::refAt(rec, ps[0]);
  if (!host) return errors::Failf("VM doesn't have a HostSystem");
  return NewHostSystem(c, *host);
}

Result<object::ResourcePool> VirtualMachine::ResourcePool(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"resourcePool"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  std::optional<MOR> pool = vmcpp::refAt(rec, ps[0]);
  if (!pool) return errors::Failf("VM doesn't have a resourcePool");
  return NewResourcePool(c, *pool);
}

Result<Task> VirtualMachine::Clone(const Context& ctx, const object::Folder& folder, const std::string& name,
                                   const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::CloneVM_Task, r);
  vmcpp::setRef(RequestField(req, "Folder"), folder.Reference());
  RequestField(req, "Name").SetStr(name);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), config, "config"));
  ZT_TRY(xml::Value res, methods::CloneVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::InstantClone(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::InstantClone_Task, r);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), config, "config"));
  ZT_TRY(xml::Value res, methods::InstantClone_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Customize(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CustomizeVM_Task, r);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), spec, "spec"));
  ZT_TRY(xml::Value res, methods::CustomizeVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Relocate(const Context& ctx, const xml::Value& config,
                                      const std::string& priority) const {
  xml::Value req = NewRequest(tdesc::RelocateVM_Task, r);
  ZT_CHECK(vmcpp::setRecord(RequestField(req, "Spec"), config, "config"));
  RequestField(req, "Priority").SetStr(priority);
  ZT_TRY(xml::Value res, methods::RelocateVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::Migrate(const Context& ctx, const std::optional<object::ResourcePool>& pool,
                                     const std::optional<object::HostSystem>& host,
                                     const std::string& priority, const std::string& state) const {
  xml::Value req = NewRequest(tdesc::MigrateVM_Task, r);
  if (pool) vmcpp::setRef(RequestField(req, "Pool"), pool->Reference());
  if (host) vmcpp::setRef(RequestField(req, "Host"), host->Reference());
  RequestField(req, "Priority").SetStr(priority);
  RequestField(req, "State").SetStr(state);
  ZT_TRY(xml::Value res, methods::MigrateVM_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Status VirtualMachine::MarkAsTemplate(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::MarkAsTemplate(ctx, *c, NewRequest(tdesc::MarkAsTemplate, r)));
  (void)res;
  return {};
}

Status VirtualMachine::MarkAsVirtualMachine(const Context& ctx, const object::ResourcePool& pool,
                                            const std::optional<object::HostSystem>& host) const {
  xml::Value req = NewRequest(tdesc::MarkAsVirtualMachine, r);
  vmcpp::setRef(RequestField(req, "Pool"), pool.Reference());
  if (host) vmcpp::setRef(RequestField(req, "Host"), host->Reference());
  ZT_TRY(xml::Value res, methods::MarkAsVirtualMachine(ctx, *c, req));
  (void)res;
  return {};
}

Status VirtualMachine::Unregister(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::UnregisterVM(ctx, *c, NewRequest(tdesc::UnregisterVM, r)));
  (void)res;
  return {};
}

Result<std::optional<xml::Value>> VirtualMachine::QueryConfigTarget(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"environmentBrowser"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  std::optional<MOR> browser = vmcpp::refAt(rec, ps[0]);
  xml::Value req = NewRequest(tdesc::QueryConfigTarget, browser.value_or(MOR{}));
  ZT_TRY(xml::Value res, methods::QueryConfigTarget(ctx, *c, req));
  const xml::Value* v = ReturnedValue(res);
  if (v == nullptr) return std::optional<xml::Value>();
  return std::optional<xml::Value>(*v);
}

Result<MOR> VirtualMachine::Export(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::ExportVm(ctx, *c, NewRequest(tdesc::ExportVm, r)));
  return ReturnedReference(res);
}

// ---- questions, tickets, tools ----

Status VirtualMachine::Answer(const Context& ctx, const std::string& id, const std::string& answer) const {
  xml::Value req = NewRequest(tdesc::AnswerVM, r);
  RequestField(req, "QuestionId").SetStr(id);
  RequestField(req, "AnswerChoice").SetStr(answer);
  ZT_TRY(xml::Value res, methods::AnswerVM(ctx, *c, req));
  (void)res;
  return {};
}

Result<xml::Value> VirtualMachine::AcquireTicket(const Context& ctx, const std::string& kind) const {
  xml::Value req = NewRequest(tdesc::AcquireTicket, r);
  RequestField(req, "TicketType").SetStr(kind);
  ZT_TRY(xml::Value res, methods::AcquireTicket(ctx, *c, req));
  const xml::Value* v = ReturnedValue(res);
  if (v == nullptr) return xml::Value::Zero(tdesc::VirtualMachineTicket);
  return *v;
}

Status VirtualMachine::MountToolsInstaller(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::MountToolsInstaller(ctx, *c, NewRequest(tdesc::MountToolsInstaller, r)));
  (void)res;
  return {};
}

Status VirtualMachine::UnmountToolsInstaller(const Context& ctx) const {
  ZT_TRY(xml::Value res,
         methods::UnmountToolsInstaller(ctx, *c, NewRequest(tdesc::UnmountToolsInstaller, r)));
  (void)res;
  return {};
}

Result<Task> VirtualMachine::UpgradeTools(const Context& ctx, const std::string& options) const {
  xml::Value req = NewRequest(tdesc::UpgradeTools_Task, r);
  RequestField(req, "InstallerOptions").SetStr(options);
  ZT_TRY(xml::Value res, methods::UpgradeTools_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

// ---- snapshots ----

Result<Task> VirtualMachine::CreateSnapshot(const Context& ctx, const std::string& name,
                                            const std::string& description, bool memory, bool quiesce) const {
  xml::Value req = NewRequest(tdesc::CreateSnapshot_Task, r);
  RequestField(req, "Name").SetStr(name);
  RequestField(req, "Description").SetStr(description);
  RequestField(req, "Memory").SetBool(memory);
  RequestField(req, "Quiesce").SetBool(quiesce);
  ZT_TRY(xml::Value res, methods::CreateSnapshot_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::RemoveAllSnapshot(const Context& ctx, std::optional<bool> consolidate) const {
  xml::Value req = NewRequest(tdesc::RemoveAllSnapshots_Task, r);
  if (consolidate) RequestField(req, "Consolidate").Fill().SetBool(*consolidate);
  ZT_TRY(xml::Value res, methods::RemoveAllSnapshots_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<MOR> VirtualMachine::FindSnapshot(const Context& ctx, const std::string& name) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"snapshot"};
  ZT_CHECK(Properties(ctx, r, ps, mo::Destination::Record(rec)));
  const xml::Value* info = PropertyAt(rec, ps[0]);
  const xml::Value* held_info = info == nullptr ? nullptr : HeldValue(*info);
  const xml::Value* roots = held_info == nullptr ? nullptr : held_info->FieldByName("RootSnapshotList");
  if (roots == nullptr || roots->Items().empty()) return errors::Failf("no snapshots for this VM");

  vmcpp::snapshotMap m;
  m.add("", roots->Items());
  auto it = m.m.find(name);
  if (it == m.m.end()) return errors::Failf("{}", gofmt::Sprintf("snapshot %q not found", name));
  if (it->second.size() > 1)
    return errors::Failf("{}", gofmt::Sprintf("%q resolves to %d snapshots", name, it->second.size()));
  return it->second.front();
}

Result<Task> VirtualMachine::RemoveSnapshot(const Context& ctx, const std::string& name, bool removeChildren,
                                            std::optional<bool> consolidate) const {
  ZT_TRY(MOR snapshot, FindSnapshot(ctx, name));
  xml::Value req = NewRequest(tdesc::RemoveSnapshot_Task, snapshot);
  RequestField(req, "RemoveChildren").SetBool(removeChildren);
  if (consolidate) RequestField(req, "Consolidate").Fill().SetBool(*consolidate);
  ZT_TRY(xml::Value res, methods::RemoveSnapshot_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::RevertToCurrentSnapshot(const Context& ctx, bool suppressPowerOn) const {
  xml::Value req = NewRequest(tdesc::RevertToCurrentSnapshot_Task, r);
  RequestField(req, "SuppressPowerOn").Fill().SetBool(suppressPowerOn);
  ZT_TRY(xml::Value res, methods::RevertToCurrentSnapshot_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> VirtualMachine::RevertToSnapshot(const Context& ctx, const std::string& name,
                                              bool suppressPowerOn) const {
  ZT_TRY(MOR snapshot, FindSnapshot(ctx, name));
  xml::Value req = NewRequest(tdesc::RevertToSnapshot_Task, snapshot);
  RequestField(req, "SuppressPowerOn").Fill().SetBool(suppressPowerOn);
  ZT_TRY(xml::Value res, methods::RevertToSnapshot_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<xml::Value> VirtualMachine::QueryChangedDiskAreas(const Context& ctx, const MOR& baseSnapshot,
                                                         const std::optional<MOR>& curSnapshot,
                                                         const xml::Value& disk, std::int64_t offset) const {
  const xml::Value* d = trel25::types::HeldRecord(disk);
  if (d == nullptr || !trel25::types::IsInFamily(*d, tdesc::VirtualDisk))
    return errors::Failf("disk must be a VirtualDisk record");
  const std::int64_t capacity = d->FieldByName("CapacityInBytes")->Int();
  const std::int64_t key = d->FieldByName("Key")->Int();
  if (offset > capacity) {
    return errors::Failf(
        "{}", gofmt::Sprintf("offset is greater than the disk size (%#x and %#x)", offset, capacity));
  }
  if (offset == capacity) {
    xml::Value info = xml::Value::Zero(tdesc::DiskChangeInfo);
    info.FieldByName("StartOffset")->SetInt(offset);
    return info;
  }

  xml::Value snap = xml::Value::Zero(modesc::VirtualMachineSnapshot);
  const std::string ps[] = {"config.hardware"};
  if (Status st = Properties(ctx, baseSnapshot, ps, mo::Destination::Record(snap)); !st) {
    return errors::Failf("{}", gofmt::Sprintf("failed to fetch config.hardware of snapshot %s: %s",
                                              baseSnapshot.String(), st.error().Message()));
  }
  std::string changeId;
  const xml::Value* devices = PropertyAt(snap, "config.hardware.device");
  for (const xml::Value& dev : devices == nullptr ? std::vector<xml::Value>() : devices->Items()) {
    const xml::Value* rec = trel25::types::HeldRecord(dev);
    if (rec == nullptr || rec->FieldByName("Key")->Int() != key) continue;
    const xml::Value* backing = trel25::types::HeldRecord(*rec->FieldByName("Backing"));
    const xml::TypeDescription* bt = backing == nullptr ? nullptr : backing->Type();
    if (bt != &tdesc::VirtualDiskFlatVer2BackingInfo && bt != &tdesc::VirtualDiskSparseVer2BackingInfo &&
        bt != &tdesc::VirtualDiskRawDiskMappingVer1BackingInfo &&
        bt != &tdesc::VirtualDiskRawDiskVer2BackingInfo) {
      return errors::Failf("{}", gofmt::Sprintf("disk %d has backing info without .ChangeId: ", key) +
                                     std::string(bt == nullptr ? "<nil>" : bt->name));
    }
    changeId = backing->FieldByName("ChangeId")->Str();
    break;
  }
  if (changeId.empty()) return errors::Failf("{}", gofmt::Sprintf("CBT is not enabled on disk %d", key));

  xml::Value req = NewRequest(tdesc::QueryChangedDiskAreas, r);
  if (curSnapshot) vmcpp::setRef(RequestField(req, "Snapshot"), *curSnapshot);
  RequestField(req, "DeviceKey").SetInt(key);
  RequestField(req, "StartOffset").SetInt(offset);
  RequestField(req, "ChangeId").SetStr(changeId);
  ZT_TRY(xml::Value res, methods::QueryChangedDiskAreas(ctx, *c, req));
  const xml::Value* v = ReturnedValue(res);
  if (v == nullptr) return xml::Value::Zero(tdesc::DiskChangeInfo);
  return *v;
}

// ---- waits ----

Status VirtualMachine::WaitForPowerState(const Context& ctx, const std::string& state) const {
  const std::string ps[] = {"summary.runtime.powerState"};
  return property::Wait(ctx, property::DefaultCollector(c), r, ps,
                        [&](std::span<const types::PropertyChange> changes) {
                          for (const types::PropertyChange& pc : changes) {
                            if (pc.Name != ps[0]) continue;
                            const xml::Value* v = HeldValue(pc.Val);
                            if (v == nullptr) continue;
                            if (v->Str() == state) return true;
                          }
                          return false;
                        });
}

Result<std::string> VirtualMachine::WaitForIP(const Context& ctx, std::initializer_list<bool> v4) const {
  const bool onlyV4 = v4.size() == 1 && *v4.begin();
  const std::string ps[] = {"guest.ipAddress"};
  std::string ip;
  std::optional<Error> bad;
  ZT_CHECK(property::Wait(ctx, property::DefaultCollector(c), r, ps,
                          [&](std::span<const types::PropertyChange> changes) {
                            for (const types::PropertyChange& pc : changes) {
                              if (pc.Name != ps[0] || pc.Op != "assign") continue;
                              const xml::Value* v = HeldValue(pc.Val);
                              if (v == nullptr) continue;
                              if (v->kind() != xml::Kind::kString) {
                                bad = vmcpp::unexpectedValue(pc);
                                return true;
                              }
                              ip = v->Str();
                              if (onlyV4 && !vmcpp::isIPv4(ip)) return false;
                              return true;
                            }
                            return false;
                          }));
  if (bad) return errors::Fail(*bad);
  return ip;
}

Result<std::map<std::string, std::vector<std::string>>> VirtualMachine::WaitForNetIP(
    const Context& ctx, bool v4, std::span<const std::string> device) const {
  std::map<std::string, std::vector<std::string>> macs;
  std::map<std::string, std::string> eths;
  std::optional<Error> bad;
  property::Collector pc = property::DefaultCollector(c);

  // Until every Ethernet card has a MAC address.
  const std::string devicePath[] = {"config.hardware.device"};
  ZT_CHECK(property::Wait(ctx, pc, r, devicePath, [&](std::span<const types::PropertyChange> changes) {
    for (const types::PropertyChange& ch : changes) {
      if (ch.Op != "assign") continue;
      const std::vector<xml::Value>* devices = vmcpp::listOf(ch.Val);
      if (devices == nullptr) {
        bad = vmcpp::unexpectedValue(ch);
        return true;
      }
      for (const xml::Value& dev : *devices) {
        if (!trel25::types::IsInFamily(dev, tdesc::VirtualEthernetCard)) continue;
        std::string mac = vmcpp::lower(trel25::types::HeldRecord(dev)->FieldByName("MacAddress")->Str());
        if (mac.empty()) return false;
        macs.try_emplace(mac);
        eths[VirtualDeviceList::Name(dev)] = mac;
      }
    }
    return true;
  }));
  if (bad) return errors::Fail(*bad);

  if (!device.empty()) {
    std::map<std::string, std::vector<std::string>> wanted;
    for (const std::string& d : device) {
      auto it = eths.find(d);
      wanted.try_emplace(it != eths.end() ? it->second : d);
    }
    macs = std::move(wanted);
  }

  // Until each of those MAC addresses has an address in the guest (nothing to wait for without
  // any).
  if (macs.empty()) return macs;
  const std::string netPath[] = {"guest.net"};
  Status st = property::Wait(ctx, pc, r, netPath, [&](std::span<const types::PropertyChange> changes) {
    for (const types::PropertyChange& ch : changes) {
      if (ch.Op != "assign") continue;
      const std::vector<xml::Value>* nics = vmcpp::listOf(ch.Val);
      if (nics == nullptr) {
        bad = vmcpp::unexpectedValue(ch);
        return true;
      }
      for (const xml::Value& item : *nics) {
        const xml::Value* nic = trel25::types::HeldRecord(item);
        if (nic == nullptr) continue;
        std::string mac = vmcpp::lower(nic->FieldByName("MacAddress")->Str());
        const xml::Value* ipConfig = HeldValue(*nic->FieldByName("IpConfig"));
        if (mac.empty() || ipConfig == nullptr) continue;
        auto it = macs.find(mac);
        if (it == macs.end()) continue;  // not a card of the VM, or not asked for
        for (const xml::Value& item_ip : ipConfig->FieldByName("IpAddress")->Items()) {
          const xml::Value* a = trel25::types::HeldRecord(item_ip);
          if (a == nullptr) continue;
          const std::string& ip = a->FieldByName("IpAddress")->Str();
          if (v4 && !vmcpp::isIPv4(ip)) continue;
          it->second.push_back(ip);
        }
      }
    }
    return std::all_of(macs.begin(), macs.end(), [](const auto& kv) { return !kv.second.empty(); });
  });
  ZT_CHECK(st);
  if (bad) return errors::Fail(*bad);
  return macs;
}

}  // namespace zt::trelkit::object
