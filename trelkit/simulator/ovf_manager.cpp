#include "trelkit/simulator/ovf_manager.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/strings/strings.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using object::VirtualDeviceList;

namespace {

uint64_t ovfNumber(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

std::string ovfLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const xml::Value& ovfRecord(const xml::Value& v) {
  const xml::Value* held = Held(v);
  return held != nullptr ? *held : v;
}

// One call's working state.
struct ImportWork {
  const xml::Value& req;
  const xml::Value& cisp;
  const ovf::Envelope& env;
  std::string dsName;
  MOR dsRef;
  VirtualDeviceList devices;
  std::map<std::string, xml::Value> recorded;  // InstanceID -> controller or floppy
  int disks = 0;
  int cdroms = 0;
  std::vector<xml::Value> fileItems;
  std::vector<xml::Value> errors;

  void errorEntry(const ovf::ResourceAllocationSettingData& item, std::string message) {
    xml::Value fault = NewFault(tdesc::OvfUnsupportedType);
    fault.FieldByName("Name")->SetStr(item.ElementName);
    fault.FieldByName("InstanceId")->SetStr(item.InstanceID);
    fault.FieldByName("DeviceType")->SetInt(item.ResourceType.value_or(0));
    xml::Value lmf = xml::Value::Zero(tdesc::LocalizedMethodFault);
    AssignValue(*lmf.FieldByName("Fault"), fault);
    lmf.FieldByName("LocalizedMessage")->SetStr(std::move(message));
    errors.push_back(std::move(lmf));
  }

  void fileItem(const ovf::File& file, const xml::Value& device, int count, int32_t cimType) {
    xml::Value it = xml::Value::Zero(tdesc::OvfFileItem);
    it.FieldByName("DeviceId")->SetStr(fmt::format("/{}/{}:{}", Text(cisp, "EntityName"), VirtualDeviceList::Type(device), count));
    it.FieldByName("Path")->SetStr(file.Href);
    it.FieldByName("Size")->SetInt(static_cast<int64_t>(file.Size));
    it.FieldByName("CimType")->SetInt(cimType);
    it.FieldByName("Create")->SetBool(false);
    fileItems.push_back(std::move(it));
  }
};

// The backing of an ethernet item: the network mapped to its first connection, else the first
// network of the pool's datacenter.
xml::Value ovfNetwork(const xml::Value& req, const xml::Value& cisp, const ovf::ResourceAllocationSettingData& item) {
  if (item.Connection.empty()) return {};
  Registry& map = Map();
  MOR net;
  if (ObjectPtr pool = map.Get(RefField(req, "ResourcePool"))) {
    if (ObjectPtr dc = map.getEntityParent(*pool, "Datacenter")) {
      std::vector<MOR> nets = RefList(dc->Mo(), "Network");
      if (!nets.empty()) net = nets.front();
    }
  }
  for (const xml::Value& m : cisp.FieldByName("NetworkMapping")->Items()) {
    const xml::Value& rec = ovfRecord(m);
    if (Text(rec, "Name") == item.Connection.front()) {
      net = RefField(rec, "Network");
      break;
    }
  }
  ObjectPtr obj = net.Value.empty() ? nullptr : map.Get(net);
  std::string_view type = obj ? obj->TypeName() : std::string_view("<nil>");
  if (type == "Network") {
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
    b.FieldByName("DeviceName")->SetStr(Text(obj->Mo(), "Name"));
    return b;
  }
  if (type == "DistributedVirtualPortgroup") {
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo);
    xml::Value& port = *b.FieldByName("Port");
    port.FieldByName("PortgroupKey")->SetStr(Text(obj->Mo(), "Key"));
    const xml::Value* config = HeldField(obj->Mo(), "Config");
    ObjectPtr dvs = config != nullptr ? map.Get(RefField(*config, "DistributedVirtualSwitch")) : nullptr;
    if (dvs) port.FieldByName("SwitchUuid")->SetStr(Text(dvs->Mo(), "Uuid"));
    return b;
  }
  Logf(fmt::format("ovf: unknown network type: {}", type));
  return {};
}

const ovf::VirtualDiskDesc* ovfDisk(const ovf::Envelope& env, std::string_view id) {
  if (!env.Disk) return nullptr;
  for (const ovf::VirtualDiskDesc& d : env.Disk->Disks) {
    if (id.ends_with(d.DiskID)) return &d;
  }
  return nullptr;
}

bool isIDEController(const xml::Value& device) {
  return ovfRecord(device).Type() == &tdesc::VirtualIDEController;
}

void ovfCdrom(ImportWork& w, const ovf::ResourceAllocationSettingData& item) {
  auto parent = item.Parent ? w.recorded.find(*item.Parent) : w.recorded.end();
  if (parent == w.recorded.end() || !isIDEController(parent->second)) return;
  xml::Value cdrom = w.devices.CreateCdrom(parent->second);
  if (!item.HostResource.empty()) {
    for (const ovf::File& f : w.env.References) {
      if (!item.HostResource.front().ends_with(f.ID)) continue;
      std::string iso = fmt::format("[{}] {}/_deviceImage{}.iso", w.dsName, Text(w.cisp, "EntityName"), w.cdroms);
      (void)w.devices.InsertIso(cdrom, iso);
      w.fileItem(f, cdrom, w.cdroms, item.ResourceType.value_or(0));
      break;
    }
  }
  w.devices.Append(cdrom);
  ++w.cdroms;
}

void ovfDiskItem(ImportWork& w, const ovf::ResourceAllocationSettingData& item) {
  auto parent = item.Parent ? w.recorded.find(*item.Parent) : w.recorded.end();
  if (parent == w.recorded.end()) return;
  std::string name = fmt::format("[{}] {}/disk-{}.plattimg", w.dsName, Text(w.cisp, "EntityName"), w.disks);
  xml::Value disk = w.devices.CreateDisk(parent->second, w.dsRef, name);
  xml::Value& rec = Held(disk) != nullptr ? *Held(disk) : disk;
  xml::Value info = xml::Value::Zero(tdesc::Description);
  info.FieldByName("Label")->SetStr(item.ElementName);
  AssignValue(*rec.FieldByName("DeviceInfo"), info);
  const ovf::VirtualDiskDesc* desc = item.HostResource.empty() ? nullptr : ovfDisk(w.env, item.HostResource.front());
  if (desc != nullptr) {
    for (const ovf::File& f : w.env.References) {
      if (desc->FileRef && f.ID == *desc->FileRef) {
        w.fileItem(f, disk, w.disks, item.ResourceType.value_or(0));
        break;
      }
    }
    rec.FieldByName("CapacityInKB")->SetInt(static_cast<int64_t>(ovfDiskCapacity(*desc)));
  }
  w.devices.Append(disk);
  ++w.disks;
}

void ovfItem(ImportWork& w, const ovf::ResourceAllocationSettingData& item, xml::Value& config) {
  const int type = item.ResourceType.value_or(0);
  auto record = [&](xml::Value device) {
    w.devices.Append(device);
    w.recorded[item.InstanceID] = std::move(device);
  };
  std::string subType = item.ResourceSubType ? ovfLower(*item.ResourceSubType) : std::string("unknown");
  switch (type) {
    case 1:
    case 23:
    case 24:
      return;
    case 3:
      config.FieldByName("NumCPUs")->SetInt(static_cast<int32_t>(item.VirtualQuantity.value_or(0)));
      return;
    case 4:
      config.FieldByName("MemoryMB")->SetInt(static_cast<int64_t>(item.VirtualQuantity.value_or(0)));
      return;
    case 5: {
      xml::Value ide = xml::Value::Zero(tdesc::VirtualIDEController);
      ide.FieldByName("Key")->SetInt(w.devices.NewKey());
      record(PtrTo(std::move(ide)));
      return;
    }
    case 6: {
      Result<xml::Value> scsi = w.devices.CreateSCSIController(subType);
      if (!scsi) return w.errorEntry(item, scsi.error().Message());
      record(std::move(*scsi));
      return;
    }
    case 10: {
      xml::Value backing = ovfNetwork(w.req, w.cisp, item);
      if (!backing.IsValid()) return;
      Result<xml::Value> card = w.devices.CreateEthernetCard(subType, backing);
      if (!card) return w.errorEntry(item, card.error().Message());
      w.devices.Append(std::move(*card));
      return;
    }
    case 14: {
      if (xml::Value picked = w.devices.PickController(tdesc::VirtualSIOController);
          !picked.IsValid() || Held(picked) == nullptr) {
        xml::Value sio = xml::Value::Zero(tdesc::VirtualSIOController);
        sio.FieldByName("Key")->SetInt(w.devices.NewKey());
        w.devices.Append(PtrTo(std::move(sio)));
      }
      Result<xml::Value> floppy = w.devices.CreateFloppy();
      if (!floppy) return w.errorEntry(item, floppy.error().Message());
      record(std::move(*floppy));
      return;
    }
    case 15:
      return ovfCdrom(w, item);
    case 17:
      return ovfDiskItem(w, item);
    default:
      w.errorEntry(item, fmt::format("unsupported resource type: {}", type));
  }
}

}  // namespace

