#include "trelkit/find/finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "trelkit/object/task.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"

namespace zt::trelkit::find {
namespace finder_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace sim = ::zt::trelkit::simulator;
namespace mo = ::zt::trelkit::trel25::mo;
namespace types = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
using V = std::vector<std::string>;

const Context bg = Context::Background();

TEST(ListModeTest, OnlyTheExactWordTrue) {
  EXPECT_TRUE(ParseListMode("true"));
  for (const char* v : {"TRUE", "True", "1", "yes", "true ", "", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(ParseListMode(v)) << (v ? v : "(unset)");
}

TEST(FinderErrorsTest, TextsAndTypes) {
  struct Case {
    Error err;
    std::string text;
  } cases[] = {
      {NewError(NotFoundError{"vm", "web*"}), "vm 'web*' not found"},
      {NewError(MultipleFoundError{"datastore", "*"}), "path '*' resolves to multiple datastores"},
      {NewError(DefaultNotFoundError{"resource pool"}), "no default resource pool found"},
      {NewError(DefaultMultipleFoundError{"datacenter"}),
       "default datacenter resolves to multiple instances, please specify"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.err.Message(), c.text);
  // Each is recognised by its own type only, also below a wrapping error.
  Error wrapped = errors::Wrap(cases[0].err, "lookup");
  ASSERT_NE(errors::As<NotFoundError>(wrapped), nullptr);
  EXPECT_EQ(errors::As<NotFoundError>(wrapped)->path, "web*");
  EXPECT_EQ(errors::As<MultipleFoundError>(cases[0].err), nullptr);
  EXPECT_EQ(errors::As<DefaultNotFoundError>(cases[3].err), nullptr);
  EXPECT_NE(errors::As<DefaultMultipleFoundError>(cases[3].err), nullptr);
}

// The text of a result: its error, or "ok".
template <class T>
std::string Outcome(const Result<T>& r) {
  return r ? "ok" : r.error().Message();
}

std::string PathOf(const object::Common& w) {
  return w.InventoryPath;
}
std::string PathOf(const NetworkRef& n) {
  return n->GetInventoryPath();
}
std::string PathOf(const list::Element& e) {
  return e.Path;
}

// The inventory paths of a lookup's answer; the error text alone when it failed.
template <class W>
V Paths(const Result<std::vector<W>>& r) {
  if (!r) return {r.error().Message()};
  V out;
  for (const W& w : *r)
    out.push_back(PathOf(w));
  return out;
}

// A simulator and a finder's client whose calls are recorded.
class FinderTestBase : public property::pctest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    rc = std::make_shared<trel25::Client>(*client);
    rc->RoundTripper = rec;
  }

  // A finder without datacenter.
  Finder NoDC() { return NewFinder(rc, false); }
  // A finder whose datacenter is the one at path.
  Finder AtDC(const std::string& path) {
    Finder f = NewFinder(rc, false);
    object::Datacenter dc = test::Must(f.Datacenter(bg, path));
    f.SetDatacenter(dc);
    return f;
  }
  // The reference of the object at an inventory path, from the search index.
  MOR Ref(const std::string& path) {
    object::Reference r = test::Must(object::NewSearchIndex(client).FindByInventoryPath(bg, path));
    if (!r) {
      ADD_FAILURE() << "no object at " << path;
      return {};
    }
    return r->Reference();
  }
  size_t Sent(std::string_view method) const {
    size_t n = 0;
    for (const std::string& m : rec->Methods())
      n += m == method ? 1 : 0;
    return n;
  }

  trel25::ClientPtr rc;
};

// A model inventory, and over SOAP a VM folder "apps" holding web2, a VM named "a/b" and the
// folders /.hidden and /.hidden/x:
//   dc1: cluster c1 (h1, h2), cluster c2 (h3), standalone host edge; datastores ds1, ds2; port
//   groups Web, Db; VMs web1, db1 (c1), web2 (c2, in apps), web3, vm1, a/b (edge).
class FinderModelTest : public FinderTestBase {
 protected:
  void SetUp() override {
    FinderTestBase::SetUp();
    before = sim::DatastoreRoot();
    test::MustOk(sim::SetDatastoreRoot(dsroot.path().string()));
    sim::Model m = test::Must(sim::ParseModel(
        R"({"datacenters": [{"name": "dc1", "datastores": ["ds1", "ds2"], "portgroups": ["Web", "Db"],
             "clusters": [{"name": "c1", "hosts": ["h1", "h2"], "vms": ["web1", "db1"]},
                          {"name": "c2", "hosts": ["h3"], "vms": ["web2"]}],
             "hosts": [{"name": "edge", "vms": ["web3", "vm1", "ab"]}]}]})"));
    test::Must(sim::BuildModel(m));
    MOR apps = NewFolder(Ref("/dc1/vm"), "apps");
    const MOR web2[] = {Ref("/dc1/vm/web2")};
    test::MustOk(test::Must(object::NewFolder(client, apps).MoveInto(bg, web2)).Wait(bg));
    Rename(Ref("/dc1/vm/ab"), "a/b");
    NewFolder(NewFolder(Root(), ".hidden"), "x");
    rec->Clear();
  }
  void TearDown() override {
    test::MustOk(sim::SetDatastoreRoot(before));
    QueryTest::TearDown();
  }

