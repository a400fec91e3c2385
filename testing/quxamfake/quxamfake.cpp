#include "testing/quxamfake/quxamfake.h"

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/http/server/server.h"
#include "trelkit-internal/quxam/types/desc.h"
#include "trelkit-internal/quxam/types/typed.h"
#include "trelkit/quxam/methods/desc.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/in_process.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::test::quxamfake {

namespace sim = ::zt::trelkit::simulator;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace qt = ::zt::trelkit::quxam::types;
namespace qit = ::zt::trelkit_internal::quxam::types;
namespace qidesc = ::zt::trelkit_internal::quxam::types::desc;
namespace qmdesc = ::zt::trelkit::quxam::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace http = ::zt::platform::http::server;

extern const xml::TypeDescription ManagerObjPtr, AgencyObjPtr, AgentObjPtr;

namespace {
constexpr xml::FieldDescription kSelfOnly[] = {
    {.name = "Self", .type = &tdesc::ManagedObjectReference, .tag = "-"},
};
}  // namespace

const xml::TypeDescription ManagerObj{.kind = xml::Kind::kStruct,
                                      .name = "QuarnAgentManager",
                                      .display = "quxamfake.QuarnAgentManager",
                                      .fields = kSelfOnly,
                                      .pointer = &ManagerObjPtr};
const xml::TypeDescription ManagerObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.QuarnAgentManager", .elem = &ManagerObj};
const xml::TypeDescription AgencyObj{.kind = xml::Kind::kStruct,
                                     .name = "Agency",
                                     .display = "quxamfake.Agency",
                                     .fields = kSelfOnly,
                                     .pointer = &AgencyObjPtr};
const xml::TypeDescription AgencyObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.Agency", .elem = &AgencyObj};
const xml::TypeDescription AgentObj{.kind = xml::Kind::kStruct,
                                    .name = "Agent",
                                    .display = "quxamfake.Agent",
                                    .fields = kSelfOnly,
                                    .pointer = &AgentObjPtr};
const xml::TypeDescription AgentObjPtr{
    .kind = xml::Kind::kPtr, .name = "", .display = "*quxamfake.Agent", .elem = &AgentObj};

namespace {

const MOR kManagerRef{"QuarnAgentManager", "QuarnAgentManager"};

// An agent VM the fake deploys into the simulator, and where it goes.
struct Deployment {
  MOR computeResource, host, pool, folder, datastore;
  std::vector<MOR> networks;
  std::string vmName;
  std::string ovfPackageUrl;
  std::vector<std::pair<std::string, std::string>> ovfProperties;
  std::optional<MOR> vm;  // absent: not deployed (notDeployed names why)
  std::string notDeployed;
  // Held behind the agent's VM hook ("provisioned") until MarkAsAvailable.
  bool hooked = false;
};

struct AgencyState {
  xml::Value config;
  std::vector<MOR> agents;
  bool gone = false;
  std::string goalState = "enabled";
};
struct AgentState {
  xml::Value runtime;  // the runtime info of an agent a test added
  bool gone = false;
  MOR agency;
  int number = 0;                     // issue keys: number * 16 + the issue's place
  std::optional<Deployment> deployed;  // an agent of CreateAgency
};
struct Failure {
  int status = 0;  // 0: a SOAP fault
  std::string fault;
};

struct State {
  std::mutex mu;
  int next = 0;
  std::vector<MOR> list;  // the agent manager's agency list
  std::map<std::string, AgencyState> agencies;
  std::map<std::string, AgentState> agents;
  std::map<std::pair<std::string, std::string>, Failure> failures;  // (method, target value)
  std::vector<MOR> destroyed;
  std::vector<Created> created;
  std::map<std::string, int> vmNames;     // agent name -> VMs named after it so far
  std::map<std::string, size_t> turns;    // compute resource -> the next host's turn
  sim::Service* svc = nullptr;
};
State& state() {
  static State s;
  return s;
}

MOR newRef(State& s, const char* type, const char* prefix) {
  return MOR{type, std::string(prefix) + std::to_string(++s.next)};
}

MOR addAgencyLocked(State& s, xml::Value config) {
  MOR ref = newRef(s, "Agency", "agency-");
  s.list.push_back(ref);
  s.agencies[ref.Value] = AgencyState{.config = std::move(config), .agents = {}, .gone = false, .goalState = "enabled"};
  return ref;
}

// ---- agent VMs in the simulator ----
//
// Every call here goes through the simulator's own methods in process (the internal session),
// never with the fake's lock held.

sim::InProcess simulator() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return sim::InProcess{.Svc = s.svc};
}

std::vector<MOR> refList(const sim::InProcess& p, const MOR& ref, std::string_view field) {
  return p.Read<std::vector<MOR>>(ref, [&](const xml::Value& mo) { return sim::RefList(mo, field); })
      .value_or(std::vector<MOR>{});
}

MOR refField(const sim::InProcess& p, const MOR& ref, std::string_view field) {
  return p.Read<MOR>(ref, [&](const xml::Value& mo) { return sim::RefField(mo, field); }).value_or(MOR{});
}

