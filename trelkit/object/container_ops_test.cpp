// Datacenter power-on, compute resources, pools and searches against the simulator, on a
// datacenter with a standalone host, a local datastore and VMs made through the wrappers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/context.h"
#include "testing/support/support.h"
#include "trelkit/object/compute_resource.h"
#include "trelkit/object/datacenter.h"
#include "trelkit/object/datastore.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/host_system.h"
#include "trelkit/object/recorded_test.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/object/search_index.h"
#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace container_ops_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

const Context bg = Context::Background();

// Calls fn once, after the first answer to a call of method.
class AfterFirst final : public trel25::soap::RoundTripper {
 public:
  AfterFirst(std::shared_ptr<trel25::soap::RoundTripper> next, std::string method, std::function<void()> fn)
      : next_(std::move(next)), method_(std::move(method)), fn_(std::move(fn)) {}

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override {
    Status st = next_->RoundTrip(ctx, req, res);
    const xml::Value* r = req.Field(0).Elem();
    if (fn_ && r != nullptr && r->IsValid() && r->Type()->name == method_) std::exchange(fn_, nullptr)();
    return st;
  }

 private:
  std::shared_ptr<trel25::soap::RoundTripper> next_;
  std::string method_;
  std::function<void()> fn_;
};

class ContainerOpsTest : public sim::vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    rec = wrappertest::Record(client);
  }

  // A VM made through Folder.CreateVM in the datacenter's VM folder and the host's root pool.
  MOR MakeVM(std::string name) {
    Task t = test::Must(
        NewFolder(client, vmFolder).CreateVM(bg, Spec(name, "[ds1]"), NewResourcePool(client, pool)));
    types::TaskInfo info = test::Must(t.WaitForResult(bg));
    const xml::Value* held = types::HeldRecord(info.Result);
    return held == nullptr ? MOR{} : MOR::ReadSlots(*held);
  }

  std::string PowerState(const MOR& vm) {
    xml::Value rec = xml::Value::Zero(trel25::mo::desc::VirtualMachine);
    test::MustOk(NewCommon(client, vm)
                     .Properties(bg, vm, {"runtime.powerState"}, trel25::mo::Destination::Record(rec)));
    return rec.FieldByName("Runtime")->FieldByName("PowerState")->Str();
  }

  size_t Sent(std::string_view method) const { return wrappertest::SentCount(*rec, method); }

  std::string LastXml(std::string_view method) const { return wrappertest::LastXml(*rec, method); }

  // The client believes it talks to a single host (the simulator still serves every method).
  void AsSingleHost() { client->ServiceContent.About.ApiType = "HostAgent"; }

  std::shared_ptr<wrappertest::Recorder> rec;
};

TEST_F(ContainerOpsTest, PowerOnVMOnAManagementServerSendsOneRequest) {
  MOR a = MakeVM("a"), b = MakeVM("b");
  ASSERT_TRUE(client->IsCRV());
  rec->Clear();
  std::vector<MOR> vms = {a, b};
  std::optional<Task> t = test::Must(NewDatacenter(client, dc).PowerOnVM(bg, vms));
  ASSERT_TRUE(t);
  EXPECT_EQ(rec->Methods(), std::vector<std::string>{"PowerOnMultiVM_Task"});
  std::string xml = LastXml("PowerOnMultiVM_Task");
  EXPECT_NE(xml.find(">" + a.Value + "</vm>"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">" + b.Value + "</vm>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<option"), std::string::npos) << xml;
  test::MustOk(t->Wait(bg));
  EXPECT_EQ(PowerState(a), "poweredOn");
  EXPECT_EQ(PowerState(b), "poweredOn");

  // Options go out as given.
  MOR c = MakeVM("c");
  xml::Value option = xml::Value::Zero(tdesc::OptionValue);
  option.FieldByName("Key")->SetStr("OverrideAutomationLevel");
  option.FieldByName("Value")->SetElem(xml::Value::OfStr(xml::stringType, "manual"));
  std::vector<MOR> third = {c};
  std::vector<xml::Value> options = {option};
  test::MustOk(test::Must(NewDatacenter(client, dc).PowerOnVM(bg, third, options))->Wait(bg));
  xml = LastXml("PowerOnMultiVM_Task");
  EXPECT_NE(xml.find("<key>OverrideAutomationLevel</key>"), std::string::npos) << xml;
  EXPECT_EQ(PowerState(c), "poweredOn");
}

