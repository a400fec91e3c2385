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

// The record a handle holds, which it must hold (the devices and changes of a spec do).
xml::Value& recordOf(xml::Value& handle) {
  xml::Value* rec = HeldRecord(handle);
  if (rec == nullptr) throw std::logic_error("vm devices: empty device or change");
  return *rec;
}
const xml::Value* recordOf(const xml::Value& handle) { return HeldRecord(handle); }

int32_t intOf(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr ? static_cast<int32_t>(f->Int()) : 0;
}

int32_t keyOf(const xml::Value& device) {
  const xml::Value* rec = recordOf(device);
  return rec != nullptr ? intOf(*rec, "Key") : 0;
}

std::optional<int32_t> unitOf(const xml::Value& rec) {
  const xml::Value* f = rec.FieldByName("UnitNumber");
  if (f == nullptr || f->IsNil()) return std::nullopt;
  return static_cast<int32_t>(f->Elem()->Int());
}

// The device record of a change (its Device slot's record), or null.
xml::Value* deviceOfChange(xml::Value& change) {
  xml::Value* rec = HeldRecord(change);
  xml::Value* dev = rec != nullptr ? rec->FieldByName("Device") : nullptr;
  return dev != nullptr ? HeldRecord(*dev) : nullptr;
}

// The backing record of a device record, or null.
xml::Value* backingOf(xml::Value& device) {
  xml::Value* b = device.FieldByName("Backing");
  return b != nullptr ? HeldRecord(*b) : nullptr;
}
const xml::Value* backingOf(const xml::Value& device) {
  const xml::Value* b = device.FieldByName("Backing");
  return b != nullptr ? HeldRecord(*b) : nullptr;
}

bool fileBacked(const xml::Value* backing) {
  return backing != nullptr && IsInFamily(*backing, tdesc::VirtualDeviceFileBackingInfo);
}

// A disk's size in bytes: capacityInBytes, or capacityInKB × 1024 when that is 0.
int64_t diskSize(const xml::Value& disk) {
  int64_t bytes = disk.FieldByName("CapacityInBytes")->Int();
  return bytes != 0 ? bytes : disk.FieldByName("CapacityInKB")->Int() * 1024;
}

// The network reference of a card's backing: the standard network, the port group of a
// distributed port, else an empty reference.
MOR cardNetwork(const xml::Value& card) {
  const xml::Value* b = backingOf(card);
  if (b == nullptr) return {};
  if (IsExactly(*b, tdesc::VirtualEthernetCardNetworkBackingInfo)) return RefField(*b, "Network");
  if (IsExactly(*b, tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo)) {
    return MOR{"DistributedVirtualPortgroup", textAt(*b, {"Port", "PortgroupKey"})};
  }
  return {};
}

xml::Value int32Value(int64_t n) { return xml::Value::OfInt(xml::int32Type, n); }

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
                                      int32Value(summaryCount(vm, "NumEthernetCards") + delta)},
                types::PropertyChange{"network", "", networkListValue(vm, networks)}});
}

void updateDisks(Context& ctx, VirtualMachine& vm, int32_t delta) {
  Map().Update(&ctx, vm, {types::PropertyChange{"summary.config.numVirtualDisks", "",
                                                int32Value(summaryCount(vm, "NumVirtualDisks") + delta)}});
}

// Moves the datastore's free space by delta bytes under its lock (summary first, the info's copy
// set to the same value).
void moveFreeSpace(Context& ctx, Object& ds, int64_t delta) {
  Map().WithLock(ctx, ds, [&] {
    xml::Value* summary = Held(*Field(ds.Mo(), "Summary"));
    if (summary == nullptr) return;
    xml::Value* free = summary->FieldByName("FreeSpace");
    free->SetInt(free->Int() + delta);
    xml::Value* info = Field(ds.Mo(), "Info");
    if (xml::Value* rec = info != nullptr ? HeldRecord(*info) : nullptr) {
      if (xml::Value* f = rec->FieldByName("FreeSpace")) f->SetInt(free->Int());
    }
  });
}

std::optional<MOR> datacenterOf(const VirtualMachine& vm) {
  ObjectPtr dc = Map().getEntityDatacenter(vm);
  if (!dc) return std::nullopt;
  return dc->Reference();
}

// The datastore of a datastore path text through the VM's host, or null.
ObjectPtr datastoreOf(const VirtualMachine& vm, std::string_view fileName) {
  DatastorePath p;
  if (!p.FromString(fileName)) return nullptr;
  return findDatastore(vm, p.Datastore);
}

// A new device key for a device that asks for key: a placeholder (0 or below) starts at 1 minus
// the smaller of -200 and the lowest key of the list, a positive key at itself; either moves
// upward past the keys the list holds.
int32_t newDeviceKey(const std::vector<xml::Value>& devices, int32_t key) {
  auto taken = [&](int64_t k) {
    return std::any_of(devices.begin(), devices.end(), [&](const xml::Value& d) { return keyOf(d) == k; });
  };
  int64_t k = key;
  if (k <= 0) {
    int64_t lowest = -200;
    for (const xml::Value& d : devices) lowest = std::min<int64_t>(lowest, keyOf(d));
    k = 1 - lowest;
  }
  while (taken(k) && k < std::numeric_limits<int32_t>::max()) ++k;
  return static_cast<int32_t>(k);
}

