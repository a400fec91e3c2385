#include "trelkit/simulator/virtual_machine.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace virtual_machine_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using vmtest::OneVmTest;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using Texts = std::vector<std::string>;

xml::Value Option(std::string key, std::string value) {
  xml::Value o = xml::Value::Zero(tdesc::OptionValue);
  o.FieldByName("Key")->SetStr(std::move(key));
  o.FieldByName("Value")->SetElem(xml::Value::OfStr(xml::stringType, std::move(value)));
  return o;
}

xml::Value ExtraSpec(std::vector<xml::Value> options) {
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  xml::Value* extra = spec.FieldByName("ExtraConfig");
  for (xml::Value& o : options)
    AssignValue(extra->AppendZero(), o);
  return spec;
}

xml::Value Allocation(int64_t reservation, int64_t limit) {
  xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
  a.FieldByName("Reservation")->Fill().SetInt(reservation);
  a.FieldByName("Limit")->Fill().SetInt(limit);
  return a;
}

class VirtualMachineTest : public OneVmTest {
 public:
  Texts ExtraKeys() {
    Texts out;
    for (const xml::Value& o : valueAt(Mo(vm), {"Config", "ExtraConfig"})->Items())
      out.push_back(textAt(o, {"Key"}));
    return out;
  }
};

TEST_F(VirtualMachineTest, ApplyCopiesSetFieldsAndDerivesTheGuestFamily) {
  const std::pair<std::string_view, std::string_view> families[] = {{"winXPProGuest", "windowsGuest"},
                                                                    {"darwin10Guest", "darwinGuestFamily"},
                                                                    {"solaris10Guest", "linuxGuest"}};
  for (const auto& [id, family] : families) {
    xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
    spec.FieldByName("GuestId")->SetStr(std::string(id));
    Locked([&](VirtualMachine& v) { v.apply(spec); });
    EXPECT_EQ(textAt(Mo(vm), {"Guest", "GuestFamily"}), family) << id;
    EXPECT_EQ(textAt(Mo(vm), {"Config", "GuestId"}), id);
    EXPECT_EQ(textAt(Mo(vm), {"Config", "GuestFullName"}), id);
    EXPECT_EQ(textAt(Mo(vm), {"Summary", "Config", "GuestId"}), id);
    EXPECT_EQ(textAt(Mo(vm), {"Summary", "Guest", "GuestId"}), id);
    EXPECT_FALSE(valueAt(spec, {"Files"}) == nullptr) << "apply gives the configuration record a files record";
  }
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  spec.FieldByName("Annotation")->SetStr("note");
  spec.FieldByName("MemoryMB")->SetInt(2048);
  spec.FieldByName("NumCPUs")->SetInt(4);
  spec.FieldByName("CpuHotAddEnabled")->Fill().SetBool(true);
  Locked([&](VirtualMachine& v) { v.apply(spec); });
  EXPECT_EQ(textAt(Mo(vm), {"Config", "Annotation"}), "note");
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "Hardware", "MemoryMB"})->Int(), 2048);
  EXPECT_EQ(valueAt(Mo(vm), {"Summary", "Config", "MemorySizeMB"})->Int(), 2048);
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "Hardware", "NumCPU"})->Int(), 4);
  EXPECT_EQ(valueAt(Mo(vm), {"Summary", "Config", "NumCpu"})->Int(), 4);
  EXPECT_TRUE(valueAt(Mo(vm), {"Config", "CpuHotAddEnabled"})->Bool());
  // Unset fields keep their values.
  EXPECT_EQ(textAt(Mo(vm), {"Config", "Name"}), "vm1");
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "Hardware", "NumCoresPerSocket"})->Int(), 1);
}

