#include "trelkit/object/virtual_machine.h"

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace virtual_machine_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
using trel25::types::HeldRecord;
using trel25::types::MakeHandle;

const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

xml::Value Text(std::string s) {
  return xml::Value::OfStr(xml::stringType, std::move(s));
}

// The VM wrapper against the simulator over HTTPS: a VM "vm1" made through CreateVM_Task on a
// standalone host, every call of the wrapper recorded.
class VirtualMachineTest : public sim::vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ref = MustCreateVM("vm1");
    rec = std::make_shared<property::pctest::Recorder>(client->RoundTripper);
    client->RoundTripper = rec;
    vm = NewVirtualMachine(client, ref);
  }

  // Sets properties of the VM in the simulator's inventory, as the guest tools would.
  void GuestReports(std::vector<types::PropertyChange> changes) {
    sim::ObjectPtr obj = sim::Map().Get(ref);
    ASSERT_TRUE(obj);
    auto ctx = sim::Context::New();
    sim::Map().AtomicUpdate(*ctx, *obj, std::move(changes));
  }

  // The request XML of the last call of that method ("" when none was sent).
  std::string LastSent(std::string_view method) const {
    std::string out;
    for (const property::pctest::SentCall& c : rec->Calls())
      if (c.method == method) out = c.xml;
    return out;
  }

  // The context of the test's waits: a generous deadline, so that a wait that never ends fails
  // the test instead of holding it.
  const Context& Limited() const { return limited.first; }

  MOR ref;
  std::shared_ptr<property::pctest::Recorder> rec;
  VirtualMachine vm;
  std::pair<Context, platform::context::CancelFunc> limited =
      platform::context::WithTimeout(Bg(), std::chrono::seconds(90));
};

TEST_F(VirtualMachineTest, PowerStatesTemplatesAndPlacement) {
  EXPECT_EQ(test::Must(vm.PowerState(Bg())), "poweredOff");
  test::MustOk(test::Must(vm.PowerOn(Bg())).Wait(Bg()));
  EXPECT_EQ(test::Must(vm.PowerState(Bg())), "poweredOn");
  test::MustOk(vm.WaitForPowerState(Limited(), "poweredOn"));
  test::MustOk(test::Must(vm.Suspend(Bg())).Wait(Bg()));
  EXPECT_EQ(test::Must(vm.PowerState(Bg())), "suspended");
  test::MustOk(test::Must(vm.PowerOn(Bg())).Wait(Bg()));
  test::MustOk(test::Must(vm.Reset(Bg())).Wait(Bg()));
  test::MustOk(vm.ShutdownGuest(Bg()));
  test::MustOk(vm.WaitForPowerState(Limited(), "poweredOff"));

  // Powering off a VM that is off fails in the task with the server's fault; shutting its guest
  // down fails in the method itself.
  Status off = test::Must(vm.PowerOff(Bg())).Wait(Bg());
  ASSERT_FALSE(off.has_value());
  const task::Error* te = errors::As<task::Error>(off.error());
  ASSERT_NE(te, nullptr) << off.error().Message();
  EXPECT_TRUE(trel25::types::IsFault(te->Fault(), tdesc::InvalidPowerState));
  Status shutdown = vm.ShutdownGuest(Bg());
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(shutdown.error(), tdesc::InvalidPowerState))
      << shutdown.error().Message();

  EXPECT_EQ(test::Must(vm.HostSystem(Bg())).Reference(), host);
  EXPECT_EQ(test::Must(vm.HostSystem(Bg())).Client(), client);
  EXPECT_EQ(test::Must(vm.ResourcePool(Bg())).Reference(), pool);
  EXPECT_EQ(vm.UUID(Bg()), sim::RecordAt(Mo(ref), "Config.Uuid").Str());
  EXPECT_FALSE(vm.UUID(Bg()).empty());
  EXPECT_FALSE(test::Must(vm.IsToolsRunning(Bg())));

  // A template has no pool; marking it back needs one.
  EXPECT_FALSE(test::Must(vm.IsTemplate(Bg())));
  test::MustOk(vm.MarkAsTemplate(Bg()));
  EXPECT_TRUE(test::Must(vm.IsTemplate(Bg())));
  Result<object::ResourcePool> none = vm.ResourcePool(Bg());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "VM doesn't have a resourcePool");
  test::MustOk(vm.MarkAsVirtualMachine(Bg(), NewResourcePool(client, pool), NewHostSystem(client, host)));
  EXPECT_FALSE(test::Must(vm.IsTemplate(Bg())));
  EXPECT_EQ(test::Must(vm.ResourcePool(Bg())).Reference(), pool);
  EXPECT_NE(LastSent("MarkAsVirtualMachine").find(host.Value), std::string::npos)
      << LastSent("MarkAsVirtualMachine");
}

