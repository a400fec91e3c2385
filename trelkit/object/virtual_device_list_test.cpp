#include "trelkit/object/virtual_device_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object {
namespace virtual_device_list_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace desc = trel25::types::desc;
using trel25::types::HeldRecord;
using trel25::types::ManagedObjectReference;
using xml::TypeDescription;
using xml::Value;

constexpr std::string_view kXsi = R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

std::string Dev(std::string_view type, std::string_view inner) {
  return "<device xsi:type=\"" + std::string(type) + "\">" + std::string(inner) + "</device>";
}

// The hardware of a VM as the server reports it.
const std::string kHardware =
    std::string("<hw ") + std::string(kXsi) + "><numCPU>2</numCPU><memoryMB>2048</memoryMB>" +
    Dev("VirtualIDEController", "<key>200</key><busNumber>0</busNumber><device>3000</device>") +
    Dev("VirtualIDEController", "<key>201</key><busNumber>1</busNumber>") +
    Dev("VirtualPS2Controller",
        "<key>300</key><busNumber>0</busNumber><device>600</device><device>700</device>") +
    Dev("VirtualPCIController",
        "<key>100</key><busNumber>0</busNumber><device>500</device><device>1000</device>") +
    Dev("VirtualSIOController", "<key>400</key><busNumber>0</busNumber>") +
    Dev("VirtualKeyboard", "<key>600</key><controllerKey>300</controllerKey><unitNumber>0</unitNumber>") +
    Dev("VirtualPointingDevice",
        "<key>700</key><controllerKey>300</controllerKey><unitNumber>1</unitNumber>") +
    Dev("VirtualMachineVideoCard",
        "<key>500</key><controllerKey>100</controllerKey><unitNumber>0</unitNumber>") +
    Dev("VirtualLsiLogicController",
        "<key>1000</key><controllerKey>100</controllerKey><unitNumber>3</unitNumber><busNumber>0</busNumber>"
        "<device>2000</device><sharedBus>noSharing</sharedBus><scsiCtlrUnitNumber>7</scsiCtlrUnitNumber>") +
    Dev("VirtualDisk",
        "<key>2000</key><backing xsi:type=\"VirtualDiskFlatVer2BackingInfo\"><fileName>[ds1] "
        "vm/vm.plattimg</fileName>"
        "<datastore type=\"Datastore\">datastore-1</datastore><diskMode>persistent</diskMode>"
        "<thinProvisioned>true</thinProvisioned></backing>"
        "<controllerKey>1000</controllerKey><unitNumber>0</unitNumber><capacityInKB>1048576</capacityInKB>") +
    Dev("VirtualCdrom",
        "<key>3000</key><backing xsi:type=\"VirtualCdromIsoBackingInfo\"><fileName>[ds1] "
        "iso/os.iso</fileName></backing>"
        "<connectable><startConnected>true</startConnected><allowGuestControl>true</allowGuestControl>"
        "<connected>false</connected></connectable><controllerKey>200</controllerKey><unitNumber>0</"
        "unitNumber>") +
    Dev("VirtualPavnet3",
        "<key>4000</key><backing xsi:type=\"VirtualEthernetCardNetworkBackingInfo\"><deviceName>VM "
        "Network</deviceName>"
        "<network type=\"Network\">network-7</network></backing>"
        "<connectable><startConnected>true</startConnected><allowGuestControl>true</allowGuestControl>"
        "<connected>true</connected></connectable><controllerKey>100</controllerKey><unitNumber>7</"
        "unitNumber>"
        "<addressType>assigned</addressType><macAddress>00:50:56:aa:bb:cc</macAddress>") +
    "</hw>";

class VirtualDeviceListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }

  void SetUp() override {
    hw_ = test::Must(test::records::Decode(desc::VirtualHardware, kHardware));
    l_ = VirtualDeviceList(hw_.FieldByName("Device")->Items());
    ASSERT_EQ(l_.size(), 12u);
  }

  // The device of that name, which the test knows to be there.
  Value Dev(std::string_view name) {
    Value d = l_.Find(name);
    EXPECT_FALSE(d.IsNil()) << name;
    return d;
  }

  Value hw_;
  VirtualDeviceList l_;
};

// A field of the device (or other record) that v holds; devices are shared, so a handle held as a
// constant still reaches a record the test may change.
Value& F(const Value& v, std::string_view field) {
  return test::records::F(const_cast<Value&>(*HeldRecord(v)), field);
}

std::optional<std::int64_t> Unit(const Value& d) {
  const Value& u = F(d, "UnitNumber");
  if (u.IsNil()) return std::nullopt;
  return u.Elem()->Int();
}

// A new device of kind t with the given key, controller and unit.
Value NewDev(const TypeDescription& t, std::int32_t key, std::int32_t controller = 0,
             std::optional<std::int32_t> unit = std::nullopt) {
  Value d = trel25::types::MakeHandle(desc::BaseVirtualDevice, Value::Zero(t));
  F(d, "Key").SetInt(key);
  F(d, "ControllerKey").SetInt(controller);
  if (unit) F(d, "UnitNumber").SetElem(Value::OfInt(xml::int32Type, *unit));
  return d;
}

std::string ErrorText(const Result<Value>& r) {
  return r ? "no error" : r.error().Message();
}

TEST_F(VirtualDeviceListTest, NamesOfTheDevicesOfAVm) {
  std::vector<std::string> names;
  for (const Value& d : l_)
    names.push_back(VirtualDeviceList::Name(d));
  EXPECT_EQ(names, (std::vector<std::string>{"ide-200", "ide-201", "ps2-300", "pci-100", "sio-400",
                                             "keyboard-600", "pointing-700", "video-500", "lsilogic-1000",
                                             "disk-1000-0", "cdrom-3000", "ethernet-0"}));
  for (const std::string& name : names) {
    EXPECT_EQ(VirtualDeviceList::Name(l_.Find(name)), name);
  }
  EXPECT_EQ(VirtualDeviceList::TypeName(Dev("disk-1000-0")), "VirtualDisk");
  EXPECT_TRUE(l_.Find("disk-2000").IsNil());
  EXPECT_EQ(F(l_.FindByKey(4000), "MacAddress").Str(), "00:50:56:aa:bb:cc");
  EXPECT_TRUE(l_.FindByKey(4001).IsNil());
  EXPECT_EQ(l_.PrimaryMacAddress(), "00:50:56:aa:bb:cc");
}

