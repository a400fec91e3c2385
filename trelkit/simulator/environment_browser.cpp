#include "trelkit/simulator/environment_browser.h"

#include <unordered_set>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/quarn/guests.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace environment_browser_cpp {  // file-local helpers, apart from the other sources of a unity batch
namespace {

xml::Value optionalBool(bool b) { return xml::Value::OfBool(xml::boolType, b); }

xml::Value guestDescriptor(std::string_view id) {
  xml::Value d = xml::Value::Zero(tdesc::GuestOsDescriptor);
  d.FieldByName("Id")->SetStr(std::string(id));
  d.FieldByName("Family")->SetStr(std::string(guestFamily(id)));
  return d;
}

// The record a slot holds (through a reference or an any value); null when it holds none.
const xml::Value* heldIn(const xml::Value& rec, std::string_view field) {
  const xml::Value* slot = Field(rec, field);
  return slot == nullptr ? nullptr : Held(*slot);
}

int64_t intIn(const xml::Value* rec, std::string_view field) {
  const xml::Value* f = rec != nullptr ? Field(*rec, field) : nullptr;
  return f != nullptr ? f->Int() : 0;
}

bool isSwitch(std::string_view type) {
  return type == "DistributedVirtualSwitch" || type == "BrannixDistributedVirtualSwitch";
}

}  // namespace
}  // namespace environment_browser_cpp

std::string_view guestFamily(std::string_view guestId) {
  if (guestId.starts_with("win")) return "windowsGuest";
  if (guestId.starts_with("darwin")) return "darwinGuestFamily";
  return "linuxGuest";
}

xml::Value defaultConfigOption() {
  xml::Value opt = xml::Value::Zero(tdesc::VirtualMachineConfigOption);
  opt.FieldByName("Version")->SetStr(std::string(quarn::kHardwareVersion));
  xml::Value* devices = opt.FieldByName("DefaultDevice");
  for (const xml::Value& d : quarn::VirtualDevice()) AssignValue(devices->AppendZero(), d);
  return opt;
}

std::shared_ptr<EnvironmentBrowser> NewEnvironmentBrowser(std::optional<xml::Value> preset) {
  auto b = std::make_shared<EnvironmentBrowser>(xml::Value::Zero(*MirrorType("EnvironmentBrowser")));
  b->ConfigOption = std::move(preset);
  return b;
}

const Operations& EnvironmentBrowser::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("QueryConfigOption", Op(&EnvironmentBrowser::QueryConfigOption));
    o.Add("QueryConfigOptionEx", Op(&EnvironmentBrowser::QueryConfigOptionEx));
    o.Add("QueryConfigOptionDescriptor", Op(&EnvironmentBrowser::QueryConfigOptionDescriptor));
    o.Add("QueryConfigTarget", Op(&EnvironmentBrowser::QueryConfigTarget));
    return o;
  }();
  return ops;
}

std::vector<MOR> EnvironmentBrowser::hosts(Context&) const {
  MOR self = Reference();
  for (std::string_view type : {"ComputeResource", "ClusterComputeResource"}) {
    for (const ObjectPtr& cr : Map().All(type)) {
      if (RefField(cr->Mo(), "EnvironmentBrowser") == self) return RefList(cr->Mo(), "Host");
    }
  }
  return {};
}

xml::Value EnvironmentBrowser::QueryConfigOption(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::QueryConfigOptionResponse);
  AssignValue(*res.FieldByName("Returnval"), ConfigOption ? *ConfigOption : defaultConfigOption());
  return ResponseBody(mdesc::QueryConfigOptionBody, std::move(res));
}

xml::Value EnvironmentBrowser::QueryConfigOptionEx(Context&, const xml::Value& req) {
  xml::Value fresh;
  xml::Value& opt = ConfigOption ? *ConfigOption : (fresh = defaultConfigOption());
  xml::Value* guests = opt.FieldByName("GuestOSDescriptor");
  if (const xml::Value* spec = environment_browser_cpp::heldIn(req, "Spec")) {
    for (const std::string& id : TextList(*spec, "GuestId")) {
      if (!quarn::IsGuestID(id)) continue;
      guests->MutableItems().clear();
      guests->MutableItems().push_back(environment_browser_cpp::guestDescriptor(id));
    }
  }
  if (guests->Items().empty()) {
    for (std::string_view id : quarn::GuestID()) guests->MutableItems().push_back(environment_browser_cpp::guestDescriptor(id));
  }
  xml::Value res = xml::Value::Zero(mdesc::QueryConfigOptionExResponse);
  AssignValue(*res.FieldByName("Returnval"), opt);
  return ResponseBody(mdesc::QueryConfigOptionExBody, std::move(res));
}

xml::Value EnvironmentBrowser::QueryConfigOptionDescriptor(Context& ctx, const xml::Value&) {
  xml::Value d = xml::Value::Zero(tdesc::VirtualMachineConfigOptionDescriptor);
  d.FieldByName("Key")->SetStr(std::string(quarn::kHardwareVersion));
  d.FieldByName("Description")->SetStr(std::string(quarn::kHardwareVersion));
  SetRefList(d, "Host", hosts(ctx));
  AssignValue(*d.FieldByName("CreateSupported"), environment_browser_cpp::optionalBool(true));
  AssignValue(*d.FieldByName("DefaultConfigOption"), environment_browser_cpp::optionalBool(false));
  AssignValue(*d.FieldByName("RunSupported"), environment_browser_cpp::optionalBool(true));
  AssignValue(*d.FieldByName("UpgradeSupported"), environment_browser_cpp::optionalBool(true));
  xml::Value res = xml::Value::Zero(mdesc::QueryConfigOptionDescriptorResponse);
  res.FieldByName("Returnval")->MutableItems().push_back(std::move(d));
  return ResponseBody(mdesc::QueryConfigOptionDescriptorBody, std::move(res));
}

