#include "trelkit/simulator/virtual_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file/file.h"
#include "trelkit/object/datastore_path.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/quarn/guests.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/vm_clone.h"
#include "trelkit/simulator/vm_devices.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/simulator/vm_power.h"
#include "trelkit/simulator/vm_reconfigure.h"
#include "trelkit/simulator/vm_snapshot.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

void vmSetNow(xml::Value& rec, std::string_view field) {
  xml::Value* slot = rec.FieldByName(field);
  if (slot == nullptr) return;
  if (slot->kind() == xml::Kind::kPtr) {
    slot->Fill().SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
  } else {
    slot->SetTime(platform::timex::ZonedTime(std::chrono::system_clock::now(), 0));
  }
}

xml::Value vmText(std::string s) {
  return xml::Value::OfStr(xml::stringType, std::move(s));
}

// A text field of the configuration record when it is set.
const std::string* vmSpecText(const xml::Value& spec, std::string_view name) {
  const xml::Value* v = spec.FieldByName(name);
  if (v == nullptr || v->Str().empty()) return nullptr;
  return &v->Str();
}

// A new allocation record: reservation 0, expandable, no limit, normal shares.
xml::Value vmDefaultAllocation() {
  xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
  a.FieldByName("Reservation")->Fill().SetInt(0);
  a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
  a.FieldByName("Limit")->Fill().SetInt(-1);
  xml::Value& shares = a.FieldByName("Shares")->Fill();
  shares.FieldByName("Shares")->SetInt(0);
  shares.FieldByName("Level")->SetStr("normal");
  return a;
}

xml::Value vmInvalidConfig(std::string property) {
  xml::Value f = NewFault(tdesc::InvalidVmConfig);
  f.FieldByName("Property")->SetStr(std::move(property));
  return f;
}

std::string vmUpper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::array<uint8_t, 16> vmUuidBytes(std::string_view text) {
  std::array<uint8_t, 16> out{};
  size_t n = 0;
  for (size_t i = 0; i + 1 < text.size() && n < out.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    unsigned v = 0;
    std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    out[n++] = static_cast<uint8_t>(v);
    i += 2;
  }
  return out;
}

// Whether the version text names a hardware version: decimal digits (with an optional sign) after
// an optional leading "holcfg-".
bool vmValidVersion(std::string_view v) {
  if (v.starts_with("holcfg-")) v.remove_prefix(std::string_view("holcfg-").size());
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  if (v.empty()) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- the VM ----

VirtualMachine::VirtualMachine(xml::Value mo) : Object(std::move(mo)) {}

const Operations& VirtualMachine::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RenameTask", Op(&VirtualMachine::RenameTask));
    o.Add("Reload", Op(&VirtualMachine::Reload));
    o.Add("RefreshStorageInfo", Op(&VirtualMachine::RefreshStorageInfo));
    addVmPowerOperations(o);
    addVmReconfigureOperations(o);
    addVmCloneOperations(o);
    addVmSnapshotOperations(o);
    return o;
  }();
  return ops;
}

VirtualMachine* asVirtualMachine(Object* obj) {
  if (obj == nullptr || obj->TypeName() != "VirtualMachine") return nullptr;
  return dynamic_cast<VirtualMachine*>(obj);
}

std::pair<xml::Value*, bool> asVirtualMachineMO(Object* obj) {
  if (obj == nullptr) return {nullptr, false};
  const xml::TypeDescription* vmType = trel25::mo::Lookup("VirtualMachine");
  if (vmType == nullptr || obj->Mo().Type() != vmType) return {nullptr, false};
  return {&obj->Mo(), true};
}

std::string VirtualMachine::uidText() const {
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      uid[0], uid[1], uid[2], uid[3], uid[4], uid[5], uid[6], uid[7], uid[8], uid[9], uid[10], uid[11],
      uid[12], uid[13], uid[14], uid[15]);
}

xml::Value validateGuestID(std::string_view id) {
  if (quarn::IsGuestID(id)) return {};
  return NewInvalidArgument("configSpec.guestId");
}

