// A destroyed host leaves every list that named it: its cluster's hosts, its datastore's mounts,
// its distributed switch's members and port groups, container views and the search index; a
// collector watching through a view sees it leave; a standalone host takes its compute resource.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/object/network.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/search_index.h"
#include "trelkit/simulator/datastore_test.h"
#include "trelkit/simulator/updates_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/view/view.h"

namespace zt::trelkit::simulator {
namespace host_destroy_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using pctest::Obj;
using pctest::Paths;
using pctest::Spec;
using pctest::Traversal;
using Refs = std::vector<MOR>;
using dstest::Mo;

const zt::Context kBg = zt::Context::Background();

class HostDestroyTest : public Watching<dstest::DatastoreFixture> {
 protected:
  MOR Cluster(std::string name) {
    xml::Value req = Request(tdesc::CreateClusterEx, hostFolder);
    req.FieldByName("Name")->SetStr(std::move(name));
    return RefField(test::Must(Call(mdesc::CreateClusterExBody, req)), "Returnval");
  }
  MOR ClusterHost(const MOR& cluster, std::string name) {
    xml::Value req = Request(tdesc::AddHost_Task, cluster);
    req.FieldByName("Spec")->FieldByName("HostName")->SetStr(std::move(name));
    req.FieldByName("AsConnected")->SetBool(true);
    types::TaskInfo info = TaskOf(Call(mdesc::AddHost_TaskBody, req));
    EXPECT_EQ(info.State, "success");
    return MOR::ReadSlots(HeldOf(info.Result));
  }
  // A distributed switch with one port group, hosts as members.
  MOR Switch(const Refs& hosts) {
    xml::Value config = xml::Value::Zero(tdesc::DVSConfigSpec);
    config.FieldByName("Name")->SetStr("dvs-1");
    xml::Value spec = xml::Value::Zero(tdesc::DVSCreateSpec);
    AssignValue(*spec.FieldByName("ConfigSpec"), config);
    types::TaskInfo made = TaskOf(object::NewFolder(client, netFolder).CreateDVS(kBg, spec));
    MOR sw = MOR::ReadSlots(HeldOf(made.Result));
    EXPECT_TRUE(test::Eventually([&] { return RefList(Mo(sw), "Portgroup").size() == 1; }));
    xml::Value members = xml::Value::Zero(tdesc::BrannixDVSConfigSpec);
    for (const MOR& h : hosts) {
      xml::Value m = xml::Value::Zero(tdesc::DistributedVirtualSwitchHostMemberConfigSpec);
      m.FieldByName("Operation")->SetStr("add");
      SetRefField(m, "Host", h);
      AssignValue(members.FieldByName("Host")->AppendZero(), m);
    }
    EXPECT_EQ(TaskOf(object::NewDistributedVirtualSwitch(client, sw).Reconfigure(kBg, members)).State, "success");
    return sw;
  }
  static Refs Mounts(const MOR& ds) {
    Refs out;
    for (const xml::Value& m : Field(Mo(ds), "Host")->Items()) out.push_back(RefField(HeldOf(m), "Key"));
    return out;
  }
  static Refs Members(const MOR& sw) { return RefList(RecordAt(Mo(sw), "Summary"), "HostMember"); }
  std::string Uuid(const MOR& host) const { return textAt(Mo(host), {"Summary", "Hardware", "Uuid"}); }
  types::TaskInfo DestroyHost(const MOR& host) { return TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, host))); }
};