TEST(VirtualDeviceListNamesTest, TypesOfEveryKind) {
  const struct {
    const TypeDescription* kind;
    std::string type;
  } cases[] = {
      {&desc::VirtualE1000, "ethernet"},
      {&desc::VirtualE1000e, "ethernet"},
      {&desc::VirtualPavnet2, "ethernet"},
      {&desc::VirtualPavnet3, "ethernet"},
      {&desc::VirtualPCNet32, "ethernet"},
      {&desc::VirtualSriovEthernetCard, "ethernet"},
      {&desc::ParaVirtualSCSIController, "fastscsi"},
      {&desc::VirtualLsiLogicSASController, "lsilogic-sas"},
      {&desc::VirtualNVMEController, "nvme"},
      {&desc::VirtualLsiLogicController, "lsilogic"},
      {&desc::VirtualBusLogicController, "buslogic"},
      {&desc::VirtualSCSIController, "scsi"},
      {&desc::VirtualIDEController, "ide"},
      {&desc::VirtualSATAController, "sata"},
      {&desc::VirtualAHCIController, "ahci"},
      {&desc::VirtualSIOController, "sio"},
      {&desc::VirtualPCIController, "pci"},
      {&desc::VirtualPS2Controller, "ps2"},
      {&desc::VirtualUSBController, "usb"},
      {&desc::VirtualUSBXHCIController, "usbxhci"},
      {&desc::VirtualDisk, "disk"},
      {&desc::VirtualCdrom, "cdrom"},
      {&desc::VirtualFloppy, "floppy"},
      {&desc::VirtualSerialPort, "serialport"},
      {&desc::VirtualParallelPort, "parallelport"},
      {&desc::VirtualMachineVideoCard, "video"},
      {&desc::VirtualKeyboard, "keyboard"},
      {&desc::VirtualPointingDevice, "pointing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualDeviceList::Type(NewDev(*c.kind, 0)), c.type) << c.kind->name;
  }
  EXPECT_EQ(VirtualDeviceList::TypeName(Value::Zero(desc::BaseVirtualDevice)), "");
}

TEST(VirtualDeviceListNamesTest, NamesWithoutUnitAndWithNegativeKeys) {
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualE1000, 4000, 100)), "ethernet--7");
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualE1000, 4000, 100, 8)), "ethernet-1");
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualDisk, 2000, 31)), "disk-31-0");
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualDisk, 2000, 31, 2)), "disk-31-2");
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualLsiLogicController, -201)), "lsilogic--201");
  // A record kind that the pattern does not take apart keeps its whole name.
  EXPECT_EQ(VirtualDeviceList::Name(NewDev(desc::VirtualSoundBlaster16, 5)), "soundblaster16-5");
}

TEST_F(VirtualDeviceListTest, SelectByTypeTakesTheKindAndItsFamily) {
  auto names = [](const VirtualDeviceList& l) {
    std::vector<std::string> out;
    for (const Value& d : l)
      out.push_back(VirtualDeviceList::Name(d));
    return out;
  };
  // A typed null of the kind, as callers usually pass it.
  EXPECT_EQ(
      names(l_.SelectByType(Value::Zero(desc::VirtualController_ptr))),
      (std::vector<std::string>{"ide-200", "ide-201", "ps2-300", "pci-100", "sio-400", "lsilogic-1000"}));
  EXPECT_EQ(names(l_.SelectByType(desc::VirtualSCSIController)), (std::vector<std::string>{"lsilogic-1000"}));
  EXPECT_EQ(names(l_.SelectByType(desc::VirtualEthernetCard)), (std::vector<std::string>{"ethernet-0"}));
  EXPECT_EQ(names(l_.SelectByType(desc::VirtualPavnet2)), (std::vector<std::string>{}));
  EXPECT_EQ(l_.SelectByType(desc::VirtualDevice).size(), l_.size());
  // A device as the sample: its own kind.
  EXPECT_EQ(names(l_.SelectByType(Dev("ide-201"))), (std::vector<std::string>{"ide-200", "ide-201"}));
  // No kind at all.
  EXPECT_TRUE(l_.SelectByType(Value()).empty());
  EXPECT_TRUE(l_.SelectByType(Value::Zero(desc::BaseVirtualDevice)).empty());

  EXPECT_EQ(names(l_.Select([](const Value& d) { return F(d, "Key").Int() > 2000; })),
            (std::vector<std::string>{"cdrom-3000", "ethernet-0"}));
  EXPECT_TRUE(l_.Select([](const Value&) { return false; }).empty());
}

TEST_F(VirtualDeviceListTest, SelectionsShareTheDevices) {
  VirtualDeviceList cdroms = l_.SelectByType(desc::VirtualCdrom);
  ASSERT_EQ(cdroms.size(), 1u);
  Value cdrom = cdroms[0];  // a copy of the handle: the same drive
  ASSERT_TRUE(l_.Connect(cdrom).has_value());
  // The list, the selection and the hardware record all see the change.
  EXPECT_TRUE(F(*F(Dev("cdrom-3000"), "Connectable").Elem(), "Connected").Bool());
  EXPECT_TRUE(F(*F(hw_.FieldByName("Device")->Items()[10], "Connectable").Elem(), "Connected").Bool());
}

