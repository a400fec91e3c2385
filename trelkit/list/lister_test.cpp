#include "trelkit/list/lister.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::list {
namespace lister_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
using ::zt::test::records::F;

// "Type name @ path" of each element, in order: what a listing gave, kinds included.
std::vector<std::string> Seen(const std::vector<Element>& els) {
  std::vector<std::string> out;
  for (const Element& e : els)
    out.push_back(std::string(e.Object.Type()->name) + " " + e.Path);
  return out;
}

const Element* Named(const std::vector<Element>& els, std::string_view path) {
  for (const Element& e : els) {
    if (e.Path == path) return &e;
  }
  return nullptr;
}

// The position of each needle in text, in order; a test failure when one is missing or out of
// order.
void ExpectInOrder(const std::string& text, std::initializer_list<std::string_view> needles) {
  size_t at = 0;
  for (std::string_view n : needles) {
    size_t found = text.find(n, at);
    ASSERT_NE(found, std::string::npos) << n << " (in order) in " << text;
    at = found + n.size();
  }
}

// A simulator with a -model inventory built in process:
//   DC0: cluster C0 (hosts C0_H0, C0_H1; VMs C0_VM0..2), standalone host edge (VM web-1),
//        datastores DC0_DS0, DC0_DS1, port group Web.
class ListerModelTest : public property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    before = sim::DatastoreRoot();
    test::MustOk(sim::SetDatastoreRoot(dsroot.path().string()));
    sim::Model m = test::Must(sim::ParseModel(
        R"({"datacenters": [{"name": "DC0", "datastores": 2, "portgroups": ["Web"],
             "clusters": [{"name": "C0", "hosts": 2, "vms": 3}],
             "hosts": [{"name": "edge", "vms": ["web-1"]}]}]})"));
    test::Must(sim::BuildModel(m));
    rec->Clear();
  }
  void TearDown() override {
    test::MustOk(sim::SetDatastoreRoot(before));
    QueryTest::TearDown();
  }

  Lister At(const MOR& ref, std::string prefix, bool all = false) {
    return Lister{.Collector = pc, .Reference = ref, .Prefix = std::move(prefix), .All = all};
  }
  // The listing of ref under prefix; one RetrieveProperties each.
  std::vector<Element> Must(const Lister& l) {
    rec->Clear();
    std::vector<Element> els = test::Must(l.List(Context::Background()));
    EXPECT_EQ(rec->Methods(), std::vector<std::string>{"RetrieveProperties"}) << l.Reference.String();
    return els;
  }

  test::TempDir dsroot;
  std::string before;
};