TEST_F(ContainerOpsTest, PowerOnVMOnASingleHostPassesOverVMsAlreadyOn) {
  MOR a = MakeVM("a"), b = MakeVM("b"), c = MakeVM("c");
  AsSingleHost();
  Datacenter d = NewDatacenter(client, dc);
  std::vector<MOR> second = {b};
  EXPECT_FALSE(test::Must(d.PowerOnVM(bg, second)).has_value());
  ASSERT_EQ(PowerState(b), "poweredOn");

  rec->Clear();
  std::vector<MOR> all = {a, b, c};
  std::optional<Task> t = test::Must(d.PowerOnVM(bg, all));  // b's task fails with InvalidPowerState
  EXPECT_FALSE(t.has_value());
  EXPECT_EQ(Sent("PowerOnVM_Task"), 3u);
  EXPECT_EQ(Sent("PowerOnMultiVM_Task"), 0u);
  for (const MOR& vm : all)
    EXPECT_EQ(PowerState(vm), "poweredOn") << vm.Value;
}

TEST_F(ContainerOpsTest, PowerOnVMOnASingleHostStopsAtAnotherFault) {
  MOR a = MakeVM("a"), b = MakeVM("b"), c = MakeVM("c");
  // b's host is in maintenance: its power-on task fails with InvalidState.
  MOR h2 = AddHost("h2.example");
  auto sctx = sim::Context::New();
  sim::Map().AtomicUpdate(*sctx, *sim::Map().Get(h2),
                          {types::PropertyChange{"runtime.inMaintenanceMode", "assign",
                                                 xml::Value::OfBool(xml::boolType, true)}});
  sim::Map().AtomicUpdate(*sctx, *sim::Map().Get(b),
                          {types::PropertyChange{"runtime.host", "assign", h2.ToValue()}});
  AsSingleHost();

  rec->Clear();
  std::vector<MOR> all = {a, b, c};
  auto r = NewDatacenter(client, dc).PowerOnVM(bg, all);
  ASSERT_FALSE(r.has_value());
  const task::Error* te = errors::As<task::Error>(r.error());
  ASSERT_NE(te, nullptr) << r.error().Message();
  EXPECT_TRUE(types::IsFault(te->Fault(), tdesc::InvalidState));
  EXPECT_EQ(Sent("PowerOnVM_Task"), 2u);
  EXPECT_EQ(PowerState(a), "poweredOn");
  EXPECT_EQ(PowerState(c), "poweredOff");
}

TEST_F(ContainerOpsTest, PowerOnVMOnASingleHostReturnsAWaitThatEndedWithoutOutcome) {
  MOR a = MakeVM("a"), b = MakeVM("b");
  AsSingleHost();
  auto [ctx, cancel] = context::WithCancel(bg);
  // The context ends right after the first power-on was accepted: its wait cannot tell what
  // became of the VM, and the loop must not go on as if it had.
  client->RoundTripper = std::make_shared<AfterFirst>(rec, "PowerOnVM_Task", cancel);
  rec->Clear();
  std::vector<MOR> all = {a, b};
  auto r = NewDatacenter(client, dc).PowerOnVM(ctx, all);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(errors::As<task::Error>(r.error()), nullptr);
  EXPECT_FALSE(trel25::soap::IsSoapFault(r.error())) << r.error().Message();
  EXPECT_EQ(Sent("PowerOnVM_Task"), 1u);
  EXPECT_EQ(PowerState(b), "poweredOff");
}

TEST_F(ContainerOpsTest, ComputeResourceHostsDatastoresAndPool) {
  object::ComputeResource cr = NewComputeResource(client, computeResource);
  cr.SetInventoryPath("/dc1/host/h1.example");
  std::vector<HostSystem> hosts = test::Must(cr.Hosts(bg));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Reference(), host);
  EXPECT_EQ(hosts[0].InventoryPath, "/dc1/host/h1.example/h1.example");

  std::vector<Datastore> stores = test::Must(cr.Datastores(bg));
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].Reference(), ds);
  EXPECT_TRUE(stores[0].InventoryPath.empty());
  EXPECT_TRUE(stores[0].DatacenterPath.empty());

  ResourcePool root = test::Must(cr.ResourcePool(bg));
  EXPECT_EQ(root.Reference(), pool);
  object::Reference owner = test::Must(root.Owner(bg));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->Reference(), computeResource);
  EXPECT_EQ(typeid(*owner), typeid(object::ComputeResource));

  // A server fault comes back unchanged: a gone object.
  auto gone = NewComputeResource(client, MOR{"ComputeResource", "domain-s404"}).Hosts(bg);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

// A complete allocation of the given limit.
xml::Value Allocation(int64_t limit) {
  xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
  a.FieldByName("Reservation")->Fill().SetInt(0);
  a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
  a.FieldByName("Limit")->Fill().SetInt(limit);
  xml::Value& s = a.FieldByName("Shares")->Fill();
  s.FieldByName("Shares")->SetInt(1000);
  s.FieldByName("Level")->SetStr("normal");
  return a;
}