uint64_t ovfDiskCapacity(const ovf::VirtualDiskDesc& disk) {
  uint64_t b = ovfNumber(disk.Capacity);
  if (!disk.CapacityAllocationUnits) return b;
  std::vector<std::string_view> words;
  for (std::string_view w : platform::strings::Split(*disk.CapacityAllocationUnits, ' ')) {
    if (!w.empty()) words.push_back(w);
  }
  if (words.size() == 3 && words[0] == "byte" && words[1] == "*") {
    std::vector<std::string_view> parts = platform::strings::Split(words[2], '^');
    uint64_t x = ovfNumber(parts[0]);
    uint64_t factor = x;
    if (parts.size() == 2) {
      factor = static_cast<uint64_t>(std::pow(static_cast<double>(x), static_cast<double>(ovfNumber(parts[1]))));
    }
    return b * factor / 1024;
  }
  return b / 1024;
}

std::shared_ptr<OvfManager> OvfManager::New() {
  xml::Value mo = xml::Value::Zero(*MirrorType("OvfManager"));
  trel25::mo::SetReference(mo, kOvfManagerRef);
  return std::make_shared<OvfManager>(std::move(mo));
}

const Operations& OvfManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateImportSpec", Op(&OvfManager::CreateImportSpec));
    return o;
  }();
  return ops;
}

