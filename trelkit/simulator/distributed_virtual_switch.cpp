#include "trelkit/simulator/distributed_virtual_switch.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

constexpr std::string_view kLattix = "lattix";

bool isLattixName(std::string_view name) { return name.starts_with("LATTIX-"); }

// Copies the named fields of from into to (each replaced, also by an empty value).
void copyFields(xml::Value& to, const xml::Value& from, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    xml::Value* dst = to.FieldByName(n);
    const xml::Value* src = from.FieldByName(n);
    if (dst == nullptr || src == nullptr) continue;
    if (dst->Type() == src->Type()) {
      *dst = src->Clone();
    } else if (Held(*src) == nullptr) {
      *dst = xml::Value::Zero(*dst->Type());
    } else {
      AssignValue(*dst, *src);
    }
  }
}

xml::Value boolPolicy(bool v) {
  xml::Value p = xml::Value::Zero(tdesc::BoolPolicy);
  p.FieldByName("Value")->Fill().SetBool(v);
  return p;
}

xml::Value teamingPolicy() {
  xml::Value t = xml::Value::Zero(tdesc::BrannixUplinkPortTeamingPolicy);
  xml::Value s = xml::Value::Zero(tdesc::StringPolicy);
  s.FieldByName("Value")->SetStr("loadbalance_srcid");
  AssignValue(*t.FieldByName("Policy"), s);
  AssignValue(*t.FieldByName("ReversePolicy"), boolPolicy(true));
  AssignValue(*t.FieldByName("NotifySwitches"), boolPolicy(true));
  AssignValue(*t.FieldByName("RollingOrder"), boolPolicy(true));
  return t;
}

// The port setting of a port group made without one: VLAN 0 and source-port load balancing.
xml::Value defaultPortSetting() {
  xml::Value s = xml::Value::Zero(tdesc::BrannixDVSPortSetting);
  AssignValue(*s.FieldByName("Vlan"), xml::Value::Zero(tdesc::BrannixDistributedVirtualSwitchVlanIdSpec));
  AssignValue(*s.FieldByName("UplinkTeamingPolicy"), teamingPolicy());
  return s;
}

xml::Value defaultPortgroupPolicy() {
  xml::Value p = xml::Value::Zero(tdesc::BrannixDVSPortgroupPolicy);
  p.FieldByName("BlockOverrideAllowed")->SetBool(true);
  p.FieldByName("PortConfigResetAtDisconnect")->SetBool(true);
  for (std::string_view f : {"NetworkResourcePoolOverrideAllowed", "TrafficFilterOverrideAllowed", "IpfixOverrideAllowed"}) {
    p.FieldByName(f)->Fill().SetBool(false);
  }
  return p;
}

// The uplink port group's setting: a trunk of VLANs 0 to 4094.
xml::Value uplinkPortSetting() {
  xml::Value s = xml::Value::Zero(tdesc::BrannixDVSPortSetting);
  xml::Value trunk = xml::Value::Zero(tdesc::BrannixDistributedVirtualSwitchTrunkVlanSpec);
  xml::Value range = xml::Value::Zero(tdesc::NumericRange);
  range.FieldByName("Start")->SetInt(0);
  range.FieldByName("End")->SetInt(4094);
  AssignValue(trunk.FieldByName("VlanId")->AppendZero(), range);
  AssignValue(*s.FieldByName("Vlan"), trunk);
  AssignValue(*s.FieldByName("UplinkTeamingPolicy"), teamingPolicy());
  return s;
}

// A list field's current value, for publishing it with Update.
xml::Value fieldValue(const xml::Value& rec, std::initializer_list<std::string_view> path) {
  const xml::Value* v = valueAt(rec, path);
  return v == nullptr ? xml::Value() : v->Clone();
}

void publish(Context& ctx, Object& obj, std::string path, const xml::Value& value) {
  Map().Update(&ctx, obj, {types::PropertyChange{std::move(path), "assign", value.Clone()}});
}