std::string textOf(const sim::InProcess& p, const MOR& ref, std::initializer_list<std::string_view> path) {
  return p.Read<std::string>(ref, [&](const xml::Value& mo) { return sim::textAt(mo, path); }).value_or("");
}

// The datacenter an inventory object lies in (empty when none).
MOR datacenterOf(const sim::InProcess& p, MOR ref) {
  for (int depth = 0; depth < 32 && !ref.Value.empty(); ++depth) {
    if (ref.Type == "Datacenter") return ref;
    ref = refField(p, ref, "Parent");
  }
  return {};
}

bool inMaintenance(const sim::InProcess& p, const MOR& host) {
  return p.Read<bool>(host, [](const xml::Value& mo) {
            const xml::Value* v = sim::valueAt(mo, {"Runtime", "InMaintenanceMode"});
            return v != nullptr && v->Bool();
          }).value_or(false);
}

// The agency configuration's parts the deployment reads: the base record's fields and, of the
// extended record, the placement count and the network mapping.
struct Plan {
  qt::AgencyConfigInfo base;
  int agentCount = 0;  // 0: one agent per host of each compute resource
  std::vector<MOR> networks;
  bool hooked = false;
};

Plan planOf(const xml::Value& config) {
  Plan plan;
  plan.base = qt::AgencyConfigInfo::ReadSlots(config);
  plan.networks = plan.base.AgentVmNetwork;
  if (config.Type() == &qidesc::AgencyConfigInfoEx) {
    qit::AgencyConfigInfoEx ex = qit::AgencyConfigInfoEx::ReadSlots(config);
    if (ex.VmPlacementPolicy && ex.VmPlacementPolicy->AgentCount > 0) plan.agentCount = ex.VmPlacementPolicy->AgentCount;
    if (!ex.VmNetworkMapping.empty()) {
      plan.networks.clear();
      for (const auto& m : ex.VmNetworkMapping) plan.networks.push_back(m.Id);
    }
  }
  plan.hooked = plan.base.ManuallyMarkAgentVmAvailableAfterProvisioning.value_or(false);
  return plan;
}

std::vector<MOR> scopeResources(const qt::AgencyConfigInfo& cfg) {
  const xml::Value* scope = t25::HeldRecord(cfg.Scope);
  if (scope == nullptr || scope->Type() != &qdesc::AgencyComputeResourceScope) return {};
  return qt::AgencyComputeResourceScope::ReadSlots(*scope).ComputeResource;
}

// The compute resources of the scope that the simulator does not know.
std::vector<MOR> unknownResources(const sim::InProcess& p, const qt::AgencyConfigInfo& cfg) {
  std::vector<MOR> out;
  for (const MOR& cr : scopeResources(cfg)) {
    bool known = (cr.Type == "ClusterComputeResource" || cr.Type == "ComputeResource") &&
                 p.Read<bool>(cr, [](const xml::Value&) { return true; }).value_or(false);
    if (!known) out.push_back(cr);
  }
  return out;
}

// The OVF package URL and environment properties of the first agent configuration.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> ovfOf(const qt::AgencyConfigInfo& cfg) {
  std::pair<std::string, std::vector<std::pair<std::string, std::string>>> out;
  if (cfg.AgentConfig.empty()) return out;
  out.first = cfg.AgentConfig.front().OvfPackageUrl;
  if (cfg.AgentConfig.front().OvfEnvironment) {
    if (const xml::Value* list = cfg.AgentConfig.front().OvfEnvironment->FieldByName("OvfProperty")) {
      for (const xml::Value& item : list->Items()) {
        out.second.emplace_back(item.FieldByName("Key")->Str(), item.FieldByName("Value")->Str());
      }
    }
  }
  return out;
}