  test::TempDir dsroot;
  std::string before;
};

TEST_F(FinderModelTest, PathGrammarAndWalks) {
  Finder f = AtDC("/dc1");
  Finder none = NoDC();
  struct Case {
    Finder* f;
    std::string path;
    V want;  // paths, or the error text
  } cases[] = {
      // A bare pattern is searched for below the vm folder, at any depth.
      {&f, "web*", {"/dc1/vm/web1", "/dc1/vm/web3", "/dc1/vm/apps/web2"}},
      // A path with a slash is walked level by level: direct children only.
      {&f, "/dc1/vm/web*", {"/dc1/vm/web1", "/dc1/vm/web3"}},
      {&f, "./web*", {"/dc1/vm/web1", "/dc1/vm/web3"}},
      {&f, "apps/*", {"/dc1/vm/apps/web2"}},
      {&f, "/dc1/../dc1/vm/./web1", {"/dc1/vm/web1"}},
      {&f, "/dc1//vm/web1/", {"/dc1/vm/web1"}},
      // A name holding "/" spans two names of its path.
      {&f, "/dc1/vm/a/b", {"/dc1/vm/a/b"}},
      // Case counts; a malformed pattern fails.
      {&f, "WEB1", {"vm 'WEB1' not found"}},
      {&f, "nosuch*", {"vm 'nosuch*' not found"}},
      {&f, "web-[", {"syntax error in pattern"}},
      {&f, "/dc1/vm/web-[", {"syntax error in pattern"}},
      // Climbing above the start.
      {&f, "../x", {"cannot traverse up a tree"}},
      {&f, "./..", {"cannot traverse up a tree"}},
      // Below a VM.
      {&f, "/dc1/vm/vm1/x", {"cannot traverse type VirtualMachine"}},
      // Without a datacenter only absolute paths resolve.
      {&none, "web1", {"please specify a datacenter"}},
      {&none, "apps/web2", {"please specify a datacenter"}},
      {&none, "/dc1/vm/apps/web2", {"/dc1/vm/apps/web2"}},
  };
  for (Case& c : cases)
    EXPECT_EQ(Paths(c.f->VirtualMachineList(bg, c.path)), c.want) << c.path;

  // The single lookup.
  EXPECT_EQ(test::Must(f.VirtualMachine(bg, "web2")).InventoryPath, "/dc1/vm/apps/web2");
  Result<object::VirtualMachine> many = f.VirtualMachine(bg, "web*");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(), "path 'web*' resolves to multiple vms");
  ASSERT_NE(errors::As<MultipleFoundError>(many.error()), nullptr);
  Result<object::VirtualMachine> missing = f.VirtualMachine(bg, "web*x");
  ASSERT_FALSE(missing);
  const NotFoundError* nf = errors::As<NotFoundError>(missing.error());
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->kind, "vm");
  EXPECT_EQ(nf->path, "web*x");
}

