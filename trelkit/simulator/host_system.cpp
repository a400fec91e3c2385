#include "trelkit/simulator/host_system.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "trelkit/internal/hostsystem.h"
#include "trelkit/simulator/cluster_compute_resource.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/environment_browser.h"
#include "trelkit/simulator/host_agent_managers.h"
#include "trelkit/simulator/host_datastore_system.h"
#include "trelkit/simulator/host_firewall_system.h"
#include "trelkit/simulator/host_network_system.h"
#include "trelkit/simulator/host_storage_system.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit-internal/trel25/methods/desc.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace host_system_cpp {  // file-local helpers, apart from the other sources of a unity batch
namespace {

// A host's own advanced option manager: its own copy of the default host settings, so that an
// option changed on one host stays on that host.
ObjectPtr newAdvancedOption() {
  auto om = std::make_shared<OptionManager>(xml::Value::Zero(*MirrorType("OptionManager")));
  xml::Value* settings = Field(om->Mo(), "Setting");
  for (const xml::Value& s : quarn::Setting())
    AssignValue(settings->AppendZero(), s);
  return om;
}

// The summary of a compute resource holding one host of hardware summary hw.
xml::Value computeResourceSummary(const xml::Value* hw) {
  xml::Value s = xml::Value::Zero(tdesc::ComputeResourceSummary);
  auto num = [&](std::string_view name) -> int64_t {
    const xml::Value* f = hw != nullptr ? Field(*hw, name) : nullptr;
    return f != nullptr ? f->Int() : 0;
  };
  s.FieldByName("TotalCpu")->SetInt(num("CpuMhz"));
  s.FieldByName("TotalMemory")->SetInt(num("MemorySize"));
  s.FieldByName("NumCpuCores")->SetInt(num("NumCpuCores"));
  s.FieldByName("NumCpuThreads")->SetInt(num("NumCpuThreads"));
  s.FieldByName("EffectiveCpu")->SetInt(num("CpuMhz"));
  s.FieldByName("EffectiveMemory")->SetInt(num("MemorySize"));
  s.FieldByName("NumHosts")->SetInt(1);
  s.FieldByName("NumEffectiveHosts")->SetInt(1);
  s.FieldByName("OverallStatus")->SetStr("green");
  return s;
}

// An event of type t with the fields of its base event base.
xml::Value derivedEvent(const xml::TypeDescription& t, const xml::Value& base) {
  xml::Value ev = xml::Value::Zero(t);
  for (size_t i = 0; i < base.NumField() && i < ev.NumField(); ++i)
    ev.Field(i) = base.Field(i);
  return ev;
}

}  // namespace
}  // namespace host_system_cpp

// ---- HostSystem ----

const Operations& HostSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("DestroyTask", Op(&HostSystem::DestroyTask));
    o.Add("EnterMaintenanceModeTask", Op(&HostSystem::EnterMaintenanceModeTask));
    o.Add("ExitMaintenanceModeTask", Op(&HostSystem::ExitMaintenanceModeTask));
    o.Add("DisconnectHostTask", Op(&HostSystem::DisconnectHostTask));
    o.Add("ReconnectHostTask", Op(&HostSystem::ReconnectHostTask));
    o.Add("RenameTask", Op(&HostSystem::RenameTask));
    o.Add("AcquireLifecycleRellumTicket", Op(&HostSystem::AcquireLifecycleRellumTicket));
    return o;
  }();
  return ops;
}

void HostSystem::syncRuntime() {
  xml::Value* summary = Field(Mo(), "Summary");
  AssignValue(*Field(*summary, "Runtime"), Field(Mo(), "Runtime")->Clone());
}

void HostSystem::setConnected(bool connected) {
  Field(*Field(Mo(), "Runtime"), "ConnectionState")->SetStr(connected ? "connected" : "disconnected");
  syncRuntime();
}

