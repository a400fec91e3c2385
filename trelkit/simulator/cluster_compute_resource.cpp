#include "trelkit/simulator/cluster_compute_resource.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/environment_browser.h"
#include "trelkit/simulator/host_agent_managers.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace cluster_compute_resource_cpp {  // file-local helpers, apart from the other sources of a unity batch
namespace {

// ---- the array-update rule of the configuration lists ----

// How one configuration list is edited: its field in the configuration info and its spec list
// in the configuration spec, how an element is known (by an update's info, by a remove key), and
// what "add" and "edit" do. Elements and infos are the records (any values followed).
struct ListUpdate {
  std::string_view list;
  std::string_view specs;
  std::function<bool(const xml::Value& elem, const xml::Value& info)> sameAs;
  std::function<bool(const xml::Value& elem, const xml::Value& key)> keyed;
  // The element to append for an info.
  std::function<xml::Value(const xml::Value& info)> add;
  // Changes the found element slot (an any value or a record) after info; a fault record when refused.
  std::function<xml::Value(xml::Value& slot, const xml::Value& info)> edit;
};

// The record a list item or an update's info holds (null for an absent one).
const xml::Value* recordOf(const xml::Value* v) {
  return v == nullptr ? nullptr : Held(*v);
}
xml::Value* recordOf(xml::Value* v) {
  return v == nullptr ? nullptr : Held(*v);
}

xml::Value applyListUpdate(xml::Value& info, const xml::Value& spec, const ListUpdate& u) {
  const xml::Value* specs = spec.FieldByName(u.specs);
  xml::Value* list = info.FieldByName(u.list);
  if (specs == nullptr || list == nullptr) return {};
  for (const xml::Value& s : specs->Items()) {
    std::string op = Text(s, "Operation");
    const xml::Value* specInfo = recordOf(s.FieldByName("Info"));
    const xml::Value* removeKey = recordOf(s.FieldByName("RemoveKey"));
    auto& items = list->MutableItems();
    std::optional<size_t> at;
    for (size_t i = 0; i < items.size() && !at; ++i) {
      const xml::Value* elem = recordOf(&items[i]);
      if (elem == nullptr) continue;
      if (op == "remove" ? removeKey != nullptr && u.keyed(*elem, *removeKey)
                         : specInfo != nullptr && u.sameAs(*elem, *specInfo)) {
        at = i;
      }
    }
    if (op == "add") {
      if (at || specInfo == nullptr) return NewInvalidArgument();
      AssignValue(list->AppendZero(), u.add(*specInfo));
    } else if (op == "edit") {
      if (!at || specInfo == nullptr) return NewInvalidArgument();
      xml::Value fault = u.edit(items[*at], *specInfo);
      if (fault.IsValid()) return fault;
    } else if (op == "remove") {
      if (!at) return NewInvalidArgument();
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
    }
  }
  return {};
}

bool isRef(const xml::Value& v) {
  return v.IsValid() && v.Type()->name == "ManagedObjectReference";
}

bool sameRef(const xml::Value& elem, std::string_view field, const MOR& ref) {
  return RefField(elem, field) == ref;
}

// The override lists, known by a VM reference (field of the element and of the info alike).
ListUpdate byVm(std::string_view list, std::string_view specs, std::string_view field,
                std::function<xml::Value(xml::Value& slot, const xml::Value& info)> edit) {
  std::string f(field);
  return ListUpdate{
      list,
      specs,
      [f](const xml::Value& elem, const xml::Value& info) { return sameRef(elem, f, RefField(info, f)); },
      [f](const xml::Value& elem, const xml::Value& key) {
        return isRef(key) && sameRef(elem, f, MOR::ReadSlots(key));
      },
      [](const xml::Value& info) { return info.Clone(); },
      std::move(edit),
  };
}

// ---- placement ----

struct Placement {
  xml::Value Result;  // a PlacementResult
  xml::Value Fault;
};

platform::timex::ZonedTime now() {
  return platform::timex::ZonedTime(std::chrono::system_clock::now(), 0);
}

// One placement recommendation on a random host and datastore of the cluster (or of the placement
// request's candidates) for a VM being created or cloned.
Placement placeVm(ClusterComputeResource& cluster, const xml::Value& spec) {
  const xml::Value& mo = cluster.Mo();
  std::vector<MOR> clusterHosts = RefList(mo, "Host");
  if (clusterHosts.empty()) return {xml::Value(), NewFault(tdesc::InvalidState)};

  xml::Value rec = xml::Value::Zero(tdesc::ClusterRecommendation);
  rec.FieldByName("Key")->SetStr("1");
  rec.FieldByName("Type")->SetStr("V1");
  rec.FieldByName("Time")->SetTime(now());
  rec.FieldByName("Rating")->SetInt(1);
  rec.FieldByName("Reason")->SetStr("xslipwayPlacement");
  rec.FieldByName("ReasonText")->SetStr("xslipwayPlacement");
  SetRefField(rec, "Target", cluster.Reference());

  std::vector<MOR> hosts = RefList(spec, "Hosts");
  if (hosts.empty()) hosts = clusterHosts;
  std::vector<MOR> datastores = RefList(spec, "Datastores");
  if (datastores.empty()) datastores = RefList(mo, "Datastore");
  // Without a datastore no placement can be recommended.
  if (datastores.empty()) return {xml::Value(), NewFault(tdesc::InvalidState)};
  MOR ds = datastores[RandomIndex(datastores.size())];
  MOR host = hosts[RandomIndex(hosts.size())];
  xml::Value relocate = xml::Value::Zero(tdesc::VirtualMachineRelocateSpec);
  SetRefField(relocate, "Datastore", ds);
  SetRefField(relocate, "Host", host);
  SetRefField(relocate, "Pool", RefField(mo, "ResourcePool"));

  std::string type = Text(spec, "PlacementType");
  if (type != "clone" && type != "create") {
    Logf(fmt::format("unsupported placement type: {}", type));
    return {xml::Value(), NewFault(tdesc::NotSupported)};
  }
  xml::Value action = xml::Value::Zero(tdesc::PlacementAction);
  if (const xml::Value* vm = HeldField(spec, "Vm")) SetRefField(action, "Vm", MOR::ReadSlots(*vm));
  SetRefField(action, "TargetHost", host);
  action.FieldByName("RelocateSpec")->SetElem(std::move(relocate));
  AssignValue(rec.FieldByName("Action")->AppendZero(), action);

  xml::Value result = xml::Value::Zero(tdesc::PlacementResult);
  result.FieldByName("Recommendations")->MutableItems().push_back(std::move(rec));
  return {std::move(result), xml::Value()};
}


// The add-host task's runner: the cluster and the request.
class addHost : public TaskRunner {
 public:
  addHost(std::shared_ptr<ClusterComputeResource> cluster, xml::Value req)
      : cluster_(std::move(cluster)), req_(std::move(req)) {}
  MOR Reference() const override { return cluster_->Reference(); }
  std::string_view RunnerName() const override { return "addHost"; }