TEST_F(VirtualMachineTest, DeviceChangesCarryTheirFileOperationsAndWait) {
  VirtualDeviceList before = test::Must(vm.Device(Bg()));
  ASSERT_FALSE(before.empty());
  const size_t n = before.size();

  // A controller and a disk with a capacity: the disk's files are created.
  xml::Value scsi = test::Must(before.CreateSCSIController("lsilogic"));
  test::MustOk(vm.AddDevice(Bg(), {scsi}));
  EXPECT_EQ(LastSent("ReconfigVM_Task").find("fileOperation"), std::string::npos)
      << LastSent("ReconfigVM_Task");
  VirtualDeviceList devices = test::Must(vm.Device(Bg()));
  ASSERT_EQ(devices.size(), n + 1);
  xml::Value controller = test::Must(devices.FindSCSIController(""));
  xml::Value disk = devices.CreateDisk(controller, ds, "");
  HeldRecord(disk)->FieldByName("CapacityInKB")->SetInt(1024);
  test::MustOk(vm.AddDevice(Bg(), {disk}));
  EXPECT_NE(LastSent("ReconfigVM_Task").find("<fileOperation>create</fileOperation>"), std::string::npos);
  devices = test::Must(vm.Device(Bg()));
  VirtualDeviceList disks = devices.SelectByType(tdesc::VirtualDisk);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1.plattimg"));

  // Removing it and keeping the files sends no file operation; the files stay.
  test::MustOk(vm.RemoveDevice(Bg(), true, {disks[0]}));
  std::string removal = LastSent("ReconfigVM_Task");
  EXPECT_NE(removal.find("<operation>remove</operation>"), std::string::npos) << removal;
  EXPECT_EQ(removal.find("fileOperation"), std::string::npos) << removal;
  EXPECT_TRUE(test::Must(vm.Device(Bg())).SelectByType(tdesc::VirtualDisk).empty());
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1.plattimg"));

  // No devices: still one (empty) reconfiguration, waited for.
  rec->Clear();
  test::MustOk(vm.AddDevice(Bg(), {}));
  EXPECT_EQ(LastSent("ReconfigVM_Task").find("deviceChange"), std::string::npos);
  EXPECT_FALSE(LastSent("WaitForUpdatesEx").empty());

  // A refused change is the task's error.
  xml::Value unknown = test::Must(vm.Device(Bg())).FindByKey(200);
  ASSERT_FALSE(unknown.IsNil());
  xml::Value other = HeldRecord(unknown)->Clone();
  other.FieldByName("Key")->SetInt(4711);
  Status refused = vm.EditDevice(Bg(), {MakeHandle(tdesc::BaseVirtualDevice, std::move(other))});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(errors::As<task::Error>(refused.error()), nullptr) << refused.error().Message();

  // Boot options: only they are sent, and read back.
  xml::Value boot = xml::Value::Zero(tdesc::VirtualMachineBootOptions);
  boot.FieldByName("BootDelay")->SetInt(1500);
  test::MustOk(vm.SetBootOptions(Bg(), boot));
  std::optional<xml::Value> got = test::Must(vm.BootOptions(Bg()));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->FieldByName("BootDelay")->Int(), 1500);
}

TEST_F(VirtualMachineTest, DestroyAndCallsOnTheGoneVM) {
  test::MustOk(test::Must(vm.Destroy(Bg())).Wait(Bg()));
  EXPECT_EQ(sim::Map().Get(ref), nullptr);
  Result<Task> off = vm.PowerOff(Bg());
  ASSERT_FALSE(off.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(off.error(), tdesc::ManagedObjectNotFound)) << off.error().Message();
  Result<std::string> state = vm.PowerState(Bg());
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(state.error(), tdesc::ManagedObjectNotFound)) << state.error().Message();
  EXPECT_EQ(vm.UUID(Bg()), "");
}

