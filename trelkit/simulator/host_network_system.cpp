#include "trelkit/simulator/host_network_system.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trelkit/simulator/dispatch.h"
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

Folder* HostNetworkSystem::folder() const {
  std::shared_ptr<Object> host = Host();
  if (!host) return nullptr;
  ObjectPtr dc = Map().getEntityParent(*host, "Datacenter");
  if (!dc) return nullptr;
  ObjectPtr f = Map().Get(RefField(dc->Mo(), "NetworkFolder"));
  return asFolderMO(f.get());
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
    xml::Value f = NewFault(tdesc::InvalidArgument);
    f.FieldByName("InvalidProperty")->SetStr("name");
    return FaultBody(mdesc::AddPortGroupBody, "", std::move(f));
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
  Folder* f = folder();
  if (f == nullptr) return netNotFound(mdesc::AddPortGroupBody);
  if (ObjectPtr dup = Map().FindByName(name, RefList(f->Mo(), "ChildEntity"))) {
    xml::Value fault = NewFault(tdesc::DuplicateName);
    fault.FieldByName("Name")->SetStr(name);
    SetRefField(fault, "Object", dup->Reference());
    return FaultBody(mdesc::AddPortGroupBody, "", std::move(fault));
  }
  auto net = std::make_shared<Object>(xml::Value::Zero(*MirrorType("Network")));
  Field(net->Mo(), "Name")->SetStr(name);
  Field(net->Mo(), "NetworkName")->SetStr(name);
  folderPutChild(ctx, *f, net);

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
  if (Folder* f = folder()) {
    ObjectPtr net = Map().FindByName(name, RefList(f->Mo(), "ChildEntity"));
    if (net && net->Reference().Type == "Network") folderRemoveChild(ctx, *f, net->Reference());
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

}  // namespace zt::trelkit::simulator
