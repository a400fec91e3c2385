#include "trelkit/simulator/model_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/virtual_machine.h"

namespace zt::trelkit::simulator {
namespace model_file_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<std::string> NamesOf(const auto& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Name);
  return out;
}

TEST(ModelFile, CountsAndListsExpandToNamedEntries) {
  Model m = test::Must(ParseModel(R"({"datacenters": [
      {"name": "Lab", "datastores": 2, "portgroups": ["Web", {"name": "Db", "vswitch": "vSwitch1", "vlan": 12}],
       "clusters": [{"hosts": 2, "vms": ["a", {"name": "b", "guestId": "otherGuest", "cpus": 2, "memoryMB": 64,
                                              "datastore": "Lab_DS1", "host": "Lab_C0_H1"}, {"cpus": 1}]}],
       "hosts": [{"name": "h-a", "vms": 2, "poweredOn": true}, "h-b"]},
      {"clusters": [{"hosts": 1, "poweredOn": true, "vms": ["on", {"name": "off", "poweredOn": false}, {}]}],
       "datastores": 1}]})"));
  ASSERT_EQ(m.Datacenters.size(), 2u);
  const ModelDatacenter& lab = m.Datacenters[0];
  EXPECT_EQ(lab.Name, "Lab");
  EXPECT_EQ(m.Datacenters[1].Name, "DC1");  // an object without a name takes the made one
  EXPECT_EQ(m.Datacenters[1].Label(), "datacenters[1] \"DC1\"");
  EXPECT_EQ(NamesOf(lab.Datastores), (std::vector<std::string>{"Lab_DS0", "Lab_DS1"}));
  EXPECT_EQ(lab.Datastores[1].Where, "datacenters[0].datastores[1]");
  ASSERT_EQ(lab.PortGroups.size(), 2u);
  EXPECT_EQ(lab.PortGroups[0].Switch, "vSwitch0");
  EXPECT_EQ(lab.PortGroups[1].Switch, "vSwitch1");
  EXPECT_EQ(lab.PortGroups[1].VlanId, 12);
  ASSERT_EQ(lab.Clusters.size(), 1u);
  const ModelCluster& c = lab.Clusters[0];
  EXPECT_EQ(c.Name, "Lab_C0");
  EXPECT_EQ(NamesOf(c.Hosts), (std::vector<std::string>{"Lab_C0_H0", "Lab_C0_H1"}));
  EXPECT_EQ(NamesOf(c.VMs), (std::vector<std::string>{"a", "b", "Lab_C0_VM2"}));
  EXPECT_EQ(c.VMs[2].Where, "datacenters[0].clusters[0].vms[2]");
  const ModelVM& b = c.VMs[1];
  EXPECT_EQ(b.GuestId, "otherGuest");
  EXPECT_EQ(b.CPUs, 2);
  EXPECT_EQ(b.MemoryMB, 64);
  EXPECT_EQ(b.Datastore, "Lab_DS1");
  EXPECT_EQ(b.Host, "Lab_C0_H1");
  EXPECT_EQ(NamesOf(lab.Hosts), (std::vector<std::string>{"h-a", "h-b"}));
  EXPECT_EQ(NamesOf(lab.Hosts[0].VMs), (std::vector<std::string>{"h-a_VM0", "h-a_VM1"}));
  // "poweredOn" of a cluster or host is its VMs' default; a VM's own wins.
  EXPECT_FALSE(b.PoweredOn);
  EXPECT_TRUE(lab.Hosts[0].VMs[1].PoweredOn);
  const std::vector<ModelVM>& mixed = m.Datacenters[1].Clusters[0].VMs;
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_TRUE(mixed[0].PoweredOn);
  EXPECT_FALSE(mixed[1].PoweredOn);
  EXPECT_TRUE(mixed[2].PoweredOn);

  // The benchmark's shape in one line.
  Model big = test::Must(ParseModel(
      R"({"datacenters": [{"datastores": 4, "clusters": [{"hosts": 8, "vms": 250}, {"hosts": 8, "vms": 250}]},
                          {"datastores": 4, "clusters": [{"hosts": 8, "vms": 250}, {"hosts": 8, "vms": 250}]}]})"));
  size_t vms = 0;
  for (const auto& dc : big.Datacenters) {
    for (const auto& cl : dc.Clusters) vms += cl.VMs.size();
  }
  EXPECT_EQ(vms, 1000u);
  EXPECT_EQ(big.Datacenters[1].Clusters[1].VMs[249].Name, "DC1_C1_VM249");
}

