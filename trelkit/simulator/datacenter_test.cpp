#include "trelkit/simulator/datacenter.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace datacenter_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace methods = ::zt::trelkit::trel25::methods;

using Refs = std::vector<MOR>;
using Texts = std::vector<std::string>;

// A VM stand-in whose power-on starts a task that succeeds at once, or is refused at once (as a
// template's is).
class PowerVm : public Object {
 public:
  PowerVm(std::string name, bool refuse) : Object(xml::Value::Zero(*MirrorType("VirtualMachine"))), refuse_(refuse) {
    Field(Mo(), "Name")->SetStr(std::move(name));
  }
  const Operations& Ops() const override {
    static const Operations ops = [] {
      Operations o;
      o.Add("PowerOnVMTask", Op(&PowerVm::PowerOn));
      return o;
    }();
    return ops;
  }
  xml::Value PowerOn(Context& ctx, const xml::Value&) {
    if (refuse_) return FaultBody(mdesc::PowerOnVM_TaskBody, "", NewFault(tdesc::NotSupported));
    auto task = CreateTask(*this, "powerOn", [](Task&) -> TaskOutcome { return {}; });
    xml::Value r = xml::Value::Zero(mdesc::PowerOnVM_TaskResponse);
    task->Run(ctx).WriteSlots(*r.FieldByName("Returnval"));
    return ResponseBody(mdesc::PowerOnVM_TaskBody, std::move(r));
  }

 private:
  bool refuse_;
};

// Datacenters driven by the project's SOAP client over HTTPS, logged in.
class DatacenterTest : public LoggedInTest {
 public:
  Result<MOR> Create(const xml::TypeDescription& body, const xml::TypeDescription& reqType, const MOR& folder,
                     std::string name) {
    xml::Value req = Request(reqType, folder);
    req.FieldByName("Name")->SetStr(std::move(name));
    ZT_TRY(xml::Value res, Call(body, req));
    return RefField(res, "Returnval");
  }
  Result<MOR> CreateDatacenter(const MOR& folder, std::string name) {
    return Create(mdesc::CreateDatacenterBody, tdesc::CreateDatacenter, folder, std::move(name));
  }
  Result<MOR> CreateStoragePod(const MOR& folder, std::string name) {
    return Create(mdesc::CreateStoragePodBody, tdesc::CreateStoragePod, folder, std::move(name));
  }

  // Calls a task method and waits for its task; gives the task's info.
  types::TaskInfo RunTask(const xml::TypeDescription& body, const xml::Value& req) { return TaskOf(Call(body, req)); }
  types::TaskInfo Destroy(const MOR& obj) { return RunTask(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, obj)); }
  types::TaskInfo Rename(const MOR& obj, std::string name) {
    xml::Value req = Request(tdesc::Rename_Task, obj);
    req.FieldByName("NewName")->SetStr(std::move(name));
    return RunTask(mdesc::Rename_TaskBody, std::move(req));
  }
  types::TaskInfo PowerOnMulti(const MOR& dc, const Refs& vms) {
    xml::Value req = Request(tdesc::PowerOnMultiVM_Task, dc);
    SetRefList(req, "Vm", vms);
    return RunTask(mdesc::PowerOnMultiVM_TaskBody, std::move(req));
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  static Refs Children(const MOR& folder) { return RefList(Mo(folder), "ChildEntity"); }
  static MOR Std(const MOR& dc, std::string_view field) { return RefField(Mo(dc), field); }
  static MOR Put(const MOR& folder, ObjectPtr child) {
    auto ctx = Context::New();
    folderPutChild(*ctx, *Map().Get(folder), child);
    return child->Reference();
  }
  static ObjectPtr Entity(std::string_view type, std::string name) {
    auto obj = std::make_shared<Object>(xml::Value::Zero(*MirrorType(type)));
    Field(obj->Mo(), "Name")->SetStr(std::move(name));
    return obj;
  }
  static int64_t Counter(const MOR& ref) { return std::stoll(ref.Value.substr(ref.Value.rfind('-') + 1)); }
};

