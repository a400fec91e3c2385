// The agent manager's fake deploying agent VMs into a simulator that holds the enablement model:
// agencies made through the service's agent-manager client, their VMs seen through a container
// view of the project's client, the runtime info, the goal states and the destroy; and the model
// itself (hosts, switch, port groups, datastores, policies, high availability and load balancing).
#include "testing/quxamfake/quxamfake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "server/quxamlib/quxamlib.h"
#include "testing/support/support.h"
#include "trelkit-internal/quxam/types/typed.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/simulator/in_process.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/view/view.h"

namespace zt::test::quxamfake {
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace qt = ::zt::trelkit::quxam::types;
namespace qit = ::zt::trelkit_internal::quxam::types;
namespace qdesc = ::zt::trelkit::quxam::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace view = ::zt::trelkit::view;
namespace polm = ::zt::trelkit::polm::simulator;
using ::zt::server::quxamlib::QuxamClient;

// One object of a view: its reference and its properties by path.
struct Object {
  MOR Ref;
  std::map<std::string, xml::Value> Props;
  const xml::Value* Get(const std::string& path) const {
    auto it = Props.find(path);
    return it == Props.end() ? nullptr : sim::Held(it->second);
  }
  std::string Text(const std::string& path) const {
    const xml::Value* v = Get(path);
    return v != nullptr && v->kind() == xml::Kind::kString ? v->Str() : "";
  }
  MOR RefAt(const std::string& path) const {
    const xml::Value* v = Get(path);
    return v != nullptr ? sim::RefOf(*v) : MOR{};
  }
  std::vector<MOR> Refs(const std::string& path) const {
    std::vector<MOR> out;
    const xml::Value* v = Get(path);
    if (v == nullptr) return out;
    const xml::Value* list = v->kind() == xml::Kind::kStruct && v->NumField() == 1 ? &v->Field(0) : v;
    for (const xml::Value& item : list->Items()) out.push_back(MOR::ReadSlots(item));
    return out;
  }
};

class AgencyDeploymentTest : public sim::LoggedInTest {
 protected:
  static void SetUpTestSuite() {
    LoggedInTest::SetUpTestSuite();
    polm::Init();
  }

  void SetUp() override {
    Init();
    Reset();
    polm::ResetProfiles();
    registerEndpoints = true;
    LoggedInTest::SetUp();
    sim::Model model = Must(sim::ReadModelFile(ZT_ENABLEMENT_MODEL));
    sim::ModelBuildOptions mo;
    mo.Svc = svc.get();
    mo.StoragePolicy = [](const sim::ModelStoragePolicy& p) -> Status {
      ZT_CHECK(polm::AddProfile(p.Name, p.Description, p.Category, p.ResourceType, "test"));
      return {};
    };
    Must(sim::BuildModel(model, mo));
    qc = server::quxamlib::NewClient(*client->Client);
    views = view::NewManager(client);
    cluster = One("ClusterComputeResource").Ref;
    dc = One("Datacenter").Ref;
  }

  // Every object of the kind below the root folder with the properties.
  std::vector<Object> All(const std::string& kind, std::vector<std::string> props = {"name"}) {
    const std::vector<std::string> kinds{kind};
    view::ContainerView v = Must(views.CreateContainerView(Context::Background(), sim::kRootFolderRef, kinds, true));
    std::vector<xml::Value> contents;
    MustOk(v.Retrieve(Context::Background(), kinds, props,
                      trelkit::trel25::mo::Destination::Contents(contents)));
    (void)v.Destroy(Context::Background());
    std::vector<Object> out;
    for (const xml::Value& c : contents) {
      t25::ObjectContent oc = t25::ObjectContent::ReadSlots(c);
      Object o{.Ref = oc.Obj, .Props = {}};
      for (const t25::DynamicProperty& p : oc.PropSet) o.Props[p.Name] = p.Val.Clone();
      out.push_back(std::move(o));
    }
    return out;
  }
  Object One(const std::string& kind, std::vector<std::string> props = {"name"}) {
    std::vector<Object> all = All(kind, std::move(props));
    EXPECT_EQ(all.size(), 1u) << kind;
    return all.empty() ? Object{} : std::move(all.front());
  }
  MOR Named(const std::string& kind, const std::string& name) {
    for (const Object& o : All(kind)) {
      if (o.Text("name") == name) return o.Ref;
    }
    ADD_FAILURE() << "no " << kind << " " << name;
    return {};
  }
  std::vector<Object> VMs() {
    return All("VirtualMachine", {"name", "runtime.powerState", "runtime.host", "resourcePool", "parent", "network",
                                  "datastore", "config.extraConfig"});
  }

