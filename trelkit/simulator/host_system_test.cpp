#include "trelkit/simulator/host_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/environment_browser.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace host_system_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace methods = ::zt::trelkit::trel25::methods;

using Refs = std::vector<MOR>;

const xml::Value& Mo(const MOR& ref) {
  return Map().Get(ref)->Mo();
}
int64_t Counter(const MOR& ref) {
  return std::stoll(ref.Value.substr(ref.Value.rfind('-') + 1));
}

// The first virtual NIC's address in a host configuration.
std::string VnicAddress(const xml::Value& host) {
  const xml::Value& vnics = RecordAt(host, {"Config", "Network", "Vnic"});
  if (!vnics.IsValid() || vnics.Items().empty()) return "";
  return RecordAt(vnics.Items()[0], {"Spec", "Ip", "IpAddress"}).Str();
}

class HostSystemTest : public HostTest {
 public:
  types::TaskInfo RunOn(const xml::TypeDescription& body, const xml::TypeDescription& reqType,
                        const MOR& host) {
    return TaskOf(Call(body, Request(reqType, host)));
  }

  // Properties of one object read through the property collector over HTTPS.
  std::map<std::string, xml::Value> Read(const MOR& obj, std::vector<std::string> paths) {
    types::RetrievePropertiesEx req;
    req.This = kPropertyCollectorRef;
    req.SpecSet.push_back(types::PropertyFilterSpec::ReadSlots(
        pctest::Spec({pctest::Paths(obj.Type, paths)}, {pctest::Obj(obj)})));
    req.Options = xml::Value::Zero(tdesc::RetrieveOptions);
    xml::Value res =
        test::Must(methods::RetrievePropertiesEx(zt::Context::Background(), *client, req.ToValue()));
    std::map<std::string, xml::Value> out;
    const xml::Value& rv = HeldOf(*res.FieldByName("Returnval"));
    for (const auto& oc : types::RetrieveResult::ReadSlots(rv).Objects) {
      for (const auto& p : oc.PropSet)
        out[p.Name] = HeldOf(p.Val);
    }
    return out;
  }
};

