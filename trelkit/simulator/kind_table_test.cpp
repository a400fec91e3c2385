// The table of implemented types: its order, the switch type served by the switch's class, and
// agreement with what the simulator actually makes for a whole model inventory.
#include "trelkit/simulator/kind_table.h"

#include <set>
#include <string>
#include <typeindex>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/distributed_virtual_switch.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/simulator/virtual_machine.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace kind_table_test {
namespace {

TEST(KindTable, OrderNamesAndTheSwitchAlias) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  Init();
  std::span<const SimulatedKind> kinds = Kinds();
  ASSERT_EQ(kinds.size(), 37u);
  EXPECT_EQ(kinds.front().typeName, "AuthorizationManager");
  EXPECT_EQ(kinds[14].typeName, "GuestOperationsManager");
  EXPECT_EQ(kinds[31].typeName, "CorvelPlinthObjectManager");
  EXPECT_EQ(kinds.back().typeName, "BrannixDistributedVirtualSwitch");

  std::set<std::string_view> names;
  for (const SimulatedKind& k : kinds) {
    EXPECT_TRUE(names.insert(k.typeName).second) << k.typeName << " listed twice";
    // Every key is a type of the management API, with its mirror record.
    EXPECT_NE(trel25::mo::Lookup(k.typeName), nullptr) << k.typeName;
  }

  const SimulatedKind* brannix = KindOf("BrannixDistributedVirtualSwitch");
  const SimulatedKind* dvs = KindOf("DistributedVirtualSwitch");
  ASSERT_NE(brannix, nullptr);
  ASSERT_NE(dvs, nullptr);
  EXPECT_EQ(brannix->kind, dvs->kind);
  EXPECT_EQ(brannix->kind, std::type_index(typeid(DistributedVirtualSwitch)));
  EXPECT_EQ(KindOf("VirtualMachine")->kind, std::type_index(typeid(VirtualMachine)));
  EXPECT_EQ(KindOf("VirtualMachineSnapshot"), nullptr);
  EXPECT_EQ(KindOf("virtualmachine"), nullptr);
}

class KindTableModelTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    before = DatastoreRoot();
    test::MustOk(SetDatastoreRoot(root.path().string()));
  }
  void TearDown() override {
    test::MustOk(SetDatastoreRoot(before));
    SimTest::TearDown();
  }
  test::TempDir root;
  std::string before;
};

// Every object of a listed type in a model with clusters, hosts, VMs, datastores, pools and a
// distributed switch is of the class the table names for its type.
TEST_F(KindTableModelTest, TheInventoryIsMadeOfTheListedKinds) {
  Model m = test::Must(ParseModel(R"({"datacenters": [{"datastores": 1,
      "clusters": [{"hosts": 1, "vms": 1}], "hosts": [{"vms": 1}],
      "switches": [{"portgroups": 1}]}]})"));
  test::Must(BuildModel(m));
  std::set<std::string> seen;
  for (const ObjectPtr& obj : Map().AllReference("")) {
    std::string type = obj->Reference().Type;
    const SimulatedKind* k = KindOf(type);
    if (k == nullptr) continue;
    seen.insert(type);
    EXPECT_TRUE(k->is(*obj)) << obj->Reference().String() << " is not of its listed kind";
  }
  for (std::string_view t : {"Folder", "Datacenter", "ClusterComputeResource", "HostSystem", "ResourcePool",
                             "VirtualMachine", "Datastore", "DistributedVirtualSwitch", "DistributedVirtualPortgroup",
                             "PropertyCollector", "SessionManager", "ViewManager", "PerformanceManager"}) {
    EXPECT_TRUE(seen.contains(std::string(t))) << "the model made no " << t;
  }
}

}  // namespace
}  // namespace kind_table_test
}  // namespace zt::trelkit::simulator
