#include "trelkit/simulator/host_network_system.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace host_network_system_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

using Refs = std::vector<MOR>;
using Names = std::vector<std::string>;

class HostNetworkSystemTest : public hosttest::HostManagersTest {
 protected:
  void SetUp() override {
    HostManagersTest::SetUp();
    h = AddHost("h1");
    netFolder = RefField(Mo(dc), "NetworkFolder");
  }

  const xml::Value& Info(const hosttest::TestHost& host) const { return At(Mo(host.networkSystem), "NetworkInfo"); }
  Names Switches(const hosttest::TestHost& host) const { return Texts(Info(host), "Vswitch", "Name"); }
  Names SwitchGroups(const hosttest::TestHost& host, std::string_view sw) const {
    for (const xml::Value* r : Records(Info(host), "Vswitch")) {
      if (Text(*r, "Name") == sw) return TextList(*r, "Portgroup");
    }
    ADD_FAILURE() << "no switch " << sw;
    return {};
  }
  Names PortGroups(const hosttest::TestHost& host) const {
    Names out;
    for (const xml::Value* pg : Records(Info(host), "Portgroup")) out.push_back(Text(At(*pg, "Spec"), "Name"));
    return out;
  }
  Names NetworkNames() const {
    Names out;
    for (const MOR& ref : RefList(Mo(netFolder), "ChildEntity")) out.push_back(Text(Mo(ref), "Name"));
    return out;
  }

  Result<xml::Value> Switch(const xml::TypeDescription& body, const xml::TypeDescription& type,
                            const hosttest::TestHost& host, std::string name) {
    xml::Value req = Request(type, host.networkSystem);
    req.FieldByName("VswitchName")->SetStr(std::move(name));
    return Call(body, req);
  }
  Result<xml::Value> AddSwitch(const hosttest::TestHost& host, std::string name) {
    return Switch(mdesc::AddVirtualSwitchBody, tdesc::AddVirtualSwitch, host, std::move(name));
  }
  Result<xml::Value> RemoveSwitch(const hosttest::TestHost& host, std::string name) {
    return Switch(mdesc::RemoveVirtualSwitchBody, tdesc::RemoveVirtualSwitch, host, std::move(name));
  }
  Result<xml::Value> AddGroup(const hosttest::TestHost& host, std::string name, std::string sw, int vlan = 0) {
    xml::Value spec = xml::Value::Zero(tdesc::HostPortGroupSpec);
    spec.FieldByName("Name")->SetStr(std::move(name));
    spec.FieldByName("VswitchName")->SetStr(std::move(sw));
    spec.FieldByName("VlanId")->SetInt(vlan);
    xml::Value req = Request(tdesc::AddPortGroup, host.networkSystem);
    AssignValue(*req.FieldByName("Portgrp"), spec);
    return Call(mdesc::AddPortGroupBody, req);
  }
  Result<xml::Value> RemoveGroup(const hosttest::TestHost& host, std::string name) {
    xml::Value req = Request(tdesc::RemovePortGroup, host.networkSystem);
    req.FieldByName("PgName")->SetStr(std::move(name));
    return Call(mdesc::RemovePortGroupBody, req);
  }

  // The fault of a refused call: its type, and an empty fault string.
  static xml::Value Refused(const Result<xml::Value>& res, const xml::TypeDescription& fault) {
    if (res.has_value()) {
      ADD_FAILURE() << "not refused";
      return {};
    }
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), fault)) << res.error().Message();
    EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())), "");
    return FaultOf(res.error()).Clone();
  }

  hosttest::TestHost h;
  MOR netFolder;
};

TEST_F(HostNetworkSystemTest, NewSystemHasVSwitch0AndItsOwnCopyOfTheConfiguredPortGroups) {
  EXPECT_EQ(Switches(h), Names{"vSwitch0"});
  EXPECT_EQ(SwitchGroups(h, "vSwitch0"), Names{"VM Network"});
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"}));
  std::vector<const xml::Value*> groups = Records(Info(h), "Portgroup");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Text(*groups[1], "Key"), "key-trelx.host.PortGroup-Management Network");
  EXPECT_TRUE(Mo(h.networkSystem).FieldByName("NetworkConfig")->IsNil());

  // Edits of the system's list never reach the host's configuration.
  test::Must(RemoveGroup(h, "VM Network"));
  const xml::Value& hostNet = At(At(h.host->Mo(), "Config"), "Network");
  EXPECT_EQ(Records(hostNet, "Portgroup").size(), 2u);
  EXPECT_EQ(PortGroups(h), Names{"Management Network"});
}