TEST_F(VirtualDeviceListTest, SelectByBackingInfo) {
  Value disk2 = l_.CreateDisk(Dev("lsilogic-1000"), {"Datastore", "datastore-1"}, "[ds1] vm/data");
  l_.Append(disk2);
  Value child = test::Must(l_.ChildDisk(Dev("disk-1000-0")));
  F(child, "UnitNumber").SetElem(Value::OfInt(xml::int32Type, 2));
  l_.Append(child);
  Value dvport_card = test::Must(l_.CreateEthernetCard("e1000", Value()));
  Value dvport = Value::Zero(desc::VirtualEthernetCardDistributedVirtualPortBackingInfo);
  F(F(dvport, "Port"), "SwitchUuid").SetStr("50 1a");
  F(F(dvport, "Port"), "PortgroupKey").SetStr("dvportgroup-9");
  F(F(dvport, "Port"), "PortKey").SetStr("12");
  F(dvport_card, "Backing") = trel25::types::MakeHandle(desc::BaseVirtualDeviceBackingInfo, dvport);
  l_.Append(dvport_card);

  auto with = [](const TypeDescription& t, std::string_view field, std::string_view value) {
    Value b = Value::Zero(t);
    F(b, field).SetStr(std::string(value));
    return b;
  };
  Value other_port = dvport;
  F(F(other_port, "Port"), "PortKey").SetStr("13");  // not compared
  Value other_group = dvport;
  F(F(other_group, "Port"), "PortgroupKey").SetStr("dvportgroup-10");
  Value flat_child = with(desc::VirtualDiskFlatVer2BackingInfo, "FileName", "[ds9] elsewhere.plattimg");
  Value parent = with(desc::VirtualDiskFlatVer2BackingInfo, "FileName", "[ds1] vm/vm.plattimg");
  F(flat_child, "Parent").SetElem(parent);
  Value atapi = with(desc::VirtualCdromAtapiBackingInfo, "DeviceName", "cdrom-200-0");

  const struct {
    std::string what;
    Value sample;
    std::vector<std::int64_t> keys;
  } cases[] = {
      {"network by device name",
       with(desc::VirtualEthernetCardNetworkBackingInfo, "DeviceName", "VM Network"),
       {4000}},
      {"network of another name",
       with(desc::VirtualEthernetCardNetworkBackingInfo, "DeviceName", "vm network"),
       {}},
      {"network kind only", Value::Zero(desc::VirtualEthernetCardNetworkBackingInfo_ptr), {4000}},
      {"port by switch and group", dvport, {F(dvport_card, "Key").Int()}},
      {"port key not compared", other_port, {F(dvport_card, "Key").Int()}},
      {"port of another group", other_group, {}},
      {"flat disk by file name",
       with(desc::VirtualDiskFlatVer2BackingInfo, "FileName", "[ds1] vm/data.plattimg"),
       {F(disk2, "Key").Int()}},
      // Both have a parent: the parents' file names decide (the child's own file name is "[ds1]").
      {"flat disk by parent", flat_child, {F(child, "Key").Int()}},
      {"flat disk kind only",
       Value::Zero(desc::VirtualDiskFlatVer2BackingInfo_ptr),
       {2000, F(disk2, "Key").Int(), F(child, "Key").Int()}},
      {"iso image by file name",
       with(desc::VirtualCdromIsoBackingInfo, "FileName", "[ds1] iso/os.iso"),
       {3000}},
      {"iso image of another case",
       with(desc::VirtualCdromIsoBackingInfo, "FileName", "[ds1] iso/OS.iso"),
       {}},
      {"a kind without comparison", atapi, {}},
      {"no kind", Value(), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> keys;
    for (const Value& d : l_.SelectByBackingInfo(c.sample))
      keys.push_back(F(d, "Key").Int());
    EXPECT_EQ(keys, c.keys) << c.what;
  }
  EXPECT_EQ(l_.SelectByBackingInfo(desc::VirtualCdromIsoBackingInfo).size(), 1u);
  // The exact kind only: a file backing of another kind is not an ISO image.
  EXPECT_TRUE(l_.SelectByBackingInfo(desc::VirtualDeviceFileBackingInfo).empty());
}

TEST_F(VirtualDeviceListTest, FindControllersAndDrives) {
  // An empty name takes the first controller of the kind with a free slot.
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindIDEController(""))), "ide-200");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindSCSIController(""))), "lsilogic-1000");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindDiskController(""))), "lsilogic-1000");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindDiskController("scsi"))), "lsilogic-1000");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindDiskController("ide"))), "ide-200");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindDiskController("pci-100"))), "pci-100");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindIDEController("ide-201"))), "ide-201");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindCdrom(""))), "cdrom-3000");
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindCdrom("cdrom-3000"))), "cdrom-3000");

  const struct {
    Result<Value> got;
    std::string error;
  } cases[] = {
      {l_.FindIDEController("ide-9"), "device 'ide-9' not found"},
      {l_.FindIDEController("sio-400"), "sio-400 is not an IDE controller"},
      {l_.FindSCSIController("ide-200"), "ide-200 is not an SCSI controller"},
      {l_.FindNVMEController("ide-200"), "ide-200 is not an NVME controller"},
      {l_.FindNVMEController(""), "no available NVME controller"},
      {l_.FindDiskController("nvme"), "no available NVME controller"},
      {l_.FindDiskController("disk-1000-0"), "disk-1000-0 is not a valid controller"},
      {l_.FindDiskController("nope"), "nope is not a valid controller"},
      {l_.FindCdrom("ethernet-0"), "ethernet-0 is not a cdrom device"},
      {l_.FindCdrom("cdrom-1"), "device 'cdrom-1' not found"},
      {l_.FindFloppy(""), "no floppy device found"},
      {l_.FindFloppy("cdrom-3000"), "cdrom-3000 is not a floppy device"},
      {l_.FindSerialPort(""), "no serial port device found"},
      {l_.FindSerialPort("cdrom-3000"), "cdrom-3000 is not a serial port device"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorText(c.got), c.error);
}

