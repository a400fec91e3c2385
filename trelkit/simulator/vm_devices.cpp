#include "trelkit/simulator/vm_devices.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/simulator/virtual_disk_manager.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
using object::DatastorePath;
using object::VirtualDeviceList;
using trel25::types::HeldRecord;
using trel25::types::IsExactly;
using trel25::types::IsInFamily;

namespace {

xml::Value invalidDeviceSpec(int32_t index) {
  xml::Value f = NewFault(tdesc::InvalidDeviceSpec);
  f.FieldByName("DeviceIndex")->SetInt(index);
  return f;
}

// The record a handle holds, which it must hold (the devices and changes of a configuration change do).
xml::Value& deviceRecordOf(xml::Value& handle) {
  xml::Value* rec = HeldRecord(handle);
  if (rec == nullptr) throw std::logic_error("vm devices: empty device or change");
  return *rec;
}
const xml::Value* deviceRecordOf(const xml::Value& handle) {
  return HeldRecord(handle);
}

int32_t deviceInt(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr ? static_cast<int32_t>(f->Int()) : 0;
}

int32_t deviceKeyOf(const xml::Value& device) {
  const xml::Value* rec = deviceRecordOf(device);
  return rec != nullptr ? deviceInt(*rec, "Key") : 0;
}

std::optional<int32_t> deviceUnitOf(const xml::Value& rec) {
  const xml::Value* f = rec.FieldByName("UnitNumber");
  if (f == nullptr || f->IsNil()) return std::nullopt;
  return static_cast<int32_t>(f->Elem()->Int());
}

bool hasFileBacking(const xml::Value* backing) {
  return backing != nullptr && IsInFamily(*backing, tdesc::VirtualDeviceFileBackingInfo);
}

// a + b, held at the limits of the type instead of overflowing (sizes come from requests).
int64_t freeSpaceAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A disk's size in bytes: capacityInBytes, or capacityInKB × 1024 when that is 0; a negative
// size counts as none, a size beyond the type's range as its largest value.
int64_t diskSizeBytes(const xml::Value& disk) {
  int64_t bytes = disk.FieldByName("CapacityInBytes")->Int();
  const int64_t kb = disk.FieldByName("CapacityInKB")->Int();
  if (bytes == 0 && __builtin_mul_overflow(kb, int64_t{1024}, &bytes)) {
    bytes = kb > 0 ? std::numeric_limits<int64_t>::max() : 0;
  }
  return std::max<int64_t>(bytes, 0);
}

// The network reference of a card's backing: the standard network, the port group of a
// distributed port, else an empty reference.
MOR cardNetwork(const xml::Value& card) {
  const xml::Value* b = HeldField(card, "Backing");
  if (b == nullptr) return {};
  if (IsExactly(*b, tdesc::VirtualEthernetCardNetworkBackingInfo)) return RefField(*b, "Network");
  if (IsExactly(*b, tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo)) {
    return MOR{"DistributedVirtualPortgroup", textAt(*b, {"Port", "PortgroupKey"})};
  }
  return {};
}

xml::Value countValue(int64_t n) {
  return xml::Value::OfInt(xml::int32Type, n);
}

// A value of the VM's "network" list slot holding refs.
xml::Value networkListValue(const VirtualMachine& vm, const std::vector<MOR>& refs) {
  xml::Value holder = xml::Value::Zero(*vm.Mo().Type());
  SetRefList(holder, "Network", refs);
  return *holder.FieldByName("Network");
}

int32_t summaryCount(const VirtualMachine& vm, std::string_view field) {
  const xml::Value* v = valueAt(vm.Mo(), {"Summary", "Config", field});
  return v != nullptr ? static_cast<int32_t>(v->Int()) : 0;
}

// Publishes the card count moved by delta and the network list.
void updateCards(Context& ctx, VirtualMachine& vm, int32_t delta, const std::vector<MOR>& networks) {
  Map().Update(&ctx, vm,
               {types::PropertyChange{"summary.config.numEthernetCards", "",
                                      countValue(summaryCount(vm, "NumEthernetCards") + delta)},
                types::PropertyChange{"network", "", networkListValue(vm, networks)}});
}

void updateDisks(Context& ctx, VirtualMachine& vm, int32_t delta) {
  Map().Update(&ctx, vm,
               {types::PropertyChange{"summary.config.numVirtualDisks", "",
                                      countValue(summaryCount(vm, "NumVirtualDisks") + delta)}});
}

// Moves the datastore's free space by delta bytes under its lock (summary first, the info's copy
// set to the same value).
void moveFreeSpace(Context& ctx, Object& ds, int64_t delta) {
  Map().WithLock(ctx, ds, [&] {
    xml::Value* summary = HeldField(ds.Mo(), "Summary");
    xml::Value* free = summary != nullptr ? summary->FieldByName("FreeSpace") : nullptr;
    if (free == nullptr) return;
    free->SetInt(freeSpaceAdd(free->Int(), delta));
    xml::Value* info = Field(ds.Mo(), "Info");
    if (xml::Value* rec = info != nullptr ? HeldRecord(*info) : nullptr) {
      if (xml::Value* f = rec->FieldByName("FreeSpace")) f->SetInt(free->Int());
    }
  });
}

std::optional<MOR> vmDatacenterRef(const VirtualMachine& vm) {
  ObjectPtr dc = Map().getEntityDatacenter(vm);
  if (!dc) return std::nullopt;
  return dc->Reference();
}

// The datastore of a datastore path text through the VM's host, or null.
ObjectPtr diskDatastoreOf(const VirtualMachine& vm, std::string_view fileName) {
  DatastorePath p;
  if (!p.FromString(fileName)) return nullptr;
  return findDatastore(vm, p.Datastore);
}

// A new device key for a device that asks for key: a placeholder (0 or below) starts at 1 minus
// the smaller of -200 and the lowest key of the list, a positive key at itself; either moves
// upward past the keys the list holds.
int32_t newDeviceKey(const std::vector<xml::Value>& devices, int32_t key) {
  auto taken = [&](int64_t k) {
    return std::any_of(devices.begin(), devices.end(), [&](const xml::Value& d) { return deviceKeyOf(d) == k; });
  };
  int64_t k = key;
  if (k <= 0) {
    int64_t lowest = -200;
    for (const xml::Value& d : devices)
      lowest = std::min<int64_t>(lowest, deviceKeyOf(d));
    k = 1 - lowest;
  }
  while (taken(k) && k < std::numeric_limits<int32_t>::max())
    ++k;
  return static_cast<int32_t>(k);
}

void setAbsentFlag(xml::Value& rec, std::string_view field, bool v) {
  xml::Value* slot = rec.FieldByName(field);
  if (slot != nullptr && slot->IsNil()) slot->Fill().SetBool(v);
}

// The card part of configureDevice: network, counters, MAC, guest NIC, allocation.
xml::Value configureCard(Context& ctx, VirtualMachine& vm, const std::vector<xml::Value>& devices,
                         xml::Value& deviceHandle, xml::Value& card, std::string_view operation,
                         std::string& summary) {
  VirtualDeviceList list(devices);
  xml::Value pci = list.PickController(tdesc::VirtualPCIController);
  std::optional<MOR> dc = vmDatacenterRef(vm);
  MOR network;
  std::string nicNetwork;
  xml::Value* b = HeldField(card, "Backing");
  if (b != nullptr && IsExactly(*b, tdesc::VirtualEthernetCardNetworkBackingInfo)) {
    std::string name = b->FieldByName("DeviceName")->Str();
    ObjectPtr dcObj = dc ? Map().Get(*dc) : nullptr;
    ObjectPtr net = dcObj ? Map().FindByName(name, RefList(dcObj->Mo(), "Network")) : nullptr;
    // A card on a network the datacenter does not have is refused.
    if (!net) return NewFault(tdesc::InvalidDeviceSpec);
    network = net->Reference();
    SetRefField(*b, "Network", network);
    summary = name;
    nicNetwork = name;
  } else if (b != nullptr && IsExactly(*b, tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo)) {
    std::string uuid = textAt(*b, {"Port", "SwitchUuid"});
    summary = fmt::format("DVSwitch: {}", uuid);
    network = MOR{"DistributedVirtualPortgroup", textAt(*b, {"Port", "PortgroupKey"})};
    if (xml::Value fault = validateSwitchMembers(ctx, vm, uuid); fault.IsValid()) return fault;
  }
  std::vector<MOR> networks = RefList(vm.Mo(), "Network");
  networks.push_back(network);
  updateCards(ctx, vm, 1, networks);

  xml::Value* mac = card.FieldByName("MacAddress");
  if (mac->Str().empty()) {
    if (!deviceUnitOf(card)) {
      if (pci.IsNil()) return NewFault(tdesc::InvalidDeviceSpec);  // no PCI controller for the card
      list.AssignController(deviceHandle, pci);
    }
    mac->SetStr(generateMAC(vm, deviceUnitOf(card).value_or(0) - 7));
  }
  if (operation == "add") {
    xml::Value& guest = recordAt(vm.Mo(), {"Guest"});
    xml::Value& nic = guest.FieldByName("Net")->AppendZero();
    nic.FieldByName("Network")->SetStr(nicNetwork);
    nic.FieldByName("MacAddress")->SetStr(mac->Str());
    nic.FieldByName("Connected")->SetBool(true);
    nic.FieldByName("DeviceConfigId")->SetInt(deviceInt(card, "Key"));
    xml::Value* alloc = card.FieldByName("ResourceAllocation");
    if (alloc->IsNil()) {
      xml::Value& a = alloc->Fill();
      a.FieldByName("Reservation")->Fill().SetInt(0);
      a.FieldByName("Share")->FieldByName("Shares")->SetInt(50);
      a.FieldByName("Share")->FieldByName("Level")->SetStr("normal");
      a.FieldByName("Limit")->Fill().SetInt(-1);
    }
  }
  return {};
}

// The disk part of configureDevice: file name, files, counter, datastore and free space, layouts.
xml::Value configureDisk(Context& ctx, VirtualMachine& vm, xml::Value& disk, std::string_view fileOperation,
                         std::string& summary) {
  summary = fmt::format("{} KB", numberToString(disk.FieldByName("CapacityInKB")->Int(), ","));
  xml::Value* b = HeldField(disk, "Backing");
  if (!hasFileBacking(b)) return {};
  std::optional<MOR> dc = vmDatacenterRef(vm);
  xml::Value* fileName = b->FieldByName("FileName");
  DatastorePath p;
  if (!p.FromString(fileName->Str()) || p.Path.empty()) {
    PathResult named = genPlattimgPath(ctx, vm, p);
    if (named.Fault.IsValid()) return named.Fault;
    fileName->SetStr(named.Path);
  }
  if (xml::Value fault = vdmCreateVirtualDisk(fileOperation, dc, fileName->Str()); fault.IsValid())
    return fault;
  updateDisks(ctx, vm, 1);
  if (ObjectPtr ds = diskDatastoreOf(vm, fileName->Str())) {
    SetRefField(*b, "Datastore", ds->Reference());
    moveFreeSpace(ctx, *ds, -diskSizeBytes(disk));
  }
  (void)updateDiskLayouts(vm);
  if (IsExactly(*b, tdesc::VirtualDiskFlatVer2BackingInfo)) {
    for (std::string_view flag :
         {"EagerlyScrub", "ThinProvisioned", "WriteThrough", "Split", "DigestEnabled"}) {
      setAbsentFlag(*b, flag, false);
    }
    b->FieldByName("Uuid")->SetStr(virtualDiskUUID(dc, fileName->Str()));
  }
  return {};
}

}  // namespace

