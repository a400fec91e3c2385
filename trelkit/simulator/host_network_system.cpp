#include "trelkit/simulator/host_network_system.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_agent_managers.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

constexpr std::string_view kPortGroupKeyPrefix = "key-trelx.host.PortGroup-";

// The record that a record's field holds (by value or through a reference), or null.
const xml::Value* netMember(const xml::Value* rec, std::string_view name) {
  if (rec == nullptr) return nullptr;
  const xml::Value* slot = Field(*rec, name);
  return slot == nullptr ? nullptr : Held(*slot);
}

// The items of a list field ("" list when absent).
const std::vector<xml::Value>& netItems(const xml::Value* rec, std::string_view name) {
  static const std::vector<xml::Value> none;
  const xml::Value* slot = rec == nullptr ? nullptr : Field(*rec, name);
  return slot == nullptr ? none : slot->Items();
}

// The host's config.network record, or null.
const xml::Value* hostNetwork(const Object& host) { return netMember(netMember(&host.Mo(), "Config"), "Network"); }

xml::Value netEmptyAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value netNotFound(const xml::TypeDescription& body) { return FaultBody(body, "", NewFault(tdesc::NotFound)); }

// The record an item of a record list holds.
xml::Value* netItem(xml::Value& item) { return Held(item); }

}  // namespace

HostNetworkSystem::HostNetworkSystem(xml::Value mo, std::weak_ptr<Object> host)
    : Object(std::move(mo)), host_(std::move(host)) {}

const Operations& HostNetworkSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("AddVirtualSwitch", Op(&HostNetworkSystem::AddVirtualSwitch));
    o.Add("RemoveVirtualSwitch", Op(&HostNetworkSystem::RemoveVirtualSwitch));
    o.Add("AddPortGroup", Op(&HostNetworkSystem::AddPortGroup));
    o.Add("RemovePortGroup", Op(&HostNetworkSystem::RemovePortGroup));
    o.Add("UpdateNetworkConfig", Op(&HostNetworkSystem::UpdateNetworkConfig));
    o.Add("QueryNetworkHint", Op(&HostNetworkSystem::QueryNetworkHint));
    o.Add("AddVirtualNic", Op(&HostNetworkSystem::AddVirtualNic));
    o.Add("UpdateVirtualNic", Op(&HostNetworkSystem::UpdateVirtualNic));
    o.Add("RemoveVirtualNic", Op(&HostNetworkSystem::RemoveVirtualNic));
    return o;
  }();
  return ops;
}

ObjectPtr NewHostNetworkSystem(const std::shared_ptr<Object>& host) {
  xml::Value info = xml::Value::Zero(tdesc::HostNetworkInfo);
  xml::Value sw = xml::Value::Zero(tdesc::HostVirtualSwitch);
  sw.FieldByName("Name")->SetStr("vSwitch0");
  SetTextList(sw, "Portgroup", {"VM Network"});
  AssignValue(info.FieldByName("Vswitch")->AppendZero(), sw);
  // The system's own copy: edits here never reach the host's configuration.
  std::vector<xml::Value>& groups = info.FieldByName("Portgroup")->MutableItems();
  if (host) {
    for (const xml::Value& pg : netItems(hostNetwork(*host), "Portgroup")) groups.push_back(pg.Clone());
  }
  auto ns = std::make_shared<HostNetworkSystem>(xml::Value::Zero(*MirrorType("HostNetworkSystem")), host);
  AssignValue(*Field(ns->Mo(), "NetworkInfo"), info);
  return ns;
}

std::shared_ptr<Folder> HostNetworkSystem::folder() const {
  std::shared_ptr<Object> host = Host();
  if (!host) return nullptr;
  ObjectPtr dc = Map().getEntityParent(*host, "Datacenter");
  if (!dc) return nullptr;
  ObjectPtr f = Map().Get(RefField(dc->Mo(), "NetworkFolder"));
  if (asFolderMO(f.get()) == nullptr) return nullptr;
  return std::static_pointer_cast<Folder>(f);
}

namespace {

// The system's networkInfo record (made when absent).
xml::Value& netInfoOf(Object& ns) { return Field(ns.Mo(), "NetworkInfo")->Fill(); }

std::vector<xml::Value>& netSwitches(Object& ns) { return netInfoOf(ns).FieldByName("Vswitch")->MutableItems(); }

}  // namespace

