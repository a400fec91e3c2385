#include "trelkit/simulator/folder_vm.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/vm_files.h"
#include "trelkit/simulator/vm_test.h"

namespace zt::trelkit::simulator {
namespace folder_vm_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using vmtest::VmTest;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using Refs = std::vector<MOR>;
namespace fs = std::filesystem;

bool Listed(const MOR& owner, std::string_view field, const MOR& ref) {
  Refs list = RefList(Map().Get(owner)->Mo(), field);
  return std::find(list.begin(), list.end(), ref) != list.end();
}

class FolderVmTest : public VmTest {
 public:
  static MOR ResultRef(const types::TaskInfo& info) {
    const xml::Value* held = Held(info.Result);
    return held != nullptr ? MOR::ReadSlots(*held) : MOR{};
  }
  types::TaskInfo RegisterVM(std::string path, std::string name, bool asTemplate, bool withHost,
                             bool withPool) {
    xml::Value req = Request(tdesc::RegisterVM_Task, vmFolder);
    req.FieldByName("Path")->SetStr(std::move(path));
    req.FieldByName("Name")->SetStr(std::move(name));
    req.FieldByName("AsTemplate")->SetBool(asTemplate);
    if (withHost) SetRefField(req, "Host", host);
    if (withPool) SetRefField(req, "Pool", pool);
    return TaskOf(Call(mdesc::RegisterVM_TaskBody, req));
  }
};

TEST_F(FolderVmTest, CreateVMMakesFilesDefaultsLinksAndEventsInOrder) {
  auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  size_t eventsBefore = em->History().size();

  MOR vm = MustCreateVM("vm1");
  ASSERT_EQ(vm.Type, "VirtualMachine");
  EXPECT_TRUE(vm.Value.starts_with("vm-")) << vm.Value;
  const xml::Value& mo = Mo(vm);
  const std::string cfgPath = "[ds1] vm1/vm1.holcfg";
  EXPECT_EQ(Text(mo, "Name"), "vm1");
  EXPECT_EQ(textAt(mo, {"Config", "Name"}), "vm1");
  EXPECT_EQ(textAt(mo, {"Config", "Files", "VmPathName"}), cfgPath);
  EXPECT_EQ(textAt(mo, {"Summary", "Config", "VmPathName"}), cfgPath);
  for (std::string_view dir : {"SnapshotDirectory", "SuspendDirectory", "LogDirectory"}) {
    EXPECT_EQ(textAt(mo, {"Config", "Files", dir}), "[ds1] vm1") << dir;
  }

  // The files, with the log's first line.
  for (std::string_view f : {"vm1.holcfg", "vm1.nvram", "brannix.log"}) {
    EXPECT_TRUE(fs::is_regular_file(DsDir() / "vm1" / f)) << f;
  }
  std::string logText = test::ReadFile(DsDir() / "vm1" / "brannix.log");
  EXPECT_TRUE(logText.starts_with("holcfg ")) << logText;
  EXPECT_TRUE(logText.ends_with(" created\n")) << logText;
  EXPECT_EQ(fs::status(DsDir() / "vm1").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(DsDir() / "vm1" / "vm1.holcfg").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Name-based identifiers of the path text: the same path always gives the same ids.
  std::string upper = cfgPath;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(textAt(mo, {"Config", "Uuid"}), newUUID(cfgPath));
  EXPECT_EQ(textAt(mo, {"Summary", "Config", "Uuid"}), newUUID(cfgPath));
  EXPECT_EQ(textAt(mo, {"Config", "InstanceUuid"}), newUUID(upper));
  EXPECT_EQ(Vm(vm).uidText(), newUUID(cfgPath));

  // Defaults of a new VM.
  EXPECT_EQ(valueAt(mo, {"Config", "Hardware", "NumCPU"})->Int(), 1);
  EXPECT_EQ(valueAt(mo, {"Config", "Hardware", "NumCoresPerSocket"})->Int(), 1);
  EXPECT_EQ(valueAt(mo, {"Config", "Hardware", "MemoryMB"})->Int(), 32);
  EXPECT_EQ(textAt(mo, {"Config", "Version"}), "holcfg-13");
  EXPECT_EQ(textAt(mo, {"Config", "Firmware"}), "bios");
  EXPECT_EQ(textAt(mo, {"Runtime", "PowerState"}), "poweredOff");
  EXPECT_EQ(textAt(mo, {"Runtime", "ConnectionState"}), "connected");
  EXPECT_EQ(textAt(mo, {"Summary", "QuickStats", "GuestHeartbeatStatus"}), "gray");
  EXPECT_EQ(textAt(mo, {"Guest", "ToolsStatus"}), "toolsNotInstalled");
  EXPECT_EQ(textAt(mo, {"Guest", "ToolsRunningStatus"}), "guestToolsNotRunning");
  EXPECT_EQ(textAt(mo, {"Summary", "Guest", "ToolsStatus"}), "toolsNotInstalled");
  const xml::Value* extra = valueAt(mo, {"Config", "ExtraConfig"});
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(extra->Items().size(), 1u);
  EXPECT_EQ(textAt(extra->Items()[0], {"Key"}), "gocrvsim");
  EXPECT_EQ(textAt(extra->Items()[0], {"Value"}), "TRUE");
  const xml::Value* cpu = valueAt(mo, {"Config", "CpuAllocation"});
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(valueAt(*cpu, {"Limit"})->Int(), -1);
  EXPECT_TRUE(valueAt(*cpu, {"ExpandableReservation"})->Bool());
  EXPECT_EQ(textAt(*cpu, {"Shares", "Level"}), "normal");

  // The nine default devices.
  std::vector<int64_t> keys;
  if (const xml::Value* devices = valueAt(mo, {"Config", "Hardware", "Device"})) {
    for (const xml::Value& d : devices->Items())
      keys.push_back(HeldOf(d).FieldByName("Key")->Int());
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<int64_t>{100, 200, 201, 300, 400, 500, 600, 700, 12000}));

  // Links: folder, host, datastore, pool; host and environment browser of the VM.
  EXPECT_TRUE(Listed(vmFolder, "ChildEntity", vm));
  EXPECT_TRUE(Listed(host, "Vm", vm));
  EXPECT_TRUE(Listed(ds, "Vm", vm));
  EXPECT_TRUE(Listed(pool, "Vm", vm));
  EXPECT_EQ(RefList(mo, "Datastore"), Refs{ds});
  EXPECT_EQ(RefField(*valueAt(mo, {"Runtime"}), "Host"), host);
  EXPECT_EQ(RefField(mo, "ResourcePool"), pool);
  EXPECT_EQ(RefField(mo, "EnvironmentBrowser"), RefField(Mo(computeResource), "EnvironmentBrowser"));

  // The files in the layouts: configuration, nvram and log.
  std::vector<std::string> names, types;
  for (const xml::Value& f : valueAt(mo, {"LayoutEx", "File"})->Items()) {
    names.push_back(f.FieldByName("Name")->Str());
    types.push_back(f.FieldByName("Type")->Str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[ds1] vm1/brannix.log", "[ds1] vm1/vm1.holcfg",
                                             "[ds1] vm1/vm1.nvram"}));
  EXPECT_EQ(types, (std::vector<std::string>{"log", "config", "nvram"}));
  EXPECT_EQ(TextList(*valueAt(mo, {"Layout"}), "ConfigFile"), std::vector<std::string>{"vm1/vm1.nvram"});
  EXPECT_EQ(TextList(*valueAt(mo, {"Layout"}), "LogFile"), std::vector<std::string>{"vm1/brannix.log"});

