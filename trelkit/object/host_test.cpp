#include "trelkit/object/host_system.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/object/host_config_manager.h"
#include "trelkit/object/host_managers.h"
#include "trelkit/object/host_peer_test.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace host_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// Hosts of the simulator, added over HTTPS with their network, firewall and storage systems.
class HostSimTest : public sim::hosttest::HostManagersTest {};

TEST_F(HostSimTest, HostSystemReadsPoolAddressesAndRunsMaintenanceTasks) {
  sim::hosttest::TestHost th = AddHost("h1");
  HostSystem h = NewHostSystem(client, th.ref);
  const Context& ctx = Context::Background();

  // The pool of the host's compute resource.
  MOR parent = sim::RefField(th.host->Mo(), "Parent");
  ResourcePool pool = test::Must(h.ResourcePool(ctx));
  EXPECT_EQ(pool.Reference(), sim::RefField(Mo(parent), "ResourcePool"));
  EXPECT_EQ(pool.Reference().Type, "ResourcePool");
  EXPECT_EQ(pool.Client(), client);
  EXPECT_EQ(pool.InventoryPath, "");

  // The "management" configuration has two candidates of which only the second is selected.
  std::vector<internal::IPAddress> ips = test::Must(h.ManagementIPs(ctx));
  ASSERT_EQ(ips.size(), 1u);
  EXPECT_EQ(ips[0].String(), "127.0.0.1");

  // Maintenance mode in and out, through tasks the caller waits for.
  auto inMaintenance = [&] {
    xml::Value rec = xml::Value::Zero(mo::desc::HostSystem);
    std::vector<std::string> ps = {"runtime.inMaintenanceMode"};
    test::MustOk(h.Properties(ctx, h.Reference(), ps, mo::Destination::Record(rec)));
    return sim::HeldOf(*rec.FieldByName("Runtime")).FieldByName("InMaintenanceMode")->Bool();
  };
  Task enter = test::Must(h.EnterMaintenanceMode(ctx, 0, false));
  EXPECT_EQ(enter.Reference().Type, "Task");
  test::MustOk(enter.Wait(ctx));
  EXPECT_TRUE(inMaintenance());
  test::MustOk(test::Must(h.ExitMaintenanceMode(ctx, 0)).Wait(ctx));
  EXPECT_FALSE(inMaintenance());
}

TEST_F(HostSimTest, ConfigManagerWrapsTheHostsSubManagers) {
  sim::hosttest::TestHost th = AddHost("h1");
  HostConfigManager cm = NewHostSystem(client, th.ref).ConfigManager();
  const Context& ctx = Context::Background();
  EXPECT_EQ(cm.Reference(), th.ref);
  EXPECT_EQ(cm.Client(), client);

  EXPECT_EQ(test::Must(cm.NetworkSystem(ctx)).Reference(), th.networkSystem);
  EXPECT_EQ(test::Must(cm.FirewallSystem(ctx)).Reference(), th.firewallSystem);
  EXPECT_EQ(test::Must(cm.StorageSystem(ctx)).Reference(), th.storageSystem);
  EXPECT_EQ(test::Must(cm.DatastoreSystem(ctx)).Reference(),
            sim::RefField(At(th.host->Mo(), "ConfigManager"), "DatastoreSystem"));
  object::OptionManager opts = test::Must(cm.OptionManager(ctx));
  EXPECT_EQ(opts.Reference(), sim::RefField(At(th.host->Mo(), "ConfigManager"), "AdvancedOption"));
  HostVirtualNicManager vnics = test::Must(cm.VirtualNicManager(ctx));
  EXPECT_EQ(vnics.Reference().Type, "HostVirtualNicManager");
  EXPECT_EQ(vnics.Host.Reference(), th.ref);
  HostCertificateManager certs = test::Must(cm.CertificateManager(ctx));
  EXPECT_EQ(certs.Reference().Type, "HostCertificateManager");
  EXPECT_EQ(certs.Host.Reference(), th.ref);
  EXPECT_EQ(certs.Host.Client(), client);
}