TEST_F(VirtualMachineTest, WaitForIPTakesTheFirstFittingAddress) {
  // Two flags take any address, also one reported before the wait.
  GuestReports({{"guest.ipAddress", "assign", Text("fd00::5")}});
  EXPECT_EQ(test::Must(vm.WaitForIP(Limited(), {true, true})), "fd00::5");
  EXPECT_EQ(test::Must(vm.WaitForIP(Limited())), "fd00::5");

  // One true flag passes over the IPv6 address and ends on the first IPv4 one.
  rec->Clear();
  auto waiting = std::async(std::launch::async, [&] { return vm.WaitForIP(Limited(), {true}); });
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 2));  // the first answer (the IPv6 address) was taken
  GuestReports({{"guest.ipAddress", "assign", Text("::ffff:10.0.0.7")}});
  EXPECT_EQ(test::Must(waiting.get()), "::ffff:10.0.0.7");

  // A cancelled wait is the context's error, not the last address as a success.
  GuestReports({{"guest.ipAddress", "assign", Text("fd00::6")}});
  rec->Clear();
  auto [ctx, cancel] = platform::context::WithCancel(Limited());
  auto cancelled = std::async(std::launch::async, [&, c = ctx] { return vm.WaitForIP(c, {true}); });
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 2));
  cancel();
  Result<std::string> got = cancelled.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errors::Is(got.error(), platform::context::Canceled())) << got.error().Message();

  auto [pctx, pcancel] = platform::context::WithCancel(Limited());
  rec->Clear();
  auto power = std::async(std::launch::async, [&, c = pctx] { return vm.WaitForPowerState(c, "poweredOn"); });
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 2));
  pcancel();
  Status ps = power.get();
  ASSERT_FALSE(ps.has_value());
  EXPECT_TRUE(errors::Is(ps.error(), platform::context::Canceled())) << ps.error().Message();
}

// A guest NIC record with that MAC and addresses in its IP configuration.
xml::Value Nic(std::string mac, std::vector<std::string> ips) {
  xml::Value nic = xml::Value::Zero(tdesc::GuestNicInfo);
  nic.FieldByName("MacAddress")->SetStr(std::move(mac));
  xml::Value& config = nic.FieldByName("IpConfig")->Fill();
  for (std::string& ip : ips)
    config.FieldByName("IpAddress")->AppendZero().FieldByName("IpAddress")->SetStr(std::move(ip));
  return nic;
}

xml::Value NicList(std::vector<xml::Value> nics) {
  xml::Value list = xml::Value::Zero(tdesc::ArrayOfGuestNicInfo);
  list.Field(0).MutableItems() = std::move(nics);
  return list;
}

TEST_F(VirtualMachineTest, WaitForNetIPWaitsForTheCardsAskedFor) {
  // Without Ethernet cards there is nothing to wait for.
  EXPECT_TRUE(test::Must(vm.WaitForNetIP(Limited(), false)).empty());

  VirtualDeviceList devices = test::Must(vm.Device(Bg()));
  xml::Value backing = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
  backing.FieldByName("DeviceName")->SetStr("VM Network");
  test::MustOk(vm.AddDevice(Bg(), {test::Must(devices.CreateEthernetCard("e1000", backing)),
                                   test::Must(devices.CreateEthernetCard("e1000", backing))}));
  VirtualDeviceList cards = test::Must(vm.Device(Bg())).SelectByType(tdesc::VirtualEthernetCard);
  ASSERT_EQ(cards.size(), 2u);
  std::string mac0 = HeldRecord(cards[0])->FieldByName("MacAddress")->Str();
  std::string mac1 = HeldRecord(cards[1])->FieldByName("MacAddress")->Str();
  ASSERT_FALSE(mac0.empty());

  // Only the first card, asked for by its name: an IPv6 address is passed over with the IPv4 flag,
  // the other card's address is not waited for, and an upper-case MAC of the guest still matches.
  std::string upper = mac0;
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  GuestReports({{"guest.net", "assign", NicList({Nic(upper, {"fd00::1", "10.0.0.1"}), Nic(mac1, {})})}});
  const std::string name0 = VirtualDeviceList::Name(cards[0]);
  std::vector<std::string> asked = {name0};
  auto got = test::Must(vm.WaitForNetIP(Limited(), true, asked));
  EXPECT_EQ(got, (std::map<std::string, std::vector<std::string>>{{mac0, {"10.0.0.1"}}}));

  // Every card: the wait goes on until the second one has an address too.
  rec->Clear();
  auto waiting = std::async(std::launch::async, [&] { return vm.WaitForNetIP(Limited(), false); });
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 3));  // phase one, then phase two's first answer
  GuestReports({{"guest.net", "assign", NicList({Nic(mac0, {"10.0.0.1"}), Nic(mac1, {"10.0.0.2"})})}});
  auto all = test::Must(waiting.get());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[mac1], (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_FALSE(all[mac0].empty());

  // A MAC address in upper case never names a card.
  std::vector<std::string> wrong = {upper};
  auto [ctx, cancel] = platform::context::WithCancel(Limited());
  rec->Clear();
  auto never = std::async(std::launch::async, [&, c = ctx] { return vm.WaitForNetIP(c, false, wrong); });
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 3));
  cancel();
  Result<std::map<std::string, std::vector<std::string>>> none = never.get();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), platform::context::Canceled())) << none.error().Message();
}