TEST_F(FinderModelTest, WholeInventoryListsAndRelativeRoots) {
  Finder f = AtDC("/dc1");
  Finder none = NoDC();
  const std::string vmTypes[] = {"VirtualMachine"};
  const std::string folderKind[] = {"Folder"};
  struct Case {
    Finder* f;
    bool children;
    std::string path;
    std::span<const std::string> include;
    V want;
  } cases[] = {
      {&f, false, "/dc1", {}, {"/dc1"}},
      {&f, true, "/dc1", {}, {"/dc1/vm", "/dc1/host", "/dc1/datastore", "/dc1/network"}},
      // The empty path: the current datacenter's children, or the root folder's without one.
      {&f, true, "", {}, {"/dc1/vm", "/dc1/host", "/dc1/datastore", "/dc1/network"}},
      {&none, true, "", {}, {"/dc1", "/.hidden"}},
      // A search without a pattern finds nothing, and that is no error.
      {&f, false, "", {}, {}},
      {&f, false, "/", {}, {"/"}},
      // Relative to the datacenter: vm/web* takes the vm folder's direct children only.
      {&f, false, "vm/web*", {}, {"/dc1/vm/web1", "/dc1/vm/web3"}},
      // A search from the datacenter descends into hosts as well.
      {&f,
       false,
       "web*",
       vmTypes,
       {"/dc1/vm/web1", "/dc1/vm/web3", "/dc1/vm/apps/web2", "/dc1/host/c1/h1/web1", "/dc1/host/c2/h3/web2",
        "/dc1/host/edge/edge/web3"}},
      // A first name beginning with a dot is walked from the root folder, not the datacenter.
      {&f, false, ".hidden", {}, {"/.hidden"}},
      {&f, false, ".hidden/x", {}, {"/.hidden/x"}},
      // The kinds to include choose the results of a search, not of a list walk.
      {&f,
       false,
       "*",
       folderKind,
       {"/dc1/vm", "/dc1/vm/apps", "/dc1/host", "/dc1/datastore", "/dc1/network"}},
      {&f,
       true,
       "/dc1/vm",
       folderKind,
       {"/dc1/vm/web1", "/dc1/vm/db1", "/dc1/vm/web3", "/dc1/vm/vm1", "/dc1/vm/a/b", "/dc1/vm/apps"}},
      // Hosts and compute resources are traversed by a search.
      {&f, false, "h*", {}, {"/dc1/host", "/dc1/host/c1/h1", "/dc1/host/c1/h2", "/dc1/host/c2/h3"}},
  };
  for (Case& c : cases) {
    Result<std::vector<list::Element>> got = c.children
                                                 ? c.f->ManagedObjectListChildren(bg, c.path, c.include)
                                                 : c.f->ManagedObjectList(bg, c.path, c.include);
    EXPECT_EQ(Paths(got), c.want) << c.path << (c.children ? " (children)" : "");
  }

  // The element of an object: its inventory path and the bare reference.
  MOR c1 = Ref("/dc1/host/c1");
  list::Element e = test::Must(none.Element(bg, c1));
  EXPECT_EQ(e.Path, "/dc1/host/c1");
  EXPECT_EQ(e.Reference(), c1);
  EXPECT_EQ(e.String(), c1.String() + " @ /dc1/host/c1");
  EXPECT_EQ(std::dynamic_pointer_cast<const object::Common>(e.Ref), nullptr);
  EXPECT_EQ(test::Must(InventoryPath(bg, client, Ref("/dc1/vm/apps/web2"))), "/dc1/vm/apps/web2");
}

TEST_F(FinderModelTest, ListModeSwitchWalksBareNamesOneLevel) {
  Finder f = AtDC("/dc1");
  {
    auto on = ListModeSwitch().Override(true);
    EXPECT_EQ(Paths(f.VirtualMachineList(bg, "web*")), (V{"/dc1/vm/web1", "/dc1/vm/web3"}));
    // A search that the lookup asks for is a list walk too.
    EXPECT_EQ(Paths(f.HostSystemList(bg, "*")),
              (V{"/dc1/host/c1/h1", "/dc1/host/c1/h2", "/dc1/host/c2/h3", "/dc1/host/edge/edge"}));
  }
  // The word in capitals leaves the switch off.
  auto off = ListModeSwitch().Override(ParseListMode("TRUE"));
  EXPECT_EQ(Paths(f.VirtualMachineList(bg, "web*")),
            (V{"/dc1/vm/web1", "/dc1/vm/web3", "/dc1/vm/apps/web2"}));
}

TEST_F(FinderModelTest, ListWalkListsOnlyTheMatchingContainers) {
  Finder f = NoDC();
  rec->Clear();
  EXPECT_EQ(Paths(f.VirtualMachineList(bg, "/dc1/vm/apps/web2")), V{"/dc1/vm/apps/web2"});
  // The root folder, the datacenter, the vm folder and apps: one retrieval each.
  EXPECT_EQ(rec->Methods(), V(4, "RetrieveProperties"));
}