TEST_F(DatacenterTest, CreateDatacenterBuildsFoldersAndNetworkPostsTheEventAndViewsSeeIt) {
  // A container view made in process before the datacenter (it belongs to the internal session).
  types::CreateContainerView view{.This = kViewManagerRef, .Container = kRootFolderRef, .Type = {}, .Recursive = true};
  ObjectPtr vm = Map().ViewManager();
  auto vctx = Context::New();
  xml::Value made = (*vm->Ops().Find("CreateContainerView"))(*vm, *vctx, view.ToValue());
  MOR viewRef = RefField(*made.FieldByName("Res")->Elem(), "Returnval");
  ObjectPtr viewObj = internalSession().Get(viewRef);
  ASSERT_NE(viewObj, nullptr);

  MOR dc = test::Must(CreateDatacenter(kRootFolderRef, "dc1"));
  EXPECT_EQ(dc.Type, "Datacenter");
  EXPECT_TRUE(dc.Value.starts_with("datacenter-")) << dc.Value;
  EXPECT_EQ(Text(Mo(dc), "Name"), "dc1");
  EXPECT_EQ(Children(kRootFolderRef), Refs{dc});
  EXPECT_EQ(*Parent(*Map().Get(dc)), kRootFolderRef);

  // The folders take the counter after the datacenter, in the order vm, host, datastore, network.
  struct Row {
    std::string_view field, name;
    Texts types;
  };
  const Row rows[] = {{"VmFolder", "vm", {"VirtualMachine", "VirtualApp", "Folder"}},
                      {"HostFolder", "host", {"ComputeResource", "Folder"}},
                      {"DatastoreFolder", "datastore", {"Datastore", "StoragePod", "Folder"}},
                      {"NetworkFolder", "network", {"Network", "DistributedVirtualSwitch", "Folder"}}};
  int64_t n = Counter(dc);
  for (const Row& row : rows) {
    MOR f = Std(dc, row.field);
    EXPECT_EQ(f, (MOR{"Folder", "group-" + std::to_string(++n)})) << row.name;
    ASSERT_NE(Map().Get(f), nullptr) << row.name;
    EXPECT_EQ(Text(Mo(f), "Name"), row.name);
    EXPECT_EQ(TextList(Mo(f), "ChildType"), row.types) << row.name;
    EXPECT_EQ(*Parent(*Map().Get(f)), dc);
  }
  MOR net{"Network", "network-" + std::to_string(++n)};
  EXPECT_EQ(Children(Std(dc, "NetworkFolder")), Refs{net});
  EXPECT_EQ(RefList(Mo(dc), "Network"), Refs{net});
  EXPECT_TRUE(RefList(Mo(dc), "Datastore").empty());
  EXPECT_EQ(Text(Mo(net), "Name"), "VM Network");
  EXPECT_EQ(Text(Mo(net), "NetworkName"), "VM Network");
  const xml::Value& summary = HeldOf(*Field(Mo(net), "Summary"));
  EXPECT_EQ(RefField(summary, "Network"), net);
  EXPECT_EQ(Text(summary, "Name"), "VM Network");

  // A view made before sees every new object.
  Refs seen = RefList(viewObj->Mo(), "View");
  for (const MOR& want : {dc, Std(dc, "VmFolder"), Std(dc, "HostFolder"), Std(dc, "DatastoreFolder"),
                          Std(dc, "NetworkFolder"), net}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want.String();
  }

  auto em = std::dynamic_pointer_cast<EventManager>(Map().EventManager());
  const xml::Value& ev = *em->History().back();
  ASSERT_EQ(ev.Type(), &tdesc::DatacenterCreatedEvent);
  const xml::Value& arg = HeldOf(*ev.FieldByName("Datacenter"));
  EXPECT_EQ(Text(arg, "Name"), "dc1");
  EXPECT_EQ(RefField(arg, "Datacenter"), dc);
  EXPECT_EQ(Text(*ev.FieldByName("Parent"), "Name"), "Datacenters");
  EXPECT_EQ(RefField(*ev.FieldByName("Parent"), "Folder"), kRootFolderRef);
  EXPECT_EQ(Text(ev, "FullFormattedMessage"), "Created datacenter dc1 in folder Datacenters");

  // The same name again gives a second datacenter.
  MOR again = test::Must(CreateDatacenter(kRootFolderRef, "dc1"));
  EXPECT_NE(again, dc);
  EXPECT_EQ(Children(kRootFolderRef), (Refs{dc, again}));
  EXPECT_EQ(Text(Mo(again), "Name"), "dc1");

  // The datacenter argument of an entity below a datacenter names that datacenter.
  xml::Value below = datacenterEventArgument(*Map().Get(net));
  EXPECT_EQ(RefField(below, "Datacenter"), dc);
  EXPECT_EQ(Text(below, "Name"), "dc1");
  EXPECT_EQ(RefField(datacenterEventArgument(*Map().Get(kRootFolderRef)), "Datacenter"), MOR{});
}