bool changeTrackingSupported(const xml::Value& spec) {
  const xml::Value* changes = spec.FieldByName("DeviceChange");
  if (changes == nullptr) return false;
  for (const xml::Value& change : changes->Items()) {
    const xml::Value* dev = valueAt(change, {"Device"});
    if (dev == nullptr || dev->Type() != &tdesc::VirtualDisk) continue;
    const xml::Value* backing = valueAt(*dev, {"Backing"});
    if (backing == nullptr) return false;
    const xml::TypeDescription* t = backing->Type();
    return t == &tdesc::VirtualDiskFlatVer2BackingInfo || t == &tdesc::VirtualDiskSparseVer2BackingInfo ||
           t == &tdesc::VirtualDiskRawDiskVer2BackingInfo ||
           t == &tdesc::VirtualDiskRawDiskMappingVer1BackingInfo;
  }
  return false;
}

void VirtualMachine::apply(xml::Value& spec) {
  xml::Value* files = spec.FieldByName("Files");
  if (files->IsNil()) files->Fill();
  xml::Value& mo = Mo();
  xml::Value& config = recordAt(mo, {"Config"});

  struct TextCopy {
    std::string_view source;
    std::vector<std::vector<std::string_view>> targets;
  };
  // Paths of the targets: a first element "Config", "Summary", "Guest" or "" for the VM itself.
  static const std::vector<TextCopy> copies = {
      {"AlternateGuestName", {{"Config", "AlternateGuestName"}}},
      {"Annotation", {{"Config", "Annotation"}}},
      {"Firmware", {{"Config", "Firmware"}}},
      {"InstanceUuid", {{"Config", "InstanceUuid"}}},
      {"LocationId", {{"Config", "LocationId"}}},
      {"NpivWorldWideNameType", {{"Config", "NpivWorldWideNameType"}}},
      {"Name", {{"Name"}, {"Config", "Name"}, {"Summary", "Config", "Name"}}},
      {"GuestId",
       {{"Config", "GuestId"},
        {"Config", "GuestFullName"},
        {"Summary", "Guest", "GuestId"},
        {"Summary", "Config", "GuestId"},
        {"Summary", "Config", "GuestFullName"}}},
      {"Uuid", {{"Config", "Uuid"}, {"Summary", "Config", "Uuid"}}},
      {"InstanceUuid", {{"Config", "InstanceUuid"}, {"Summary", "Config", "InstanceUuid"}}},
      {"Version", {{"Config", "Version"}}},
  };
  auto write = [&](const std::vector<std::string_view>& target, const std::string& value) {
    xml::Value* r = &mo;
    for (size_t i = 0; i + 1 < target.size(); ++i)
      r = &recordAt(*r, {target[i]});
    r->FieldByName(target.back())->SetStr(value);
  };
  for (const TextCopy& c : copies) {
    const std::string* v = vmSpecText(spec, c.source);
    if (v == nullptr) continue;
    for (const auto& target : c.targets)
      write(target, *v);
  }
  const xml::Value& specFiles = *Held(*files);
  static const std::vector<std::pair<std::string_view, std::vector<std::vector<std::string_view>>>>
      fileCopies = {
          {"VmPathName", {{"Config", "Files", "VmPathName"}, {"Summary", "Config", "VmPathName"}}},
          {"SnapshotDirectory", {{"Config", "Files", "SnapshotDirectory"}}},
          {"SuspendDirectory", {{"Config", "Files", "SuspendDirectory"}}},
          {"LogDirectory", {{"Config", "Files", "LogDirectory"}}},
      };
  for (const auto& [source, targets] : fileCopies) {
    const std::string* v = vmSpecText(specFiles, source);
    if (v == nullptr) continue;
    for (const auto& target : targets)
      write(target, *v);
  }

  // Present values replace the VM's own (copied: the VM owns what it holds).
  static const std::vector<std::string_view> present = {"NestedHVEnabled",
                                                        "CpuHotAddEnabled",
                                                        "CpuHotRemoveEnabled",
                                                        "GuestAutoLockEnabled",
                                                        "MemoryHotAddEnabled",
                                                        "MemoryReservationLockedToMax",
                                                        "MessageBusTunnelEnabled",
                                                        "NpivTemporaryDisabled",
                                                        "NpivOnNonRdmDisks",
                                                        "ChangeTrackingEnabled",
                                                        "Flags",
                                                        "LatencySensitivity",
                                                        "ManagedBy",
                                                        "BootOptions",
                                                        "RepConfig",
                                                        "Tools",
                                                        "ConsolePreferences",
                                                        "CpuAffinity",
                                                        "CpuAllocation",
                                                        "MemoryAffinity",
                                                        "MemoryAllocation"};
  for (std::string_view name : present) {
    const xml::Value* v = spec.FieldByName(name);
    if (v == nullptr || v->IsNil()) continue;
    AssignValue(*config.FieldByName(name), v->Clone());
  }

  int64_t memoryMB = spec.FieldByName("MemoryMB")->Int();
  if (memoryMB != 0) {
    recordAt(config, {"Hardware"}).FieldByName("MemoryMB")->SetInt(static_cast<int32_t>(memoryMB));
    recordAt(mo, {"Summary", "Config"}).FieldByName("MemorySizeMB")->SetInt(static_cast<int32_t>(memoryMB));
  }
  int64_t numCPUs = spec.FieldByName("NumCPUs")->Int();
  if (numCPUs != 0) {
    recordAt(config, {"Hardware"}).FieldByName("NumCPU")->SetInt(numCPUs);
    recordAt(mo, {"Summary", "Config"}).FieldByName("NumCpu")->SetInt(numCPUs);
  }
  int64_t cores = spec.FieldByName("NumCoresPerSocket")->Int();
  if (cores != 0) recordAt(config, {"Hardware"}).FieldByName("NumCoresPerSocket")->SetInt(cores);

  if (const std::string* id = vmSpecText(spec, "GuestId")) {
    std::string family = id->starts_with("win")      ? "windowsGuest"
                         : id->starts_with("darwin") ? "darwinGuestFamily"
                                                     : "linuxGuest";
    recordAt(mo, {"Guest"}).FieldByName("GuestFamily")->SetStr(family);
  }
  vmSetNow(config, "Modified");
}