std::shared_ptr<Task> startDatastoreFileTask(Context& ctx, std::string_view manager,
                                             std::string_view operation, const xml::TypeDescription& reqType,
                                             std::string name, const MOR& dc) {
  ObjectPtr m;
  try {
    m = Map().Manager(manager);
  } catch (const std::logic_error&) {
    return nullptr;  // an inventory without that manager keeps the files
  }
  const Operation* op = m->Ops().Find(operation);
  if (op == nullptr) return nullptr;
  xml::Value req = xml::Value::Zero(reqType);
  SetRefField(req, "This", m->Reference());
  req.FieldByName("Name")->SetStr(std::move(name));
  SetRefField(req, "Datacenter", dc);
  xml::Value answer;
  Map().WithLock(ctx, *m, [&] { answer = (*op)(*m, ctx, req); });
  if (trel25::soap::BodyFault(answer) != nullptr) return nullptr;
  const xml::Value* res = answer.FieldByName("Res");
  const xml::Value* held = res != nullptr ? Held(*res) : nullptr;
  if (held == nullptr) return nullptr;
  return std::dynamic_pointer_cast<Task>(Map().Get(RefField(*held, "Returnval")));
}

std::string generateMAC(std::string_view uuid, int32_t offset) {
  unsigned char tail[3] = {0, 0, 0};
  size_t n = std::min<size_t>(uuid.size(), 3);
  for (size_t i = 0; i < n; ++i)
    tail[3 - n + i] = static_cast<unsigned char>(uuid[uuid.size() - n + i]);
  auto first = static_cast<unsigned char>((static_cast<int64_t>(tail[0]) + offset) & 0xff);
  return fmt::format("02:3e:71:{:02x}:{:02x}:{:02x}", first, tail[1], tail[2]);
}