// Appends ref to obj's list field when it is not there (always, when dup), then publishes it,
// all under obj's lock.
void appendAndPublish(Context& ctx, Object& obj, std::string_view field, std::string path,
                      const std::vector<MOR>& refs, bool dup) {
  Map().WithLock(ctx, obj, [&] {
    std::vector<MOR> list = RefList(obj.Mo(), field);
    for (const MOR& r : refs) {
      if (dup || std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
    }
    SetRefList(obj.Mo(), field, list);
    publish(ctx, obj, std::move(path), *Field(obj.Mo(), field));
  });
}

xml::Value taskAnswer(const xml::TypeDescription& body, const xml::TypeDescription& res, const MOR& task) {
  return RefResponseBody(body, res, task);
}

TaskOutcome faultOutcome(xml::Value f) { return {xml::Value(), std::move(f)}; }

}  // namespace

// ---- switch ----

const Operations& DistributedVirtualSwitch::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("AddDVPortgroupTask", Op(&DistributedVirtualSwitch::AddDVPortgroupTask));
    o.Add("ReconfigureDvsTask", Op(&DistributedVirtualSwitch::ReconfigureDvsTask));
    o.Add("FetchDVPorts", Op(&DistributedVirtualSwitch::FetchDVPorts));
    o.Add("DestroyTask", Op(&DistributedVirtualSwitch::DestroyTask));
    return o;
  }();
  return ops;
}

xml::Value DistributedVirtualSwitch::AddDVPortgroupTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<DistributedVirtualSwitch>(shared_from_this());
  std::vector<xml::Value> specs;
  for (const xml::Value& item : Field(req, "Spec")->Items()) {
    if (const xml::Value* s = Held(item)) specs.push_back(s->Clone());
  }
  auto task = CreateTask(*this, "addDVPortgroup", [self, specs = std::move(specs)](Task& t) mutable -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    ObjectPtr folder = map.getEntityParent(*self, "Folder");
    if (!folder) return faultOutcome(NewFault(tdesc::NotSupported));
    std::vector<MOR> pgs = RefList(self->Mo(), "Portgroup");
    std::vector<std::string> names = TextList(recordAt(self->Mo(), {"Summary"}), "PortgroupName");
    std::vector<MOR> members = RefList(recordAt(self->Mo(), {"Summary"}), "HostMember");
    xml::Value fault;
    for (xml::Value& spec : specs) {
      std::string name = Text(spec, "Name");
      bool lattix = isLattixName(name) || Text(spec, "BackingType") == kLattix;
      if (lattix) {
        if (Text(spec, "LogicalSwitchUuid").empty()) spec.FieldByName("LogicalSwitchUuid")->SetStr(NewUUID());
        if (Text(spec, "SegmentId").empty()) spec.FieldByName("SegmentId")->SetStr("/infra/segments/vnet_" + NewUUID());
      } else if (ObjectPtr dup = map.FindByName(name, RefList(folder->Mo(), "ChildEntity"))) {
        fault = NewDuplicateName(name, dup->Reference());
        break;
      }
      auto pg = std::make_shared<DistributedVirtualPortgroup>(xml::Value::Zero(*MirrorType("DistributedVirtualPortgroup")));
      Field(pg->Mo(), "Name")->SetStr(name);
      Field(pg->Mo(), "NetworkName")->SetStr(name);
      folderPutChild(ctx, *folder, pg);
      MOR ref = pg->Reference();
      map.WithLock(ctx, *pg, [&] {
        Field(pg->Mo(), "Key")->SetStr(ref.Value);
        xml::Value cfg = xml::Value::Zero(tdesc::DVPortgroupConfigInfo);
        cfg.FieldByName("Key")->SetStr(ref.Value);
        cfg.FieldByName("Name")->SetStr(name);
        SetRefField(cfg, "DistributedVirtualSwitch", self->Reference());
        copyFields(cfg, spec,
                   {"NumPorts", "DefaultPortConfig", "Description", "Type", "Policy", "PortNameFormat", "Scope",
                    "VendorSpecificConfig", "ConfigVersion", "AutoExpand", "VmVnicNetworkResourcePoolKey",
                    "LogicalSwitchUuid", "SegmentId", "BackingType"});
        if (!Text(cfg, "LogicalSwitchUuid").empty() && Text(cfg, "BackingType").empty()) {
          cfg.FieldByName("BackingType")->SetStr(std::string(kLattix));
        }
        if (HeldField(cfg, "DefaultPortConfig") == nullptr) AssignValue(*cfg.FieldByName("DefaultPortConfig"), defaultPortSetting());
        if (HeldField(cfg, "Policy") == nullptr) AssignValue(*cfg.FieldByName("Policy"), defaultPortgroupPolicy());
        std::vector<std::string> keys;
        for (int64_t i = 0; i < cfg.FieldByName("NumPorts")->Int(); ++i) keys.push_back(std::to_string(i));
        SetTextList(pg->Mo(), "PortKeys", keys);
        AssignValue(*Field(pg->Mo(), "Config"), cfg);
        SetRefList(pg->Mo(), "Host", members);
      });
      pgs.push_back(ref);
      names.push_back(name);
      for (const MOR& hostRef : members) {
        ObjectPtr host = map.Get(hostRef);
        if (!host) continue;
        map.AppendReference(ctx, *host, "Network", {ref});
        if (ObjectPtr cr = hostParent(host->Mo())) appendAndPublish(ctx, *cr, "Network", "network", {ref}, true);
      }
    }
    // What was made stays made: the lists name every port group that exists, up to a failure.
    SetRefList(self->Mo(), "Portgroup", pgs);
    SetTextList(recordAt(self->Mo(), {"Summary"}), "PortgroupName", names);
    map.Update(&ctx, *self,
               {types::PropertyChange{"portgroup", "assign", fieldValue(self->Mo(), {"Portgroup"})},
                types::PropertyChange{"summary.portgroupName", "assign", fieldValue(self->Mo(), {"Summary", "PortgroupName"})}});
    if (fault.IsValid()) return faultOutcome(std::move(fault));
    return {};
  });
  return taskAnswer(mdesc::AddDVPortgroup_TaskBody, mdesc::AddDVPortgroup_TaskResponse, task->Run(ctx));
}