xml::Value PoolSpec(int64_t limit) {
  xml::Value spec = xml::Value::Zero(tdesc::ResourceConfigSpec);
  *spec.FieldByName("CpuAllocation") = Allocation(limit);
  *spec.FieldByName("MemoryAllocation") = Allocation(limit);
  return spec;
}

TEST_F(ContainerOpsTest, PoolsAreMadeUpdatedAndDestroyed) {
  ResourcePool root = NewResourcePool(client, pool);
  ResourcePool child = test::Must(root.Create(bg, "child", PoolSpec(-1)));
  EXPECT_EQ(child.Reference().Type, "ResourcePool");
  EXPECT_EQ(test::Must(child.ObjectName(bg)), "child");
  EXPECT_EQ(test::Must(child.Owner(bg))->Reference(), computeResource);

  // A configuration without entity goes out naming the pool; the caller's record stays as it was.
  xml::Value spec = PoolSpec(4121);
  rec->Clear();
  test::MustOk(child.UpdateConfig(bg, "renamed", spec));
  std::string sent = LastXml("UpdateConfig");
  EXPECT_NE(sent.find("<name>renamed</name>"), std::string::npos) << sent;
  EXPECT_NE(sent.find("<entity type=\"ResourcePool\">" + child.Reference().Value + "</entity>"),
            std::string::npos)
      << sent;
  EXPECT_TRUE(spec.FieldByName("Entity")->IsNil());
  EXPECT_EQ(test::Must(child.ObjectName(bg)), "renamed");

  // A configuration with an entity goes out unchanged.
  xml::Value other = PoolSpec(100);
  MOR{"ResourcePool", "resgroup-elsewhere"}.WriteSlots(other.FieldByName("Entity")->Fill());
  test::MustOk(child.UpdateConfig(bg, "", other));
  sent = LastXml("UpdateConfig");
  EXPECT_NE(sent.find(">resgroup-elsewhere</entity>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<name>"), std::string::npos) << sent;

  // No spec: only the name.
  test::MustOk(child.UpdateConfig(bg, "again"));
  sent = LastXml("UpdateConfig");
  EXPECT_NE(sent.find("<name>again</name>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<config"), std::string::npos) << sent;

  // An invalid allocation is the server's fault, unchanged.
  auto invalid = child.UpdateConfig(bg, "", PoolSpec(-2));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(invalid.error(), tdesc::InvalidArgument)) << invalid.error().Message();

  test::MustOk(root.DestroyChildren(bg));
  // (The simulator answers before its destroy tasks have run.)
  Result<std::string> destroyed;
  EXPECT_TRUE(test::Eventually([&] {
    destroyed = child.ObjectName(bg);
    return !destroyed.has_value();
  }));
  ASSERT_FALSE(destroyed.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(destroyed.error(), tdesc::ManagedObjectNotFound));
}

