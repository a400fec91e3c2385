#include "trelkit/simulator/vm_reconfigure.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::simulator {
namespace vm_reconfigure_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using trel25::types::IsFault;
using vmtest::VmTest;
namespace tdesc = vmtest::tdesc;
namespace mdesc = vmtest::mdesc;

class VmReconfigureTest : public VmTest {
 protected:
  static size_t CountEvents(const MOR& vm, std::string_view type) {
    size_t n = 0;
    auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
    for (const auto& ev : em->History()) {
      const xml::Value* arg = ev->FieldByName("Vm");
      const xml::Value* held = arg != nullptr ? Held(*arg) : nullptr;
      if (held != nullptr && RefField(*held, "Vm") == vm && ev->Type()->name == type) ++n;
    }
    return n;
  }

  static void SetState(const MOR& vm, const std::string& state) {
    recordAt(Vm(vm).Mo(), {"Runtime"}).FieldByName("PowerState")->SetStr(state);
    recordAt(Vm(vm).Mo(), {"Summary", "Runtime"}).FieldByName("PowerState")->SetStr(state);
  }
  static bool IsTemplate(const MOR& vm) {
    return valueAt(Mo(vm), {"Config", "Template"})->Bool() &&
           valueAt(Mo(vm), {"Summary", "Config", "Template"})->Bool();
  }

  types::TaskInfo Reconfigure(const MOR& vm, const xml::Value& spec) {
    xml::Value req = Request(tdesc::ReconfigVM_Task, vm);
    *req.FieldByName("Spec") = spec;
    return TaskOf(Call(mdesc::ReconfigVM_TaskBody, req));
  }
  types::TaskInfo Destroy(const MOR& vm) {
    return TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, vm)));
  }

  Status MarkAsTemplate(const MOR& vm) {
    auto res = Call(mdesc::MarkAsTemplateBody, Request(tdesc::MarkAsTemplate, vm));
    if (!res) return std::unexpected(res.error());
    return {};
  }
  Status MarkAsVirtualMachine(const MOR& vm, const MOR& pool, std::optional<MOR> host = std::nullopt) {
    xml::Value req = Request(tdesc::MarkAsVirtualMachine, vm);
    SetRefField(req, "Pool", pool);
    if (host) SetRefField(req, "Host", *host);
    auto res = Call(mdesc::MarkAsVirtualMachineBody, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  // Waits for every task of the registry (those the tested method started and did not await).
  static void WaitAllTasks() {
    for (const ObjectPtr& obj : Map().AllReference("Task")) {
      if (auto t = std::dynamic_pointer_cast<Task>(obj)) t->Wait();
    }
  }

  static bool Lists(const MOR& holder, const MOR& vm) {
    std::vector<MOR> vms = RefList(Mo(holder), "Vm");
    return std::find(vms.begin(), vms.end(), vm) != vms.end();
  }
};

TEST_F(VmReconfigureTest, ReconfigureAppliesTheSpecAndAnnouncesIt) {
  MOR vm = MustCreateVM("vm1");
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  spec.FieldByName("MemoryMB")->SetInt(256);
  spec.FieldByName("Annotation")->SetStr("note");
  types::TaskInfo info = Reconfigure(vm, spec);
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(info.DescriptionId, "VirtualMachine.reconfigVm");
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "Hardware", "MemoryMB"})->Int(), 256);
  EXPECT_EQ(textAt(Mo(vm), {"Config", "Annotation"}), "note");
  EXPECT_EQ(CountEvents(vm, "VmReconfiguredEvent"), 1u);

  // configure's refusal is the task's error; what apply wrote stays.
  xml::Value bad = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  bad.FieldByName("GuestId")->SetStr("noSuchGuest");
  types::TaskInfo refused = Reconfigure(vm, bad);
  EXPECT_EQ(refused.State, "error");
  const xml::Value& f = TaskFault(refused);
  ASSERT_TRUE(IsFault(f, tdesc::InvalidArgument));
  EXPECT_EQ(f.FieldByName("InvalidProperty")->Str(), "configSpec.guestId");
  EXPECT_EQ(textAt(Mo(vm), {"Config", "GuestId"}), "noSuchGuest");
  EXPECT_EQ(CountEvents(vm, "VmReconfiguredEvent"), 2u);
}

