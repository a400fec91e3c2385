// Network wrappers against the simulator's inventory of every entity kind, and the operations the
// simulator does not serve against the scripted SOAP peer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/network.h"
#include "trelkit/object/recorded_test.h"
#include "trelkit/object/reference.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/search_index.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/xferlink/lease.h"

namespace zt::trelkit::object {
namespace network_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

const Context bg = Context::Background();

class NetworkTest : public sim::invtest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    auto ctx = sim::Context::New();
    // A port group of the switch, an opaque network with its summary, one with a plain summary
    // and a port group whose switch the caller cannot see.
    // A network's "name" is its own field beside the entity's (the inventory sets only the latter).
    Set(*ctx, inv->net1, "name", Text("net1"));
    Set(*ctx, inv->dvs, "uuid", Text("50 2a 7e 11-de ad be ef"));
    Set(*ctx, inv->pg, "key", Text("dvportgroup-7"));
    Set(*ctx, inv->pg, "config.distributedVirtualSwitch", inv->dvs.ToValue());
    xml::Value opaque = xml::Value::Zero(tdesc::OpaqueNetworkSummary);
    opaque.FieldByName("Name")->SetStr("on1");
    opaque.FieldByName("OpaqueNetworkId")->SetStr("ls-1234");
    opaque.FieldByName("OpaqueNetworkType")->SetStr("brannix.LogicalSwitch");
    Set(*ctx, inv->on1, "summary", opaque);
    on2 = sim::invtest::InFolder(*ctx, inv->netFolder, sim::invtest::NewEntityOf("OpaqueNetwork", "on2"));
    Set(*ctx, on2, "summary", xml::Value::Zero(tdesc::NetworkSummary));
    hidden = sim::invtest::InFolder(*ctx, inv->netFolder,
                                    sim::invtest::NewEntityOf("DistributedVirtualPortgroup", "pg1"));
    Set(*ctx, hidden, "key", Text("dvportgroup-9"));

    rec = wrappertest::Record(client);
  }

  static xml::Value Text(std::string s) { return xml::Value::OfStr(xml::stringType, std::move(s)); }
  static void Set(sim::Context& ctx, const MOR& ref, std::string path, xml::Value v) {
    sim::Map().AtomicUpdate(ctx, *sim::Map().Get(ref),
                            {types::PropertyChange{std::move(path), "assign", std::move(v)}});
  }

  // The network wrapper of ref's kind with that inventory path, as the network interface.
  std::shared_ptr<const NetworkReference> Net(const MOR& ref, std::string path = "") const {
    if (ref.Type == "Network") return With<Network>(ref, path);
    if (ref.Type == "OpaqueNetwork") return With<OpaqueNetwork>(ref, path);
    if (ref.Type == "DistributedVirtualPortgroup") return With<DistributedVirtualPortgroup>(ref, path);
    if (ref.Type == "DistributedVirtualSwitch") return With<DistributedVirtualSwitch>(ref, path);
    if (ref.Type == "BrannixDistributedVirtualSwitch")
      return With<BrannixDistributedVirtualSwitch>(ref, path);
    return nullptr;
  }
  template <class W>
  std::shared_ptr<const NetworkReference> With(const MOR& ref, std::string path) const {
    auto w = std::make_shared<W>(client, ref);
    w->SetInventoryPath(std::move(path));
    return w;
  }

  MOR on2, hidden;
  std::shared_ptr<wrappertest::Recorder> rec;
};

