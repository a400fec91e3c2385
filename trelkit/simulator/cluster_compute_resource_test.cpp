#include "trelkit/simulator/cluster_compute_resource.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/environment_browser.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace cluster_compute_resource_test {  // own names of this file, apart from the other tests of a unity
                                           // batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

using Refs = std::vector<MOR>;

// Clusters driven by the project's SOAP client over HTTPS, logged in, in a datacenter "dc".
class ClusterTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    dc = MakeDatacenter("dc");
    hostFolder = RefField(Mo(dc), "HostFolder");
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  static const xml::Value& Rec(const xml::Value& rec, std::string_view field) {
    return HeldOf(*Field(rec, field));
  }
  static int64_t Num(const xml::Value& rec, std::string_view field) { return Field(rec, field)->Int(); }

  Result<MOR> CreateCluster(const MOR& folder, std::string name, xml::Value spec = {}) {
    xml::Value req = Request(tdesc::CreateClusterEx, folder);
    req.FieldByName("Name")->SetStr(std::move(name));
    if (spec.IsValid()) *req.FieldByName("Spec") = std::move(spec);
    ZT_TRY(xml::Value res, Call(mdesc::CreateClusterExBody, req));
    return RefField(res, "Returnval");
  }

  types::TaskInfo AddHost(const MOR& cluster, std::string hostName, bool connected) {
    xml::Value req = Request(tdesc::AddHost_Task, cluster);
    req.FieldByName("Spec")->FieldByName("HostName")->SetStr(std::move(hostName));
    req.FieldByName("AsConnected")->SetBool(connected);
    return TaskOf(Call(mdesc::AddHost_TaskBody, req));
  }

  types::TaskInfo Reconfigure(const MOR& cluster, const xml::Value& spec) {
    xml::Value req = Request(tdesc::ReconfigureComputeResource_Task, cluster);
    AssignValue(*req.FieldByName("Spec"), spec);
    req.FieldByName("Modify")->SetBool(true);
    return TaskOf(Call(mdesc::ReconfigureComputeResource_TaskBody, req));
  }

  Result<xml::Value> PlaceVm(const MOR& cluster, std::string type, const Refs& hosts = {},
                             const Refs& datastores = {}) {
    xml::Value req = Request(tdesc::PlaceVm, cluster);
    xml::Value& spec = *req.FieldByName("PlacementSpec");
    spec.FieldByName("PlacementType")->SetStr(std::move(type));
    SetRefList(spec, "Hosts", hosts);
    SetRefList(spec, "Datastores", datastores);
    ZT_TRY(xml::Value res, Call(mdesc::PlaceVmBody, req));
    return HeldOf(*res.FieldByName("Returnval"));
  }

  // A cluster named name with one host and, listed in the cluster, the datastore reference ds.
  MOR ClusterWithHost(std::string name, MOR* host = nullptr) {
    MOR c = test::Must(CreateCluster(hostFolder, std::move(name)));
    types::TaskInfo info = AddHost(c, "h-" + c.Value, true);
    if (host != nullptr) *host = RefOf(info.Result);
    ObjectPtr obj = Map().Get(c);
    SetRefList(obj->Mo(), "Datastore", {ds});
    return c;
  }

  static MOR RefOf(const xml::Value& v) {
    const xml::Value& held = HeldOf(v);
    return held.IsValid() ? MOR::ReadSlots(held) : MOR{};
  }

  static const xml::Value& ConfigEx(const MOR& cluster) { return Rec(Mo(cluster), "ConfigurationEx"); }

  MOR dc, hostFolder;
  const MOR ds{"Datastore", "datastore-900"};
};

// ---- creation ----