TEST(ModelFile, BadModelsAreRefusedNamingTheEntry) {
  struct Case {
    std::string json, error;
  };
  const std::vector<Case> cases = {
      {"{", "not JSON: "},
      {"[]", "the model is not a JSON object"},
      {R"({"datacentres": 1})", "the model: unknown member \"datacentres\""},
      {R"({"datacenters": "x"})", "datacenters: neither a count nor a list"},
      {R"({"datacenters": -1})", "datacenters: count -1 is not from 0 to 100000"},
      {R"({"datacenters": 100001})", "datacenters: count 100001 is not from 0 to 100000"},
      {R"({"datacenters": [7]})", "datacenters[0]: neither a name nor an object"},
      {R"({"datacenters": [{"name": 7}]})", "datacenters[0]: \"name\" is not a text"},
      {R"({"datacenters": [{"clusterz": 1}]})", "datacenters[0]: unknown member \"clusterz\""},
      {R"({"datacenters": ["a", "a"]})", "datacenters[1]: name \"a\" is taken by datacenters[0]"},
      {R"({"datacenters": [""]})", "datacenters[0]: empty name"},
      {R"({"datacenters": [".."]})", "datacenters[0]: name \"..\" is not allowed"},
      {R"({"datacenters": ["a/b"]})", "datacenters[0]: name \"a/b\" holds a character that is not allowed"},
      {R"({"datacenters": [{"datastores": ["x\\y"]}]})",
       "datacenters[0].datastores[0]: name \"x\\y\" holds a character that is not allowed"},
      {R"({"datacenters": [{"hosts": 1, "datastores": ["[ds]"]}]})",
       "datacenters[0].datastores[0]: name \"[ds]\" holds"},
      {R"({"datacenters": [{"hosts": ["a\nb"]}]})", "datacenters[0].hosts[0]: name \"a\nb\" holds"},
      {"{\"datacenters\": [\"" + std::string(81, 'x') + "\"]}", "datacenters[0]: name longer than 80 bytes"},
      {R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": [{"cpus": -1}]}], "datastores": 1}]})",
       "datacenters[0].clusters[0].vms[0]: \"cpus\" is not a whole number from 0 to 768"},
      {R"({"datacenters": [{"portgroups": [{"vlan": 4096}], "hosts": 1}]})",
       "datacenters[0].portgroups[0]: \"vlan\" is not a whole number from 0 to 4095"},
      {R"({"datacenters": [{"hosts": [{"poweredOn": 1}]}]})", "datacenters[0].hosts[0]: \"poweredOn\" is not true or false"},
      {R"({"datacenters": [{"clusters": [{"ha": "on"}]}]})", "datacenters[0].clusters[0]: \"ha\" is not true or false"},
      {R"({"datacenters": [{"clusters": [{"drs": 0}]}]})", "datacenters[0].clusters[0]: \"drs\" is not true or false"},
      {R"({"datacenters": [{"hosts": [{"vms": [{"host": "h"}]}]}]})",
       "datacenters[0].hosts[0].vms[0]: unknown member \"host\""},
      {R"({"datacenters": [{"clusters": ["x"], "hosts": ["x"]}]})",
       "datacenters[0].hosts[0]: name \"x\" is taken by datacenters[0].clusters[0]"},
      {R"({"datacenters": [{"clusters": [{"hosts": ["h"]}], "hosts": ["h"]}]})",
       "datacenters[0].hosts[0]: name \"h\" is taken by datacenters[0].clusters[0].hosts[0]"},
      {R"({"datacenters": [{"datastores": 1, "clusters": [{"hosts": 1, "vms": ["v"]}], "hosts": [{"vms": ["v"]}]}]})",
       "datacenters[0].hosts[0].vms[0]: name \"v\" is taken by datacenters[0].clusters[0].vms[0]"},
      {R"({"datacenters": [{"datastores": 1}]})", "datacenters[0] \"DC0\": datastores need a host in the datacenter"},
      {R"({"datacenters": [{"portgroups": 1}]})", "datacenters[0] \"DC0\": port groups need a host in the datacenter"},
      {R"({"datacenters": [{"clusters": [{"hosts": 1, "vms": 1}]}]})",
       "datacenters[0].clusters[0].vms[0] \"DC0_C0_VM0\": the datacenter has no datastore for it"},
      {R"({"datacenters": [{"datastores": 1, "clusters": [{"vms": 1}]}]})",
       "datacenters[0].clusters[0].vms[0] \"DC0_C0_VM0\": the cluster has no host for it"},
      {R"({"datacenters": [{"datastores": 1, "clusters": [{"hosts": 1, "vms": [{"datastore": "nope"}]}]}]})",
       "datacenters[0].clusters[0].vms[0] \"DC0_C0_VM0\": datastore \"nope\" is not a datastore of datacenters[0] "
       "\"DC0\""},
      {R"({"datacenters": [{"datastores": 1, "hosts": ["s"], "clusters": [{"hosts": 1, "vms": [{"host": "s"}]}]}]})",
       "datacenters[0].clusters[0].vms[0] \"DC0_C0_VM0\": host \"s\" is not a host of datacenters[0].clusters[0] "
       "\"DC0_C0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m = ParseModel(c.json);
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Message().starts_with(c.error)) << m.error().Message();
  }
}