TEST_F(NetworkTest, CardBackingsOfEachNetworkKind) {
  // What NewReference makes of every network kind attaches cards.
  for (const object::Reference& r : test::Must(NewFolder(client, inv->netFolder).Children(bg))) {
    auto n = std::dynamic_pointer_cast<const NetworkReference>(r);
    ASSERT_TRUE(n) << r->Reference().String();
    EXPECT_EQ(n->Reference(), r->Reference());
  }

  auto net = Net(inv->net1);
  ASSERT_TRUE(net);
  xml::Value b = test::Must(net->EthernetCardBackingInfo(bg));
  EXPECT_TRUE(types::IsExactly(b, tdesc::VirtualEthernetCardNetworkBackingInfo));
  EXPECT_EQ(b.FieldByName("DeviceName")->Str(), "net1");
  EXPECT_TRUE(b.FieldByName("Network")->IsNil());

  auto on = Net(inv->on1);
  ASSERT_TRUE(on);
  b = test::Must(on->EthernetCardBackingInfo(bg));
  EXPECT_TRUE(types::IsExactly(b, tdesc::VirtualEthernetCardOpaqueNetworkBackingInfo));
  EXPECT_EQ(b.FieldByName("OpaqueNetworkId")->Str(), "ls-1234");
  EXPECT_EQ(b.FieldByName("OpaqueNetworkType")->Str(), "brannix.LogicalSwitch");

  // The port backing: the switch's uuid and the group's key, read in two retrievals, no port.
  auto pg = Net(inv->pg);
  ASSERT_TRUE(pg);
  rec->Clear();
  b = test::Must(pg->EthernetCardBackingInfo(bg));
  EXPECT_EQ(rec->Methods(), (std::vector<std::string>{"RetrieveProperties", "RetrieveProperties"}));
  EXPECT_TRUE(types::IsExactly(b, tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo));
  const xml::Value& port = *b.FieldByName("Port");
  EXPECT_EQ(port.FieldByName("SwitchUuid")->Str(), "50 2a 7e 11-de ad be ef");
  EXPECT_EQ(port.FieldByName("PortgroupKey")->Str(), "dvportgroup-7");
  EXPECT_EQ(port.FieldByName("PortKey")->Str(), "");
  EXPECT_EQ(port.FieldByName("ConnectionCookie")->Int(), 0);
}

TEST_F(NetworkTest, CardBackingFailuresNameTheObject) {
  struct Case {
    std::string name;
    MOR ref;
    std::string path;
    std::string message;
    size_t calls;
  } cases[] = {
      {"hidden switch, path", hidden, "/dc/network/pg1",
       "failed to create EthernetCardBackingInfo for /dc/network/pg1: System.Read privilege required for "
       "config.distributedVirtualSwitch",
       1},
      {"hidden switch, no path", hidden, "",
       "failed to create EthernetCardBackingInfo for DistributedVirtualPortgroup:" + hidden.Value +
           ": System.Read privilege required for config.distributedVirtualSwitch",
       1},
      {"plain summary", on2, "/dc/network/on2",
       "OpaqueNetwork:" + on2.Value +
           " @ /dc/network/on2 unsupported network summary type: *types.NetworkSummary",
       1},
      {"switch", MOR{"DistributedVirtualSwitch", "dvs-1"}, "",
       "type DistributedVirtualSwitch (DistributedVirtualSwitch:dvs-1) cannot be used for "
       "EthernetCardBackingInfo",
       0},
      {"own switch", inv->dvs, "/dc/network/dvs",
       "type BrannixDistributedVirtualSwitch (/dc/network/dvs) cannot be used for EthernetCardBackingInfo",
       0},
  };
  for (const Case& c : cases) {
    auto net = Net(c.ref, c.path);
    ASSERT_TRUE(net) << c.name;
    EXPECT_EQ(net->GetInventoryPath(), c.path) << c.name;
    rec->Clear();
    auto b = net->EthernetCardBackingInfo(bg);
    ASSERT_FALSE(b.has_value()) << c.name;
    EXPECT_EQ(b.error().Message(), c.message) << c.name;
    EXPECT_EQ(rec->Methods().size(), c.calls) << c.name;
  }

  // The opaque network's summary fails as its backing does.
  OpaqueNetwork plain = NewOpaqueNetwork(client, on2);
  auto summary = plain.Summary(bg);
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().Message(),
            "OpaqueNetwork:" + on2.Value + " unsupported network summary type: *types.NetworkSummary");
  xml::Value good = test::Must(NewOpaqueNetwork(client, inv->on1).Summary(bg));
  EXPECT_TRUE(types::IsExactly(good, tdesc::OpaqueNetworkSummary));
}

// ---- against the scripted peer ----

class ScriptedTest : public peertest::WrapperPeerTest {};