  TaskOutcome Run(Task& task) override {
    Context& ctx = *task.RunContext();
    Registry& map = Map();
    const xml::Value& spec = *req_.FieldByName("Spec");
    if (Text(spec, "HostName").empty()) return {xml::Value(), NewFault(tdesc::NoHost)};
    std::shared_ptr<HostSystem> host = NewHostSystem(quarn::HostSystem());
    host->configure(spec, req_.FieldByName("AsConnected")->Bool());

    xml::Value& mo = cluster_->Mo();
    map.NewEntity(host);
    MOR ref = host->Reference();
    xml::Value* hostSummary = Field(host->Mo(), "Summary");
    SetRefField(*hostSummary, "Host", ref);
    BindHostAgentManagers(host);
    std::vector<MOR> networks = RefList(mo, "Network");
    SetRefList(host->Mo(), "Network",
               networks.empty() ? std::vector<MOR>{} : std::vector<MOR>{networks.front()});
    if (xml::Value* summary = HeldField(mo, "Summary"))
      CountHostSummary(*summary, HeldField(*hostSummary, "Hardware"), 1);
    // Listed by the cluster before it is stored, so that views told of the host find it there.
    std::vector<MOR> hosts = RefList(mo, "Host");
    hosts.push_back(ref);
    SetRefList(mo, "Host", hosts);
    map.PutEntity(cluster_.get(), host, &ctx);
    return {RefValue(ref), xml::Value()};
  }