void VirtualMachine::applyExtraConfig(Context& ctx, const xml::Value& spec) {
  const xml::Value* options = spec.FieldByName("ExtraConfig");
  if (options == nullptr || options->Items().empty()) return;
  std::vector<types::PropertyChange> changes;
  for (const xml::Value& item : options->Items()) {
    const xml::Value* opt = Held(item);
    if (opt == nullptr) continue;
    const std::string& own = opt->FieldByName("Key")->Str();
    std::string key = own;
    const auto& aliases = quarn::ExtraConfigAlias();
    if (auto it = aliases.find(key); it != aliases.end()) key = it->second;
    if (key.starts_with("SET.")) key = key.substr(4);
    const xml::Value* value = opt->FieldByName("Value");
    if (key == own) {
      xml::Value& config = recordAt(Mo(), {"Config"});
      xml::Value* extra = config.FieldByName("ExtraConfig");
      extra->MutableItems().push_back(item.Clone());
      continue;
    }
    const xml::Value* held = value != nullptr ? Held(*value) : nullptr;
    xml::Value v = held != nullptr ? held->Clone() : xml::Value();
    changes.push_back(types::PropertyChange{key, "assign", v});
    if (key == "guest.ipAddress") {
      xml::Value* net =
          valueAt(Mo(), {"Guest"}) != nullptr ? recordAt(Mo(), {"Guest"}).FieldByName("Net") : nullptr;
      if (net != nullptr && !net->Items().empty()) {
        std::string ip = held != nullptr ? held->Str() : std::string();
        xml::Value& first = net->MutableItems()[0];
        xml::Value& nic = Held(first) != nullptr ? *Held(first) : first;
        SetTextList(nic, "IpAddress", {ip});
        changes.push_back(types::PropertyChange{"summary.guest.ipAddress", "assign", vmText(ip)});
        changes.push_back(types::PropertyChange{"guest.net", "assign", net->Clone()});
      }
    } else if (key == "guest.hostName") {
      changes.push_back(types::PropertyChange{"summary.guest.hostName", "assign", v});
    }
  }
  if (!changes.empty()) Map().Update(&ctx, *this, std::move(changes));
}