void HostSystem::configure(const xml::Value& spec, bool connected) {
  setConnected(connected);
  std::string hostName = Text(spec, "HostName");
  if (::zt::trelkit::internal::IPAddress::Parse(hostName)) {
    // The first virtual NIC of the configuration, when it has one with an IP configuration.
    xml::Value* config = HeldField(Mo(), "Config");
    xml::Value* network = config != nullptr ? HeldField(*config, "Network") : nullptr;
    xml::Value* vnics = network != nullptr ? HeldField(*network, "Vnic") : nullptr;
    if (vnics != nullptr && !vnics->Items().empty()) {
      xml::Value* spec = HeldField(vnics->MutableItems()[0], "Spec");
      if (xml::Value* ip = spec != nullptr ? HeldField(*spec, "Ip") : nullptr)
        Field(*ip, "IpAddress")->SetStr(hostName);
    }
  }
  xml::Value* summary = Field(Mo(), "Summary");
  Field(*Field(*summary, "Config"), "Name")->SetStr(hostName);
  Field(Mo(), "Name")->SetStr(hostName);
  std::string uuid = newUUID(hostName);
  if (xml::Value* hw = HeldField(*summary, "Hardware")) Field(*hw, "Uuid")->SetStr(uuid);
  xml::Value* hardware = HeldField(Mo(), "Hardware");
  if (xml::Value* info = hardware != nullptr ? HeldField(*hardware, "SystemInfo") : nullptr) {
    Field(*info, "Uuid")->SetStr(uuid);
  }
}

xml::Value HostSystem::event() const {
  xml::Value ev = xml::Value::Zero(tdesc::HostEvent);
  AssignValue(*ev.FieldByName("Datacenter"), datacenterEventArgument(*this));
  if (ObjectPtr cr = hostParent(Mo())) {
    xml::Value arg = xml::Value::Zero(tdesc::ComputeResourceEventArgument);
    arg.FieldByName("Name")->SetStr(Text(cr->Mo(), "Name"));
    SetRefField(arg, "ComputeResource", cr->Reference());
    AssignValue(*ev.FieldByName("ComputeResource"), arg);
  }
  xml::Value host = xml::Value::Zero(tdesc::HostEventArgument);
  host.FieldByName("Name")->SetStr(Text(Mo(), "Name"));
  SetRefField(host, "Host", Reference());
  AssignValue(*ev.FieldByName("Host"), host);
  return ev;
}

namespace {

// The reference list field of the object of objRef without ref, published as path; under the
// object's lock for ctx. Nothing when the object is gone or does not list ref.
void dropListed(Context& ctx, const MOR& objRef, std::initializer_list<std::string_view> field, const std::string& path,
                const MOR& ref) {
  ObjectPtr obj = Map().Get(objRef);
  if (!obj) return;
  Map().WithLock(ctx, *obj, [&] {
    xml::Value* holder = &obj->Mo();
    for (size_t i = 0; i + 1 < field.size(); ++i) {
      holder = HeldField(*holder, *(field.begin() + i));
      if (holder == nullptr) return;
    }
    std::string_view last = *(field.end() - 1);
    std::vector<MOR> list = RefList(*holder, last);
    size_t before = list.size();
    Registry::RemoveReference(list, ref);
    if (list.size() == before) return;
    SetRefList(*holder, last, list);
    Map().Update(&ctx, *obj, {types::PropertyChange{path, "assign", Field(*holder, last)->Clone()}});
  });
}

// The datastore's host mounts without the host's.
void dropMount(Context& ctx, const MOR& dsRef, const MOR& host) {
  ObjectPtr ds = Map().Get(dsRef);
  if (!ds) return;
  Map().WithLock(ctx, *ds, [&] {
    xml::Value* mounts = Field(ds->Mo(), "Host");
    if (mounts == nullptr) return;
    size_t n = std::erase_if(mounts->MutableItems(), [&](xml::Value& m) {
      const xml::Value* rec = Held(m);
      return rec != nullptr && RefField(*rec, "Key") == host;
    });
    if (n > 0) Map().Update(&ctx, *ds, {types::PropertyChange{"host", "assign", mounts->Clone()}});
  });
}

}  // namespace

void HostSystem::leaveInventory(Context& ctx) {
  Registry& map = Map();
  const MOR self = Reference();
  for (const MOR& ds : RefList(Mo(), "Datastore")) dropMount(ctx, ds, self);
  for (const MOR& net : RefList(Mo(), "Network")) dropListed(ctx, net, {"Host"}, "host", self);
  // Distributed switches list their member hosts in their summary.
  for (const ObjectPtr& obj : map.AllReference("")) {
    if (const xml::Value* summary = HeldField(obj->Mo(), "Summary"); summary != nullptr && Field(*summary, "HostMember")) {
      if (Registry::FindReference(RefList(*summary, "HostMember"), std::span<const MOR>(&self, 1))) {
        dropListed(ctx, obj->Reference(), {"Summary", "HostMember"}, "summary.hostMember", self);
      }
    }
  }
}