xml::Value DistributedVirtualSwitch::ReconfigureDvsTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<DistributedVirtualSwitch>(shared_from_this());
  std::vector<xml::Value> members;
  if (const xml::Value* spec = HeldField(req, "Spec")) {
    if (const xml::Value* hosts = spec->FieldByName("Host")) {
      for (const xml::Value& item : hosts->Items()) {
        if (const xml::Value* m = Held(item)) members.push_back(m->Clone());
      }
    }
  }
  auto task = CreateTask(*this, "reconfigureDvs", [self, members = std::move(members)](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    std::vector<MOR> hostMember = RefList(recordAt(self->Mo(), {"Summary"}), "HostMember");
    std::vector<MOR> pgs = RefList(self->Mo(), "Portgroup");
    xml::Value fault;
    for (const xml::Value& m : members) {
      MOR hostRef = RefField(m, "Host");
      ObjectPtr host = map.Get(hostRef);
      if (!host) {
        fault = NewFault(tdesc::ManagedObjectNotFound);
        SetRefField(fault, "Obj", hostRef);
        break;
      }
      std::string op = Text(m, "Operation");
      if (op == "add") {
        if (std::find(hostMember.begin(), hostMember.end(), hostRef) != hostMember.end()) {
          fault = NewFault(tdesc::AlreadyExists);
          fault.FieldByName("Name")->SetStr(Registry::entityName(*host));
          break;
        }
        appendAndPublish(ctx, *host, "Network", "network", pgs, true);
        hostMember.push_back(hostRef);
        for (const MOR& pgRef : pgs) {
          ObjectPtr pg = map.Get(pgRef);
          if (pg) appendAndPublish(ctx, *pg, "Host", "host", {hostRef}, true);
          if (ObjectPtr cr = hostParent(host->Mo())) appendAndPublish(ctx, *cr, "Network", "network", {pgRef}, false);
        }
      } else if (op == "edit") {
        fault = NewFault(tdesc::NotSupported);
        break;
      } else if (op == "remove") {
        std::optional<MOR> used;
        for (const MOR& vmRef : RefList(host->Mo(), "Vm")) {
          ObjectPtr vm = map.Get(vmRef);
          if (!vm) continue;
          used = Registry::FindReference(RefList(vm->Mo(), "Network"), pgs);
          if (used) break;
        }
        if (used) {
          fault = NewFault(tdesc::ResourceInUse);
          fault.FieldByName("Type")->SetStr(used->Type);
          fault.FieldByName("Name")->SetStr(used->Value);
          break;
        }
        Registry::RemoveReference(hostMember, hostRef);
      }
    }
    // Members handled before a failure keep their change, and the list shows them.
    SetRefList(recordAt(self->Mo(), {"Summary"}), "HostMember", hostMember);
    publish(ctx, *self, "summary.hostMember", fieldValue(self->Mo(), {"Summary", "HostMember"}));
    if (fault.IsValid()) return faultOutcome(std::move(fault));
    return {};
  });
  return taskAnswer(mdesc::ReconfigureDvs_TaskBody, mdesc::ReconfigureDvs_TaskResponse, task->Run(ctx));
}