TEST_F(HostNetworkSystemTest, VirtualSwitchesAreAddedByNameAndRemovedWithoutTheirPortGroups) {
  struct Case {
    std::string_view what;
    bool add;
    std::string name;
    const xml::TypeDescription* fault;  // null: accepted
    Names after;
  };
  const Case cases[] = {
      {"the default switch again", true, "vSwitch0", &tdesc::AlreadyExists, {"vSwitch0"}},
      {"a new switch", true, "vSwitch1", nullptr, {"vSwitch0", "vSwitch1"}},
      {"the new switch again", true, "vSwitch1", &tdesc::AlreadyExists, {"vSwitch0", "vSwitch1"}},
      {"a third one", true, "vSwitch2", nullptr, {"vSwitch0", "vSwitch1", "vSwitch2"}},
      {"no such switch", false, "vSwitch9", &tdesc::NotFound, {"vSwitch0", "vSwitch1", "vSwitch2"}},
      {"the middle one", false, "vSwitch1", nullptr, {"vSwitch0", "vSwitch2"}},
      {"the one listing port groups", false, "vSwitch0", nullptr, {"vSwitch2"}},
  };
  for (const Case& c : cases) {
    Result<xml::Value> res = c.add ? AddSwitch(h, c.name) : RemoveSwitch(h, c.name);
    if (c.fault == nullptr) {
      EXPECT_TRUE(res.has_value()) << c.what << ": " << res.error().Message();
    } else {
      xml::Value f = Refused(res, *c.fault);
      if (c.fault == &tdesc::AlreadyExists) {
        EXPECT_EQ(Text(f, "Name"), c.name) << c.what;
      }
    }
    EXPECT_EQ(Switches(h), c.after) << c.what;
  }
  // A switch added here carries only its name.
  const xml::Value* added = Records(Info(h), "Vswitch").front();
  EXPECT_TRUE(TextList(*added, "Portgroup").empty());
  EXPECT_EQ(Text(*added, "Key"), "");
  // The removed switch's port groups stay, and so do their networks.
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"}));
  EXPECT_EQ(NetworkNames(), Names{"VM Network"});
}

TEST_F(HostNetworkSystemTest, AddPortGroupChecksInOrderAndAFaultChangesNothing) {
  test::Must(AddSwitch(h, "vSwitch1"));
  Refs nets = RefList(Mo(dc), "Network");
  struct Case {
    std::string_view what;
    std::string name, sw;
    const xml::TypeDescription* fault;
  };
  const Case cases[] = {
      {"no name, no switch", "", "nope", &tdesc::InvalidArgument},
      {"no name", "", "vSwitch0", &tdesc::InvalidArgument},
      {"no such switch", "pg1", "nope", &tdesc::NotFound},
      {"the datacenter's network", "VM Network", "vSwitch1", &tdesc::DuplicateName},
  };
  for (const Case& c : cases) {
    xml::Value f = Refused(AddGroup(h, c.name, c.sw), *c.fault);
    if (c.fault == &tdesc::InvalidArgument) {
      EXPECT_EQ(Text(f, "InvalidProperty"), "name") << c.what;
    }
    if (c.fault == &tdesc::DuplicateName) {
      EXPECT_EQ(Text(f, "Name"), c.name);
      EXPECT_EQ(RefField(f, "Object"), nets.front());
    }
    EXPECT_EQ(SwitchGroups(h, "vSwitch0"), Names{"VM Network"}) << c.what;
    EXPECT_TRUE(SwitchGroups(h, "vSwitch1").empty()) << c.what;
    EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"})) << c.what;
    EXPECT_EQ(RefList(Mo(dc), "Network"), nets) << c.what;
  }
}