TEST_F(ScriptedTest, CreatesWhoseAnswerHoldsNoResultGiveNone) {
  peer_->Expect(peer::Call("CreateDatacenter", peer::SoapReply("")));
  peer_->Expect(peer::Call("CreateClusterEx", peer::SoapReply("")));
  Folder root = NewRootFolder(c);
  EXPECT_FALSE(test::Must(root.CreateDatacenter(bg, "dc")).has_value());
  EXPECT_FALSE(
      test::Must(root.CreateCluster(bg, "c", xml::Value::Zero(tdesc::ClusterConfigSpecEx))).has_value());

  // A fault is still the server's fault.
  peer_->Expect(
      peer::Call("CreateDatacenter",
                 peer::FaultReply({.string = "taken", .detail = peer::FaultDetail("DuplicateName")})));
  auto refused = root.CreateDatacenter(bg, "dc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::DuplicateName)) << refused.error().Message();
}

TEST_F(ScriptedTest, FindAllKeepsTheServerOrderAndLeavesOutUnknownKinds) {
  AnswerWith(
      "FindAllByUuid",
      "<returnval type=\"VirtualMachine\">vm-2</returnval><returnval type=\"Alarm\">alarm-1</returnval>"
      "<returnval type=\"HostSystem\">host-9</returnval>");
  Answer("FindAllByUuid");
  AnswerWith("FindByInventoryPath", "<returnval type=\"Alarm\">alarm-1</returnval>");
  SearchIndex si(c, MOR{"SearchIndex", "SearchIndex"});
  std::vector<object::Reference> got = test::Must(si.FindAllByUuid(bg, nullptr, "u-1", true));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->Reference(), (MOR{"VirtualMachine", "vm-2"}));
  EXPECT_EQ(got[1]->Reference(), (MOR{"HostSystem", "host-9"}));
  EXPECT_EQ(LastBody().find("instanceUuid"), std::string::npos);

  EXPECT_TRUE(test::Must(si.FindAllByUuid(bg, nullptr, "u-2", false, false)).empty());
  EXPECT_NE(LastBody().find("<instanceUuid>false</instanceUuid>"), std::string::npos) << LastBody();

  // A single found object of a kind without wrapper is an error, not a crash.
  auto odd = si.FindByInventoryPath(bg, "dc/alarm");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(), "Unknown managed entity: Alarm");
}

TEST_F(ScriptedTest, SwitchOperations) {
  AnswerWith("FetchDVPorts",
             "<returnval><key>10</key><config/><dvsUuid>u-1</dvsUuid><portgroupKey>pg-1</portgroupKey>"
             "<conflict>false</conflict><connectionCookie>7</connectionCookie></returnval>"
             "<returnval><key>11</key><config/><dvsUuid>u-1</dvsUuid><conflict>false</conflict></returnval>");
  AnswerWith("ReconfigureDvs_Task", "<returnval type=\"Task\">task-1</returnval>");
  AnswerWith("AddDVPortgroup_Task", "<returnval type=\"Task\">task-2</returnval>");
  AnswerWith("ReconfigureDVPort_Task", "<returnval type=\"Task\">task-3</returnval>");
  AnswerWith("ReconfigureDVPortgroup_Task", "<returnval type=\"Task\">task-4</returnval>");

  DistributedVirtualSwitch dvs =
      NewDistributedVirtualSwitch(c, MOR{"BrannixDistributedVirtualSwitch", "dvs-1"});
  types::DistributedVirtualSwitchPortCriteria crit;
  crit.PortgroupKey = {"pg-1"};
  std::vector<types::DistributedVirtualPort> ports = test::Must(dvs.FetchDVPorts(bg, crit));
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].Key, "10");
  EXPECT_EQ(ports[0].PortgroupKey, "pg-1");
  EXPECT_EQ(ports[0].ConnectionCookie, 7);
  EXPECT_EQ(ports[1].Key, "11");
  EXPECT_NE(LastBody().find("<portgroupKey>pg-1</portgroupKey>"), std::string::npos) << LastBody();

  xml::Value dvsSpec = xml::Value::Zero(tdesc::DVSConfigSpec);
  dvsSpec.FieldByName("Name")->SetStr("renamed");
  EXPECT_EQ(test::Must(dvs.Reconfigure(bg, dvsSpec)).Reference(), (MOR{"Task", "task-1"}));
  EXPECT_NE(LastBody().find("<name>renamed</name>"), std::string::npos) << LastBody();

  xml::Value pgSpec = xml::Value::Zero(tdesc::DVPortgroupConfigSpec);
  pgSpec.FieldByName("Name")->SetStr("pg-new");
  std::vector<xml::Value> pgs = {pgSpec, pgSpec};
  EXPECT_EQ(test::Must(dvs.AddPortgroup(bg, pgs)).Reference(), (MOR{"Task", "task-2"}));
  std::string body = LastBody();
  size_t first = body.find("<name>pg-new</name>");
  ASSERT_NE(first, std::string::npos) << body;
  EXPECT_NE(body.find("<name>pg-new</name>", first + 1), std::string::npos) << body;

  std::vector<xml::Value> portSpecs = {xml::Value::Zero(tdesc::DVPortConfigSpec)};
  portSpecs[0].FieldByName("Key")->SetStr("10");
  EXPECT_EQ(test::Must(dvs.ReconfigureDVPort(bg, portSpecs)).Reference(), (MOR{"Task", "task-3"}));
  EXPECT_NE(LastBody().find("<key>10</key>"), std::string::npos) << LastBody();

  EXPECT_EQ(test::Must(NewDistributedVirtualPortgroup(c, MOR{"DistributedVirtualPortgroup", "pg-1"})
                           .Reconfigure(bg, pgSpec))
                .Reference(),
            (MOR{"Task", "task-4"}));

  // A spec of another kind is refused before anything is sent.
  size_t sent = peer_->RequestCount();
  auto wrong = dvs.Reconfigure(bg, pgSpec);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(),
            "ReconfigureDvs_Task.Spec: DVPortgroupConfigSpec is not a DVSConfigSpec");
  EXPECT_EQ(peer_->RequestCount(), sent);
}