TEST(ModelFile, ReadModelFileNamesThePath) {
  test::TempDir dir;
  std::string path = (dir.path() / "model.json").string();
  auto missing = ReadModelFile(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with(path + ": ")) << missing.error().Message();
  WriteText(path, R"({"datacenters": [{"name": "a", "x": 1}]})");
  auto bad = ReadModelFile(path);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), path + ": datacenters[0]: unknown member \"x\"");
  WriteText(path, R"({"datacenters": 3})");
  EXPECT_EQ(test::Must(ReadModelFile(path)).Datacenters.size(), 3u);
}

// Builds in process on a fresh inventory, datastores below a root of the test's own.
class ModelBuildTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    before = DatastoreRoot();
    test::MustOk(SetDatastoreRoot(root.path().string()));
  }
  // The root is the process's: the other tests find the one they had.
  void TearDown() override {
    test::MustOk(SetDatastoreRoot(before));
    SimTest::TearDown();
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  static std::vector<MOR> Children(const MOR& folder) { return RefList(Mo(folder), "ChildEntity"); }
  // The names of a list of entities.
  static std::vector<std::string> Names(const std::vector<MOR>& refs) {
    std::vector<std::string> out;
    for (const MOR& r : refs) out.push_back(Registry::entityName(*Map().Get(r)));
    return out;
  }
  // The datacenter of that name.
  static MOR Datacenter(std::string_view name) {
    ObjectPtr dc = Map().FindByName(name, Children(kRootFolderRef));
    return dc ? dc->Reference() : MOR{};
  }

  test::TempDir root;
  std::string before;
};

TEST_F(ModelBuildTest, DatacentersAreMadeInFileOrder) {
  Model m = test::Must(ParseModel(R"({"datacenters": ["east", "west", {}]})"));
  ModelTotals t = test::Must(BuildModel(m));
  EXPECT_EQ(t.Datacenters, 3u);
  EXPECT_EQ(t.String(), "3 datacenters, 0 clusters, 0 hosts, 0 datastores, 0 port groups, 0 VMs");
  std::vector<std::string> names;
  for (const MOR& ref : RefList(Map().Get(kRootFolderRef)->Mo(), "ChildEntity")) {
    ObjectPtr dc = Map().Get(ref);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ref.Type, "Datacenter");
    names.push_back(Text(dc->Mo(), "Name"));
    EXPECT_FALSE(RefField(dc->Mo(), "VmFolder").Value.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"east", "west", "DC2"}));
}

