#include "trelkit/simulator/vm_devices.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::simulator {
namespace vm_devices_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using trel25::types::HeldRecord;
using trel25::types::MakeHandle;
using vmtest::VmTest;
namespace tdesc = vmtest::tdesc;
namespace mdesc = vmtest::mdesc;

TEST(VmDeviceTextTest, MacAddressFromTheUuidsLastCharacters) {
  struct Case {
    std::string uuid;
    int32_t offset;
    std::string mac;
  };
  // clang-format off
  const Case cases[] = {
      {"564d0000-0000-0000-0000-0000000009ab", 0, "02:3e:71:39:61:62"},  // unit 7
      {"564d0000-0000-0000-0000-0000000009ab", 1, "02:3e:71:3a:61:62"},  // unit 8
      {"564d0000-0000-0000-0000-0000000009ab", -6, "02:3e:71:33:61:62"},  // unit 1
      {"xyz\xff", 1, "02:3e:71:7a:7a:ff"},                                  // modulo 256 ("y" + 1 = "z")
      {"x\xff" "ab", 0, "02:3e:71:ff:61:62"},
      {"\xff" "ab", 1, "02:3e:71:00:61:62"},                                // wraps
      {"ab", 0, "02:3e:71:00:61:62"},                                       // short uuid: zeros in front
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(generateMAC(c.uuid, c.offset), c.mac) << c.uuid << " " << c.offset;
}

TEST(VmDeviceTextTest, NumbersInGroupsOfThree) {
  struct Case {
    int64_t n;
    std::string sep, text;
  };
  // clang-format off
  const Case cases[] = {
      {0, ",", "0"},
      {999, ",", "999"},
      {1000, ",", "1,000"},
      {1048576, ",", "1,048,576"},
      {-1234567, ",", "-1,234,567"},
      {-100, ",", "-100"},
      {123456, ".", "123.456"},
      {std::numeric_limits<int64_t>::min(), ",", "-9,223,372,036,854,775,808"},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(numberToString(c.n, c.sep), c.text) << c.n;
}

class VmDevicesTest : public VmTest {
 protected:
  // A device-change entry (as a handle of its family) for a device record.
  static xml::Value Change(std::string_view op, xml::Value device, std::string_view fileOp = "") {
    xml::Value c = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
    c.FieldByName("Operation")->SetStr(std::string(op));
    c.FieldByName("FileOperation")->SetStr(std::string(fileOp));
    *c.FieldByName("Device") = MakeHandle(tdesc::BaseVirtualDevice, std::move(device));
    return MakeHandle(tdesc::BaseVirtualDeviceConfigSpec, std::move(c));
  }

  static xml::Value Device(const xml::TypeDescription& t, int32_t key, int32_t controllerKey = 0,
                           std::optional<int32_t> unit = std::nullopt) {
    xml::Value d = xml::Value::Zero(t);
    d.FieldByName("Key")->SetInt(key);
    d.FieldByName("ControllerKey")->SetInt(controllerKey);
    if (unit) d.FieldByName("UnitNumber")->Fill().SetInt(*unit);
    return d;
  }

  static xml::Value Disk(int32_t key, int32_t controllerKey, std::optional<int32_t> unit, int64_t kb,
                         std::string fileName) {
    xml::Value d = Device(tdesc::VirtualDisk, key, controllerKey, unit);
    d.FieldByName("CapacityInKB")->SetInt(kb);
    xml::Value b = xml::Value::Zero(tdesc::VirtualDiskFlatVer2BackingInfo);
    b.FieldByName("FileName")->SetStr(std::move(fileName));
    b.FieldByName("DiskMode")->SetStr("persistent");
    *d.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
    return d;
  }

  static xml::Value Card(int32_t key, std::string network, std::string mac = "") {
    xml::Value d = Device(tdesc::VirtualE1000, key);
    d.FieldByName("MacAddress")->SetStr(std::move(mac));
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
    b.FieldByName("DeviceName")->SetStr(std::move(network));
    *d.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
    return d;
  }

  static xml::Value DvPortCard(int32_t key, std::string switchUuid, std::string portgroup) {
    xml::Value d = Device(tdesc::VirtualPavnet3, key);
    xml::Value b = xml::Value::Zero(tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo);
    b.FieldByName("Port")->FieldByName("SwitchUuid")->SetStr(std::move(switchUuid));
    b.FieldByName("Port")->FieldByName("PortgroupKey")->SetStr(std::move(portgroup));
    *d.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
    return d;
  }

  // ReconfigVM_Task with these device changes; the task's info.
  types::TaskInfo Reconfigure(const MOR& vm, std::vector<xml::Value> changes) {
    xml::Value req = Request(tdesc::ReconfigVM_Task, vm);
    req.FieldByName("Spec")->FieldByName("DeviceChange")->MutableItems() = std::move(changes);
    return TaskOf(Call(mdesc::ReconfigVM_TaskBody, req));
  }

  // The VM's device records, in list order.
  static std::vector<const xml::Value*> Devices(const MOR& vm) {
    std::vector<const xml::Value*> out;
    const xml::Value* list = valueAt(Mo(vm), {"Config", "Hardware", "Device"});
    if (list != nullptr) {
      for (const xml::Value& d : list->Items())
        out.push_back(HeldRecord(d));
    }
    return out;
  }
  static std::vector<int64_t> Keys(const MOR& vm) {
    std::vector<int64_t> keys;
    for (const xml::Value* d : Devices(vm))
      keys.push_back(d->FieldByName("Key")->Int());
    return keys;
  }
  static const xml::Value* ByKey(const MOR& vm, int64_t key) {
    for (const xml::Value* d : Devices(vm)) {
      if (d->FieldByName("Key")->Int() == key) return d;
    }
    return nullptr;
  }
  static const xml::Value* OfType(const MOR& vm, const xml::TypeDescription& t) {
    for (const xml::Value* d : Devices(vm)) {
      if (trel25::types::IsInFamily(*d, t)) return d;
    }
    return nullptr;
  }
  static int64_t Count(const MOR& vm, std::string_view field) {
    const xml::Value* v = valueAt(Mo(vm), {"Summary", "Config", field});
    return v != nullptr ? v->Int() : 0;
  }
  static std::string Summary(const xml::Value& device) { return textAt(device, {"DeviceInfo", "Summary"}); }
  int64_t FreeSpace() const { return valueAt(Mo(ds), {"Summary", "FreeSpace"})->Int(); }

  static void ExpectInvalidDeviceSpec(const types::TaskInfo& info, int64_t index) {
    EXPECT_EQ(info.State, "error");
    const xml::Value& f = TaskFault(info);
    ASSERT_TRUE(trel25::types::IsFault(f, tdesc::InvalidDeviceSpec))
        << (f.IsValid() ? f.Type()->name : "none");
    EXPECT_EQ(f.FieldByName("DeviceIndex")->Int(), index);
  }
};

TEST_F(VmDevicesTest, NewDevicesGetFreeKeysAboveTheDefaults) {
  MOR vm = MustCreateVM("vm1");
  EXPECT_EQ(Keys(vm), (std::vector<int64_t>{200, 201, 300, 100, 400, 600, 700, 500, 12000}));
  ASSERT_EQ(Reconfigure(vm, {Change("add", Device(tdesc::VirtualCdrom, -1)),
                             Change("add", Device(tdesc::VirtualCdrom, -2)),
                             Change("add", Device(tdesc::VirtualSoundBlaster16, 200, 100))})
                .State,
            "success");
  std::vector<int64_t> keys = Keys(vm);
  ASSERT_EQ(keys.size(), 12u);
  EXPECT_EQ(std::vector<int64_t>(keys.end() - 3, keys.end()), (std::vector<int64_t>{202, 203, 204}));
  // Label, summary and connection defaults of a new drive.
  const xml::Value* cdrom = ByKey(vm, 202);
  ASSERT_NE(cdrom, nullptr);
  EXPECT_EQ(textAt(*cdrom, {"DeviceInfo", "Label"}), "cdrom-202");
  EXPECT_EQ(Summary(*cdrom), "cdrom-202");
  EXPECT_TRUE(valueAt(*cdrom, {"Connectable", "Connected"})->Bool());
  EXPECT_TRUE(valueAt(*cdrom, {"Connectable", "StartConnected"})->Bool());
  EXPECT_EQ(valueAt(*ByKey(vm, 204), {"Connectable"}), nullptr);  // a sound card gets none
}

TEST_F(VmDevicesTest, EditReplacesTheDeviceAndRemakesItsSummary) {
  MOR vm = MustCreateVM("vm1");
  ASSERT_EQ(Reconfigure(vm, {Change("add", Device(tdesc::VirtualCdrom, -1)),
                             Change("add", Device(tdesc::VirtualSoundBlaster16, -2, 100))})
                .State,
            "success");
  ASSERT_EQ(Summary(*ByKey(vm, 202)), "cdrom-202");
  xml::Value cdrom = ByKey(vm, 202)->Clone();  // keeps its device info with the old summary
  xml::Value iso = xml::Value::Zero(tdesc::VirtualCdromIsoBackingInfo);
  iso.FieldByName("FileName")->SetStr("[ds1] b.iso");
  *cdrom.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(iso));
  ASSERT_EQ(Reconfigure(vm, {Change("edit", std::move(cdrom))}).State, "success");
  std::vector<int64_t> keys = Keys(vm);
  ASSERT_EQ(keys.size(), 11u);
  EXPECT_EQ(keys.back(), 202);  // the edited device goes to the end
  EXPECT_EQ(Summary(*ByKey(vm, 202)), "ISO [ds1] b.iso");
  EXPECT_EQ(textAt(*ByKey(vm, 202), {"DeviceInfo", "Label"}), "cdrom-202");
}

TEST_F(VmDevicesTest, RefusedChangesNameTheirIndexAndKeepTheDeviceList) {
  struct Case {
    std::string name;
    std::vector<xml::Value> changes;
    int64_t index;
  };
  std::vector<Case> cases;
  cases.push_back({"disk to create without unit",
                   {Change("add", Device(tdesc::VirtualCdrom, -1)),
                    Change("add", Disk(-2, 200, std::nullopt, 1024, "[ds1]"), "create")},
                   1});
  cases.push_back({"unit taken by a device of the same type",
                   {Change("add", Device(tdesc::VirtualKeyboard, -1, 300, 0))},
                   0});
  cases.push_back({"unit taken by an earlier change of the same reconfiguration",
                   {Change("add", Device(tdesc::VirtualCdrom, -1, 200, 1)),
                    Change("add", Device(tdesc::VirtualCdrom, -2, 200, 1))},
                   1});
  cases.push_back(
      {"edit of a missing key",
       {Change("add", Device(tdesc::VirtualCdrom, -1)), Change("edit", Device(tdesc::VirtualCdrom, 999))},
       1});
  MOR vm = MustCreateVM("vm1");
  std::vector<int64_t> keys = Keys(vm);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInvalidDeviceSpec(Reconfigure(vm, std::move(c.changes)), c.index);
    EXPECT_EQ(Keys(vm), keys);
  }
  // Devices of another type may share a unit; a base controller already there is skipped.
  ASSERT_EQ(Reconfigure(vm, {Change("add", Device(tdesc::VirtualCdrom, -1, 300, 0)),
                             Change("add", Device(tdesc::VirtualIDEController, 200))})
                .State,
            "success");
  EXPECT_EQ(Keys(vm).size(), keys.size() + 1);
  // Removing a key the VM does not have changes nothing.
  EXPECT_EQ(Reconfigure(vm, {Change("remove", Device(tdesc::VirtualCdrom, 4242))}).State, "success");
  EXPECT_EQ(Keys(vm).size(), keys.size() + 1);
}