TEST_F(ContainerOpsTest, SearchesFindTheirWrappersAndMissWithoutError) {
  MOR vm = MakeVM("web-01");
  SearchIndex si = NewSearchIndex(client);
  Datacenter d = NewDatacenter(client, dc);

  object::Reference byPath = test::Must(si.FindByInventoryPath(bg, "dc1/vm/web-01"));
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->Reference(), vm);
  auto wrappedVm = std::dynamic_pointer_cast<const VirtualMachine>(byPath);
  ASSERT_TRUE(wrappedVm);
  EXPECT_TRUE(wrappedVm->InventoryPath.empty());

  object::Reference child = test::Must(si.FindChild(bg, NewFolder(client, vmFolder), "web-01"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Reference(), vm);
  object::Reference hostFolder = test::Must(si.FindChild(bg, d, "host"));
  ASSERT_TRUE(hostFolder);
  EXPECT_EQ(typeid(*hostFolder), typeid(Folder));

  std::string cfgPath = sim::RecordAt(Mo(vm), "Config.Files.VmPathName").Str();
  object::Reference byFile = test::Must(si.FindByDatastorePath(bg, d, cfgPath));
  ASSERT_TRUE(byFile) << cfgPath;
  EXPECT_EQ(byFile->Reference(), vm);

  // The client layer's lookup: instance UUID, VM search, no datacenter.
  std::string instance = sim::RecordAt(Mo(vm), "Config.InstanceUuid").Str();
  ASSERT_FALSE(instance.empty());
  rec->Clear();
  object::Reference byUuid = test::Must(si.FindByUuid(bg, nullptr, instance, true, true));
  ASSERT_TRUE(byUuid);
  EXPECT_EQ(byUuid->Reference(), vm);
  std::string sent = LastXml("FindByUuid");
  EXPECT_NE(sent.find("<instanceUuid>true</instanceUuid>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("<datacenter"), std::string::npos) << sent;

  // Without datacenter and instance-UUID flag neither field is sent; with a datacenter it is.
  std::string bios = sim::RecordAt(Mo(vm), "Config.Uuid").Str();
  EXPECT_EQ(test::Must(si.FindByUuid(bg, nullptr, bios, true))->Reference(), vm);
  sent = LastXml("FindByUuid");
  EXPECT_EQ(sent.find("<datacenter"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("instanceUuid"), std::string::npos) << sent;
  EXPECT_EQ(test::Must(si.FindByUuid(bg, &d, bios, true))->Reference(), vm);
  sent = LastXml("FindByUuid");
  EXPECT_NE(sent.find("<datacenter type=\"Datacenter\">" + dc.Value + "</datacenter>"), std::string::npos)
      << sent;

  // Misses: no wrapper or an empty list, and no error.
  struct Miss {
    std::string name;
    Result<object::Reference> got;
  } misses[] = {
      {"inventory path", si.FindByInventoryPath(bg, "dc1/vm/nothing")},
      {"child", si.FindChild(bg, NewFolder(client, vmFolder), "nothing")},
      {"datastore path", si.FindByDatastorePath(bg, d, "[ds1] nothing/nothing.holcfg")},
      {"uuid", si.FindByUuid(bg, nullptr, "00000000-0000-0000-0000-000000000000", true, true)},
      {"dns name", si.FindByDnsName(bg, nullptr, "nothing.example", true)},
      {"ip", si.FindByIp(bg, &d, "192.0.2.250", true)},
  };
  for (const Miss& m : misses) {
    ASSERT_TRUE(m.got.has_value()) << m.name << ": " << m.got.error().Message();
    EXPECT_FALSE(*m.got) << m.name;
  }
  EXPECT_TRUE(test::Must(si.FindAllByIp(bg, nullptr, "192.0.2.250", true)).empty());
  EXPECT_TRUE(test::Must(si.FindAllByDnsName(bg, &d, "nothing.example", false)).empty());
}

TEST_F(ContainerOpsTest, ClustersTakeHostsAndReconfigure) {
  DatacenterFolders f = test::Must(NewDatacenter(client, dc).Folders(bg));
  std::optional<ClusterComputeResource> cl =
      test::Must(f.HostFolder.CreateCluster(bg, "c1", xml::Value::Zero(tdesc::ClusterConfigSpecEx)));
  ASSERT_TRUE(cl);
  xml::Value connect = xml::Value::Zero(tdesc::HostConnectSpec);
  connect.FieldByName("HostName")->SetStr("h3.example");
  Task added = test::Must(cl->AddHost(bg, connect, true));
  types::TaskInfo info = test::Must(added.WaitForResult(bg));
  const xml::Value* held = types::HeldRecord(info.Result);
  ASSERT_NE(held, nullptr);
  MOR h3 = MOR::ReadSlots(*held);

  cl->SetInventoryPath("/dc1/host/c1");
  std::vector<HostSystem> hosts = test::Must(cl->Hosts(bg));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].Reference(), h3);
  EXPECT_EQ(hosts[0].InventoryPath, "/dc1/host/c1/h3.example");

  test::MustOk(test::Must(cl->Reconfigure(bg, xml::Value::Zero(tdesc::ClusterConfigSpecEx), true)).Wait(bg));
  // A failed task gives its info and its fault: the cluster takes only the extended spec.
  auto refused =
      test::Must(cl->Reconfigure(bg, xml::Value::Zero(tdesc::ComputeResourceConfigSpec), true)).Wait(bg);
  ASSERT_FALSE(refused.has_value());
  const task::Error* te = errors::As<task::Error>(refused.error());
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(types::IsFault(te->Fault(), tdesc::InvalidArgument));

  // A standalone host through the host folder.
  xml::Value standalone = xml::Value::Zero(tdesc::HostConnectSpec);
  standalone.FieldByName("HostName")->SetStr("h4.example");
  info = test::Must(test::Must(f.HostFolder.AddStandaloneHost(bg, standalone, true)).WaitForResult(bg));
  EXPECT_EQ(info.State, "success");
  std::vector<object::Reference> children = test::Must(f.HostFolder.Children(bg));
  EXPECT_EQ(children.size(), 3u);  // h1's resource, c1 and h4's resource
}

TEST_F(ContainerOpsTest, FoldersTakeInWhatIsMovedThere) {
  MOR vm = MakeVM("mover");
  Folder sub = test::Must(NewFolder(client, vmFolder).CreateFolder(bg, "sub"));
  std::vector<MOR> list = {vm};
  test::MustOk(test::Must(sub.MoveInto(bg, list)).Wait(bg));
  std::vector<object::Reference> moved = test::Must(sub.Children(bg));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]->Reference(), vm);
}

}  // namespace
}  // namespace container_ops_test
}  // namespace zt::trelkit::object
