#include "trelkit/simulator/vm_clone.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/object/folder.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {
namespace vm_clone_test {
namespace {

using vmtest::OneVmTest;
namespace tdesc = vmtest::tdesc;

class VmCloneTest : public OneVmTest {
 protected:
  void SetUp() override {
    OneVmTest::SetUp();
    wrapper = object::NewVirtualMachine(client, vm);
    folder = object::Folder(client, vmFolder);
  }

  // The info of the task a wrapper started, once it ended (failed tasks included).
  static types::TaskInfo Run(Result<object::Task> t) {
    auto task = std::dynamic_pointer_cast<Task>(Map().Get(test::Must(std::move(t)).Reference()));
    if (!task) return {};
    task->Wait();
    return task->Info();
  }
  static const xml::Value& FaultIn(const types::TaskInfo& info) { return TaskFault(info); }

  // A clone spec, with a pool when given.
  static xml::Value CloneSpec(const MOR* pool = nullptr, bool asTemplate = false) {
    xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineCloneSpec);
    if (pool != nullptr) SetRefField(recordAt(spec, {"Location"}), "Pool", *pool);
    spec.FieldByName("Template")->SetBool(asTemplate);
    spec.FieldByName("PowerOn")->SetBool(true);  // never read: a clone stays off
    return spec;
  }
  static std::vector<const xml::Value*> Disks(const MOR& ref) {
    std::vector<const xml::Value*> out;
    for (const xml::Value& d : valueAt(Mo(ref), {"Config", "Hardware", "Device"})->Items()) {
      if (HeldOf(d).Type() == &tdesc::VirtualDisk) out.push_back(&HeldOf(d));
    }
    return out;
  }

  const zt::Context bg = zt::Context::Background();
  object::VirtualMachine wrapper;
  object::Folder folder;
};

TEST_F(VmCloneTest, CloneMakesAVmWithItsOwnDisk) {
  object::VirtualDeviceList devices = test::Must(wrapper.Device(bg));
  test::MustOk(wrapper.AddDevice(bg, {test::Must(devices.CreateSCSIController("lsilogic"))}));
  devices = test::Must(wrapper.Device(bg));
  xml::Value disk = devices.CreateDisk(test::Must(devices.FindDiskController("")), ds, "");
  (Held(disk) != nullptr ? *Held(disk) : disk).FieldByName("CapacityInKB")->SetInt(1024);
  test::MustOk(wrapper.AddDevice(bg, {disk}));
  ASSERT_EQ(Disks(vm).size(), 1u);
  const std::string sourceFile = textAt(*Disks(vm)[0], {"Backing", "FileName"});

  types::TaskInfo info = Run(wrapper.Clone(bg, folder, "vm2", CloneSpec()));
  ASSERT_EQ(info.State, "success") << (info.Error ? info.Error->LocalizedMessage : "");
  MOR clone = MOR::ReadSlots(HeldOf(info.Result));
  EXPECT_EQ(Text(Mo(clone), "Name"), "vm2");
  EXPECT_EQ(RefField(Mo(clone), "ResourcePool"), pool);  // the source's pool
  EXPECT_EQ(textAt(Mo(clone), {"Runtime", "PowerState"}), "poweredOff");
  EXPECT_EQ(textAt(Mo(clone), {"Config", "Files", "VmPathName"}), "[ds1] vm2/vm2.holcfg");
  ASSERT_EQ(Disks(clone).size(), 1u);
  std::string cloneFile = textAt(*Disks(clone)[0], {"Backing", "FileName"});
  EXPECT_NE(cloneFile, sourceFile);
  EXPECT_TRUE(cloneFile.starts_with("[ds1] vm2/")) << cloneFile;
  EXPECT_EQ(textAt(*Disks(vm)[0], {"Backing", "FileName"}), sourceFile);
  EXPECT_TRUE(std::filesystem::exists(DsDir() / cloneFile.substr(std::string("[ds1] ").size())));

  // The events name the source.
  auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  std::vector<std::string> kinds;
  for (const auto& ev : em->History()) {
    std::string kind(ev->Type()->name);
    if (kind == "VmClonedEvent") {
      const xml::Value& source = *ev->FieldByName("SourceVm");
      EXPECT_EQ(RefField(Held(source) != nullptr ? *Held(source) : source, "Vm"), vm);
    }
    if (kind.starts_with("VmBeingCloned") || kind == "VmClonedEvent") kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"VmBeingClonedEvent", "VmClonedEvent"}));
}

TEST_F(VmCloneTest, TemplatesNeedAPoolAndClonesMayBecomeTemplates) {
  types::TaskInfo tmpl = Run(wrapper.Clone(bg, folder, "t1", CloneSpec(nullptr, true)));
  ASSERT_EQ(tmpl.State, "success");
  MOR t1 = MOR::ReadSlots(HeldOf(tmpl.Result));
  EXPECT_TRUE(valueAt(Mo(t1), {"Config", "Template"})->Bool());

  object::VirtualMachine fromTemplate = object::NewVirtualMachine(client, t1);
  types::TaskInfo refused = Run(fromTemplate.Clone(bg, folder, "t2", CloneSpec()));
  ASSERT_EQ(refused.State, "error");
  EXPECT_EQ(Text(FaultIn(refused), "InvalidProperty"), "spec.location.pool");
  types::TaskInfo placed = Run(fromTemplate.Clone(bg, folder, "t3", CloneSpec(&pool)));
  EXPECT_EQ(placed.State, "success");
}