TEST_F(VmDevicesTest, DiskOnANewControllerGetsItsFilesAndTakesFreeSpace) {
  MOR vm = MustCreateVM("vm1");
  int64_t free = FreeSpace();
  xml::Value scsi = Device(tdesc::VirtualLsiLogicController, -100, 0, 7);
  scsi.FieldByName("SharedBus")->SetStr("noSharing");
  ASSERT_EQ(Reconfigure(vm, {Change("add", std::move(scsi)),
                             Change("add", Disk(-101, -100, 0, 1048576, "[ds1]"), "create")})
                .State,
            "success");
  const xml::Value* controller = OfType(vm, tdesc::VirtualLsiLogicController);
  const xml::Value* disk = OfType(vm, tdesc::VirtualDisk);
  ASSERT_NE(controller, nullptr);
  ASSERT_NE(disk, nullptr);
  int64_t controllerKey = controller->FieldByName("Key")->Int();
  EXPECT_GT(controllerKey, 0);
  EXPECT_EQ(disk->FieldByName("ControllerKey")->Int(), controllerKey);

  EXPECT_EQ(Summary(*disk), "1,048,576 KB");
  EXPECT_EQ(textAt(*disk, {"Backing", "FileName"}), "[ds1] vm1/vm1.plattimg");
  EXPECT_EQ(RefField(*valueAt(*disk, {"Backing"}), "Datastore"), ds);
  EXPECT_FALSE(textAt(*disk, {"Backing", "Uuid"}).empty());
  for (std::string_view flag :
       {"EagerlyScrub", "ThinProvisioned", "WriteThrough", "Split", "DigestEnabled"}) {
    const xml::Value* v = valueAt(*disk, {"Backing", flag});
    ASSERT_NE(v, nullptr) << flag;
    EXPECT_FALSE(v->Bool()) << flag;
  }
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1.plattimg"));
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1-flat.plattimg"));
  EXPECT_EQ(FreeSpace(), free - 1073741824);
  EXPECT_EQ(Count(vm, "NumVirtualDisks"), 1);

  // A size beyond the byte count's range takes the largest one, never a wrapped one.
  free = FreeSpace();
  const int64_t huge = std::numeric_limits<int64_t>::max() / 512;
  ASSERT_EQ(Reconfigure(vm, {Change("add", Disk(-1, controllerKey, 2, huge, "[ds1] big.plattimg"), "create")})
                .State,
            "success");
  EXPECT_EQ(FreeSpace(), free - std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Count(vm, "NumVirtualDisks"), 2);

  // A second disk on the same datastore gets the next free name.
  ASSERT_EQ(Reconfigure(vm, {Change("add", Disk(-1, controllerKey, 1, 1024, "[ds1]"), "create")}).State,
            "success");
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1_1.plattimg"));
  EXPECT_EQ(Count(vm, "NumVirtualDisks"), 3);
}

