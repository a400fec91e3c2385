// Distributed switches over HTTPS through the project's folder and switch wrappers: creation with
// the uplink port group, port groups (duplicate names, "LATTIX-" segments, port keys), host
// membership with its in-use refusal, the manager's port group lookup, destroy, and opaque networks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/support/support.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/network.h"
#include "trelkit/object/task.h"
#include "trelkit/simulator/distributed_virtual_switch.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::dvs_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using Refs = std::vector<MOR>;

const xml::Value& MoOf(const MOR& ref) { return Map().Get(ref)->Mo(); }

class DvsTest : public HostTest {
 protected:
  // The simulated task behind a wrapper's task, waited for.
  static types::TaskInfo Wait(const Result<object::Task>& t) { return TaskOf(t); }
  static const xml::Value& FaultOfTask(const types::TaskInfo& info) {
    static const xml::Value none;
    return info.Error ? HeldOf(info.Error->Fault) : none;
  }

  // CreateDVS_Task of a switch named name in the network folder; its reference.
  MOR CreateSwitch(const std::string& name) {
    xml::Value config = xml::Value::Zero(tdesc::DVSConfigSpec);
    config.FieldByName("Name")->SetStr(name);
    xml::Value spec = xml::Value::Zero(tdesc::DVSCreateSpec);
    AssignValue(*spec.FieldByName("ConfigSpec"), config);
    types::TaskInfo info = Wait(object::NewFolder(client, netFolder).CreateDVS(zt::Context::Background(), spec));
    EXPECT_EQ(info.State, "success");
    MOR ref = MOR::ReadSlots(HeldOf(info.Result));
    // The uplink port group's task is not awaited by the switch's.
    EXPECT_TRUE(test::Eventually([&] { return RefList(MoOf(ref), "Portgroup").size() == 1; }));
    return ref;
  }

  static xml::Value PortgroupSpec(const std::string& name, int32_t ports = 0) {
    xml::Value s = xml::Value::Zero(tdesc::DVPortgroupConfigSpec);
    s.FieldByName("Name")->SetStr(name);
    s.FieldByName("NumPorts")->SetInt(ports);
    s.FieldByName("Type")->SetStr("earlyBinding");
    return s;
  }

  types::TaskInfo AddPortgroups(const MOR& sw, const std::vector<xml::Value>& specs) {
    return Wait(object::NewDistributedVirtualSwitch(client, sw).AddPortgroup(zt::Context::Background(), specs));
  }

  types::TaskInfo Member(const MOR& sw, const std::string& op, const MOR& host) {
    xml::Value member = xml::Value::Zero(tdesc::DistributedVirtualSwitchHostMemberConfigSpec);
    member.FieldByName("Operation")->SetStr(op);
    SetRefField(member, "Host", host);
    xml::Value spec = xml::Value::Zero(tdesc::BrannixDVSConfigSpec);
    AssignValue(spec.FieldByName("Host")->AppendZero(), member);
    return Wait(object::NewDistributedVirtualSwitch(client, sw).Reconfigure(zt::Context::Background(), spec));
  }

  static std::vector<std::string> Names(const Refs& refs) {
    std::vector<std::string> out;
    for (const MOR& r : refs) out.push_back(Registry::entityName(*Map().Get(r)));
    return out;
  }
  static bool Has(const Refs& refs, const MOR& r) { return std::find(refs.begin(), refs.end(), r) != refs.end(); }
};

TEST_F(DvsTest, CreateGivesTheUplinkPortgroupAndListsTheSwitchInTheDatacenter) {
  MOR sw = CreateSwitch("dswitch");
  EXPECT_EQ(sw.Type, "DistributedVirtualSwitch");
  EXPECT_TRUE(sw.Value.starts_with("dvs-"));
  const xml::Value& mo = MoOf(sw);
  EXPECT_EQ(Text(mo, "Uuid"), newUUID("dswitch"));
  EXPECT_EQ(RecordAt(mo, "Config").Type(), &tdesc::BrannixDVSConfigInfo);
  EXPECT_EQ(Text(RecordAt(mo, "Summary.ProductInfo"), "ForwardingClass"), "etherswitch");

  Refs pgs = RefList(mo, "Portgroup");
  ASSERT_EQ(pgs.size(), 1u);
  std::string uplink = "dswitch-DVUplinks" + sw.Value.substr(3);
  EXPECT_EQ(Names(pgs), std::vector<std::string>{uplink});
  EXPECT_EQ(TextList(RecordAt(mo, "Summary"), "PortgroupName"), std::vector<std::string>{uplink});
  const xml::Value& pg = MoOf(pgs[0]);
  EXPECT_EQ(Text(pg, "Key"), pgs[0].Value);
  EXPECT_EQ(RefField(RecordAt(pg, "Config"), "DistributedVirtualSwitch"), sw);
  EXPECT_EQ(RecordAt(pg, "Config.DefaultPortConfig.Vlan").Type(), &tdesc::BrannixDistributedVirtualSwitchTrunkVlanSpec);

  Refs dcNet = RefList(MoOf(dc), "Network");
  EXPECT_TRUE(Has(dcNet, sw));
  EXPECT_TRUE(Has(dcNet, pgs[0]));

  // A second switch of that name is refused by the task.
  xml::Value config = xml::Value::Zero(tdesc::DVSConfigSpec);
  config.FieldByName("Name")->SetStr("dswitch");
  xml::Value spec = xml::Value::Zero(tdesc::DVSCreateSpec);
  AssignValue(*spec.FieldByName("ConfigSpec"), config);
  types::TaskInfo dup = Wait(object::NewFolder(client, netFolder).CreateDVS(zt::Context::Background(), spec));
  EXPECT_EQ(dup.State, "error");
  EXPECT_EQ(Text(FaultOfTask(dup), "InvalidProperty"), "name");
}