void setOptBool(xml::Value& rec, std::string_view field, bool v) {
  xml::Value* slot = rec.FieldByName(field);
  if (slot != nullptr && slot->IsNil()) slot->Fill().SetBool(v);
}

// The card part of configureDevice: network, counters, MAC, guest NIC, allocation.
xml::Value configureCard(Context& ctx, VirtualMachine& vm, const std::vector<xml::Value>& devices,
                         xml::Value& deviceHandle, xml::Value& card, std::string_view operation, std::string& summary) {
  VirtualDeviceList list(devices);
  xml::Value pci = list.PickController(tdesc::VirtualPCIController);
  std::optional<MOR> dc = datacenterOf(vm);
  MOR network;
  std::string nicNetwork;
  xml::Value* b = backingOf(card);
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
    if (!unitOf(card)) {
      if (pci.IsNil()) return NewFault(tdesc::InvalidDeviceSpec);  // no PCI controller for the card
      list.AssignController(deviceHandle, pci);
    }
    mac->SetStr(generateMAC(vm, unitOf(card).value_or(0) - 7));
  }
  if (operation == "add") {
    xml::Value& guest = recordAt(vm.Mo(), {"Guest"});
    xml::Value& nic = guest.FieldByName("Net")->AppendZero();
    nic.FieldByName("Network")->SetStr(nicNetwork);
    nic.FieldByName("MacAddress")->SetStr(mac->Str());
    nic.FieldByName("Connected")->SetBool(true);
    nic.FieldByName("DeviceConfigId")->SetInt(intOf(card, "Key"));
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
  xml::Value* b = backingOf(disk);
  if (!fileBacked(b)) return {};
  std::optional<MOR> dc = datacenterOf(vm);
  xml::Value* fileName = b->FieldByName("FileName");
  DatastorePath p;
  if (!p.FromString(fileName->Str()) || p.Path.empty()) {
    PathResult named = genPlattimgPath(ctx, vm, p);
    if (named.Fault.IsValid()) return named.Fault;
    fileName->SetStr(named.Path);
  }
  if (xml::Value fault = vdmCreateVirtualDisk(fileOperation, dc, fileName->Str()); fault.IsValid()) return fault;
  updateDisks(ctx, vm, 1);
  if (ObjectPtr ds = datastoreOf(vm, fileName->Str())) {
    SetRefField(*b, "Datastore", ds->Reference());
    moveFreeSpace(ctx, *ds, -diskSize(disk));
  }
  (void)updateDiskLayouts(vm);
  if (IsExactly(*b, tdesc::VirtualDiskFlatVer2BackingInfo)) {
    for (std::string_view flag : {"EagerlyScrub", "ThinProvisioned", "WriteThrough", "Split", "DigestEnabled"}) {
      setOptBool(*b, flag, false);
    }
    b->FieldByName("Uuid")->SetStr(virtualDiskUUID(dc, fileName->Str()));
  }
  return {};
}

}  // namespace

std::shared_ptr<Task> startDatastoreFileTask(Context& ctx, std::string_view manager, std::string_view operation,
                                             const xml::TypeDescription& reqType, std::string name, const MOR& dc) {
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
  for (size_t i = 0; i < n; ++i) tail[3 - n + i] = static_cast<unsigned char>(uuid[uuid.size() - n + i]);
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
  std::vector<MOR> memberRefs = dvsSummary != nullptr ? RefList(*dvsSummary, "HostMember") : std::vector<MOR>{};
  for (const MOR& h : RefList(cr->Mo(), "Host")) {
    if (std::find(memberRefs.begin(), memberRefs.end(), h) != memberRefs.end()) continue;
    Logf(fmt::format("{} is not a member of Swarl {}", Registry::entityName(*host), Registry::entityName(*dvs)));
    xml::Value f = NewFault(tdesc::InvalidArgument);
    f.FieldByName("InvalidProperty")->SetStr("spec.deviceChange.device.port.switchUuid");
    return f;
  }
  return {};
}