  // Four events on the VM's base, in order.
  std::vector<std::shared_ptr<const xml::Value>> history = em->History();
  std::vector<const xml::TypeDescription*> seen;
  for (size_t i = eventsBefore; i < history.size(); ++i) {
    const xml::Value& ev = *history[i];
    if (RefField(HeldOf(*ev.FieldByName("Vm")), "Vm") != vm) continue;
    seen.push_back(ev.Type());
    EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Host")), "Host"), host);
    EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("Datacenter")), "Datacenter"), dc);
    EXPECT_EQ(RefField(HeldOf(*ev.FieldByName("ComputeResource")), "ComputeResource"), computeResource);
    if (ev.Type() == &tdesc::VmUuidAssignedEvent) {
      EXPECT_EQ(Text(ev, "Uuid"), newUUID(cfgPath));
    } else if (ev.Type() == &tdesc::VmInstanceUuidAssignedEvent) {
      EXPECT_EQ(Text(ev, "InstanceUuid"), newUUID(upper));
    } else if (ev.Type() == &tdesc::VmBeingCreatedEvent) {
      EXPECT_EQ(textAt(ev, {"ConfigSpec", "Files", "VmPathName"}), cfgPath);
    }
  }
  EXPECT_EQ(seen, (std::vector<const xml::TypeDescription*>{
                      &tdesc::VmBeingCreatedEvent, &tdesc::VmInstanceUuidAssignedEvent,
                      &tdesc::VmUuidAssignedEvent, &tdesc::VmCreatedEvent}));
}