TEST_F(VmDevicesTest, RemovingADiskDestroysItsFilesOnlyWhenAsked) {
  MOR vm = MustCreateVM("vm1");
  xml::Value scsi = Device(tdesc::VirtualLsiLogicController, -100, 0, 7);
  ASSERT_EQ(Reconfigure(vm, {Change("add", std::move(scsi)),
                             Change("add", Disk(-101, -100, 0, 1024, "[ds1]"), "create"),
                             Change("add", Disk(-102, -100, 1, 2048, "[ds1]"), "create")})
                .State,
            "success");
  int64_t free = FreeSpace();
  std::vector<const xml::Value*> disks;
  for (const xml::Value* d : Devices(vm)) {
    if (trel25::types::IsInFamily(*d, tdesc::VirtualDisk)) disks.push_back(d);
  }
  ASSERT_EQ(disks.size(), 2u);
  xml::Value kept = disks[0]->Clone();
  xml::Value destroyed = disks[1]->Clone();

  ASSERT_EQ(Reconfigure(vm, {Change("remove", kept)}).State, "success");
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1.plattimg"));
  EXPECT_EQ(FreeSpace(), free);
  EXPECT_EQ(Count(vm, "NumVirtualDisks"), 1);

  // The removal undoes what the VM's own disk holds, whatever file and size the request names.
  std::filesystem::path bystander = DsDir() / "bystander.plattimg";
  { std::ofstream(bystander) << "x"; }
  xml::Value* file = HeldField(destroyed, "Backing")->FieldByName("FileName");
  file->SetStr("[ds1] bystander.plattimg");
  destroyed.FieldByName("CapacityInKB")->SetInt(1);
  ASSERT_EQ(Reconfigure(vm, {Change("remove", destroyed, "destroy")}).State, "success");
  EXPECT_TRUE(std::filesystem::exists(bystander));
  EXPECT_FALSE(std::filesystem::exists(DsDir() / "vm1" / "vm1_1.plattimg"));
  EXPECT_FALSE(std::filesystem::exists(DsDir() / "vm1" / "vm1_1-flat.plattimg"));
  EXPECT_EQ(FreeSpace(), free + 2048 * 1024);
  EXPECT_EQ(Count(vm, "NumVirtualDisks"), 0);
  EXPECT_EQ(OfType(vm, tdesc::VirtualDisk), nullptr);
}