xml::Value configureDevice(Context& ctx, VirtualMachine& vm, const std::vector<xml::Value>& devices,
                           const xml::Value& change) {
  xml::Value changeHandle = change;  // shares the change's records
  xml::Value& changeRec = recordOf(changeHandle);
  xml::Value& deviceHandle = *changeRec.FieldByName("Device");
  xml::Value& device = recordOf(deviceHandle);
  const std::string operation = changeRec.FieldByName("Operation")->Str();
  const std::string fileOperation = changeRec.FieldByName("FileOperation")->Str();

  device.FieldByName("Key")->SetInt(newDeviceKey(devices, intOf(device, "Key")));
  std::string label = VirtualDeviceList::Name(deviceHandle);
  std::string summary = label;

  const bool card = IsInFamily(device, tdesc::VirtualEthernetCard);
  if (card) {
    if (xml::Value fault = configureCard(ctx, vm, devices, deviceHandle, device, operation, summary); fault.IsValid()) {
      return fault;
    }
  } else if (IsInFamily(device, tdesc::VirtualDisk)) {
    if (xml::Value fault = configureDisk(ctx, vm, device, fileOperation, summary); fault.IsValid()) return fault;
  } else if (const xml::Value* b = backingOf(device); b != nullptr) {
    if (IsInFamily(device, tdesc::VirtualCdrom) && fileBacked(b)) {
      summary = "ISO " + b->FieldByName("FileName")->Str();
    } else if (IsInFamily(device, tdesc::VirtualFloppy) && fileBacked(b)) {
      summary = "Image " + b->FieldByName("FileName")->Str();
    } else if (IsInFamily(device, tdesc::VirtualSerialPort)) {
      if (fileBacked(b)) {
        summary = "File " + b->FieldByName("FileName")->Str();
      } else if (IsExactly(*b, tdesc::VirtualSerialPortURIBackingInfo)) {
        summary = "Remote " + b->FieldByName("ServiceURI")->Str();
      }
    }
  }

  if (card && !unitOf(device)) {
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
  xml::Value& changeRec = recordOf(changeHandle);
  xml::Value* device = HeldRecord(*changeRec.FieldByName("Device"));
  if (device == nullptr) return devices;
  const int32_t key = intOf(*device, "Key");
  auto it = std::find_if(devices.begin(), devices.end(), [&](const xml::Value& d) { return keyOf(d) == key; });
  if (it == devices.end()) return devices;
  devices.erase(it);

  if (IsInFamily(*device, tdesc::VirtualDisk)) {
    const xml::Value* b = backingOf(*device);
    if (changeRec.FieldByName("FileOperation")->Str() == "destroy" && fileBacked(b)) {
      const std::string fileName = b->FieldByName("FileName")->Str();
      if (ObjectPtr ds = datastoreOf(vm, fileName)) moveFreeSpace(ctx, *ds, diskSize(*device));
      std::optional<MOR> dc = datacenterOf(vm);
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
    xml::Value* device = deviceOfChange(changes[i]);
    if (changeRec == nullptr || device == nullptr) return invalidDeviceSpec(index);
    const std::string operation = changeRec->FieldByName("Operation")->Str();
    const std::string fileOperation = changeRec->FieldByName("FileOperation")->Str();
    // A device-kind fault of configureDevice names this change.
    auto answer = [&](xml::Value fault) {
      if (IsExactly(fault, tdesc::InvalidDeviceSpec)) fault.FieldByName("DeviceIndex")->SetInt(index);
      return fault;
    };

    if (fileOperation == "create" && IsInFamily(*device, tdesc::VirtualDisk) && !unitOf(*device)) {
      return invalidDeviceSpec(index);
    }
    if (operation == "add") {
      const int32_t key = intOf(*device, "Key");
      const bool present =
          std::any_of(devices.begin(), devices.end(), [&](const xml::Value& d) { return keyOf(d) == key; });
      if (present && intOf(*device, "ControllerKey") == 0) continue;  // a base controller already there
      if (std::optional<int32_t> unit = unitOf(*device)) {
        const int32_t controller = intOf(*device, "ControllerKey");
        for (const xml::Value& same : VirtualDeviceList(devices).SelectByType(*device)) {
          const xml::Value* rec = recordOf(same);
          if (intOf(*rec, "ControllerKey") == controller && unitOf(*rec) == unit) return invalidDeviceSpec(index);
        }
      }
      if (xml::Value fault = configureDevice(ctx, vm, devices, changes[i]); fault.IsValid()) {
        return answer(std::move(fault));
      }
      devices.push_back(*changeRec->FieldByName("Device"));
      const int32_t newKey = intOf(*device, "Key");
      if (newKey != key) {
        for (xml::Value& other : changes) {
          xml::Value* od = deviceOfChange(other);
          if (od != nullptr && intOf(*od, "ControllerKey") == key) od->FieldByName("ControllerKey")->SetInt(newKey);
        }
      }
    } else if (operation == "edit") {
      const int32_t key = intOf(*device, "Key");
      auto it = std::find_if(devices.begin(), devices.end(), [&](const xml::Value& d) { return keyOf(d) == key; });
      if (it == devices.end()) return invalidDeviceSpec(index);
      xml::Value old = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
      old.FieldByName("Operation")->SetStr("remove");
      old.FieldByName("FileOperation")->SetStr(fileOperation);
      *old.FieldByName("Device") = *it;
      devices = removeDevice(ctx, vm, std::move(devices), old);
      if (xml::Value* info = HeldRecord(*device->FieldByName("DeviceInfo"))) info->FieldByName("Summary")->SetStr("");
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