  // The configuration the service's control-plane VM deployment sends, for one agent.
  qit::AgencyConfigInfoEx ControlPlaneConfig(const std::string& ovf) {
    qit::AgencyConfigInfoEx ex;
    ex.AgentConfig.push_back(qt::AgentConfigInfo{.OvfPackageUrl = ovf, .OvfDiskProvisioning = "thin"});
    ex.Scope = t25::MakeHandle(qdesc::BaseAgencyScope,
                               qt::AgencyComputeResourceScope{.ComputeResource = {cluster}}.ToValue());
    ex.ManuallyMarkAgentVmAvailableAfterProvisioning = true;
    ex.AgentName = "SupervisorControlPlaneVM";
    ex.AgencyName = "brannix-zqsv-apiserver-bq4x7z";
    ex.AgentVmDatastore = {Named("Datastore", "shared-ds-2")};
    ex.PreferHostConfiguration = true;
    ex.ResourcePools = {qt::AgencyVMResourcePool{.ResourcePoolId = pool(), .ComputeResourceId = cluster}};
    ex.Folders = {qt::AgencyVMFolder{.FolderId = vmFolder(), .DatacenterId = dc}};
    ex.VmPlacementPolicy = qit::AgencyVMPlacementPolicy{.AgentCount = 1};
    ex.VmNetworkMapping = {qit::AgencyVMNetworkMapping{.Name = "None", .Id = Named("DistributedVirtualPortgroup", "management")}};
    return ex;
  }
  MOR pool() { return One("ClusterComputeResource", {"resourcePool"}).RefAt("resourcePool"); }
  MOR vmFolder() { return One("Datacenter", {"vmFolder"}).RefAt("vmFolder"); }

  qt::AgentRuntimeInfo Runtime(const MOR& agent) { return Must(qc->AgentQueryRuntime(Context::Background(), agent)); }
  static std::vector<std::string> IssueKinds(const qt::AgentRuntimeInfo& rt) {
    std::vector<std::string> out;
    for (const xml::Value& i : rt.Issue) {
      const xml::Value* rec = t25::HeldRecord(i);
      out.push_back(rec != nullptr ? std::string(rec->Type()->name) : "?");
    }
    return out;
  }
  std::string PowerOf(const MOR& vm) {
    for (const Object& o : VMs()) {
      if (o.Ref == vm) return o.Text("runtime.powerState");
    }
    return "gone";
  }