TEST_F(ClusterTest, CreateClusterExGivesTheDefaultsWhateverTheSpecAndViewsSeeClusterAndPool) {
  ObjectPtr viewObj = NewContainerView(kRootFolderRef, {}, true);
  ASSERT_NE(viewObj, nullptr);

  // A spec asking for high availability and a rule changes nothing of the defaults.
  xml::Value spec = xml::Value::Zero(tdesc::ClusterConfigSpecEx);
  spec.FieldByName("WardisConfig")->Fill().FieldByName("Enabled")->Fill().SetBool(true);
  xml::Value& rule = spec.FieldByName("RulesSpec")->AppendZero();
  rule.FieldByName("Operation")->SetStr("add");
  xml::Value affinity = xml::Value::Zero(tdesc::ClusterAffinityRuleSpec);
  affinity.FieldByName("Name")->SetStr("r");
  AssignValue(*rule.FieldByName("Info"), affinity);
  MOR c = test::Must(CreateCluster(hostFolder, "c1", spec));

  EXPECT_EQ(c.Type, "ClusterComputeResource");
  EXPECT_TRUE(c.Value.starts_with("domain-c")) << c.Value;
  const xml::Value& mo = Mo(c);
  EXPECT_EQ(Text(mo, "Name"), "c1");
  EXPECT_EQ(*Parent(*Map().Get(c)), hostFolder);
  EXPECT_EQ(RefList(Mo(hostFolder), "ChildEntity"), Refs{c});
  EXPECT_TRUE(RefList(mo, "Host").empty());
  EXPECT_TRUE(RefList(mo, "Datastore").empty());
  EXPECT_EQ(RefList(mo, "Network"), Refs{RefList(Mo(dc), "Network").front()});

  const xml::Value& config = ConfigEx(c);
  ASSERT_EQ(config.Type(), &tdesc::ClusterConfigInfoEx);
  EXPECT_EQ(Text(config, "VmSwapPlacement"), "vmDirectory");
  EXPECT_TRUE(HeldOf(*config.FieldByName("LoadwiseConfig")->FieldByName("Enabled")).Bool());
  EXPECT_TRUE(config.FieldByName("Rule")->Items().empty());
  EXPECT_TRUE(config.FieldByName("WardisConfig")->FieldByName("Enabled")->IsNil());

  const xml::Value& summary = Rec(mo, "Summary");
  ASSERT_EQ(summary.Type(), &tdesc::ClusterComputeResourceSummary);
  EXPECT_FALSE(summary.FieldByName("UsageSummary")->IsNil());
  EXPECT_EQ(Num(summary, "NumHosts"), 0);
  EXPECT_EQ(Num(summary, "TotalCpu"), 0);

  // The browser, the pool and the cluster take the counter in that order.
  MOR browser = RefField(mo, "EnvironmentBrowser");
  EXPECT_NE(dynamic_cast<EnvironmentBrowser*>(Map().Get(browser).get()), nullptr);
  MOR pool = RefField(mo, "ResourcePool");
  ObjectPtr poolObj = Map().Get(pool);
  ASSERT_NE(asResourcePoolMO(poolObj.get()), nullptr);
  EXPECT_EQ(RefField(poolObj->Mo(), "Owner"), c);
  EXPECT_EQ(*Parent(*poolObj), c);
  EXPECT_EQ(Text(poolObj->Mo(), "Name"), "Resources");
  auto counter = [](const MOR& r) {
    return std::stoll(r.Value.substr(r.Value.find_last_not_of("0123456789") + 1));
  };
  EXPECT_EQ(counter(pool), counter(browser) + 1);
  EXPECT_EQ(counter(c), counter(pool) + 1);

  Refs seen = RefList(viewObj->Mo(), "View");
  for (const MOR& want : {c, pool}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want.String();
  }
}

TEST_F(ClusterTest, CreateClusterExRefusesTakenNamesAndFoldersWithoutComputeResources) {
  MOR vmFolder = RefField(Mo(dc), "VmFolder");
  // Taken by a folder, and by a VM-like entity, in the same folder: the fault names that child.
  auto ctx = Context::New();
  auto other = Folder::New("taken-folder", {"Folder"});
  folderPutChild(*ctx, *Map().Get(hostFolder), other);
  auto vm = std::make_shared<Object>(xml::Value::Zero(*MirrorType("VirtualMachine")));
  Field(vm->Mo(), "Name")->SetStr("taken-vm");
  folderPutChild(*ctx, *Map().Get(hostFolder), vm);

  for (const ObjectPtr& taken : {ObjectPtr(other), vm}) {
    std::string name = Registry::entityName(*taken);
    size_t before = RefList(Mo(hostFolder), "ChildEntity").size();
    Result<MOR> res = CreateCluster(hostFolder, name);
    ASSERT_FALSE(res.has_value()) << name;
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::DuplicateName)) << name;
    EXPECT_EQ(Text(FaultOf(res.error()), "Name"), name);
    EXPECT_EQ(RefField(FaultOf(res.error()), "Object"), taken->Reference());
    EXPECT_EQ(RefList(Mo(hostFolder), "ChildEntity").size(), before) << name;
  }

  Result<MOR> res = CreateCluster(vmFolder, "c");
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::NotSupported));
  EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())),
            vmFolder.String() + R"( supports types: []string{"VirtualMachine", "VirtualApp", "Folder"})");
  EXPECT_TRUE(Map().All("ClusterComputeResource").empty());
}