TEST_F(ModelBuildTest, StandaloneHostsShareTheDatacentersDatastoresAndPortGroups) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"name": "Lab", "datastores": ["fast", "slow"],
      "portgroups": ["Web", {"name": "Db", "vlan": 7}], "hosts": ["h-a", "h-b"]}]})"));
  ModelTotals t = test::Must(BuildModel(m));
  EXPECT_EQ(t.String(), "1 datacenters, 0 clusters, 2 hosts, 2 datastores, 2 port groups, 0 VMs");

  MOR dc = Datacenter("Lab");
  ASSERT_FALSE(dc.Value.empty());
  std::vector<MOR> computes = Children(RefField(Mo(dc), "HostFolder"));
  EXPECT_EQ(Names(computes), (std::vector<std::string>{"h-a", "h-b"}));
  std::vector<MOR> stores = Children(RefField(Mo(dc), "DatastoreFolder"));
  EXPECT_EQ(Names(stores), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(RefList(Mo(dc), "Datastore"), stores);
  for (const MOR& cr : computes) {
    std::vector<MOR> hosts = RefList(Mo(cr), "Host");
    ASSERT_EQ(hosts.size(), 1u);
    // Every host mounts every datastore of its datacenter: one datastore each, not one per host.
    EXPECT_EQ(RefList(Mo(hosts[0]), "Datastore"), stores) << hosts[0].String();
    EXPECT_EQ(RefList(Mo(cr), "Datastore"), stores) << cr.String();
  }
  // Each datastore is a private directory of its own below the root.
  for (std::string_view name : {"fast", "slow"}) {
    std::string dir = root.path().string() + "/Lab/" + std::string(name);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // The port groups' networks are the datacenter's, beside its default network.
  std::vector<std::string> networks = Names(Children(RefField(Mo(dc), "NetworkFolder")));
  EXPECT_EQ(networks, (std::vector<std::string>{"VM Network", "Web", "Db"}));
}

TEST_F(ModelBuildTest, ClustersHostsAndVMsArePlacedAsTheModelSays) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"name": "Lab", "datastores": 2,
      "clusters": [{"name": "C0", "hosts": 2, "vms": 4},
                   {"name": "C1", "hosts": ["x", "y"], "poweredOn": true, "vms": [{"name": "pinned", "host": "y", "datastore": "Lab_DS0",
                                                              "cpus": 2, "memoryMB": 64, "guestId": "otherGuest"}]}],
      "hosts": [{"name": "edge", "vms": 1}]}]})"));
  ModelTotals t = test::Must(BuildModel(m));
  EXPECT_EQ(t.String(), "1 datacenters, 2 clusters, 5 hosts, 2 datastores, 0 port groups, 6 VMs");

  MOR dc = Datacenter("Lab");
  MOR hostFolder = RefField(Mo(dc), "HostFolder");
  std::vector<MOR> computes = Children(hostFolder);
  EXPECT_EQ(Names(computes), (std::vector<std::string>{"C0", "C1", "edge"}));
  ASSERT_EQ(computes.size(), 3u);
  EXPECT_EQ(computes[0].Type, "ClusterComputeResource");
  std::vector<MOR> c0Hosts = RefList(Mo(computes[0]), "Host");
  EXPECT_EQ(Names(c0Hosts), (std::vector<std::string>{"C0_H0", "C0_H1"}));
  EXPECT_EQ(Names(RefList(Mo(computes[1]), "Host")), (std::vector<std::string>{"x", "y"}));
  std::vector<MOR> stores = Children(RefField(Mo(dc), "DatastoreFolder"));
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(RefList(Mo(computes[0]), "Datastore"), stores);

  // The VMs in the datacenter's VM folder, in model order; each in its compute resource's root
  // pool, on its host, on its datastore (the datastores in turn over the datacenter, the hosts in
  // turn over the cluster).
  std::vector<MOR> vms = Children(RefField(Mo(dc), "VmFolder"));
  EXPECT_EQ(Names(vms), (std::vector<std::string>{"C0_VM0", "C0_VM1", "C0_VM2", "C0_VM3", "pinned", "edge_VM0"}));
  ASSERT_EQ(vms.size(), 6u);
  struct Want {
    MOR compute;
    std::string host, datastore;
  };
  const std::vector<Want> want = {
      {computes[0], "C0_H0", "Lab_DS0"}, {computes[0], "C0_H1", "Lab_DS1"}, {computes[0], "C0_H0", "Lab_DS0"},
      {computes[0], "C0_H1", "Lab_DS1"}, {computes[1], "y", "Lab_DS0"},     {computes[2], "edge", "Lab_DS0"},
  };
  for (size_t i = 0; i < vms.size(); ++i) {
    SCOPED_TRACE(Registry::entityName(*Map().Get(vms[i])));
    const xml::Value& vm = Mo(vms[i]);
    MOR pool = RefField(vm, "ResourcePool");
    EXPECT_EQ(pool, RefField(Mo(want[i].compute), "ResourcePool"));
    std::vector<MOR> poolVms = RefList(Mo(pool), "Vm");
    EXPECT_NE(std::find(poolVms.begin(), poolVms.end(), vms[i]), poolVms.end());
    const xml::Value* host = valueAt(vm, {"Runtime", "Host"});
    ASSERT_NE(host, nullptr);
    MOR hostRef = MOR::ReadSlots(*host);
    EXPECT_EQ(Registry::entityName(*Map().Get(hostRef)), want[i].host);
    std::vector<MOR> hostVms = RefList(Mo(hostRef), "Vm");
    EXPECT_NE(std::find(hostVms.begin(), hostVms.end(), vms[i]), hostVms.end());
    EXPECT_EQ(Names(RefList(vm, "Datastore")), std::vector<std::string>{want[i].datastore});
    std::string name = Registry::entityName(*Map().Get(vms[i]));
    EXPECT_EQ(textAt(vm, {"Config", "Files", "VmPathName"}), fmt::format("[{}] {}/{}.holcfg", want[i].datastore, name, name));
    EXPECT_TRUE(std::filesystem::is_regular_file(
        fmt::format("{}/Lab/{}/{}/{}.holcfg", root.path().string(), want[i].datastore, name, name)));
  }
  // Only C1's VM was powered on.
  for (size_t i = 0; i < vms.size(); ++i) {
    EXPECT_EQ(textAt(Mo(vms[i]), {"Runtime", "PowerState"}), i == 4 ? "poweredOn" : "poweredOff") << i;
  }
  const xml::Value& pinned = Mo(vms[4]);
  EXPECT_EQ(textAt(pinned, {"Config", "GuestId"}), "otherGuest");
  const xml::Value* cpus = valueAt(pinned, {"Config", "Hardware", "NumCPU"});
  const xml::Value* memory = valueAt(pinned, {"Config", "Hardware", "MemoryMB"});
  ASSERT_TRUE(cpus != nullptr && memory != nullptr);
  EXPECT_EQ(cpus->Int(), 2);
  EXPECT_EQ(memory->Int(), 64);
}