// What the simulator does not serve yet (snapshots, clones, changed disk areas), and the exact
// request bodies, from the scripted SOAP peer.
class VirtualMachinePeerTest : public peertest::WrapperPeerTest {
 protected:
  void SetUp() override {
    WrapperPeerTest::SetUp();
    vm = NewVirtualMachine(c, {"VirtualMachine", "vm-42"});
  }

  // A RetrieveProperties answer for the VM with one property (none when val is empty).
  static peer::Step Retrieve(std::string_view obj, std::string_view name, const std::string& val) {
    std::string prop =
        val.empty() ? std::string() : fmt::format("<propSet><name>{}</name>{}</propSet>", name, val);
    return peer::Call(
        "RetrieveProperties",
        peer::SoapReply(fmt::format("<RetrievePropertiesResponse xmlns=\"urn:trel25\"><returnval>{}{}"
                                    "</returnval></RetrievePropertiesResponse>",
                                    obj, prop)));
  }
  // The VM's "snapshot" holding these root snapshot nodes (no property when empty).
  static peer::Step Snapshots(std::string_view roots) {
    return Retrieve("<obj type=\"VirtualMachine\">vm-42</obj>", "snapshot",
                    roots.empty()
                        ? std::string()
                        : fmt::format("<val xsi:type=\"VirtualMachineSnapshotInfo\">{}</val>", roots));
  }
  // A snapshot tree node with that name and id, and its children.
  static std::string Node(std::string_view name, std::string_view id, std::string_view children = "") {
    return fmt::format(
        "<rootSnapshotList><snapshot type=\"VirtualMachineSnapshot\">{1}</snapshot>"
        "<vm type=\"VirtualMachine\">vm-42</vm><name>{0}</name><description></description>"
        "<createTime>2024-03-05T14:07:09Z</createTime><state>poweredOff</state><quiesced>false</quiesced>{2}"
        "</rootSnapshotList>",
        name, id, children);
  }
  static std::string Child(std::string_view name, std::string_view id, std::string_view children = "") {
    std::string n = Node(name, id, children);
    const std::string_view tag = "rootSnapshotList";
    n.replace(1, tag.size(), "childSnapshotList");
    n.replace(n.size() - tag.size() - 1, tag.size(), "childSnapshotList");
    return n;
  }

  VirtualMachine vm;
};

