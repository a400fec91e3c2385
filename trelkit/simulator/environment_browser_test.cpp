#include "trelkit/simulator/environment_browser.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/simulator/quarn/guests.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace environment_browser_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

using Refs = std::vector<MOR>;
using Texts = std::vector<std::string>;

const xml::Value& Mo(const MOR& ref) {
  return Map().Get(ref)->Mo();
}

ObjectPtr EntityOf(std::string_view type, std::string name) {
  auto obj = std::make_shared<Object>(xml::Value::Zero(*MirrorType(type)));
  Field(obj->Mo(), "Name")->SetStr(std::move(name));
  return obj;
}

// id and family of each guest descriptor of a configuration option.
std::vector<std::pair<std::string, std::string>> Guests(const xml::Value& opt) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const xml::Value& d : Field(opt, "GuestOSDescriptor")->Items())
    out.emplace_back(Text(d, "Id"), Text(d, "Family"));
  return out;
}

class EnvironmentBrowserTest : public HostTest {
 public:
  MOR BrowserOf(const MOR& cr) { return RefField(Mo(cr), "EnvironmentBrowser"); }

  // The answer's returnval of a browser method (the call must succeed).
  xml::Value Query(const xml::TypeDescription& body, const xml::Value& req) {
    xml::Value res = test::Must(Call(body, req));
    return HeldOf(*res.FieldByName("Returnval"));
  }
  xml::Value OptionEx(const MOR& browser, std::optional<Texts> guestIds) {
    xml::Value req = Request(tdesc::QueryConfigOptionEx, browser);
    if (guestIds) {
      xml::Value spec = xml::Value::Zero(tdesc::EnvironmentBrowserConfigOptionQuerySpec);
      SetTextList(spec, "GuestId", *guestIds);
      AssignValue(*req.FieldByName("Spec"), spec);
    }
    return Query(mdesc::QueryConfigOptionExBody, req);
  }
  xml::Value Target(const MOR& browser, std::optional<MOR> host = std::nullopt) {
    xml::Value req = Request(tdesc::QueryConfigTarget, browser);
    if (host) SetRefField(req, "Host", *host);
    return Query(mdesc::QueryConfigTargetBody, req);
  }
  MOR PutBrowser(std::optional<xml::Value> preset = std::nullopt) {
    auto b = NewEnvironmentBrowser(std::move(preset));
    Map().Put(b);
    return b->Reference();
  }
};