TEST_F(VmCloneTest, RelocateRewritesOnlyWhatTheSpecNames) {
  MOR h2 = AddHost("h2.example");
  const std::vector<MOR> datastores = RefList(Mo(vm), "Datastore");
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineRelocateSpec);
  SetRefField(spec, "Host", h2);
  ASSERT_EQ(Run(wrapper.Relocate(bg, spec, "")).State, "success");
  EXPECT_EQ(RefField(*valueAt(Mo(vm), {"Runtime"}), "Host"), h2);
  EXPECT_EQ(RefField(*valueAt(Mo(vm), {"Summary", "Runtime"}), "Host"), h2);
  EXPECT_EQ(RefList(Mo(vm), "Datastore"), datastores);
  EXPECT_EQ(RefField(Mo(vm), "ResourcePool"), pool);
  EXPECT_EQ(Run(wrapper.Relocate(bg, xml::Value::Zero(tdesc::VirtualMachineRelocateSpec), "")).State, "success");
}

// A customization waits for the next power-on and is then applied to the guest and the cards.
TEST_F(VmCloneTest, CustomizationAppliedAtPowerOn) {
  // A card on the datacenter's first network gives the VM its guest NIC.
  std::vector<MOR> networks = RefList(Mo(dc), "Network");
  ASSERT_FALSE(networks.empty());
  xml::Value backing = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
  backing.FieldByName("DeviceName")->SetStr(Text(Mo(networks[0]), "Name"));
  object::VirtualDeviceList devices = test::Must(wrapper.Device(bg));
  test::MustOk(wrapper.AddDevice(bg, {test::Must(devices.CreateEthernetCard("e1000", backing))}));
  const size_t nics = valueAt(Mo(vm), {"Guest", "Net"})->Items().size();
  ASSERT_EQ(nics, 1u);
  auto customization = [](size_t mappings) {
    xml::Value spec = xml::Value::Zero(tdesc::CustomizationSpec);
    xml::Value prep = xml::Value::Zero(tdesc::CustomizationLinuxPrep);
    xml::Value name = xml::Value::Zero(tdesc::CustomizationFixedName);
    name.FieldByName("Name")->SetStr("web");
    AssignValue(*prep.FieldByName("HostName"), name);
    AssignValue(*spec.FieldByName("Identity"), prep);
    SetTextList(*spec.FieldByName("GlobalIPSettings"), "DnsSuffixList", {"example.com"});
    for (size_t i = 0; i < mappings; ++i) {
      xml::Value m = xml::Value::Zero(tdesc::CustomizationAdapterMapping);
      if (i == 0) m.FieldByName("MacAddress")->SetStr("00:50:56:AA:BB:CC");
      xml::Value& adapter = *m.FieldByName("Adapter");
      xml::Value ip = xml::Value::Zero(tdesc::CustomizationFixedIp);
      ip.FieldByName("IpAddress")->SetStr("10.0.0." + std::to_string(5 + i));
      AssignValue(*adapter.FieldByName("Ip"), ip);
      adapter.FieldByName("DnsDomain")->SetStr("corp.example");
      AssignValue(spec.FieldByName("NicSettingMap")->AppendZero(), m);
    }
    return spec;
  };

  types::TaskInfo mismatch = Run(wrapper.Customize(bg, customization(nics + 1)));
  ASSERT_EQ(mismatch.State, "error");
  EXPECT_EQ(FaultIn(mismatch).Type(), &tdesc::NicSettingMismatch);
  EXPECT_EQ(FaultIn(mismatch).FieldByName("NumberOfNicsInVM")->Int(), static_cast<int64_t>(nics));

  ASSERT_EQ(Run(wrapper.Customize(bg, customization(nics))).State, "success");
  EXPECT_FALSE(textAt(Mo(vm), {"Config", "Tools", "PendingCustomization"}).empty());
  EXPECT_EQ(FaultIn(Run(wrapper.Customize(bg, customization(nics)))).Type(), &tdesc::CustomizationPending);

  ASSERT_EQ(Run(wrapper.PowerOn(bg)).State, "success");
  EXPECT_EQ(textAt(Mo(vm), {"Config", "Tools", "PendingCustomization"}), "");
  EXPECT_EQ(textAt(Mo(vm), {"Guest", "IpAddress"}), "10.0.0.5");
  EXPECT_EQ(textAt(Mo(vm), {"Guest", "HostName"}), "web");
  const xml::Value& first = valueAt(Mo(vm), {"Guest", "Net"})->Items()[0];
  const xml::Value& nic = Held(first) != nullptr ? *Held(first) : first;
  EXPECT_EQ(Text(nic, "MacAddress"), "00:50:56:aa:bb:cc");
  EXPECT_EQ(TextList(nic, "IpAddress"), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(textAt(nic, {"DnsConfig", "HostName"}), "web");
  EXPECT_EQ(textAt(nic, {"DnsConfig", "DomainName"}), "corp.example");
  EXPECT_EQ(TextList(*valueAt(nic, {"DnsConfig"}), "SearchDomain"), std::vector<std::string>{"example.com"});
  devices = test::Must(wrapper.Device(bg));
  const xml::Value& card = HeldOf(devices.SelectByType(tdesc::VirtualEthernetCard)[0]);
  EXPECT_EQ(Text(card, "MacAddress"), "00:50:56:AA:BB:CC");
  EXPECT_EQ(Text(card, "AddressType"), "manual");

  // Powered on, a customization is refused.
  EXPECT_EQ(FaultIn(Run(wrapper.Customize(bg, customization(nics)))).Type(), &tdesc::InvalidPowerState);
}

}  // namespace
}  // namespace vm_clone_test
}  // namespace zt::trelkit::simulator