xml::Value HostNetworkSystem::AddVirtualSwitch(Context&, const xml::Value& req) {
  std::string name = Text(req, "VswitchName");
  std::vector<xml::Value>& list = netSwitches(*this);
  for (xml::Value& item : list) {
    const xml::Value* sw = netItem(item);
    if (sw != nullptr && Text(*sw, "Name") == name) {
      xml::Value f = NewFault(tdesc::AlreadyExists);
      f.FieldByName("Name")->SetStr(name);
      return FaultBody(mdesc::AddVirtualSwitchBody, "", std::move(f));
    }
  }
  xml::Value sw = xml::Value::Zero(tdesc::HostVirtualSwitch);
  sw.FieldByName("Name")->SetStr(name);
  AssignValue(Field(netInfoOf(*this), "Vswitch")->AppendZero(), sw);
  return netEmptyAnswer(mdesc::AddVirtualSwitchBody, mdesc::AddVirtualSwitchResponse);
}

xml::Value HostNetworkSystem::RemoveVirtualSwitch(Context&, const xml::Value& req) {
  std::string name = Text(req, "VswitchName");
  std::vector<xml::Value>& list = netSwitches(*this);
  for (auto it = list.begin(); it != list.end(); ++it) {
    const xml::Value* sw = netItem(*it);
    if (sw != nullptr && Text(*sw, "Name") == name) {
      list.erase(it);
      return netEmptyAnswer(mdesc::RemoveVirtualSwitchBody, mdesc::RemoveVirtualSwitchResponse);
    }
  }
  return netNotFound(mdesc::RemoveVirtualSwitchBody);
}

xml::Value HostNetworkSystem::AddPortGroup(Context& ctx, const xml::Value& req) {
  const xml::Value* spec = netMember(&req, "Portgrp");
  std::string name = spec == nullptr ? std::string() : Text(*spec, "Name");
  if (name.empty()) {
    return FaultBody(mdesc::AddPortGroupBody, "", NewInvalidArgument("name"));
  }
  std::string swName = Text(*spec, "VswitchName");
  xml::Value* sw = nullptr;
  for (xml::Value& item : netSwitches(*this)) {
    xml::Value* rec = netItem(item);
    if (rec != nullptr && Text(*rec, "Name") == swName) {
      sw = rec;
      break;
    }
  }
  if (sw == nullptr) return netNotFound(mdesc::AddPortGroupBody);
  // The network of the port group lives in the datacenter's network folder: a host outside a
  // datacenter has nowhere to put it.
  std::shared_ptr<Folder> f = folder();
  if (f == nullptr) return netNotFound(mdesc::AddPortGroupBody);
  // The folder is shared by the network systems of every host of the datacenter: the name is
  // checked and the network put under the folder's lock, so that two hosts never both add it.
  std::optional<MOR> taken;
  Map().WithLock(ctx, *f, [&] {
    if (ObjectPtr dup = Map().FindByName(name, RefList(f->Mo(), "ChildEntity"))) {
      taken = dup->Reference();
      return;
    }
    auto net = std::make_shared<Object>(xml::Value::Zero(*MirrorType("Network")));
    Field(net->Mo(), "Name")->SetStr(name);
    Field(net->Mo(), "NetworkName")->SetStr(name);
    folderPutChild(ctx, *f, net);
  });
  if (taken) return FaultBody(mdesc::AddPortGroupBody, "", NewDuplicateName(name, *taken));

  std::vector<std::string> names = TextList(*sw, "Portgroup");
  names.push_back(name);
  SetTextList(*sw, "Portgroup", names);

  xml::Value pg = xml::Value::Zero(tdesc::HostPortGroup);
  pg.FieldByName("Key")->SetStr(std::string(kPortGroupKeyPrefix) + name);
  AssignValue(*pg.FieldByName("Spec"), *spec);
  AssignValue(Field(netInfoOf(*this), "Portgroup")->AppendZero(), pg.Clone());
  return netEmptyAnswer(mdesc::AddPortGroupBody, mdesc::AddPortGroupResponse);
}