xml::Value HostSystem::DestroyTask(Context& ctx, const xml::Value&) {
  auto self = std::static_pointer_cast<HostSystem>(shared_from_this());
  auto task = CreateTask(*this, "destroy", [self](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    if (!RefList(self->Mo(), "Vm").empty()) return {xml::Value(), NewFault(tdesc::ResourceInUse)};
    ctx.postEvent({host_system_cpp::derivedEvent(tdesc::HostRemovedEvent, self->event())});
    Registry& map = Map();
    self->leaveInventory(ctx);
    ObjectPtr cr = hostParent(self->Mo());
    if (cr && cr->TypeName() == "ComputeResource") {
      // A standalone host goes with its compute resource (and the pool and browser of it).
      ObjectPtr folder = map.getEntityParent(*cr, "Folder");
      MOR pool = RefField(cr->Mo(), "ResourcePool");
      MOR browser = RefField(cr->Mo(), "EnvironmentBrowser");
      map.Remove(&ctx, self->Reference());
      if (map.Get(pool)) map.Remove(&ctx, pool);
      if (map.Get(browser)) map.Remove(&ctx, browser);
      if (folder) {
        folderRemoveChild(ctx, *folder, cr->Reference());
      } else {
        map.Remove(&ctx, cr->Reference());
      }
      return {};
    }
    if (cr) {
      dropListed(ctx, cr->Reference(), {"Host"}, "host", self->Reference());
      // The cluster's figures no longer count the host.
      map.WithLock(ctx, *cr, [&] {
        xml::Value* summary = HeldField(cr->Mo(), "Summary");
        if (summary == nullptr) return;
        CountHostSummary(*summary, HeldField(*Field(self->Mo(), "Summary"), "Hardware"), -1);
        map.Update(&ctx, *cr, {types::PropertyChange{"summary", "assign", Field(cr->Mo(), "Summary")->Clone()}});
      });
    }
    map.Remove(&ctx, self->Reference());
    return {};
  });
  return RefResponseBody(mdesc::Destroy_TaskBody, mdesc::Destroy_TaskResponse, task->Run(ctx));
}

namespace {

// Tells the registry's handlers of the host's runtime as it now is (runtime and summary.runtime).
void publishRuntime(Context* ctx, HostSystem& host, std::string_view changed, xml::Value value) {
  host.syncRuntime();
  Map().Update(ctx, host,
               {types::PropertyChange{fmt::format("runtime.{}", changed), "assign", std::move(value)},
                types::PropertyChange{"summary.runtime", "assign", Field(host.Mo(), "Runtime")->Clone()}});
}

// A task on host that sets its maintenance mode.
xml::Value maintenanceTask(Context& ctx, HostSystem& host, bool enter, const xml::TypeDescription& body,
                           const xml::TypeDescription& res) {
  auto self = std::static_pointer_cast<HostSystem>(host.shared_from_this());
  auto task = CreateTask(host, enter ? "enterMaintenanceMode" : "exitMaintenanceMode", [self, enter](Task& t) -> TaskOutcome {
    Field(*Field(self->Mo(), "Runtime"), "InMaintenanceMode")->SetBool(enter);
    publishRuntime(t.RunContext().get(), *self, "inMaintenanceMode", xml::Value::OfBool(xml::boolType, enter));
    return {};
  });
  return RefResponseBody(body, res, task->Run(ctx));
}

xml::Value connectionTask(Context& ctx, HostSystem& host, bool connect, const xml::TypeDescription& body,
                          const xml::TypeDescription& res) {
  auto self = std::static_pointer_cast<HostSystem>(host.shared_from_this());
  auto task = CreateTask(host, connect ? "reconnect" : "disconnect", [self, connect](Task& t) -> TaskOutcome {
    self->setConnected(connect);
    publishRuntime(t.RunContext().get(), *self, "connectionState",
                   xml::Value::OfStr(xml::stringType, connect ? "connected" : "disconnected"));
    return {};
  });
  return RefResponseBody(body, res, task->Run(ctx));
}

}  // namespace

xml::Value HostSystem::EnterMaintenanceModeTask(Context& ctx, const xml::Value&) {
  return maintenanceTask(ctx, *this, true, mdesc::EnterMaintenanceMode_TaskBody, mdesc::EnterMaintenanceMode_TaskResponse);
}