// The request element and one piece of it that each operation the simulator does not serve
// sends, and the result it makes of the answer.
TEST_F(ScriptedTest, OperationsTheSimulatorDoesNotServe) {
  auto answer = [](std::string_view type, std::string_view value) {
    return fmt::format("<returnval type=\"{}\">{}</returnval>", type, value);
  };
  Folder folder = NewFolder(c, MOR{"Folder", "group-v3"});
  ClusterComputeResource cl = NewClusterComputeResource(c, MOR{"ClusterComputeResource", "domain-c7"});
  ResourcePool pool = NewResourcePool(c, MOR{"ResourcePool", "resgroup-8"});
  VirtualApp kitbox = NewVirtualApp(c, MOR{"VirtualApp", "resgroup-v9"});
  HostSystem host = NewHostSystem(c, MOR{"HostSystem", "host-5"});
  std::vector<HostSystem> hosts = {NewHostSystem(c, MOR{"HostSystem", "host-1"}), host};
  xml::Value vmSpec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  vmSpec.FieldByName("Name")->SetStr("child-vm");
  xml::Value kitboxSpec = xml::Value::Zero(tdesc::KitboxConfigSpec);
  xml::Value importSpec = xml::Value::Zero(tdesc::VirtualMachineImportSpec);
  xml::Value resSpec = xml::Value::Zero(tdesc::ResourceConfigSpec);

  struct Case {
    std::string method;
    std::string answer;  // inside the response element
    std::function<Result<MOR>()> call;
    MOR want;
    std::vector<std::string> sent;    // pieces of the request body, in order
    std::vector<std::string> absent;  // pieces it must not hold
  };
  auto task = [](Result<Task> t) -> Result<MOR> {
    if (!t) return std::unexpected(t.error());
    return t->Reference();
  };
  Case cases[] = {
      {"CreateDVS_Task",
       answer("Task", "task-1"),
       [&] { return task(folder.CreateDVS(bg, xml::Value::Zero(tdesc::DVSCreateSpec))); },
       {"Task", "task-1"},
       {"<spec"},
       {}},
      {"RegisterVM_Task",
       answer("Task", "task-2"),
       [&] { return task(folder.RegisterVM(bg, "[ds1] a/a.holcfg", "", true, &pool)); },
       {"Task", "task-2"},
       {"<path>[ds1] a/a.holcfg</path>", "<asTemplate>true</asTemplate>", ">resgroup-8</pool>"},
       {"<name", "<host"}},
      {"MoveInto_Task",
       answer("Task", "task-3"),
       [&] { return task(cl.MoveInto(bg, hosts)); },
       {"Task", "task-3"},
       {">host-1</host>", ">host-5</host>"},
       {}},
      {"ImportKitbox",
       answer("HttpXferlinkLease", "lease-1"),
       [&]() -> Result<MOR> {
         ZT_TRY(xferlink::Lease l, pool.ImportKitbox(bg, importSpec, &folder));
         return l.Reference();
       },
       {"HttpXferlinkLease", "lease-1"},
       {"VirtualMachineImportSpec", ">group-v3</folder>"},
       {"<host"}},
      {"CreateKitbox",
       answer("VirtualApp", "resgroup-v10"),
       [&]() -> Result<MOR> {
         ZT_TRY(VirtualApp made, pool.CreateKitbox(bg, "app", resSpec, kitboxSpec));
         return made.Reference();
       },
       {"VirtualApp", "resgroup-v10"},
       {"<name>app</name>", "<resSpec", "<configSpec"},
       {"<vmFolder"}},
      {"CreateChildVM_Task",
       answer("Task", "task-4"),
       [&] { return task(kitbox.CreateChildVM(bg, vmSpec, &host)); },
       {"Task", "task-4"},
       {"<name>child-vm</name>", ">host-5</host>"},
       {}},
      {"UpdateKitboxConfig",
       "",
       [&]() -> Result<MOR> {
         ZT_CHECK(kitbox.UpdateConfig(bg, kitboxSpec));
         return MOR{};
       },
       {},
       {"<spec"},
       {}},
      {"PowerOnKitbox_Task",
       answer("Task", "task-5"),
       [&] { return task(kitbox.PowerOn(bg)); },
       {"Task", "task-5"},
       {">resgroup-v9</_this>"},
       {}},
      {"PowerOffKitbox_Task",
       answer("Task", "task-6"),
       [&] { return task(kitbox.PowerOff(bg, true)); },
       {"Task", "task-6"},
       {"<force>true</force>"},
       {}},
      {"SuspendKitbox_Task",
       answer("Task", "task-7"),
       [&] { return task(kitbox.Suspend(bg)); },
       {"Task", "task-7"},
       {},
       {}},
      {"CloneKitbox_Task",
       answer("Task", "task-8"),
       [&] {
         return task(kitbox.Clone(bg, "copy", pool.Reference(), xml::Value::Zero(tdesc::KitboxCloneSpec)));
       },
       {"Task", "task-8"},
       {"<name>copy</name>", ">resgroup-8</target>", "<spec"},
       {}},
  };
  for (Case& cs : cases)
    AnswerWith(cs.method, cs.answer);
  for (Case& cs : cases) {
    Result<MOR> got = cs.call();
    ASSERT_TRUE(got.has_value()) << cs.method << ": " << got.error().Message();
    EXPECT_EQ(*got, cs.want) << cs.method;
    std::string body = LastBody();
    size_t at = 0;
    for (const std::string& piece : cs.sent) {
      size_t found = body.find(piece, at);
      EXPECT_NE(found, std::string::npos) << cs.method << ": " << piece << " in " << body;
      if (found != std::string::npos) at = found;
    }
    for (const std::string& piece : cs.absent)
      EXPECT_EQ(body.find(piece), std::string::npos) << cs.method << ": " << piece;
  }
}