xml::Value VirtualMachine::configure(Context& ctx, xml::Value& spec) {
  apply(spec);
  xml::Value& config = recordAt(Mo(), {"Config"});
  for (auto [field, kind] : {std::pair<std::string_view, std::string_view>{"MemoryAllocation", "memory"},
                             std::pair<std::string_view, std::string_view>{"CpuAllocation", "cpu"}}) {
    const xml::Value* src = spec.FieldByName(field);
    if (src == nullptr || src->IsNil()) continue;
    xml::Value fault = updateResourceAllocation(kind, *Held(*src), recordAt(config, {field}));
    if (fault.IsValid()) return fault;
  }
  if (const std::string* id = vmSpecText(spec, "GuestId")) {
    xml::Value fault = validateGuestID(*id);
    if (fault.IsValid()) return fault;
  }
  if (const xml::Value* boot = valueAt(spec, {"BootOptions"})) {
    const xml::Value* secure = valueAt(*boot, {"EfiSecureBootEnabled"});
    if (secure != nullptr && secure->Bool() && Text(config, "Firmware") != "efi") {
      return vmInvalidConfig("msg.quarnd.configSpec.efi");
    }
  }
  return configureDevices(ctx, *this, spec);
}

xml::Value VirtualMachine::create(Context& ctx, xml::Value& spec, bool register_) {
  apply(spec);
  if (const std::string* version = vmSpecText(spec, "Version")) {
    if (!vmValidVersion(*version)) {
      Logf(fmt::format("unsupported hardware version: {}", *version));
      return NewFault(tdesc::NotSupported);
    }
  }
  const xml::Value& config = *valueAt(Mo(), {"Config"});
  std::string cfgPath = textAt(config, {"Files", "VmPathName"});
  std::string name = Text(Mo(), "Name");
  struct FileRow {
    std::string spec, name;
    bool isLog;
  };
  const FileRow rows[] = {
      {cfgPath, "", false},
      {cfgPath, fmt::format("{}.nvram", name), false},
      {textAt(config, {"Files", "LogDirectory"}), "brannix.log", true},
  };
  for (const FileRow& row : rows) {
    VMFile f = createFile(ctx, *this, row.spec, row.name, register_);
    if (f.Fault.IsValid()) return f.Fault;
    if (row.isLog) log = f.Path;
    f.File.Reset();
  }
  logPrintf("created");
  return configureDevices(ctx, *this, spec);
}

xml::Value VirtualMachine::event() const {
  xml::Value ev = xml::Value::Zero(tdesc::VmEvent);
  Registry& map = Map();
  MOR hostRef = RefField(*valueAt(Mo(), {"Runtime"}), "Host");
  ObjectPtr host = hostRef.Value.empty() ? nullptr : map.Get(hostRef);
  if (host) {
    AssignValue(*ev.FieldByName("Datacenter"), datacenterEventArgument(*host));
    if (ObjectPtr cr = hostParent(host->Mo())) {
      xml::Value arg = xml::Value::Zero(tdesc::ComputeResourceEventArgument);
      arg.FieldByName("Name")->SetStr(Registry::entityName(*cr));
      SetRefField(arg, "ComputeResource", cr->Reference());
      AssignValue(*ev.FieldByName("ComputeResource"), arg);
    }
    xml::Value harg = xml::Value::Zero(tdesc::HostEventArgument);
    harg.FieldByName("Name")->SetStr(Text(host->Mo(), "Name"));
    SetRefField(harg, "Host", hostRef);
    AssignValue(*ev.FieldByName("Host"), harg);
  }
  xml::Value varg = xml::Value::Zero(tdesc::VmEventArgument);
  varg.FieldByName("Name")->SetStr(Text(Mo(), "Name"));
  SetRefField(varg, "Vm", Reference());
  AssignValue(*ev.FieldByName("Vm"), varg);
  ev.FieldByName("Template")->SetBool(false);
  return ev;
}