TEST_F(FolderVmTest, SameNameGetsNumberedDirectoriesAndHolcfgPathsKeepTheirForm) {
  struct Case {
    std::string name, path, want;
  };
  const Case cases[] = {
      {"vm1", "[ds1]", "[ds1] vm1/vm1.holcfg"},
      {"vm1", "[ds1]", "[ds1] vm1 (0)/vm1.holcfg"},
      {"vm1", "[ds1] vm1", "[ds1] vm1 (1)/vm1.holcfg"},
      {"web", "[ds1] sub/web.holcfg", "[ds1] sub/web.holcfg"},  // its directory is made
      {"x", "[ds1] pre/x.holcfg", "[ds1] pre/x.holcfg"},        // an existing directory is no error
      {"top", "[ds1] top.holcfg", "[ds1] top.holcfg"},          // at the datastore's top
  };
  fs::create_directories(DsDir() / "pre");
  for (const Case& c : cases) {
    MOR vm = MustCreateVM(c.name, c.path);
    ASSERT_FALSE(vm.Value.empty()) << c.want;
    EXPECT_EQ(textAt(Mo(vm), {"Config", "Files", "VmPathName"}), c.want);
  }
  EXPECT_TRUE(fs::is_directory(DsDir() / "vm1 (0)"));
  EXPECT_TRUE(fs::is_regular_file(DsDir() / "sub" / "web.holcfg"));
  EXPECT_TRUE(fs::is_regular_file(DsDir() / "pre" / "x.nvram"));
  // A configuration file at the top keeps its other files there too.
  MOR top = RefList(Mo(vmFolder), "ChildEntity").back();
  EXPECT_EQ(textAt(Mo(top), {"Config", "Files", "LogDirectory"}), "[ds1]");
  EXPECT_TRUE(fs::is_regular_file(DsDir() / "top.nvram"));
  EXPECT_TRUE(fs::is_regular_file(DsDir() / "brannix.log"));
  EXPECT_EQ(RefList(Mo(vmFolder), "ChildEntity").size(), std::size(cases));

  // After 1024 attempts (the directory and its variants (0) to (1022)) the next name is taken
  // unchecked; its directory comes with the configuration file.
  fs::create_directories(DsDir() / "full");
  for (int i = 0; i < 1023; ++i)
    fs::create_directories(DsDir() / ("full (" + std::to_string(i) + ")"));
  MOR last = MustCreateVM("full");
  EXPECT_EQ(textAt(Mo(last), {"Config", "Files", "VmPathName"}), "[ds1] full (1023)/full.holcfg");
  EXPECT_TRUE(fs::is_regular_file(DsDir() / "full (1023)" / "full.holcfg"));
}