xml::Value HostSystem::ExitMaintenanceModeTask(Context& ctx, const xml::Value&) {
  return maintenanceTask(ctx, *this, false, mdesc::ExitMaintenanceMode_TaskBody, mdesc::ExitMaintenanceMode_TaskResponse);
}

xml::Value HostSystem::DisconnectHostTask(Context& ctx, const xml::Value&) {
  return connectionTask(ctx, *this, false, mdesc::DisconnectHost_TaskBody, mdesc::DisconnectHost_TaskResponse);
}

xml::Value HostSystem::ReconnectHostTask(Context& ctx, const xml::Value&) {
  return connectionTask(ctx, *this, true, mdesc::ReconnectHost_TaskBody, mdesc::ReconnectHost_TaskResponse);
}

xml::Value HostSystem::RenameTask(Context& ctx, const xml::Value& req) {
  // A host's parent is its compute resource, not a folder: no sibling names to check.
  auto self = std::static_pointer_cast<HostSystem>(shared_from_this());
  xml::Value name = xml::Value::OfStr(xml::stringType, Text(req, "NewName"));
  auto task = CreateTask(*this, "rename", [self, name](Task& t) -> TaskOutcome {
    Map().Update(t.RunContext().get(), *self,
                 {types::PropertyChange{"name", "assign", name.Clone()},
                  types::PropertyChange{"summary.config.name", "assign", name.Clone()}});
    return {};
  });
  return RefResponseBody(mdesc::Rename_TaskBody, mdesc::Rename_TaskResponse, task->Run(ctx));
}

xml::Value HostSystem::AcquireLifecycleRellumTicket(Context&, const xml::Value&) {
  namespace xdesc = ::zt::trelkit_internal::trel25::methods::desc;
  xml::Value ticket = xml::Value::Zero(tdesc::HostServiceTicket);
  Field(ticket, "Host")->SetStr(Text(Mo(), "Name"));
  Field(ticket, "Port")->SetInt(443);
  Field(ticket, "Service")->SetStr("rellum");
  Field(ticket, "ServiceVersion")->SetStr("1.0");
  Field(ticket, "SessionId")->SetStr(NewUUID());
  xml::Value res = xml::Value::Zero(xdesc::AcquireLifecycleRellumTicketResponse);
  AssignValue(*res.FieldByName("Returnval"), std::move(ticket));
  return ResponseBody(xdesc::AcquireLifecycleRellumTicketBody, std::move(res));
}

// ---- creation ----

std::shared_ptr<HostSystem> NewHostSystem(xml::Value tmpl) {
  xml::Value mo = tmpl.Clone();
  xml::Value* summary = Field(mo, "Summary");
  if (HostPortUnique()) Field(*Field(*summary, "Config"), "Port")->SetInt(quarn::NextHostPort());
  auto host = std::make_shared<HostSystem>(std::move(mo));
  xml::Value& rec = host->Mo();
  summary = Field(rec, "Summary");
  Field(rec, "Name")->SetStr(Text(*Field(*summary, "Config"), "Name"));
  Field(*Field(rec, "Runtime"), "BootTime")
      ->SetElem(
          xml::Value::OfTime(xml::timeType, platform::timex::ZonedTime(std::chrono::system_clock::now(), 0)));
  AssignValue(*Field(rec, "Hardware"), quarn::HostHardwareInfo());
  host->syncRuntime();

  Registry& map = Map();
  xml::Value* cm = Field(rec, "ConfigManager");
  auto enter = [&](std::string_view entry, ObjectPtr mgr) {
    map.Put(mgr);
    SetRefField(*cm, entry, mgr->Reference());
  };
  enter("DatastoreSystem", NewHostDatastoreSystem(host));
  enter("NetworkSystem", NewHostNetworkSystem(host));
  enter("AdvancedOption", host_system_cpp::newAdvancedOption());
  enter("FirewallSystem", NewHostFirewallSystem(quarn::HostFirewallInfo()));
  enter("StorageSystem", NewHostStorageSystem(host));
  AddHostAgentManagers(host);
  return host;
}