void VirtualMachine::logLine(std::string_view line) {
  platform::file::Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    Logf(fmt::format("open {}: {}", log, std::strerror(errno)));
    return;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tm);
  std::string out = fmt::format("holcfg {} {}\n", stamp, line);
  if (::write(fd.get(), out.data(), out.size()) < 0)
    Logf(fmt::format("write {}: {}", log, std::strerror(errno)));
}

xml::Value VirtualMachine::RenameTask(Context& ctx, const xml::Value& req) {
  return simulator::RenameTask(ctx, *this, req);
}

xml::Value VirtualMachine::Reload(Context&, const xml::Value&) {
  return ResponseBody(mdesc::ReloadBody, xml::Value::Zero(mdesc::ReloadResponse));
}

// ---- creation ----

NewVMResult NewVirtualMachine(Context& ctx, const MOR& parent, xml::Value& spec) {
  Registry& map = Map();
  auto vm = std::make_shared<VirtualMachine>(xml::Value::Zero(*MirrorType("VirtualMachine")));
  SetRefField(vm->Mo(), "Parent", parent);
  map.reference(*vm);
  ObjectPtr folder = map.Get(parent);
  NewVMResult out{vm, xml::Value()};

  xml::Value* files = spec.FieldByName("Files");
  if (Text(spec, "Name").empty()) {
    out.Fault = vmInvalidConfig("configSpec.name");
    return out;
  }
  if (files->IsNil() || Text(*Held(*files), "VmPathName").empty()) {
    out.Fault = vmInvalidConfig("configSpec.files.vmPathName");
    return out;
  }
  if (!folder) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", parent);
    out.Fault = std::move(nf);
    return out;
  }
  std::string name = Text(spec, "Name");
  xml::Value& mo = vm->Mo();

  xml::Value& guest = mo.FieldByName("Guest")->Fill();
  (void)guest;
  xml::Value& config = mo.FieldByName("Config")->Fill();
  {
    xml::Value opt = xml::Value::Zero(tdesc::OptionValue);
    opt.FieldByName("Key")->SetStr("gocrvsim");
    opt.FieldByName("Value")->SetElem(vmText("TRUE"));
    xml::Value* extra = config.FieldByName("ExtraConfig");
    xml::Value& slot = extra->AppendZero();
    AssignValue(slot, opt);
  }
  config.FieldByName("Tools")->Fill();
  AssignValue(*config.FieldByName("CpuAllocation"), vmDefaultAllocation());
  AssignValue(*config.FieldByName("MemoryAllocation"), vmDefaultAllocation());
  config.FieldByName("LatencySensitivity")->Fill().FieldByName("Level")->SetStr("normal");
  config.FieldByName("BootOptions")->Fill();
  vmSetNow(config, "CreateDate");
  mo.FieldByName("Layout")->Fill();
  vmSetNow(mo.FieldByName("LayoutEx")->Fill(), "Timestamp");
  vmSetNow(mo.FieldByName("Storage")->Fill(), "Timestamp");
  xml::Value& summary = *mo.FieldByName("Summary");
  summary.FieldByName("Guest")->Fill();
  SetRefField(summary, "Vm", vm->Reference());
  vmSetNow(summary.FieldByName("Storage")->Fill(), "Timestamp");

  xml::Value& specFiles = *Held(*files);
  object::DatastorePath p;
  if (!p.FromString(Text(specFiles, "VmPathName"))) {
    xml::Value f = NewFault(tdesc::InvalidDatastorePath);
    f.FieldByName("DatastorePath")->SetStr(Text(specFiles, "VmPathName"));
    out.Fault = std::move(f);
    return out;
  }
  if (p.Path.empty()) p.Path = name;

  ObjectPtr dc = map.getEntityParent(*folder, "Datacenter");
  ObjectPtr ds = dc ? datacenterDatastore(*dc, p.Datastore) : nullptr;
  if (!ds) {
    xml::Value f = NewFault(tdesc::InvalidDatastore);
    f.FieldByName("Name")->SetStr(p.Datastore);
    out.Fault = std::move(f);
    return out;
  }
  PathResult first = datastoreLocal(*ds, p.Path, Text(specFiles, "VmPathName"));
  if (first.Fault.IsValid()) {
    out.Fault = std::move(first.Fault);
    return out;
  }
  std::string dir = first.Path;
  if (object::PathExt(p.Path) == ".holcfg") {
    ::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);  // an error shows when the file is created
  } else {
    // dir, then "dir (0)", "dir (1)", ...: 1024 attempts; the name after the last one is used
    // unchecked (its directory is made with the configuration file).
    std::string made;
    bool done = false;
    for (int n = -1; n < 1023 && !done; ++n) {
      made = n < 0 ? dir : fmt::format("{} ({})", dir, n);
      if (::mkdir(made.c_str(), 0700) == 0) {
        done = true;
      } else if (errno != EEXIST) {
        out.Fault = newFileFault(tdesc::FileFault, made);
        return out;
      }
    }
    if (!done) made = fmt::format("{} ({})", dir, 1023);
    // The path inside the datastore: the directory made (a sibling of the first one) and the file.
    std::string relDir = pathJoin(pathDir(p.Path), pathBase(made));
    p.Path = pathJoin(relDir, name + ".holcfg");
  }
  std::string vmPathName = fmt::format("[{}] {}", p.Datastore, p.Path);
  specFiles.FieldByName("VmPathName")->SetStr(vmPathName);
  // The directory of the configuration file as a datastore path ("[ds]" for one at the top).
  std::string dsPath = object::DatastorePath{p.Datastore, pathDir(p.Path)}.String();

  std::string uid = newUUID(vmPathName);
  vm->uid = vmUuidBytes(uid);

  xml::Value defaults = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  defaults.FieldByName("NumCPUs")->SetInt(1);
  defaults.FieldByName("NumCoresPerSocket")->SetInt(1);
  defaults.FieldByName("MemoryMB")->SetInt(32);
  defaults.FieldByName("Uuid")->SetStr(uid);
  defaults.FieldByName("InstanceUuid")->SetStr(newUUID(vmUpper(vmPathName)));
  defaults.FieldByName("Version")->SetStr(std::string(quarn::kHardwareVersion));
  defaults.FieldByName("Firmware")->SetStr("bios");
  xml::Value& dfiles = defaults.FieldByName("Files")->Fill();
  for (std::string_view f : {"SnapshotDirectory", "SuspendDirectory", "LogDirectory"})
    dfiles.FieldByName(f)->SetStr(dsPath);
  {
    object::VirtualDeviceList devices(quarn::VirtualDevice());
    std::vector<xml::Value> changes = devices.ConfigSpec("add").value();
    xml::Value* dc = defaults.FieldByName("DeviceChange");
    for (xml::Value& c : changes)
      AssignValue(dc->AppendZero(), c);
  }
  if (xml::Value fault = vm->configure(ctx, defaults); fault.IsValid()) {
    out.Fault = std::move(fault);
    return out;
  }

  xml::Value& runtime = *mo.FieldByName("Runtime");
  runtime.FieldByName("PowerState")->SetStr("poweredOff");
  runtime.FieldByName("ConnectionState")->SetStr("connected");
  *summary.FieldByName("Runtime") = runtime.Clone();
  mo.FieldByName("Capability")
      ->FieldByName("ChangeTrackingSupported")
      ->SetBool(changeTrackingSupported(spec));
  summary.FieldByName("QuickStats")->FieldByName("GuestHeartbeatStatus")->SetStr("gray");
  summary.FieldByName("OverallStatus")->SetStr("green");
  if (xml::Value* cs = mo.FieldByName("ConfigStatus")) cs->SetStr("green");

  folderPutChild(ctx, *folder, vm);
  return out;
}

}  // namespace zt::trelkit::simulator