// A cluster's high availability is off and its load balancing on unless the model says otherwise.
TEST_F(ModelBuildTest, ClustersTakeTheirHighAvailabilityAndLoadBalancing) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"clusters": [{"name": "plain"}, {"name": "ready", "ha": true},
      {"name": "manual", "ha": true, "drs": false}]}]})"));
  (void)test::Must(BuildModel(m));
  std::vector<MOR> clusters = Children(RefField(Mo(Datacenter("DC0")), "HostFolder"));
  ASSERT_EQ(clusters.size(), 3u);
  struct Want {
    bool ha, drs;
    std::string behavior;
  };
  const Want want[] = {{false, true, "fullyAutomated"}, {true, true, "fullyAutomated"}, {true, false, ""}};
  for (size_t i = 0; i < clusters.size(); ++i) {
    SCOPED_TRACE(Registry::entityName(*Map().Get(clusters[i])));
    const xml::Value* cfg = HeldField(Mo(clusters[i]), "ConfigurationEx");
    ASSERT_NE(cfg, nullptr);
    const xml::Value* ha = valueAt(*cfg, {"WardisConfig", "Enabled"});
    const xml::Value* drs = valueAt(*cfg, {"LoadwiseConfig", "Enabled"});
    ASSERT_TRUE(ha != nullptr && drs != nullptr);
    EXPECT_EQ(ha->Bool(), want[i].ha);
    EXPECT_EQ(drs->Bool(), want[i].drs);
    EXPECT_EQ(textAt(*cfg, {"LoadwiseConfig", "DefaultVmBehavior"}), want[i].behavior);
  }
}