TEST_F(VmDevicesTest, NetworkCardsGetUnitMacNetworkAndGuestNic) {
  MOR vm = MustCreateVM("vm1");
  ASSERT_EQ(Reconfigure(vm, {Change("add", Card(-1, "VM Network")),
                             Change("add", Card(-2, "VM Network", "00:50:56:aa:bb:cc"))})
                .State,
            "success");
  std::vector<const xml::Value*> cards;
  for (const xml::Value* d : Devices(vm)) {
    if (trel25::types::IsInFamily(*d, tdesc::VirtualEthernetCard)) cards.push_back(d);
  }
  ASSERT_EQ(cards.size(), 2u);
  const xml::Value& first = *cards[0];
  EXPECT_EQ(first.FieldByName("ControllerKey")->Int(), 100);
  ASSERT_FALSE(first.FieldByName("UnitNumber")->IsNil());
  EXPECT_EQ(first.FieldByName("UnitNumber")->Elem()->Int(), 1);  // units 0 and 17 are taken
  std::string uuid = textAt(Mo(vm), {"Config", "Uuid"});
  ASSERT_GE(uuid.size(), 3u);
  EXPECT_EQ(first.FieldByName("MacAddress")->Str(), generateMAC(uuid, 1 - 7));
  EXPECT_EQ(cards[1]->FieldByName("MacAddress")->Str(), "00:50:56:aa:bb:cc");
  EXPECT_EQ(Summary(first), "VM Network");
  EXPECT_EQ(valueAt(first, {"ResourceAllocation", "Share", "Shares"})->Int(), 50);

  MOR net = RefField(*valueAt(first, {"Backing"}), "Network");
  EXPECT_EQ(net.Type, "Network");
  EXPECT_EQ(RefList(Mo(vm), "Network"), (std::vector<MOR>{net, net}));
  EXPECT_EQ(Count(vm, "NumEthernetCards"), 2);
  const xml::Value* nics = valueAt(Mo(vm), {"Guest", "Net"});
  ASSERT_NE(nics, nullptr);
  ASSERT_EQ(nics->Items().size(), 2u);
  const xml::Value& nic = nics->Items()[0];
  EXPECT_EQ(nic.FieldByName("Network")->Str(), "VM Network");
  EXPECT_EQ(nic.FieldByName("MacAddress")->Str(), first.FieldByName("MacAddress")->Str());
  EXPECT_TRUE(nic.FieldByName("Connected")->Bool());
  EXPECT_EQ(nic.FieldByName("DeviceConfigId")->Int(), first.FieldByName("Key")->Int());

  // Removal takes the network and the count back; the guest NICs stay.
  ASSERT_EQ(Reconfigure(vm, {Change("remove", cards[0]->Clone())}).State, "success");
  EXPECT_EQ(RefList(Mo(vm), "Network"), (std::vector<MOR>{net}));
  EXPECT_EQ(Count(vm, "NumEthernetCards"), 1);
  EXPECT_EQ(valueAt(Mo(vm), {"Guest", "Net"})->Items().size(), 2u);
}