  std::shared_ptr<QuxamClient> qc;
  view::Manager views;
  MOR cluster, dc;
};

TEST_F(AgencyDeploymentTest, EnablementModelIsReadyForASupervisor) {
  std::vector<Object> hosts =
      All("HostSystem", {"name", "runtime.connectionState", "runtime.inMaintenanceMode", "parent", "datastore"});
  std::set<std::string> names;
  for (const Object& h : hosts) {
    names.insert(h.Text("name"));
    EXPECT_EQ(h.Text("runtime.connectionState"), "connected") << h.Text("name");
    const xml::Value* maint = h.Get("runtime.inMaintenanceMode");
    ASSERT_NE(maint, nullptr);
    EXPECT_FALSE(maint->Bool()) << h.Text("name");
    EXPECT_EQ(h.RefAt("parent"), cluster);
    EXPECT_EQ(h.Refs("datastore").size(), 2u) << "every host mounts both datastores";
  }
  EXPECT_EQ(names, (std::set<std::string>{"127.0.0.21", "127.0.0.22", "127.0.0.23"}));

  Object cl = One("ClusterComputeResource", {"name", "configurationEx"});
  const xml::Value* cfg = cl.Get("configurationEx");
  ASSERT_NE(cfg, nullptr);
  const xml::Value* ha = sim::valueAt(*cfg, {"WardisConfig", "Enabled"});
  const xml::Value* drs = sim::valueAt(*cfg, {"LoadwiseConfig", "Enabled"});
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(drs, nullptr);
  EXPECT_TRUE(ha->Bool());
  EXPECT_TRUE(drs->Bool());
  EXPECT_EQ(sim::textAt(*cfg, {"LoadwiseConfig", "DefaultVmBehavior"}), "fullyAutomated");

  Object sw = One("DistributedVirtualSwitch", {"name", "summary.hostMember"});
  EXPECT_EQ(sw.Text("name"), "dswitch-1");
  EXPECT_EQ(sw.Refs("summary.hostMember").size(), 3u);
  std::set<std::string> groups;
  for (const Object& pg : All("DistributedVirtualPortgroup")) groups.insert(pg.Text("name"));
  EXPECT_TRUE(groups.contains("management"));
  EXPECT_TRUE(groups.contains("workload"));

  std::set<std::string> stores;
  for (const Object& ds : All("Datastore", {"name", "host"})) stores.insert(ds.Text("name"));
  EXPECT_EQ(stores, (std::set<std::string>{"shared-ds-1", "shared-ds-2"}));

  std::vector<std::string> policies;
  for (const xml::Value& p : polm::Profiles()) policies.push_back(p.FieldByName("Name")->Str());
  EXPECT_NE(std::find(policies.begin(), policies.end(), "zeltor-storage-policy"), policies.end());
}

// The control-plane VM's path: created powered off behind the hook, on after it is marked
// available (and as the goal state says), gone with the agency.
TEST_F(AgencyDeploymentTest, ControlPlaneAgencyDeploysOneVMBehindTheHook) {
  const std::string ovf = "file:///storage/lifecycle/ovf/cpvm-%%SIZE%%.ovf";
  MOR agency = Must(qc->CreateAgency(Context::Background(), ControlPlaneConfig(ovf).ToValue(), "enabled"));

  auto info = Must(qc->GetAgentInfo(Context::Background(), agency));
  ASSERT_TRUE(info.Agent.has_value());
  ASSERT_TRUE(info.RuntimeInfo.has_value());
  const qt::AgentRuntimeInfo& rt = *info.RuntimeInfo;
  ASSERT_TRUE(rt.Vm.has_value());
  ASSERT_TRUE(rt.VmHook.has_value());
  EXPECT_EQ(rt.VmHook->Vm, *rt.Vm);
  EXPECT_EQ(rt.VmHook->VmState, "provisioned");
  EXPECT_EQ(rt.VmPowerState, "poweredOff");
  EXPECT_EQ(rt.VmName, "SupervisorControlPlaneVM (1)");
  EXPECT_EQ(rt.GoalState, "enabled");
  EXPECT_EQ(rt.Status, "green");
  EXPECT_TRUE(rt.Issue.empty()) << "a VM held by the hook is no issue";
  EXPECT_EQ(rt.Agency, agency);
  EXPECT_EQ(rt.QuarnAgentResourcePool, pool());
  EXPECT_EQ(rt.QuarnAgentFolder, vmFolder());

  std::vector<Object> vms = VMs();
  ASSERT_EQ(vms.size(), 1u);
  const Object& vm = vms.front();
  EXPECT_EQ(vm.Ref, *rt.Vm);
  EXPECT_EQ(vm.Text("name"), "SupervisorControlPlaneVM (1)");
  EXPECT_EQ(vm.Text("runtime.powerState"), "poweredOff");
  ASSERT_TRUE(rt.Host.has_value());
  EXPECT_EQ(vm.RefAt("runtime.host"), *rt.Host);
  EXPECT_EQ(vm.RefAt("resourcePool"), pool());
  EXPECT_EQ(vm.RefAt("parent"), vmFolder());
  EXPECT_EQ(vm.Refs("network"), (std::vector<MOR>{Named("DistributedVirtualPortgroup", "management")}));
  EXPECT_EQ(vm.Refs("datastore"), (std::vector<MOR>{Named("Datastore", "shared-ds-2")}));
  bool sawURL = false;
  if (const xml::Value* extra = vm.Get("config.extraConfig")) {
    const xml::Value* list = extra->kind() == xml::Kind::kStruct && extra->NumField() == 1 ? &extra->Field(0) : extra;
    for (const xml::Value& o : list->Items()) {
      const xml::Value* rec = t25::HeldRecord(o);
      if (rec == nullptr || rec->FieldByName("Key")->Str() != kOvfPackageUrlKey) continue;
      const xml::Value* val = sim::Held(*rec->FieldByName("Value"));
      sawURL = val != nullptr && val->Str() == ovf;
    }
  }
  EXPECT_TRUE(sawURL) << "the OVF package URL is kept in the VM's extra configuration";

  // Marked available: no hook any more, and the goal "enabled" powers the VM on.
  MustOk(qc->MarkAgentAsAvailable(Context::Background(), *info.Agent));
  EXPECT_EQ(PowerOf(*rt.Vm), "poweredOn");
  qt::AgentRuntimeInfo on = Runtime(*info.Agent);
  EXPECT_FALSE(on.VmHook.has_value());
  EXPECT_EQ(on.VmPowerState, "poweredOn");
  EXPECT_TRUE(on.ReceivingHeartBeat);
  EXPECT_EQ(on.Status, "green");

  // Goal-state changes power the VM off and on again.
  SetGoalState(agency, "disabled");
  EXPECT_EQ(PowerOf(*rt.Vm), "poweredOff");
  EXPECT_EQ(Runtime(*info.Agent).GoalState, "disabled");
  EXPECT_TRUE(Runtime(*info.Agent).Issue.empty());
  SetGoalState(agency, "enabled");
  EXPECT_EQ(PowerOf(*rt.Vm), "poweredOn");

  // A second agency of the cluster lands on the next host.
  qit::AgencyConfigInfoEx second = ControlPlaneConfig(ovf);
  second.AgencyName = "brannix-zqsv-apiserver-c5dfgh";
  MOR other = Must(qc->CreateAgency(Context::Background(), second.ToValue(), "enabled"));
  auto otherInfo = Must(qc->GetAgentInfo(Context::Background(), other));
  ASSERT_TRUE(otherInfo.RuntimeInfo.has_value());
  EXPECT_EQ(otherInfo.RuntimeInfo->VmName, "SupervisorControlPlaneVM (2)");
  EXPECT_NE(otherInfo.RuntimeInfo->Host, rt.Host);

  MustOk(qc->DestroyAgency(Context::Background(), agency));
  EXPECT_EQ(PowerOf(*rt.Vm), "gone");
  ASSERT_EQ(VMs().size(), 1u);
  EXPECT_EQ(VMs().front().Ref, otherInfo.RuntimeInfo->Vm);
  auto gone = qc->AgentQueryRuntime(Context::Background(), *info.Agent);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(server::quxamlib::IsNotFoundError(gone.error()));
}

// Without a placement count and without the hook: one VM per host, powered on at once; a VM
// removed behind the agent manager's back is an issue that Resolve mends.
TEST_F(AgencyDeploymentTest, AgentPerHostPoweredOnAndRedeployedOnResolve) {
  qt::AgencyConfigInfo cfg;
  cfg.AgentConfig.push_back(qt::AgentConfigInfo{.OvfPackageUrl = "https://127.0.0.1:9/agent.ovf"});
  qt::AgentConfigInfo& agentCfg = cfg.AgentConfig.front();
  xml::Value env = xml::Value::Zero(qdesc::AgentOvfEnvironmentInfo);
  xml::Value prop = xml::Value::Zero(qdesc::AgentOvfEnvironmentInfoOvfProperty);
  prop.FieldByName("Key")->SetStr("agent.mode");
  prop.FieldByName("Value")->SetStr("cluster");
  sim::AssignValue(env.FieldByName("OvfProperty")->AppendZero(), prop);
  agentCfg.OvfEnvironment = std::move(env);
  cfg.Scope = t25::MakeHandle(qdesc::BaseAgencyScope, qt::AgencyComputeResourceScope{.ComputeResource = {cluster}}.ToValue());
  cfg.AgentName = "crvLS";
  cfg.AgencyName = "crvLS";
  cfg.UseUuidVmName = true;
  cfg.AgentVmNetwork = {Named("DistributedVirtualPortgroup", "workload")};
  MOR agency = Must(qc->CreateAgency(Context::Background(), cfg.ToValue(), "enabled"));

  std::vector<MOR> agents = Must(qc->GetAgents(Context::Background(), agency));
  ASSERT_EQ(agents.size(), 3u);
  std::set<std::string> hosts;
  for (const MOR& a : agents) {
    qt::AgentRuntimeInfo rt = Runtime(a);
    ASSERT_TRUE(rt.Vm.has_value());
    ASSERT_TRUE(rt.Host.has_value());
    hosts.insert(rt.Host->Value);
    EXPECT_FALSE(rt.VmHook.has_value());
    EXPECT_EQ(rt.VmPowerState, "poweredOn");
    EXPECT_TRUE(rt.VmName.starts_with("crvLS-")) << rt.VmName;
  }
  EXPECT_EQ(hosts.size(), 3u) << "one agent on each host";
  std::vector<Object> vms = VMs();
  ASSERT_EQ(vms.size(), 3u);
  for (const Object& vm : vms) {
    EXPECT_EQ(vm.Text("runtime.powerState"), "poweredOn");
    EXPECT_EQ(vm.Refs("network"), (std::vector<MOR>{Named("DistributedVirtualPortgroup", "workload")}));
    std::map<std::string, std::string> extra;
    const xml::Value* ec = vm.Get("config.extraConfig");
    ASSERT_NE(ec, nullptr);
    const xml::Value* list = ec->kind() == xml::Kind::kStruct && ec->NumField() == 1 ? &ec->Field(0) : ec;
    for (const xml::Value& o : list->Items()) {
      const xml::Value* rec = t25::HeldRecord(o);
      const xml::Value* val = rec != nullptr ? sim::Held(*rec->FieldByName("Value")) : nullptr;
      if (val != nullptr && val->kind() == xml::Kind::kString) extra[rec->FieldByName("Key")->Str()] = val->Str();
    }
    EXPECT_EQ(extra["guestinfo.agent.mode"], "cluster");
  }

  // The first agent's VM is destroyed behind the fake's back: the agent reports it.
  qt::AgentRuntimeInfo first = Runtime(agents[0]);
  MOR lost = *first.Vm;
  {
    sim::InProcess p{.Svc = svc.get()};
    Must(p.RunTask(sim::Request(t25::desc::PowerOffVM_Task, lost)));
    Must(p.RunTask(sim::Request(t25::desc::Destroy_Task, lost)));
  }
  qt::AgentRuntimeInfo orphan = Runtime(agents[0]);
  EXPECT_EQ(IssueKinds(orphan), (std::vector<std::string>{"VmOrphaned"}));
  EXPECT_EQ(orphan.Status, "red");
  EXPECT_FALSE(orphan.Vm.has_value());
  EXPECT_EQ(Must(qc->AgencyQueryRuntime(Context::Background(), agency)).Status, "red");

  // Resolve deploys it again, on the same host, powered on.
  const xml::Value* issue = t25::HeldRecord(orphan.Issue.front());
  ASSERT_NE(issue, nullptr);
  MustOk(qc->ResolveIssues(Context::Background(), agents[0], {static_cast<int32_t>(issue->FieldByName("Key")->Int())}));
  qt::AgentRuntimeInfo mended = Runtime(agents[0]);
  ASSERT_TRUE(mended.Vm.has_value());
  EXPECT_NE(*mended.Vm, lost);
  EXPECT_EQ(mended.Host, first.Host);
  EXPECT_EQ(mended.VmPowerState, "poweredOn");
  EXPECT_TRUE(mended.Issue.empty());
  EXPECT_EQ(VMs().size(), 3u);

  // Powered off by someone else while the goal is "enabled": the issue VmPoweredOff.
  {
    sim::InProcess p{.Svc = svc.get()};
    Must(p.RunTask(sim::Request(t25::desc::PowerOffVM_Task, *mended.Vm)));
  }
  EXPECT_EQ(IssueKinds(Runtime(agents[0])), (std::vector<std::string>{"VmPoweredOff"}));
  EXPECT_EQ(Runtime(agents[0]).Status, "yellow");

  SetGoalState(agency, "uninstalled");
  EXPECT_TRUE(VMs().empty());
}

// Counted agents skip a host in maintenance mode; a VM whose host enters maintenance and stops
// reports the host's state rather than a plain power-off.
TEST_F(AgencyDeploymentTest, MaintenanceModeHosts) {
  sim::InProcess p{.Svc = svc.get()};
  const MOR down = Named("HostSystem", "127.0.0.21");
  Must(p.RunTask(sim::Request(t25::desc::EnterMaintenanceMode_Task, down)));
  qit::AgencyConfigInfoEx ex = ControlPlaneConfig("file:///cpvm.ovf");
  ex.ManuallyMarkAgentVmAvailableAfterProvisioning = std::nullopt;
  ex.VmPlacementPolicy = qit::AgencyVMPlacementPolicy{.AgentCount = 3};
  MOR agency = Must(qc->CreateAgency(Context::Background(), ex.ToValue(), "enabled"));
  std::vector<MOR> agents = Must(qc->GetAgents(Context::Background(), agency));
  ASSERT_EQ(agents.size(), 3u);
  std::map<std::string, int> perHost;
  for (const MOR& a : agents) {
    qt::AgentRuntimeInfo rt = Runtime(a);
    ASSERT_TRUE(rt.Host.has_value());
    ++perHost[rt.Host->Value];
    EXPECT_EQ(rt.VmPowerState, "poweredOn");
  }
  EXPECT_FALSE(perHost.contains(down.Value));
  EXPECT_EQ(perHost.size(), 2u) << "the two other hosts in turn";

  qt::AgentRuntimeInfo rt = Runtime(agents[0]);
  Must(p.RunTask(sim::Request(t25::desc::PowerOffVM_Task, *rt.Vm)));
  Must(p.RunTask(sim::Request(t25::desc::EnterMaintenanceMode_Task, *rt.Host)));
  EXPECT_EQ(IssueKinds(Runtime(agents[0])), (std::vector<std::string>{"HostInMaintenanceMode"}));
}

// An update with a new OVF package replaces the agents' VMs (behind the hook again); one with the
// same package keeps them.
TEST_F(AgencyDeploymentTest, UpdateWithANewPackageReplacesTheVMs) {
  qit::AgencyConfigInfoEx ex = ControlPlaneConfig("file:///ovf/v1.ovf");
  MOR agency = Must(qc->CreateAgency(Context::Background(), ex.ToValue(), "enabled"));
  auto info = Must(qc->GetAgentInfo(Context::Background(), agency));
  ASSERT_TRUE(info.Agent.has_value());
  MustOk(qc->MarkAgentAsAvailable(Context::Background(), *info.Agent));
  const MOR first = *Runtime(*info.Agent).Vm;

  ex.AgencyName = "brannix-zqsv-apiserver-renamed";
  MustOk(qc->UpdateAgency(Context::Background(), agency, ex.ToValue()));
  EXPECT_EQ(*Runtime(*info.Agent).Vm, first);
  EXPECT_EQ(PowerOf(first), "poweredOn");

  ex.AgentConfig.front().OvfPackageUrl = "file:///ovf/v2.ovf";
  MustOk(qc->UpdateAgency(Context::Background(), agency, ex.ToValue()));
  qt::AgentRuntimeInfo rt = Runtime(*info.Agent);
  ASSERT_TRUE(rt.Vm.has_value());
  EXPECT_NE(*rt.Vm, first);
  EXPECT_EQ(PowerOf(first), "gone");
  ASSERT_TRUE(rt.VmHook.has_value());
  EXPECT_EQ(rt.VmHook->VmState, "provisioned");
  EXPECT_EQ(rt.VmPowerState, "poweredOff");
  EXPECT_EQ(rt.VmName, "SupervisorControlPlaneVM (1)");
  EXPECT_EQ(VMs().size(), 1u);
}

// What cannot be deployed: an unknown compute resource refuses the agency; an agency without an
// OVF package URL gets agents that report it and no VM.
TEST_F(AgencyDeploymentTest, UndeployableAgencies) {
  qit::AgencyConfigInfoEx bad = ControlPlaneConfig("file:///x.ovf");
  const MOR unknown{"ClusterComputeResource", "domain-c404"};
  bad.Scope = t25::MakeHandle(qdesc::BaseAgencyScope, qt::AgencyComputeResourceScope{.ComputeResource = {unknown}}.ToValue());
  auto refused = qc->CreateAgency(Context::Background(), bad.ToValue(), "enabled");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("unknown compute resource"), std::string::npos) << refused.error().Message();
  EXPECT_TRUE(Must(qc->GetAgencies(Context::Background())).empty());

  MOR agency = Must(qc->CreateAgency(Context::Background(), ControlPlaneConfig("").ToValue(), "enabled"));
  auto info = Must(qc->GetAgentInfo(Context::Background(), agency));
  ASSERT_TRUE(info.RuntimeInfo.has_value());
  EXPECT_EQ(IssueKinds(*info.RuntimeInfo), (std::vector<std::string>{"CannotAccessAgentOVF"}));
  EXPECT_FALSE(info.RuntimeInfo->Vm.has_value());
  EXPECT_FALSE(info.RuntimeInfo->VmHook.has_value());
  EXPECT_EQ(info.RuntimeInfo->Status, "red");
  EXPECT_TRUE(VMs().empty());
}

}  // namespace
}  // namespace zt::test::quxamfake