 private:
  std::shared_ptr<ClusterComputeResource> cluster_;
  xml::Value req_;
};

}  // namespace
}  // namespace cluster_compute_resource_cpp

namespace ccr_cpp = cluster_compute_resource_cpp;

void CountHostSummary(xml::Value& summary, const xml::Value* hw, int sign) {
  auto num = [&](std::string_view name) -> int64_t {
    const xml::Value* f = hw != nullptr ? Field(*hw, name) : nullptr;
    return f != nullptr ? f->Int() : 0;
  };
  auto add = [&](std::string_view field, int64_t n) {
    xml::Value* f = summary.FieldByName(field);
    f->SetInt(f->Int() + sign * n);
  };
  add("TotalCpu", num("CpuMhz"));
  add("TotalMemory", num("MemorySize"));
  add("NumCpuCores", num("NumCpuCores"));
  add("NumCpuThreads", num("NumCpuThreads"));
  add("EffectiveCpu", num("CpuMhz"));
  add("EffectiveMemory", num("MemorySize"));
  add("NumHosts", 1);
  add("NumEffectiveHosts", 1);
  if (sign > 0) summary.FieldByName("OverallStatus")->SetStr("green");
}

// ---- configuration updaters ----

xml::Value updateRules(ClusterComputeResource& cluster, xml::Value& info, const xml::Value& spec) {
  ccr_cpp::ListUpdate u{
      "Rule",
      "RulesSpec",
      [](const xml::Value& elem, const xml::Value& i) { return Text(elem, "Name") == Text(i, "Name"); },
      [](const xml::Value& elem, const xml::Value& key) {
        return key.IsValid() && xml::IsSignedKind(key.kind()) && elem.FieldByName("Key")->Int() == key.Int();
      },
      [&cluster](const xml::Value& i) {
        xml::Value rule = i.Clone();
        rule.FieldByName("Key")->SetInt(cluster.nextRuleKey());
        rule.FieldByName("RuleUuid")->SetStr(NewUUID());
        return rule;
      },
      [](xml::Value& slot, const xml::Value& i) {
        AssignValue(slot, i.Clone());
        return xml::Value();
      },
  };
  return ccr_cpp::applyListUpdate(info, spec, u);
}

xml::Value updateGroups(xml::Value& info, const xml::Value& spec) {
  ccr_cpp::ListUpdate u{
      "Group",
      "GroupSpec",
      [](const xml::Value& elem, const xml::Value& i) { return Text(elem, "Name") == Text(i, "Name"); },
      [](const xml::Value& elem, const xml::Value& key) {
        return key.IsValid() && key.kind() == xml::Kind::kString && Text(elem, "Name") == key.Str();
      },
      [](const xml::Value& i) { return i.Clone(); },
      [](xml::Value& slot, const xml::Value& i) {
        AssignValue(slot, i.Clone());
        return xml::Value();
      },
  };
  return ccr_cpp::applyListUpdate(info, spec, u);
}