TEST_F(VmDevicesTest, DistributedPortNeedsTheSwitchWithEveryHostAsMember) {
  auto ctx = Context::New();
  auto dvs = std::make_shared<Object>(xml::Value::Zero(*MirrorType("BrannixDistributedVirtualSwitch")));
  Field(dvs->Mo(), "Name")->SetStr("dvs1");
  Field(dvs->Mo(), "Uuid")->SetStr("50 01 02");
  folderPutChild(*ctx, *Map().Get(RefField(Mo(dc), "NetworkFolder")), dvs);

  MOR vm = MustCreateVM("vm1");
  EXPECT_TRUE(trel25::types::IsFault(
      TaskFault(Reconfigure(vm, {Change("add", DvPortCard(-1, "nope", "pg-1"))})), tdesc::NotFound));
  types::TaskInfo notMember = Reconfigure(vm, {Change("add", DvPortCard(-1, "50 01 02", "pg-1"))});
  const xml::Value& f = TaskFault(notMember);
  ASSERT_TRUE(trel25::types::IsFault(f, tdesc::InvalidArgument));
  EXPECT_EQ(f.FieldByName("InvalidProperty")->Str(), "spec.deviceChange.device.port.switchUuid");
  EXPECT_EQ(Count(vm, "NumEthernetCards"), 0);

  SetRefList(*Field(dvs->Mo(), "Summary"), "HostMember", {host});
  ASSERT_EQ(Reconfigure(vm, {Change("add", DvPortCard(-1, "50 01 02", "pg-1"))}).State, "success");
  const xml::Value* card = OfType(vm, tdesc::VirtualEthernetCard);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(Summary(*card), "DVSwitch: 50 01 02");
  EXPECT_EQ(RefList(Mo(vm), "Network"), (std::vector<MOR>{MOR{"DistributedVirtualPortgroup", "pg-1"}}));
}