TEST_F(ModelBuildTest, FailuresNameTheModelEntryAndTheMethod) {
  struct Case {
    std::string json;
    std::function<void(const std::string& root)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"datacenters": [{"hosts": 1, "portgroups": [{"name": "p", "vswitch": "vSwitch9"}]}]})", nullptr,
       "datacenters[0].portgroups[0] \"p\": AddPortGroup: NotFound"},
      {R"({"datacenters": [{"hosts": 1, "portgroups": ["VM Network"]}]})", nullptr,
       "datacenters[0].portgroups[0] \"VM Network\": AddPortGroup: DuplicateName (name \"VM Network\")"},
      // Every directory name a VM may take is there, the last with the configuration file in it.
      {R"({"datacenters": [{"name": "F", "datastores": ["s"], "hosts": [{"vms": ["a", "v", "b"]}]}]})",
       [](const std::string& r) {
         std::filesystem::create_directories(r + "/F/s/v");
         for (int i = 0; i <= 1023; ++i) std::filesystem::create_directory(fmt::format("{}/F/s/v ({})", r, i));
         WriteText(r + "/F/s/v (1023)/v.holcfg", "");
       },
       "datacenters[0].hosts[0].vms[1] \"v\": CreateVM_Task: FileAlreadyExists"},
      {R"({"datacenters": [{"name": "D", "hosts": 1, "datastores": 1}]})",
       [](const std::string& r) { WriteText(r + "/D", "not a directory"); },
       "datacenters[0] \"D\": {root}/D: exists and is not a directory"},
      {R"({"datacenters": [{"name": "E", "hosts": 1, "datastores": ["x"]}]})",
       [](const std::string& r) {
         std::filesystem::create_directory(r + "/E");
         std::filesystem::create_directory_symlink("/", r + "/E/x");
       },
       "datacenters[0].datastores[0] \"x\": {root}/E/x: exists and is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    BuildInventory();
    test::TempDir dir;
    test::MustOk(SetDatastoreRoot(dir.path().string()));
    if (c.prepare) c.prepare(dir.path().string());
    auto built = BuildModel(test::Must(ParseModel(c.json)));
    ASSERT_FALSE(built.has_value());
    std::string want = c.error;
    if (size_t at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, dir.path().string());
    EXPECT_TRUE(built.error().Message().starts_with(want)) << built.error().Message();
    // No task of the build outlives it.
    for (const ObjectPtr& obj : Map().AllReference("Task")) {
      auto task = std::dynamic_pointer_cast<Task>(obj);
      ASSERT_NE(task, nullptr);
      std::string state;
      Map().WithLock(*Context::New(), *task, [&] { state = task->Info().State; });
      EXPECT_TRUE(state == "success" || state == "error") << task->Reference().String() << " " << state;
    }
  }
}