TEST_F(DatacenterTest, CreateMethodsRefuseFoldersWithoutTheirChildTypes) {
  MOR dc = test::Must(CreateDatacenter(kRootFolderRef, "dc"));
  MOR vmFolder = Std(dc, "VmFolder");
  MOR dsFolder = Std(dc, "DatastoreFolder");
  MOR onlyDc = Put(kRootFolderRef, Folder::New("onlyDc", {"Datacenter"}));
  struct Case {
    std::string_view what;
    Result<MOR> (DatacenterTest::*create)(const MOR&, std::string);
    MOR folder;
    std::string types;
  };
  const Case cases[] = {
      {"datacenter in a VM folder", &DatacenterTest::CreateDatacenter, vmFolder,
       R"([]string{"VirtualMachine", "VirtualApp", "Folder"})"},
      {"datacenter without Folder", &DatacenterTest::CreateDatacenter, onlyDc, R"([]string{"Datacenter"})"},
      {"storage pod in the root folder", &DatacenterTest::CreateStoragePod, kRootFolderRef,
       R"([]string{"Folder", "Datacenter"})"},
  };
  for (const Case& c : cases) {
    size_t before = Children(c.folder).size();
    Result<MOR> res = (this->*c.create)(c.folder, "x");
    ASSERT_FALSE(res.has_value()) << c.what;
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), tdesc::NotSupported)) << c.what;
    EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())),
              c.folder.String() + " supports types: " + c.types)
        << c.what;
    EXPECT_EQ(Children(c.folder).size(), before) << c.what;
  }
  EXPECT_TRUE(Children(dsFolder).empty());
}

TEST_F(DatacenterTest, CreateStoragePodMakesAnEnabledPodAndRefusesATakenName) {
  MOR dc = test::Must(CreateDatacenter(kRootFolderRef, "dc"));
  MOR dsFolder = Std(dc, "DatastoreFolder");
  MOR pod = test::Must(CreateStoragePod(dsFolder, "pod"));
  EXPECT_EQ(pod.Type, "StoragePod");
  EXPECT_TRUE(pod.Value.starts_with("group-p")) << pod.Value;
  EXPECT_EQ(Children(dsFolder), Refs{pod});
  EXPECT_EQ(Text(Mo(pod), "Name"), "pod");
  EXPECT_EQ(TextList(Mo(pod), "ChildType"), Texts{"Datastore"});
  EXPECT_TRUE(Held(*Field(Mo(pod), "Summary")) != nullptr);
  const xml::Value& entry = HeldOf(*Field(Mo(pod), "PodStorageLoadwiseEntry"));
  ASSERT_TRUE(entry.IsValid());
  EXPECT_TRUE(entry.FieldByName("StorageLoadwiseConfig")->FieldByName("PodConfig")->FieldByName("Enabled")->Bool());
  EXPECT_TRUE(RefList(Mo(dc), "Datastore").empty());  // pods are not listed

  for (std::string taken : {"pod"}) {
    Result<MOR> dup = CreateStoragePod(dsFolder, taken);
    ASSERT_FALSE(dup.has_value());
    ASSERT_TRUE(trel25::soap::IsFault(dup.error(), tdesc::DuplicateName)) << dup.error().Message();
    EXPECT_EQ(RefField(FaultOf(dup.error()), "Object"), dsFolder);  // the folder, not the pod
    EXPECT_EQ(Text(FaultOf(dup.error()), "Name"), taken);
  }
  EXPECT_EQ(Children(dsFolder), Refs{pod});
}

