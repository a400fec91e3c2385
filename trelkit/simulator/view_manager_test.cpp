// Container and list views over HTTPS, driven by the project's SOAP client: how a container view
// is filled (walk order, type widening, recursion), its faults, how it follows puts and removals
// of the registry, list view changes and their announcements, and destroying views.
#include "trelkit/simulator/view_manager.h"

#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace view_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace soap = ::zt::trelkit::trel25::soap;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using invtest::Inventory;

const zt::Context kBg = zt::Context::Background();

class ViewTest : public invtest::InventoryTest {
 protected:
  Result<MOR> ContainerOf(const MOR& container, std::vector<std::string> types, bool recursive) {
    types::CreateContainerView req{.This = kViewManagerRef, .Container = container, .Type = std::move(types),
                                   .Recursive = recursive};
    ZT_TRY(xml::Value res, methods::CreateContainerView(kBg, *client, req.ToValue()));
    return RefField(res, "Returnval");
  }

  Result<MOR> ListOf(std::vector<MOR> refs) {
    types::CreateListView req{.This = kViewManagerRef, .Obj = std::move(refs)};
    ZT_TRY(xml::Value res, methods::CreateListView(kBg, *client, req.ToValue()));
    return RefField(res, "Returnval");
  }

  Status Modify(const MOR& view, std::vector<MOR> add, std::vector<MOR> remove) {
    xml::Value req = xml::Value::Zero(tdesc::ModifyListView);
    SetRefField(req, "This", view);
    SetRefList(req, "Add", add);
    SetRefList(req, "Remove", remove);
    ZT_TRY(xml::Value res, methods::ModifyListView(kBg, *client, req));
    (void)res;
    return {};
  }

  Status Reset(const MOR& view, std::vector<MOR> refs) {
    xml::Value req = xml::Value::Zero(tdesc::ResetListView);
    SetRefField(req, "This", view);
    SetRefList(req, "Obj", refs);
    ZT_TRY(xml::Value res, methods::ResetListView(kBg, *client, req));
    (void)res;
    return {};
  }

  Status Destroy(const MOR& view) {
    ZT_TRY(xml::Value res, methods::DestroyView(kBg, *client, types::DestroyView{view}.ToValue()));
    (void)res;
    return {};
  }

  // The view's "view" property as a client reads it.
  std::vector<MOR> Content(const MOR& view) {
    types::RetrievePropertiesEx req;
    req.This = kPropertyCollectorRef;
    req.SpecSet.push_back(types::PropertyFilterSpec::ReadSlots(
        pctest::Spec({pctest::Paths(view.Type, {"view"})}, {pctest::Obj(view)})));
    req.Options = xml::Value::Zero(tdesc::RetrieveOptions);
    xml::Value res = test::Must(methods::RetrievePropertiesEx(kBg, *client, req.ToValue()));
    const xml::Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return {};
    types::RetrieveResult r = types::RetrieveResult::ReadSlots(*rv->Elem());
    if (r.Objects.empty() || r.Objects[0].PropSet.empty()) return {};
    const xml::Value& arr = HeldOf(r.Objects[0].PropSet[0].Val);
    std::vector<MOR> out;
    for (const xml::Value& item : arr.Field(0).Items()) out.push_back(MOR::ReadSlots(item));
    return out;
  }

  // A collector of this session with a filter on the view's "view" property, its first wait done.
  MOR Watch(const MOR& view) {
    MOR pc = RefField(test::Must(methods::CreatePropertyCollector(
                          kBg, *client, types::CreatePropertyCollector{kPropertyCollectorRef}.ToValue())),
                      "Returnval");
    types::CreateFilter f{.This = pc,
                          .Spec = types::PropertyFilterSpec::ReadSlots(
                              pctest::Spec({pctest::Paths(view.Type, {"view"})}, {pctest::Obj(view)})),
                          .PartialUpdates = false};
    test::Must(methods::CreateFilter(kBg, *client, f.ToValue()));
    EXPECT_EQ(Changes(pc, ""), 1u);
    return pc;
  }