TEST_F(HostSystemTest, AddStandaloneHostBuildsHostComputeResourcePoolAndBrowser) {
  // A view made before the host (in process, so it belongs to the internal session).
  types::CreateContainerView view{
      .This = kViewManagerRef, .Container = kRootFolderRef, .Type = {}, .Recursive = true};
  ObjectPtr vmgr = Map().ViewManager();
  auto vctx = Context::New();
  xml::Value made = (*vmgr->Ops().Find("CreateContainerView"))(*vmgr, *vctx, view.ToValue());
  ObjectPtr viewObj = internalSession().Get(RefField(*made.FieldByName("Res")->Elem(), "Returnval"));
  ASSERT_NE(viewObj, nullptr);

  const xml::Value tmpl = quarn::HostSystem();
  MOR host = AddHost("host1.example");
  ASSERT_EQ(host.Type, "HostSystem");
  auto hs = std::dynamic_pointer_cast<HostSystem>(Map().Get(host));
  ASSERT_NE(hs, nullptr);
  const xml::Value& h = hs->Mo();

  // The compute resource: a child of the host folder holding the host, its pool and its browser.
  Refs children = RefList(Mo(hostFolder), "ChildEntity");
  ASSERT_EQ(children.size(), 1u);
  MOR cr = children[0];
  EXPECT_EQ(cr.Type, "ComputeResource");
  const xml::Value& c = Mo(cr);
  EXPECT_EQ(*Parent(*hs), cr);
  EXPECT_EQ(hostParent(h)->Reference(), cr);
  EXPECT_EQ(Text(c, "Name"), "host1.example");
  EXPECT_EQ(RefList(c, "Host"), Refs{host});
  Refs dcNets = RefList(Mo(dc), "Network");
  ASSERT_FALSE(dcNets.empty());
  EXPECT_EQ(RefList(c, "Network"), Refs{dcNets.front()});
  EXPECT_EQ(RefList(h, "Network"), RefList(c, "Network"));
  EXPECT_TRUE(RefList(c, "Datastore").empty());
  EXPECT_EQ(Text(RecordAt(c, {"ConfigurationEx"}), "VmSwapPlacement"), "vmDirectory");

  const xml::Value& hw = RecordAt(tmpl, {"Summary", "Hardware"});
  const xml::Value& sum = RecordAt(c, {"Summary"});
  EXPECT_EQ(sum.Type(), &tdesc::ComputeResourceSummary);
  EXPECT_EQ(RecordAt(sum, {"TotalCpu"}).Int(), RecordAt(hw, {"CpuMhz"}).Int());
  EXPECT_EQ(RecordAt(sum, {"EffectiveCpu"}).Int(), RecordAt(hw, {"CpuMhz"}).Int());
  EXPECT_EQ(RecordAt(sum, {"TotalMemory"}).Int(), RecordAt(hw, {"MemorySize"}).Int());
  EXPECT_EQ(RecordAt(sum, {"EffectiveMemory"}).Int(), RecordAt(hw, {"MemorySize"}).Int());
  EXPECT_EQ(RecordAt(sum, {"NumCpuCores"}).Int(), RecordAt(hw, {"NumCpuCores"}).Int());
  EXPECT_EQ(RecordAt(sum, {"NumCpuThreads"}).Int(), RecordAt(hw, {"NumCpuThreads"}).Int());
  EXPECT_EQ(RecordAt(sum, {"NumHosts"}).Int(), 1);
  EXPECT_EQ(RecordAt(sum, {"NumEffectiveHosts"}).Int(), 1);
  EXPECT_EQ(RecordAt(sum, {"OverallStatus"}).Str(), "green");

  MOR pool = RefField(c, "ResourcePool");
  ASSERT_NE(Map().Get(pool), nullptr);
  EXPECT_EQ(pool.Type, "ResourcePool");
  EXPECT_EQ(*Parent(*Map().Get(pool)), cr);
  EXPECT_EQ(RefField(Mo(pool), "Owner"), cr);
  EXPECT_EQ(Text(Mo(pool), "Name"), "Resources");
  EXPECT_NE(asResourcePoolMO(Map().Get(pool).get()), nullptr);

  MOR browser = RefField(c, "EnvironmentBrowser");
  EXPECT_NE(std::dynamic_pointer_cast<EnvironmentBrowser>(Map().Get(browser)), nullptr);

  // The host: its own managers (registered, new references), the template's other entries.
  struct Manager {
    std::string_view entry, type;
  };
  const Manager managers[] = {{"DatastoreSystem", "HostDatastoreSystem"},
                              {"NetworkSystem", "HostNetworkSystem"},
                              {"AdvancedOption", "OptionManager"},
                              {"FirewallSystem", "HostFirewallSystem"},
                              {"StorageSystem", "HostStorageSystem"},
                              {"ServiceSystem", "HostServiceSystem"},
                              {"VirtualNicManager", "HostVirtualNicManager"},
                              {"CertificateManager", "HostCertificateManager"},
                              {"DunmereSystem", "HostDunmereSystem"}};
  const xml::Value& cm = RecordAt(h, {"ConfigManager"});
  const xml::Value& tcm = RecordAt(tmpl, {"ConfigManager"});
  std::vector<int64_t> order;
  for (const Manager& m : managers) {
    MOR ref = RefField(cm, m.entry);
    EXPECT_EQ(ref.Type, m.type) << m.entry;
    EXPECT_NE(ref, RefField(tcm, m.entry)) << m.entry;
    ASSERT_NE(Map().Get(ref), nullptr) << m.entry;
    order.push_back(Counter(ref));
  }
  EXPECT_EQ(RefField(cm, "DateTimeSystem"), RefField(tcm, "DateTimeSystem"));
  EXPECT_EQ(RefField(h, "DatastoreBrowser"), RefField(tmpl, "DatastoreBrowser"));
  // The counter runs: the nine managers, the browser, the host, the pool, the compute resource.
  for (const MOR& r : {browser, host, pool, cr})
    order.push_back(Counter(r));
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_EQ(order[i], order[i - 1] + 1) << i;

  EXPECT_EQ(RefField(RecordAt(h, {"Summary"}), "Host"), host);
  EXPECT_EQ(Text(h, "Name"), "host1.example");
  EXPECT_EQ(Text(RecordAt(h, {"Summary", "Config"}), "Name"), "host1.example");
  EXPECT_TRUE(RecordAt(h, {"Runtime", "BootTime"}).Time().has_value());
  EXPECT_EQ(RecordAt(h, {"Hardware", "SystemInfo", "Uuid"}).Str(), newUUID("host1.example"));
  EXPECT_EQ(RecordAt(h, {"Summary", "Hardware", "Uuid"}).Str(), newUUID("host1.example"));

  // Over the wire: the runtime record under both properties, the name, the compute resource.
  auto props = Read(host, {"name", "runtime.connectionState", "summary.runtime.connectionState",
                           "runtime.inMaintenanceMode", "parent"});
  EXPECT_EQ(props["name"].Str(), "host1.example");
  EXPECT_EQ(props["runtime.connectionState"].Str(), "connected");
  EXPECT_EQ(props["summary.runtime.connectionState"].Str(), "connected");
  EXPECT_FALSE(props["runtime.inMaintenanceMode"].Bool());
  EXPECT_EQ(MOR::ReadSlots(props["parent"]), cr);

  // The view made earlier saw the compute resource, the host and the pool arrive.
  Refs seen = RefList(viewObj->Mo(), "View");
  for (const MOR& want : {cr, host, pool}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want.String();
  }
}