TEST_F(HostSimTest, SubManagersDriveTheSimulator) {
  sim::hosttest::TestHost th = AddHost("h1");
  HostConfigManager cm = NewHostSystem(client, th.ref).ConfigManager();
  const Context& ctx = Context::Background();

  // Firewall: switch the first ruleset off and on again; Info reads what the host has.
  HostFirewallSystem fw = test::Must(cm.FirewallSystem(ctx));
  xml::Value info = test::Must(fw.Info(ctx));
  ASSERT_TRUE(info.IsValid());
  std::vector<const xml::Value*> rulesets = Records(info, "Ruleset");
  ASSERT_FALSE(rulesets.empty());
  const std::string key = sim::Text(*rulesets[0], "Key");
  test::MustOk(fw.DisableRuleset(ctx, key));
  EXPECT_FALSE(Records(test::Must(fw.Info(ctx)), "Ruleset")[0]->FieldByName("Enabled")->Bool());
  test::MustOk(fw.EnableRuleset(ctx, key));
  EXPECT_TRUE(Records(test::Must(fw.Info(ctx)), "Ruleset")[0]->FieldByName("Enabled")->Bool());
  Status unknown = fw.EnableRuleset(ctx, "noSuchRuleset");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(unknown.error(), tdesc::NotFound)) << unknown.error().Message();

  // Networking: a switch and a port group on it, then both removed again.
  HostNetworkSystem net = test::Must(cm.NetworkSystem(ctx));
  test::MustOk(net.AddVirtualSwitch(ctx, "vSwitch9"));
  xml::Value pg = xml::Value::Zero(tdesc::HostPortGroupSpec);
  pg.FieldByName("Name")->SetStr("pg9");
  pg.FieldByName("VswitchName")->SetStr("vSwitch9");
  test::MustOk(net.AddPortGroup(ctx, pg));
  auto switches = [&] { return Texts(At(Mo(th.networkSystem), "NetworkInfo"), "Vswitch", "Name"); };
  std::vector<std::string> with = switches();
  EXPECT_NE(std::find(with.begin(), with.end(), "vSwitch9"), with.end());
  test::MustOk(net.RemovePortGroup(ctx, "pg9"));
  test::MustOk(net.RemoveVirtualSwitch(ctx, "vSwitch9"));
  std::vector<std::string> without = switches();
  EXPECT_EQ(std::find(without.begin(), without.end(), "vSwitch9"), without.end());
  Status again = net.RemoveVirtualSwitch(ctx, "vSwitch9");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(again.error(), tdesc::NotFound)) << again.error().Message();
  EXPECT_FALSE(test::Must(net.QueryNetworkHint(ctx)).empty());

  // Storage rescans.
  HostStorageSystem storage = test::Must(cm.StorageSystem(ctx));
  test::MustOk(storage.RescanAllHba(ctx));
  test::MustOk(storage.RescanKoret(ctx));
  test::MustOk(storage.Refresh(ctx));

  // Accounts: the server's account manager stands in for the host's; a user is made, changed
  // and removed, a second removal is the server's fault.
  HostAccountManager accounts = test::Must(cm.AccountManager(ctx));
  xml::Value spec = xml::Value::Zero(tdesc::HostAccountSpec);
  spec.FieldByName("Id")->SetStr("svc-user");
  spec.FieldByName("Password")->SetStr("s3cret-Pass");
  test::MustOk(accounts.Create(ctx, spec));
  spec.FieldByName("Description")->SetStr("changed");
  test::MustOk(accounts.Update(ctx, spec));
  test::MustOk(accounts.Remove(ctx, "svc-user"));
  EXPECT_FALSE(accounts.Remove(ctx, "svc-user").has_value());
}