// The agents' deployments of an agency: per compute resource of its scope, one agent per host, or
// the placement policy's count of agents on the hosts in turn.
std::vector<Deployment> planDeployments(const sim::InProcess& p, const Plan& plan) {
  std::vector<Deployment> out;
  const qt::AgencyConfigInfo& cfg = plan.base;
  auto [ovf, props] = ovfOf(cfg);
  for (const MOR& cr : scopeResources(cfg)) {
    std::vector<MOR> hosts = refList(p, cr, "Host");
    if (plan.agentCount > 0) {
      // Counted agents go to hosts out of maintenance while there are any.
      std::vector<MOR> up;
      for (const MOR& h : hosts) {
        if (!inMaintenance(p, h)) up.push_back(h);
      }
      if (!up.empty()) hosts = std::move(up);
    }
    MOR dc = datacenterOf(p, cr);
    MOR pool = refField(p, cr, "ResourcePool");
    for (const auto& rp : cfg.ResourcePools) {
      if (rp.ComputeResourceId == cr) pool = rp.ResourcePoolId;
    }
    MOR folder = refField(p, dc, "VmFolder");
    for (const auto& f : cfg.Folders) {
      if (f.DatacenterId == dc) folder = f.FolderId;
    }
    size_t count = plan.agentCount > 0 ? static_cast<size_t>(plan.agentCount) : hosts.size();
    size_t turn = 0;
    if (plan.agentCount > 0 && !hosts.empty()) {
      State& s = state();
      std::lock_guard lk(s.mu);
      turn = s.turns[cr.Value];
      s.turns[cr.Value] += count;
    }
    for (size_t i = 0; i < count; ++i) {
      Deployment d;
      d.computeResource = cr;
      d.pool = pool;
      d.folder = folder;
      d.networks = plan.networks;
      d.ovfPackageUrl = ovf;
      d.ovfProperties = props;
      d.hooked = plan.hooked;
      if (!hosts.empty()) d.host = hosts[(turn + i) % hosts.size()];
      if (!cfg.AgentVmDatastore.empty()) {
        d.datastore = cfg.AgentVmDatastore.front();
      } else if (!d.host.Value.empty()) {
        std::vector<MOR> ds = refList(p, d.host, "Datastore");
        if (!ds.empty()) d.datastore = ds.front();
      }
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::string vmNameFor(const qt::AgencyConfigInfo& cfg) {
  std::string base = cfg.AgentName.empty() ? std::string("Agent") : cfg.AgentName;
  if (cfg.UseUuidVmName.value_or(false)) return base + "-" + sim::NewUUID();
  State& s = state();
  std::lock_guard lk(s.mu);
  return fmt::format("{} ({})", base, ++s.vmNames[base]);
}

// A network card on the network ref (a port group of a distributed switch or a host network).
std::optional<xml::Value> cardOn(const sim::InProcess& p, const MOR& net, int32_t key) {
  xml::Value card = xml::Value::Zero(tdesc::VirtualPavnet3);
  card.FieldByName("Key")->SetInt(key);
  if (net.Type == "DistributedVirtualPortgroup") {
    MOR sw = p.Read<MOR>(net, [](const xml::Value& mo) {
                 const xml::Value* cfg = sim::HeldField(mo, "Config");
                 return cfg != nullptr ? sim::RefField(*cfg, "DistributedVirtualSwitch") : MOR{};
               }).value_or(MOR{});
    std::string uuid = textOf(p, sw, {"Uuid"});
    if (uuid.empty()) return std::nullopt;
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo);
    b.FieldByName("Port")->FieldByName("SwitchUuid")->SetStr(uuid);
    b.FieldByName("Port")->FieldByName("PortgroupKey")->SetStr(net.Value);
    *card.FieldByName("Backing") = t25::MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
  } else {
    std::string name = textOf(p, net, {"Name"});
    if (name.empty()) return std::nullopt;
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
    b.FieldByName("DeviceName")->SetStr(name);
    *card.FieldByName("Backing") = t25::MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
  }
  xml::Value change = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
  change.FieldByName("Operation")->SetStr("add");
  *change.FieldByName("Device") = t25::MakeHandle(tdesc::BaseVirtualDevice, std::move(card));
  return t25::MakeHandle(tdesc::BaseVirtualDeviceConfigSpec, std::move(change));
}

void addOption(xml::Value& spec, std::string key, std::string value) {
  xml::Value opt = xml::Value::Zero(tdesc::OptionValue);
  opt.FieldByName("Key")->SetStr(std::move(key));
  opt.FieldByName("Value")->SetElem(xml::Value::OfStr(xml::stringType, std::move(value)));
  sim::AssignValue(spec.FieldByName("ExtraConfig")->AppendZero(), opt);
}

// Creates the agent VM of d (powered off). On failure d says why it is not deployed.
void deployVM(const sim::InProcess& p, Deployment& d) {
  if (d.ovfPackageUrl.empty()) {
    d.notDeployed = "CannotAccessAgentOVF";
    return;
  }
  if (d.host.Value.empty()) {
    d.notDeployed = "VmNotDeployed";
    return;
  }
  if (d.datastore.Value.empty()) {
    d.notDeployed = "NoAgentVmDatastore";
    return;
  }
  std::string dsName = textOf(p, d.datastore, {"Name"});
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  spec.FieldByName("Name")->SetStr(d.vmName);
  spec.FieldByName("GuestId")->SetStr("otherLinux64Guest");
  spec.FieldByName("NumCPUs")->SetInt(2);
  spec.FieldByName("MemoryMB")->SetInt(2048);
  xml::Value files = xml::Value::Zero(tdesc::VirtualMachineFileInfo);
  files.FieldByName("VmPathName")->SetStr("[" + dsName + "]");
  sim::AssignValue(*spec.FieldByName("Files"), files);
  int32_t key = -100;
  for (const MOR& net : d.networks) {
    std::optional<xml::Value> change = cardOn(p, net, key--);
    if (!change) {
      d.notDeployed = "NoAgentVmNetwork";
      return;
    }
    spec.FieldByName("DeviceChange")->MutableItems().push_back(std::move(*change));
  }
  addOption(spec, std::string(kOvfPackageUrlKey), d.ovfPackageUrl);
  for (const auto& [k, v] : d.ovfProperties) addOption(spec, "guestinfo." + k, v);
  xml::Value req = sim::Request(tdesc::CreateVM_Task, d.folder);
  sim::AssignValue(*req.FieldByName("Config"), spec);
  sim::SetRefField(req, "Pool", d.pool);
  sim::SetRefField(req, "Host", d.host);
  auto vm = p.RunTask(std::move(req), true);
  if (!vm) {
    sim::Logf(fmt::format("quxamfake: agent VM {:?}: {}", d.vmName, vm.error().Message()));
    d.notDeployed = "VmNotDeployed";
    return;
  }
  d.vm = *vm;
  d.notDeployed.clear();
}

std::string powerStateOf(const sim::InProcess& p, const MOR& vm) { return textOf(p, vm, {"Runtime", "PowerState"}); }

bool vmExists(const sim::InProcess& p, const MOR& vm) {
  return p.Read<bool>(vm, [](const xml::Value&) { return true; }).value_or(false);
}

// Powers the VM on or off unless it is so already; a refusal is logged (the runtime info then
// shows the issue).
void setPower(const sim::InProcess& p, const MOR& vm, bool on) {
  std::string now = powerStateOf(p, vm);
  if (now.empty() || (on && now == "poweredOn") || (!on && now == "poweredOff")) return;
  auto done = p.RunTask(sim::Request(on ? tdesc::PowerOnVM_Task : tdesc::PowerOffVM_Task, vm));
  if (!done) sim::Logf(fmt::format("quxamfake: {}: {}", vm.String(), done.error().Message()));
}

void destroyVM(const sim::InProcess& p, const MOR& vm) {
  if (!vmExists(p, vm)) return;
  setPower(p, vm, false);
  auto done = p.RunTask(sim::Request(tdesc::Destroy_Task, vm));
  if (!done) sim::Logf(fmt::format("quxamfake: {}: {}", vm.String(), done.error().Message()));
}

// What an agent's VM should be: deployed (again, when it is gone) unless the goal is
// "uninstalled", powered on when the goal is "enabled" and no hook holds it, off when "disabled".
void reconcileAgent(const MOR& agent) {
  sim::InProcess p = simulator();
  Deployment d;
  std::string goal;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    auto a = s.agents.find(agent.Value);
    if (a == s.agents.end() || a->second.gone || !a->second.deployed) return;
    d = *a->second.deployed;
    goal = s.agencies.at(a->second.agency.Value).goalState;
  }
  if (goal == "uninstalled") {
    if (d.vm) destroyVM(p, *d.vm);
    d.vm.reset();
  } else {
    if (d.vm && !vmExists(p, *d.vm)) d.vm.reset();
    if (!d.vm) deployVM(p, d);
    if (d.vm && goal == "enabled" && !d.hooked) setPower(p, *d.vm, true);
    if (d.vm && goal == "disabled") setPower(p, *d.vm, false);
  }
  State& s = state();
  std::lock_guard lk(s.mu);
  auto a = s.agents.find(agent.Value);
  if (a != s.agents.end() && a->second.deployed) {
    // Only what this pass changed: the hook may have been released meanwhile.
    a->second.deployed->vm = d.vm;
    a->second.deployed->notDeployed = d.notDeployed;
  }
}

// Replaces the agent's VM by a new one of its (changed) deployment, held behind the hook again
// when the agency asks for the manual mark.
void redeployAgent(const MOR& agent, bool hooked) {
  std::optional<MOR> old;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    AgentState& a = s.agents.at(agent.Value);
    old = a.deployed->vm;
  }
  if (old) destroyVM(simulator(), *old);
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    AgentState& a = s.agents.at(agent.Value);
    a.deployed->vm.reset();
    a.deployed->hooked = hooked;
  }
  reconcileAgent(agent);
}