TEST_F(ListerModelTest, WalksTheModelInventoryOneLevelPerCall) {
  std::vector<Element> top = Must(At(Root(), "/"));
  ASSERT_EQ(Seen(top), std::vector<std::string>{"Datacenter /DC0"});
  MOR dc = mo::Reference(top[0].Object);
  EXPECT_EQ(top[0].String(), dc.String() + " @ /DC0");

  std::vector<Element> folders = Must(At(dc, top[0].Path));
  EXPECT_EQ(Seen(folders), (std::vector<std::string>{"Folder /DC0/vm", "Folder /DC0/host",
                                                     "Folder /DC0/datastore", "Folder /DC0/network"}));
  // Folders come with their child types.
  for (const Element& f : folders)
    EXPECT_FALSE(F(f.Object, "ChildType").Items().empty()) << f.Path;

  // The host folder: the cluster and the standalone host's compute resource, with their pools.
  std::vector<Element> hosts = Must(At(mo::Reference(Named(folders, "/DC0/host")->Object), "/DC0/host"));
  EXPECT_EQ(Seen(hosts), (std::vector<std::string>{"ClusterComputeResource /DC0/host/C0",
                                                   "ComputeResource /DC0/host/edge"}));
  const Element* c0 = Named(hosts, "/DC0/host/C0");
  ASSERT_NE(c0, nullptr);
  EXPECT_FALSE(F(c0->Object, "ResourcePool").IsNil());

  // A cluster: its hosts, then its root pool Resources.
  std::vector<Element> inCluster = Must(At(mo::Reference(c0->Object), c0->Path));
  EXPECT_EQ(Seen(inCluster),
            (std::vector<std::string>{"HostSystem /DC0/host/C0/C0_H0", "HostSystem /DC0/host/C0/C0_H1",
                                      "ResourcePool /DC0/host/C0/Resources"}));

  // A host: its datastores, networks and VMs; the standalone host holds its one VM.
  const Element* edge = Named(hosts, "/DC0/host/edge");
  ASSERT_NE(edge, nullptr);
  std::vector<Element> inEdge = Must(At(mo::Reference(edge->Object), edge->Path));
  std::vector<Element> edgeHost;
  for (const Element& e : inEdge) {
    if (e.Object.Type() == &modesc::HostSystem) edgeHost.push_back(e);
  }
  ASSERT_EQ(edgeHost.size(), 1u) << ::testing::PrintToString(Seen(inEdge));
  std::vector<Element> onHost = Must(At(mo::Reference(edgeHost[0].Object), edgeHost[0].Path));
  std::multiset<std::string> kinds;
  for (const Element& e : onHost)
    kinds.insert(std::string(e.Object.Type()->name));
  EXPECT_EQ(kinds.count("Datastore"), 2u) << ::testing::PrintToString(Seen(onHost));
  EXPECT_EQ(kinds.count("VirtualMachine"), 1u) << ::testing::PrintToString(Seen(onHost));
  EXPECT_NE(Named(onHost, edgeHost[0].Path + "/web-1"), nullptr) << ::testing::PrintToString(Seen(onHost));
  EXPECT_NE(Named(onHost, edgeHost[0].Path + "/DC0_DS0"), nullptr);

  // The datastore folder and the VM folder; the root pool's child pools (none).
  std::vector<Element> ds =
      Must(At(mo::Reference(Named(folders, "/DC0/datastore")->Object), "/DC0/datastore"));
  EXPECT_EQ(Seen(ds), (std::vector<std::string>{"Datastore /DC0/datastore/DC0_DS0",
                                                "Datastore /DC0/datastore/DC0_DS1"}));
  std::vector<Element> vms = Must(At(mo::Reference(Named(folders, "/DC0/vm")->Object), "/DC0/vm"));
  std::set<std::string> vmPaths;
  for (const Element& e : vms) {
    EXPECT_EQ(e.Object.Type(), &modesc::VirtualMachine) << e.Path;
    vmPaths.insert(e.Path);
  }
  EXPECT_EQ(vmPaths,
            (std::set<std::string>{"/DC0/vm/C0_VM0", "/DC0/vm/C0_VM1", "/DC0/vm/C0_VM2", "/DC0/vm/web-1"}));
  EXPECT_TRUE(Must(At(mo::Reference(inCluster[2].Object), inCluster[2].Path)).empty());

  // The network folder names a host port group by its own name.
  std::vector<Element> nets = Must(At(mo::Reference(Named(folders, "/DC0/network")->Object), "/DC0/network"));
  EXPECT_NE(Named(nets, "/DC0/network/Web"), nullptr) << ::testing::PrintToString(Seen(nets));
}