TEST_F(VirtualMachineTest, ConfigureChecksAfterApplying) {
  xml::Value badGuest = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  badGuest.FieldByName("GuestId")->SetStr("noSuchGuest");
  xml::Value secureBios = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  secureBios.FieldByName("BootOptions")->Fill().FieldByName("EfiSecureBootEnabled")->Fill().SetBool(true);
  xml::Value secureEfi = secureBios.Clone();
  secureEfi.FieldByName("Firmware")->SetStr("efi");
  xml::Value memory = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  AssignValue(*memory.FieldByName("MemoryAllocation"), Allocation(-1, -1));
  xml::Value cpu = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  AssignValue(*cpu.FieldByName("CpuAllocation"), Allocation(0, -2));
  xml::Value goodCpu = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  AssignValue(*goodCpu.FieldByName("CpuAllocation"), Allocation(100, 500));
  struct Case {
    std::string what;
    xml::Value spec;
    const xml::TypeDescription* fault;  // null: none
    std::string field, value;
  };
  Case cases[] = {
      {"unknown guest", badGuest, &tdesc::InvalidArgument, "InvalidProperty", "configSpec.guestId"},
      {"secure boot on bios", secureBios, &tdesc::InvalidVmConfig, "Property", "msg.quarnd.configSpec.efi"},
      {"secure boot on efi", secureEfi, nullptr, "", ""},
      {"memory reservation", memory, &tdesc::InvalidArgument, "InvalidProperty", "spec.memoryAllocation"},
      {"cpu limit", cpu, &tdesc::InvalidArgument, "InvalidProperty", "spec.cpuAllocation"},
      {"cpu allocation", goodCpu, nullptr, "", ""},
  };
  for (Case& c : cases) {
    xml::Value fault;
    Locked([&](VirtualMachine& v) { fault = v.configure(*ctx, c.spec); });
    if (c.fault == nullptr) {
      EXPECT_FALSE(fault.IsValid()) << c.what;
      continue;
    }
    EXPECT_EQ(fault.Type(), c.fault) << c.what;
    EXPECT_EQ(Text(fault, c.field), c.value) << c.what;
  }
  // The applied values stay when a check fails afterwards.
  EXPECT_EQ(textAt(Mo(vm), {"Config", "GuestId"}), "noSuchGuest");
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "CpuAllocation", "Reservation"})->Int(), 100);
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "CpuAllocation", "Limit"})->Int(), 500);
  EXPECT_FALSE(validateGuestID("winXPProGuest").IsValid());
}

TEST_F(VirtualMachineTest, HardwareVersionsAtCreation) {
  struct Case {
    std::string version;
    bool ok;
  };
  const Case cases[] = {{"holcfg-15", true},   {"15", true},       {"holcfg-+7", true},
                        {"holcfg-abc", false}, {"holcfg-", false}, {"v15", false}};
  int n = 0;
  for (const Case& c : cases) {
    xml::Value spec = Spec("ver" + std::to_string(n++), "[ds1]");
    spec.FieldByName("Version")->SetStr(c.version);
    types::TaskInfo info = CreateVM(spec);
    EXPECT_EQ(info.State, c.ok ? "success" : "error") << c.version;
    if (!c.ok) {
      EXPECT_EQ(TaskFault(info).Type(), &tdesc::NotSupported) << c.version;
    }
  }
  // A guest id outside the list is no error at creation.
  xml::Value spec = Spec("odd", "[ds1]");
  spec.FieldByName("GuestId")->SetStr("noSuchGuest");
  EXPECT_EQ(CreateVM(spec).State, "success");
}

TEST_F(VirtualMachineTest, ExtraConfigSetsPropertiesOrKeepsOptions) {
  // Without guest NICs, "ip0" sets only guest.ipAddress.
  Locked([&](VirtualMachine& v) { v.applyExtraConfig(*ctx, ExtraSpec({Option("ip0", "10.0.0.1")})); });
  EXPECT_EQ(textAt(Mo(vm), {"Guest", "IpAddress"}), "10.0.0.1");
  EXPECT_EQ(textAt(Mo(vm), {"Summary", "Guest", "IpAddress"}), "");

  // With one, the address also becomes the NIC's and the summary's.
  Locked([&](VirtualMachine& v) {
    xml::Value& nic = recordAt(v.Mo(), {"Guest"}).FieldByName("Net")->AppendZero();
    nic.FieldByName("MacAddress")->SetStr("02:3e:71:00:00:01");
    v.applyExtraConfig(*ctx, ExtraSpec({Option("SET.guest.ipAddress", "10.0.0.2")}));
  });
  EXPECT_EQ(textAt(Mo(vm), {"Guest", "IpAddress"}), "10.0.0.2");
  EXPECT_EQ(textAt(Mo(vm), {"Summary", "Guest", "IpAddress"}), "10.0.0.2");
  EXPECT_EQ(TextList(valueAt(Mo(vm), {"Guest", "Net"})->Items().at(0), "IpAddress"), Texts{"10.0.0.2"});

  Locked([&](VirtualMachine& v) {
    v.applyExtraConfig(
        *ctx, ExtraSpec({Option("SET.guest.hostName", "box"), Option("plain", "1"), Option("plain", "2")}));
  });
  EXPECT_EQ(textAt(Mo(vm), {"Guest", "HostName"}), "box");
  EXPECT_EQ(textAt(Mo(vm), {"Summary", "Guest", "HostName"}), "box");
  EXPECT_EQ(ExtraKeys(), (Texts{"gocrvsim", "plain", "plain"}));

  // At creation the caller's options follow the default one.
  xml::Value spec = Spec("extra", "[ds1]");
  AssignValue(*spec.FieldByName("ExtraConfig"),
              *ExtraSpec({Option("RUN.container", "nginx")}).FieldByName("ExtraConfig"));
  types::TaskInfo made = CreateVM(spec);
  ASSERT_EQ(made.State, "success");
  MOR other = MOR::ReadSlots(HeldOf(made.Result));
  Texts keys;
  for (const xml::Value& o : valueAt(Mo(other), {"Config", "ExtraConfig"})->Items())
    keys.push_back(textAt(o, {"Key"}));
  EXPECT_EQ(keys, (Texts{"gocrvsim", "RUN.container"}));
}