// The issue record of kind t about the agent (and its VM when given).
xml::Value issueOf(const xml::TypeDescription& t, int32_t key, const MOR& agency, const std::string& agencyName,
                   const MOR& agent, const Deployment& d, const std::string& hostName) {
  xml::Value issue = xml::Value::Zero(t);
  issue.FieldByName("Key")->SetInt(key);
  issue.FieldByName("Description")->SetStr(std::string(t.name));
  agency.WriteSlots(*issue.FieldByName("Agency"));
  issue.FieldByName("AgencyName")->SetStr(agencyName);
  agent.WriteSlots(*issue.FieldByName("Agent"));
  issue.FieldByName("AgentName")->SetStr(d.vmName);
  if (!d.host.Value.empty()) d.host.WriteSlots(*issue.FieldByName("Host"));
  issue.FieldByName("HostName")->SetStr(hostName);
  if (xml::Value* vm = issue.FieldByName("Vm"); vm != nullptr && d.vm) d.vm->WriteSlots(*vm);
  if (xml::Value* url = issue.FieldByName("DownloadUrl")) url->SetStr(d.ovfPackageUrl);
  return issue;
}

// The runtime info of a deployed agent as it is now: the VM's power state read from the
// simulator, the hook, and the issues that follow from the goal state.
xml::Value deployedRuntime(const MOR& agent) {
  MOR agency;
  std::string agencyName, goal;
  int number = 0;
  Deployment d;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    const AgentState& a = s.agents.at(agent.Value);
    agency = a.agency;
    number = a.number;
    d = *a.deployed;
    const AgencyState& ag = s.agencies.at(agency.Value);
    agencyName = qt::AgencyConfigInfo::ReadSlots(ag.config).AgencyName;
    goal = ag.goalState;
  }
  sim::InProcess p = simulator();
  bool exists = d.vm && vmExists(p, *d.vm);
  std::string power = exists ? powerStateOf(p, *d.vm) : "poweredOff";
  std::string hostName = d.host.Value.empty() ? "" : textOf(p, d.host, {"Name"});

  xml::Value rt = xml::Value::Zero(qdesc::AgentRuntimeInfo);
  std::vector<xml::Value> issues;
  auto add = [&](const xml::TypeDescription& t, int place) {
    issues.push_back(issueOf(t, number * 16 + place, agency, agencyName, agent, d, hostName));
  };
  bool red = false;
  if (goal != "uninstalled" && !exists) {
    const xml::TypeDescription* t = &qdesc::VmNotDeployed;
    if (d.vm) {
      t = &qdesc::VmOrphaned;  // made, then removed behind the agent manager's back
    } else if (d.notDeployed == "CannotAccessAgentOVF") {
      t = &qdesc::CannotAccessAgentOVF;
    } else if (d.notDeployed == "NoAgentVmDatastore") {
      t = &qdesc::NoAgentVmDatastore;
    } else if (d.notDeployed == "NoAgentVmNetwork") {
      t = &qdesc::NoAgentVmNetwork;
    }
    add(*t, 1);
    red = true;
  } else if (exists && goal == "enabled" && !d.hooked && power != "poweredOn") {
    if (!d.host.Value.empty() && inMaintenance(p, d.host)) {
      add(qdesc::HostInMaintenanceMode, 4);
    } else {
      add(power == "suspended" ? qdesc::VmSuspended : qdesc::VmPoweredOff, 2);
    }
  } else if (exists && goal == "disabled" && power == "poweredOn") {
    add(qdesc::VmPoweredOn, 3);
  }
  rt.FieldByName("Status")->SetStr(issues.empty() ? "green" : red ? "red" : "yellow");
  for (xml::Value& i : issues) {
    xml::Value& slot = rt.FieldByName("Issue")->AppendZero();
    slot = t25::MakeHandle(*slot.Type(), std::move(i));
  }
  rt.FieldByName("GoalState")->SetStr(goal);
  agent.WriteSlots(*rt.FieldByName("Entity"));
  rt.FieldByName("VmPowerState")->SetStr(power);
  rt.FieldByName("ReceivingHeartBeat")->SetBool(power == "poweredOn");
  auto setRef = [&](std::string_view field, const MOR& ref) {
    if (!ref.Value.empty()) ref.WriteSlots(rt.FieldByName(field)->Fill());
  };
  setRef("Host", d.host);
  if (exists) setRef("Vm", *d.vm);
  rt.FieldByName("VmName")->SetStr(d.vmName);
  setRef("QuarnAgentResourcePool", d.pool);
  setRef("QuarnAgentFolder", d.folder);
  setRef("Agency", agency);
  if (exists && d.hooked) {
    xml::Value& hook = rt.FieldByName("VmHook")->Fill();
    d.vm->WriteSlots(*hook.FieldByName("Vm"));
    hook.FieldByName("VmState")->SetStr("provisioned");
  }
  return rt;
}