std::string generateMAC(const VirtualMachine& vm, int32_t offset) {
  return generateMAC(textAt(vm.Mo(), {"Config", "Uuid"}), offset);
}

std::string numberToString(int64_t n, std::string_view separator) {
  // The magnitude as unsigned, so that the lowest number has one too.
  uint64_t m = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string digits = fmt::format("{}", m);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

xml::Value validateSwitchMembers(Context&, VirtualMachine& vm, std::string_view uuid) {
  Registry& map = Map();
  ObjectPtr dc = map.getEntityDatacenter(vm);
  ObjectPtr dvs;
  if (dc) {
    // The network folder and everything below it, breadth first, each object once.
    std::vector<MOR> queue{RefField(dc->Mo(), "NetworkFolder")};
    std::vector<MOR> seen;
    for (size_t i = 0; i < queue.size() && !dvs; ++i) {
      ObjectPtr obj = map.Get(queue[i]);
      if (!obj) continue;
      std::string_view kind = obj->TypeName();
      if ((kind == "DistributedVirtualSwitch" || kind == "BrannixDistributedVirtualSwitch") &&
          Text(obj->Mo(), "Uuid") == uuid) {
        dvs = obj;
        break;
      }
      walk(*obj, [&](const MOR& child) {
        if (std::find(seen.begin(), seen.end(), child) != seen.end()) return;
        seen.push_back(child);
        queue.push_back(child);
      });
    }
  }
  if (!dvs) {
    Logf(fmt::format("DVS {} cannot be found", uuid));
    return NewFault(tdesc::NotFound);
  }
  const xml::Value* runtime = valueAt(vm.Mo(), {"Runtime"});
  ObjectPtr host = runtime != nullptr ? map.Get(RefField(*runtime, "Host")) : nullptr;
  ObjectPtr cr = host ? map.getEntityComputeResource(*host) : nullptr;
  if (!cr) return {};
  const xml::Value* dvsSummary = valueAt(dvs->Mo(), {"Summary"});
  std::vector<MOR> memberRefs =
      dvsSummary != nullptr ? RefList(*dvsSummary, "HostMember") : std::vector<MOR>{};
  for (const MOR& h : RefList(cr->Mo(), "Host")) {
    if (std::find(memberRefs.begin(), memberRefs.end(), h) != memberRefs.end()) continue;
    Logf(fmt::format("{} is not a member of Swarl {}", Registry::entityName(*host),
                     Registry::entityName(*dvs)));
    xml::Value f = NewFault(tdesc::InvalidArgument);
    f.FieldByName("InvalidProperty")->SetStr("spec.deviceChange.device.port.switchUuid");
    return f;
  }
  return {};
}

xml::Value configureDevice(Context& ctx, VirtualMachine& vm, const std::vector<xml::Value>& devices,
                           const xml::Value& change) {
  xml::Value changeHandle = change;  // shares the change's records
  xml::Value& changeRec = deviceRecordOf(changeHandle);
  xml::Value& deviceHandle = *changeRec.FieldByName("Device");
  xml::Value& device = deviceRecordOf(deviceHandle);
  const std::string operation = changeRec.FieldByName("Operation")->Str();
  const std::string fileOperation = changeRec.FieldByName("FileOperation")->Str();

  device.FieldByName("Key")->SetInt(newDeviceKey(devices, deviceInt(device, "Key")));
  std::string label = VirtualDeviceList::Name(deviceHandle);
  std::string summary = label;

  const bool card = IsInFamily(device, tdesc::VirtualEthernetCard);
  if (card) {
    if (xml::Value fault = configureCard(ctx, vm, devices, deviceHandle, device, operation, summary);
        fault.IsValid()) {
      return fault;
    }
  } else if (IsInFamily(device, tdesc::VirtualDisk)) {
    if (xml::Value fault = configureDisk(ctx, vm, device, fileOperation, summary); fault.IsValid())
      return fault;
  } else if (const xml::Value* b = HeldField(device, "Backing"); b != nullptr) {
    if (IsInFamily(device, tdesc::VirtualCdrom) && hasFileBacking(b)) {
      summary = "ISO " + b->FieldByName("FileName")->Str();
    } else if (IsInFamily(device, tdesc::VirtualFloppy) && hasFileBacking(b)) {
      summary = "Image " + b->FieldByName("FileName")->Str();
    } else if (IsInFamily(device, tdesc::VirtualSerialPort)) {
      if (hasFileBacking(b)) {
        summary = "File " + b->FieldByName("FileName")->Str();
      } else if (IsExactly(*b, tdesc::VirtualSerialPortURIBackingInfo)) {
        summary = "Remote " + b->FieldByName("ServiceURI")->Str();
      }
    }
  }

  if (card && !deviceUnitOf(device)) {
    VirtualDeviceList list(devices);
    xml::Value pci = list.PickController(tdesc::VirtualPCIController);
    if (pci.IsNil()) return NewFault(tdesc::InvalidDeviceSpec);
    list.AssignController(deviceHandle, pci);
  }

  xml::Value* info = device.FieldByName("DeviceInfo");
  if (xml::Value* d = HeldRecord(*info)) {
    if (d->FieldByName("Label")->Str().empty()) d->FieldByName("Label")->SetStr(label);
    if (d->FieldByName("Summary")->Str().empty()) d->FieldByName("Summary")->SetStr(summary);
  } else {
    xml::Value made = xml::Value::Zero(tdesc::Description);
    made.FieldByName("Label")->SetStr(label);
    made.FieldByName("Summary")->SetStr(summary);
    *info = trel25::types::MakeHandle(tdesc::BaseDescription, std::move(made));
  }

  if (card || IsInFamily(device, tdesc::VirtualCdrom) || IsInFamily(device, tdesc::VirtualFloppy) ||
      IsInFamily(device, tdesc::VirtualUSB) || IsInFamily(device, tdesc::VirtualSerialPort)) {
    xml::Value* connectable = device.FieldByName("Connectable");
    if (connectable->IsNil()) {
      xml::Value& c = connectable->Fill();
      c.FieldByName("StartConnected")->SetBool(true);
      c.FieldByName("Connected")->SetBool(true);
    }
  }
  return {};
}

std::vector<xml::Value> removeDevice(Context& ctx, VirtualMachine& vm, std::vector<xml::Value> devices,
                                     const xml::Value& change) {
  xml::Value changeHandle = change;
  xml::Value& changeRec = deviceRecordOf(changeHandle);
  const xml::Value* named = HeldRecord(*changeRec.FieldByName("Device"));
  if (named == nullptr) return devices;
  const int32_t key = deviceInt(*named, "Key");
  auto it =
      std::find_if(devices.begin(), devices.end(), [&](const xml::Value& d) { return deviceKeyOf(d) == key; });
  if (it == devices.end()) return devices;
  // What the removal undoes is read from the VM's own device, never from the request's copy: a
  // request naming another file or size must not delete that file or credit that space.
  const xml::Value stored = *it;
  const xml::Value* device = HeldRecord(stored);
  devices.erase(it);
  if (device == nullptr) return devices;

  if (IsInFamily(*device, tdesc::VirtualDisk)) {
    const xml::Value* b = HeldField(*device, "Backing");
    if (changeRec.FieldByName("FileOperation")->Str() == "destroy" && hasFileBacking(b)) {
      const std::string fileName = b->FieldByName("FileName")->Str();
      if (ObjectPtr ds = diskDatastoreOf(vm, fileName)) moveFreeSpace(ctx, *ds, diskSizeBytes(*device));
      std::optional<MOR> dc = vmDatacenterRef(vm);
      // Without a datacenter (its parent was destroyed) the removal ends here.
      if (!dc) return devices;
      if (auto task = startDatastoreFileTask(ctx, "VirtualDiskManager", "DeleteVirtualDiskTask",
                                             tdesc::DeleteVirtualDisk_Task, fileName, *dc)) {
        task->Wait();
      }
    }
    updateDisks(ctx, vm, -1);
    (void)updateDiskLayouts(vm);
  } else if (IsInFamily(*device, tdesc::VirtualEthernetCard)) {
    std::vector<MOR> networks = RefList(vm.Mo(), "Network");
    Registry::RemoveReference(networks, cardNetwork(*device));
    updateCards(ctx, vm, -1, networks);
  }
  return devices;
}

xml::Value configureDevices(Context& ctx, VirtualMachine& vm, xml::Value& spec) {
  xml::Value& deviceSlot = *recordAt(vm.Mo(), {"Config", "Hardware"}).FieldByName("Device");
  std::vector<xml::Value> devices = deviceSlot.Items();
  xml::Value* changesSlot = spec.FieldByName("DeviceChange");
  std::vector<xml::Value> noChanges;
  std::vector<xml::Value>& changes = changesSlot != nullptr ? changesSlot->MutableItems() : noChanges;

  for (size_t i = 0; i < changes.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    xml::Value* changeRec = HeldRecord(changes[i]);
    xml::Value* device = changeRec != nullptr ? HeldField(*changeRec, "Device") : nullptr;
    if (device == nullptr) return invalidDeviceSpec(index);
    const std::string operation = changeRec->FieldByName("Operation")->Str();
    const std::string fileOperation = changeRec->FieldByName("FileOperation")->Str();
    // A device-kind fault of configureDevice names this change.
    auto answer = [&](xml::Value fault) {
      if (IsExactly(fault, tdesc::InvalidDeviceSpec)) fault.FieldByName("DeviceIndex")->SetInt(index);
      return fault;
    };

    if (fileOperation == "create" && IsInFamily(*device, tdesc::VirtualDisk) && !deviceUnitOf(*device)) {
      return invalidDeviceSpec(index);
    }
    if (operation == "add") {
      const int32_t key = deviceInt(*device, "Key");
      const bool present =
          std::any_of(devices.begin(), devices.end(), [&](const xml::Value& d) { return deviceKeyOf(d) == key; });
      if (present && deviceInt(*device, "ControllerKey") == 0) continue;  // a base controller already there
      if (std::optional<int32_t> unit = deviceUnitOf(*device)) {
        const int32_t controller = deviceInt(*device, "ControllerKey");
        for (const xml::Value& same : VirtualDeviceList(devices).SelectByType(*device)) {
          const xml::Value* rec = deviceRecordOf(same);
          if (deviceInt(*rec, "ControllerKey") == controller && deviceUnitOf(*rec) == unit)
            return invalidDeviceSpec(index);
        }
      }
      if (xml::Value fault = configureDevice(ctx, vm, devices, changes[i]); fault.IsValid()) {
        return answer(std::move(fault));
      }
      devices.push_back(*changeRec->FieldByName("Device"));
      const int32_t newKey = deviceInt(*device, "Key");
      if (newKey != key) {
        for (xml::Value& other : changes) {
          xml::Value* otherRec = HeldRecord(other);
          xml::Value* od = otherRec != nullptr ? HeldField(*otherRec, "Device") : nullptr;
          if (od != nullptr && deviceInt(*od, "ControllerKey") == key)
            od->FieldByName("ControllerKey")->SetInt(newKey);
        }
      }
    } else if (operation == "edit") {
      const int32_t key = deviceInt(*device, "Key");
      auto it =
          std::find_if(devices.begin(), devices.end(), [&](const xml::Value& d) { return deviceKeyOf(d) == key; });
      if (it == devices.end()) return invalidDeviceSpec(index);
      xml::Value old = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
      old.FieldByName("Operation")->SetStr("remove");
      old.FieldByName("FileOperation")->SetStr(fileOperation);
      *old.FieldByName("Device") = *it;
      devices = removeDevice(ctx, vm, std::move(devices), old);
      if (xml::Value* info = HeldRecord(*device->FieldByName("DeviceInfo")))
        info->FieldByName("Summary")->SetStr("");
      if (xml::Value fault = configureDevice(ctx, vm, devices, changes[i]); fault.IsValid()) {
        return answer(std::move(fault));
      }
      devices.push_back(*changeRec->FieldByName("Device"));
    } else if (operation == "remove") {
      devices = removeDevice(ctx, vm, std::move(devices), changes[i]);
    }
  }

  xml::Value list = deviceSlot;
  list.MutableItems() = std::move(devices);
  Map().Update(&ctx, vm, {types::PropertyChange{"config.hardware.device", "", std::move(list)}});
  (void)updateDiskLayouts(vm);
  vm.applyExtraConfig(ctx, spec);
  return {};
}

}  // namespace zt::trelkit::simulator