TEST_F(VmReconfigureTest, TemplateTakesOnlyNameAndAnnotation) {
  MOR vm = MustCreateVM("vm1");
  ASSERT_TRUE(MarkAsTemplate(vm));
  xml::Value rename = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  rename.FieldByName("Name")->SetStr("tmpl1");
  rename.FieldByName("Annotation")->SetStr("golden");
  EXPECT_EQ(Reconfigure(vm, rename).State, "success");
  EXPECT_EQ(Text(Mo(vm), "Name"), "tmpl1");

  xml::Value more = rename.Clone();
  more.FieldByName("MemoryMB")->SetInt(64);
  types::TaskInfo refused = Reconfigure(vm, more);
  EXPECT_EQ(refused.State, "error");
  EXPECT_TRUE(IsFault(TaskFault(refused), tdesc::NotSupported));
  EXPECT_EQ(valueAt(Mo(vm), {"Config", "Hardware", "MemoryMB"})->Int(), 32);
  EXPECT_EQ(CountEvents(vm, "VmReconfiguredEvent"), 2u);
}

TEST_F(VmReconfigureTest, UpgradeSetsTheSimulatorsHardwareVersion) {
  for (std::string version : {"holcfg-13", "holcfg-8"}) {
    SCOPED_TRACE(version);
    MOR vm = MustCreateVM("vm-" + version);
    recordAt(Vm(vm).Mo(), {"Config"}).FieldByName("Version")->SetStr(version);
    xml::Value req = Request(tdesc::UpgradeVM_Task, vm);
    req.FieldByName("Version")->SetStr("holcfg-99");  // not read
    types::TaskInfo info = TaskOf(Call(mdesc::UpgradeVM_TaskBody, req));
    EXPECT_EQ(info.State, "success");
    EXPECT_EQ(info.DescriptionId, "VirtualMachine.upgradeVm");
    EXPECT_EQ(textAt(Mo(vm), {"Config", "Version"}), "holcfg-13");
  }
}

TEST_F(VmReconfigureTest, UnregisterTakesTheVMOutOfEveryListButKeepsItsFiles) {
  MOR vm = MustCreateVM("vm1");
  ASSERT_TRUE(Lists(host, vm));
  ASSERT_TRUE(Lists(pool, vm));
  ASSERT_TRUE(Lists(ds, vm));

  SetState(vm, "poweredOn");
  auto refused = Call(mdesc::UnregisterVMBody, Request(tdesc::UnregisterVM, vm));
  ASSERT_FALSE(refused);
  const xml::Value& f = FaultOf(refused.error());
  ASSERT_TRUE(IsFault(f, tdesc::InvalidPowerState));
  EXPECT_EQ(f.FieldByName("RequestedState")->Str(), "poweredOff");
  EXPECT_EQ(f.FieldByName("ExistingState")->Str(), "poweredOn");
  EXPECT_NE(Map().Get(vm), nullptr);

  SetState(vm, "suspended");
  ASSERT_TRUE(Call(mdesc::UnregisterVMBody, Request(tdesc::UnregisterVM, vm)));
  EXPECT_EQ(Map().Get(vm), nullptr);
  EXPECT_FALSE(Lists(host, vm));
  EXPECT_FALSE(Lists(pool, vm));
  EXPECT_FALSE(Lists(ds, vm));
  std::vector<MOR> children = RefList(Mo(vmFolder), "ChildEntity");
  EXPECT_EQ(std::find(children.begin(), children.end(), vm), children.end());
  EXPECT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1.holcfg"));
}

