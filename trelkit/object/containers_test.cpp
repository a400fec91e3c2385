// Folders, datacenters, compute resources and clusters against the simulator, on the inventory
// of every entity kind (inventory_test.h).
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/network.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/object/recorded_test.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace containers_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

const Context bg = Context::Background();

// The inventory of every kind, with every call of the client recorded.
class ContainersTest : public sim::invtest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    rec = wrappertest::Record(client);
  }

  size_t Sent(std::string_view method) const { return wrappertest::SentCount(*rec, method); }

  std::shared_ptr<wrappertest::Recorder> rec;
};

// The reference and wrapper kind of one child.
struct Child {
  MOR ref;
  bool kind;  // the wrapper has the kind that the type name asks for
};

template <class W>
Child ChildOf(const object::Reference& r) {
  auto w = std::dynamic_pointer_cast<const W>(r);
  return {r->Reference(), w != nullptr && typeid(*r) == typeid(W) && w->InventoryPath.empty()};
}

TEST_F(ContainersTest, ChildrenKeepTheServerOrderAndTheirKinds) {
  std::vector<object::Reference> root = test::Must(NewRootFolder(client).Children(bg));
  ASSERT_EQ(root.size(), 3u);
  std::vector<Child> got = {ChildOf<VirtualMachine>(root[0]), ChildOf<Folder>(root[1]), ChildOf<Datacenter>(root[2])};
  std::vector<MOR> want = {inv->vmA, inv->f1, inv->dc};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].ref, want[i]) << i;
    EXPECT_TRUE(got[i].kind) << i;
  }

  std::vector<object::Reference> net = test::Must(NewFolder(client, inv->netFolder).Children(bg));
  ASSERT_EQ(net.size(), 4u);
  EXPECT_TRUE(ChildOf<Network>(net[0]).kind);
  EXPECT_TRUE(ChildOf<OpaqueNetwork>(net[1]).kind);
  EXPECT_TRUE(ChildOf<DistributedVirtualPortgroup>(net[2]).kind);
  EXPECT_TRUE(ChildOf<BrannixDistributedVirtualSwitch>(net[3]).kind);
  EXPECT_EQ(net[3]->Reference(), inv->dvs);

  std::vector<object::Reference> ds = test::Must(NewFolder(client, inv->dsFolder).Children(bg));
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_TRUE(ChildOf<Datastore>(ds[0]).kind);
  auto pod = std::dynamic_pointer_cast<const StoragePod>(ds[1]);
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod->Reference(), inv->pod);  // the pod's folder is the pod itself
  std::vector<object::Reference> inPod = test::Must(pod->Children(bg));
  ASSERT_EQ(inPod.size(), 1u);
  EXPECT_EQ(inPod[0]->Reference(), inv->ds2);

  std::vector<object::Reference> host = test::Must(NewFolder(client, inv->hostFolder).Children(bg));
  ASSERT_EQ(host.size(), 2u);
  EXPECT_TRUE(ChildOf<ClusterComputeResource>(host[0]).kind);
  EXPECT_TRUE(ChildOf<ComputeResource>(host[1]).kind);

  // An empty folder: no children and no error.
  Folder empty = test::Must(NewRootFolder(client).CreateFolder(bg, "empty"));
  EXPECT_TRUE(empty.InventoryPath.empty());
  EXPECT_TRUE(test::Must(empty.Children(bg)).empty());
}

TEST_F(ContainersTest, ChildrenOfAKindWithoutWrapperAreLeftOut) {
  auto ctx = sim::Context::New();
  sim::Map().AppendReference(*ctx, *sim::Map().Get(inv->f1), "ChildEntity", {MOR{"HostProfile", "hp-1"}});
  sim::Map().AppendReference(*ctx, *sim::Map().Get(inv->f1), "ChildEntity", {inv->vmA});

  std::vector<object::Reference> got = test::Must(NewFolder(client, inv->f1).Children(bg));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->Reference(), inv->vmB);
  EXPECT_EQ(got[1]->Reference(), inv->vmA);
}