TEST_F(ClusterTest, RenameRefusesTheNameOfAChildOfItsFolder) {
  MOR c = test::Must(CreateCluster(hostFolder, "c"));
  test::Must(CreateCluster(hostFolder, "d"));
  auto rename = [&](std::string name) {
    xml::Value req = Request(tdesc::Rename_Task, c);
    req.FieldByName("NewName")->SetStr(std::move(name));
    return TaskOf(Call(mdesc::Rename_TaskBody, req));
  };
  types::TaskInfo bad = rename("d");
  EXPECT_EQ(bad.State, "error");
  ASSERT_TRUE(bad.Error.has_value());
  EXPECT_EQ(Text(HeldOf(bad.Error->Fault), "InvalidProperty"), "name");
  EXPECT_EQ(rename("e").State, "success");
  EXPECT_EQ(Text(Mo(c), "Name"), "e");
}

// ---- hosts ----

TEST_F(ClusterTest, AddHostRegistersTheHostInTheClusterAndSumsTheHardware) {
  MOR c = test::Must(CreateCluster(hostFolder, "c"));
  ObjectPtr viewObj = NewContainerView(c, {"HostSystem"}, true);
  ASSERT_NE(viewObj, nullptr);

  const xml::Value tmpl = quarn::HostSystem();
  const xml::Value& hw = HeldOf(*Field(*Field(tmpl, "Summary"), "Hardware"));
  ASSERT_GT(Num(hw, "CpuMhz"), 0);

  struct Step {
    std::string name;
    bool connected;
  };
  const Step steps[] = {{"10.0.0.1", true}, {"host-b", false}};
  Refs hosts;
  for (const Step& s : steps) {
    types::TaskInfo info = AddHost(c, s.name, s.connected);
    ASSERT_EQ(info.State, "success") << s.name;
    EXPECT_EQ(info.DescriptionId, "ClusterComputeResource.addHost");
    EXPECT_EQ(*info.Entity, c);
    MOR h = RefOf(info.Result);
    ASSERT_EQ(h.Type, "HostSystem") << s.name;
    EXPECT_NE(h.Value, "ha-host");
    hosts.push_back(h);
    const xml::Value& host = Mo(h);
    EXPECT_EQ(*Parent(*Map().Get(h)), c);
    EXPECT_EQ(Text(host, "Name"), s.name);
    EXPECT_EQ(RefField(*Field(host, "Summary"), "Host"), h);
    EXPECT_EQ(Text(*Field(host, "Runtime"), "ConnectionState"), s.connected ? "connected" : "disconnected");
    EXPECT_EQ(RefList(host, "Network"), RefList(Mo(c), "Network"));
    // The first host already makes the summary green.
    EXPECT_EQ(Text(Rec(Mo(c), "Summary"), "OverallStatus"), "green");
  }
  EXPECT_EQ(RefList(Mo(c), "Host"), hosts);
  EXPECT_EQ(RefList(viewObj->Mo(), "View"), hosts);

  const xml::Value& summary = Rec(Mo(c), "Summary");
  struct Sum {
    std::string_view field, from;
  };
  for (const Sum& s : {Sum{"TotalCpu", "CpuMhz"}, Sum{"EffectiveCpu", "CpuMhz"},
                       Sum{"TotalMemory", "MemorySize"}, Sum{"EffectiveMemory", "MemorySize"},
                       Sum{"NumCpuCores", "NumCpuCores"}, Sum{"NumCpuThreads", "NumCpuThreads"}}) {
    EXPECT_EQ(Num(summary, s.field), 2 * Num(hw, s.from)) << s.field;
  }
  EXPECT_EQ(Num(summary, "NumHosts"), 2);
  EXPECT_EQ(Num(summary, "NumEffectiveHosts"), 2);

  // No host name: NoHost, nothing added.
  types::TaskInfo none = AddHost(c, "", true);
  EXPECT_EQ(none.State, "error");
  ASSERT_TRUE(none.Error.has_value());
  EXPECT_EQ(HeldOf(none.Error->Fault).Type(), &tdesc::NoHost);
  EXPECT_EQ(RefList(Mo(c), "Host"), hosts);
  EXPECT_EQ(Num(Rec(Mo(c), "Summary"), "NumHosts"), 2);
}

// ---- reconfiguration ----

xml::Value RuleSpec(std::string op, std::string name, int32_t key = 0,
                    std::optional<int32_t> removeKey = {}) {
  xml::Value s = xml::Value::Zero(tdesc::ClusterRuleSpec);
  s.FieldByName("Operation")->SetStr(std::move(op));
  if (removeKey) {
    AssignValue(*s.FieldByName("RemoveKey"), xml::Value::OfInt(xml::int32Type, *removeKey));
  } else {
    xml::Value rule = xml::Value::Zero(tdesc::ClusterAntiAffinityRuleSpec);
    rule.FieldByName("Name")->SetStr(std::move(name));
    rule.FieldByName("Key")->SetInt(key);
    AssignValue(*s.FieldByName("Info"), rule);
  }
  return s;
}