// Makes the agents of a new agency and their VMs.
void deployAgency(const MOR& agency, const xml::Value& config) {
  sim::InProcess p = simulator();
  Plan plan = planOf(config);
  std::vector<Deployment> planned = planDeployments(p, plan);
  std::vector<MOR> agents;
  for (Deployment& d : planned) {
    d.vmName = vmNameFor(plan.base);
    deployVM(p, d);
    State& s = state();
    std::lock_guard lk(s.mu);
    MOR ref = newRef(s, "Agent", "agent-");
    AgentState a;
    a.agency = agency;
    a.number = s.next;
    a.deployed = std::move(d);
    s.agents[ref.Value] = std::move(a);
    s.agencies.at(agency.Value).agents.push_back(ref);
    agents.push_back(ref);
  }
  for (const MOR& a : agents) reconcileAgent(a);
}

// The agents of an agency, and their VMs, for a destroy.
std::vector<std::optional<MOR>> removeAgentsLocked(State& s, AgencyState& agency) {
  std::vector<std::optional<MOR>> vms;
  for (const MOR& a : agency.agents) {
    auto it = s.agents.find(a.Value);
    if (it == s.agents.end()) continue;
    it->second.gone = true;
    if (it->second.deployed) vms.push_back(it->second.deployed->vm);
  }
  return vms;
}

MOR thisOf(const xml::Value& req) {
  return MOR::ReadSlots(*req.FieldByName("This"));
}