std::vector<xml::Value> DistributedVirtualSwitch::dvPortgroups() const {
  if (!Ports.empty()) {
    std::vector<xml::Value> out;
    for (const xml::Value& p : Ports) out.push_back(p.Clone());
    return out;
  }
  std::vector<xml::Value> out;
  std::string uuid = Text(Mo(), "Uuid");
  auto port = [&](std::string key, const xml::Value* setting) {
    xml::Value p = xml::Value::Zero(tdesc::DistributedVirtualPort);
    p.FieldByName("Key")->SetStr(std::move(key));
    p.FieldByName("DvsUuid")->SetStr(uuid);
    if (setting != nullptr) AssignValue(*p.FieldByName("Config")->FieldByName("Setting"), *setting);
    out.push_back(std::move(p));
  };
  for (const MOR& ref : RefList(Mo(), "Portgroup")) {
    ObjectPtr pg = Map().Get(ref);
    if (!pg) continue;
    const xml::Value* setting = valueAt(pg->Mo(), {"Config", "DefaultPortConfig"});
    port(Text(pg->Mo(), "Key"), setting);
    for (const std::string& k : TextList(pg->Mo(), "PortKeys")) port(k, setting);
  }
  return out;
}

xml::Value DistributedVirtualSwitch::FetchDVPorts(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::FetchDVPortsResponse);
  xml::Value& list = *res.FieldByName("Returnval");
  for (const xml::Value& p : dvPortgroups()) AssignValue(list.AppendZero(), p);
  return ResponseBody(mdesc::FetchDVPortsBody, std::move(res));
}

xml::Value DistributedVirtualSwitch::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = shared_from_this();
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    ObjectPtr folder = Map().getEntityParent(*self, "Folder");
    if (folder) {
      folderRemoveChild(ctx, *folder, self->Reference());
    } else {
      Map().Remove(&ctx, self->Reference());
    }
    return {};
  });
  return taskAnswer(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

// ---- port group ----

const Operations& DistributedVirtualPortgroup::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RenameTask", Op(&DistributedVirtualPortgroup::RenameTask));
    o.Add("ReconfigureDVPortgroupTask", Op(&DistributedVirtualPortgroup::ReconfigureDVPortgroupTask));
    o.Add("DestroyTask", Op(&DistributedVirtualPortgroup::DestroyTask));
    return o;
  }();
  return ops;
}

xml::Value DistributedVirtualPortgroup::RenameTask(Context& ctx, const xml::Value& req) {
  bool lattix = textAt(Mo(), {"Config", "BackingType"}) == kLattix;
  return simulator::RenameTask(ctx, *this, req, {lattix});
}

xml::Value DistributedVirtualPortgroup::ReconfigureDVPortgroupTask(Context& ctx, const xml::Value& req) {
  auto self = shared_from_this();
  const xml::Value* s = HeldField(req, "Spec");
  xml::Value spec = s == nullptr ? xml::Value::Zero(tdesc::DVPortgroupConfigSpec) : s->Clone();
  auto task = CreateTask(*this, "reconfigureDvPortgroup", [self, spec = std::move(spec)](Task&) -> TaskOutcome {
    xml::Value& cfg = recordAt(self->Mo(), {"Config"});
    copyFields(cfg, spec,
               {"DefaultPortConfig", "NumPorts", "AutoExpand", "Type", "Description", "Name", "Policy", "PortNameFormat",
                "VmVnicNetworkResourcePoolKey", "LogicalSwitchUuid", "BackingType"});
    return {};
  });
  return taskAnswer(mdesc::ReconfigureDVPortgroup_TaskBody, mdesc::ReconfigureDVPortgroup_TaskResponse, task->Run(ctx));
}