TEST(ModelFile, SwitchesAndStoragePoliciesExpandToNamedEntries) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"hosts": 1, "switches": [
      {"name": "Core", "portgroups": ["Web", {"name": "Db", "ports": 16, "vlan": 30}, {}]},
      {"hosts": false, "portgroups": 2}, {}]}],
      "storagePolicies": ["Gold", {"description": "cheap", "category": "RESOURCE", "resourceType": "STORAGE"}]})"));
  const ModelDatacenter& dc = m.Datacenters[0];
  ASSERT_EQ(dc.Switches.size(), 3u);
  EXPECT_EQ(NamesOf(dc.Switches), (std::vector<std::string>{"Core", "DC0_DVS1", "DC0_DVS2"}));
  const ModelSwitch& core = dc.Switches[0];
  EXPECT_TRUE(core.Hosts);  // the datacenter's hosts join unless "hosts" is false
  EXPECT_FALSE(dc.Switches[1].Hosts);
  EXPECT_EQ(NamesOf(core.PortGroups), (std::vector<std::string>{"Web", "Db", "Core_PG2"}));
  EXPECT_EQ(core.PortGroups[1].Where, "datacenters[0].switches[0].portgroups[1]");
  EXPECT_EQ(core.PortGroups[1].Ports, 16);
  EXPECT_EQ(core.PortGroups[1].VlanId, 30);
  EXPECT_EQ(core.PortGroups[0].Ports, 0);
  EXPECT_EQ(NamesOf(dc.Switches[1].PortGroups), (std::vector<std::string>{"DC0_DVS1_PG0", "DC0_DVS1_PG1"}));
  EXPECT_TRUE(dc.Switches[2].PortGroups.empty());
  ASSERT_EQ(m.StoragePolicies.size(), 2u);
  EXPECT_EQ(NamesOf(m.StoragePolicies), (std::vector<std::string>{"Gold", "Policy1"}));
  EXPECT_EQ(m.StoragePolicies[0].Category, "REQUIREMENT");
  EXPECT_EQ(m.StoragePolicies[0].ResourceType, "STORAGE");
  EXPECT_EQ(m.StoragePolicies[1].Category, "RESOURCE");
  EXPECT_EQ(m.StoragePolicies[1].Description, "cheap");
  EXPECT_EQ(m.StoragePolicies[1].Label(), "storagePolicies[1] \"Policy1\"");

  struct Case {
    std::string json, error;
  };
  const std::vector<Case> cases = {
      {R"({"datacenters": [{"switches": [{"uplinks": 2}]}]})", "datacenters[0].switches[0]: unknown member \"uplinks\""},
      {R"({"datacenters": [{"switches": [{"hosts": 1}]}]})", "datacenters[0].switches[0]: \"hosts\" is not true or false"},
      {R"({"datacenters": [{"switches": [{"portgroups": [{"ports": 8193}]}]}]})",
       "datacenters[0].switches[0].portgroups[0]: \"ports\" is not a whole number from 0 to 8192"},
      {R"({"datacenters": [{"switches": [{"portgroups": [{"vlan": 4095}]}]}]})",
       "datacenters[0].switches[0].portgroups[0]: \"vlan\" is not a whole number from 0 to 4094"},
      {R"({"datacenters": [{"hosts": 1, "portgroups": ["n"], "switches": ["n"]}]})",
       "datacenters[0].switches[0]: name \"n\" is taken by datacenters[0].portgroups[0]"},
      {R"({"datacenters": [{"switches": [{"name": "a", "portgroups": ["p"]}, {"portgroups": ["p"]}]}]})",
       "datacenters[0].switches[1].portgroups[0]: name \"p\" is taken by datacenters[0].switches[0].portgroups[0]"},
      {R"({"storagePolicies": ["x", "x"]})", "storagePolicies[1]: name \"x\" is taken by storagePolicies[0]"},
      {R"({"storagePolicies": [{"rules": []}]})", "storagePolicies[0]: unknown member \"rules\""},
      {R"({"storagePolicies": [{"description": 1}]})", "storagePolicies[0]: \"description\" is not a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto bad = ParseModel(c.json);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().Message().starts_with(c.error)) << bad.error().Message();
  }
  // Overlay segments may share a name: two switches both carry "LATTIX-seg".
  EXPECT_TRUE(ParseModel(R"({"datacenters": [{"switches": [{"portgroups": ["LATTIX-seg"]}, {"portgroups": ["LATTIX-seg"]}]}]})")
                  .has_value());
}