TEST_F(VirtualDeviceListTest, ControllersWithoutFreeSlots) {
  // IDE 200 full (2 keys): the next IDE controller; both full: none.
  F(Dev("ide-200"), "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, 3001));
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindIDEController(""))), "ide-201");
  for (int k : {1, 2})
    F(Dev("ide-201"), "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, 3100 + k));
  EXPECT_EQ(ErrorText(l_.FindIDEController("")), "no available IDE controller");
  EXPECT_TRUE(l_.PickController(desc::VirtualIDEController).IsNil());
  // A named controller is given even when full.
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindIDEController("ide-201"))), "ide-201");

  Value& scsi_keys = F(Dev("lsilogic-1000"), "Device");
  for (int k = 1; k < 15; ++k)
    scsi_keys.MutableItems().push_back(Value::OfInt(xml::int32Type, 2000 + k));
  EXPECT_EQ(ErrorText(l_.FindSCSIController("")), "no available SCSI controller");
  // Kinds without a limit always have a free slot.
  for (int k = 0; k < 40; ++k)
    F(Dev("sio-400"), "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, k));
  EXPECT_EQ(VirtualDeviceList::Name(l_.PickController(desc::VirtualSIOController)), "sio-400");

  VirtualDeviceList nvme({NewDev(desc::VirtualNVMEController, 31000)});
  for (int k = 0; k < 7; ++k)
    F(nvme[0], "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, k));
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(nvme.FindNVMEController(""))), "nvme-31000");
  F(nvme[0], "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, 7));
  EXPECT_EQ(ErrorText(nvme.FindNVMEController("")), "no available NVME controller");
}

TEST(VirtualDeviceListKeysTest, NewKey) {
  VirtualDeviceList l;
  EXPECT_EQ(l.NewKey(), -201);
  l.Append(NewDev(desc::VirtualDisk, 40));
  l.Append(NewDev(desc::VirtualDisk, -205));
  EXPECT_EQ(l.NewKey(), -206);
  VirtualDeviceList server_keys({NewDev(desc::VirtualDisk, 2000), NewDev(desc::VirtualCdrom, 3000)});
  EXPECT_EQ(server_keys.NewKey(), -201);
  // Each new device appended before the next call pushes the key one lower.
  server_keys.Append(server_keys.CreateIDEController());
  server_keys.Append(server_keys.CreateNVMEController());
  EXPECT_EQ(F(server_keys[2], "Key").Int(), -201);
  EXPECT_EQ(F(server_keys[3], "Key").Int(), -202);
  EXPECT_EQ(server_keys.NewKey(), -203);
  // The lowest key there is cannot go further down; the result stays negative.
  server_keys.Append(NewDev(desc::VirtualDisk, INT32_MIN));
  EXPECT_EQ(server_keys.NewKey(), INT32_MIN);
}

TEST_F(VirtualDeviceListTest, UnitNumbers) {
  Value scsi = Dev("lsilogic-1000");
  // Two devices assigned before either is appended get the same unit.
  Value a = NewDev(desc::VirtualDisk, -1);
  Value b = NewDev(desc::VirtualDisk, -2);
  l_.AssignController(a, scsi);
  l_.AssignController(b, scsi);
  EXPECT_EQ(Unit(a), 1);
  EXPECT_EQ(Unit(b), 1);
  // Appending the first before assigning the second gives consecutive units.
  l_.Append(a);
  l_.AssignController(b, scsi);
  EXPECT_EQ(Unit(b), 2);
  EXPECT_EQ(F(b, "ControllerKey").Int(), 1000);

  // The SCSI controller's own unit 7 is skipped.
  VirtualDeviceList full({scsi});
  for (int u = 0; u < 7; ++u)
    full.Append(NewDev(desc::VirtualDisk, 10 + u, 1000, u));
  Value next = NewDev(desc::VirtualDisk, -3);
  full.AssignController(next, scsi);
  EXPECT_EQ(Unit(next), 8);

  // IDE: units 0 and 1 taken gives 2, although the controller's key list is full for the picker.
  Value ide = Dev("ide-200");
  F(ide, "Device").MutableItems().push_back(Value::OfInt(xml::int32Type, 3001));
  VirtualDeviceList ide_list(
      {ide, NewDev(desc::VirtualCdrom, 3000, 200, 0), NewDev(desc::VirtualCdrom, 3001, 200, 1)});
  Value third = NewDev(desc::VirtualCdrom, -4);
  ide_list.AssignController(third, ide);
  EXPECT_EQ(Unit(third), 2);
  EXPECT_TRUE(ide_list.PickController(desc::VirtualIDEController).IsNil());

  // All 30 slots taken gives -1; units outside the table take no slot.
  VirtualDeviceList crowded;
  for (int u = 0; u < 30; ++u)
    crowded.Append(NewDev(desc::VirtualDisk, 100 + u, 77, u));
  Value pci = NewDev(desc::VirtualPCIController, 77);
  Value last = NewDev(desc::VirtualDisk, -5);
  crowded.AssignController(last, pci);
  EXPECT_EQ(Unit(last), -1);
  VirtualDeviceList odd({NewDev(desc::VirtualDisk, 1, 77, -3), NewDev(desc::VirtualDisk, 2, 77, 31)});
  odd.AssignController(last, pci);
  EXPECT_EQ(Unit(last), 0);
}

TEST(VirtualDeviceListKeysTest, AssignControllerGivesKeyZeroARandomKey) {
  VirtualDeviceList l;
  Value c = NewDev(desc::VirtualPCIController, 100);
  Value kept = NewDev(desc::VirtualDisk, 2000, 5, 9);
  l.AssignController(kept, c);
  EXPECT_EQ(F(kept, "Key").Int(), 2000);
  EXPECT_EQ(F(kept, "ControllerKey").Int(), 100);
  EXPECT_EQ(Unit(kept), 0);  // the earlier unit is replaced
  // Random keys: non-zero (all but certainly), of both signs over many draws.
  bool negative = false, positive = false;
  for (int i = 0; i < 64; ++i) {
    Value d = NewDev(desc::VirtualDisk, 0);
    l.AssignController(d, c);
    const std::int64_t key = F(d, "Key").Int();
    EXPECT_NE(key, 0);
    negative |= key < 0;
    positive |= key > 0;
  }
  EXPECT_TRUE(negative && positive);
}