ObjectPtr hostParent(const xml::Value& host) {
  const xml::Value* parent = Field(host, "Parent");
  if (parent == nullptr || parent->IsNil()) return nullptr;
  ObjectPtr obj = Map().Get(MOR::ReadSlots(*parent->Elem()));
  if (!obj) return nullptr;
  std::string_view t = obj->TypeName();
  return t == "ComputeResource" || t == "ClusterComputeResource" ? obj : nullptr;
}

xml::Value* asHostSystemMO(Object* obj) {
  return obj != nullptr && obj->TypeName() == "HostSystem" ? &obj->Mo() : nullptr;
}

const xml::Value* asHostSystemMO(const Object* obj) {
  return obj != nullptr && obj->TypeName() == "HostSystem" ? &obj->Mo() : nullptr;
}

std::expected<std::shared_ptr<HostSystem>, xml::Value> CreateStandaloneHost(Context& ctx, Folder& folder,
                                                                            const xml::Value& spec) {
  if (Text(spec, "HostName").empty()) return std::unexpected(NewFault(tdesc::NoHost));
  Registry& map = Map();
  ObjectPtr pool = NewResourcePool();
  std::shared_ptr<HostSystem> host = NewHostSystem(quarn::HostSystem());
  host->configure(spec, false);

  xml::Value summary = host_system_cpp::computeResourceSummary(valueAt(host->Mo(), {"Summary", "Hardware"}));
  auto browser = NewEnvironmentBrowser();
  map.Put(browser);

  auto cr = std::make_shared<Object>(xml::Value::Zero(*MirrorType("ComputeResource")));
  xml::Value& crMo = cr->Mo();
  xml::Value config = xml::Value::Zero(tdesc::ComputeResourceConfigInfo);
  config.FieldByName("VmSwapPlacement")->SetStr("vmDirectory");
  AssignValue(*Field(crMo, "ConfigurationEx"), config);
  AssignValue(*Field(crMo, "Summary"), summary);
  SetRefField(crMo, "EnvironmentBrowser", browser->Reference());

  // The references are drawn in the order host, pool, compute resource; the compute resource is
  // stored first, already listing its host and pool, so that views see each of them come in.
  map.NewEntity(host);
  map.NewEntity(pool);
  SetRefField(*Field(host->Mo(), "Summary"), "Host", host->Reference());
  BindHostAgentManagers(host);
  Field(crMo, "Name")->SetStr(Text(host->Mo(), "Name"));
  std::vector<MOR> network;
  if (ObjectPtr dc = map.getEntityDatacenter(folder)) {
    std::vector<MOR> nets = RefList(dc->Mo(), "Network");
    if (!nets.empty()) network.push_back(nets.front());
  }
  SetRefList(crMo, "Network", network);
  SetRefList(crMo, "Host", {host->Reference()});
  SetRefField(crMo, "ResourcePool", pool->Reference());
  folderPutChild(ctx, folder, cr);

  SetRefField(pool->Mo(), "Owner", cr->Reference());
  SetRefList(host->Mo(), "Network", network);
  map.PutEntity(cr.get(), host, &ctx);
  map.PutEntity(cr.get(), pool, &ctx);
  return host;
}

xml::Value AddStandaloneHostTask(Context& ctx, Folder& folder, const xml::Value& req) {
  if (!folder.hasChildType("ComputeResource") || !folder.hasChildType("Folder")) {
    return folder.typeNotSupported(mdesc::AddStandaloneHost_TaskBody);
  }
  auto self = std::static_pointer_cast<Folder>(folder.shared_from_this());
  const xml::Value* given = HeldField(req, "Spec");
  xml::Value spec = given != nullptr ? given->Clone() : xml::Value::Zero(tdesc::HostConnectSpec);
  bool addConnected = Field(req, "AddConnected") != nullptr && Field(req, "AddConnected")->Bool();
  auto task = CreateTask(folder, "addStandaloneHost", [self, spec, addConnected](Task& t) -> TaskOutcome {
    Context& ctx = *t.RunContext();
    auto made = CreateStandaloneHost(ctx, *self, spec);
    if (!made) return {xml::Value(), std::move(made.error())};
    std::shared_ptr<HostSystem> host = *made;
    if (addConnected) Map().WithLock(ctx, *host, [&] { host->setConnected(true); });
    return {RefValue(host->Reference()), xml::Value()};
  });
  return RefResponseBody(mdesc::AddStandaloneHost_TaskBody, mdesc::AddStandaloneHost_TaskResponse,
                         task->Run(ctx));
}

}  // namespace zt::trelkit::simulator