// The scripted peer for what the simulator's hosts do not have or answer.
class HostPeerTest : public hostpeer::HostPeerFixture {
 protected:
  void ExpectTaskSuccess(peer::Peer& p, const std::string& task);
  std::string last;
  const std::string hostObj = "<obj type=\"HostSystem\">host-1</obj>";
  const MOR hostRef{"HostSystem", "host-1"};
};

TEST_F(HostPeerTest, MissingSubManagersAreNilOrNotSupported) {
  HostConfigManager cm = NewHostConfigManager(c, hostRef);
  const Context& ctx = Context::Background();

  // No property at all, or one of another kind: the scan finds nothing.
  peer_->Expect(Props(hostObj, {}));
  Result<HostDunmereSystem> dunmere = cm.DunmereSystem(ctx);
  ASSERT_FALSE(dunmere.has_value());
  EXPECT_TRUE(errors::Is(dunmere.error(), ErrNotSupported()));
  EXPECT_EQ(Has(LastBody(), "<pathSet>configManager.dunmereSystem</pathSet>"), "");

  peer_->Expect(Props(hostObj, {{"configManager.firewallSystem", "xsd:string", "firewall-1"}}));
  Result<HostFirewallSystem> fw = cm.FirewallSystem(ctx);
  ASSERT_FALSE(fw.has_value());
  EXPECT_EQ(fw.error().Message(), "HostSystem:host-1 configManager.firewallSystem is nil");

  for (int i = 0; i < 3; ++i) peer_->Expect(Props(hostObj, {}));
  for (auto st : {cm.CertificateManager(ctx).error(), cm.DunmereInternalSystem(ctx).error()})
    EXPECT_TRUE(errors::Is(st, ErrNotSupported())) << st.Message();
  EXPECT_EQ(cm.ServiceSystem(ctx).error().Message(), "HostSystem:host-1 configManager.serviceSystem is nil");

  // A matching reference after a property of another kind is found.
  peer_->Expect(Props(hostObj, {{"configManager.serviceSystem", "xsd:string", "x"},
                                {"configManager.serviceSystem", "ManagedObjectReference",
                                 "serviceSystem-1"}}));
  HostServiceSystem ss = test::Must(cm.ServiceSystem(ctx));
  EXPECT_EQ(ss.Reference().Value, "serviceSystem-1");

  // The account manager falls back to the server's, when the server names one.
  peer_->Expect(Props(hostObj, {}));
  Result<HostAccountManager> none = cm.AccountManager(ctx);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), ErrNotSupported()));
  c->ServiceContent.AccountManager = MOR{"HostLocalAccountManager", "ha-localacctmgr"};
  peer_->Expect(Props(hostObj, {}));
  EXPECT_EQ(test::Must(cm.AccountManager(ctx)).Reference().Value, "ha-localacctmgr");

  // A failed read is that error, not a missing manager.
  peer_->Expect(FaultAnswer("RetrieveProperties", "ManagedObjectNotFound"));
  Result<HostAccountManager> gone = cm.AccountManager(ctx);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

TEST_F(HostPeerTest, ResourcePoolNeedsAComputeResourceParent) {
  HostSystem h = NewHostSystem(c, hostRef);
  const Context& ctx = Context::Background();
  peer_->Expect(Props(hostObj, {{"parent", "ManagedObjectReference\" type=\"ClusterComputeResource", "domain-c7"}}));
  peer_->Expect(Props("<obj type=\"ClusterComputeResource\">domain-c7</obj>",
                      {{"resourcePool", "ManagedObjectReference\" type=\"ResourcePool", "resgroup-8"}}));
  EXPECT_EQ(test::Must(h.ResourcePool(ctx)).Reference(), (MOR{"ResourcePool", "resgroup-8"}));

  peer_->Expect(Props(hostObj, {{"parent", "ManagedObjectReference\" type=\"Folder", "group-h4"}}));
  EXPECT_EQ(h.ResourcePool(ctx).error().Message(), "unknown host parent type: Folder");

  // No parent, or a parent without pool: an error, never an empty reference.
  peer_->Expect(Props(hostObj, {}));
  EXPECT_FALSE(h.ResourcePool(ctx).has_value());
  peer_->Expect(Props(hostObj, {{"parent", "ManagedObjectReference\" type=\"ComputeResource", "domain-s9"}}));
  peer_->Expect(Props("<obj type=\"ComputeResource\">domain-s9</obj>", {}));
  Result<ResourcePool> noPool = h.ResourcePool(ctx);
  ASSERT_FALSE(noPool.has_value());
  EXPECT_EQ(noPool.error().Message(), "ComputeResource:domain-s9 has no resource pool");

  // No virtual-NIC manager information: no addresses, no error.
  peer_->Expect(Props(hostObj, {}));
  EXPECT_TRUE(test::Must(h.ManagementIPs(ctx)).empty());
}