TEST_F(DvsTest, PortgroupsDuplicateNamesLattixSegmentsAndPorts) {
  MOR sw = CreateSwitch("ds");
  types::TaskInfo dup = AddPortgroups(sw, {PortgroupSpec("web", 3), PortgroupSpec("web")});
  EXPECT_EQ(dup.State, "error");
  EXPECT_EQ(FaultOfTask(dup).Type(), &tdesc::DuplicateName);
  Refs pgs = RefList(MoOf(sw), "Portgroup");
  ASSERT_EQ(pgs.size(), 2u);  // the uplink and the first "web"
  EXPECT_EQ(TextList(MoOf(pgs[1]), "PortKeys"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(RecordAt(MoOf(pgs[1]), "Config.Policy").Type(), &tdesc::BrannixDVSPortgroupPolicy);

  // An ordinary name with a logical switch is an overlay port group yet keeps the name check.
  xml::Value ls = PortgroupSpec("web");
  ls.FieldByName("LogicalSwitchUuid")->SetStr("ls-1");
  EXPECT_EQ(FaultOfTask(AddPortgroups(sw, {ls})).Type(), &tdesc::DuplicateName);

  ASSERT_EQ(AddPortgroups(sw, {PortgroupSpec("LATTIX-seg"), PortgroupSpec("LATTIX-seg")}).State, "success");
  pgs = RefList(MoOf(sw), "Portgroup");
  ASSERT_EQ(pgs.size(), 4u);
  std::vector<std::string> uuids, segments;
  for (size_t i = 2; i < 4; ++i) {
    const xml::Value& cfg = RecordAt(MoOf(pgs[i]), "Config");
    EXPECT_EQ(Text(cfg, "BackingType"), "lattix");
    uuids.push_back(Text(cfg, "LogicalSwitchUuid"));
    segments.push_back(Text(cfg, "SegmentId"));
    EXPECT_TRUE(segments.back().starts_with("/infra/segments/vnet_")) << segments.back();
    EXPECT_EQ(segments.back().size(), std::string("/infra/segments/vnet_").size() + 36);
  }
  EXPECT_NE(uuids[0], uuids[1]);
  EXPECT_NE(segments[0], segments[1]);
  EXPECT_EQ(TextList(RecordAt(MoOf(sw), "Summary"), "PortgroupName").size(), 4u);

  // Fetched ports: each port group's key, then its port keys.
  auto ports = test::Must(object::NewDistributedVirtualSwitch(client, sw).FetchDVPorts(zt::Context::Background()));
  std::vector<std::string> keys;
  for (const auto& p : ports) keys.push_back(p.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{pgs[0].Value, pgs[1].Value, "0", "1", "2", pgs[2].Value, pgs[3].Value}));
  EXPECT_EQ(ports[2].DvsUuid, Text(MoOf(sw), "Uuid"));

  // Destroying a port group takes exactly its name out of the switch's list.
  xml::Value destroy = Request(tdesc::Destroy_Task, pgs[1]);
  EXPECT_EQ(TaskOf(Call(mdesc::Destroy_TaskBody, destroy)).State, "success");
  EXPECT_EQ(Map().Get(pgs[1]), nullptr);
  std::vector<std::string> left = TextList(RecordAt(MoOf(sw), "Summary"), "PortgroupName");
  EXPECT_EQ(left, (std::vector<std::string>{"ds-DVUplinks" + sw.Value.substr(3), "LATTIX-seg", "LATTIX-seg"}));
}

TEST_F(DvsTest, HostMembershipAndRemovalWhileAVmUsesAPortgroup) {
  MOR h1 = AddHost("h1.example");
  MOR h2 = AddHost("h2.example");
  MOR sw = CreateSwitch("ds");
  ASSERT_EQ(Member(sw, "add", h1).State, "success");
  EXPECT_EQ(RefList(RecordAt(MoOf(sw), "Summary"), "HostMember"), Refs{h1});
  MOR uplink = RefList(MoOf(sw), "Portgroup")[0];
  EXPECT_TRUE(Has(RefList(MoOf(h1), "Network"), uplink));
  EXPECT_TRUE(Has(RefList(MoOf(*Parent(*Map().Get(h1))), "Network"), uplink));
  EXPECT_EQ(RefList(MoOf(uplink), "Host"), Refs{h1});

  // A port group added later reaches the member host.
  ASSERT_EQ(AddPortgroups(sw, {PortgroupSpec("web")}).State, "success");
  MOR web = RefList(MoOf(sw), "Portgroup")[1];
  EXPECT_TRUE(Has(RefList(MoOf(h1), "Network"), web));
  EXPECT_EQ(RefList(MoOf(web), "Host"), Refs{h1});

  EXPECT_EQ(FaultOfTask(Member(sw, "add", h1)).Type(), &tdesc::AlreadyExists);
  EXPECT_EQ(FaultOfTask(Member(sw, "edit", h1)).Type(), &tdesc::NotSupported);
  EXPECT_EQ(FaultOfTask(Member(sw, "add", MOR{"HostSystem", "host-404"})).Type(), &tdesc::ManagedObjectNotFound);
  EXPECT_EQ(Member(sw, "Add", h2).State, "success");  // not an operation: nothing changes
  EXPECT_EQ(Member(sw, "remove", h2).State, "success");
  EXPECT_EQ(RefList(RecordAt(MoOf(sw), "Summary"), "HostMember"), Refs{h1});

  // A VM of the host on the switch's port group keeps the host in.
  auto vm = std::make_shared<Object>(xml::Value::Zero(*MirrorType("VirtualMachine")));
  Field(vm->Mo(), "Name")->SetStr("vm1");
  Map().Put(vm);
  SetRefList(vm->Mo(), "Network", {web});
  Map().AppendReference(*ctx, *Map().Get(h1), "Vm", {vm->Reference()});
  types::TaskInfo inUse = Member(sw, "remove", h1);
  ASSERT_EQ(FaultOfTask(inUse).Type(), &tdesc::ResourceInUse);
  EXPECT_EQ(Text(FaultOfTask(inUse), "Type"), "DistributedVirtualPortgroup");
  EXPECT_EQ(Text(FaultOfTask(inUse), "Name"), web.Value);

  SetRefList(vm->Mo(), "Network", {});
  EXPECT_EQ(Member(sw, "remove", h1).State, "success");
  EXPECT_TRUE(RefList(RecordAt(MoOf(sw), "Summary"), "HostMember").empty());
}

TEST_F(DvsTest, ManagerLooksUpPortgroupsBySwitchUuidAndKey) {
  MOR sw = CreateSwitch("ds");
  MOR uplink = RefList(MoOf(sw), "Portgroup")[0];
  MOR mgr = ManagerRef("DvSwitchManager");
  auto lookup = [&](std::string uuid, std::string key) {
    xml::Value req = Request(tdesc::DVSManagerLookupDvPortGroup, mgr);
    req.FieldByName("SwitchUuid")->SetStr(std::move(uuid));
    req.FieldByName("PortgroupKey")->SetStr(std::move(key));
    return Call(mdesc::DVSManagerLookupDvPortGroupBody, req);
  };
  Result<xml::Value> found = lookup(Text(MoOf(sw), "Uuid"), uplink.Value);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(RefField(*found, "Returnval"), uplink);
  for (auto [uuid, key] : {std::pair{Text(MoOf(sw), "Uuid"), std::string("dvportgroup-0")},
                           std::pair{std::string("no-such-uuid"), uplink.Value}}) {
    Result<xml::Value> miss = lookup(uuid, key);
    ASSERT_FALSE(miss.has_value());
    EXPECT_EQ(FaultOf(miss.error()).Type(), &tdesc::NotFound);
  }

  // Destroying the switch leaves its port groups registered.
  EXPECT_EQ(TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, sw))).State, "success");
  EXPECT_EQ(Map().Get(sw), nullptr);
  EXPECT_NE(Map().Get(uplink), nullptr);
  EXPECT_FALSE(Has(RefList(MoOf(dc), "Network"), sw));
}