TEST_F(HostNetworkSystemTest, PortGroupMakesADatacenterNetworkThatAnotherHostCannotTakeAndRemoveUndoesIt) {
  hosttest::TestHost h2 = AddHost("h2");
  Refs netsBefore = RefList(Mo(dc), "Network");
  Refs hostNets = RefList(h.host->Mo(), "Network");
  Refs childrenBefore = RefList(Mo(netFolder), "ChildEntity");

  test::Must(AddGroup(h, "pg1", "vSwitch0", 42));
  EXPECT_EQ(SwitchGroups(h, "vSwitch0"), (Names{"VM Network", "pg1"}));
  std::vector<const xml::Value*> groups = Records(Info(h), "Portgroup");
  ASSERT_EQ(groups.size(), 3u);
  const xml::Value& pg = *groups[2];
  EXPECT_EQ(Text(pg, "Key"), "key-trelx.host.PortGroup-pg1");
  EXPECT_EQ(Text(At(pg, "Spec"), "VswitchName"), "vSwitch0");
  EXPECT_EQ(At(pg, "Spec").FieldByName("VlanId")->Int(), 42);
  EXPECT_EQ(Text(pg, "Vswitch"), "");
  EXPECT_TRUE(Records(pg, "Port").empty());

  // The network: in the folder and the datacenter's list, with a summary, not linked to the host.
  EXPECT_EQ(NetworkNames(), (Names{"VM Network", "pg1"}));
  MOR net = RefList(Mo(netFolder), "ChildEntity").back();
  EXPECT_EQ(net.Type, "Network");
  EXPECT_EQ(Text(Mo(net), "NetworkName"), "pg1");
  EXPECT_EQ(*Parent(*Map().Get(net)), netFolder);
  EXPECT_EQ(RefList(Mo(dc), "Network").back(), net);
  EXPECT_EQ(Text(At(Mo(net), "Summary"), "Name"), "pg1");
  EXPECT_TRUE(RefList(Mo(net), "Host").empty());
  EXPECT_EQ(RefList(h.host->Mo(), "Network"), hostNets);

  // Another host of the datacenter meets the network under that name.
  xml::Value f = Refused(AddGroup(h2, "pg1", "vSwitch0"), tdesc::DuplicateName);
  EXPECT_EQ(RefField(f, "Object"), net);
  EXPECT_EQ(PortGroups(h2), (Names{"VM Network", "Management Network"}));

  test::Must(RemoveGroup(h, "pg1"));
  EXPECT_EQ(SwitchGroups(h, "vSwitch0"), Names{"VM Network"});
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"}));
  EXPECT_EQ(RefList(Mo(netFolder), "ChildEntity"), childrenBefore);
  EXPECT_EQ(RefList(Mo(dc), "Network"), netsBefore);
  EXPECT_EQ(Map().Get(net), nullptr);
  // Now the other host may have it.
  test::Must(AddGroup(h2, "pg1", "vSwitch0"));
  EXPECT_EQ(NetworkNames(), (Names{"VM Network", "pg1"}));
}