xml::Value updateOverridesWARDIS(xml::Value& info, const xml::Value& spec) {
  return ccr_cpp::applyListUpdate(
      info, spec,
      ccr_cpp::byVm("WardisVmConfig", "WardisVmConfigSpec", "Key", [](xml::Value& slot, const xml::Value& i) {
        const xml::Value* from = HeldField(i, "WardisSettings");
        if (from == nullptr) return NewInvalidArgument();
        xml::Value& to = slot.FieldByName("WardisSettings")->Fill();
        if (std::string p = Text(*from, "RestartPriority"); !p.empty())
          to.FieldByName("RestartPriority")->SetStr(p);
        if (int64_t t = from->FieldByName("RestartPriorityTimeout")->Int(); t != 0) {
          to.FieldByName("RestartPriorityTimeout")->SetInt(t);
        }
        return xml::Value();
      }));
}

xml::Value updateOverridesLOADWISE(xml::Value& info, const xml::Value& spec) {
  return ccr_cpp::applyListUpdate(info, spec,
                                  ccr_cpp::byVm("LoadwiseVmConfig", "LoadwiseVmConfigSpec", "Key",
                                                [](xml::Value& slot, const xml::Value& i) {
                                                  if (HeldField(i, "Enabled") != nullptr)
                                                    *slot.FieldByName("Enabled") =
                                                        i.FieldByName("Enabled")->Clone();
                                                  if (std::string b = Text(i, "Behavior"); !b.empty())
                                                    slot.FieldByName("Behavior")->SetStr(b);
                                                  return xml::Value();
                                                }));
}

xml::Value updateOverridesVmOrchestration(xml::Value& info, const xml::Value& spec) {
  return ccr_cpp::applyListUpdate(
      info, spec,
      ccr_cpp::byVm("VmOrchestration", "VmOrchestrationSpec", "Vm",
                    [](xml::Value& slot, const xml::Value& i) {
                      const xml::Value& from = *i.FieldByName("VmReadiness");
                      xml::Value& to = *slot.FieldByName("VmReadiness");
                      if (std::string c = Text(from, "ReadyCondition"); !c.empty())
                        to.FieldByName("ReadyCondition")->SetStr(c);
                      if (int64_t d = from.FieldByName("PostReadyDelay")->Int(); d != 0)
                        to.FieldByName("PostReadyDelay")->SetInt(d);
                      return xml::Value();
                    }));
}

// ---- the cluster ----

const Operations& ClusterComputeResource::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RenameTask", Op(&ClusterComputeResource::RenameTask));
    o.Add("AddHostTask", Op(&ClusterComputeResource::AddHostTask));
    o.Add("ReconfigureComputeResourceTask", Op(&ClusterComputeResource::ReconfigureComputeResourceTask));
    o.Add("PlaceVm", Op(&ClusterComputeResource::PlaceVm));
    o.Add("SetCustomValue", Op(&ClusterComputeResource::SetCustomValue));
    return o;
  }();
  return ops;
}

std::expected<std::shared_ptr<ClusterComputeResource>, xml::Value> CreateClusterComputeResource(
    Context& ctx, Folder& folder, std::string_view name, const xml::Value&) {
  Registry& map = Map();
  if (ObjectPtr taken = map.FindByName(name, RefList(folder.Mo(), "ChildEntity"))) {
    return std::unexpected(NewDuplicateName(Registry::entityName(*taken), taken->Reference()));
  }
  auto cluster =
      std::make_shared<ClusterComputeResource>(xml::Value::Zero(*MirrorType("ClusterComputeResource")));
  xml::Value& mo = cluster->Mo();
  std::shared_ptr<EnvironmentBrowser> browser = NewEnvironmentBrowser();
  map.Put(browser, &ctx);
  SetRefField(mo, "EnvironmentBrowser", browser->Reference());
  Field(mo, "Name")->SetStr(std::string(name));

  if (ObjectPtr dc = map.getEntityParent(folder, "Datacenter")) {
    std::vector<MOR> networks = RefList(dc->Mo(), "Network");
    if (!networks.empty()) SetRefList(mo, "Network", {networks.front()});
  }

  xml::Value summary = xml::Value::Zero(tdesc::ClusterComputeResourceSummary);
  summary.FieldByName("UsageSummary")->Fill();
  AssignValue(*Field(mo, "Summary"), summary);
  xml::Value config = xml::Value::Zero(tdesc::ClusterConfigInfoEx);
  config.FieldByName("VmSwapPlacement")->SetStr("vmDirectory");
  config.FieldByName("LoadwiseConfig")->FieldByName("Enabled")->Fill().SetBool(true);
  AssignValue(*Field(mo, "ConfigurationEx"), config);

  // References in the order browser, pool, cluster. The cluster enters the folder before the
  // pool is stored, so that views told of the pool find it below the cluster.
  std::shared_ptr<ResourcePool> pool = NewResourcePool();
  map.NewEntity(pool);
  MOR ref = map.reference(*cluster);
  SetRefField(mo, "ResourcePool", pool->Reference());
  SetRefField(pool->Mo(), "Owner", ref);
  folderPutChild(ctx, folder, cluster);
  map.PutEntity(cluster.get(), pool, &ctx);
  return cluster;
}

