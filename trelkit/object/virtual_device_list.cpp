#include "trelkit/object/virtual_device_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/strings/strings.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/rand.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {

namespace desc = trel25::types::desc;
using trel25::types::HeldRecord;
using trel25::types::MakeHandle;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

namespace {

// ---- generic record access ----
// Device records keep their parents' fields first, so a field of VirtualDevice (or of any other
// family head) is found by name in every record of the family.

const Value& NoValue() {
  static const Value none;
  return none;
}

// The record a device holds, or no value at all.
const Value& RecordOf(const Value& device) {
  const Value* rec = HeldRecord(device);
  return rec != nullptr ? *rec : NoValue();
}

// The field slot of that name, or no value at all.
const Value& Get(const Value& rec, std::string_view field) {
  const Value* f = rec.FieldByName(field);
  return f != nullptr ? *f : NoValue();
}

// The field slot of that name, which the record must have.
Value& Slot(Value& rec, std::string_view field) {
  Value* f = rec.FieldByName(field);
  if (f == nullptr) {
    throw std::logic_error(fmt::format("{} has no field {}", rec.IsValid() ? rec.Type()->display : "no value", field));
  }
  return *f;
}

// The device record a handle (or reference, or record) holds, which it must hold.
const Value& DeviceRecord(const Value& device) {
  const Value* rec = HeldRecord(device);
  if (rec == nullptr || !xml::InFamily(*rec->Type(), desc::VirtualDevice)) {
    throw std::invalid_argument("not a device: " +
                                std::string(device.IsValid() ? device.Type()->display : "no value"));
  }
  return *rec;
}
Value& DeviceRecord(Value& device) {
  return const_cast<Value&>(DeviceRecord(static_cast<const Value&>(device)));
}

bool IsA(const Value& v, const TypeDescription& kind) {
  const Value* rec = HeldRecord(v);
  return rec != nullptr && xml::InFamily(*rec->Type(), kind);
}

bool IsExactly(const Value& v, const TypeDescription& kind) {
  const Value* rec = HeldRecord(v);
  return rec != nullptr && rec->Type() == &kind;
}

std::int32_t Int32(const Value& slot) { return static_cast<std::int32_t>(slot.Int()); }

std::int32_t KeyOf(const Value& device) {
  const Value* rec = HeldRecord(device);
  return rec != nullptr ? Int32(Get(*rec, "Key")) : 0;
}

std::optional<std::int32_t> UnitOf(const Value& rec) {
  const Value& slot = Get(rec, "UnitNumber");
  if (slot.IsNil()) return std::nullopt;
  return Int32(*slot.Elem());
}

// Sets an optional scalar field (a reference to a bool or an integer).
void SetOptInt(Value& rec, std::string_view field, std::int64_t v) {
  Value& slot = Slot(rec, field);
  slot.SetElem(Value::OfInt(*slot.Type()->elem, v));
}
void SetOptBool(Value& rec, std::string_view field, bool v) {
  Value& slot = Slot(rec, field);
  slot.SetElem(Value::OfBool(*slot.Type()->elem, v));
}

// A new device record of kind t, as a handle.
Value NewDevice(const TypeDescription& t) { return MakeHandle(desc::BaseVirtualDevice, Value::Zero(t)); }

// Stores backing (a record, a reference to one, a handle, or no value) as the device's backing.
void SetBacking(Value& rec, Value backing) {
  Value& slot = Slot(rec, "Backing");
  while (backing.IsValid() && backing.kind() == Kind::kInterface && backing.Type() != slot.Type()) {
    Value held = backing.IsNil() ? Value() : *backing.Elem();
    backing = std::move(held);
  }
  if (backing.IsValid() && backing.Type() == slot.Type()) {
    slot = std::move(backing);
  } else {
    slot = MakeHandle(*slot.Type(), std::move(backing));
  }
}

// The kind that a sample names: a record's own kind, the element kind of a reference (also of an
// absent one), what a handle holds; null for none.
const TypeDescription* KindOf(const Value& sample) {
  const Value* cur = &sample;
  while (cur != nullptr && cur->IsValid()) {
    switch (cur->kind()) {
      case Kind::kStruct:
        return cur->Type();
      case Kind::kInterface:
        cur = cur->Elem();
        break;
      case Kind::kPtr:
        if (cur->IsNil()) {
          const TypeDescription* elem = cur->Type()->elem;
          return elem != nullptr && elem->kind == Kind::kStruct ? elem : nullptr;
        }
        cur = cur->Elem();
        break;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// The reference value that a handle holds (or the reference itself).
const Value* RefOf(const Value& v) {
  const Value* cur = &v;
  while (cur != nullptr && cur->IsValid() && cur->kind() == Kind::kInterface) cur = cur->Elem();
  return cur != nullptr && cur->IsValid() && cur->kind() == Kind::kPtr && !cur->IsNil() ? cur : nullptr;
}

// ---- names ----

// The lower-cased kind name that the device name pattern finds in a record kind's name, else
// "device".
std::string DeviceName(std::string_view type_name) {
  static const re2::RE2 re(R"((?:Virtual)?(?:Machine)?(\w+?)(?:Card|EthernetCard|Device|Controller)?$)");
  std::string group;
  if (!re2::RE2::PartialMatch(type_name, re, &group)) return "device";
  return platform::strings::ToLower(group);
}

// ---- controllers ----

constexpr std::array<std::int32_t, 4> kSCSIBusNumbers = {0, 1, 2, 3};
constexpr std::array<std::int32_t, 4> kNVMEBusNumbers = {0, 1, 2, 3};
constexpr std::int32_t kUnitSlots = 30;

bool HasFreeSlot(const Value& controller) {
  const Value* rec = HeldRecord(controller);
  if (rec == nullptr) return false;
  const std::size_t n = Get(*rec, "Device").Items().size();
  const TypeDescription& t = *rec->Type();
  if (xml::InFamily(t, desc::VirtualSCSIController)) return n < 15;
  if (xml::InFamily(t, desc::VirtualIDEController)) return n < 2;
  if (xml::InFamily(t, desc::VirtualNVMEController)) return n < 8;
  return true;
}

// The lowest bus number of the table that no controller of the family uses, or -1.
std::int32_t NewBusNumber(const std::vector<Value>& devices, const TypeDescription& family,
                          std::span<const std::int32_t> table) {
  std::vector<std::int32_t> used;
  for (const Value& d : devices) {
    if (!IsA(d, family)) continue;
    const std::int32_t bus = Int32(Get(*HeldRecord(d), "BusNumber"));
    if (bus >= 0) used.push_back(bus);
  }
  std::sort(used.begin(), used.end());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i == used.size() || table[i] != used[i]) return table[i];
  }
  return -1;
}

// ---- backings ----

void SetConnectedAll(Value& rec) {
  Value& info = Slot(rec, "Connectable").Fill();
  Slot(info, "StartConnected").SetBool(true);
  Slot(info, "AllowGuestControl").SetBool(true);
  Slot(info, "Connected").SetBool(true);
}

void SetDefaultCdromBacking(Value& rec) {
  Value b = Value::Zero(desc::VirtualCdromAtapiBackingInfo);
  Slot(b, "DeviceName").SetStr(fmt::format("cdrom-{}-{}", Int32(Get(rec, "ControllerKey")), UnitOf(rec).value_or(0)));
  SetOptBool(b, "UseAutoDetect", false);
  SetBacking(rec, std::move(b));
}

void SetDefaultFloppyBacking(Value& rec) {
  Value b = Value::Zero(desc::VirtualFloppyDeviceBackingInfo);
  Slot(b, "DeviceName").SetStr(fmt::format("floppy-{}", UnitOf(rec).value_or(0)));
  SetOptBool(b, "UseAutoDetect", false);
  SetBacking(rec, std::move(b));
}

// A service on the loopback host with port 0.
constexpr std::string_view kDefaultSerialServiceURI = "localhost:0";

void SetSerialURIBacking(Value& rec, std::string_view uri, std::string_view direction, std::string_view proxy) {
  Value b = Value::Zero(desc::VirtualSerialPortURIBackingInfo);
  Slot(b, "ServiceURI").SetStr(std::string(uri));
  Slot(b, "Direction").SetStr(std::string(direction));
  Slot(b, "ProxyURI").SetStr(std::string(proxy));
  SetBacking(rec, std::move(b));
}

void SetFileBacking(Value& rec, const TypeDescription& kind, std::string_view file) {
  Value b = Value::Zero(kind);
  Slot(b, "FileName").SetStr(std::string(file));
  SetBacking(rec, std::move(b));
}

bool SameBacking(const Value& a, const Value& b) {
  const TypeDescription& t = *a.Type();
  auto same = [&](std::string_view field) { return Get(a, field).Str() == Get(b, field).Str(); };
  if (&t == &desc::VirtualEthernetCardNetworkBackingInfo) return same("DeviceName");
  if (&t == &desc::VirtualEthernetCardDistributedVirtualPortBackingInfo) {
    const Value& pa = Get(a, "Port");
    const Value& pb = Get(b, "Port");
    return Get(pa, "SwitchUuid").Str() == Get(pb, "SwitchUuid").Str() &&
           Get(pa, "PortgroupKey").Str() == Get(pb, "PortgroupKey").Str();
  }
  if (&t == &desc::VirtualEthernetCardOpaqueNetworkBackingInfo) return same("OpaqueNetworkId");
  if (&t == &desc::VirtualDiskFlatVer2BackingInfo) {
    const Value& parent_a = Get(a, "Parent");
    const Value& parent_b = Get(b, "Parent");
    if (!parent_a.IsNil() && !parent_b.IsNil()) {
      return Get(*parent_a.Elem(), "FileName").Str() == Get(*parent_b.Elem(), "FileName").Str();
    }
    return same("FileName");
  }
  if (&t == &desc::VirtualSerialPortURIBackingInfo) return same("ServiceURI");
  if (xml::InFamily(t, desc::VirtualDeviceFileBackingInfo)) return same("FileName");
  return false;
}

// ---- boot order ----

constexpr std::array<std::string_view, 5> kBootableTypes = {"-", "cdrom", "disk", "ethernet", "floppy"};

bool IsBootableType(std::string_view type) {
  return std::find(kBootableTypes.begin(), kBootableTypes.end(), type) != kBootableTypes.end();
}

// The boot-order entry of a bootable type for the device (a record).
Value BootEntry(std::string_view type, const Value* device) {
  auto with_key = [&](const TypeDescription& t) {
    Value e = Value::Zero(t);
    Slot(e, "DeviceKey").SetInt(device != nullptr ? KeyOf(*device) : 0);
    return e;
  };
  Value entry;
  if (type == "cdrom") {
    entry = Value::Zero(desc::VirtualMachineBootOptionsBootableCdromDevice);
  } else if (type == "disk") {
    entry = with_key(desc::VirtualMachineBootOptionsBootableDiskDevice);
  } else if (type == "ethernet") {
    entry = with_key(desc::VirtualMachineBootOptionsBootableEthernetDevice);
  } else if (type == "floppy") {
    entry = Value::Zero(desc::VirtualMachineBootOptionsBootableFloppyDevice);
  } else {
    entry = Value::Zero(desc::VirtualMachineBootOptionsBootableDevice);
  }
  return MakeHandle(desc::BaseVirtualMachineBootOptionsBootableDevice, std::move(entry));
}

// Equal by value: the same kind and equal fields. Boot-order entries hold scalar fields only.
bool SameEntry(const Value& a, const Value& b) {
  const Value* ra = HeldRecord(a);
  const Value* rb = HeldRecord(b);
  if (ra == nullptr || rb == nullptr || ra->Type() != rb->Type()) return false;
  for (std::size_t i = 0; i < ra->NumField(); ++i) {
    const Value& fa = ra->Field(i);
    const Value& fb = rb->Field(i);
    if (fa.Int() != fb.Int() || fa.Uint() != fb.Uint() || fa.Bool() != fb.Bool() || fa.Str() != fb.Str() ||
        fa.Float() != fb.Float()) {
      return false;
    }
  }
  return true;
}

// A device value as the list holds it: a handle of the VirtualDevice family.
Value AsDevice(Value v) {
  while (v.IsValid() && v.kind() == Kind::kInterface && v.Type() != &desc::BaseVirtualDevice) {
    Value held = v.IsNil() ? Value() : *v.Elem();
    v = std::move(held);
  }
  if (!IsA(v, desc::VirtualDevice)) {
    throw std::invalid_argument("VirtualDeviceList: not a device: " +
                                std::string(v.IsValid() ? v.Type()->display : "no value"));
  }
  if (v.Type() == &desc::BaseVirtualDevice) return v;
  return MakeHandle(desc::BaseVirtualDevice, std::move(v));
}

}  // namespace

// ---- the list ----

VirtualDeviceList::VirtualDeviceList(std::vector<Value> devices) {
  devices_.reserve(devices.size());
  for (Value& d : devices) devices_.push_back(AsDevice(std::move(d)));
}

void VirtualDeviceList::Append(Value device) { devices_.push_back(AsDevice(std::move(device))); }

// ---- selection ----

VirtualDeviceList VirtualDeviceList::Select(const std::function<bool(const Value& device)>& pred) const {
  VirtualDeviceList out;
  for (const Value& d : devices_) {
    if (pred(d)) out.devices_.push_back(d);
  }
  return out;
}

VirtualDeviceList VirtualDeviceList::SelectByType(const Value& deviceType) const {
  const TypeDescription* kind = KindOf(deviceType);
  if (kind == nullptr) return {};
  return SelectByType(*kind);
}

VirtualDeviceList VirtualDeviceList::SelectByType(const TypeDescription& kind) const {
  return Select([&](const Value& d) { return IsA(d, kind); });
}

VirtualDeviceList VirtualDeviceList::SelectByBackingInfo(const Value& backing) const {
  const TypeDescription* kind = KindOf(backing);
  if (kind == nullptr) return {};
  const Value* sample = HeldRecord(backing);
  return Select([&](const Value& d) {
    const Value* b = HeldRecord(Get(RecordOf(d), "Backing"));
    if (b == nullptr || b->Type() != kind) return false;
    return sample == nullptr || SameBacking(*sample, *b);
  });
}

VirtualDeviceList VirtualDeviceList::SelectByBackingInfo(const TypeDescription& kind) const {
  if (kind.kind != Kind::kStruct || kind.pointer == nullptr) return {};
  return SelectByBackingInfo(Value::Zero(*kind.pointer));
}

Value VirtualDeviceList::Find(std::string_view name) const {
  for (const Value& d : devices_) {
    if (Name(d) == name) return d;
  }
  return Value::Zero(desc::BaseVirtualDevice);
}

Value VirtualDeviceList::FindByKey(std::int32_t key) const {
  for (const Value& d : devices_) {
    if (KeyOf(d) == key) return d;
  }
  return Value::Zero(desc::BaseVirtualDevice);
}

// ---- controllers ----

Result<Value> VirtualDeviceList::findByName(std::string_view name, const TypeDescription& kind,
                                            std::string_view not_kind) const {
  Value d = Find(name);
  if (d.IsNil()) return platform::errors::Failf("device '{}' not found", name);
  if (!IsA(d, kind)) return platform::errors::Failf("{} {}", name, not_kind);
  return d;
}

Result<Value> VirtualDeviceList::FindIDEController(std::string_view name) const {
  if (!name.empty()) return findByName(name, desc::VirtualIDEController, "is not an IDE controller");
  Value c = PickController(desc::VirtualIDEController);
  if (c.IsNil()) return platform::errors::Failf("no available IDE controller");
  return c;
}

Value VirtualDeviceList::CreateIDEController() const {
  Value c = NewDevice(desc::VirtualIDEController);
  Slot(DeviceRecord(c), "Key").SetInt(NewKey());
  return c;
}

Result<Value> VirtualDeviceList::FindSCSIController(std::string_view name) const {
  if (!name.empty()) return findByName(name, desc::VirtualSCSIController, "is not an SCSI controller");
  Value c = PickController(desc::VirtualSCSIController);
  if (c.IsNil()) return platform::errors::Failf("no available SCSI controller");
  return c;
}

Result<Value> VirtualDeviceList::CreateSCSIController(std::string_view name) const {
  VirtualDeviceList templates = SCSIControllerTypes();
  std::string resolved(name);
  if (name.empty() || name == "scsi") {
    resolved = Type(templates[0]);
  } else if (name == "virtualscsi") {
    resolved = "fastscsi";
  }
  for (Value c : templates) {  // a copy of the handle: the same new controller
    if (Type(c) != resolved) continue;
    Value& rec = DeviceRecord(c);
    Slot(rec, "BusNumber").SetInt(newSCSIBusNumber());
    Slot(rec, "Key").SetInt(NewKey());
    Slot(rec, "ScsiCtlrUnitNumber").SetInt(7);
    return c;
  }
  return platform::errors::Failf("unknown SCSI controller type '{}'", resolved);
}

Result<Value> VirtualDeviceList::FindNVMEController(std::string_view name) const {
  if (!name.empty()) return findByName(name, desc::VirtualNVMEController, "is not an NVME controller");
  Value c = PickController(desc::VirtualNVMEController);
  if (c.IsNil()) return platform::errors::Failf("no available NVME controller");
  return c;
}

Value VirtualDeviceList::CreateNVMEController() const {
  Value c = NewDevice(desc::VirtualNVMEController);
  Value& rec = DeviceRecord(c);
  Slot(rec, "BusNumber").SetInt(newNVMEBusNumber());
  Slot(rec, "Key").SetInt(NewKey());
  return c;
}

Result<Value> VirtualDeviceList::FindDiskController(std::string_view name) const {
  if (name == "ide") return FindIDEController("");
  if (name == "scsi" || name.empty()) return FindSCSIController("");
  if (name == "nvme") return FindNVMEController("");
  Value c = Find(name);
  if (!IsA(c, desc::VirtualController)) return platform::errors::Failf("{} is not a valid controller", name);
  return c;
}

Value VirtualDeviceList::PickController(const TypeDescription& kind) const {
  for (const Value& d : devices_) {
    if (IsA(d, kind) && HasFreeSlot(d)) return d;
  }
  return Value::Zero(desc::BaseVirtualDevice);
}

std::int32_t VirtualDeviceList::newSCSIBusNumber() const {
  return NewBusNumber(devices_, desc::VirtualSCSIController, kSCSIBusNumbers);
}

std::int32_t VirtualDeviceList::newNVMEBusNumber() const {
  return NewBusNumber(devices_, desc::VirtualNVMEController, kNVMEBusNumbers);
}

// ---- keys, units, assignment ----

std::int32_t VirtualDeviceList::NewKey() const {
  std::int64_t key = -200;
  for (const Value& d : devices_) key = std::min<std::int64_t>(key, KeyOf(d));
  // The lowest key cannot go one further down: stay on it rather than wrap to a positive key.
  return static_cast<std::int32_t>(std::max<std::int64_t>(key - 1, std::numeric_limits<std::int32_t>::min()));
}

std::int32_t VirtualDeviceList::newUnitNumber(const Value& c) const {
  std::array<bool, kUnitSlots> taken{};
  auto take = [&](std::int64_t unit) {
    // Units outside the table occupy no slot of it.
    if (unit >= 0 && unit < kUnitSlots) taken[static_cast<std::size_t>(unit)] = true;
  };
  const Value& crec = DeviceRecord(c);
  if (xml::InFamily(*crec.Type(), desc::VirtualSCSIController)) take(Get(crec, "ScsiCtlrUnitNumber").Int());
  const std::int32_t ckey = Int32(Get(crec, "Key"));
  for (const Value& d : devices_) {
    const Value& rec = RecordOf(d);
    if (Int32(Get(rec, "ControllerKey")) != ckey) continue;
    if (auto unit = UnitOf(rec)) take(*unit);
  }
  for (std::int32_t i = 0; i < kUnitSlots; ++i) {
    if (!taken[static_cast<std::size_t>(i)]) return i;
  }
  return -1;
}

void VirtualDeviceList::AssignController(Value& device, const Value& c) const {
  Value& rec = DeviceRecord(device);
  // The unit is chosen before the device changes, so a unit it held elsewhere blocks no slot.
  const std::int32_t unit = newUnitNumber(c);
  Slot(rec, "ControllerKey").SetInt(KeyOf(c));
  SetOptInt(rec, "UnitNumber", unit);
  Value& key = Slot(rec, "Key");
  if (key.Int() == 0) {
    const std::uint32_t x = RandomUint32();
    key.SetInt(static_cast<std::int32_t>(0u - x));
  }
}

// ---- disks ----

Value VirtualDeviceList::CreateDisk(const Value& c, const trel25::types::ManagedObjectReference& ds,
                                    std::string_view name) const {
  std::string file(name);
  if (!file.empty() && PathExt(file) != kPlattimgExt) file.append(kPlattimgExt);
  Value b = Value::Zero(desc::VirtualDiskFlatVer2BackingInfo);
  Slot(b, "DiskMode").SetStr("persistent");
  SetOptBool(b, "ThinProvisioned", true);
  Slot(b, "FileName").SetStr(std::move(file));
  Slot(b, "Datastore").SetElem(ds.ToValue());

  Value disk = NewDevice(desc::VirtualDisk);
  SetBacking(DeviceRecord(disk), std::move(b));
  AssignController(disk, c);
  return disk;
}

Result<Value> VirtualDeviceList::ChildDisk(const Value& parent) const {
  const Value* prec = HeldRecord(parent);
  const Value* pbacking = prec != nullptr ? RefOf(Get(*prec, "Backing")) : nullptr;
  if (prec == nullptr || !xml::InFamily(*prec->Type(), desc::VirtualDisk) || pbacking == nullptr ||
      pbacking->Elem()->Type() != &desc::VirtualDiskFlatVer2BackingInfo) {
    return platform::errors::Failf("ChildDisk: {} is no disk with a VirtualDiskFlatVer2BackingInfo", Name(parent));
  }
  const Value& pb = *pbacking->Elem();

  // Only the datastore part of the parent's file: "[ds]" ("[]" for a file name of another form).
  DatastorePath p;
  (void)p.FromString(Get(pb, "FileName").Str());

  Value b = Value::Zero(desc::VirtualDiskFlatVer2BackingInfo);
  Slot(b, "FileName").SetStr(DatastorePath{p.Datastore, ""}.String());
  Slot(b, "Datastore") = Get(pb, "Datastore");
  Slot(b, "Parent").ShareElem(*pbacking);
  Slot(b, "DiskMode") = Get(pb, "DiskMode");
  Slot(b, "ThinProvisioned") = Get(pb, "ThinProvisioned");

  Value child = MakeHandle(desc::BaseVirtualDevice, *prec);
  SetBacking(DeviceRecord(child), std::move(b));
  return child;
}

// ---- connection state ----

namespace {

Status SetConnected(Value& device, bool connected) {
  Value& rec = DeviceRecord(device);
  Value& info = Slot(rec, "Connectable");
  if (info.IsNil()) return platform::errors::Failf("{} is not connectable", VirtualDeviceList::Name(device));
  Slot(*info.Elem(), "Connected").SetBool(connected);
  Slot(*info.Elem(), "StartConnected").SetBool(connected);
  return {};
}

}  // namespace

Status VirtualDeviceList::Connect(Value& device) const { return SetConnected(device, true); }

Status VirtualDeviceList::Disconnect(Value& device) const { return SetConnected(device, false); }

// ---- CD-ROM and floppy drives ----

namespace {

// The named device of that kind, or with an empty name the first of that kind.
Result<Value> FindDrive(const VirtualDeviceList& l, std::string_view name, const TypeDescription& kind,
                        std::string_view what) {
  if (!name.empty()) {
    Value d = l.Find(name);
    if (d.IsNil()) return platform::errors::Failf("device '{}' not found", name);
    if (!IsA(d, kind)) return platform::errors::Failf("{} is not a {} device", name, what);
    return d;
  }
  for (const Value& d : l) {
    if (IsA(d, kind)) return d;
  }
  return platform::errors::Failf("no {} device found", what);
}

}  // namespace

Result<Value> VirtualDeviceList::FindCdrom(std::string_view name) const {
  return FindDrive(*this, name, desc::VirtualCdrom, "cdrom");
}

Value VirtualDeviceList::CreateCdrom(const Value& c) const {
  Value cdrom = NewDevice(desc::VirtualCdrom);
  AssignController(cdrom, c);
  Value& rec = DeviceRecord(cdrom);
  SetDefaultCdromBacking(rec);
  SetConnectedAll(rec);
  return cdrom;
}

Value VirtualDeviceList::InsertIso(Value& cdrom, std::string_view iso) const {
  SetFileBacking(DeviceRecord(cdrom), desc::VirtualCdromIsoBackingInfo, iso);
  return cdrom;
}

Value VirtualDeviceList::EjectIso(Value& cdrom) const {
  SetDefaultCdromBacking(DeviceRecord(cdrom));
  return cdrom;
}

Result<Value> VirtualDeviceList::FindFloppy(std::string_view name) const {
  return FindDrive(*this, name, desc::VirtualFloppy, "floppy");
}

Result<Value> VirtualDeviceList::CreateFloppy() const {
  Value c = PickController(desc::VirtualSIOController);
  if (c.IsNil()) return platform::errors::Failf("no available SIO controller");
  Value floppy = NewDevice(desc::VirtualFloppy);
  AssignController(floppy, c);
  Value& rec = DeviceRecord(floppy);
  SetDefaultFloppyBacking(rec);
  SetConnectedAll(rec);
  return floppy;
}

Value VirtualDeviceList::InsertImg(Value& floppy, std::string_view img) const {
  SetFileBacking(DeviceRecord(floppy), desc::VirtualFloppyImageBackingInfo, img);
  return floppy;
}

Value VirtualDeviceList::EjectImg(Value& floppy) const {
  SetDefaultFloppyBacking(DeviceRecord(floppy));
  return floppy;
}

// ---- serial ports ----

Result<Value> VirtualDeviceList::FindSerialPort(std::string_view name) const {
  return FindDrive(*this, name, desc::VirtualSerialPort, "serial port");
}

Result<Value> VirtualDeviceList::CreateSerialPort() const {
  Value c = PickController(desc::VirtualSIOController);
  if (c.IsNil()) return platform::errors::Failf("no available SIO controller");
  Value port = NewDevice(desc::VirtualSerialPort);
  Value& rec = DeviceRecord(port);
  Slot(rec, "YieldOnPoll").SetBool(true);
  AssignController(port, c);
  SetSerialURIBacking(rec, kDefaultSerialServiceURI, "client", "");
  return port;
}

Value VirtualDeviceList::ConnectSerialPort(Value& port, std::string_view uri, bool client,
                                           std::string_view proxyuri) const {
  Value& rec = DeviceRecord(port);
  if (uri.starts_with('[')) {
    SetFileBacking(rec, desc::VirtualSerialPortFileBackingInfo, uri);
  } else {
    SetSerialURIBacking(rec, uri, client ? "client" : "server", proxyuri);
  }
  return port;
}

Value VirtualDeviceList::DisconnectSerialPort(Value& port) const {
  SetSerialURIBacking(DeviceRecord(port), kDefaultSerialServiceURI, "client", "");
  return port;
}

// ---- network adapters ----

Result<Value> VirtualDeviceList::CreateEthernetCard(std::string_view name, const Value& backing) const {
  VirtualDeviceList templates = EthernetCardTypes();
  if (name.empty()) name = "e1000";
  for (Value card : templates) {  // a copy of the handle: the same new adapter
    if (DeviceName(TypeName(card)) != name) continue;
    SetBacking(DeviceRecord(card), backing);
    return card;
  }
  return platform::errors::Failf("unknown ethernet card type '{}'", name);
}

std::string VirtualDeviceList::PrimaryMacAddress() const {
  Value d = Find("ethernet-0");
  const Value* rec = HeldRecord(d);
  return rec != nullptr ? Get(*rec, "MacAddress").Str() : std::string();
}

// ---- boot order ----

std::vector<Value> VirtualDeviceList::BootOrder(std::span<const std::string> order) const {
  std::vector<Value> out;
  for (const std::string& name : order) {
    if (IsBootableType(name)) {
      if (name == "-") {
        out.push_back(BootEntry(name, nullptr));
        continue;
      }
      for (const Value& d : devices_) {
        if (Type(d) == name) out.push_back(BootEntry(name, &d));
      }
      continue;
    }
    Value d = Find(name);
    if (d.IsNil()) continue;
    const std::string type = Type(d);
    if (IsBootableType(type)) out.push_back(BootEntry(type, &d));
  }
  return out;
}

std::vector<Value> VirtualDeviceList::BootOrder(std::initializer_list<std::string_view> order) const {
  std::vector<std::string> names(order.begin(), order.end());
  return BootOrder(std::span<const std::string>(names));
}

VirtualDeviceList VirtualDeviceList::SelectBootOrder(std::span<const Value> order) const {
  VirtualDeviceList out;
  for (const Value& entry : order) {
    for (const Value& d : devices_) {
      const std::string type = Type(d);
      if (IsBootableType(type) && SameEntry(BootEntry(type, &d), entry)) out.devices_.push_back(d);
    }
  }
  return out;
}

// ---- names ----

std::string VirtualDeviceList::TypeName(const Value& device) {
  const Value* rec = HeldRecord(device);
  return rec != nullptr ? std::string(rec->Type()->name) : std::string();
}

std::string VirtualDeviceList::Type(const Value& device) {
  if (IsA(device, desc::VirtualEthernetCard)) return "ethernet";
  if (IsExactly(device, desc::ParaVirtualSCSIController)) return "fastscsi";
  if (IsExactly(device, desc::VirtualLsiLogicSASController)) return "lsilogic-sas";
  if (IsExactly(device, desc::VirtualNVMEController)) return "nvme";
  return DeviceName(TypeName(device));
}

std::string VirtualDeviceList::Name(const Value& device) {
  const Value* rec = HeldRecord(device);
  const std::int64_t unit = rec != nullptr ? UnitOf(*rec).value_or(0) : 0;
  const std::string type = Type(device);
  if (type == "ethernet") return fmt::format("{}-{}", type, unit - 7);
  if (type == "disk") return fmt::format("{}-{}-{}", type, Int32(Get(*rec, "ControllerKey")), unit);
  return fmt::format("{}-{}", type, KeyOf(device));
}

// ---- change entries ----

Result<std::vector<Value>> VirtualDeviceList::ConfigSpec(std::string_view op) const {
  std::string_view file_op;
  if (op == "add") {
    file_op = "create";
  } else if (op == "edit") {
    file_op = "replace";
  } else if (op == "remove") {
    file_op = "destroy";
  } else {
    return platform::errors::Fail(platform::errors::New("unknown op"));
  }
  std::vector<Value> out;
  out.reserve(devices_.size());
  for (const Value& d : devices_) {
    Value spec = Value::Zero(desc::VirtualDeviceConfigSpec);
    Slot(spec, "Device") = d;
    Slot(spec, "Operation").SetStr(std::string(op));
    if (IsExactly(d, desc::VirtualDisk)) {
      const Value& rec = *HeldRecord(d);
      bool with_file_op = true;
      if (op == "add" && Get(rec, "CapacityInKB").Int() == 0) {
        const Value* b = HeldRecord(Get(rec, "Backing"));
        with_file_op = b != nullptr && b->Type() == &desc::VirtualDiskFlatVer2BackingInfo && !Get(*b, "Parent").IsNil();
      }
      if (with_file_op) Slot(spec, "FileOperation").SetStr(std::string(file_op));
    }
    out.push_back(MakeHandle(desc::BaseVirtualDeviceConfigSpec, std::move(spec)));
  }
  return out;
}

// ---- templates ----

VirtualDeviceList SCSIControllerTypes() {
  VirtualDeviceList out;
  for (const TypeDescription* t : {&desc::VirtualLsiLogicController, &desc::VirtualBusLogicController,
                                   &desc::ParaVirtualSCSIController, &desc::VirtualLsiLogicSASController}) {
    Value c = NewDevice(*t);
    Value& rec = DeviceRecord(c);
    Slot(rec, "SharedBus").SetStr("noSharing");
    Slot(rec, "BusNumber").SetInt(-1);
    out.Append(std::move(c));
  }
  return out;
}

VirtualDeviceList EthernetCardTypes() {
  VirtualDeviceList out;
  for (const TypeDescription* t : {&desc::VirtualE1000, &desc::VirtualE1000e, &desc::VirtualPavnet2,
                                   &desc::VirtualPavnet3, &desc::VirtualPCNet32, &desc::VirtualSriovEthernetCard}) {
    Value card = NewDevice(*t);
    std::int32_t key = -RandomInt31();
    if (key == 0) key = -1;
    Slot(DeviceRecord(card), "Key").SetInt(key);
    out.Append(std::move(card));
  }
  return out;
}

}  // namespace zt::trelkit::object