TEST_F(ListerModelTest, RequestCarriesTraversalAndPropertySelection) {
  std::vector<Element> top = Must(At(Root(), "/"));
  ASSERT_EQ(top.size(), 1u);
  MOR dc = mo::Reference(top[0].Object);

  // A datacenter: the object skipped, four one-level traversals in order, one property spec.
  Must(At(dc, "/DC0"));
  std::string sent = rec->Calls()[0].xml;
  ExpectInOrder(sent,
                {"<objectSet>", dc.Value, "<skip>true</skip>",
                 "<type>Datacenter</type><path>vmFolder</path>"
                 "<skip>false</skip>",
                 "<path>hostFolder</path>", "<path>datastoreFolder</path>", "<path>networkFolder</path>"});
  EXPECT_EQ(testpeer::CountOf(sent, "<selectSet"), 4u) << sent;
  EXPECT_EQ(testpeer::CountOf(sent, "<name>"), 0u) << sent;  // no traversal names, nothing nested
  ExpectInOrder(
      sent, {"<propSet><type>Folder</type><pathSet>name</pathSet><pathSet>childType</pathSet></propSet>"});
  EXPECT_EQ(testpeer::CountOf(sent, "<propSet>"), 1u) << sent;
  EXPECT_EQ(testpeer::CountOf(sent, "reportMissingObjectsInResults"), 0u) << sent;

  // A folder: nine child types in order, with their paths.
  Must(At(Root(), "/"));
  sent = rec->Calls()[0].xml;
  ExpectInOrder(
      sent, {"<type>Folder</type><pathSet>name</pathSet><pathSet>childType",
             "<type>Datacenter</type><pathSet>name</pathSet></propSet>", "<type>VirtualApp</type>",
             "<type>VirtualMachine</type>", "<type>Network</type>",
             "<type>ComputeResource</type><pathSet>name</pathSet><pathSet>resourcePool</pathSet>",
             "<type>ClusterComputeResource</type><pathSet>name</pathSet><pathSet>resourcePool</pathSet>",
             "<type>Datastore</type>", "<type>DistributedVirtualSwitch</type>", "<path>childEntity</path>"});
  EXPECT_EQ(testpeer::CountOf(sent, "<propSet>"), 9u) << sent;

  // With All: all true and no paths; the same elements, fuller records.
  std::vector<Element> lean = Must(At(dc, "/DC0"));
  std::vector<Element> full = Must(At(dc, "/DC0", true));
  sent = rec->Calls()[0].xml;
  EXPECT_EQ(testpeer::CountOf(sent, "<pathSet>"), 0u) << sent;
  ExpectInOrder(sent, {"<propSet><type>Folder</type><all>true</all></propSet>"});
  EXPECT_EQ(Seen(full), Seen(lean));
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_TRUE(F(lean[i].Object, "Parent").IsNil()) << lean[i].Path;
    EXPECT_FALSE(F(full[i].Object, "Parent").IsNil()) << full[i].Path;
    EXPECT_FALSE(F(full[i].Object, "ChildEntity").Items().empty()) << full[i].Path;
  }
}

TEST_F(ListerModelTest, TypesWithoutChildrenAndEmptyObjects) {
  // Nothing is sent for a type that cannot be traversed.
  for (std::string_view t : {"VirtualMachine", "Datastore", "Network", "folder", ""}) {
    rec->Clear();
    auto r = At(MOR{std::string(t), "x-1"}, "/x").List(Context::Background());
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_EQ(r.error().Message(), "cannot traverse type " + std::string(t));
    EXPECT_TRUE(rec->Calls().empty()) << t;
  }
  // An object without children: an empty list and no error.
  MOR empty = NewFolder(Root(), "empty");
  EXPECT_TRUE(Must(At(empty, "/empty")).empty());
  // The call's own fault comes back unchanged.
  auto gone = At(MOR{"Folder", "group-nosuch"}, "/").List(Context::Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), trel25::types::desc::ManagedObjectNotFound))
      << gone.error().Message();
}

// Every kind a listing returns, from the small inventory of all entity kinds: storage pods,
// clusters, port groups, opaque networks, distributed switches, virtual apps.
class ListerKindsTest : public property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    inv = std::make_unique<sim::invtest::Inventory>(Root());
    // The inventory names its networks in the entity part only; a network's "name" property is
    // its own name field.
    Rename(inv->net1, "net1");
    Rename(inv->on1, "on1");
    Rename(inv->pg, "pg");
  }
  std::vector<Element> Must(const MOR& ref, std::string prefix) {
    return test::Must(
        Lister{.Collector = pc, .Reference = ref, .Prefix = std::move(prefix)}.List(Context::Background()));
  }
  std::unique_ptr<sim::invtest::Inventory> inv;
};