TEST_F(FolderVmTest, CreateVMFailuresLeaveNoVMBehind) {
  fs::create_directories(DsDir() / "taken");
  { std::ofstream(DsDir() / "taken" / "taken.holcfg") << "x"; }
  { std::ofstream(DsDir() / "plain") << "a file where a directory would go"; }
  xml::Value badVersion = Spec("old", "[ds1]");
  badVersion.FieldByName("Version")->SetStr("holcfg-abc");
  struct Case {
    std::string what;
    xml::Value spec;
    const xml::TypeDescription* fault;
    std::string field, value;
  };
  const Case cases[] = {
      {"no name", Spec("", "[ds1]"), &tdesc::InvalidVmConfig, "Property", "configSpec.name"},
      {"no path", Spec("vm1", ""), &tdesc::InvalidVmConfig, "Property", "configSpec.files.vmPathName"},
      {"version", badVersion, &tdesc::NotSupported, "", ""},
      {"file exists", Spec("taken", "[ds1] taken/taken.holcfg"), &tdesc::FileAlreadyExists, "File",
       (DsDir() / "taken" / "taken.holcfg").string()},
      {"unknown datastore", Spec("nods", "[nods]"), &tdesc::InvalidDatastore, "Name", "nods"},
      {"directory cannot be made", Spec("sub", "[ds1] plain/sub"), &tdesc::FileFault, "File",
       (DsDir() / "plain" / "sub").string()},
  };
  size_t objects = Map().All("VirtualMachine").size();
  for (const Case& c : cases) {
    types::TaskInfo info = CreateVM(c.spec);
    EXPECT_EQ(info.State, "error") << c.what;
    const xml::Value& f = TaskFault(info);
    EXPECT_EQ(f.Type(), c.fault) << c.what;
    if (!c.field.empty()) {
      EXPECT_EQ(Text(f, c.field), c.value) << c.what;
    }
    EXPECT_TRUE(RefList(Mo(vmFolder), "ChildEntity").empty()) << c.what;
    EXPECT_EQ(Map().All("VirtualMachine").size(), objects) << c.what;
  }
  EXPECT_EQ(test::ReadFile(DsDir() / "taken" / "taken.holcfg"), "x");

  // A path that climbs out of the datastore is none of its paths: no VM, no file anywhere.
  for (std::string path : {"[ds1] ../../outside/esc.holcfg", "[ds1] /outside/esc.holcfg"}) {
    types::TaskInfo esc = CreateVM(Spec("esc", path));
    EXPECT_EQ(esc.State, "error") << path;
    EXPECT_EQ(TaskFault(esc).Type(), &tdesc::InvalidDatastorePath) << path;
    EXPECT_EQ(Map().All("VirtualMachine").size(), objects) << path;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "outside"));
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "outside"));
  EXPECT_FALSE(fs::exists(DsDir() / "outside"));
}

TEST_F(FolderVmTest, HostChoiceSeesTheDatastoreAndAGivenHostIsTakenAsItIs) {
  auto ctx = Context::New();
  // A second host in the same compute resource without the datastore: never chosen.
  auto other = NewHostSystem(quarn::HostSystem());
  Field(other->Mo(), "Name")->SetStr("h2");
  ObjectPtr cr = Map().Get(computeResource);
  Map().WithLock(*ctx, *cr, [&] {
    Refs hosts = RefList(cr->Mo(), "Host");
    MOR ref = Map().reference(*other);
    hosts.push_back(ref);
    SetRefList(cr->Mo(), "Host", hosts);
    Map().PutEntity(cr.get(), other, ctx.get());
  });
  Refs before = RefList(cr->Mo(), "Host");
  for (int i = 0; i < 6; ++i) {
    MOR vm = MustCreateVM("pick" + std::to_string(i));
    EXPECT_EQ(RefField(*valueAt(Mo(vm), {"Runtime"}), "Host"), host);
  }
  EXPECT_EQ(RefList(cr->Mo(), "Host"), before);
  EXPECT_EQ(hostsWithDatastore(before, "[ds1] x/x.holcfg"), Refs{host});
  EXPECT_TRUE(hostsWithDatastore(before, "[other] x/x.holcfg").empty());
  EXPECT_TRUE(hostsWithDatastore(before, "no path").empty());

  // A host given in the request is used as it is; one that does not mount the datastore cannot
  // hold the files.
  xml::Value req = Request(tdesc::CreateVM_Task, vmFolder);
  AssignValue(*req.FieldByName("Config"), Spec("given", "[ds1]"));
  SetRefField(req, "Pool", pool);
  SetRefField(req, "Host", other->Reference());
  types::TaskInfo info = TaskOf(Call(mdesc::CreateVM_TaskBody, req));
  EXPECT_EQ(info.State, "error");
  EXPECT_EQ(TaskFault(info).Type(), &tdesc::InvalidDatastore);
  Map().AppendReference(*ctx, *other, "Datastore", {ds});
  AssignValue(*req.FieldByName("Config"), Spec("given", "[ds1]"));
  info = TaskOf(Call(mdesc::CreateVM_TaskBody, req));
  ASSERT_EQ(info.State, "success");
  EXPECT_EQ(RefField(*valueAt(Mo(ResultRef(info)), {"Runtime"}), "Host"), other->Reference());
}