TEST_F(HostSystemTest, AddStandaloneHostConnectsOnlyWhenAsked) {
  struct Case {
    bool addConnected;
    std::string_view state;
  };
  for (const Case c : {Case{true, "connected"}, Case{false, "disconnected"}}) {
    MOR host = AddHost(c.addConnected ? "on.example" : "off.example", c.addConnected);
    EXPECT_EQ(RecordAt(Mo(host), {"Runtime", "ConnectionState"}).Str(), c.state);
    EXPECT_EQ(RecordAt(Mo(host), {"Summary", "Runtime", "ConnectionState"}).Str(), c.state);
  }
}

TEST_F(HostSystemTest, AddStandaloneHostRefusals) {
  // A folder without the child types: refused at once, no task.
  size_t before = Map().Size();
  Result<xml::Value> res = AddStandalone(vmFolder, "h", true);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::NotSupported));
  EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())),
            vmFolder.String() + R"( supports types: []string{"VirtualMachine", "VirtualApp", "Folder"})");
  EXPECT_EQ(Map().Size(), before);

  // An empty host name: the task fails with NoHost; nothing but the task is made.
  before = Map().Size();
  types::TaskInfo info = TaskOf(AddStandalone(hostFolder, "", true));
  EXPECT_EQ(info.State, "error");
  ASSERT_TRUE(info.Error);
  EXPECT_EQ(HeldOf(info.Error->Fault).Type(), &tdesc::NoHost);
  EXPECT_EQ(Map().Size(), before + 1);  // the task
  EXPECT_TRUE(RefList(Mo(hostFolder), "ChildEntity").empty());

  // In process: the reference counter is not drawn either.
  auto probe = std::make_shared<Object>(xml::Value::Zero(*MirrorType("Folder")));
  int64_t n = Counter(Map().newReference(*probe));
  auto* folder = asFolderMO(Map().Get(hostFolder).get());
  auto made = CreateStandaloneHost(*ctx, *folder, HostConnectSpecFor(""));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Type(), &tdesc::NoHost);
  EXPECT_EQ(Counter(Map().newReference(*probe)), n + 1);
}