TEST_F(DvsTest, OpaqueNetworksNeedANetworkFolder) {
  xml::Value summary = xml::Value::Zero(tdesc::OpaqueNetworkSummary);
  Folder* net = asFolderMO(Map().Get(netFolder).get());
  test::MustOk(AddOpaqueNetwork(*ctx, *net, summary));
  Refs children = RefList(net->Mo(), "ChildEntity");
  ASSERT_FALSE(children.empty());
  const xml::Value& mo = MoOf(children.back());
  const xml::Value& s = RecordAt(mo, "Summary");
  EXPECT_EQ(Text(s, "OpaqueNetworkType"), "lattix.LogicalSwitch");
  EXPECT_EQ(Text(s, "OpaqueNetworkId").size(), 36u);
  EXPECT_EQ(Text(mo, "NetworkName"), "lattix.LogicalSwitch-" + Text(s, "OpaqueNetworkId"));
  EXPECT_EQ(RefField(s, "Network"), children.back());
  EXPECT_TRUE(s.FieldByName("Accessible")->Bool());

  Folder* vms = asFolderMO(Map().Get(vmFolder).get());
  Status st = AddOpaqueNetwork(*ctx, *vms, summary);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "not a network folder");
}

}  // namespace
}  // namespace zt::trelkit::simulator::dvs_test