xml::Value GroupSpec(std::string op, std::string name, bool byKey = false) {
  xml::Value s = xml::Value::Zero(tdesc::ClusterGroupSpec);
  s.FieldByName("Operation")->SetStr(std::move(op));
  if (byKey) {
    AssignValue(*s.FieldByName("RemoveKey"), xml::Value::OfStr(xml::stringType, std::move(name)));
  } else {
    xml::Value g = xml::Value::Zero(tdesc::ClusterVmGroup);
    g.FieldByName("Name")->SetStr(std::move(name));
    AssignValue(*s.FieldByName("Info"), g);
  }
  return s;
}

xml::Value Spec(std::vector<xml::Value> rules, std::vector<xml::Value> groups = {}) {
  xml::Value spec = xml::Value::Zero(tdesc::ClusterConfigSpecEx);
  for (xml::Value& r : rules)
    spec.FieldByName("RulesSpec")->MutableItems().push_back(std::move(r));
  for (xml::Value& g : groups)
    spec.FieldByName("GroupSpec")->MutableItems().push_back(std::move(g));
  return spec;
}

struct RuleSeen {
  std::string name;
  int64_t key;
  bool operator==(const RuleSeen&) const = default;
};

std::vector<RuleSeen> Rules(const xml::Value& config) {
  std::vector<RuleSeen> out;
  for (const xml::Value& r : config.FieldByName("Rule")->Items()) {
    out.push_back({Text(HeldOf(r), "Name"), HeldOf(r).FieldByName("Key")->Int()});
  }
  return out;
}

TEST_F(ClusterTest, ReconfigureEditsRulesAndGroupsEntryByEntryAndKeepsWhatWasApplied) {
  MOR c = test::Must(CreateCluster(hostFolder, "c"));
  auto expectFailure = [](const types::TaskInfo& info) {
    EXPECT_EQ(info.State, "error");
    ASSERT_TRUE(info.Error.has_value());
    EXPECT_EQ(HeldOf(info.Error->Fault).Type(), &tdesc::InvalidArgument);
    EXPECT_EQ(Text(HeldOf(info.Error->Fault), "InvalidProperty"), "");
  };

  types::TaskInfo first = Reconfigure(c, Spec({RuleSpec("add", "a"), RuleSpec("add", "b")}));
  ASSERT_EQ(first.State, "success");
  EXPECT_EQ(first.DescriptionId, "ClusterComputeResource.reconfigureCluster");
  EXPECT_FALSE(HeldOf(first.Result).IsValid());
  EXPECT_EQ(Rules(ConfigEx(c)), (std::vector<RuleSeen>{{"a", 1}, {"b", 2}}));
  std::string uuid = Text(HeldOf(ConfigEx(c).FieldByName("Rule")->Items()[0]), "RuleUuid");
  EXPECT_EQ(uuid.size(), 36u);

  // Keys are never reused; an edit stores the requested rule as given (key 0).
  ASSERT_EQ(
      Reconfigure(c, Spec({RuleSpec("remove", "", 0, 1), RuleSpec("add", "c"), RuleSpec("edit", "b")})).State,
      "success");
  EXPECT_EQ(Rules(ConfigEx(c)), (std::vector<RuleSeen>{{"b", 0}, {"c", 3}}));
  EXPECT_EQ(Text(HeldOf(ConfigEx(c).FieldByName("Rule")->Items()[0]), "RuleUuid"), "");

  // The same name twice in one request: the first lands, the second fails the task.
  expectFailure(Reconfigure(c, Spec({RuleSpec("add", "d"), RuleSpec("add", "d")})));
  EXPECT_EQ(Rules(ConfigEx(c)), (std::vector<RuleSeen>{{"b", 0}, {"c", 3}, {"d", 4}}));

  // Rules succeed, then a group spec fails: the rules stay.
  expectFailure(Reconfigure(c, Spec({RuleSpec("add", "e")}, {GroupSpec("edit", "missing")})));
  EXPECT_EQ(Rules(ConfigEx(c)).back(), (RuleSeen{"e", 5}));

  // Groups: added by name, removed by name; a remove of a missing one fails.
  ASSERT_EQ(Reconfigure(c, Spec({}, {GroupSpec("add", "g1"), GroupSpec("add", "g2")})).State, "success");
  ASSERT_EQ(Reconfigure(c, Spec({}, {GroupSpec("remove", "g1", true)})).State, "success");
  const auto& groups = ConfigEx(c).FieldByName("Group")->Items();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(Text(HeldOf(groups[0]), "Name"), "g2");
  expectFailure(Reconfigure(c, Spec({}, {GroupSpec("remove", "g1", true)})));

  // Failures of each list operation, and a spec that is no cluster spec.
  struct Case {
    std::string_view what;
    xml::Value spec;
  };
  const Case cases[] = {
      {"edit of a missing rule", Spec({RuleSpec("edit", "zz")})},
      {"remove of a missing key", Spec({RuleSpec("remove", "", 0, 99)})},
      {"add of a present group", Spec({}, {GroupSpec("add", "g2")})},
      {"plain compute-resource spec", xml::Value::Zero(tdesc::ComputeResourceConfigSpec)},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    expectFailure(Reconfigure(c, cs.spec));
  }
  EXPECT_EQ(Rules(ConfigEx(c)).size(), 4u);
}