TEST_F(FinderModelTest, SubtreeShortcut) {
  Finder f = AtDC("/dc1");
  const std::string vmTypes[] = {"VirtualMachine"};
  const std::string dcKind[] = {"Datacenter"};
  rec->Clear();
  // The named folder itself first, then everything below it, depth first.
  EXPECT_EQ(Paths(f.ManagedObjectList(bg, "/dc1/vm/...")),
            (V{"/dc1/vm", "/dc1/vm/web1", "/dc1/vm/db1", "/dc1/vm/web3", "/dc1/vm/vm1", "/dc1/vm/a/b",
               "/dc1/vm/apps", "/dc1/vm/apps/web2"}));
  EXPECT_EQ(Sent("FindByInventoryPath"), 1u);
  EXPECT_EQ(
      Paths(f.ManagedObjectList(bg, "/dc1/vm/...", vmTypes)),
      (V{"/dc1/vm/web1", "/dc1/vm/db1", "/dc1/vm/web3", "/dc1/vm/vm1", "/dc1/vm/a/b", "/dc1/vm/apps/web2"}));
  EXPECT_EQ(Paths(f.ManagedObjectList(bg, "/...", dcKind)), V{"/dc1"});
  EXPECT_EQ(Paths(f.ManagedObjectList(bg, "...", dcKind)), V{});  // a search for the name "..."
  // A prefix the search index does not know: "..." is an ordinary name of a list walk.
  rec->Clear();
  EXPECT_EQ(Paths(f.ManagedObjectList(bg, "/dc1/nosuch/...")), V{});
  EXPECT_EQ(rec->Methods(), (V{"FindByInventoryPath", "RetrieveProperties", "RetrieveProperties"}));

  // Datastores count by their reference, VMs only as listed records.
  object::Datastore ds = test::Must(f.Datastore(bg, "/dc1/datastore/ds1/..."));
  EXPECT_EQ(ds.Reference(), Ref("/dc1/datastore/ds1"));
  EXPECT_EQ(ds.InventoryPath, "/dc1/datastore/ds1");
  Result<object::VirtualMachine> vm = f.VirtualMachine(bg, "/dc1/vm/web1/...");
  ASSERT_FALSE(vm);
  EXPECT_EQ(vm.error().Message(), "vm '/dc1/vm/web1/...' not found");
  EXPECT_NE(errors::As<NotFoundError>(vm.error()), nullptr);
  // A folder the search index found is answered as its wrapper, without inventory path.
  std::vector<object::Folder> folders = test::Must(f.FolderList(bg, "/dc1/vm/..."));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].Reference(), Ref("/dc1/vm"));
  EXPECT_EQ(folders[0].InventoryPath, "");
  EXPECT_EQ(folders[1].InventoryPath, "/dc1/vm/apps");
}