xml::Value ClusterComputeResource::RenameTask(Context& ctx, const xml::Value& req) {
  return simulator::RenameTask(ctx, *this, req);
}

xml::Value ClusterComputeResource::SetCustomValue(Context& ctx, const xml::Value& req) {
  return simulator::SetCustomValue(ctx, *this, req);
}

xml::Value ClusterComputeResource::AddHostTask(Context& ctx, const xml::Value& req) {
  auto runner = std::make_shared<ccr_cpp::addHost>(
      std::static_pointer_cast<ClusterComputeResource>(shared_from_this()), req.Clone());
  auto task = NewTask(runner);
  return RefResponseBody(mdesc::AddHost_TaskBody, mdesc::AddHost_TaskResponse, task->Run(ctx));
}

xml::Value ClusterComputeResource::ReconfigureComputeResourceTask(Context& ctx, const xml::Value& req) {
  auto self = std::static_pointer_cast<ClusterComputeResource>(shared_from_this());
  const xml::Value* held = ccr_cpp::recordOf(req.FieldByName("Spec"));
  xml::Value spec = held != nullptr ? held->Clone() : xml::Value();
  auto task = CreateTask(*this, "reconfigureCluster", [self, spec](Task&) -> TaskOutcome {
    if (!spec.IsValid() || !trel25::mo::Embeds(*spec.Type(), tdesc::ClusterConfigSpecEx)) {
      return {xml::Value(), NewInvalidArgument()};
    }
    xml::Value* info = HeldField(self->Mo(), "ConfigurationEx");
    if (info == nullptr) return {xml::Value(), NewInvalidArgument()};
    for (const auto& update : std::initializer_list<std::function<xml::Value()>>{
             [&] { return updateRules(*self, *info, spec); },
             [&] { return updateGroups(*info, spec); },
             [&] { return updateOverridesWARDIS(*info, spec); },
             [&] { return updateOverridesLOADWISE(*info, spec); },
             [&] { return updateOverridesVmOrchestration(*info, spec); },
         }) {
      if (xml::Value fault = update(); fault.IsValid()) return {xml::Value(), std::move(fault)};
    }
    return {};
  });
  return RefResponseBody(mdesc::ReconfigureComputeResource_TaskBody,
                         mdesc::ReconfigureComputeResource_TaskResponse, task->Run(ctx));
}

xml::Value ClusterComputeResource::PlaceVm(Context&, const xml::Value& req) {
  const xml::Value* spec = req.FieldByName("PlacementSpec");
  ccr_cpp::Placement p =
      ccr_cpp::placeVm(*this, spec != nullptr ? *spec : xml::Value::Zero(tdesc::PlacementSpec));
  if (p.Fault.IsValid()) return FaultBody(mdesc::PlaceVmBody, "", std::move(p.Fault));
  xml::Value res = xml::Value::Zero(mdesc::PlaceVmResponse);
  AssignValue(*res.FieldByName("Returnval"), p.Result);
  return ResponseBody(mdesc::PlaceVmBody, std::move(res));
}