TEST_F(ContainersTest, DatacenterFoldersLieDirectlyBelowTheRoot) {
  Datacenter dc = NewDatacenter(client, inv->dc);
  dc.SetInventoryPath("/f1/deeper/dc");  // plays no part
  rec->Clear();
  DatacenterFolders f = test::Must(dc.Folders(bg));
  EXPECT_EQ(Sent("RetrieveProperties"), 1u);
  struct Case {
    const Folder& got;
    MOR ref;
    std::string path;
  } cases[] = {
      {f.VmFolder, inv->vmFolder, "/dc/vm"},
      {f.HostFolder, inv->hostFolder, "/dc/host"},
      {f.DatastoreFolder, inv->dsFolder, "/dc/datastore"},
      {f.NetworkFolder, inv->netFolder, "/dc/network"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.Reference(), c.ref) << c.path;
    EXPECT_EQ(c.got.InventoryPath, c.path);
  }

  // A datacenter made in a sub-folder is named by the server's name alone.
  Folder sub = test::Must(NewRootFolder(client).CreateFolder(bg, "sub"));
  std::optional<Datacenter> lab = test::Must(sub.CreateDatacenter(bg, "Lab"));
  ASSERT_TRUE(lab);
  EXPECT_TRUE(lab->InventoryPath.empty());
  DatacenterFolders lf = test::Must(lab->Folders(bg));
  EXPECT_EQ(lf.VmFolder.InventoryPath, "/Lab/vm");
  EXPECT_EQ(lf.HostFolder.InventoryPath, "/Lab/host");
  EXPECT_EQ(lf.DatastoreFolder.InventoryPath, "/Lab/datastore");
  EXPECT_EQ(lf.NetworkFolder.InventoryPath, "/Lab/network");
  EXPECT_EQ(test::Must(lf.VmFolder.ObjectName(bg)), "vm");
}

TEST_F(ContainersTest, HostsTakeTheResourcePathAndTheirNames) {
  struct Case {
    std::string resource, host;
  } cases[] = {
      {"/dc/host/cl", "/dc/host/cl/h1"},
      {"", "h1"},
      {"/dc//host/./cl/", "/dc/host/cl/h1"},
      {"/dc/host/x/../cl", "/dc/host/cl/h1"},
      {"dc/host/cl", "dc/host/cl/h1"},
  };
  for (const Case& c : cases) {
    ClusterComputeResource cl = NewClusterComputeResource(client, inv->cl);
    cl.SetInventoryPath(c.resource);
    rec->Clear();
    std::vector<HostSystem> hosts = test::Must(cl.Hosts(bg));
    EXPECT_EQ(Sent("RetrieveProperties"), 2u) << c.resource;
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].Reference(), inv->h1);
    EXPECT_EQ(hosts[0].InventoryPath, c.host) << c.resource;
  }

  // A cluster without hosts: one retrieval, an empty list.
  Folder hostFolder = NewFolder(client, inv->hostFolder);
  std::optional<ClusterComputeResource> empty =
      test::Must(hostFolder.CreateCluster(bg, "c-empty", xml::Value::Zero(tdesc::ClusterConfigSpecEx)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Reference().Type, "ClusterComputeResource");
  empty->SetInventoryPath("/dc/host/c-empty");
  rec->Clear();
  EXPECT_TRUE(test::Must(empty->Hosts(bg)).empty());
  EXPECT_EQ(Sent("RetrieveProperties"), 1u);
  // Its configuration is the one kind the management API gives clusters.
  types::ClusterConfigInfoEx conf = test::Must(empty->Configuration(bg));
  (void)conf;

  // A compute resource of a single host.
  std::vector<HostSystem> single = test::Must(NewComputeResource(client, inv->cr).Hosts(bg));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].InventoryPath, "h2");
  EXPECT_EQ(test::Must(NewComputeResource(client, inv->cr).ResourcePool(bg)).Reference(), inv->rp2);
}

TEST_F(ContainersTest, CreatedObjectsComeBackAsTheirWrappers) {
  Folder root = NewRootFolder(client);
  std::optional<Datacenter> dc = test::Must(root.CreateDatacenter(bg, "made"));
  ASSERT_TRUE(dc);
  EXPECT_EQ(test::Must(dc->ObjectName(bg)), "made");
  DatacenterFolders f = test::Must(dc->Folders(bg));
  StoragePod pod = test::Must(f.DatastoreFolder.CreateStoragePod(bg, "pod1"));
  EXPECT_EQ(pod.Reference().Type, "StoragePod");
  EXPECT_EQ(test::Must(pod.ObjectName(bg)), "pod1");
  std::vector<object::Reference> children = test::Must(f.DatastoreFolder.Children(bg));
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<const StoragePod>(children[0]));

  // The server's fault comes back unchanged: f1 holds no datacenters.
  auto refused = NewFolder(client, inv->f1).CreateDatacenter(bg, "no");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsSoapFault(refused.error())) << refused.error().Message();

  // A cluster spec of the wrong kind is refused before anything is sent.
  rec->Clear();
  auto wrong = f.HostFolder.CreateCluster(bg, "c1", xml::Value::Zero(tdesc::ClusterConfigSpec));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "CreateClusterEx.Spec: ClusterConfigSpec is not a ClusterConfigSpecEx");
  EXPECT_TRUE(rec->Methods().empty());
}

}  // namespace
}  // namespace containers_test
}  // namespace zt::trelkit::object