TEST_F(FinderModelTest, LookupsByKind) {
  Finder f = NewFinder(rc);  // takes the only datacenter
  ASSERT_TRUE(f.CurrentDatacenter());
  EXPECT_EQ(f.CurrentDatacenter()->InventoryPath, "/dc1");
  Finder none = NoDC();
  EXPECT_FALSE(none.CurrentDatacenter());

  struct Case {
    std::string what;
    std::function<V()> run;
    V want;
  } cases[] = {
      {"datacenters", [&] { return Paths(none.DatacenterList(bg, "*")); }, {"/dc1"}},
      {"hosts",
       [&] { return Paths(f.HostSystemList(bg, "*")); },
       {"/dc1/host/c1/h1", "/dc1/host/c1/h2", "/dc1/host/c2/h3", "/dc1/host/edge/edge"}},
      // A cluster stands for its hosts; its children are hosts and a pool, of which only the hosts count.
      {"cluster's hosts",
       [&] { return Paths(f.HostSystemList(bg, "/dc1/host/c1")); },
       {"/dc1/host/c1/h1", "/dc1/host/c1/h2"}},
      {"cluster's children",
       [&] { return Paths(f.HostSystemList(bg, "/dc1/host/c1/*")); },
       {"/dc1/host/c1/h1", "/dc1/host/c1/h2"}},
      {"one-host cluster",
       [&] { return V{PathOf(test::Must(f.HostSystem(bg, "/dc1/host/c2")))}; },
       {"/dc1/host/c2/h3"}},
      {"two-host cluster",
       [&] { return V{Outcome(f.HostSystem(bg, "/dc1/host/c1"))}; },
       {"path '/dc1/host/c1' resolves to multiple hosts"}},
      {"default host",
       [&] { return V{Outcome(f.DefaultHostSystem(bg))}; },
       {"default host resolves to multiple instances, please specify"}},
      {"compute resources",
       [&] { return Paths(f.ComputeResourceList(bg, "*")); },
       {"/dc1/host/c1", "/dc1/host/c2", "/dc1/host/edge"}},
      {"clusters",
       [&] { return Paths(f.ClusterComputeResourceList(bg, "*")); },
       {"/dc1/host/c1", "/dc1/host/c2"}},
      {"cluster",
       [&] { return V{PathOf(test::Must(f.ClusterComputeResourceOrDefault(bg, "c2")))}; },
       {"/dc1/host/c2"}},
      // A cluster's path gives its root pool, and so does the pool's own path.
      {"cluster's pool",
       [&] { return V{PathOf(test::Must(f.ResourcePool(bg, "/dc1/host/c1")))}; },
       {"/dc1/host/c1/Resources"}},
      {"pool",
       [&] { return V{PathOf(test::Must(f.ResourcePool(bg, "/dc1/host/c1/Resources")))}; },
       {"/dc1/host/c1/Resources"}},
      {"pools",
       [&] { return Paths(f.ResourcePoolList(bg, "*")); },
       {"/dc1/host/c1/Resources", "/dc1/host/c2/Resources", "/dc1/host/edge/Resources"}},
      {"default pool",
       [&] { return V{Outcome(f.ResourcePoolOrDefault(bg, ""))}; },
       {"default resource pool resolves to multiple instances, please specify"}},
      {"datastores",
       [&] { return Paths(f.DatastoreList(bg, "*")); },
       {"/dc1/datastore/ds1", "/dc1/datastore/ds2"}},
      {"one of two datastores",
       [&] { return V{Outcome(f.Datastore(bg, "*"))}; },
       {"path '*' resolves to multiple datastores"}},
      {"default datastore",
       [&] { return V{Outcome(f.DefaultDatastore(bg))}; },
       {"default datastore resolves to multiple instances, please specify"}},
      {"datastore clusters",
       [&] { return Paths(f.DatastoreClusterList(bg, "pods*")); },
       {"datastore cluster 'pods*' not found"}},
      {"default datastore cluster",
       [&] { return V{Outcome(f.DefaultDatastoreCluster(bg))}; },
       {"no default datastore cluster found"}},
      {"networks",
       [&] { return Paths(f.NetworkList(bg, "*")); },
       {"/dc1/network/VM Network", "/dc1/network/Web", "/dc1/network/Db"}},
      {"networks without datacenter",
       [&] { return Paths(none.NetworkList(bg, "*")); },
       {"please specify a datacenter"}},
      {"network", [&] { return V{PathOf(test::Must(f.NetworkOrDefault(bg, "Db")))}; }, {"/dc1/network/Db"}},
      {"no network", [&] { return V{Outcome(f.Network(bg, "nosuch"))}; }, {"network 'nosuch' not found"}},
      {"folders",
       [&] { return Paths(f.FolderList(bg, "*")); },
       {"/dc1/vm", "/dc1/vm/apps", "/dc1/host", "/dc1/datastore", "/dc1/network"}},
      {"root folder", [&] { return Paths(none.FolderList(bg, "/")); }, {"/"}},
      {"folder", [&] { return V{PathOf(test::Must(f.Folder(bg, "/dc1/vm")))}; }, {"/dc1/vm"}},
      {"apps", [&] { return Paths(f.VirtualAppList(bg, "*")); }, {"app '*' not found"}},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.run(), c.want) << c.what;

  // Wrappers of the kind: clusters are compute resources too; network kinds are kept.
  std::vector<object::ComputeResource> crs = test::Must(f.ComputeResourceList(bg, "*"));
  ASSERT_EQ(crs.size(), 3u);
  EXPECT_EQ(crs[0].Reference().Type, "ClusterComputeResource");
  EXPECT_EQ(crs[2].Reference().Type, "ComputeResource");
  NetworkRef web = test::Must(f.Network(bg, "Web"));
  EXPECT_NE(std::dynamic_pointer_cast<const object::Network>(web), nullptr);

  // Datastores carry their datacenter's path, with or without a current datacenter.
  for (Finder* x : {&f, &none}) {
    object::Datastore ds = test::Must(x->Datastore(bg, "/dc1/datastore/ds2"));
    EXPECT_EQ(ds.DatacenterPath, "/dc1");
    EXPECT_EQ(ds.Name(), "ds2");
  }

  // The default folder is the vm folder, read without a listing; the folders are read once.
  Finder g = NoDC();
  g.SetDatacenter(*f.CurrentDatacenter());
  rec->Clear();
  object::Folder vm = test::Must(g.FolderOrDefault(bg, ""));
  EXPECT_EQ(vm.InventoryPath, "/dc1/vm");
  EXPECT_EQ(vm.Reference(), Ref("/dc1/vm"));
  EXPECT_EQ(test::Must(g.DefaultFolder(bg)).Reference(), vm.Reference());
  EXPECT_EQ(rec->Methods(), V{"RetrieveProperties"});
  EXPECT_EQ(Outcome(none.DefaultFolder(bg)), "please specify a datacenter");

  // Wrappers of references.
  object::Reference ds = test::Must(f.ObjectReference(bg, Ref("/dc1/datastore/ds1")));
  auto dsw = std::dynamic_pointer_cast<const object::Datastore>(ds);
  ASSERT_NE(dsw, nullptr);
  EXPECT_EQ(dsw->InventoryPath, "/dc1/datastore/ds1");
  EXPECT_EQ(dsw->DatacenterPath, "/dc1");
  auto host = std::dynamic_pointer_cast<const object::HostSystem>(
      test::Must(none.ObjectReference(bg, Ref("/dc1/host/c1/h2"))));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->InventoryPath, "/dc1/host/c1/h2");
  rec->Clear();
  EXPECT_EQ(Outcome(f.ObjectReference(bg, MOR{"PerformanceManager", "PerfMgr"})),
            "Unknown managed entity: PerformanceManager");
  EXPECT_TRUE(rec->Calls().empty());
}