TEST_F(HostSystemTest, ConfigureNamesAddressesAndIdentity) {
  const std::string fixtureAddress = VnicAddress(quarn::HostSystem());
  ASSERT_FALSE(fixtureAddress.empty());
  struct Case {
    std::string name, address;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"fd00::7", "fd00::7"},
      {"quarn.example", fixtureAddress},
      {"10.1.2", fixtureAddress},
  };
  for (const Case& c : cases) {
    auto h = NewHostSystem(quarn::HostSystem());
    h->configure(HostConnectSpecFor(c.name), true);
    EXPECT_EQ(VnicAddress(h->Mo()), c.address) << c.name;
    EXPECT_EQ(Text(h->Mo(), "Name"), c.name);
    EXPECT_EQ(Text(RecordAt(h->Mo(), {"Summary", "Config"}), "Name"), c.name);
    EXPECT_EQ(RecordAt(h->Mo(), {"Runtime", "ConnectionState"}).Str(), "connected");
  }
  // The template's configuration is untouched, and hosts share nothing.
  EXPECT_EQ(VnicAddress(quarn::HostSystem()), fixtureAddress);

  // One name, one identity; another name, another.
  auto a = NewHostSystem(quarn::HostSystem());
  auto b = NewHostSystem(quarn::HostSystem());
  auto other = NewHostSystem(quarn::HostSystem());
  a->configure(HostConnectSpecFor("same.example"), false);
  b->configure(HostConnectSpecFor("same.example"), false);
  other->configure(HostConnectSpecFor("other.example"), false);
  for (const auto& h : {a, b}) {
    EXPECT_EQ(RecordAt(h->Mo(), {"Summary", "Hardware", "Uuid"}).Str(), newUUID("same.example"));
    EXPECT_EQ(RecordAt(h->Mo(), {"Hardware", "SystemInfo", "Uuid"}).Str(), newUUID("same.example"));
  }
  EXPECT_NE(RecordAt(other->Mo(), {"Summary", "Hardware", "Uuid"}).Str(), newUUID("same.example"));
  EXPECT_EQ(RecordAt(a->Mo(), {"Runtime", "ConnectionState"}).Str(), "disconnected");

  // A new host still carries the template's reference until it is entered.
  EXPECT_EQ(a->Reference(), (MOR{"HostSystem", "ha-host"}));
  // Each host has its own advanced options, a copy of the default settings.
  MOR aOpt = RefField(RecordAt(a->Mo(), {"ConfigManager"}), "AdvancedOption");
  MOR bOpt = RefField(RecordAt(b->Mo(), {"ConfigManager"}), "AdvancedOption");
  EXPECT_NE(aOpt, bOpt);
  auto aOm = std::dynamic_pointer_cast<OptionManager>(Map().Get(aOpt));
  ASSERT_NE(aOm, nullptr);
  EXPECT_EQ(Field(aOm->Mo(), "Setting")->Items().size(), quarn::Setting().size());
}

TEST_F(HostSystemTest, UniquePortsCountFromTheTemplate) {
  SetHostPortUnique(false);
  int32_t base = quarn::HostPort();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RecordAt(NewHostSystem(quarn::HostSystem())->Mo(), {"Summary", "Config", "Port"}).Int(), base);
  }
  SetHostPortUnique(true);
  EXPECT_EQ(RecordAt(NewHostSystem(quarn::HostSystem())->Mo(), {"Summary", "Config", "Port"}).Int(),
            base + 1);
  EXPECT_EQ(RecordAt(NewHostSystem(quarn::HostSystem())->Mo(), {"Summary", "Config", "Port"}).Int(),
            base + 2);
  // Concurrent creations never share a port.
  std::vector<int64_t> ports(16);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < ports.size(); ++i) {
      threads.emplace_back([&ports, i] {
        ports[i] = RecordAt(NewHostSystem(quarn::HostSystem())->Mo(), {"Summary", "Config", "Port"}).Int();
      });
    }
  }
  SetHostPortUnique(false);
  std::set<int64_t> distinct(ports.begin(), ports.end());
  EXPECT_EQ(distinct.size(), ports.size());
  EXPECT_EQ(*distinct.begin(), base + 3);
  EXPECT_EQ(*distinct.rbegin(), base + 2 + static_cast<int64_t>(ports.size()));
}

TEST_F(HostSystemTest, MaintenanceModeTasks) {
  MOR host = AddHost("mm.example");
  struct Step {
    bool enter;
    bool want;
  };
  // Entering twice succeeds; no check of the current value.
  for (const Step s : {Step{true, true}, Step{true, true}, Step{false, false}, Step{false, false}}) {
    types::TaskInfo info =
        s.enter ? RunOn(mdesc::EnterMaintenanceMode_TaskBody, tdesc::EnterMaintenanceMode_Task, host)
                : RunOn(mdesc::ExitMaintenanceMode_TaskBody, tdesc::ExitMaintenanceMode_Task, host);
    EXPECT_EQ(info.State, "success");
    EXPECT_EQ(info.Name, s.enter ? "EnterMaintenanceMode" : "ExitMaintenanceMode");
    EXPECT_EQ(info.DescriptionId,
              s.enter ? "HostSystem.enterMaintenanceMode" : "HostSystem.exitMaintenanceMode");
    auto props = Read(host, {"runtime.inMaintenanceMode", "summary.runtime.inMaintenanceMode"});
    EXPECT_EQ(props["runtime.inMaintenanceMode"].Bool(), s.want);
    EXPECT_EQ(props["summary.runtime.inMaintenanceMode"].Bool(), s.want);
  }
}