xml::Value OvfManager::CreateImportSpec(Context&, const xml::Value& req) {
  Result<ovf::Envelope> env = ovf::Unmarshal(Text(req, "OvfDescriptor"));
  if (!env) {
    return FaultBody(mdesc::CreateImportSpecBody, env.error().Message(), NewInvalidArgument("ovfDescriptor"));
  }
  const xml::Value& cisp = ovfRecord(*req.FieldByName("Cisp"));
  Registry& map = Map();
  const MOR dsRef = RefField(req, "Datastore");
  ObjectPtr ds = map.Get(dsRef);
  if (!ds || ds->TypeName() != "Datastore") {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", dsRef);
    return FaultBody(mdesc::CreateImportSpecBody, "", std::move(nf));
  }
  ImportWork w{req, cisp, *env, Text(ds->Mo(), "Name"), dsRef, {}, {}, 0, 0, {}, {}};

  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineImportSpec);
  xml::Value& config = *spec.FieldByName("ConfigSpec");
  config.FieldByName("Name")->SetStr(Text(cisp, "EntityName"));
  config.FieldByName("Version")->SetStr(std::string(quarn::kHardwareVersion));
  config.FieldByName("GuestId")->SetStr("otherGuest");
  config.FieldByName("Files")->Fill().FieldByName("VmPathName")->SetStr(object::DatastorePath{w.dsName, ""}.String());
  config.FieldByName("NumCPUs")->SetInt(1);
  config.FieldByName("NumCoresPerSocket")->SetInt(1);
  config.FieldByName("MemoryMB")->SetInt(32);
  SetRefField(spec, "ResPoolEntity", RefField(req, "ResourcePool"));

  std::string option = Text(cisp, "DeploymentOption");
  if (option.empty() && env->DeploymentOption) {
    for (const ovf::DeploymentOptionConfiguration& c : env->DeploymentOption->Configuration) {
      if (c.Default.value_or(false)) {
        option = c.ID;
        break;
      }
    }
  }
  if (env->VirtualSystem) {
    const ovf::VirtualSystem& vs = *env->VirtualSystem;
    if (!vs.OperatingSystem.empty() && vs.OperatingSystem.front().OSType) {
      config.FieldByName("GuestId")->SetStr(*vs.OperatingSystem.front().OSType);
    }
    if (!vs.VirtualHardware.empty()) {
      const ovf::VirtualHardwareSection& hw = vs.VirtualHardware.front();
      if (hw.System && hw.System->VirtualSystemType) config.FieldByName("Version")->SetStr(*hw.System->VirtualSystemType);
      for (const ovf::ResourceAllocationSettingData& item : hw.Item) {
        if (!option.empty() && item.Configuration && *item.Configuration != option) continue;
        ovfItem(w, item, config);
      }
    }
  }
  if (Result<std::vector<xml::Value>> changes = w.devices.ConfigSpec("add")) {
    xml::Value* dc = config.FieldByName("DeviceChange");
    for (xml::Value& c : *changes) AssignValue(dc->AppendZero(), c);
  }
  for (const xml::Value& kv : cisp.FieldByName("PropertyMapping")->Items()) {
    const xml::Value& rec = ovfRecord(kv);
    xml::Value opt = xml::Value::Zero(tdesc::OptionValue);
    opt.FieldByName("Key")->SetStr(Text(rec, "Key"));
    opt.FieldByName("Value")->SetElem(xml::Value::OfStr(xml::stringType, Text(rec, "Value")));
    AssignValue(config.FieldByName("ExtraConfig")->AppendZero(), opt);
  }

  xml::Value result = xml::Value::Zero(tdesc::OvfCreateImportSpecResult);
  AssignValue(*result.FieldByName("ImportSpec"), spec);
  for (xml::Value& it : w.fileItems) AssignValue(result.FieldByName("FileItem")->AppendZero(), it);
  for (xml::Value& e : w.errors) AssignValue(result.FieldByName("Error")->AppendZero(), e);
  xml::Value res = xml::Value::Zero(mdesc::CreateImportSpecResponse);
  AssignValue(*res.FieldByName("Returnval"), result);
  return ResponseBody(mdesc::CreateImportSpecBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