TEST_F(VmReconfigureTest, DestroyRemovesTheVMItsDisksAndItsDirectory) {
  MOR vm = MustCreateVM("vm1");
  // A disk to be destroyed with the VM.
  xml::Value spec = xml::Value::Zero(tdesc::VirtualMachineConfigSpec);
  xml::Value scsi = xml::Value::Zero(tdesc::VirtualLsiLogicController);
  scsi.FieldByName("Key")->SetInt(-100);
  xml::Value disk = xml::Value::Zero(tdesc::VirtualDisk);
  disk.FieldByName("Key")->SetInt(-101);
  disk.FieldByName("ControllerKey")->SetInt(-100);
  disk.FieldByName("UnitNumber")->Fill().SetInt(0);
  disk.FieldByName("CapacityInKB")->SetInt(1024);
  xml::Value b = xml::Value::Zero(tdesc::VirtualDiskFlatVer2BackingInfo);
  b.FieldByName("FileName")->SetStr("[ds1]");
  *disk.FieldByName("Backing") = trel25::types::MakeHandle(tdesc::BaseVirtualDeviceBackingInfo, std::move(b));
  auto change = [](xml::Value device, std::string fileOp) {
    xml::Value c = xml::Value::Zero(tdesc::VirtualDeviceConfigSpec);
    c.FieldByName("Operation")->SetStr("add");
    c.FieldByName("FileOperation")->SetStr(std::move(fileOp));
    *c.FieldByName("Device") = trel25::types::MakeHandle(tdesc::BaseVirtualDevice, std::move(device));
    return trel25::types::MakeHandle(tdesc::BaseVirtualDeviceConfigSpec, std::move(c));
  };
  spec.FieldByName("DeviceChange")->MutableItems() = {change(std::move(scsi), ""),
                                                      change(std::move(disk), "create")};
  ASSERT_EQ(Reconfigure(vm, spec).State, "success");
  ASSERT_TRUE(std::filesystem::exists(DsDir() / "vm1" / "vm1-flat.plattimg"));
  int64_t free = valueAt(Mo(ds), {"Summary", "FreeSpace"})->Int();

  SetState(vm, "poweredOn");
  types::TaskInfo refused = Destroy(vm);
  EXPECT_EQ(refused.State, "error");
  EXPECT_TRUE(IsFault(TaskFault(refused), tdesc::InvalidPowerState));
  EXPECT_NE(Map().Get(vm), nullptr);

  SetState(vm, "poweredOff");
  types::TaskInfo info = Destroy(vm);
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(info.DescriptionId, "VirtualMachine.destroy");
  EXPECT_EQ(Map().Get(vm), nullptr);
  EXPECT_FALSE(Lists(host, vm));
  EXPECT_EQ(valueAt(Mo(ds), {"Summary", "FreeSpace"})->Int(), free + 1024 * 1024);
  EXPECT_FALSE(std::filesystem::exists(DsDir() / "vm1" / "vm1-flat.plattimg"));
  // The log directory (the VM's directory) goes in a task of the file manager that the destroy
  // does not wait for.
  WaitAllTasks();
  EXPECT_FALSE(std::filesystem::exists(DsDir() / "vm1"));
  EXPECT_TRUE(std::filesystem::is_directory(DsDir()));
}