xml::Value HostNetworkSystem::RemovePortGroup(Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "PgName");
  bool listed = false;
  for (xml::Value& item : netSwitches(*this)) {
    xml::Value* sw = netItem(item);
    if (sw == nullptr) continue;
    std::vector<std::string> names = TextList(*sw, "Portgroup");
    size_t before = names.size();
    std::erase(names, name);
    if (names.size() == before) continue;
    listed = true;
    SetTextList(*sw, "Portgroup", names);
  }
  if (!listed) return netNotFound(mdesc::RemovePortGroupBody);
  // Only a network of that name is taken out: the folder's other children (switches, folders)
  // are no port group's.
  if (std::shared_ptr<Folder> f = folder()) {
    Map().WithLock(ctx, *f, [&] {
      ObjectPtr net = Map().FindByName(name, RefList(f->Mo(), "ChildEntity"));
      if (net && net->Reference().Type == "Network") folderRemoveChild(ctx, *f, net->Reference());
    });
  }
  std::vector<xml::Value>& groups = netInfoOf(*this).FieldByName("Portgroup")->MutableItems();
  std::erase_if(groups, [&](xml::Value& item) {
    const xml::Value* pg = netItem(item);
    const xml::Value* spec = netMember(pg, "Spec");
    return spec != nullptr && Text(*spec, "Name") == name;
  });
  return netEmptyAnswer(mdesc::RemovePortGroupBody, mdesc::RemovePortGroupResponse);
}

xml::Value HostNetworkSystem::UpdateNetworkConfig(Context&, const xml::Value& req) {
  if (const xml::Value* config = netMember(&req, "Config")) AssignValue(*Field(Mo(), "NetworkConfig"), config->Clone());
  xml::Value res = xml::Value::Zero(mdesc::UpdateNetworkConfigResponse);
  AssignValue(*res.FieldByName("Returnval"), xml::Value::Zero(tdesc::HostNetworkConfigResult));
  return ResponseBody(mdesc::UpdateNetworkConfigBody, std::move(res));
}

xml::Value HostNetworkSystem::QueryNetworkHint(Context& ctx, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::QueryNetworkHintResponse);
  xml::Value& out = *res.FieldByName("Returnval");
  if (std::shared_ptr<Object> host = Host()) {
    Map().WithLock(ctx, *host, [&] {
      for (const xml::Value& item : netItems(hostNetwork(*host), "Pnic")) {
        const xml::Value* pnic = Held(item);
        if (pnic == nullptr) continue;
        xml::Value hint = xml::Value::Zero(tdesc::PhysicalNicHintInfo);
        hint.FieldByName("Device")->SetStr(Text(*pnic, "Device"));
        AssignValue(out.AppendZero(), hint);
      }
    });
  }
  return ResponseBody(mdesc::QueryNetworkHintBody, std::move(res));
}

// ---- virtual NICs ----

void HostNetworkSystem::copyHostVnics() {
  std::shared_ptr<Object> host = Host();
  if (!host) return;
  std::vector<xml::Value>& vnics = netInfoOf(*this).FieldByName("Vnic")->MutableItems();
  vnics.clear();
  for (const xml::Value& v : netItems(hostNetwork(*host), "Vnic")) vnics.push_back(v.Clone());
}

namespace {

constexpr std::string_view kVnicPrefix = "hvk";
constexpr std::string_view kVnicKeyPrefix = "key-trelx.host.VirtualNic-";

std::vector<xml::Value>& netVnics(Object& ns) { return netInfoOf(ns).FieldByName("Vnic")->MutableItems(); }

xml::Value* findVnic(Object& ns, std::string_view device) {
  for (xml::Value& item : netVnics(ns)) {
    xml::Value* v = netItem(item);
    if (v != nullptr && Text(*v, "Device") == device) return v;
  }
  return nullptr;
}

// Tells the host's virtual-NIC manager about device (its record, or none once removed), and
// publishes the system's list.
void vnicChanged(Context& ctx, HostNetworkSystem& ns, const std::string& device, const xml::Value* nic) {
  xml::Value list = xml::Value::Zero(*Field(netInfoOf(ns), "Vnic")->Type());
  for (const xml::Value& v : netVnics(ns)) list.MutableItems().push_back(v.Clone());
  Map().Update(&ctx, ns, {types::PropertyChange{"networkInfo.vnic", "assign", std::move(list)}});
  std::shared_ptr<Object> host = ns.Host();
  if (!host) return;
  const xml::Value* cm = HeldField(host->Mo(), "ConfigManager");
  ObjectPtr mgr = cm == nullptr ? nullptr : Map().Get(RefField(*cm, "VirtualNicManager"));
  if (auto vnm = std::dynamic_pointer_cast<HostVirtualNicManager>(mgr)) vnm->SyncCandidate(ctx, device, nic);
}

}  // namespace