TEST_F(VmDevicesTest, SummariesOfFileAndRemoteBackings) {
  auto fileBacked = [](const xml::TypeDescription& device, const xml::TypeDescription& backing,
                       std::string file) {
    xml::Value d = Device(device, -1);
    xml::Value b = xml::Value::Zero(backing);
    b.FieldByName("FileName")->SetStr(std::move(file));
    *d.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
    return d;
  };
  xml::Value remote = Device(tdesc::VirtualSerialPort, -1);
  xml::Value uri = xml::Value::Zero(tdesc::VirtualSerialPortURIBackingInfo);
  uri.FieldByName("ServiceURI")->SetStr("tcp://127.0.0.1:2000");
  uri.FieldByName("Direction")->SetStr("client");
  *remote.FieldByName("Backing") = MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(uri));

  MOR vm = MustCreateVM("vm1");
  ASSERT_EQ(
      Reconfigure(vm, {Change("add", fileBacked(tdesc::VirtualCdrom, tdesc::VirtualCdromIsoBackingInfo,
                                                "[ds1] iso/a.iso")),
                       Change("add", fileBacked(tdesc::VirtualFloppy, tdesc::VirtualFloppyImageBackingInfo,
                                                "[ds1] f.img")),
                       Change("add", fileBacked(tdesc::VirtualSerialPort,
                                                tdesc::VirtualSerialPortFileBackingInfo, "[ds1] serial.out")),
                       Change("add", std::move(remote))})
          .State,
      "success");
  std::vector<int64_t> keys = Keys(vm);
  ASSERT_EQ(keys.size(), 13u);
  std::vector<std::string> summaries;
  for (size_t i = 9; i < keys.size(); ++i)
    summaries.push_back(Summary(*ByKey(vm, keys[i])));
  EXPECT_EQ(summaries, (std::vector<std::string>{"ISO [ds1] iso/a.iso", "Image [ds1] f.img",
                                                 "File [ds1] serial.out", "Remote tcp://127.0.0.1:2000"}));
}

}  // namespace
}  // namespace vm_devices_test
}  // namespace zt::trelkit::simulator