TEST_F(HostPeerTest, HostTaskRequestsCarryTheirArguments) {
  HostSystem h = NewHostSystem(c, hostRef);
  const Context& ctx = Context::Background();
  struct Case {
    std::string name, method;
    std::function<Result<Task>()> call;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"enter without spec, flag false", "EnterMaintenanceMode_Task", [&] { return h.EnterMaintenanceMode(ctx, -1, false); },
       {"<timeout>-1</timeout><evacuatePoweredOffVms>false</evacuatePoweredOffVms></EnterMaintenanceMode_Task>"},
       {"maintenanceSpec"}},
      {"enter with spec", "EnterMaintenanceMode_Task",
       [&] { return h.EnterMaintenanceMode(ctx, 30, true, xml::Value::Zero(tdesc::HostMaintenanceSpec)); },
       {"<timeout>30</timeout><evacuatePoweredOffVms>true</evacuatePoweredOffVms><maintenanceSpec>"},
       {}},
      {"exit", "ExitMaintenanceMode_Task", [&] { return h.ExitMaintenanceMode(ctx, 5); }, {"<timeout>5</timeout>"}, {}},
      {"disconnect", "DisconnectHost_Task", [&] { return h.Disconnect(ctx); },
       {"<_this type=\"HostSystem\">host-1</_this></DisconnectHost_Task>"}, {}},
      {"reconnect without specs", "ReconnectHost_Task", [&] { return h.Reconnect(ctx); },
       {"<_this type=\"HostSystem\">host-1</_this></ReconnectHost_Task>"}, {"cnxSpec", "reconnectSpec"}},
      {"reconnect with the connection spec", "ReconnectHost_Task",
       [&] {
         xml::Value spec = xml::Value::Zero(tdesc::HostConnectSpec);
         spec.FieldByName("HostName")->SetStr("h1.example");
         return h.Reconnect(ctx, spec);
       },
       {"<cnxSpec>", "<hostName>h1.example</hostName>"}, {"reconnectSpec"}},
  };
  int n = 0;
  for (const Case& tc : cases) {
    std::string task = "task-" + std::to_string(++n);
    TaskAnswer(tc.method, task);
    Task t = test::Must(tc.call());
    EXPECT_EQ(t.Reference(), (MOR{"Task", task})) << tc.name;
    EXPECT_EQ(t.Client(), c) << tc.name;
    std::string body = LastBody();
    for (const std::string& part : tc.has) EXPECT_EQ(Has(body, part), "") << tc.name;
    for (const std::string& part : tc.lacks) EXPECT_EQ(Lacks(body, part), "") << tc.name;
  }
  peer_->Expect(FaultAnswer("DisconnectHost_Task", "InvalidState"));
  Result<Task> refused = h.Disconnect(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::InvalidState)) << refused.error().Message();
}