xml::Value systemError(const std::string& text) {
  xml::Value f = sim::NewFault(tdesc::SystemError);
  if (xml::Value* reason = f.FieldByName("Reason")) reason->SetStr(text);
  return f;
}

// The method element's name and the _this value of a request body (empty when not found).
std::pair<std::string, std::string> methodAndTarget(std::string_view body) {
  std::pair<std::string, std::string> out;
  std::size_t b = body.find("Body>");
  if (b != std::string_view::npos) {
    std::size_t lt = body.find('<', b);
    if (lt != std::string_view::npos) {
      std::size_t end = body.find_first_of(" >/", lt + 1);
      if (end != std::string_view::npos) out.first = std::string(body.substr(lt + 1, end - lt - 1));
    }
  }
  std::size_t t = body.find("<_this");
  if (t != std::string_view::npos) {
    std::size_t gt = body.find('>', t);
    std::size_t close = body.find("</_this>", t);
    if (gt != std::string_view::npos && close != std::string_view::npos && gt < close) {
      out.second = std::string(body.substr(gt + 1, close - gt - 1));
    }
  }
  return out;
}

xml::Value empty(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return sim::ResponseBody(body, xml::Value::Zero(res));
}

class Manager : public sim::Object {
 public:
  Manager() : Object(record(ManagerObj, kManagerRef)) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("QueryAgency", sim::Op(&Manager::QueryAgency));
      o.Add("CreateAgency", sim::Op(&Manager::CreateAgency));
      return o;
    }();
    return ops;
  }
  static xml::Value record(const xml::TypeDescription& t, const MOR& ref) {
    xml::Value v = xml::Value::Zero(t);
    ref.WriteSlots(v.Field(0));
    return v;
  }

  xml::Value QueryAgency(sim::Context&, const xml::Value&) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryAgencyResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    for (const MOR& a : s.list)
      a.WriteSlots(res.FieldByName("Returnval")->AppendZero());
    return sim::ResponseBody(qmdesc::QueryAgencyBody, std::move(res));
  }

  xml::Value CreateAgency(sim::Context&, const xml::Value& req) {
    const xml::Value* cfg = t25::HeldRecord(*req.FieldByName("AgencyConfigInfo"));
    if (cfg == nullptr) {
      xml::Value ia = sim::NewFault(tdesc::InvalidArgument);
      ia.FieldByName("InvalidProperty")->SetStr("agencyConfigInfo");
      return sim::FaultBody(qmdesc::CreateAgencyBody, "no agency configuration", std::move(ia));
    }
    if (std::vector<MOR> unknown = unknownResources(simulator(), qt::AgencyConfigInfo::ReadSlots(*cfg));
        !unknown.empty()) {
      xml::Value f = sim::NewFault(qdesc::InvalidAgencyScope);
      for (const MOR& r : unknown) r.WriteSlots(f.FieldByName("UnknownComputeResource")->AppendZero());
      return sim::FaultBody(qmdesc::CreateAgencyBody, "unknown compute resource", std::move(f));
    }
    std::string goal = req.FieldByName("InitialGoalState")->Str();
    MOR ref;
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      ref = addAgencyLocked(s, cfg->Clone());
      if (!goal.empty()) s.agencies.at(ref.Value).goalState = goal;
      s.created.push_back(Created{ref, goal});
    }
    deployAgency(ref, *cfg);
    return sim::RefResponseBody(qmdesc::CreateAgencyBody, qmdesc::CreateAgencyResponse, ref);
  }
};