TEST_F(FolderVmTest, RegisterVMChecksThenOpensTheExistingFiles) {
  MOR existing = MustCreateVM("vm1");
  fs::create_directories(DsDir() / "web");
  for (std::string_view f : {"web.holcfg", "web.nvram", "brannix.log"})
    std::ofstream(DsDir() / "web" / f) << "";

  struct Case {
    std::string what, path, name;
    bool asTemplate, withHost, withPool;
    const xml::TypeDescription* fault;
    std::string field, value;
  };
  const Case cases[] = {
      {"template without host", "[ds1] web/web.holcfg", "", true, false, true, &tdesc::InvalidArgument,
       "InvalidProperty", "host"},
      {"template with pool", "[ds1] web/web.holcfg", "", true, true, true, &tdesc::InvalidArgument,
       "InvalidProperty", "pool"},
      {"no pool", "[ds1] web/web.holcfg", "", false, true, false, &tdesc::InvalidArgument, "InvalidProperty",
       "pool"},
      {"no path", "", "", false, false, true, &tdesc::InvalidArgument, "InvalidProperty", "path"},
      {"path in use", "[ds1] vm1/vm1.holcfg", "", false, false, true, &tdesc::AlreadyExists, "Name",
       existing.Value},
      {"no datastore path", "web.holcfg", "", false, false, true, &tdesc::InvalidDatastorePath,
       "DatastorePath", "web.holcfg"},
      {"missing file", "[ds1] gone/gone.holcfg", "gone", false, false, true, &tdesc::NotFound, "", ""},
  };
  for (const Case& c : cases) {
    size_t children = RefList(Mo(vmFolder), "ChildEntity").size();
    types::TaskInfo info = RegisterVM(c.path, c.name, c.asTemplate, c.withHost, c.withPool);
    EXPECT_EQ(info.State, "error") << c.what;
    const xml::Value& f = TaskFault(info);
    EXPECT_EQ(f.Type(), c.fault) << c.what;
    if (!c.field.empty()) {
      EXPECT_EQ(Text(f, c.field), c.value) << c.what;
    }
    EXPECT_EQ(RefList(Mo(vmFolder), "ChildEntity").size(), children) << c.what;
  }

  // Without a name the VM is named after its directory; its files are opened, not made again.
  types::TaskInfo info = RegisterVM("[ds1] web/web.holcfg", "", false, false, true);
  ASSERT_EQ(info.State, "success") << (info.Error ? info.Error->LocalizedMessage : "");
  MOR web = ResultRef(info);
  EXPECT_EQ(Text(Mo(web), "Name"), "web");
  EXPECT_EQ(textAt(Mo(web), {"Config", "Files", "VmPathName"}), "[ds1] web/web.holcfg");
  EXPECT_TRUE(Listed(vmFolder, "ChildEntity", web));
  EXPECT_TRUE(Listed(host, "Vm", web));
  EXPECT_EQ(info.DescriptionId, "Folder.registerVm");
  // The nested creation task is the folder's too, and gave the same VM.
  bool nested = false;
  for (const ObjectPtr& obj : Map().AllReference("Task")) {
    auto t = std::dynamic_pointer_cast<Task>(obj);
    if (!t || t->Info().DescriptionId != "Folder.createVm") continue;
    const xml::Value* res = Held(t->Info().Result);
    if (res != nullptr && MOR::ReadSlots(*res) == web) nested = true;
  }
  EXPECT_TRUE(nested);
  // As a template with a host: the pool is the root pool of the host's compute resource.
  fs::create_directories(DsDir() / "tpl");
  for (std::string_view f : {"tpl.holcfg", "tpl.nvram", "brannix.log"})
    std::ofstream(DsDir() / "tpl" / f) << "";
  info = RegisterVM("[ds1] tpl/tpl.holcfg", "tpl", true, true, false);
  ASSERT_EQ(info.State, "success");
  EXPECT_EQ(RefField(Mo(ResultRef(info)), "ResourcePool"), pool);
}

}  // namespace
}  // namespace folder_vm_test
}  // namespace zt::trelkit::simulator