TEST_F(VirtualMachinePeerTest, FindSnapshotByNameIdAndPath) {
  // Roots A (child B) and C (child B, grandchild D).
  const std::string tree = Node("A", "snapshot-1", Child("B", "snapshot-2")) +
                           Node("C", "snapshot-3", Child("B", "snapshot-4", Child("D", "snapshot-5")));
  struct Case {
    std::string name, want, err;
  } cases[] = {
      {"A", "snapshot-1", ""},
      {"snapshot-1", "snapshot-1", ""},
      {"A/B", "snapshot-2", ""},
      {"snapshot-2", "snapshot-2", ""},
      {"C/B", "snapshot-4", ""},
      {"C/B/D", "snapshot-5", ""},
      {"D", "snapshot-5", ""},
      {"C//B/./D", "", "snapshot \"C//B/./D\" not found"},  // keys are clean paths; names are not cleaned
      {"B", "", "\"B\" resolves to 2 snapshots"},
      {"A/C", "", "snapshot \"A/C\" not found"},
      {"x\"y", "", "snapshot \"x\\\"y\" not found"},
  };
  for (const Case& tc : cases) {
    peer_->Expect(Snapshots(tree));
    Result<MOR> got = vm.FindSnapshot(Bg(), tc.name);
    if (tc.err.empty()) {
      ASSERT_TRUE(got.has_value()) << tc.name << ": " << got.error().Message();
      EXPECT_EQ(*got, (MOR{"VirtualMachineSnapshot", tc.want})) << tc.name;
    } else {
      ASSERT_FALSE(got.has_value()) << tc.name;
      EXPECT_EQ(got.error().Message(), tc.err) << tc.name;
    }
  }
  EXPECT_NE(LastBody().find("<pathSet>snapshot</pathSet>"), std::string::npos) << LastBody();

  // No snapshot information, or an empty root list.
  for (std::string_view answer :
       {std::string_view(),
        std::string_view("<currentSnapshot type=\"VirtualMachineSnapshot\">s</currentSnapshot>")}) {
    peer_->Expect(answer.empty() ? Snapshots("")
                                 : Retrieve("<obj type=\"VirtualMachine\">vm-42</obj>", "snapshot",
                                            "<val xsi:type=\"VirtualMachineSnapshotInfo\">" +
                                                std::string(answer) + "</val>"));
    Result<MOR> none = vm.FindSnapshot(Bg(), "A");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Message(), "no snapshots for this VM");
  }
}

TEST_F(VirtualMachinePeerTest, SnapshotAndCloneRequests) {
  const std::string tree = Node("A", "snapshot-1", Child("B", "snapshot-2"));
  auto taskReply = [&](const std::string& method, const std::string& id) {
    AnswerWith(method, "<returnval type=\"Task\">" + id + "</returnval>");
  };

  peer_->Expect(Snapshots(tree));
  taskReply("RemoveSnapshot_Task", "task-1");
  Task t = test::Must(vm.RemoveSnapshot(Bg(), "A/B", false, true));
  EXPECT_EQ(t.Reference(), (MOR{"Task", "task-1"}));
  EXPECT_NE(
      LastBody().find(
          "<_this type=\"VirtualMachineSnapshot\">snapshot-2</_this><removeChildren>false</removeChildren>"
          "<consolidate>true</consolidate>"),
      std::string::npos)
      << LastBody();

  peer_->Expect(Snapshots(tree));
  taskReply("RevertToSnapshot_Task", "task-2");
  (void)test::Must(vm.RevertToSnapshot(Bg(), "snapshot-1", false));
  EXPECT_NE(LastBody().find("<_this type=\"VirtualMachineSnapshot\">snapshot-1</_this><suppressPowerOn>false"
                            "</suppressPowerOn>"),
            std::string::npos)
      << LastBody();
  EXPECT_EQ(LastBody().find("<host"), std::string::npos) << LastBody();

  // A name that resolves to nothing sends no task method.
  peer_->Expect(Snapshots(tree));
  Result<Task> missing = vm.RemoveSnapshot(Bg(), "Z", true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "snapshot \"Z\" not found");

  taskReply("RevertToCurrentSnapshot_Task", "task-3");
  (void)test::Must(vm.RevertToCurrentSnapshot(Bg(), true));
  EXPECT_NE(
      LastBody().find("<_this type=\"VirtualMachine\">vm-42</_this><suppressPowerOn>true</suppressPowerOn>"),
      std::string::npos)
      << LastBody();

  taskReply("CreateSnapshot_Task", "task-4");
  (void)test::Must(vm.CreateSnapshot(Bg(), "s1", "", true, false));
  EXPECT_NE(LastBody().find("<name>s1</name><memory>true</memory><quiesce>false</quiesce>"),
            std::string::npos)
      << LastBody();

  taskReply("RemoveAllSnapshots_Task", "task-5");
  (void)test::Must(vm.RemoveAllSnapshot(Bg()));
  EXPECT_EQ(LastBody().find("consolidate"), std::string::npos) << LastBody();

  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineCloneSpec);
  spec.FieldByName("PowerOn")->SetBool(true);
  taskReply("CloneVM_Task", "task-6");
  Task clone = test::Must(vm.Clone(Bg(), NewFolder(c, {"Folder", "group-v3"}), "web-02", spec));
  EXPECT_EQ(clone.Reference(), (MOR{"Task", "task-6"}));
  EXPECT_NE(
      LastBody().find("<_this type=\"VirtualMachine\">vm-42</_this><folder type=\"Folder\">group-v3</folder>"
                      "<name>web-02</name><spec>"),
      std::string::npos)
      << LastBody();
  EXPECT_NE(LastBody().find("<powerOn>true</powerOn>"), std::string::npos) << LastBody();

  // A spec of another record type is refused before anything is sent.
  Result<Task> wrong = vm.Clone(Bg(), NewFolder(c, {"Folder", "group-v3"}), "web-02",
                                xml::Value::Zero(tdesc::VirtualMachineConfigSpec));
  ASSERT_FALSE(wrong.has_value());

  // A server fault comes back unchanged.
  peer_->Expect(peer::Call(
      "PowerOffVM_Task",
      peer::FaultReply({.string = "gone",
                        .detail = peer::FaultDetail("ManagedObjectNotFound",
                                                    "<obj type=\"VirtualMachine\">vm-42</obj>")})));
  Result<Task> gone = vm.PowerOff(Bg());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