// The override updaters, on a configuration record of their own (the list rules above are the same).
TEST(ClusterOverrides, OverridesAreKnownByTheirVmAndEditOnlyWhatTheSpecGives) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  const MOR vm1{"VirtualMachine", "vm-1"}, vm2{"VirtualMachine", "vm-2"};
  xml::Value info = xml::Value::Zero(tdesc::ClusterConfigInfoEx);

  auto spec = [](std::string_view list, const xml::TypeDescription& specType, std::string op, xml::Value elem,
                 std::optional<MOR> removeKey = {}) {
    xml::Value s = xml::Value::Zero(tdesc::ClusterConfigSpecEx);
    xml::Value& e = s.FieldByName(list)->AppendZero();
    EXPECT_EQ(e.Type(), &specType);
    e.FieldByName("Operation")->SetStr(std::move(op));
    if (elem.IsValid()) e.FieldByName("Info")->SetElem(std::move(elem));
    if (removeKey) AssignValue(*e.FieldByName("RemoveKey"), RefValue(*removeKey));
    return s;
  };
  auto wardis = [](const MOR& vm, std::string priority, std::optional<std::pair<std::string, int>> settings) {
    xml::Value v = xml::Value::Zero(tdesc::ClusterWardisVmConfigInfo);
    SetRefField(v, "Key", vm);
    v.FieldByName("RestartPriority")->SetStr(std::move(priority));
    if (settings) {
      xml::Value& st = v.FieldByName("WardisSettings")->Fill();
      st.FieldByName("RestartPriority")->SetStr(settings->first);
      st.FieldByName("RestartPriorityTimeout")->SetInt(settings->second);
      st.FieldByName("IsolationResponse")->SetStr("powerOff");
    }
    return v;
  };

  // High availability: add two, edit copies the settings' priority and timeout only.
  for (const MOR& vm : {vm1, vm2}) {
    xml::Value f =
        updateOverridesWARDIS(info, spec("WardisVmConfigSpec", tdesc::ClusterWardisVmConfigSpec, "add",
                                         wardis(vm, "low", std::make_pair(std::string("low"), 10))));
    EXPECT_FALSE(f.IsValid());
  }
  EXPECT_TRUE(updateOverridesWARDIS(info, spec("WardisVmConfigSpec", tdesc::ClusterWardisVmConfigSpec, "add",
                                               wardis(vm1, "low", std::nullopt)))
                  .IsValid());
  EXPECT_FALSE(
      updateOverridesWARDIS(info, spec("WardisVmConfigSpec", tdesc::ClusterWardisVmConfigSpec, "edit",
                                       wardis(vm2, "high", std::make_pair(std::string("highest"), 0))))
          .IsValid());
  const xml::Value& e2 = info.FieldByName("WardisVmConfig")->Items()[1];
  EXPECT_EQ(Text(e2, "RestartPriority"), "low");
  const xml::Value& st = *e2.FieldByName("WardisSettings")->Elem();
  EXPECT_EQ(Text(st, "RestartPriority"), "highest");
  EXPECT_EQ(st.FieldByName("RestartPriorityTimeout")->Int(), 10);
  // An edit without settings is refused.
  xml::Value refused =
      updateOverridesWARDIS(info, spec("WardisVmConfigSpec", tdesc::ClusterWardisVmConfigSpec, "edit",
                                       wardis(vm2, "high", std::nullopt)));
  EXPECT_EQ(refused.Type(), &tdesc::InvalidArgument);
  // Removed by the VM reference; the later element moves up.
  EXPECT_FALSE(updateOverridesWARDIS(
                   info, spec("WardisVmConfigSpec", tdesc::ClusterWardisVmConfigSpec, "remove", {}, vm1))
                   .IsValid());
  ASSERT_EQ(info.FieldByName("WardisVmConfig")->Items().size(), 1u);
  EXPECT_EQ(RefField(info.FieldByName("WardisVmConfig")->Items()[0], "Key"), vm2);

  // Scheduler: an edit with nothing given changes nothing and succeeds; enabled and behaviour when given.
  xml::Value lw = xml::Value::Zero(tdesc::ClusterLoadwiseVmConfigInfo);
  SetRefField(lw, "Key", vm1);
  lw.FieldByName("Enabled")->Fill().SetBool(true);
  lw.FieldByName("Behavior")->SetStr("manual");
  ASSERT_FALSE(updateOverridesLOADWISE(
                   info, spec("LoadwiseVmConfigSpec", tdesc::ClusterLoadwiseVmConfigSpec, "add", lw.Clone()))
                   .IsValid());
  xml::Value empty = xml::Value::Zero(tdesc::ClusterLoadwiseVmConfigInfo);
  SetRefField(empty, "Key", vm1);
  ASSERT_FALSE(updateOverridesLOADWISE(
                   info, spec("LoadwiseVmConfigSpec", tdesc::ClusterLoadwiseVmConfigSpec, "edit", empty))
                   .IsValid());
  const xml::Value& l = info.FieldByName("LoadwiseVmConfig")->Items()[0];
  EXPECT_TRUE(l.FieldByName("Enabled")->Elem()->Bool());
  EXPECT_EQ(Text(l, "Behavior"), "manual");
  xml::Value off = empty.Clone();
  off.FieldByName("Enabled")->Fill().SetBool(false);
  ASSERT_FALSE(updateOverridesLOADWISE(
                   info, spec("LoadwiseVmConfigSpec", tdesc::ClusterLoadwiseVmConfigSpec, "edit", off))
                   .IsValid());
  EXPECT_FALSE(info.FieldByName("LoadwiseVmConfig")->Items()[0].FieldByName("Enabled")->Elem()->Bool());
  EXPECT_EQ(Text(info.FieldByName("LoadwiseVmConfig")->Items()[0], "Behavior"), "manual");

  // Orchestration: known by its vm; the condition when not empty, the delay when not 0.
  auto orch = [&](std::string cond, int delay) {
    xml::Value o = xml::Value::Zero(tdesc::ClusterVmOrchestrationInfo);
    SetRefField(o, "Vm", vm2);
    o.FieldByName("VmReadiness")->FieldByName("ReadyCondition")->SetStr(std::move(cond));
    o.FieldByName("VmReadiness")->FieldByName("PostReadyDelay")->SetInt(delay);
    return o;
  };
  ASSERT_FALSE(
      updateOverridesVmOrchestration(info, spec("VmOrchestrationSpec", tdesc::ClusterVmOrchestrationSpec,
                                                "add", orch("guestHbStatusGreen", 5)))
          .IsValid());
  ASSERT_FALSE(updateOverridesVmOrchestration(
                   info, spec("VmOrchestrationSpec", tdesc::ClusterVmOrchestrationSpec, "edit", orch("", 30)))
                   .IsValid());
  const xml::Value& ready = *info.FieldByName("VmOrchestration")->Items()[0].FieldByName("VmReadiness");
  EXPECT_EQ(Text(ready, "ReadyCondition"), "guestHbStatusGreen");
  EXPECT_EQ(ready.FieldByName("PostReadyDelay")->Int(), 30);
  EXPECT_TRUE(updateOverridesVmOrchestration(
                  info, spec("VmOrchestrationSpec", tdesc::ClusterVmOrchestrationSpec, "remove", {}, vm1))
                  .IsValid());
}