xml::Value DistributedVirtualPortgroup::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = shared_from_this();
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    MOR ref = self->Reference();
    std::string name = Text(self->Mo(), "NetworkName");
    ObjectPtr sw = map.Get(RefField(recordAt(self->Mo(), {"Config"}), "DistributedVirtualSwitch"));
    if (sw) {
      map.RemoveReference(ctx, *sw, "Portgroup", ref);
      map.WithLock(ctx, *sw, [&] {
        xml::Value& summary = recordAt(sw->Mo(), {"Summary"});
        std::vector<std::string> names = TextList(summary, "PortgroupName");
        if (auto it = std::find(names.begin(), names.end(), name); it != names.end()) names.erase(it);
        SetTextList(summary, "PortgroupName", names);
      });
    }
    ObjectPtr folder = sw ? map.getEntityParent(*sw, "Folder") : map.getEntityParent(*self, "Folder");
    if (folder) {
      folderRemoveChild(ctx, *folder, ref);
    } else {
      map.Remove(&ctx, ref);
    }
    return {};
  });
  return taskAnswer(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

// ---- manager ----

std::shared_ptr<DistributedVirtualSwitchManager> DistributedVirtualSwitchManager::New() {
  auto m = std::make_shared<DistributedVirtualSwitchManager>(
      xml::Value::Zero(*MirrorType("DistributedVirtualSwitchManager")));
  m->SetReference(kDVSManagerRef);
  return m;
}

const Operations& DistributedVirtualSwitchManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DVSManagerLookupDvPortGroup", Op(&DistributedVirtualSwitchManager::DVSManagerLookupDvPortGroup));
    return o;
  }();
  return ops;
}

xml::Value DistributedVirtualSwitchManager::DVSManagerLookupDvPortGroup(Context& ctx, const xml::Value& req) {
  Registry& map = ctx.Map != nullptr ? *ctx.Map : Map();
  std::string uuid = Text(req, "SwitchUuid");
  std::string key = Text(req, "PortgroupKey");
  for (const ObjectPtr& sw : map.All("DistributedVirtualSwitch")) {
    if (sw->Reference().Type != "DistributedVirtualSwitch" || Text(sw->Mo(), "Uuid") != uuid) continue;
    for (const MOR& ref : RefList(sw->Mo(), "Portgroup")) {
      ObjectPtr pg = map.Get(ref);
      if (pg && Text(pg->Mo(), "Key") == key) {
        xml::Value res = xml::Value::Zero(mdesc::DVSManagerLookupDvPortGroupResponse);
        SetRefField(res, "Returnval", ref);
        return ResponseBody(mdesc::DVSManagerLookupDvPortGroupBody, std::move(res));
      }
    }
  }
  return FaultBody(mdesc::DVSManagerLookupDvPortGroupBody, "", NewFault(tdesc::NotFound));
}

// ---- folder operations ----