TEST_F(EnvironmentBrowserTest, ConfigOptionsAndGuestLists) {
  MOR browser = BrowserOf(Standalone("h1"));
  xml::Value opt = Query(mdesc::QueryConfigOptionBody, Request(tdesc::QueryConfigOption, browser));
  EXPECT_EQ(Text(opt, "Version"), "holcfg-13");
  const auto& devices = Field(opt, "DefaultDevice")->Items();
  ASSERT_EQ(devices.size(), 9u);
  std::vector<int64_t> keys;
  for (const xml::Value& d : devices)
    keys.push_back(Field(HeldOf(d), "Key")->Int());
  EXPECT_EQ(keys, (std::vector<int64_t>{200, 201, 300, 100, 400, 600, 700, 500, 12000}));
  EXPECT_TRUE(Guests(opt).empty());

  std::vector<std::pair<std::string, std::string>> all;
  for (std::string_view id : quarn::GuestID())
    all.emplace_back(std::string(id), std::string(guestFamily(id)));
  ASSERT_EQ(all.size(), 148u);
  using Guest = std::pair<std::string, std::string>;
  struct Case {
    std::string_view what;
    std::optional<Texts> ids;
    std::vector<Guest> want;
  };
  const Case cases[] = {
      {"no spec", std::nullopt, all},
      {"empty list", Texts{}, all},
      {"one known", Texts{"rhel7_64Guest"}, {{"rhel7_64Guest", "linuxGuest"}}},
      {"unknown", Texts{"noSuchGuest"}, all},
      {"case differs", Texts{"RHEL7_64Guest"}, all},
      {"two known: the last",
       Texts{"windows7Guest", "darwin10Guest"},
       {{"darwin10Guest", "darwinGuestFamily"}}},
      {"known then unknown", Texts{"win31Guest", "noSuchGuest"}, {{"win31Guest", "windowsGuest"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Guests(OptionEx(browser, c.ids)), c.want) << c.what;
  EXPECT_EQ(all.front(), (Guest{"dosGuest", "linuxGuest"}));

  // Families by prefix.
  const std::pair<std::string_view, std::string_view> families[] = {
      {"dosGuest", "linuxGuest"},        {"win31Guest", "windowsGuest"},
      {"windows7Guest", "windowsGuest"}, {"darwin10Guest", "darwinGuestFamily"},
      {"otherGuest64", "linuxGuest"},    {"", "linuxGuest"}};
  for (const auto& [id, family] : families)
    EXPECT_EQ(guestFamily(id), family) << id;
}

TEST_F(EnvironmentBrowserTest, PresetOptionIsAnsweredAndFilledInPlace) {
  xml::Value preset = xml::Value::Zero(tdesc::VirtualMachineConfigOption);
  preset.FieldByName("Version")->SetStr("preset-1");
  MOR browser = PutBrowser(preset);
  xml::Value first = Query(mdesc::QueryConfigOptionBody, Request(tdesc::QueryConfigOption, browser));
  EXPECT_EQ(Text(first, "Version"), "preset-1");
  EXPECT_TRUE(Field(first, "DefaultDevice")->Items().empty());

  // The guest query replaces the preset's list, and later queries see it.
  EXPECT_EQ(Guests(OptionEx(browser, Texts{"rhel7_64Guest"})).size(), 1u);
  xml::Value after = Query(mdesc::QueryConfigOptionBody, Request(tdesc::QueryConfigOption, browser));
  EXPECT_EQ(Guests(after),
            (std::vector<std::pair<std::string, std::string>>{{"rhel7_64Guest", "linuxGuest"}}));
  // Without a spec the list stays as it is (it is not empty).
  EXPECT_EQ(Guests(OptionEx(browser, std::nullopt)).size(), 1u);
  // A browser without a preset starts afresh each time.
  MOR plain = PutBrowser();
  EXPECT_EQ(Guests(OptionEx(plain, Texts{"rhel7_64Guest"})).size(), 1u);
  EXPECT_EQ(Guests(OptionEx(plain, std::nullopt)).size(), 148u);
}

TEST_F(EnvironmentBrowserTest, DescriptorListsTheOwnersHosts) {
  MOR cr = Standalone("h1");
  xml::Value res = test::Must(Call(mdesc::QueryConfigOptionDescriptorBody,
                                   Request(tdesc::QueryConfigOptionDescriptor, BrowserOf(cr))));
  const auto& list = Field(res, "Returnval")->Items();
  ASSERT_EQ(list.size(), 1u);
  const xml::Value& d = list[0];
  EXPECT_EQ(Text(d, "Key"), "holcfg-13");
  EXPECT_EQ(Text(d, "Description"), "holcfg-13");
  EXPECT_EQ(RefList(d, "Host"), RefList(Mo(cr), "Host"));
  EXPECT_EQ(RefList(d, "Host").size(), 1u);
  EXPECT_TRUE(HeldOf(*Field(d, "CreateSupported")).Bool());
  EXPECT_FALSE(HeldOf(*Field(d, "DefaultConfigOption")).Bool());
  EXPECT_TRUE(Field(d, "DefaultConfigOption")->Elem() != nullptr);
  EXPECT_TRUE(HeldOf(*Field(d, "RunSupported")).Bool());
  EXPECT_TRUE(HeldOf(*Field(d, "UpgradeSupported")).Bool());

  // A browser no compute resource names: no hosts.
  xml::Value orphan = test::Must(Call(mdesc::QueryConfigOptionDescriptorBody,
                                      Request(tdesc::QueryConfigOptionDescriptor, PutBrowser())));
  ASSERT_EQ(Field(orphan, "Returnval")->Items().size(), 1u);
  EXPECT_TRUE(RefList(Field(orphan, "Returnval")->Items()[0], "Host").empty());
}

TEST_F(EnvironmentBrowserTest, ConfigTargetGathersEachDatastoreAndNetworkOnce) {
  // A cluster-like compute resource of two hosts sharing a datastore and networks.
  MOR browser = PutBrowser();
  auto cl = EntityOf("ClusterComputeResource", "cl");
  SetRefField(cl->Mo(), "EnvironmentBrowser", browser);
  folderPutChild(*ctx, *Map().Get(hostFolder), cl);

  auto datastore = [&](std::string name) {
    ObjectPtr ds = EntityOf("Datastore", name);
    xml::Value summary = xml::Value::Zero(tdesc::DatastoreSummary);
    summary.FieldByName("Name")->SetStr(name);
    summary.FieldByName("Capacity")->SetInt(1000);
    AssignValue(*Field(ds->Mo(), "Summary"), summary);
    Field(*Field(ds->Mo(), "Capability"), "DirectoryHierarchySupported")->SetBool(true);
    folderPutChild(*ctx, *Map().Get(dsFolder), ds);
    return ds->Reference();
  };
  MOR ds1 = datastore("ds1"), ds2 = datastore("ds2");
  MOR net = RefList(Mo(dc), "Network").front();
  ObjectPtr dvs = EntityOf("DistributedVirtualSwitch", "dvs");
  Field(dvs->Mo(), "Uuid")->SetStr("dvs-uuid");
  folderPutChild(*ctx, *Map().Get(netFolder), dvs);
  ObjectPtr pg = EntityOf("DistributedVirtualPortgroup", "");
  Field(pg->Mo(), "NetworkName")->SetStr("pg");
  Field(pg->Mo(), "Key")->SetStr("pg-key");
  SetRefField(*Field(pg->Mo(), "Config"), "DistributedVirtualSwitch", dvs->Reference());
  Field(*Field(pg->Mo(), "Config"), "Type")->SetStr("earlyBinding");
  folderPutChild(*ctx, *Map().Get(netFolder), pg);
  const MOR missing{"Network", "network-999"};

  auto member = [&](std::string name, Refs dss, Refs nets) {
    auto h = NewHostSystem(quarn::HostSystem());
    h->configure(HostConnectSpecFor(name), true);
    // Packages, cores and threads all differ, so that the sums show which one is counted.
    xml::Value* hw = Held(*Field(*Field(h->Mo(), "Summary"), "Hardware"));
    Field(*hw, "NumCpuPkgs")->SetInt(1);
    Field(*hw, "NumCpuCores")->SetInt(6);
    Field(*hw, "NumCpuThreads")->SetInt(12);
    SetRefList(h->Mo(), "Datastore", dss);
    SetRefList(h->Mo(), "Network", nets);
    Map().NewEntity(h);
    Map().AppendReference(*ctx, *cl, "Host", {h->Reference()});
    Map().PutEntity(cl.get(), h, ctx.get());
    return h->Reference();
  };
  MOR h1 = member("h1", {ds1}, {net, missing, pg->Reference()});
  MOR h2 = member("h2", {ds1, ds2}, {pg->Reference(), dvs->Reference(), net});
  const xml::Value& hw = HeldOf(*Field(*Field(Mo(h1), "Summary"), "Hardware"));
  int64_t pkgs = Field(hw, "NumCpuPkgs")->Int(), cores = Field(hw, "NumCpuCores")->Int();
  ASSERT_EQ(pkgs, 1);
  ASSERT_EQ(cores, 6);

  xml::Value t = Target(browser);
  EXPECT_EQ(Field(t, "NumNumaNodes")->Int(), 2);
  EXPECT_EQ(Field(t, "NumCpus")->Int(), 2 * pkgs);
  EXPECT_EQ(Field(t, "NumCpuCores")->Int(), 2 * cores);
  EXPECT_FALSE(HeldOf(*Field(t, "SmcPresent")).Bool());
  const auto& dsList = Field(t, "Datastore")->Items();
  ASSERT_EQ(dsList.size(), 2u);
  EXPECT_EQ(Text(dsList[0], "Name"), "ds1");
  EXPECT_EQ(Text(dsList[1], "Name"), "ds2");
  EXPECT_EQ(Text(dsList[0], "Mode"), "readWrite");
  EXPECT_EQ(Text(dsList[0], "PlinthSupport"), "plinthUnsupported");
  EXPECT_EQ(Field(*Field(dsList[0], "Datastore"), "Capacity")->Int(), 1000);
  EXPECT_TRUE(Field(*Field(dsList[0], "Capability"), "DirectoryHierarchySupported")->Bool());
  const auto& nets = Field(t, "Network")->Items();
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(Text(nets[0], "Name"), "VM Network");
  const xml::Value& ns = HeldOf(*Field(nets[0], "Network"));
  EXPECT_EQ(ns.Type(), &tdesc::NetworkSummary);
  EXPECT_EQ(RefField(ns, "Network"), net);
  const auto& pgs = Field(t, "DistributedVirtualPortgroup")->Items();
  ASSERT_EQ(pgs.size(), 1u);
  EXPECT_EQ(Text(pgs[0], "SwitchName"), "dvs");
  EXPECT_EQ(Text(pgs[0], "SwitchUuid"), "dvs-uuid");
  EXPECT_EQ(Text(pgs[0], "PortgroupName"), "pg");
  EXPECT_EQ(Text(pgs[0], "PortgroupKey"), "pg-key");
  EXPECT_EQ(Text(pgs[0], "PortgroupType"), "earlyBinding");
  EXPECT_EQ(RefField(pgs[0], "Portgroup"), pg->Reference());
  const auto& switches = Field(t, "DistributedVirtualSwitch")->Items();
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(RefField(switches[0], "DistributedVirtualSwitch"), dvs->Reference());
  EXPECT_EQ(Text(switches[0], "SwitchUuid"), "dvs-uuid");

  // One named host: only its own figures, even when it belongs to another compute resource.
  MOR other = RefList(Mo(Standalone("h3")), "Host").front();
  for (const auto& [host, numDs] : {std::pair{h2, 2u}, std::pair{other, 0u}}) {
    xml::Value one = Target(browser, host);
    EXPECT_EQ(Field(one, "NumNumaNodes")->Int(), 1);
    EXPECT_EQ(Field(one, "NumCpus")->Int(),
              host == other
                  ? Field(HeldOf(*Field(*Field(Mo(other), "Summary"), "Hardware")), "NumCpuPkgs")->Int()
                  : pkgs);
    EXPECT_EQ(Field(one, "Datastore")->Items().size(), numDs);
  }
  // A host that is gone adds nothing.
  Map().Remove(ctx.get(), h2);
  EXPECT_EQ(Field(Target(browser), "NumNumaNodes")->Int(), 1);
}

}  // namespace
}  // namespace environment_browser_test
}  // namespace zt::trelkit::simulator