// A disk record with that key and capacity in bytes.
xml::Value Disk(int key, std::int64_t bytes) {
  xml::Value d = xml::Value::Zero(tdesc::VirtualDisk);
  d.FieldByName("Key")->SetInt(key);
  d.FieldByName("CapacityInBytes")->SetInt(bytes);
  return d;
}

TEST_F(VirtualMachinePeerTest, QueryChangedDiskAreas) {
  const MOR base{"VirtualMachineSnapshot", "snapshot-7"};
  // At the capacity: nothing to ask; above it: the sizes in hexadecimal.
  xml::Value end = test::Must(vm.QueryChangedDiskAreas(Bg(), base, std::nullopt, Disk(2000, 4096), 4096));
  EXPECT_EQ(end.FieldByName("StartOffset")->Int(), 4096);
  EXPECT_EQ(end.FieldByName("Length")->Int(), 0);
  Result<xml::Value> above = vm.QueryChangedDiskAreas(Bg(), base, std::nullopt, Disk(2000, 4096), 4097);
  ASSERT_FALSE(above.has_value());
  EXPECT_EQ(above.error().Message(), "offset is greater than the disk size (0x1001 and 0x1000)");
  EXPECT_EQ(peer_->Requests().size(), 1u);  // the service content only

  auto hardware = [&](std::string_view backing) {
    return Retrieve(
        "<obj type=\"VirtualMachineSnapshot\">snapshot-7</obj>", "config.hardware",
        fmt::format("<val xsi:type=\"VirtualHardware\"><numCPU>1</numCPU><memoryMB>4</memoryMB>"
                    "<device xsi:type=\"VirtualCdrom\"><key>3000</key></device>"
                    "<device xsi:type=\"VirtualDisk\"><key>2000</key>{}<capacityInKB>4</capacityInKB>"
                    "</device></val>",
                    backing));
  };
  struct Case {
    std::string name, backing, err;
  } cases[] = {
      {"no change id",
       "<backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\"><fileName>[ds] a.plattimg</fileName>"
       "<diskMode>persistent</diskMode></backing>",
       "CBT is not enabled on disk 2000"},
      {"other backing",
       "<backing xsi:type=\"VirtualDiskSeSparseBackingInfo\"><fileName>[ds] a.plattimg</fileName>"
       "<diskMode>persistent</diskMode><writeThrough>false</writeThrough></backing>",
       "disk 2000 has backing info without .ChangeId: VirtualDiskSeSparseBackingInfo"},
  };
  for (const Case& tc : cases) {
    peer_->Expect(hardware(tc.backing));
    Result<xml::Value> got = vm.QueryChangedDiskAreas(Bg(), base, std::nullopt, Disk(2000, 4096), 0);
    ASSERT_FALSE(got.has_value()) << tc.name;
    EXPECT_EQ(got.error().Message(), tc.err) << tc.name;
  }

  peer_->Expect(peer::Call("RetrieveProperties",
                           peer::FaultReply({.string = "no", .detail = peer::FaultDetail("NoPermission")})));
  Result<xml::Value> refused = vm.QueryChangedDiskAreas(Bg(), base, std::nullopt, Disk(2000, 4096), 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(
      refused.error().Message().starts_with("failed to fetch config.hardware of snapshot "
                                            "VirtualMachineSnapshot:snapshot-7: "))
      << refused.error().Message();

  peer_->Expect(
      hardware("<backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\"><fileName>[ds] a.plattimg</fileName>"
               "<diskMode>persistent</diskMode><changeId>52 aa/7</changeId></backing>"));
  peer_->Expect(peer::Call("QueryChangedDiskAreas",
                           peer::SoapReply("<QueryChangedDiskAreasResponse xmlns=\"urn:trel25\"><returnval>"
                                           "<startOffset>512</startOffset><length>1024</length><changedArea>"
                                           "<start>512</start><length>256</length></changedArea></returnval>"
                                           "</QueryChangedDiskAreasResponse>")));
  xml::Value info = test::Must(vm.QueryChangedDiskAreas(
      Bg(), base, MOR{"VirtualMachineSnapshot", "snapshot-8"}, Disk(2000, 4096), 512));
  EXPECT_EQ(info.FieldByName("Length")->Int(), 1024);
  EXPECT_EQ(info.FieldByName("ChangedArea")->Items().size(), 1u);
  EXPECT_NE(
      LastBody().find("<_this type=\"VirtualMachine\">vm-42</_this><snapshot type=\"VirtualMachineSnapshot\">"
                      "snapshot-8</snapshot><deviceKey>2000</deviceKey><startOffset>512</startOffset>"
                      "<changeId>52 aa/7</changeId>"),
      std::string::npos)
      << LastBody();
}

// The error of an operation that starts a task (the task is not waited for).
Status Started(const Result<Task>& t) {
  if (!t) return errors::Fail(t.error());
  return {};
}

TEST_F(VirtualMachinePeerTest, OneMethodCallsSendTheirArguments) {
  const auto task = [](std::string id) { return "<returnval type=\"Task\">" + id + "</returnval>"; };
  struct Case {
    std::string method, reply, want;  // want: a part of the request body
    std::function<Status(const VirtualMachine&)> call;
  };
  const Case cases[] = {
      {"PowerOnVM_Task", task("task-1"), "<_this type=\"VirtualMachine\">vm-42</_this></PowerOnVM_Task>",
       [](const VirtualMachine& v) { return Started(v.PowerOn(Bg())); }},
      {"UpgradeVM_Task", task("task-2"), "<version>holcfg-21</version>",
       [](const VirtualMachine& v) { return Started(v.UpgradeVM(Bg(), "holcfg-21")); }},
      {"UpgradeTools_Task", task("task-3"),
       "<_this type=\"VirtualMachine\">vm-42</_this></UpgradeTools_Task>",
       [](const VirtualMachine& v) { return Started(v.UpgradeTools(Bg(), "")); }},
      {"MigrateVM_Task", task("task-4"),
       "<host type=\"HostSystem\">host-7</host><priority>highPriority</priority></MigrateVM_Task>",
       [](const VirtualMachine& v) {
         return Started(v.Migrate(Bg(), std::nullopt, NewHostSystem(v.Client(), {"HostSystem", "host-7"}),
                                  "highPriority", ""));
       }},
      {"AnswerVM", "", "<questionId>q-1</questionId><answerChoice>2</answerChoice>",
       [](const VirtualMachine& v) { return v.Answer(Bg(), "q-1", "2"); }},
      {"UnregisterVM", "", "<_this type=\"VirtualMachine\">vm-42</_this></UnregisterVM>",
       [](const VirtualMachine& v) { return v.Unregister(Bg()); }},
      {"MountToolsInstaller", "", "</MountToolsInstaller>",
       [](const VirtualMachine& v) { return v.MountToolsInstaller(Bg()); }},
      {"RefreshStorageInfo", "", "</RefreshStorageInfo>",
       [](const VirtualMachine& v) { return v.RefreshStorageInfo(Bg()); }},
      {"AcquireTicket", "<returnval><ticket>t-1</ticket><cfgFile>[ds] vm/vm.cfg</cfgFile></returnval>",
       "<ticketType>webmks</ticketType>",
       [](const VirtualMachine& v) -> Status {
         ZT_TRY(xml::Value t, v.AcquireTicket(Bg(), "webmks"));
         if (t.FieldByName("CfgFile")->Str() != "[ds] vm/vm.cfg")
           return errors::Failf("ticket {}", t.Type()->name);
         return {};
       }},
      {"PutUsbScanCodes", "<returnval>3</returnval>", "<spec><keyEvents><usbHidCode>7</usbHidCode>",
       [](const VirtualMachine& v) -> Status {
         xml::Value spec = xml::Value::Zero(tdesc::UsbScanCodeSpec);
         spec.FieldByName("KeyEvents")->AppendZero().FieldByName("UsbHidCode")->SetInt(7);
         ZT_TRY(std::int32_t n, v.PutUsbScanCodes(Bg(), spec));
         if (n != 3) return errors::Failf("{} events", n);
         return {};
       }},
      {"ExportVm", "<returnval type=\"HttpNfcLease\">lease-1</returnval>", "</ExportVm>",
       [](const VirtualMachine& v) -> Status {
         ZT_TRY(MOR lease, v.Export(Bg()));
         if (lease != MOR{"HttpNfcLease", "lease-1"}) return errors::Failf("lease {}", lease.String());
         return {};
       }},
  };
  for (const Case& tc : cases) {
    AnswerWith(tc.method, tc.reply);
    Status st = tc.call(vm);
    ASSERT_TRUE(st.has_value()) << tc.method << ": " << st.error().Message();
    EXPECT_NE(LastBody().find(tc.want), std::string::npos) << tc.method << ": " << LastBody();
  }
}

TEST_F(VirtualMachinePeerTest, DiskAttachAndDetachWaitForTheirTask) {
  // The task is followed to its end on a private collector; a failed task is the operation's error.
  const auto waitFor = [&](std::string_view state, std::string_view error) {
    AnswerWith("CreatePropertyCollector", "<returnval type=\"PropertyCollector\">pc-1</returnval>");
    AnswerWith("CreateFilter", "<returnval type=\"PropertyFilter\">filter-1</returnval>");
    AnswerWith(
        "WaitForUpdatesEx",
        fmt::format(
            "<returnval><version>1</version><filterSet><filter type=\"PropertyFilter\">filter-1</filter>"
            "<objectSet><kind>enter</kind><obj type=\"Task\">task-9</obj><changeSet><name>info</name>"
            "<op>assign</op><val xsi:type=\"TaskInfo\"><key>task-9</key><task type=\"Task\">task-9"
            "</task><descriptionId>VirtualMachine.attachDisk</descriptionId><state>{}</state>"
            "<cancelled>false</cancelled><cancelable>false</cancelable>{}<progress>100</progress>"
            "<queueTime>2024-03-05T14:07:09Z</queueTime><eventChainId>1</eventChainId></val>"
            "</changeSet></objectSet></filterSet></returnval>",
            state, error));
    Answer("DestroyPropertyCollector");
  };
  AnswerWith("AttachDisk_Task", "<returnval type=\"Task\">task-9</returnval>");
  waitFor("success", "");
  test::MustOk(vm.AttachDisk(Bg(), "disk-1", NewDatastore(c, {"Datastore", "datastore-3"}), 1000, 0));
  const std::vector<peer::Recorded> rs = peer_->Requests();
  std::string attach;
  for (const peer::Recorded& r : rs)
    if (r.BodyElement() == "AttachDisk_Task") attach = r.body;
  EXPECT_NE(
      attach.find("<diskId><id>disk-1</id></diskId><datastore type=\"Datastore\">datastore-3</datastore>"
                  "<controllerKey>1000</controllerKey><unitNumber>0</unitNumber>"),
      std::string::npos)
      << attach;

  AnswerWith("DetachDisk_Task", "<returnval type=\"Task\">task-9</returnval>");
  waitFor("error",
          "<error><fault xsi:type=\"NotFound\"></fault><localizedMessage>no disk disk-2</localizedMessage>"
          "</error>");
  Status st = vm.DetachDisk(Bg(), "disk-2");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "no disk disk-2");
  EXPECT_NE(errors::As<task::Error>(st.error()), nullptr);
}

}  // namespace
}  // namespace virtual_machine_test
}  // namespace zt::trelkit::object