// ---- placement ----

TEST_F(ClusterTest, PlaceVmRecommendsAHostAndDatastoreOfTheClusterOrOfTheRequest) {
  MOR empty = test::Must(CreateCluster(hostFolder, "empty"));
  Result<xml::Value> none = PlaceVm(empty, "create");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(none.error(), tdesc::InvalidState));
  EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(none.error())), "");

  MOR host;
  MOR c = ClusterWithHost("c", &host);
  MOR second = RefOf(AddHost(c, "second", true).Result);
  for (std::string type : {"create", "clone"}) {
    // Only the named host (the second) is a candidate.
    xml::Value result = test::Must(PlaceVm(c, type, {second}));
    const auto& recs = result.FieldByName("Recommendations")->Items();
    ASSERT_EQ(recs.size(), 1u) << type;
    const xml::Value& rec = recs[0];
    EXPECT_EQ(Text(rec, "Key"), "1");
    EXPECT_EQ(Text(rec, "Type"), "V1");
    EXPECT_EQ(rec.FieldByName("Rating")->Int(), 1);
    EXPECT_EQ(Text(rec, "Reason"), "xslipwayPlacement");
    EXPECT_EQ(Text(rec, "ReasonText"), "xslipwayPlacement");
    EXPECT_EQ(RefField(rec, "Target"), c);
    const auto& actions = rec.FieldByName("Action")->Items();
    ASSERT_EQ(actions.size(), 1u);
    const xml::Value& action = HeldOf(actions[0]);
    ASSERT_EQ(action.Type(), &tdesc::PlacementAction);
    EXPECT_EQ(RefField(action, "TargetHost"), second);
    const xml::Value& relocate = HeldOf(*action.FieldByName("RelocateSpec"));
    EXPECT_EQ(RefField(relocate, "Host"), second);
    EXPECT_EQ(RefField(relocate, "Datastore"), ds);
    EXPECT_EQ(RefField(relocate, "Pool"), RefField(Mo(c), "ResourcePool"));
  }
  // Datastores of the request replace the cluster's.
  const MOR other{"Datastore", "datastore-901"};
  xml::Value result = test::Must(PlaceVm(c, "create", {}, {other}));
  const xml::Value& action =
      HeldOf(HeldOf(result).FieldByName("Recommendations")->Items()[0].FieldByName("Action")->Items()[0]);
  EXPECT_EQ(RefField(HeldOf(*action.FieldByName("RelocateSpec")), "Datastore"), other);
  MOR picked = RefField(action, "TargetHost");
  EXPECT_TRUE(picked == host || picked == second) << picked.String();

  // Other placement types are not supported, and the process log says which.
  for (std::string type : {"relocate", ""}) {
    testing::internal::CaptureStderr();
    Result<xml::Value> res = PlaceVm(c, type);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(res.has_value()) << type;
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::NotSupported)) << type;
    EXPECT_NE(log.find("unsupported placement type: " + type + "\n"), std::string::npos) << log;
  }
  // A cluster without datastores has nowhere to place the VM.
  SetRefList(Map().Get(c)->Mo(), "Datastore", {});
  Result<xml::Value> noDs = PlaceVm(c, "create");
  ASSERT_FALSE(noDs.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(noDs.error(), tdesc::InvalidState));
}