// The collector calls of a task wait that sees the task end in success at once.
void HostPeerTest::ExpectTaskSuccess(peer::Peer& p, const std::string& task) {
  p.Expect(peer::Call("CreatePropertyCollector",
                      peer::SoapReply("<CreatePropertyCollectorResponse xmlns=\"urn:trel25\"><returnval "
                                      "type=\"PropertyCollector\">pc-1</returnval></CreatePropertyCollectorResponse>")));
  p.Expect(peer::Call("CreateFilter", peer::SoapReply("<CreateFilterResponse xmlns=\"urn:trel25\"><returnval "
                                                      "type=\"PropertyFilter\">f-1</returnval></CreateFilterResponse>")));
  p.Expect(peer::Call(
      "WaitForUpdatesEx",
      peer::SoapReply(
          "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
          "<returnval><version>1</version><filterSet><filter type=\"PropertyFilter\">f-1</filter><objectSet>"
          "<kind>enter</kind><obj type=\"Task\">" + task + "</obj><changeSet><name>info</name><op>assign</op>"
          "<val xsi:type=\"TaskInfo\"><key>" + task + "</key><task type=\"Task\">" + task + "</task>"
          "<state>success</state><cancelled>false</cancelled><cancelable>false</cancelable></val></changeSet>"
          "</objectSet></filterSet></returnval></WaitForUpdatesExResponse>")));
  Answer("DestroyPropertyCollector");
}

TEST_F(HostPeerTest, DunmereVnicSelectionRewritesThePortList) {
  HostVirtualNicManager vnics = NewHostVirtualNicManager(c, {"HostVirtualNicManager", "vnic-1"}, hostRef);
  const Context& ctx = Context::Background();
  const std::string portA =
      "<port><ipConfig><upstreamIpAddress>224.1.2.3</upstreamIpAddress>"
      "<downstreamIpAddress>224.2.3.4</downstreamIpAddress></ipConfig><device>A</device></port>";
  const std::string portB =
      "<port><ipConfig><upstreamIpAddress>224.1.2.4</upstreamIpAddress>"
      "<downstreamIpAddress>224.2.3.5</downstreamIpAddress></ipConfig><device>B</device></port>";
  auto script = [&](const std::string& task) {
    peer_->Expect(Props(hostObj, {{"configManager.dunmereSystem", "ManagedObjectReference\" type=\"HostDunmereSystem",
                                   "dunmere-1"}}));
    peer_->Expect(Props("<obj type=\"HostDunmereSystem\">dunmere-1</obj>",
                        {{"config.networkInfo.port", "ArrayOfDunmereHostConfigInfoNetworkInfoPortConfig",
                          "<DunmereHostConfigInfoNetworkInfoPortConfig>" + portA.substr(6, portA.size() - 13) +
                              "</DunmereHostConfigInfoNetworkInfoPortConfig>"
                              "<DunmereHostConfigInfoNetworkInfoPortConfig>" + portB.substr(6, portB.size() - 13) +
                              "</DunmereHostConfigInfoNetworkInfoPortConfig>"}}));
    TaskAnswer("UpdateDunmere_Task", task);
    ExpectTaskSuccess(*peer_, task);
  };
  auto updateBody = [&] {
    for (const peer::Recorded& r : peer_->Requests())
      if (r.body.find("<UpdateDunmere_Task") != std::string::npos) last = r.body;
    return last;
  };

  // Selecting B again moves it to the end without IP configuration.
  script("task-1");
  test::MustOk(vnics.SelectVnic(ctx, "dunmere", "B"));
  std::string sel = updateBody();
  EXPECT_EQ(Has(sel, "<_this type=\"HostDunmereSystem\">dunmere-1</_this><config><networkInfo>" + portA +
                         "<port><device>B</device></port></networkInfo></config>"),
            "");

  // Deselecting A sends B alone, as it was.
  script("task-2");
  test::MustOk(vnics.DeselectVnic(ctx, "dunmere", "A"));
  EXPECT_EQ(Has(updateBody(), "<networkInfo>" + portB + "</networkInfo>"), "");

  // A host without a distributed-storage system: ErrNotSupported, and no update.
  size_t before = peer_->Requests().size();
  peer_->Expect(Props(hostObj, {}));
  Status none = vnics.SelectVnic(ctx, "dunmere", "A");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), ErrNotSupported()));
  EXPECT_EQ(peer_->Requests().size(), before + 1);

  // Any other NIC type goes to the virtual-NIC manager as it is.
  Answer("SelectVnicForNicType");
  test::MustOk(vnics.SelectVnic(ctx, "Dunmere", "hvk2"));
  EXPECT_EQ(Has(LastBody(), "<_this type=\"HostVirtualNicManager\">vnic-1</_this><nicType>Dunmere</nicType>"
                            "<device>hvk2</device>"),
            "");
  Answer("DeselectVnicForNicType");
  test::MustOk(vnics.DeselectVnic(ctx, "management", "hvk2"));
}