TEST(VirtualDeviceListControllersTest, CreateSCSIControllerKindsAndBusNumbers) {
  const struct {
    std::string name;
    const TypeDescription* kind;
  } kinds[] = {
      {"", &desc::VirtualLsiLogicController},
      {"scsi", &desc::VirtualLsiLogicController},
      {"lsilogic", &desc::VirtualLsiLogicController},
      {"buslogic", &desc::VirtualBusLogicController},
      {"virtualscsi", &desc::ParaVirtualSCSIController},
      {"fastscsi", &desc::ParaVirtualSCSIController},
      {"lsilogic-sas", &desc::VirtualLsiLogicSASController},
  };
  VirtualDeviceList l({NewDev(desc::VirtualDisk, 2000)});
  for (const auto& k : kinds) {
    Value c = test::Must(l.CreateSCSIController(k.name));
    EXPECT_EQ(HeldRecord(c)->Type(), k.kind) << k.name;
    EXPECT_EQ(F(c, "Key").Int(), -201);
    EXPECT_EQ(F(c, "BusNumber").Int(), 0);
    EXPECT_EQ(F(c, "ScsiCtlrUnitNumber").Int(), 7);
    EXPECT_EQ(F(c, "SharedBus").Str(), "noSharing");
  }
  EXPECT_EQ(ErrorText(l.CreateSCSIController("sas")), "unknown SCSI controller type 'sas'");
  // Every call builds a new controller.
  EXPECT_NE(HeldRecord(test::Must(l.CreateSCSIController(""))),
            HeldRecord(test::Must(l.CreateSCSIController(""))));

  auto bus_after = [](std::vector<std::int32_t> buses) {
    VirtualDeviceList controllers;
    std::int32_t key = 1000;
    for (std::int32_t bus : buses) {
      Value c =
          NewDev(bus % 2 == 0 ? desc::ParaVirtualSCSIController : desc::VirtualLsiLogicController, key++);
      F(c, "BusNumber").SetInt(bus);
      controllers.Append(c);
    }
    return F(test::Must(controllers.CreateSCSIController("lsilogic")), "BusNumber").Int();
  };
  EXPECT_EQ(bus_after({}), 0);
  EXPECT_EQ(bus_after({0, 2}), 1);
  EXPECT_EQ(bus_after({2, 0}), 1);
  EXPECT_EQ(bus_after({0, 1, 2}), 3);
  EXPECT_EQ(bus_after({0, 1, 2, 3}), -1);  // no bus left: -1, no error
  EXPECT_EQ(bus_after({-1, 0}), 1);        // bus -1 uses no bus

  // NVME controllers count only among themselves.
  VirtualDeviceList mixed({NewDev(desc::VirtualLsiLogicController, 1000)});
  Value nvme0 = mixed.CreateNVMEController();
  EXPECT_EQ(F(nvme0, "BusNumber").Int(), 0);
  mixed.Append(nvme0);
  EXPECT_EQ(F(mixed.CreateNVMEController(), "BusNumber").Int(), 1);
  EXPECT_EQ(F(test::Must(mixed.CreateSCSIController("")), "BusNumber").Int(), 1);
  Value ide = mixed.CreateIDEController();
  EXPECT_EQ(F(ide, "BusNumber").Int(), 0);
  EXPECT_EQ(F(ide, "Key").Int(), -202);
}

TEST(VirtualDeviceListTemplatesTest, SCSIControllerTypes) {
  std::vector<std::string> types;
  for (const Value& c : SCSIControllerTypes()) {
    types.push_back(VirtualDeviceList::Type(c));
    EXPECT_EQ(F(c, "BusNumber").Int(), -1);
    EXPECT_EQ(F(c, "SharedBus").Str(), "noSharing");
  }
  EXPECT_EQ(types, (std::vector<std::string>{"lsilogic", "buslogic", "fastscsi", "lsilogic-sas"}));
}

TEST(VirtualDeviceListTemplatesTest, EthernetCards) {
  std::vector<std::string> kinds;
  for (const Value& card : EthernetCardTypes()) {
    kinds.push_back(VirtualDeviceList::TypeName(card));
    const std::int64_t key = F(card, "Key").Int();
    EXPECT_LE(key, -1);
    EXPECT_GE(key, -2147483647);
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"VirtualE1000", "VirtualE1000e", "VirtualPavnet2", "VirtualPavnet3",
                                      "VirtualPCNet32", "VirtualSriovEthernetCard"}));

  const struct {
    std::string name;
    const TypeDescription* kind;
  } cases[] = {
      {"", &desc::VirtualE1000},
      {"e1000", &desc::VirtualE1000},
      {"e1000e", &desc::VirtualE1000e},
      {"pavnet2", &desc::VirtualPavnet2},
      {"pavnet3", &desc::VirtualPavnet3},
      {"pcnet32", &desc::VirtualPCNet32},
      {"sriov", &desc::VirtualSriovEthernetCard},
  };
  VirtualDeviceList l;
  Value backing = Value::Zero(desc::VirtualEthernetCardNetworkBackingInfo_ptr);
  F(backing.Fill(), "DeviceName").SetStr("VM Network");
  for (const auto& c : cases) {
    Value card = test::Must(l.CreateEthernetCard(c.name, backing));
    EXPECT_EQ(HeldRecord(card)->Type(), c.kind) << c.name;
    const std::int64_t key = F(card, "Key").Int();
    EXPECT_TRUE(key <= -1 && key >= -2147483647) << key;
    // The backing given, shared; nothing else set.
    EXPECT_EQ(HeldRecord(F(card, "Backing")), backing.Elem());
    EXPECT_EQ(F(card, "ControllerKey").Int(), 0);
    EXPECT_FALSE(Unit(card).has_value());
    EXPECT_EQ(F(card, "AddressType").Str(), "");
    EXPECT_EQ(F(card, "MacAddress").Str(), "");
    EXPECT_EQ(VirtualDeviceList::Type(card), "ethernet");
  }
  for (const char* wrong : {"pavnet", "ethernet", "E1000", "virtuale1000"}) {
    EXPECT_EQ(ErrorText(l.CreateEthernetCard(wrong, backing)),
              "unknown ethernet card type '" + std::string(wrong) + "'");
  }

  // The adapter on the wire, with its kind and its backing's kind.
  const std::string text =
      test::records::Xml(*HeldRecord(test::Must(l.CreateEthernetCard("pavnet3", backing))));
  EXPECT_NE(text.find(test::records::TypeAttr("VirtualEthernetCardNetworkBackingInfo")), std::string::npos)
      << text;
  EXPECT_NE(text.find("<deviceName>VM Network</deviceName>"), std::string::npos) << text;
}