TEST_F(ListerKindsTest, ChildrenOfEveryTraversableKind) {
  struct Case {
    MOR ref;
    std::string prefix;
    std::vector<std::string> want;
  };
  const sim::invtest::Inventory& i = *inv;
  const Case cases[] = {
      {Root(), "/", {"VirtualMachine /vmA", "Folder /f1", "Datacenter /dc"}},
      {i.dsFolder, "/dc/datastore", {"Datastore /dc/datastore/ds1", "StoragePod /dc/datastore/pod"}},
      {i.pod, "/dc/datastore/pod", {"Datastore /dc/datastore/pod/ds2"}},
      {i.hostFolder, "/dc/host", {"ClusterComputeResource /dc/host/cl", "ComputeResource /dc/host/cr"}},
      {i.cl, "/dc/host/cl", {"HostSystem /dc/host/cl/h1", "ResourcePool /dc/host/cl/Resources"}},
      {i.rp, "/dc/host/cl/Resources", {"VirtualApp /dc/host/cl/Resources/kitbox"}},
      {i.kitbox, "/dc/host/cl/Resources/kitbox", {"VirtualMachine /dc/host/cl/Resources/kitbox/vmE"}},
      {i.h1, "/dc/host/cl/h1", {"VirtualMachine /dc/host/cl/h1/vmD"}},
      {i.netFolder,
       "/dc/network",
       {"Network /dc/network/net1", "OpaqueNetwork /dc/network/on1",
        "DistributedVirtualPortgroup /dc/network/pg", "BrannixDistributedVirtualSwitch /dc/network/dvs"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Seen(Must(c.ref, c.prefix)), c.want) << c.ref.String();
  }
}

TEST(ToElementTest, PathsNamesAndText) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  auto folder = [](std::string name) {
    xml::Value f = xml::Value::Zero(modesc::Folder);
    mo::SetReference(f, MOR{"Folder", "group-1"});
    f.FieldByName("Name")->SetStr(std::move(name));
    return f;
  };
  struct Case {
    std::string prefix, name, want;
  } cases[] = {
      {"/dc1/vm", "web", "/dc1/vm/web"},  {"", "web", "web"},
      {"/dc1/vm/", "web", "/dc1/vm/web"}, {"/", "dc1", "/dc1"},
      {"/dc1/vm", "", "/dc1/vm"},         {"", "", ""},
      {"dc1//vm", "web", "dc1/vm/web"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToElement(folder(c.name), c.prefix).Path, c.want) << c.prefix << " + " << c.name;
  }
  EXPECT_EQ(ToElement(folder("vm"), "/dc1").String(), "Folder:group-1 @ /dc1/vm");

  // A network is named by its own name, not the entity part's.
  for (const xml::TypeDescription* t :
       {&modesc::Network, &modesc::OpaqueNetwork, &modesc::DistributedVirtualPortgroup}) {
    xml::Value n = xml::Value::Zero(*t);
    n.FieldByName("Name")->SetStr("entity-name");
    n.FieldByName("NetworkName")->SetStr("pg-web");
    EXPECT_EQ(ToElement(n, "/dc/network").Path, "/dc/network/pg-web") << t->name;
  }

  // Other kinds and the pointer form are programming faults.
  xml::Value host = xml::Value::Zero(modesc::HostSystem);
  types::ObjectContent oc;
  oc.Obj = MOR{"Folder", "group-1"};
  xml::Value ptr = test::Must(mo::ObjectContentToType(oc.ToValue(), {true}));
  EXPECT_THROW(ToElement(ptr, "/"), std::invalid_argument);
  EXPECT_THROW(ToElement(xml::Value(), "/"), std::invalid_argument);
  for (std::string_view t : {"PerformanceManager", "ManagedEntity", "Task"}) {
    try {
      ToElement(test::Must(mo::New(t)), "/");
      ADD_FAILURE() << t;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "not implemented for type " + std::string(t));
    }
  }
  EXPECT_EQ(ToElement(host, "/").Path, "/");
}