TEST_F(HostNetworkSystemTest, HostsAddingOnePortGroupAtOnceMakeOneNetwork) {
  std::vector<MOR> systems{h.networkSystem};
  for (int i = 2; i <= 6; ++i) systems.push_back(AddHost("h" + std::to_string(i)).networkSystem);
  xml::Value spec = xml::Value::Zero(tdesc::HostPortGroupSpec);
  spec.FieldByName("Name")->SetStr("shared");
  spec.FieldByName("VswitchName")->SetStr("vSwitch0");
  std::atomic<int> added{0}, duplicate{0};
  std::latch start(static_cast<std::ptrdiff_t>(systems.size()));
  std::vector<std::thread> threads;
  for (const MOR& ref : systems) {
    threads.emplace_back([&, ref] {
      auto ctx = Context::New();
      ObjectPtr ns = Map().Get(ref);
      xml::Value req = Request(tdesc::AddPortGroup, ref);
      AssignValue(*req.FieldByName("Portgrp"), spec.Clone());
      start.arrive_and_wait();
      xml::Value answer;
      Map().WithLock(*ctx, *ns, [&] { answer = (*ns->Ops().Find("AddPortGroup"))(*ns, *ctx, req); });
      const xml::Value* fault = trel25::soap::BodyFault(answer);
      ++(fault == nullptr ? added : duplicate);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(duplicate.load(), static_cast<int>(systems.size()) - 1);
  EXPECT_EQ(NetworkNames(), (Names{"VM Network", "shared"}));
  EXPECT_EQ(RefList(Mo(dc), "Network").size(), 2u);
}

TEST_F(HostNetworkSystemTest, RemovePortGroupNeedsASwitchListingItAndRemovesItFromEverySwitch) {
  // On the system's list but on no switch.
  Refused(RemoveGroup(h, "Management Network"), tdesc::NotFound);
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"}));
  Refused(RemoveGroup(h, "nope"), tdesc::NotFound);

  // A name that two switches list: its network taken out of the folder in between.
  test::Must(AddSwitch(h, "vSwitch1"));
  test::Must(AddGroup(h, "pg1", "vSwitch0"));
  auto ctx = Context::New();
  folderRemoveChild(*ctx, *Map().Get(netFolder), RefList(Mo(netFolder), "ChildEntity").back());
  test::Must(AddGroup(h, "pg1", "vSwitch1"));
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network", "pg1", "pg1"}));
  test::Must(RemoveGroup(h, "pg1"));
  EXPECT_EQ(SwitchGroups(h, "vSwitch0"), Names{"VM Network"});
  EXPECT_TRUE(SwitchGroups(h, "vSwitch1").empty());
  EXPECT_EQ(PortGroups(h), (Names{"VM Network", "Management Network"}));
  EXPECT_EQ(NetworkNames(), Names{"VM Network"});
  // Listed by a switch but with no network of the name left: the lists still change.
  test::Must(AddGroup(h, "pg2", "vSwitch1"));
  folderRemoveChild(*ctx, *Map().Get(netFolder), RefList(Mo(netFolder), "ChildEntity").back());
  test::Must(RemoveGroup(h, "pg2"));
  EXPECT_TRUE(SwitchGroups(h, "vSwitch1").empty());
  EXPECT_EQ(NetworkNames(), Names{"VM Network"});

  // "VM Network" is listed by vSwitch0: removing it takes the datacenter's default network too.
  test::Must(RemoveGroup(h, "VM Network"));
  EXPECT_TRUE(SwitchGroups(h, "vSwitch0").empty());
  EXPECT_EQ(PortGroups(h), Names{"Management Network"});
  EXPECT_TRUE(NetworkNames().empty());
}

TEST_F(HostNetworkSystemTest, RemovePortGroupLeavesAFolderOfThatName) {
  // A name that a switch lists and that, once its network is gone, names a folder of the
  // network folder: the folder is no port group's network and stays.
  test::Must(AddGroup(h, "pg1", "vSwitch0"));
  auto ctx = Context::New();
  folderRemoveChild(*ctx, *Map().Get(netFolder), RefList(Mo(netFolder), "ChildEntity").back());
  auto folder = Folder::New("pg1", {"Network"});
  folderPutChild(*ctx, *Map().Get(netFolder), folder);
  Refused(AddGroup(h, "pg1", "vSwitch0"), tdesc::DuplicateName);
  test::Must(RemoveGroup(h, "pg1"));
  EXPECT_EQ(SwitchGroups(h, "vSwitch0"), Names{"VM Network"});
  EXPECT_EQ(NetworkNames(), (Names{"VM Network", "pg1"}));
  EXPECT_NE(Map().Get(folder->Reference()), nullptr);
}

TEST_F(HostNetworkSystemTest, UpdateNetworkConfigStoresTheConfigAndQueryNetworkHintNamesThePhysicalNics) {
  xml::Value config = xml::Value::Zero(tdesc::HostNetworkConfig);
  xml::Value sw = xml::Value::Zero(tdesc::HostVirtualSwitchConfig);
  sw.FieldByName("Name")->SetStr("vSwitch7");
  sw.FieldByName("ChangeOperation")->SetStr("add");
  AssignValue(config.FieldByName("Vswitch")->AppendZero(), sw);
  xml::Value req = Request(tdesc::UpdateNetworkConfig, h.networkSystem);
  AssignValue(*req.FieldByName("Config"), config);
  req.FieldByName("ChangeMode")->SetStr("modify");
  xml::Value res = test::Must(Call(mdesc::UpdateNetworkConfigBody, req));
  EXPECT_TRUE(TextList(At(res, "Returnval"), "VnicDevice").empty());
  EXPECT_EQ(Texts(At(Mo(h.networkSystem), "NetworkConfig"), "Vswitch", "Name"), Names{"vSwitch7"});
  EXPECT_EQ(Switches(h), Names{"vSwitch0"});  // networkInfo does not change

  const xml::Value& hostNet = At(At(h.host->Mo(), "Config"), "Network");
  Names pnics = Texts(hostNet, "Pnic", "Device");
  ASSERT_EQ(pnics.size(), 2u);
  xml::Value hint = Request(tdesc::QueryNetworkHint, h.networkSystem);
  SetTextList(hint, "Device", {"nothing-read"});
  xml::Value hints = test::Must(Call(mdesc::QueryNetworkHintBody, hint));
  EXPECT_EQ(Texts(hints, "Returnval", "Device"), pnics);
  for (const xml::Value* r : Records(hints, "Returnval")) EXPECT_TRUE(Records(*r, "Subnet").empty());
}

}  // namespace
}  // namespace host_network_system_test
}  // namespace zt::trelkit::simulator