TEST_F(HostSystemTest, DestroyRefusesAHostWithVmsAndOtherwiseRemovesIt) {
  MOR host = AddHost("gone.example");
  MOR cr = *Parent(*Map().Get(host));
  auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  size_t events = em->History().size();

  // With a VM on it: ResourceInUse, nothing changes, no event.
  Map().AppendReference(*ctx, *Map().Get(host), "Vm", {MOR{"VirtualMachine", "vm-999"}});
  types::TaskInfo info = RunOn(mdesc::Destroy_TaskBody, tdesc::Destroy_Task, host);
  EXPECT_EQ(info.State, "error");
  ASSERT_TRUE(info.Error);
  EXPECT_EQ(HeldOf(info.Error->Fault).Type(), &tdesc::ResourceInUse);
  EXPECT_NE(Map().Get(host), nullptr);
  EXPECT_EQ(em->History().size(), events);

  Map().RemoveReference(*ctx, *Map().Get(host), "Vm", MOR{"VirtualMachine", "vm-999"});
  info = RunOn(mdesc::Destroy_TaskBody, tdesc::Destroy_Task, host);
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(Map().Get(host), nullptr);
  // A standalone host takes its compute resource along (the lists of a cluster host are the
  // destroy test's).
  EXPECT_EQ(Map().Get(cr), nullptr);
  ASSERT_EQ(em->History().size(), events + 1);
  const xml::Value& ev = *em->History().back();
  EXPECT_EQ(ev.Type(), &tdesc::HostRemovedEvent);
  EXPECT_EQ(Text(ev, "FullFormattedMessage"), "Removed host gone.example in dc1");
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Host")), "Host"), host);
  EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Host")), "Name"), "gone.example");
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("ComputeResource")), "ComputeResource"), cr);
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Datacenter")), "Datacenter"), dc);
  EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Datacenter")), "Name"), "dc1");

  // A request naming it finds no object.
  Result<xml::Value> gone =
      Call(mdesc::EnterMaintenanceMode_TaskBody, Request(tdesc::EnterMaintenanceMode_Task, host));
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound));
}

TEST_F(HostSystemTest, HostParentAndKindChecks) {
  MOR host = AddHost("kind.example");
  MOR cr = *Parent(*Map().Get(host));
  // A cluster yields itself as the compute resource; any other parent nothing.
  auto cluster = std::make_shared<Object>(xml::Value::Zero(*MirrorType("ClusterComputeResource")));
  Field(cluster->Mo(), "Name")->SetStr("cl");
  folderPutChild(*ctx, *Map().Get(hostFolder), cluster);
  auto member = NewHostSystem(quarn::HostSystem());
  Map().NewEntity(member);
  Map().PutEntity(cluster.get(), member, ctx.get());

  struct Case {
    std::string_view what;
    MOR parent;
    std::optional<MOR> want;
  };
  const Case cases[] = {
      {"standalone", cr, cr},
      {"cluster", cluster->Reference(), cluster->Reference()},
      {"folder", hostFolder, std::nullopt},
      {"unregistered", MOR{"ComputeResource", "domain-s999"}, std::nullopt},
  };
  for (const Case& c : cases) {
    xml::Value rec = Mo(host);
    SetRefField(rec, "Parent", c.parent);
    ObjectPtr got = hostParent(rec);
    if (c.want) {
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_EQ(got->Reference(), *c.want) << c.what;
    } else {
      EXPECT_EQ(got, nullptr) << c.what;
    }
  }
  EXPECT_EQ(RefField(HeldOf(*member->event().FieldByName("ComputeResource")), "ComputeResource"),
            cluster->Reference());

  EXPECT_NE(asHostSystemMO(Map().Get(host).get()), nullptr);
  EXPECT_EQ(asHostSystemMO(Map().Get(cr).get()), nullptr);
  EXPECT_EQ(asHostSystemMO(static_cast<Object*>(nullptr)), nullptr);
}

}  // namespace
}  // namespace host_system_test
}  // namespace zt::trelkit::simulator