// ---- folder methods ----

xml::Value CreateClusterEx(Context& ctx, Folder& folder, const xml::Value& req) {
  if (!folder.hasChildType("ComputeResource") || !folder.hasChildType("Folder")) {
    return folder.typeNotSupported(mdesc::CreateClusterExBody);
  }
  const xml::Value* spec = req.FieldByName("Spec");
  auto made =
      CreateClusterComputeResource(ctx, folder, Text(req, "Name"), spec != nullptr ? *spec : xml::Value());
  if (!made) return FaultBody(mdesc::CreateClusterExBody, "", std::move(made.error()));
  return RefResponseBody(mdesc::CreateClusterExBody, mdesc::CreateClusterExResponse, (*made)->Reference());
}

xml::Value PlaceVmsXCluster(Context& ctx, Folder& folder, const xml::Value& req) {
  Registry& map = Map();
  if (folder.Reference() != map.content().RootFolder) {
    return FaultBody(mdesc::PlaceVmsXClusterBody, "", NewFault(tdesc::InvalidRequest));
  }
  const xml::Value* spec = req.FieldByName("PlacementSpec");
  std::vector<MOR> pools = spec != nullptr ? RefList(*spec, "ResourcePools") : std::vector<MOR>{};
  const xml::Value* entries = spec != nullptr ? spec->FieldByName("VmPlacementSpecs") : nullptr;
  xml::Value result = xml::Value::Zero(tdesc::PlaceVmsXClusterResult);
  if (entries != nullptr && !entries->Items().empty() && pools.empty()) {
    return FaultBody(mdesc::PlaceVmsXClusterBody, "", NewInvalidArgument("placementSpec.resourcePools"));
  }
  for (const xml::Value& entry : entries != nullptr ? entries->Items() : std::vector<xml::Value>{}) {
    const xml::Value& configSpec = *entry.FieldByName("ConfigSpec");
    std::string vmName = Text(configSpec, "Name");
    MOR poolRef = pools[RandomIndex(pools.size())];
    auto addFault = [&](xml::Value fault) {
      xml::Value& f = result.FieldByName("Faults")->AppendZero();
      SetRefField(f, "ResourcePool", poolRef);
      f.FieldByName("VmName")->SetStr(vmName);
      xml::Value& lmf = f.FieldByName("Faults")->AppendZero();
      AssignValue(*lmf.FieldByName("Fault"), fault);
    };
    ObjectPtr pool = map.Get(poolRef);
    xml::Value* poolMo = asResourcePoolMO(pool.get());
    ObjectPtr owner = poolMo != nullptr ? map.Get(RefField(*poolMo, "Owner")) : nullptr;
    auto* cluster = dynamic_cast<ClusterComputeResource*>(owner.get());
    if (cluster == nullptr) {
      addFault(NewInvalidArgument("resourcePools"));
      continue;
    }
    xml::Value placement = xml::Value::Zero(tdesc::PlacementSpec);
    placement.FieldByName("ConfigSpec")->SetElem(configSpec.Clone());
    placement.FieldByName("PlacementType")->SetStr("create");
    ccr_cpp::Placement p;
    map.WithLock(ctx, *cluster, [&] { p = ccr_cpp::placeVm(*cluster, placement); });
    if (p.Fault.IsValid()) {
      addFault(std::move(p.Fault));
      continue;
    }
    xml::Value& info = result.FieldByName("PlacementInfos")->AppendZero();
    info.FieldByName("VmName")->SetStr(vmName);
    *info.FieldByName("Recommendation") = p.Result.FieldByName("Recommendations")->Items().front();
  }
  xml::Value res = xml::Value::Zero(mdesc::PlaceVmsXClusterResponse);
  AssignValue(*res.FieldByName("Returnval"), result);
  return ResponseBody(mdesc::PlaceVmsXClusterBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