TEST_F(FinderModelTest, DatacenterInAFolder) {
  MOR f1 = NewFolder(Root(), "F1");
  const MOR dc1[] = {Ref("/dc1")};
  test::MustOk(test::Must(object::NewFolder(client, f1).MoveInto(bg, dc1)).Wait(bg));

  Finder f = NewFinder(rc);
  ASSERT_TRUE(f.CurrentDatacenter());
  EXPECT_EQ(f.CurrentDatacenter()->InventoryPath, "/F1/dc1");
  EXPECT_EQ(Paths(f.VirtualMachineList(bg, "apps/*")), V{"/F1/dc1/vm/apps/web2"});
  // The datacenter path of a datastore found without a datacenter comes from its ancestors.
  object::Datastore ds = test::Must(NoDC().Datastore(bg, "/F1/dc1/datastore/ds1"));
  EXPECT_EQ(ds.DatacenterPath, "/F1/dc1");
  EXPECT_EQ(test::Must(f.DefaultFolder(bg)).InventoryPath, "/F1/dc1/vm");
}

TEST_F(FinderModelTest, CancelledLookupsReturnTheCancellation) {
  Finder f = AtDC("/dc1");
  auto [ctx, cancel] = platform::context::WithCancel(bg);
  cancel();
  for (std::string_view p : {"web*", "/dc1/vm/web1", "/dc1/vm/..."}) {
    Result<std::vector<object::VirtualMachine>> got = f.VirtualMachineList(ctx, p);
    ASSERT_FALSE(got) << p;
    EXPECT_TRUE(errors::Is(got.error(), platform::context::Canceled())) << p << ": " << got.error().Message();
  }
}

// No datacenter, then one inside a folder, then two; a cluster in a subfolder of the host folder.
class FinderDefaultsTest : public FinderTestBase {};

TEST_F(FinderDefaultsTest, DefaultDatacenterAndPool) {
  Finder f = NoDC();
  EXPECT_EQ(Outcome(f.DefaultDatacenter(bg)), "no default datacenter found");
  EXPECT_NE(errors::As<DefaultNotFoundError>(f.DefaultDatacenter(bg).error()), nullptr);
  EXPECT_FALSE(NewFinder(rc).CurrentDatacenter());

  MOR dc = NewDatacenter(NewFolder(Root(), "F1"), "DC1");
  EXPECT_EQ(test::Must(f.DatacenterOrDefault(bg, "")).InventoryPath, "/F1/DC1");
  EXPECT_EQ(test::Must(f.DatacenterOrDefault(bg, "/F1/DC1")).Reference(), dc);

  // The only cluster sits in a subfolder: "*/Resources" looks one level below the host folder.
  f.SetDatacenter(test::Must(f.DefaultDatacenter(bg)));
  object::DatacenterFolders folders = test::Must(object::NewDatacenter(client, dc).Folders(bg));
  object::Folder sub = test::Must(folders.HostFolder.CreateFolder(bg, "sub"));
  ASSERT_TRUE(
      test::Must(sub.CreateCluster(bg, "cl", xml::Value::Zero(trel25::types::desc::ClusterConfigSpecEx))));
  EXPECT_EQ(Outcome(f.DefaultResourcePool(bg)), "no default resource pool found");
  EXPECT_EQ(PathOf(test::Must(f.ResourcePool(bg, "sub/cl"))), "/F1/DC1/host/sub/cl/Resources");
  EXPECT_EQ(Paths(f.ResourcePoolList(bg, "*")), V{"/F1/DC1/host/sub/cl/Resources"});

  NewDatacenter(Root(), "DC2");
  Result<object::Datacenter> two = f.DefaultDatacenter(bg);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Message(), "default datacenter resolves to multiple instances, please specify");
  EXPECT_NE(errors::As<DefaultMultipleFoundError>(two.error()), nullptr);
  EXPECT_FALSE(NewFinder(rc).CurrentDatacenter());
}