class AgencyKind : public sim::Object {
 public:
  AgencyKind() : Object(Manager::record(AgencyObj, MOR{"Agency", "agency-kind"})) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("QueryConfig", sim::Op(&AgencyKind::QueryConfig));
      o.Add("AgencyQueryRuntime", sim::Op(&AgencyKind::AgencyQueryRuntime));
      o.Add("QueryAgent", sim::Op(&AgencyKind::QueryAgent));
      o.Add("DestroyAgency", sim::Op(&AgencyKind::DestroyAgency));
      o.Add("Update", sim::Op(&AgencyKind::Update));
      return o;
    }();
    return ops;
  }

  xml::Value QueryConfig(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryConfigResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    xml::Value& rv = *res.FieldByName("Returnval");
    rv = t25::MakeHandle(*rv.Type(), s.agencies.at(thisOf(req).Value).config.Clone());
    return sim::ResponseBody(qmdesc::QueryConfigBody, std::move(res));
  }

  xml::Value AgencyQueryRuntime(sim::Context&, const xml::Value& req) {
    MOR ref = thisOf(req);
    std::string goal;
    std::vector<MOR> deployed;
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      const AgencyState& a = s.agencies.at(ref.Value);
      goal = a.goalState;
      for (const MOR& agent : a.agents) {
        if (s.agents.at(agent.Value).deployed) deployed.push_back(agent);
      }
    }
    // The agency is as healthy as its worst agent.
    std::string status = "green";
    for (const MOR& agent : deployed) {
      std::string st = deployedRuntime(agent).FieldByName("Status")->Str();
      if (st == "red" || (st == "yellow" && status == "green")) status = st;
    }
    xml::Value info = xml::Value::Zero(qdesc::QuxamObjectRuntimeInfo);
    info.FieldByName("Status")->SetStr(status);
    info.FieldByName("GoalState")->SetStr(goal);
    ref.WriteSlots(*info.FieldByName("Entity"));
    xml::Value res = xml::Value::Zero(qmdesc::AgencyQueryRuntimeResponse);
    xml::Value& rv = *res.FieldByName("Returnval");
    rv = t25::MakeHandle(*rv.Type(), std::move(info));
    return sim::ResponseBody(qmdesc::AgencyQueryRuntimeBody, std::move(res));
  }

  xml::Value QueryAgent(sim::Context&, const xml::Value& req) {
    xml::Value res = xml::Value::Zero(qmdesc::QueryAgentResponse);
    State& s = state();
    std::lock_guard lk(s.mu);
    for (const MOR& a : s.agencies.at(thisOf(req).Value).agents)
      a.WriteSlots(res.FieldByName("Returnval")->AppendZero());
    return sim::ResponseBody(qmdesc::QueryAgentBody, std::move(res));
  }

  xml::Value DestroyAgency(sim::Context&, const xml::Value& req) {
    MOR ref = thisOf(req);
    std::vector<std::optional<MOR>> vms;
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      AgencyState& a = s.agencies.at(ref.Value);
      a.gone = true;
      vms = removeAgentsLocked(s, a);
      std::erase(s.list, ref);
      s.destroyed.push_back(ref);
    }
    sim::InProcess p = simulator();
    for (const auto& vm : vms) {
      if (vm) destroyVM(p, *vm);
    }
    return empty(qmdesc::DestroyAgencyBody, qmdesc::DestroyAgencyResponse);
  }

  // A new configuration; a new OVF package URL (or OVF environment) replaces the agents' VMs.
  xml::Value Update(sim::Context&, const xml::Value& req) {
    const xml::Value* cfg = t25::HeldRecord(*req.FieldByName("Config"));
    if (cfg == nullptr) return empty(qmdesc::UpdateBody, qmdesc::UpdateResponse);
    MOR ref = thisOf(req);
    Plan plan = planOf(*cfg);
    auto [ovf, props] = ovfOf(plan.base);
    std::vector<MOR> replace;
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      AgencyState& a = s.agencies.at(ref.Value);
      a.config = cfg->Clone();
      for (const MOR& agent : a.agents) {
        AgentState& st = s.agents.at(agent.Value);
        if (!st.deployed || (st.deployed->ovfPackageUrl == ovf && st.deployed->ovfProperties == props)) continue;
        st.deployed->ovfPackageUrl = ovf;
        st.deployed->ovfProperties = props;
        replace.push_back(agent);
      }
    }
    for (const MOR& agent : replace) redeployAgent(agent, plan.hooked);
    return empty(qmdesc::UpdateBody, qmdesc::UpdateResponse);
  }

};

class AgentKind : public sim::Object {
 public:
  AgentKind() : Object(Manager::record(AgentObj, MOR{"Agent", "agent-kind"})) {}
  const sim::Operations& Ops() const override {
    static const sim::Operations ops = [] {
      sim::Operations o;
      o.Add("AgentQueryRuntime", sim::Op(&AgentKind::AgentQueryRuntime));
      o.Add("MarkAsAvailable", sim::Op(&AgentKind::MarkAsAvailable));
      o.Add("Resolve", sim::Op(&AgentKind::Resolve));
      return o;
    }();
    return ops;
  }