TEST_F(VirtualDeviceListTest, CreateDisk) {
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"data", "data.plattimg"},
      {"dir.old/data", "dir.old/data.plattimg"},
      {"[ds1] vm/data.plattimg", "[ds1] vm/data.plattimg"},
      {"data.PLATTIMG", "data.PLATTIMG.plattimg"},
      {"", ""},
  };
  Value scsi = Dev("lsilogic-1000");
  for (const auto& c : cases) {
    Value disk = l_.CreateDisk(scsi, {"Datastore", "datastore-1"}, c.name);
    const Value& b = *HeldRecord(F(disk, "Backing"));
    ASSERT_EQ(b.Type(), &desc::VirtualDiskFlatVer2BackingInfo);
    EXPECT_EQ(F(b, "FileName").Str(), c.file) << c.name;
    EXPECT_EQ(F(b, "DiskMode").Str(), "persistent");
    EXPECT_TRUE(F(b, "ThinProvisioned").Elem()->Bool());
    EXPECT_EQ(ManagedObjectReference::FromValue(F(b, "Datastore")).value(),
              (ManagedObjectReference{"Datastore", "datastore-1"}));
    EXPECT_EQ(F(disk, "CapacityInKB").Int(), 0);
    EXPECT_EQ(F(disk, "ControllerKey").Int(), 1000);
    EXPECT_EQ(Unit(disk), 1);
    EXPECT_NE(F(disk, "Key").Int(), 0);
  }
  // The datastore reference is there even when empty.
  Value disk = l_.CreateDisk(scsi, {}, "x");
  EXPECT_FALSE(F(*HeldRecord(F(disk, "Backing")), "Datastore").IsNil());
}

TEST_F(VirtualDeviceListTest, ChildDisk) {
  Value parent = Dev("disk-1000-0");
  Value child = test::Must(l_.ChildDisk(parent));
  EXPECT_NE(HeldRecord(child), HeldRecord(parent));
  EXPECT_EQ(F(child, "Key").Int(), 2000);
  EXPECT_EQ(F(child, "CapacityInKB").Int(), 1048576);
  EXPECT_EQ(VirtualDeviceList::Name(child), "disk-1000-0");
  const Value& pb = *HeldRecord(F(parent, "Backing"));
  const Value& cb = *HeldRecord(F(child, "Backing"));
  ASSERT_EQ(cb.Type(), &desc::VirtualDiskFlatVer2BackingInfo);
  EXPECT_EQ(F(cb, "FileName").Str(), "[ds1]");
  EXPECT_EQ(F(cb, "Parent").Elem(), &pb);  // the parent's backing object itself
  EXPECT_EQ(F(cb, "Datastore").Elem(), F(pb, "Datastore").Elem());
  EXPECT_EQ(F(cb, "DiskMode").Str(), "persistent");
  EXPECT_TRUE(F(cb, "ThinProvisioned").Elem()->Bool());
  // The parent keeps its own backing.
  EXPECT_EQ(F(pb, "FileName").Str(), "[ds1] vm/vm.plattimg");

  // A file name that is no datastore path gives empty brackets.
  F(pb, "FileName").SetStr("vm.plattimg");
  EXPECT_EQ(F(*HeldRecord(F(test::Must(l_.ChildDisk(parent)), "Backing")), "FileName").Str(), "[]");

  // A parent that is no disk, or whose backing is of another kind, has no child.
  EXPECT_FALSE(l_.ChildDisk(Dev("cdrom-3000")).has_value());
  Value raw_disk = NewDev(desc::VirtualDisk, 5, 1000, 4);
  F(raw_disk, "Backing") = trel25::types::MakeHandle(desc::BaseVirtualDeviceBackingInfo,
                                                     Value::Zero(desc::VirtualDiskSparseVer2BackingInfo));
  EXPECT_EQ(ErrorText(l_.ChildDisk(raw_disk)),
            "ChildDisk: disk-1000-4 is no disk with a VirtualDiskFlatVer2BackingInfo");
  EXPECT_FALSE(l_.ChildDisk(NewDev(desc::VirtualDisk, 6)).has_value());
}

TEST_F(VirtualDeviceListTest, ConnectAndDisconnect) {
  Value nic = Dev("ethernet-0");
  const Value& info = *F(nic, "Connectable").Elem();
  F(info, "AllowGuestControl").SetBool(false);
  ASSERT_TRUE(l_.Disconnect(nic).has_value());
  EXPECT_FALSE(F(info, "Connected").Bool());
  EXPECT_FALSE(F(info, "StartConnected").Bool());
  ASSERT_TRUE(l_.Connect(nic).has_value());
  EXPECT_TRUE(F(info, "Connected").Bool());
  EXPECT_TRUE(F(info, "StartConnected").Bool());
  EXPECT_FALSE(F(info, "AllowGuestControl").Bool());  // left alone

  Value video = Dev("video-500");
  auto r = l_.Connect(video);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "video-500 is not connectable");
  EXPECT_EQ(l_.Disconnect(video).error().Message(), "video-500 is not connectable");
  EXPECT_TRUE(F(video, "Connectable").IsNil());
}