TEST_F(ClusterTest, PlaceVmsXClusterPlacesEachVmInARandomPoolsClusterOnTheRootFolderOnly) {
  auto place = [&](const MOR& folder, const Refs& pools,
                   const std::vector<std::string>& names) -> Result<xml::Value> {
    xml::Value req = Request(tdesc::PlaceVmsXCluster, folder);
    xml::Value& spec = *req.FieldByName("PlacementSpec");
    SetRefList(spec, "ResourcePools", pools);
    for (const std::string& n : names) {
      spec.FieldByName("VmPlacementSpecs")
          ->AppendZero()
          .FieldByName("ConfigSpec")
          ->FieldByName("Name")
          ->SetStr(n);
    }
    ZT_TRY(xml::Value res, Call(mdesc::PlaceVmsXClusterBody, req));
    return HeldOf(*res.FieldByName("Returnval"));
  };

  Result<xml::Value> notRoot = place(hostFolder, {}, {});
  ASSERT_FALSE(notRoot.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(notRoot.error(), tdesc::InvalidRequest));

  xml::Value nothing = test::Must(place(kRootFolderRef, {}, {}));
  EXPECT_TRUE(nothing.FieldByName("PlacementInfos")->Items().empty());
  EXPECT_TRUE(nothing.FieldByName("Faults")->Items().empty());

  // A pool of a cluster with a host places; a pool of a cluster without hosts gives a fault per
  // VM, and the method still succeeds.
  MOR host;
  MOR c = ClusterWithHost("c", &host);
  MOR good = RefField(Mo(c), "ResourcePool");
  MOR bare = RefField(Mo(test::Must(CreateCluster(hostFolder, "bare"))), "ResourcePool");
  xml::Value placed = test::Must(place(kRootFolderRef, {good}, {"vm1", "vm2"}));
  const auto& infos = placed.FieldByName("PlacementInfos")->Items();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(Text(infos[0], "VmName"), "vm1");
  EXPECT_EQ(Text(infos[1], "VmName"), "vm2");
  const xml::Value& rec = *infos[0].FieldByName("Recommendation");
  EXPECT_EQ(RefField(rec, "Target"), c);
  EXPECT_EQ(RefField(HeldOf(rec.FieldByName("Action")->Items()[0]), "TargetHost"), host);

  xml::Value failed = test::Must(place(kRootFolderRef, {bare}, {"vm3"}));
  EXPECT_TRUE(failed.FieldByName("PlacementInfos")->Items().empty());
  const auto& faults = failed.FieldByName("Faults")->Items();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(RefField(faults[0], "ResourcePool"), bare);
  EXPECT_EQ(Text(faults[0], "VmName"), "vm3");
  const auto& lmfs = faults[0].FieldByName("Faults")->Items();
  ASSERT_EQ(lmfs.size(), 1u);
  EXPECT_EQ(HeldOf(*lmfs[0].FieldByName("Fault")).Type(), &tdesc::InvalidState);
  EXPECT_EQ(Text(lmfs[0], "LocalizedMessage"), "");

  // VM entries without pools to draw from are refused as a whole.
  Result<xml::Value> noPools = place(kRootFolderRef, {}, {"vm4"});
  ASSERT_FALSE(noPools.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(noPools.error(), tdesc::InvalidArgument));
}