xml::Value CreateDVSTask(Context& ctx, Folder& folder, const xml::Value& req) {
  auto self = std::static_pointer_cast<Folder>(folder.shared_from_this());
  const xml::Value* s = HeldField(req, "Spec");
  xml::Value spec = s == nullptr ? xml::Value::Zero(tdesc::DVSCreateSpec) : s->Clone();
  auto task = CreateTask(folder, "createDVS", [self, spec = std::move(spec)](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    Registry& map = Map();
    const xml::Value* cs = HeldField(spec, "ConfigSpec");
    xml::Value config = cs == nullptr ? xml::Value::Zero(tdesc::DVSConfigSpec) : cs->Clone();
    std::string name = Text(config, "Name");
    if (map.FindByName(name, RefList(self->Mo(), "ChildEntity"))) return faultOutcome(NewInvalidArgument("name"));

    auto dvs = std::make_shared<DistributedVirtualSwitch>(xml::Value::Zero(*MirrorType("DistributedVirtualSwitch")));
    std::string uuid = newUUID(name);
    Field(dvs->Mo(), "Name")->SetStr(name);
    Field(dvs->Mo(), "Uuid")->SetStr(uuid);

    xml::Value summary = xml::Value::Zero(tdesc::DVSSummary);
    summary.FieldByName("Name")->SetStr(name);
    summary.FieldByName("Uuid")->SetStr(uuid);
    summary.FieldByName("NumPorts")->SetInt(config.FieldByName("NumStandalonePorts")->Int());
    summary.FieldByName("Description")->SetStr(Text(config, "Description"));
    if (const xml::Value* pi = HeldField(spec, "ProductInfo")) {
      AssignValue(*summary.FieldByName("ProductInfo"), *pi);
    } else {
      types::AboutInfo about = map.content().About;
      xml::Value p = xml::Value::Zero(tdesc::DistributedVirtualSwitchProductSpec);
      p.FieldByName("Name")->SetStr("DVS");
      p.FieldByName("Vendor")->SetStr(about.Vendor);
      p.FieldByName("Version")->SetStr(about.Version);
      p.FieldByName("Build")->SetStr(about.Build);
      p.FieldByName("ForwardingClass")->SetStr("etherswitch");
      AssignValue(*summary.FieldByName("ProductInfo"), p);
    }
    AssignValue(*Field(dvs->Mo(), "Summary"), summary);

    xml::Value info = xml::Value::Zero(tdesc::BrannixDVSConfigInfo);
    info.FieldByName("Uuid")->SetStr(uuid);
    info.FieldByName("Name")->SetStr(name);
    copyFields(info, config,
               {"ConfigVersion", "NumStandalonePorts", "MaxPorts", "UplinkPortPolicy", "UplinkPortgroup",
                "DefaultPortConfig", "ExtensionKey", "Description", "Policy", "VendorSpecificConfig", "SwitchIpAddress",
                "DefaultProxySwitchMaxNumPorts", "InfrastructureTrafficResourceConfig",
                "NetworkResourceControlVersion"});
    if (const xml::Value* contact = HeldField(config, "Contact")) AssignValue(*info.FieldByName("Contact"), *contact);
    AssignValue(*Field(dvs->Mo(), "Config"), info);

    folderPutChild(ctx, *self, dvs);
    MOR ref = dvs->Reference();

    // The uplink port group, requested and not waited for.
    xml::Value pg = xml::Value::Zero(tdesc::DVPortgroupConfigSpec);
    std::string suffix = ref.Value.starts_with("dvs") ? ref.Value.substr(3) : ref.Value;
    pg.FieldByName("Name")->SetStr(name + "-DVUplinks" + suffix);
    pg.FieldByName("Type")->SetStr("earlyBinding");
    AssignValue(*pg.FieldByName("DefaultPortConfig"), uplinkPortSetting());
    xml::Value add = xml::Value::Zero(tdesc::AddDVPortgroup_Task);
    SetRefField(add, "This", ref);
    AssignValue(add.FieldByName("Spec")->AppendZero(), pg);
    dvs->AddDVPortgroupTask(ctx, add);
    return {RefValue(ref), xml::Value()};
  });
  return taskAnswer(mdesc::CreateDVS_TaskBody, mdesc::CreateDVS_TaskResponse, task->Run(ctx));
}

Status AddOpaqueNetwork(Context& ctx, Folder& folder, const xml::Value& summary) {
  xml::Value s = summary.Clone();
  if (!folder.hasChildType("Network")) return platform::errors::Failf("not a network folder");
  if (Text(s, "OpaqueNetworkId").empty()) s.FieldByName("OpaqueNetworkId")->SetStr(NewUUID());
  if (Text(s, "OpaqueNetworkType").empty()) s.FieldByName("OpaqueNetworkType")->SetStr("lattix.LogicalSwitch");
  if (Text(s, "Name").empty()) {
    s.FieldByName("Name")->SetStr(Text(s, "OpaqueNetworkType") + "-" + Text(s, "OpaqueNetworkId"));
  }
  auto net = std::make_shared<Object>(xml::Value::Zero(*MirrorType("OpaqueNetwork")));
  MOR given = RefField(s, "Network");
  Registry& map = Map();
  MOR ref = given.Value.empty() ? map.reference(*net) : given;
  if (ref.Type.empty()) ref.Type = "OpaqueNetwork";
  net->SetReference(ref);
  SetRefField(s, "Network", ref);
  s.FieldByName("Accessible")->SetBool(true);
  Field(net->Mo(), "NetworkName")->SetStr(Text(s, "Name"));
  Field(net->Mo(), "Name")->SetStr(Text(s, "Name"));
  AssignValue(*Field(net->Mo(), "Summary"), s);
  folderPutChild(ctx, folder, net);
  return {};
}

}  // namespace zt::trelkit::simulator