TEST_F(DatacenterTest, HostAgentDatacenterKeepsTheFixedReferences) {
  auto root = Folder::New("ha-folder-root", {"Datacenter"});
  root->SetReference(kQuarnRootFolderRef);
  Map().Put(root);
  auto ctx = Context::New();
  std::shared_ptr<Datacenter> dc = NewDatacenter(*ctx, *root);
  EXPECT_TRUE(dc->isQuarn);
  EXPECT_EQ(dc->Reference(), (MOR{"Datacenter", "ha-datacenter"}));
  EXPECT_EQ(Text(dc->Mo(), "Name"), "ha-datacenter");
  EXPECT_EQ(RefList(root->Mo(), "ChildEntity"), Refs{dc->Reference()});
  struct Row {
    std::string_view field, value, type;
  };
  for (const Row& row : {Row{"VmFolder", "ha-folder-vm", "VirtualMachine"},
                         Row{"HostFolder", "ha-folder-host", "ComputeResource"},
                         Row{"DatastoreFolder", "ha-folder-datastore", "Datastore"},
                         Row{"NetworkFolder", "ha-folder-network", "Network"}}) {
    MOR f = Std(dc->Reference(), row.field);
    EXPECT_EQ(f, (MOR{"Folder", std::string(row.value)}));
    ASSERT_NE(Map().Get(f), nullptr) << row.value;
    EXPECT_EQ(TextList(Mo(f), "ChildType"), Texts{std::string(row.type)});
  }
  const MOR net{"Network", "HaNetwork-VM Network"};
  ASSERT_NE(Map().Get(net), nullptr);
  EXPECT_EQ(Text(Mo(net), "Name"), "VM Network");
  EXPECT_EQ(Children(Std(dc->Reference(), "NetworkFolder")), Refs{net});
  EXPECT_EQ(RefList(dc->Mo(), "Network"), Refs{net});  // listed once

  types::TaskInfo info = PowerOnMulti(dc->Reference(), {});
  EXPECT_EQ(info.State, "error");
  ASSERT_TRUE(info.Error.has_value());
  EXPECT_EQ(info.Error->LocalizedMessage, "*types.NotImplemented");
}

TEST_F(DatacenterTest, RenameRefusesASiblingsName) {
  MOR a = test::Must(CreateDatacenter(kRootFolderRef, "a"));
  test::Must(CreateDatacenter(kRootFolderRef, "b"));
  types::TaskInfo ok = Rename(a, "c");
  EXPECT_EQ(ok.State, "success");
  EXPECT_EQ(ok.DescriptionId, "Datacenter.rename");
  EXPECT_EQ(Text(Mo(a), "Name"), "c");
  for (std::string taken : {"b", "c"}) {
    types::TaskInfo bad = Rename(a, taken);
    EXPECT_EQ(bad.State, "error") << taken;
    ASSERT_TRUE(bad.Error.has_value());
    EXPECT_EQ(Text(HeldOf(bad.Error->Fault), "InvalidProperty"), "name");
  }
  EXPECT_EQ(Text(Mo(a), "Name"), "c");
}