TEST_F(ScriptedTest, PlacementsGiveTheServersAnswer) {
  AnswerWith(
      "PlaceVmsXCluster",
      "<returnval><placementInfos><vmName>a</vmName>"
      "<recommendation><key>r-1</key><type>V1</type><time>2024-03-05T14:07:09Z</time><rating>5</rating>"
      "<reason>xvmotionPlacement</reason><reasonText>ok</reasonText></recommendation></placementInfos>"
      "</returnval>");
  AnswerWith("PlaceVm",
             "<returnval><recommendations><key>r-2</key>"
             "<type>V1</type><time>2024-03-05T14:07:09Z</time><rating>4</rating><reason>x</reason>"
             "<reasonText>y</reasonText></recommendations></returnval>");
  types::PlaceVmsXClusterSpec spec;
  spec.ResourcePools = {MOR{"ResourcePool", "resgroup-8"}};
  types::PlaceVmsXClusterResult placed = test::Must(NewRootFolder(c).PlaceVmsXCluster(bg, spec));
  ASSERT_EQ(placed.PlacementInfos.size(), 1u);
  EXPECT_EQ(placed.PlacementInfos[0].VmName, "a");
  EXPECT_NE(LastBody().find(">resgroup-8</resourcePools>"), std::string::npos) << LastBody();

  ClusterComputeResource cl = NewClusterComputeResource(c, MOR{"ClusterComputeResource", "domain-c7"});
  xml::Value result = test::Must(cl.PlaceVm(bg, xml::Value::Zero(tdesc::PlacementSpec)));
  ASSERT_TRUE(types::IsExactly(result, tdesc::PlacementResult));
  ASSERT_EQ(result.FieldByName("Recommendations")->Items().size(), 1u);
  EXPECT_EQ(result.FieldByName("Recommendations")->Items()[0].FieldByName("Key")->Str(), "r-2");
}

}  // namespace
}  // namespace network_test
}  // namespace zt::trelkit::object