  xml::Value AgentQueryRuntime(sim::Context&, const xml::Value& req) {
    MOR ref = thisOf(req);
    xml::Value res = xml::Value::Zero(qmdesc::AgentQueryRuntimeResponse);
    bool deployed = false;
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      const AgentState& a = s.agents.at(ref.Value);
      deployed = a.deployed.has_value();
      if (!deployed) sim::AssignValue(*res.FieldByName("Returnval"), a.runtime.Clone());
    }
    if (deployed) sim::AssignValue(*res.FieldByName("Returnval"), deployedRuntime(ref));
    return sim::ResponseBody(qmdesc::AgentQueryRuntimeBody, std::move(res));
  }

  // The hook lets go of the VM; the agent manager then powers it on as the goal state says.
  xml::Value MarkAsAvailable(sim::Context&, const xml::Value& req) {
    MOR ref = thisOf(req);
    {
      State& s = state();
      std::lock_guard lk(s.mu);
      AgentState& a = s.agents.at(ref.Value);
      if (a.deployed) a.deployed->hooked = false;
    }
    reconcileAgent(ref);
    return empty(qmdesc::MarkAsAvailableBody, qmdesc::MarkAsAvailableResponse);
  }

  // Resolving an agent's issues brings its VM back to what the goal state asks.
  xml::Value Resolve(sim::Context&, const xml::Value& req) {
    reconcileAgent(thisOf(req));
    xml::Value res = xml::Value::Zero(qmdesc::ResolveResponse);
    *res.FieldByName("Returnval") = req.FieldByName("IssueKey")->Clone();
    return sim::ResponseBody(qmdesc::ResolveBody, std::move(res));
  }
};

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::RegisterEndpoint([](sim::Service& svc, sim::Registry&) {
      {
        State& s = state();
        std::lock_guard lk(s.mu);
        s.svc = &svc;
      }
      auto r = std::make_shared<sim::Registry>();
      r->Namespace = "quxam";
      r->Path = kPath;
      r->Put(std::make_shared<Manager>());
      auto agencyKind = std::make_shared<AgencyKind>();
      auto agentKind = std::make_shared<AgentKind>();
      r->Handler = [agencyKind, agentKind](sim::Context&, const sim::Method& m) -> sim::Registry::HookResult {
        State& s = state();
        std::lock_guard lk(s.mu);
        if (auto f = s.failures.find({m.Name, m.This.Value});
            f != s.failures.end() && f->second.status == 0) {
          return {.Target = nullptr, .Fault = systemError(f->second.fault)};
        }
        if (auto a = s.agencies.find(m.This.Value);
            m.This.Type == "Agency" && a != s.agencies.end() && !a->second.gone) {
          return {.Target = agencyKind, .Fault = std::nullopt};
        }
        if (auto a = s.agents.find(m.This.Value);
            m.This.Type == "Agent" && a != s.agents.end() && !a->second.gone) {
          return {.Target = agentKind, .Fault = std::nullopt};
        }
        return {};
      };
      svc.sdk.emplace(kPath, r);
      sim::Service* service = &svc;
      svc.ServeMux.Handle(kPath, [service](const http::Request& req, http::ResponseWriter& w) {
        auto [method, target] = methodAndTarget(req.body);
        {
          State& s = state();
          std::lock_guard lk(s.mu);
          if (auto f = s.failures.find({method, target}); f != s.failures.end() && f->second.status != 0) {
            w.WriteHeader(f->second.status);
            return;
          }
        }
        service->ServeSDK(req, w);
      });
    });
  });
}

void Reset() {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.list.clear();
  s.agencies.clear();
  s.agents.clear();
  s.failures.clear();
  s.destroyed.clear();
  s.created.clear();
  s.vmNames.clear();
  s.turns.clear();
}

MOR AddAgencyConfig(xml::Value config) {
  State& s = state();
  std::lock_guard lk(s.mu);
  return addAgencyLocked(s, std::move(config));
}

MOR AddAgency(const std::string& name, std::optional<std::vector<MOR>> computeResources) {
  xml::Value cfg = xml::Value::Zero(qdesc::AgencyConfigInfo);
  cfg.FieldByName("AgencyName")->SetStr(name);
  if (computeResources) {
    xml::Value scope = xml::Value::Zero(qdesc::AgencyComputeResourceScope);
    for (const MOR& r : *computeResources)
      r.WriteSlots(scope.FieldByName("ComputeResource")->AppendZero());
    xml::Value& slot = *cfg.FieldByName("Scope");
    slot = t25::MakeHandle(*slot.Type(), std::move(scope));
  }
  return AddAgencyConfig(std::move(cfg));
}

MOR AddAgent(const MOR& agency, xml::Value runtimeInfo) {
  State& s = state();
  std::lock_guard lk(s.mu);
  MOR ref = newRef(s, "Agent", "agent-");
  AgentState a;
  a.runtime = std::move(runtimeInfo);
  a.agency = agency;
  a.number = s.next;
  s.agents[ref.Value] = std::move(a);
  s.agencies.at(agency.Value).agents.push_back(ref);
  return ref;
}

void Vanish(const MOR& ref) {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (auto a = s.agencies.find(ref.Value); ref.Type == "Agency" && a != s.agencies.end())
    a->second.gone = true;
  if (auto a = s.agents.find(ref.Value); ref.Type == "Agent" && a != s.agents.end()) a->second.gone = true;
}

void FailWithStatus(const std::string& method, const MOR& target, int status) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.failures[{method, target.Value}] = Failure{.status = status, .fault = {}};
}

void FailWithFault(const std::string& method, const MOR& target, const std::string& faultString) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.failures[{method, target.Value}] = Failure{.status = 0, .fault = faultString};
}

void SetGoalState(const MOR& agency, const std::string& goalState) {
  std::vector<MOR> agents;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    auto a = s.agencies.find(agency.Value);
    if (a == s.agencies.end()) return;
    a->second.goalState = goalState;
    agents = a->second.agents;
  }
  for (const MOR& a : agents) reconcileAgent(a);
}

std::vector<MOR> AgentsOf(const MOR& agency) {
  State& s = state();
  std::lock_guard lk(s.mu);
  auto a = s.agencies.find(agency.Value);
  return a == s.agencies.end() ? std::vector<MOR>{} : a->second.agents;
}

std::vector<MOR> Destroyed() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.destroyed;
}

std::vector<Created> CreatedAgencies() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.created;
}

}  // namespace zt::test::quxamfake