TEST_F(HostPeerTest, DunmereWithoutNetworkInformationIsAnError) {
  HostVirtualNicManager vnics = NewHostVirtualNicManager(c, {"HostVirtualNicManager", "vnic-1"}, hostRef);
  peer_->Expect(Props(hostObj, {{"configManager.dunmereSystem", "ManagedObjectReference\" type=\"HostDunmereSystem",
                                 "dunmere-1"}}));
  peer_->Expect(Props("<obj type=\"HostDunmereSystem\">dunmere-1</obj>", {}));
  Status st = vnics.SelectVnic(Context::Background(), "dunmere", "A");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "HostDunmereSystem:dunmere-1 config.networkInfo is nil");
}

TEST_F(HostPeerTest, StorageAndDunmereInternalAnswers) {
  const Context& ctx = Context::Background();
  HostStorageSystem storage = NewHostStorageSystem(c, {"HostStorageSystem", "storage-1"});
  Answer("RetrieveDiskPartitionInfo");
  Result<xml::Value> none = storage.RetrieveDiskPartitionInfo(ctx, "/dev/disks/a");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no partition info");
  EXPECT_EQ(Has(LastBody(), "<devicePath>/dev/disks/a</devicePath></RetrieveDiskPartitionInfo>"), "");
  AnswerWith("RetrieveDiskPartitionInfo",
                       "<returnval><deviceName>first</deviceName></returnval>"
                       "<returnval><deviceName>second</deviceName></returnval>");
  xml::Value first = test::Must(storage.RetrieveDiskPartitionInfo(ctx, "/dev/disks/a"));
  EXPECT_EQ(first.FieldByName("DeviceName")->Str(), "first");
  TaskAnswer("MarkAsSsd_Task", "task-5");
  EXPECT_EQ(test::Must(storage.MarkAsSsd(ctx, "uuid-1")).Reference().Value, "task-5");
  EXPECT_EQ(Has(LastBody(), "<scsiDiskUuid>uuid-1</scsiDiskUuid>"), "");

  HostDunmereInternalSystem internal = NewHostDunmereInternalSystem(c, {"HostDunmereInternalSystem", "dis-1"});
  struct Query {
    std::int32_t limit, version;
    std::string has, lacks;
  } queries[] = {
      {0, 0, "<limit>0</limit></QueryDunmereObjectUuidsByFilter>", "<version>"},
      {10, 2, "<limit>10</limit><version>2</version>", ""},
  };
  for (const Query& q : queries) {
    AnswerWith("QueryDunmereObjectUuidsByFilter", "<returnval>u1</returnval><returnval>u2</returnval>");
    std::vector<std::string> uuids = {"x"};
    EXPECT_EQ(test::Must(internal.QueryDunmereObjectUuidsByFilter(ctx, uuids, q.limit, q.version)),
              (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(Has(LastBody(), "<uuids>x</uuids>" + q.has.substr(0, q.has.find("</Query"))), "");
    if (!q.lacks.empty()) {
      EXPECT_EQ(Lacks(LastBody(), q.lacks), "");
    }
  }

  // Attributes: exact keys, then keys in another case; other keys ignored, missing ones empty.
  AnswerWith("GetDunmereObjExtAttrs",
                       "<returnval>{\"u1\": {\"Object type\": \"vdisk\", \"object CLASS\": \"vmdisk\", "
                       "\"Object size\": \"42\", \"Object path\": \"/koret/volumes/ds/vm/disk.plattimg\", "
                       "\"User friendly name\": \"disk\", \"extra\": \"x\"}, \"u2\": {\"Object type\": \"ns\"}}"
                       "</returnval>");
  std::vector<std::string> ids = {"u1", "u2"};
  auto [attrs, st] = internal.GetDunmereObjExtAttrs(ctx, ids);
  test::MustOk(st);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs["u1"].Type, "vdisk");
  EXPECT_EQ(attrs["u1"].Class, "vmdisk");
  EXPECT_EQ(attrs["u1"].Size, "42");
  EXPECT_EQ(attrs["u1"].Name, "disk");
  EXPECT_EQ(attrs["u2"].Type, "ns");
  EXPECT_EQ(attrs["u2"].Path, "");
  AnswerWith("GetDunmereObjExtAttrs", "<returnval>{not json</returnval>");
  auto [broken, bad] = internal.GetDunmereObjExtAttrs(ctx, ids);
  EXPECT_FALSE(bad.has_value());
  EXPECT_TRUE(broken.empty());

  Answer("DeleteDunmereObjects");
  EXPECT_TRUE(test::Must(internal.DeleteDunmereObjects(ctx, ids)).empty());
  EXPECT_EQ(Lacks(LastBody(), "<force>"), "");
  Answer("DeleteDunmereObjects");
  (void)test::Must(internal.DeleteDunmereObjects(ctx, ids, false));
  EXPECT_EQ(Has(LastBody(), "<uuids>u2</uuids><force>false</force>"), "");
}

TEST(DunmereObjExtAttrsTest, DatastorePathDropsTheDirectoryLength) {
  struct Case {
    std::string path, name, dir, want;
  } cases[] = {
      {"/koret/volumes/ds/vm/disk", "disk-name", "/koret/volumes/ds/", "vm/disk"},
      {"/koret/volumes/ds/", "disk-name", "/koret/volumes/ds/", "disk-name"},  // equal: the name
      {"/short", "disk-name", "/koret/volumes/ds/", "/short"},                // shorter: the whole path
      {"XXXXXXXXXXXXXXXXXXvm/disk", "n", "/koret/volumes/ds/", "vm/disk"},    // the bytes are not compared
      {"", "n", "", "n"},
  };
  for (const Case& tc : cases) {
    DunmereObjExtAttrs a;
    a.Path = tc.path;
    a.Name = tc.name;
    EXPECT_EQ(a.DatastorePath(tc.dir), tc.want) << tc.path;
  }
}

TEST_F(HostPeerTest, ManagerRequestsCarryTheirArguments) {
  const Context& ctx = Context::Background();
  HostServiceSystem services = NewHostServiceSystem(c, {"HostServiceSystem", "ss-1"});
  HostNetworkSystem net = NewHostNetworkSystem(c, {"HostNetworkSystem", "net-1"});
  HostDatastoreSystem dss = NewHostDatastoreSystem(c, {"HostDatastoreSystem", "dss-1"});
  HostAccountManager accounts = NewHostAccountManager(c, {"HostLocalAccountManager", "acct-1"});
  HostDateTimeSystem clock = NewHostDateTimeSystem(c, {"HostDateTimeSystem", "dt-1"});

  // The node agent's service start: a NotFound fault comes back with its detail.
  peer_->Expect(FaultAnswer("StartService", "NotFound"));
  Status missing = services.Start(ctx, "holvanelet");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(missing.error(), tdesc::NotFound)) << missing.error().Message();
  EXPECT_EQ(Has(LastBody(), "<StartService xmlns=\"urn:trel25\"><_this type=\"HostServiceSystem\">ss-1</_this>"
                            "<id>holvanelet</id></StartService>"),
            "");
  Answer("UpdateServicePolicy");
  test::MustOk(services.UpdatePolicy(ctx, "ntpd", "on"));
  EXPECT_EQ(Has(LastBody(), "<id>ntpd</id><policy>on</policy>"), "");

  // Records of a family travel with their type attribute; the account spec always does.
  xml::Value dns = xml::Value::Zero(tdesc::HostDnsConfig);
  dns.FieldByName("HostName")->SetStr("h1");
  Answer("UpdateDnsConfig");
  test::MustOk(net.UpdateDnsConfig(ctx, dns));
  EXPECT_EQ(Has(LastBody(), ":type=\"HostDnsConfig\"><dhcp>false</dhcp><hostName>h1</hostName>"), "");
  xml::Value user = xml::Value::Zero(tdesc::HostAccountSpec);
  user.FieldByName("Id")->SetStr("u");
  Answer("CreateUser");
  test::MustOk(accounts.Create(ctx, user));
  EXPECT_EQ(Has(LastBody(), ":type=\"HostAccountSpec\"><id>u</id></user>"), "");
  // A record of another kind is refused before anything is sent.
  size_t sent = peer_->Requests().size();
  EXPECT_FALSE(net.UpdateDnsConfig(ctx, xml::Value::Zero(tdesc::HostAccountSpec)).has_value());
  EXPECT_EQ(peer_->Requests().size(), sent);

  AnswerWith("AddVirtualNic", "<returnval>hvk3</returnval>");
  EXPECT_EQ(test::Must(net.AddVirtualNic(ctx, "pg1", xml::Value::Zero(tdesc::HostVirtualNicSpec))), "hvk3");
  EXPECT_EQ(Has(LastBody(), "<portgroup>pg1</portgroup><nic>"), "");
  Answer("UpdatePhysicalNicLinkSpeed");
  test::MustOk(net.UpdatePhysicalNicLinkSpeed(ctx, "hvnic0"));
  EXPECT_EQ(Lacks(LastBody(), "linkSpeed"), "");

  // Datastores: a new datastore wrapper, removal by reference, resignature of extents.
  AnswerWith("CreateLocalDatastore", "<returnval type=\"Datastore\">datastore-9</returnval>");
  Datastore ds = test::Must(dss.CreateLocalDatastore(ctx, "local", "/data"));
  EXPECT_EQ(ds.Reference(), (MOR{"Datastore", "datastore-9"}));
  EXPECT_EQ(ds.DatacenterPath, "");
  EXPECT_EQ(Has(LastBody(), "<name>local</name><path>/data</path>"), "");
  Answer("RemoveDatastore");
  test::MustOk(dss.Remove(ctx, ds));
  EXPECT_EQ(Has(LastBody(), "<datastore type=\"Datastore\">datastore-9</datastore>"), "");
  TaskAnswer("ResignatureUnresolvedKoretVolume_Task", "task-7");
  std::vector<std::string> extents = {"/dev/a", "/dev/b"};
  (void)test::Must(dss.ResignatureUnresolvedKoretVolumes(ctx, extents));
  EXPECT_EQ(Has(LastBody(), "<resolutionSpec><extentDevicePath>/dev/a</extentDevicePath>"
                            "<extentDevicePath>/dev/b</extentDevicePath></resolutionSpec>"),
            "");
  Answer("QueryAvailableDisksForKoret");
  EXPECT_TRUE(test::Must(dss.QueryAvailableDisksForKoret(ctx)).empty());
  EXPECT_EQ(Lacks(LastBody(), "<datastore"), "");

  // Time.
  AnswerWith("QueryDateTime", "<returnval>2024-03-05T14:07:09Z</returnval>");
  std::optional<platform::timex::ZonedTime> now = test::Must(clock.Query(ctx));
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(platform::timex::FormatRFC3339(*now), "2024-03-05T14:07:09Z");
  Answer("UpdateDateTime");
  test::MustOk(clock.Update(ctx, *now));
  EXPECT_EQ(Has(LastBody(), "<dateTime>2024-03-05T14:07:09Z</dateTime>"), "");
}

}  // namespace
}  // namespace host_test
}  // namespace zt::trelkit::object