xml::Value EnvironmentBrowser::QueryConfigTarget(Context& ctx, const xml::Value& req) {
  Registry& map = Map();
  xml::Value target = xml::Value::Zero(tdesc::ConfigTarget);
  AssignValue(*target.FieldByName("SmcPresent"), environment_browser_cpp::optionalBool(false));
  std::vector<MOR> hostRefs;
  if (const xml::Value* host = Field(req, "Host"); host != nullptr && !host->IsNil()) {
    hostRefs.push_back(RefField(req, "Host"));
  } else {
    hostRefs = hosts(ctx);
  }
  int64_t numCpus = 0, numCores = 0, numNodes = 0;
  std::unordered_set<MOR> seen;
  xml::Value* datastores = target.FieldByName("Datastore");
  xml::Value* networks = target.FieldByName("Network");
  xml::Value* portgroups = target.FieldByName("DistributedVirtualPortgroup");
  xml::Value* switches = target.FieldByName("DistributedVirtualSwitch");
  for (const MOR& ref : hostRefs) {
    // A host that is gone (destroyed while its compute resource still lists it) adds nothing.
    ObjectPtr host = map.Get(ref);
    if (!host || host->TypeName() != "HostSystem") continue;
    const xml::Value* hw = environment_browser_cpp::heldIn(*Field(host->Mo(), "Summary"), "Hardware");
    numCpus += environment_browser_cpp::intIn(hw, "NumCpuPkgs");
    numCores += environment_browser_cpp::intIn(hw, "NumCpuCores");
    numNodes += 1;
    for (const MOR& dsRef : RefList(host->Mo(), "Datastore")) {
      if (!seen.insert(dsRef).second) continue;
      ObjectPtr ds = map.Get(dsRef);
      if (!ds || ds->TypeName() != "Datastore") continue;
      xml::Value info = xml::Value::Zero(tdesc::VirtualMachineDatastoreInfo);
      info.FieldByName("Name")->SetStr(Text(ds->Mo(), "Name"));
      AssignValue(*info.FieldByName("Datastore"), Field(ds->Mo(), "Summary")->Clone());
      AssignValue(*info.FieldByName("Capability"), Field(ds->Mo(), "Capability")->Clone());
      info.FieldByName("Mode")->SetStr("readWrite");
      info.FieldByName("PlinthSupport")->SetStr("plinthUnsupported");
      datastores->MutableItems().push_back(std::move(info));
    }
    for (const MOR& netRef : RefList(host->Mo(), "Network")) {
      if (!seen.insert(netRef).second) continue;
      ObjectPtr net = map.Get(netRef);
      if (!net) continue;
      std::string_view type = net->TypeName();
      if (type == "Network") {
        xml::Value info = xml::Value::Zero(tdesc::VirtualMachineNetworkInfo);
        info.FieldByName("Name")->SetStr(Registry::entityName(*net));
        if (const xml::Value* summary = environment_browser_cpp::heldIn(net->Mo(), "Summary")) {
          xml::Value common = xml::Value::Zero(tdesc::NetworkSummary);
          AssignValue(common, summary->Clone());
          AssignValue(*info.FieldByName("Network"), common);
        }
        networks->MutableItems().push_back(std::move(info));
      } else if (type == "DistributedVirtualPortgroup") {
        const xml::Value* config = environment_browser_cpp::heldIn(net->Mo(), "Config");
        MOR switchRef = config != nullptr ? RefField(*config, "DistributedVirtualSwitch") : MOR{};
        ObjectPtr dvs = switchRef.Value.empty() ? nullptr : map.Get(switchRef);
        // A port group whose switch is gone is left out.
        if (!dvs || !environment_browser_cpp::isSwitch(dvs->TypeName())) continue;
        xml::Value info = xml::Value::Zero(tdesc::DistributedVirtualPortgroupInfo);
        info.FieldByName("SwitchName")->SetStr(Text(dvs->Mo(), "Name"));
        info.FieldByName("SwitchUuid")->SetStr(Text(dvs->Mo(), "Uuid"));
        info.FieldByName("PortgroupName")->SetStr(Registry::entityName(*net));
        info.FieldByName("PortgroupKey")->SetStr(Text(net->Mo(), "Key"));
        info.FieldByName("PortgroupType")->SetStr(config != nullptr ? Text(*config, "Type") : std::string());
        info.FieldByName("UplinkPortgroup")->SetBool(false);
        SetRefField(info, "Portgroup", netRef);
        AssignValue(*info.FieldByName("NetworkReservationSupported"), environment_browser_cpp::optionalBool(false));
        portgroups->MutableItems().push_back(std::move(info));
      } else if (environment_browser_cpp::isSwitch(type)) {
        xml::Value info = xml::Value::Zero(tdesc::DistributedVirtualSwitchInfo);
        info.FieldByName("SwitchName")->SetStr(Text(net->Mo(), "Name"));
        info.FieldByName("SwitchUuid")->SetStr(Text(net->Mo(), "Uuid"));
        SetRefField(info, "DistributedVirtualSwitch", netRef);
        AssignValue(*info.FieldByName("NetworkReservationSupported"), environment_browser_cpp::optionalBool(false));
        switches->MutableItems().push_back(std::move(info));
      }
    }
  }
  target.FieldByName("NumCpus")->SetInt(numCpus);
  target.FieldByName("NumCpuCores")->SetInt(numCores);
  target.FieldByName("NumNumaNodes")->SetInt(numNodes);
  xml::Value res = xml::Value::Zero(mdesc::QueryConfigTargetResponse);
  AssignValue(*res.FieldByName("Returnval"), target);
  return ResponseBody(mdesc::QueryConfigTargetBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