  // The number of object updates one wait of pc answers (0 for none), maxWait seconds at most.
  size_t Changes(const MOR& pc, std::string version, int32_t maxWait = 0) {
    types::WaitForUpdatesEx req;
    req.This = pc;
    req.Version = std::move(version);
    if (!req.Version.empty()) req.Options = types::WaitOptions{.MaxWaitSeconds = maxWait, .MaxObjectUpdates = 0};
    xml::Value res = test::Must(methods::WaitForUpdatesEx(kBg, *client, req.ToValue()));
    const xml::Value* rv = res.FieldByName("Returnval");
    if (rv == nullptr || rv->IsNil()) return 0;
    return pctest::Flat(*rv->Elem()).size();
  }

  static void ExpectFault(const Error& err, const xml::TypeDescription& type, std::string_view field,
                          std::string_view text, const MOR& obj = {}) {
    ASSERT_TRUE(soap::IsFault(err, type)) << err.Message();
    const xml::Value& rec = HeldOf(*soap::TrelxFault(*soap::ToSoapFault(err)));
    if (!obj.Value.empty()) {
      EXPECT_EQ(RefField(rec, field), obj);
    }
    if (!text.empty()) {
      EXPECT_EQ(Text(rec, field), text);
    }
  }

};

TEST_F(ViewTest, ContainerViewContentByTypeAndRecursion) {
  const Inventory& i = *inv;
  struct Case {
    std::string name;
    MOR container;
    std::vector<std::string> types;
    bool recursive;
    std::vector<MOR> want;
  };
  const Case cases[] = {
      {"every VM once, in walk order", kRootFolderRef, {"VirtualMachine"}, true, {i.vmA, i.vmB, i.vmC, i.vmD, i.vmE}},
      {"not recursive: the root's own VMs", kRootFolderRef, {"VirtualMachine"}, false, {i.vmA}},
      {"no types: every direct child", kRootFolderRef, {}, false, {i.vmA, i.f1, i.dc}},
      {"compute resources include clusters", kRootFolderRef, {"ComputeResource"}, true, {i.cl, i.cr}},
      {"pools include application containers", kRootFolderRef, {"ResourcePool"}, true, {i.rp, i.kitbox, i.rp2}},
      {"networks include opaque networks and port groups", i.dc, {"Network"}, true, {i.net1, i.on1, i.pg}},
      {"switches include the distributed kind", i.dc, {"DistributedVirtualSwitch"}, true, {i.dvs}},
      {"folders include storage pods", i.dsFolder, {"Folder"}, false, {i.pod}},
      {"datastores below pods", i.dc, {"Datastore"}, true, {i.ds1, i.ds2}},
      {"a datacenter's VMs of folders, hosts and pools", i.dc, {"VirtualMachine"}, true, {i.vmC, i.vmD, i.vmE}},
      {"a datacenter's four folders", i.dc, {}, false, {i.vmFolder, i.hostFolder, i.dsFolder, i.netFolder}},
      {"a cluster: hosts, then the root pool", i.cl, {}, false, {i.h1, i.rp}},
      {"a host's VMs", i.h1, {}, false, {i.vmD}},
      {"a pool: child pools, then VMs", i.rp, {}, false, {i.kitbox, i.vmD}},
      {"two types", i.dc, {"HostSystem", "VirtualApp"}, true, {i.h1, i.kitbox, i.h2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MOR view = test::Must(ContainerOf(c.container, c.types, c.recursive));
    EXPECT_EQ(view.Type, "ContainerView");
    EXPECT_TRUE(view.Value.starts_with("session[")) << view.Value;
    EXPECT_EQ(Content(view), c.want);
  }
  // "ManagedEntity" is every kind: all 25 entities below the root (the root itself is not listed).
  EXPECT_EQ(Content(test::Must(ContainerOf(kRootFolderRef, {"ManagedEntity"}, true))).size(), 25u);
}

TEST_F(ViewTest, ContainerViewFaultsRegisterNothing) {
  const size_t handlers = Map().HandlerCount();
  struct Case {
    std::string name;
    MOR container;
    std::vector<std::string> types;
    const xml::TypeDescription* fault;
    std::string property;  // InvalidArgument's invalidProperty
  };
  const MOR missing{"Folder", "group-nope"};
  const Case cases[] = {
      {"unregistered container", missing, {}, &tdesc::ManagedObjectNotFound, ""},
      {"a datastore is no container", inv->ds1, {}, &tdesc::InvalidArgument, "container"},
      {"a VM is no container", inv->vmA, {}, &tdesc::InvalidArgument, "container"},
      {"not an entity kind", kRootFolderRef, {"VirtualMachine", "Task"}, &tdesc::InvalidArgument, "type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ContainerOf(c.container, c.types, true);
    ASSERT_FALSE(r.has_value());
    if (c.property.empty()) {
      ExpectFault(r.error(), *c.fault, "Obj", "", c.container);
    } else {
      ExpectFault(r.error(), *c.fault, "InvalidProperty", c.property);
    }
  }
  EXPECT_EQ(Map().HandlerCount(), handlers);
}

TEST_F(ViewTest, ContainerViewFollowsPutsAndRemovalsUntilDestroyed) {
  MOR view = test::Must(ContainerOf(inv->f1, {"VirtualMachine"}, true));
  MOR flat = test::Must(ContainerOf(kRootFolderRef, {"VirtualMachine"}, false));
  MOR pc = Watch(view);
  auto ctx = Context::New();

  // A VM put into the watched folder is appended once and announced; elsewhere it is not listed.
  MOR vmF = invtest::InFolder(*ctx, inv->f1, invtest::NewEntityOf("VirtualMachine", "vmF"));
  MOR other = invtest::InFolder(*ctx, inv->vmFolder, invtest::NewEntityOf("VirtualMachine", "other"));
  // A folder is of no requested type.
  invtest::InFolder(*ctx, inv->f1, Folder::New("sub", {"VirtualMachine"}));
  EXPECT_EQ(Content(view), (std::vector<MOR>{inv->vmB, vmF}));
  EXPECT_EQ(Content(flat), std::vector<MOR>{inv->vmA});
  EXPECT_EQ(Changes(pc, "-", 10), 1u);

  // A removed VM leaves the view without an announcement.
  folderRemoveChild(*ctx, *Map().Get(inv->f1), inv->vmB);
  EXPECT_EQ(Content(view), std::vector<MOR>{vmF});
  EXPECT_EQ(Changes(pc, "-", 0), 0u);

  // After DestroyView the view is gone and puts no longer reach it.
  const size_t handlers = Map().HandlerCount();
  test::MustOk(Destroy(view));
  EXPECT_EQ(Map().HandlerCount(), handlers - 1);
  auto gone = Destroy(view);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
  invtest::InFolder(*ctx, inv->f1, invtest::NewEntityOf("VirtualMachine", "late"));
  EXPECT_EQ(Changes(pc, "-", 0), 0u);
  (void)other;
}

TEST_F(ViewTest, ConcurrentPutsAllLandInTheViewOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  // One folder per thread, so that the puts do not wait for one folder's lock.
  std::vector<MOR> folders;
  auto setup = Context::New();
  for (int t = 0; t < kThreads; ++t) {
    folders.push_back(invtest::InFolder(*setup, inv->f1, Folder::New("sub" + std::to_string(t), {"VirtualMachine"})));
  }
  MOR view = test::Must(ContainerOf(inv->f1, {"VirtualMachine"}, true));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&folders, t] {
      auto ctx = Context::New();
      for (int i = 0; i < kEach; ++i) {
        std::string name = "vm" + std::to_string(t) + "-" + std::to_string(i);
        invtest::InFolder(*ctx, folders[t], invtest::NewEntityOf("VirtualMachine", name));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<MOR> content = Content(view);
  EXPECT_EQ(content.size(), static_cast<size_t>(1 + kThreads * kEach));
  EXPECT_EQ(std::unordered_set<MOR>(content.begin(), content.end()).size(), content.size());
}

TEST_F(ViewTest, ContainerViewsLeaveTheHandlersWithTheirSession) {
  const size_t handlers = Map().HandlerCount();
  test::Must(ContainerOf(kRootFolderRef, {}, true));
  test::Must(ContainerOf(inv->dc, {}, true));
  EXPECT_EQ(Map().HandlerCount(), handlers + 2);
  test::MustOk(sm->Logout(kBg));
  EXPECT_EQ(Map().HandlerCount(), handlers);
}

TEST_F(ViewTest, ListViewChangesAndAnnouncements) {
  const MOR missing{"VirtualMachine", "vm-nope"};
  // Creation stops at the first unregistered reference.
  auto refused = ListOf({inv->vmA, missing});
  ASSERT_FALSE(refused.has_value());
  ExpectFault(refused.error(), tdesc::ManagedObjectNotFound, "Obj", "", missing);

  MOR view = test::Must(ListOf({inv->vmA, inv->vmB, inv->vmA}));
  EXPECT_EQ(view.Type, "ListView");
  EXPECT_EQ(Content(view), (std::vector<MOR>{inv->vmA, inv->vmB, inv->vmA}));
  MOR pc = Watch(view);

  // Removals take the first occurrence; references not listed are passed over; adds append.
  test::MustOk(Modify(view, {inv->h1}, {inv->vmA, inv->cl}));
  EXPECT_EQ(Content(view), (std::vector<MOR>{inv->vmB, inv->vmA, inv->h1}));
  EXPECT_EQ(Changes(pc, "-", 10), 1u);

  // An unregistered add fails after what came before it, without an announcement.
  auto bad = Modify(view, {inv->dc, missing, inv->ds1}, {inv->vmB});
  ASSERT_FALSE(bad.has_value());
  ExpectFault(bad.error(), tdesc::ManagedObjectNotFound, "Obj", "", missing);
  EXPECT_EQ(Content(view), (std::vector<MOR>{inv->vmA, inv->h1, inv->dc}));
  EXPECT_EQ(Changes(pc, "-", 0), 0u);

  // Nothing to change: nothing announced.
  test::MustOk(Modify(view, {}, {}));
  EXPECT_EQ(Changes(pc, "-", 0), 0u);

  // A list view does not follow the registry: a removed object stays listed.
  auto ctx = Context::New();
  folderRemoveChild(*ctx, *Map().Get(kRootFolderRef), inv->vmA);
  EXPECT_EQ(Content(view), (std::vector<MOR>{inv->vmA, inv->h1, inv->dc}));

  // Reset replaces the list and always announces, also an empty one.
  test::MustOk(Reset(view, {inv->vmB}));
  EXPECT_EQ(Content(view), std::vector<MOR>{inv->vmB});
  EXPECT_EQ(Changes(pc, "-", 10), 1u);
  test::MustOk(Reset(view, {}));
  EXPECT_EQ(Content(view), std::vector<MOR>{});
  EXPECT_EQ(Changes(pc, "-", 10), 1u);
  auto resetBad = Reset(view, {inv->vmB, missing});
  ASSERT_FALSE(resetBad.has_value());
  EXPECT_EQ(Content(view), std::vector<MOR>{inv->vmB});

  // Objects of the caller's session (its own collectors and views) may be listed as well.
  MOR cv = test::Must(ContainerOf(kRootFolderRef, {}, false));
  MOR mixed = test::Must(ListOf({pc, cv, inv->vmB}));
  EXPECT_EQ(Content(mixed), (std::vector<MOR>{pc, cv, inv->vmB}));
  test::MustOk(Modify(mixed, {view}, {}));
  EXPECT_EQ(Content(mixed), (std::vector<MOR>{pc, cv, inv->vmB, view}));

  test::MustOk(Destroy(view));
  EXPECT_FALSE(Modify(view, {}, {}).has_value());
}

}  // namespace
}  // namespace view_manager_test
}  // namespace zt::trelkit::simulator