TEST_F(VirtualMachineTest, RenameChangesOnlyTheNameAndRefusesASiblingsName) {
  MOR second = MustCreateVM("vm2");
  xml::Value req = Request(tdesc::Rename_Task, vm);
  req.FieldByName("NewName")->SetStr("renamed");
  types::TaskInfo info = TaskOf(Call(mdesc::Rename_TaskBody, req));
  ASSERT_EQ(info.State, "success");
  EXPECT_EQ(Text(Mo(vm), "Name"), "renamed");
  EXPECT_EQ(textAt(Mo(vm), {"Config", "Name"}), "vm1");
  EXPECT_EQ(textAt(Mo(vm), {"Summary", "Config", "Name"}), "vm1");

  req.FieldByName("NewName")->SetStr("vm2");
  info = TaskOf(Call(mdesc::Rename_TaskBody, req));
  EXPECT_EQ(info.State, "error");
  EXPECT_EQ(Text(TaskFault(info), "InvalidProperty"), "name");
  EXPECT_EQ(Text(Mo(vm), "Name"), "renamed");
  EXPECT_EQ(Text(Mo(second), "Name"), "vm2");

  test::Must(Call(mdesc::ReloadBody, Request(tdesc::Reload, vm)));
  EXPECT_EQ(Text(Mo(vm), "Name"), "renamed");
}

TEST_F(VirtualMachineTest, EventBaseNamesDatacenterComputeResourceHostAndVm) {
  xml::Value ev;
  Locked([&](VirtualMachine& v) { ev = v.event(); });
  ASSERT_EQ(ev.Type(), &tdesc::VmEvent);
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Datacenter")), "Datacenter"), dc);
  EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Datacenter")), "Name"), "dc1");
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("ComputeResource")), "ComputeResource"), computeResource);
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Host")), "Host"), host);
  EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Host")), "Name"), Text(Mo(host), "Name"));
  EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Vm")), "Vm"), vm);
  EXPECT_EQ(Text(HeldOf(*ev.FieldByName("Vm")), "Name"), "vm1");
  EXPECT_FALSE(ev.FieldByName("Template")->Bool());

  // The log gets one line per logPrintf; an unwritable log is reported, not fatal.
  Locked([&](VirtualMachine& v) {
    v.logPrintf("powered {} at {}", "on", 3);
    std::string saved = v.log;
    v.log = (DsDir() / "no-such-dir" / "x.log").string();
    v.logPrintf("lost");
    v.log = saved;
  });
  std::string text = test::ReadFile(DsDir() / "vm1" / "brannix.log");
  EXPECT_NE(text.find(" powered on at 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("lost"), std::string::npos);
  auto [mo, ok] = asVirtualMachineMO(Map().Get(vm).get());
  EXPECT_TRUE(ok);
  EXPECT_EQ(mo, &Mo(vm));
  EXPECT_FALSE(asVirtualMachineMO(Map().Get(host).get()).second);
}

}  // namespace
}  // namespace virtual_machine_test
}  // namespace zt::trelkit::simulator