TEST_F(HostDestroyTest, AClusterHostLeavesEveryList) {
  MOR cl = Cluster("cl");
  MOR hc = ClusterHost(cl, "c1.zeltor.test");
  MOR other = ClusterHost(cl, "c2.zeltor.test");
  MOR ds = test::Must(CreateLocal(hc, "ds-c1", Dir("ds-c1")));
  MOR sw = Switch({hc, other});
  MOR pg = RefList(Mo(sw), "Portgroup").front();
  ASSERT_TRUE(Has(Lists(cl, "Host"), hc));
  ASSERT_TRUE(Has(Mounts(ds), hc));
  ASSERT_TRUE(Has(Members(sw), hc));
  ASSERT_TRUE(Has(Lists(pg, "Host"), hc));
  const std::string uuid = Uuid(hc);
  object::SearchIndex si = object::NewSearchIndex(client);
  ASSERT_TRUE(test::Must(si.FindByUuid(kBg, nullptr, uuid, false)));

  view::Manager views = view::NewManager(client);
  const std::string kinds[] = {"HostSystem"};
  view::ContainerView cv = test::Must(views.CreateContainerView(kBg, kRootFolderRef, kinds, true));
  test::Must(NewFilter(Spec({Paths("HostSystem", {"name"})},
                            {Obj(cv.Reference(), {Traversal("view", "ContainerView", "view")}, true)})));
  ASSERT_TRUE(test::Must(Next()));

  // The cluster's figures before, and the host's share of them.
  struct Figure {
    std::string cluster, host;
    int64_t before, share;
  };
  std::vector<Figure> figures = {{"NumHosts", "", 0, 1},
                                 {"NumEffectiveHosts", "", 0, 1},
                                 {"TotalCpu", "CpuMhz", 0, 0},
                                 {"EffectiveCpu", "CpuMhz", 0, 0},
                                 {"TotalMemory", "MemorySize", 0, 0},
                                 {"NumCpuCores", "NumCpuCores", 0, 0},
                                 {"NumCpuThreads", "NumCpuThreads", 0, 0}};
  for (Figure& f : figures) {
    f.before = RecordAt(Mo(cl), "Summary." + f.cluster).Int();
    if (!f.host.empty()) f.share = RecordAt(Mo(hc), "Summary.Hardware." + f.host).Int();
    ASSERT_GT(f.share, 0) << f.cluster;
  }

  EXPECT_EQ(DestroyHost(hc).State, "success");
  EXPECT_EQ(Map().Get(hc), nullptr);
  EXPECT_EQ(Lists(cl, "Host"), Refs{other});
  for (const Figure& f : figures) {
    EXPECT_EQ(RecordAt(Mo(cl), "Summary." + f.cluster).Int(), f.before - f.share) << f.cluster;
  }
  EXPECT_FALSE(Has(Mounts(ds), hc));
  EXPECT_EQ(Members(sw), Refs{other});
  EXPECT_EQ(Lists(pg, "Host"), Refs{other});
  xml::Value viewRec = xml::Value::Zero(trel25::mo::desc::ContainerView);
  test::MustOk(cv.Properties(kBg, cv.Reference(), {"view"}, trel25::mo::Destination::Record(viewRec)));
  EXPECT_FALSE(Has(RefList(viewRec, "View"), hc));
  EXPECT_TRUE(Has(RefList(viewRec, "View"), other));
  EXPECT_EQ(test::Must(si.FindByUuid(kBg, nullptr, uuid, false)), nullptr);
  EXPECT_EQ(test::Must(si.FindByInventoryPath(kBg, "dc1/host/cl/c1.zeltor.test")), nullptr);
  // The collector watching through the view sees it leave.
  std::optional<Change> left;
  for (int i = 0; i < 5 && !left; ++i) {
    std::optional<xml::Value> us = test::Must(Next());
    if (!us) continue;
    kept.push_back(std::move(*us));
    std::vector<Change> cs = ChangesOf(kept.back(), hc);
    if (!cs.empty()) left = cs.front();
  }
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kind, "leave");
  // Lists about the other host are untouched.
  EXPECT_TRUE(Has(Lists(cl, "Host"), other));
}

TEST_F(HostDestroyTest, AStandaloneHostTakesItsComputeResource) {
  MOR cr = ComputeResource(h1);
  MOR pool = RefField(Mo(cr), "ResourcePool");
  MOR ds = test::Must(CreateLocal(h1, "ds-h1", Dir("ds-h1")));
  ASSERT_TRUE(Has(Lists(hostFolder, "ChildEntity"), cr));
  EXPECT_EQ(DestroyHost(h1).State, "success");
  EXPECT_EQ(Map().Get(h1), nullptr);
  EXPECT_EQ(Map().Get(cr), nullptr);
  EXPECT_EQ(Map().Get(pool), nullptr);
  EXPECT_FALSE(Has(Lists(hostFolder, "ChildEntity"), cr));
  EXPECT_TRUE(Mounts(ds).empty());
}

}  // namespace
}  // namespace host_destroy_test
}  // namespace zt::trelkit::simulator