TEST(ToPartsTest, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view path;
    V want;
  } cases[] = {
      {"/", {}},
      {"/..", {}},
      {"", {"."}},
      {"/dc1/vm", {"dc1", "vm"}},
      {"dc1//vm/", {".", "dc1", "vm"}},
      {"./vm", {".", "vm"}},
      {"../vm", {"..", "vm"}},
      {"a/../b", {".", "b"}},
      {".hidden/x", {".hidden", "x"}},
      {".", {"."}},
      {"..", {".."}},
      {"/dc1/vm/../host/./c1", {"dc1", "host", "c1"}},
      {"a/../..", {".."}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToParts(c.path), c.want) << c.path;
}

// Answers the simulator does not give: objects that vanish while their properties are read,
// other missing properties, objects of kinds that were not asked for.
class ListerPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
  void SetUp() override { p.Expect(testpeer::ServiceContentStep()); }
  void TearDown() override { EXPECT_TRUE(p.Verify()) << p.Verify().error().Message(); }

  Lister Folder() {
    trel25::ClientPtr c =
        test::Must(trel25::NewClient(Context::Background(), testpeer::NewSoapClient(p, dir)));
    return Lister{.Collector = property::DefaultCollector(c),
                  .Reference = MOR{"Folder", "group-v1"},
                  .Prefix = "/dc1/vm"};
  }

  // An object content of a VM named name, or with its name missing for that fault.
  static std::string VM(std::string_view value, std::string_view name, std::string_view fault = "") {
    if (!fault.empty()) {
      return fmt::format(
          "<returnval><obj type=\"VirtualMachine\">{}</obj><missingSet><path>name</path><fault><fault "
          "xsi:type=\"{}\">{}</fault><localizedMessage></localizedMessage></fault></missingSet></returnval>",
          value, fault,
          fault == "ManagedObjectNotFound" ? fmt::format("<obj type=\"VirtualMachine\">{}</obj>", value)
                                           : "");
    }
    return fmt::format(
        "<returnval><obj type=\"VirtualMachine\">{}</obj><propSet><name>name</name><val "
        "xsi:type=\"xsd:string\">{}</val></propSet></returnval>",
        value, name);
  }
  static peer::Step Answer(std::string contents) {
    return peer::Call("RetrieveProperties",
                      peer::SoapReply("<RetrievePropertiesResponse xmlns=\"urn:trel25\" "
                                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">" +
                                      contents + "</RetrievePropertiesResponse>"));
  }

  test::TempDir dir;
  peer::Peer p = test::Must(peer::Peer::Start());
};

TEST_F(ListerPeerTest, VanishedChildrenAreLeftOutOtherMissingPropertiesFail) {
  p.Expect(Answer(VM("vm-1", "", "ManagedObjectNotFound") + VM("vm-2", "web")));
  p.Expect(Answer(VM("vm-1", "db") + VM("vm-2", "", "NoPermission")));
  p.Expect(Answer(VM("vm-1", "db") + "<returnval><obj type=\"Task\">task-1</obj></returnval>"));
  p.Expect(peer::Call(
      "RetrieveProperties",
      peer::FaultReply({.string = "not authenticated", .detail = peer::FaultDetail("NotAuthenticated")})));
  Lister l = Folder();

  std::vector<Element> els = test::Must(l.List(Context::Background()));
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(els[0].String(), "VirtualMachine:vm-2 @ /dc1/vm/web");

  auto denied = l.List(Context::Background());
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().Message(), "NoPermission");
  EXPECT_TRUE(trel25::soap::IsTrelxFault(denied.error()));

  // A kind the listing did not ask for is an error of the answer, not a fault of the program.
  auto odd = l.List(Context::Background());
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(), "not implemented for type Task");

  auto refused = l.ListFolder(Context::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), trel25::types::desc::NotAuthenticated))
      << refused.error().Message();
}

}  // namespace
}  // namespace lister_test
}  // namespace zt::trelkit::list