TEST_F(VmReconfigureTest, DestroyNeverRemovesTheDatastoreItself) {
  // A VM whose files lie at the top of the datastore has the datastore as its log directory.
  MOR vm = MustCreateVM("top", "[ds1] top.holcfg");
  ASSERT_EQ(textAt(Mo(vm), {"Config", "Files", "LogDirectory"}), "[ds1]");
  std::filesystem::path other = DsDir() / "other.txt";
  { std::ofstream(other) << "x"; }
  EXPECT_EQ(Destroy(vm).State, "success");
  EXPECT_EQ(Map().Get(vm), nullptr);
  WaitAllTasks();
  EXPECT_TRUE(std::filesystem::is_directory(DsDir()));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(VmReconfigureTest, DestroyWithoutADatacenterIsRefused) {
  MOR vm = MustCreateVM("vm1");
  // Move the VM to a folder outside every datacenter.
  auto ctx = Context::New();
  auto loose = Folder::New("loose", {"VirtualMachine"});
  folderPutChild(*ctx, *Map().Get(kRootFolderRef), loose);
  ObjectPtr obj = Map().Get(vm);
  folderRemoveChild(*ctx, *Map().Get(vmFolder), vm);
  folderPutChild(*ctx, *loose, obj);
  types::TaskInfo info = Destroy(vm);
  EXPECT_EQ(info.State, "error");
  const xml::Value& f = TaskFault(info);
  ASSERT_TRUE(IsFault(f, tdesc::ManagedObjectNotFound));
  EXPECT_EQ(RefField(f, "Obj"), vm);
  EXPECT_NE(Map().Get(vm), nullptr);
}

TEST_F(VmReconfigureTest, TemplateMarksNeedThePowerStateAndTheOtherKind) {
  MOR vm = MustCreateVM("vm1");
  struct Case {
    std::string name;
    std::string state;
    bool toTemplate;
    std::string_view fault;  // "" for success
  };
  // clang-format off
  const Case cases[] = {
      {"a VM is no VM again", "poweredOff", false, "NotSupported"},
      {"a powered-on VM", "poweredOn", true, "InvalidPowerState"},
      {"a suspended VM", "suspended", true, "InvalidPowerState"},
      {"a powered-off VM", "poweredOff", true, ""},
      {"a template is no template again", "poweredOff", true, "NotSupported"},
      {"back to a VM", "poweredOff", false, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetState(vm, c.state);
    Status st = c.toTemplate ? MarkAsTemplate(vm) : MarkAsVirtualMachine(vm, pool);
    if (c.fault.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      EXPECT_EQ(IsTemplate(vm), c.toTemplate);
    } else {
      ASSERT_FALSE(st);
      const xml::Value& f = FaultOf(st.error());
      ASSERT_TRUE(f.IsValid());
      EXPECT_EQ(f.Type()->name, c.fault);
      if (c.fault == "InvalidPowerState") {
        EXPECT_EQ(f.FieldByName("RequestedState")->Str(), "poweredOff");
        EXPECT_EQ(f.FieldByName("ExistingState")->Str(), c.state);
      }
    }
  }
}

TEST_F(VmReconfigureTest, TemplateHasNoPoolUntilItIsAVMAgain) {
  MOR vm = MustCreateVM("vm1");
  MOR runtimeHost = RefField(*valueAt(Mo(vm), {"Runtime"}), "Host");
  ASSERT_TRUE(MarkAsTemplate(vm));
  EXPECT_TRUE(Field(Mo(vm), "ResourcePool")->IsNil());
  EXPECT_TRUE(Lists(pool, vm));  // the pool still names it

  // Without a host the VM keeps its own; neither reference is checked.
  MOR otherPool{"ResourcePool", "resgroup-404"};
  ASSERT_TRUE(MarkAsVirtualMachine(vm, otherPool));
  EXPECT_EQ(RefField(Mo(vm), "ResourcePool"), otherPool);
  EXPECT_EQ(RefField(*valueAt(Mo(vm), {"Runtime"}), "Host"), runtimeHost);

  ASSERT_TRUE(MarkAsTemplate(vm));
  MOR otherHost{"HostSystem", "host-404"};
  ASSERT_TRUE(MarkAsVirtualMachine(vm, pool, otherHost));
  EXPECT_EQ(RefField(*valueAt(Mo(vm), {"Runtime"}), "Host"), otherHost);
}

TEST_F(VmReconfigureTest, CustomValuesOfVMs) {
  MOR vm = MustCreateVM("vm1");
  xml::Value def = Request(tdesc::AddCustomFieldDef, ManagerRef("CustomFieldsManager"));
  def.FieldByName("Name")->SetStr("owner");
  def.FieldByName("MoType")->SetStr("VirtualMachine");
  ASSERT_TRUE(Call(mdesc::AddCustomFieldDefBody, def));
  xml::Value req = Request(tdesc::SetCustomValue, vm);
  req.FieldByName("Key")->SetStr("owner");
  req.FieldByName("Value")->SetStr("team-a");
  ASSERT_TRUE(Call(mdesc::SetCustomValueBody, req));
  const xml::Value* values = Field(Mo(vm), "CustomValue");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->Items().size(), 1u);
  EXPECT_EQ(textAt(values->Items()[0], {"Value"}), "team-a");

  req.FieldByName("Key")->SetStr("nope");
  auto refused = Call(mdesc::SetCustomValueBody, req);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsFault(FaultOf(refused.error()), tdesc::InvalidArgument));
}

}  // namespace
}  // namespace vm_reconfigure_test
}  // namespace zt::trelkit::simulator