TEST_F(ModelBuildTest, SwitchesAreJoinedByTheHostsAndCarryTheirPortGroups) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"name": "Lab", "hosts": ["h-a", "h-b"], "switches": [
      {"name": "Core", "portgroups": ["Web", {"name": "Db", "ports": 16, "vlan": 30}]},
      {"name": "Lone", "hosts": false}]}]})"));
  ModelTotals t = test::Must(BuildModel(m));
  EXPECT_EQ(t.String(),
            "1 datacenters, 0 clusters, 2 hosts, 0 datastores, 0 port groups, 0 VMs, 2 distributed switches, "
            "2 distributed port groups, 0 storage policies");

  MOR dc = Datacenter("Lab");
  std::vector<MOR> hosts;
  for (const MOR& cr : Children(RefField(Mo(dc), "HostFolder"))) {
    for (const MOR& h : RefList(Mo(cr), "Host")) hosts.push_back(h);
  }
  ASSERT_EQ(hosts.size(), 2u);
  std::vector<MOR> nets = Children(RefField(Mo(dc), "NetworkFolder"));
  ObjectPtr core = Map().FindByName("Core", nets);
  ObjectPtr lone = Map().FindByName("Lone", nets);
  ASSERT_NE(core, nullptr);
  ASSERT_NE(lone, nullptr);
  EXPECT_EQ(core->Reference().Type, "DistributedVirtualSwitch");
  EXPECT_EQ(RefList(*valueAt(core->Mo(), {"Summary"}), "HostMember"), hosts);
  EXPECT_TRUE(RefList(*valueAt(lone->Mo(), {"Summary"}), "HostMember").empty());
  // The switch's port groups: its uplink port group, then the model's, each in the network folder.
  std::vector<MOR> pgs = RefList(core->Mo(), "Portgroup");
  ASSERT_EQ(pgs.size(), 3u);
  EXPECT_EQ(Names(pgs),
            (std::vector<std::string>{"Core-DVUplinks" + core->Reference().Value.substr(3), "Web", "Db"}));
  for (const MOR& pg : pgs) {
    SCOPED_TRACE(pg.String());
    EXPECT_NE(std::find(nets.begin(), nets.end(), pg), nets.end());
    EXPECT_EQ(RefList(Mo(pg), "Host"), hosts);
  }
  const xml::Value* ports = valueAt(Mo(pgs[2]), {"Config", "NumPorts"});
  ASSERT_NE(ports, nullptr);
  EXPECT_EQ(ports->Int(), 16);
  const xml::Value* vlan = valueAt(Mo(pgs[2]), {"Config", "DefaultPortConfig", "Vlan", "VlanId"});
  ASSERT_NE(vlan, nullptr);
  EXPECT_EQ(vlan->Int(), 30);
}

TEST_F(ModelBuildTest, StoragePoliciesGoToTheEmbeddersFunction) {
  Model m = test::Must(ParseModel(R"({"datacenters": 1, "storagePolicies": ["Gold", {"name": "Bad"}, "Never"]})"));
  // Without a function the simulator serves no storage policies: the model is refused.
  auto none = BuildModel(m);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "storagePolicies[0] \"Gold\": the simulator serves no storage policies");

  BuildInventory();
  std::vector<std::string> made;
  ModelBuildOptions opts;
  opts.StoragePolicy = [&](const ModelStoragePolicy& p) -> Status {
    if (p.Name == "Bad") return platform::errors::Failf("refused");
    made.push_back(p.Name + "/" + p.Category + "/" + p.ResourceType);
    return {};
  };
  auto built = BuildModel(m, opts);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().Message(), "storagePolicies[1] \"Bad\": refused");
  EXPECT_EQ(made, std::vector<std::string>{"Gold/REQUIREMENT/STORAGE"});

  BuildInventory();
  made.clear();
  Model ok = test::Must(ParseModel(R"({"datacenters": 1, "storagePolicies": 2})"));
  ModelTotals t = test::Must(BuildModel(ok, opts));
  EXPECT_EQ(t.StoragePolicies, 2u);
  EXPECT_EQ(made, (std::vector<std::string>{"Policy0/REQUIREMENT/STORAGE", "Policy1/REQUIREMENT/STORAGE"}));
}

}  // namespace
}  // namespace model_file_test
}  // namespace zt::trelkit::simulator