xml::Value HostNetworkSystem::AddVirtualNic(Context& ctx, const xml::Value& req) {
  std::string group = Text(req, "Portgroup");
  bool known = false;
  for (const xml::Value& item : netItems(&netInfoOf(*this), "Portgroup")) {
    const xml::Value* spec = netMember(Held(item), "Spec");
    known = known || (spec != nullptr && Text(*spec, "Name") == group);
  }
  if (!known) return netNotFound(mdesc::AddVirtualNicBody);
  std::set<std::string> devices;
  for (xml::Value& item : netVnics(*this)) {
    const xml::Value* v = netItem(item);
    if (v == nullptr) continue;
    if (Text(*v, "Portgroup") == group) {
      xml::Value f = NewFault(tdesc::AlreadyExists);
      f.FieldByName("Name")->SetStr(group);
      return FaultBody(mdesc::AddVirtualNicBody, "", std::move(f));
    }
    devices.insert(Text(*v, "Device"));
  }
  std::string device;
  for (int n = 0; device.empty(); ++n) {
    std::string d = std::string(kVnicPrefix) + std::to_string(n);
    if (!devices.contains(d)) device = d;
  }
  xml::Value vnic = xml::Value::Zero(tdesc::HostVirtualNic);
  vnic.FieldByName("Device")->SetStr(device);
  vnic.FieldByName("Key")->SetStr(std::string(kVnicKeyPrefix) + device);
  vnic.FieldByName("Portgroup")->SetStr(group);
  if (const xml::Value* spec = netMember(&req, "Nic")) AssignValue(*vnic.FieldByName("Spec"), spec->Clone());
  Field(*Held(*vnic.FieldByName("Spec")), "Portgroup")->SetStr(group);
  AssignValue(Field(netInfoOf(*this), "Vnic")->AppendZero(), vnic);
  vnicChanged(ctx, *this, device, &vnic);
  xml::Value res = xml::Value::Zero(mdesc::AddVirtualNicResponse);
  res.FieldByName("Returnval")->SetStr(device);
  return ResponseBody(mdesc::AddVirtualNicBody, std::move(res));
}

xml::Value HostNetworkSystem::UpdateVirtualNic(Context& ctx, const xml::Value& req) {
  std::string device = Text(req, "Device");
  xml::Value* vnic = findVnic(*this, device);
  if (vnic == nullptr) return netNotFound(mdesc::UpdateVirtualNicBody);
  std::string group = Text(*vnic, "Portgroup");
  if (const xml::Value* spec = netMember(&req, "Nic")) AssignValue(*Field(*vnic, "Spec"), spec->Clone());
  Field(*Held(*Field(*vnic, "Spec")), "Portgroup")->SetStr(group);
  xml::Value copy = vnic->Clone();
  vnicChanged(ctx, *this, device, &copy);
  return netEmptyAnswer(mdesc::UpdateVirtualNicBody, mdesc::UpdateVirtualNicResponse);
}

xml::Value HostNetworkSystem::RemoveVirtualNic(Context& ctx, const xml::Value& req) {
  std::string device = Text(req, "Device");
  size_t n = std::erase_if(netVnics(*this), [&](xml::Value& item) {
    const xml::Value* v = netItem(item);
    return v != nullptr && Text(*v, "Device") == device;
  });
  if (n == 0) return netNotFound(mdesc::RemoveVirtualNicBody);
  vnicChanged(ctx, *this, device, nullptr);
  return netEmptyAnswer(mdesc::RemoveVirtualNicBody, mdesc::RemoveVirtualNicResponse);
}

}  // namespace zt::trelkit::simulator