// The small inventory of every entity kind, with Kitbox apps, storage pods, opaque networks, port
// groups and distributed switches, built in the simulator's registry:
//   root: vmA, f1 (vmB), dc
//   dc.vmFolder: vmC
//   dc.hostFolder: cl (host h1 [vm vmD], pool Resources [pool child,
//                  Kitbox app kitbox [pool inner, vm vmE], vm vmD]), cr (host h2, pool Resources)
//   dc.datastoreFolder: ds1, pod (ds2)
//   dc.networkFolder: net1, on1, pg, dvs, pg2, pg3, pg4
class FinderKindsTest : public FinderTestBase {
 protected:
  void SetUp() override {
    FinderTestBase::SetUp();
    inv = std::make_unique<sim::invtest::Inventory>(Root());
    auto ctx = sim::Context::New();
    sim::invtest::Link(*ctx, *sim::Map().Get(inv->rp), "ResourcePool",
                       sim::invtest::NewEntityOf("ResourcePool", "child"));
    inner = sim::invtest::Link(*ctx, *sim::Map().Get(inv->kitbox), "ResourcePool",
                               sim::invtest::NewEntityOf("ResourcePool", "inner"));
    for (auto [name, ls, segment] : {std::tuple{"pg", "ls-1", ""}, std::tuple{"pg2", "", "seg-2"},
                                     std::tuple{"pg3", "ls-dup", ""}, std::tuple{"pg4", "", "ls-dup"}}) {
      MOR pg = std::string_view(name) == "pg"
                   ? inv->pg
                   : sim::invtest::InFolder(*ctx, inv->netFolder,
                                            sim::invtest::NewEntityOf("DistributedVirtualPortgroup", name));
      std::vector<types::PropertyChange> changes;
      if (*ls)
        changes.push_back({"config.logicalSwitchUuid", "assign", xml::Value::OfStr(xml::stringType, ls)});
      if (*segment)
        changes.push_back({"config.segmentId", "assign", xml::Value::OfStr(xml::stringType, segment)});
      sim::Map().AtomicUpdate(*ctx, *sim::Map().Get(pg), changes);
      Rename(pg, name);
      pgs.push_back(pg);
    }
    // A network's "name" property is its own name field.
    Rename(inv->net1, "net1");
    Rename(inv->on1, "on1");
    rec->Clear();
  }

  std::unique_ptr<sim::invtest::Inventory> inv;
  MOR inner;
  std::vector<MOR> pgs;
};