TEST_F(VirtualDeviceListTest, CdromAndFloppyDrives) {
  Value cdrom = l_.CreateCdrom(Dev("ide-200"));
  EXPECT_EQ(VirtualDeviceList::Name(cdrom), "cdrom-" + std::to_string(F(cdrom, "Key").Int()));
  EXPECT_EQ(F(cdrom, "ControllerKey").Int(), 200);
  EXPECT_EQ(Unit(cdrom), 1);
  auto expect_drive_backing = [](const Value& dev, const TypeDescription& kind, std::string_view name) {
    const Value& b = *HeldRecord(F(dev, "Backing"));
    ASSERT_EQ(b.Type(), &kind);
    EXPECT_EQ(F(b, "DeviceName").Str(), name);
    ASSERT_FALSE(F(b, "UseAutoDetect").IsNil());
    EXPECT_FALSE(F(b, "UseAutoDetect").Elem()->Bool());
  };
  expect_drive_backing(cdrom, desc::VirtualCdromAtapiBackingInfo, "cdrom-200-1");
  for (const char* field : {"StartConnected", "AllowGuestControl", "Connected"}) {
    EXPECT_TRUE(F(*F(cdrom, "Connectable").Elem(), field).Bool()) << field;
  }
  Value same = l_.InsertIso(cdrom, "[ds1] iso/tools.iso");
  EXPECT_EQ(HeldRecord(same), HeldRecord(cdrom));
  const Value& iso = *HeldRecord(F(cdrom, "Backing"));
  EXPECT_EQ(iso.Type(), &desc::VirtualCdromIsoBackingInfo);
  EXPECT_EQ(F(iso, "FileName").Str(), "[ds1] iso/tools.iso");
  EXPECT_TRUE(F(iso, "Datastore").IsNil());
  l_.EjectIso(cdrom);
  expect_drive_backing(cdrom, desc::VirtualCdromAtapiBackingInfo, "cdrom-200-1");

  Value floppy = test::Must(l_.CreateFloppy());
  EXPECT_EQ(F(floppy, "ControllerKey").Int(), 400);
  EXPECT_EQ(Unit(floppy), 0);
  expect_drive_backing(floppy, desc::VirtualFloppyDeviceBackingInfo, "floppy-0");
  EXPECT_TRUE(F(*F(floppy, "Connectable").Elem(), "Connected").Bool());
  l_.InsertImg(floppy, "[ds1] a.flp");
  EXPECT_EQ(HeldRecord(F(floppy, "Backing"))->Type(), &desc::VirtualFloppyImageBackingInfo);
  EXPECT_EQ(F(*HeldRecord(F(floppy, "Backing")), "FileName").Str(), "[ds1] a.flp");
  l_.Append(floppy);
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindFloppy(""))), VirtualDeviceList::Name(floppy));
  Value second = test::Must(l_.CreateFloppy());
  expect_drive_backing(second, desc::VirtualFloppyDeviceBackingInfo, "floppy-1");
  l_.EjectImg(floppy);
  expect_drive_backing(floppy, desc::VirtualFloppyDeviceBackingInfo, "floppy-0");

  VirtualDeviceList no_sio({Dev("ide-200")});
  EXPECT_EQ(ErrorText(no_sio.CreateFloppy()), "no available SIO controller");
  EXPECT_EQ(ErrorText(no_sio.CreateSerialPort()), "no available SIO controller");
}

TEST_F(VirtualDeviceListTest, SerialPorts) {
  Value port = test::Must(l_.CreateSerialPort());
  EXPECT_TRUE(F(port, "YieldOnPoll").Bool());
  EXPECT_EQ(F(port, "ControllerKey").Int(), 400);
  EXPECT_TRUE(F(port, "Connectable").IsNil());
  auto uri_backing = [&]() -> const Value& {
    const Value& b = *HeldRecord(F(port, "Backing"));
    EXPECT_EQ(b.Type(), &desc::VirtualSerialPortURIBackingInfo);
    return b;
  };
  EXPECT_EQ(F(uri_backing(), "Direction").Str(), "client");
  EXPECT_EQ(F(uri_backing(), "ServiceURI").Str(), "localhost:0");

  l_.ConnectSerialPort(port, "telnet://:33333", false, "telnets://proxy:7777");
  EXPECT_EQ(F(uri_backing(), "ServiceURI").Str(), "telnet://:33333");
  EXPECT_EQ(F(uri_backing(), "Direction").Str(), "server");
  EXPECT_EQ(F(uri_backing(), "ProxyURI").Str(), "telnets://proxy:7777");
  l_.ConnectSerialPort(port, "tcp://10.0.0.1:5000", true, "");
  EXPECT_EQ(F(uri_backing(), "Direction").Str(), "client");

  l_.ConnectSerialPort(port, "[ds1] vm/serial.log", true, "ignored");
  const Value& file = *HeldRecord(F(port, "Backing"));
  EXPECT_EQ(file.Type(), &desc::VirtualSerialPortFileBackingInfo);
  EXPECT_EQ(F(file, "FileName").Str(), "[ds1] vm/serial.log");

  l_.DisconnectSerialPort(port);
  EXPECT_EQ(F(uri_backing(), "ServiceURI").Str(), "localhost:0");
  EXPECT_EQ(F(uri_backing(), "Direction").Str(), "client");
  EXPECT_EQ(F(uri_backing(), "ProxyURI").Str(), "");

  l_.Append(port);
  EXPECT_EQ(VirtualDeviceList::Name(test::Must(l_.FindSerialPort(""))), VirtualDeviceList::Name(port));
  EXPECT_EQ(VirtualDeviceList::Type(port), "serialport");
}

TEST_F(VirtualDeviceListTest, PrimaryMacAddressNeedsTheAdapterAtUnit7) {
  EXPECT_EQ(VirtualDeviceList().PrimaryMacAddress(), "");
  F(Dev("ethernet-0"), "UnitNumber").SetElem(Value::OfInt(xml::int32Type, 8));
  EXPECT_EQ(l_.PrimaryMacAddress(), "");
}