TEST_F(DatacenterTest, DestroyNeedsEmptyVmAndHostFoldersAndLeavesTheFolders) {
  struct Case {
    std::string_view what, field, type;  // a child put into the field's folder first ("" for none)
    bool ok;
  };
  const Case cases[] = {
      {"datastore and network only", "DatastoreFolder", "Datastore", true},
      {"a VM", "VmFolder", "VirtualMachine", false},
      {"a host", "HostFolder", "ComputeResource", false},
  };
  for (const Case& c : cases) {
    MOR dc = test::Must(CreateDatacenter(kRootFolderRef, std::string(c.what)));
    MOR child = Put(Std(dc, c.field), Entity(c.type, "child"));
    Refs folders{Std(dc, "VmFolder"), Std(dc, "HostFolder"), Std(dc, "DatastoreFolder"), Std(dc, "NetworkFolder")};
    types::TaskInfo info = Destroy(dc);
    Refs roots = Children(kRootFolderRef);
    bool listed = std::find(roots.begin(), roots.end(), dc) != roots.end();
    if (c.ok) {
      EXPECT_EQ(info.State, "success") << c.what;
      EXPECT_EQ(Map().Get(dc), nullptr) << c.what;
      EXPECT_FALSE(listed) << c.what;
    } else {
      EXPECT_EQ(info.State, "error") << c.what;
      ASSERT_TRUE(info.Error.has_value()) << c.what;
      EXPECT_EQ(info.Error->LocalizedMessage, "*types.ResourceInUse") << c.what;
      EXPECT_NE(Map().Get(dc), nullptr) << c.what;
      EXPECT_TRUE(listed) << c.what;
    }
    for (const MOR& f : folders) EXPECT_NE(Map().Get(f), nullptr) << c.what << " " << f.String();
    EXPECT_NE(Map().Get(child), nullptr) << c.what;
  }
}

TEST_F(DatacenterTest, PowerOnMultiVMStartsEachVmInRequestOrder) {
  MOR dc = test::Must(CreateDatacenter(kRootFolderRef, "dc"));
  MOR vmFolder = Std(dc, "VmFolder");
  MOR vm1 = Put(vmFolder, std::make_shared<PowerVm>("vm1", false));
  MOR vm2 = Put(vmFolder, std::make_shared<PowerVm>("vm2", false));
  MOR tmpl = Put(vmFolder, std::make_shared<PowerVm>("tmpl", true));
  const MOR missing{"VirtualMachine", "vm-404"};

  types::TaskInfo empty = PowerOnMulti(dc, {});
  ASSERT_EQ(empty.State, "success");
  const xml::Value& none = HeldOf(empty.Result);
  ASSERT_EQ(none.Type(), &tdesc::ClusterPowerOnVmResult);
  EXPECT_EQ(none.FieldByName("Attempted")->Items().size(), 0u);

  types::TaskInfo info = PowerOnMulti(dc, {vm2, tmpl, vm1, missing});
  ASSERT_EQ(info.State, "success");
  const xml::Value& res = HeldOf(info.Result);
  const xml::Value& attempted = *res.FieldByName("Attempted");
  ASSERT_EQ(attempted.Items().size(), 2u);
  Refs vms, tasks;
  for (size_t i = 0; i < attempted.Items().size(); ++i) {
    vms.push_back(RefField(attempted.Items()[i], "Vm"));
    MOR task = RefField(attempted.Items()[i], "Task");
    auto t = std::dynamic_pointer_cast<Task>(Map().Get(task));
    ASSERT_TRUE(t) << task.String();
    EXPECT_EQ(RefField(t->Info().ToValue(), "Entity"), vms.back());
    tasks.push_back(task);
  }
  EXPECT_EQ(vms, (Refs{vm2, vm1}));
  EXPECT_NE(tasks[0], tasks[1]);
  const xml::Value& skipped = *res.FieldByName("NotAttempted");
  ASSERT_EQ(skipped.Items().size(), 2u);
  EXPECT_EQ(RefField(skipped.Items()[0], "Vm"), tmpl);
  EXPECT_EQ(Text(*skipped.Items()[0].FieldByName("Fault"), "LocalizedMessage"), "*types.NotSupported");
  EXPECT_EQ(RefField(skipped.Items()[1], "Vm"), missing);
  EXPECT_EQ(Text(*skipped.Items()[1].FieldByName("Fault"), "LocalizedMessage"), "*types.ManagedObjectNotFound");
}

}  // namespace
}  // namespace datacenter_test
}  // namespace zt::trelkit::simulator