TEST_F(FinderKindsTest, AppsPoolsPodsAndNetworks) {
  Finder f = AtDC("/dc");
  const std::string app = "/dc/host/cl/Resources/kitbox";
  struct Case {
    std::string what;
    std::function<V()> run;
    V want;
  } cases[] = {
      // Pools at any depth, inside apps too.
      {"pools",
       [&] { return Paths(f.ResourcePoolList(bg, "*")); },
       {"/dc/host/cl/Resources", "/dc/host/cl/Resources/kitbox/inner", "/dc/host/cl/Resources/child",
        "/dc/host/cr/Resources"}},
      {"app's pools", [&] { return Paths(f.ResourcePoolList(bg, app)); }, {app + "/inner"}},
      {"apps", [&] { return Paths(f.VirtualAppList(bg, "/dc/host/cl/Resources/*")); }, {app}},
      {"app", [&] { return V{PathOf(test::Must(f.VirtualApp(bg, app)))}; }, {app}},
      {"VMs in an app", [&] { return Paths(f.VirtualMachineList(bg, app + "/*")); }, {app + "/vmE"}},
      {"VMs", [&] { return Paths(f.VirtualMachineList(bg, "*")); }, {"/dc/vm/vmC"}},
      {"default pool",
       [&] { return V{Outcome(f.DefaultResourcePool(bg))}; },
       {"default resource pool resolves to multiple instances, please specify"}},
      // Datastores inside pods; pods as datastore clusters and as folders.
      {"datastores",
       [&] { return Paths(f.DatastoreList(bg, "*")); },
       {"/dc/datastore/ds1", "/dc/datastore/pod/ds2"}},
      {"datastore cluster",
       [&] { return V{PathOf(test::Must(f.DatastoreClusterOrDefault(bg, "")))}; },
       {"/dc/datastore/pod"}},
      {"folders", [&] { return Paths(f.FolderList(bg, "/dc/datastore/*")); }, {"/dc/datastore/pod"}},
      // Every network kind of the network folder.
      {"networks",
       [&] { return Paths(f.NetworkList(bg, "*")); },
       {"/dc/network/net1", "/dc/network/on1", "/dc/network/pg", "/dc/network/dvs", "/dc/network/pg2",
        "/dc/network/pg3", "/dc/network/pg4"}},
      {"default network",
       [&] { return V{Outcome(f.DefaultNetwork(bg))}; },
       {"default network resolves to multiple instances, please specify"}},
  };
  for (Case& c : cases)
    EXPECT_EQ(c.run(), c.want) << c.what;

  // An app without child pools stands for its own resource-pool part; a path naming neither
  // keeps the pools' error.
  auto ctx = sim::Context::New();
  sim::ObjectPtr appObj =
      sim::Map().Get(test::Must(object::NewSearchIndex(client).FindByInventoryPath(bg, app))->Reference());
  sim::Map().RemoveReference(*ctx, *appObj, "ResourcePool", inner);
  std::vector<object::ResourcePool> all = test::Must(f.ResourcePoolListAll(bg, app));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Reference().Type, "VirtualApp");
  EXPECT_EQ(all[0].InventoryPath, app);
  EXPECT_EQ(Outcome(f.ResourcePoolList(bg, app)), "resource pool '" + app + "' not found");
  EXPECT_EQ(Outcome(f.ResourcePoolListAll(bg, "/dc/vm/vmC")), "resource pool '/dc/vm/vmC' not found");
  EXPECT_EQ(Paths(f.ResourcePoolListAll(bg, "/dc/host/cr")), V{"/dc/host/cr/Resources"});
}

TEST_F(FinderKindsTest, NetworkWrappersAndIdentifiers) {
  Finder f = AtDC("/dc");
  std::vector<NetworkRef> nets = test::Must(f.NetworkList(bg, "*"));
  ASSERT_EQ(nets.size(), 7u);
  EXPECT_NE(std::dynamic_pointer_cast<const object::Network>(nets[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const object::OpaqueNetwork>(nets[1]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const object::DistributedVirtualPortgroup>(nets[2]), nullptr);
  // The product's own switch is answered as a distributed switch.
  auto dvs = std::dynamic_pointer_cast<const object::DistributedVirtualSwitch>(nets[3]);
  ASSERT_NE(dvs, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<const object::BrannixDistributedVirtualSwitch>(nets[3]), nullptr);
  EXPECT_EQ(dvs->Reference().Type, "BrannixDistributedVirtualSwitch");

  struct Case {
    std::string text;
    std::string want;  // the reference of the answer, or the error text
  } cases[] = {
      {"pg2", pgs[1].String()},
      // No network of that name: a logical-switch or segment identifier of one port group.
      {"ls-1", pgs[0].String()},
      {"seg-2", pgs[1].String()},
      // Two port groups: the list's error.
      {"ls-dup", "network 'ls-dup' not found"},
      // A reference of a network, or of something else.
      {inv->on1.String(), inv->on1.String()},
      {inv->vmC.String(), "network '" + inv->vmC.String() + "' not found"},
      {"PerformanceManager:x", "network 'PerformanceManager:x' not found"},
  };
  for (const Case& c : cases) {
    Result<NetworkRef> got = f.Network(bg, c.text);
    EXPECT_EQ(got ? (*got)->Reference().String() : got.error().Message(), c.want) << c.text;
    if (!got) {
      EXPECT_NE(errors::As<NotFoundError>(got.error()), nullptr) << c.text;
    }
  }

  // The identifier search makes one view and destroys it.
  rec->Clear();
  NetworkRef byID = test::Must(f.Network(bg, "seg-2"));
  EXPECT_EQ(byID->GetInventoryPath(), "");
  EXPECT_EQ(Sent("CreateContainerView"), 1u);
  EXPECT_EQ(Sent("DestroyView"), 1u);
  // A reference text asks the server nothing beyond the failed list.
  rec->Clear();
  test::Must(f.Network(bg, inv->net1.String()));
  EXPECT_EQ(Sent("CreateContainerView"), 0u);
}

}  // namespace
}  // namespace finder_test
}  // namespace zt::trelkit::find