TEST_F(VirtualDeviceListTest, BootOrder) {
  Value disk2 = l_.CreateDisk(Dev("lsilogic-1000"), {"Datastore", "datastore-1"}, "data");
  l_.Append(disk2);
  const std::int64_t key2 = F(disk2, "Key").Int();

  auto describe = [](const std::vector<Value>& entries) {
    std::vector<std::string> out;
    for (const Value& e : entries) {
      const Value* rec = HeldRecord(e);
      const Value* key = rec->FieldByName("DeviceKey");
      out.push_back(std::string(rec->Type()->name) +
                    (key != nullptr ? ":" + std::to_string(key->Int()) : ""));
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(describe(l_.BootOrder({"-"})), (V{"VirtualMachineBootOptionsBootableDevice"}));
  EXPECT_EQ(describe(l_.BootOrder({"disk"})),
            (V{"VirtualMachineBootOptionsBootableDiskDevice:2000",
               "VirtualMachineBootOptionsBootableDiskDevice:" + std::to_string(key2)}));
  EXPECT_EQ(describe(l_.BootOrder({"ethernet-0", "cdrom", "nosuch", "video-500", "floppy"})),
            (V{"VirtualMachineBootOptionsBootableEthernetDevice:4000",
               "VirtualMachineBootOptionsBootableCdromDevice"}));
  const std::vector<std::string> names = {"disk-1000-1", "ethernet"};
  EXPECT_EQ(describe(l_.BootOrder(std::span<const std::string>(names))),
            (V{"VirtualMachineBootOptionsBootableDiskDevice:" + std::to_string(key2),
               "VirtualMachineBootOptionsBootableEthernetDevice:4000"}));
  EXPECT_TRUE(l_.BootOrder({"nosuch"}).empty());

  // Back from entries to devices, in the entries' order; a CD-ROM entry selects every CD-ROM.
  l_.Append(l_.CreateCdrom(Dev("ide-201")));
  std::vector<Value> order = l_.BootOrder({"disk-1000-1", "cdrom-3000", "ethernet-0"});
  ASSERT_EQ(order.size(), 3u);
  std::vector<std::string> selected;
  for (const Value& d : l_.SelectBootOrder(order))
    selected.push_back(VirtualDeviceList::Name(d));
  ASSERT_EQ(selected.size(), 4u);
  EXPECT_EQ(selected[0], "disk-1000-1");
  EXPECT_EQ(selected[1], "cdrom-3000");
  EXPECT_EQ(VirtualDeviceList::Type(l_.Find(selected[2])), "cdrom");
  EXPECT_EQ(selected[3], "ethernet-0");
  // An entry of a key that no device has selects nothing.
  Value stray = Value::Zero(desc::VirtualMachineBootOptionsBootableDiskDevice);
  F(stray, "DeviceKey").SetInt(9999);
  EXPECT_TRUE(l_.SelectBootOrder(std::vector<Value>{stray}).empty());
}

TEST_F(VirtualDeviceListTest, ConfigSpec) {
  Value scsi = Dev("lsilogic-1000");
  Value empty_disk = l_.CreateDisk(scsi, {"Datastore", "datastore-1"}, "new");
  Value sized_disk = l_.CreateDisk(scsi, {"Datastore", "datastore-1"}, "sized");
  F(sized_disk, "CapacityInKB").SetInt(1024);
  Value child = test::Must(l_.ChildDisk(Dev("disk-1000-0")));
  Value nic = test::Must(l_.CreateEthernetCard("pavnet3", Value()));
  VirtualDeviceList change({empty_disk, sized_disk, child, nic});

  auto file_ops = [&](std::string_view op) {
    std::vector<std::string> out;
    auto specs = test::Must(change.ConfigSpec(op));
    EXPECT_EQ(specs.size(), change.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
      EXPECT_EQ(HeldRecord(specs[i])->Type(), &desc::VirtualDeviceConfigSpec);
      EXPECT_EQ(F(specs[i], "Operation").Str(), op);
      // The entry holds the device itself.
      EXPECT_EQ(HeldRecord(F(specs[i], "Device")), HeldRecord(change[i]));
      out.push_back(F(specs[i], "FileOperation").Str());
    }
    return out;
  };
  using V = std::vector<std::string>;
  // A new disk of capacity 0 is created only when it is a child of another.
  EXPECT_EQ(file_ops("add"), (V{"", "create", "create", ""}));
  EXPECT_EQ(file_ops("edit"), (V{"replace", "replace", "replace", ""}));
  EXPECT_EQ(file_ops("remove"), (V{"destroy", "destroy", "destroy", ""}));
  EXPECT_THROW((void)change.ConfigSpec("delete"), std::invalid_argument);
  EXPECT_TRUE(test::Must(VirtualDeviceList().ConfigSpec("add")).empty());

  // On the wire: the device with its kind, the operations as their texts.
  Value spec = test::Must(change.ConfigSpec("add"))[1];
  const std::string text = test::records::Xml(*HeldRecord(spec));
  EXPECT_NE(text.find("<operation>add</operation><fileOperation>create</fileOperation>"), std::string::npos)
      << text;
  EXPECT_NE(text.find(test::records::TypeAttr("VirtualDisk")), std::string::npos) << text;
  EXPECT_NE(text.find("<fileName>sized.plattimg</fileName>"), std::string::npos) << text;
}

TEST(VirtualDeviceListValuesTest, TakesDevicesInEveryForm) {
  Value rec = Value::Zero(desc::VirtualDisk);
  rec.FieldByName("Key")->SetInt(1);
  Value ref = Value::Zero(desc::VirtualCdrom_ptr);
  ref.Fill().FieldByName("Key")->SetInt(2);
  Value handle = NewDev(desc::VirtualFloppy, 3);
  VirtualDeviceList l({rec, ref, handle});
  ASSERT_EQ(l.size(), 3u);
  for (const Value& d : l)
    EXPECT_EQ(d.Type(), &desc::BaseVirtualDevice);
  // References and handles are shared, a record by value is the list's own.
  EXPECT_EQ(HeldRecord(l[1]), ref.Elem());
  EXPECT_EQ(HeldRecord(l[2]), HeldRecord(handle));
  EXPECT_EQ(F(l.FindByKey(1), "Key").Int(), 1);

  EXPECT_THROW((void)VirtualDeviceList({Value::Zero(desc::VirtualDiskFlatVer2BackingInfo)}),
               std::invalid_argument);
  EXPECT_THROW(l.Append(Value()), std::invalid_argument);
  EXPECT_THROW(l.Append(Value::Zero(desc::BaseVirtualDevice)), std::invalid_argument);
  EXPECT_EQ(l.size(), 3u);
}

}  // namespace
}  // namespace virtual_device_list_test
}  // namespace zt::trelkit::object