// ---- with datastores and VMs of their own ----

// A cluster "cl" with one host in the VM tests' datacenter, a local datastore made on that host,
// and VMs made through CreateVM_Task into its pools.
class ClusterInventoryTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    xml::Value req = Request(tdesc::CreateClusterEx, RefField(Mo(dc), "HostFolder"));
    req.FieldByName("Name")->SetStr("cl");
    cluster = RefField(test::Must(Call(mdesc::CreateClusterExBody, req)), "Returnval");
    xml::Value add = Request(tdesc::AddHost_Task, cluster);
    add.FieldByName("Spec")->FieldByName("HostName")->SetStr("member.example");
    add.FieldByName("AsConnected")->SetBool(true);
    member = MOR::ReadSlots(HeldOf(TaskOf(Call(mdesc::AddHost_TaskBody, add)).Result));
    clusterDs = test::Must(CreateLocal(member, "cds", Dir("cds")));
    root = RefField(Mo(cluster), "ResourcePool");
  }

  MOR ChildPool(const MOR& parent, std::string name) {
    xml::Value req = Request(tdesc::CreateResourcePool, parent);
    req.FieldByName("Name")->SetStr(std::move(name));
    xml::Value& spec = *req.FieldByName("Spec");
    for (std::string_view f : {"CpuAllocation", "MemoryAllocation"}) {
      xml::Value& a = *spec.FieldByName(f);
      a.FieldByName("Reservation")->Fill().SetInt(0);
      a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
      a.FieldByName("Limit")->Fill().SetInt(-1);
      xml::Value& sh = a.FieldByName("Shares")->Fill();
      sh.FieldByName("Level")->SetStr("normal");
    }
    return RefField(test::Must(Call(mdesc::CreateResourcePoolBody, req)), "Returnval");
  }

  MOR cluster, member, clusterDs, root;
};

TEST_F(ClusterInventoryTest, PlaceVmUsesTheDatastoresOfTheClustersHostsAndPoolsHoldTheVmsMadeInThem) {
  EXPECT_EQ(RefList(Mo(cluster), "Datastore"), Refs{clusterDs});
  xml::Value req = Request(tdesc::PlaceVm, cluster);
  req.FieldByName("PlacementSpec")->FieldByName("PlacementType")->SetStr("create");
  xml::Value placed = HeldOf(*test::Must(Call(mdesc::PlaceVmBody, req)).FieldByName("Returnval"));
  const xml::Value& action =
      HeldOf(placed.FieldByName("Recommendations")->Items()[0].FieldByName("Action")->Items()[0]);
  EXPECT_EQ(RefField(action, "TargetHost"), member);
  EXPECT_EQ(RefField(HeldOf(*action.FieldByName("RelocateSpec")), "Datastore"), clusterDs);

  // VMs made in a child pool of the cluster move to the root pool when the child is destroyed.
  MOR child = ChildPool(root, "child");
  pool = child;
  MOR vm1 = MustCreateVM("pvm1", "[cds]");
  MOR vm2 = MustCreateVM("pvm2", "[cds]");
  ASSERT_EQ(RefList(Mo(child), "Vm"), (Refs{vm1, vm2}));
  EXPECT_EQ(RefField(Mo(vm1), "ResourcePool"), child);
  EXPECT_EQ(RefField(*Field(Mo(vm1), "Runtime"), "Host"), member);
  // A clone placement names the VM being cloned in its action.
  xml::Value clone = Request(tdesc::PlaceVm, cluster);
  clone.FieldByName("PlacementSpec")->FieldByName("PlacementType")->SetStr("clone");
  SetRefField(*clone.FieldByName("PlacementSpec"), "Vm", vm1);
  xml::Value cloned = HeldOf(*test::Must(Call(mdesc::PlaceVmBody, clone)).FieldByName("Returnval"));
  EXPECT_EQ(
      RefField(HeldOf(cloned.FieldByName("Recommendations")->Items()[0].FieldByName("Action")->Items()[0]),
               "Vm"),
      vm1);
  EXPECT_TRUE(RefField(action, "Vm").Value.empty());

  types::TaskInfo destroyed = TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, child)));
  ASSERT_EQ(destroyed.State, "success");
  EXPECT_EQ(Map().Get(child), nullptr);
  EXPECT_EQ(RefList(Mo(root), "Vm"), (Refs{vm1, vm2}));
  for (const MOR& vm : {vm1, vm2})
    EXPECT_EQ(RefField(Mo(vm), "ResourcePool"), root) << vm.String();
}

}  // namespace
}  // namespace cluster_compute_resource_test
}  // namespace zt::trelkit::simulator
