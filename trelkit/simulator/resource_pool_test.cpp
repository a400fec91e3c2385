#include "trelkit/simulator/resource_pool.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/model.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace resource_pool_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

using Refs = std::vector<MOR>;

// An allocation; absent members stay unset.
struct Alloc {
  std::optional<int64_t> reservation = std::nullopt;
  std::optional<bool> expandable = std::nullopt;
  std::optional<int64_t> limit = std::nullopt;
  std::optional<std::pair<int32_t, std::string>> shares = std::nullopt;
  std::optional<int64_t> overhead = std::nullopt;

  xml::Value Value() const {
    xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
    if (reservation) a.FieldByName("Reservation")->Fill().SetInt(*reservation);
    if (expandable) a.FieldByName("ExpandableReservation")->Fill().SetBool(*expandable);
    if (limit) a.FieldByName("Limit")->Fill().SetInt(*limit);
    if (shares) {
      xml::Value& s = a.FieldByName("Shares")->Fill();
      s.FieldByName("Shares")->SetInt(shares->first);
      s.FieldByName("Level")->SetStr(shares->second);
    }
    if (overhead) a.FieldByName("OverheadLimit")->Fill().SetInt(*overhead);
    return a;
  }
};

const Alloc kFull{100, true, 200, std::make_pair(500, std::string("normal")), std::nullopt};

xml::Value ConfigSpec(const Alloc& cpu, const Alloc& mem) {
  xml::Value spec = xml::Value::Zero(tdesc::ResourceConfigSpec);
  *spec.FieldByName("CpuAllocation") = cpu.Value();
  *spec.FieldByName("MemoryAllocation") = mem.Value();
  return spec;
}

// The value an optional member holds (none: a value without type).
const xml::Value& Opt(const xml::Value& rec, std::string_view name) {
  static const xml::Value none;
  const xml::Value* f = rec.FieldByName(name);
  return f != nullptr && f->Elem() != nullptr ? *f->Elem() : none;
}

TEST(ResourcePoolDefaults, ANewPoolCopiesTheRootPoolAndDisablesKitboxesOnAHostAgent) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  Init();
  for (std::string api : {"CorvelHub", "HostAgent"}) {
    SCOPED_TRACE(api);
    BuildInventory(ModelOptions{.ApiType = api});
    std::shared_ptr<ResourcePool> a = NewResourcePool();
    const xml::Value& mo = a->Mo();
    EXPECT_EQ(a->Reference(), (MOR{"ResourcePool", ""}));
    EXPECT_EQ(Text(mo, "Name"), "Resources");
    EXPECT_EQ(Text(HeldOf(*Field(mo, "Summary")), "Name"), "Resources");
    const xml::Value& config = *Field(mo, "Config");
    struct Want {
      std::string_view field;
      int64_t value;
    };
    for (auto [field, value] : {Want{"CpuAllocation", 4121}, Want{"MemoryAllocation", 961}}) {
      const xml::Value& alloc = *config.FieldByName(field);
      EXPECT_EQ(Opt(alloc, "Reservation").Int(), value) << field;
      EXPECT_EQ(Opt(alloc, "Limit").Int(), value) << field;
      EXPECT_FALSE(Opt(alloc, "ExpandableReservation").Bool()) << field;
      EXPECT_EQ(Opt(alloc, "Shares").FieldByName("Shares")->Int(), 9000) << field;
      EXPECT_EQ(Text(Opt(alloc, "Shares"), "Level"), "custom") << field;
    }
    std::vector<std::string> disabled = TextList(mo, "DisabledMethod");
    const std::vector<std::string> want = api == "HostAgent"
                                              ? std::vector<std::string>{"CreateKitbox", "CreateChildVM_Task"}
                                              : std::vector<std::string>{};
    EXPECT_EQ(disabled, want);
    // Every pool has a record of its own.
    std::shared_ptr<ResourcePool> b = NewResourcePool();
    Field(a->Mo(), "Name")->SetStr("changed");
    Field(a->Mo(), "Config")->FieldByName("CpuAllocation")->FieldByName("Limit")->Elem()->SetInt(1);
    Held(*Field(a->Mo(), "Summary"))->FieldByName("Name")->SetStr("changed");
    EXPECT_EQ(Text(b->Mo(), "Name"), "Resources");
    EXPECT_EQ(Opt(*Field(b->Mo(), "Config")->FieldByName("CpuAllocation"), "Limit").Int(), 4121);
    EXPECT_EQ(Text(HeldOf(*Field(b->Mo(), "Summary")), "Name"), "Resources");
    EXPECT_EQ(asResourcePoolMO(a.get()), &a->Mo());
  }
  // Another kind is no pool, a Kitbox neither.
  Object folder(xml::Value::Zero(*MirrorType("Folder")));
  Object kitbox(xml::Value::Zero(*MirrorType("VirtualApp")));
  EXPECT_EQ(asResourcePoolMO(&folder), nullptr);
  EXPECT_EQ(asResourcePoolMO(&kitbox), nullptr);
  EXPECT_EQ(asResourcePoolMO(nullptr), nullptr);
}

// Pools driven by the project's SOAP client over HTTPS, logged in, below the root pool of a
// cluster "c" in a datacenter "dc".
class ResourcePoolTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    xml::Value req = Request(tdesc::CreateDatacenter, kRootFolderRef);
    req.FieldByName("Name")->SetStr("dc");
    dc = RefField(test::Must(Call(mdesc::CreateDatacenterBody, req)), "Returnval");
    xml::Value creq = Request(tdesc::CreateClusterEx, RefField(Mo(dc), "HostFolder"));
    creq.FieldByName("Name")->SetStr("c");
    cluster = RefField(test::Must(Call(mdesc::CreateClusterExBody, creq)), "Returnval");
    root = RefField(Mo(cluster), "ResourcePool");
  }

  static const xml::Value& Mo(const MOR& ref) { return Map().Get(ref)->Mo(); }
  static Refs Pools(const MOR& pool) { return RefList(Mo(pool), "ResourcePool"); }
  static Refs Vms(const MOR& pool) { return RefList(Mo(pool), "Vm"); }

  Result<MOR> Create(const MOR& parent, std::string name, xml::Value spec = ConfigSpec(kFull, kFull)) {
    xml::Value req = Request(tdesc::CreateResourcePool, parent);
    req.FieldByName("Name")->SetStr(std::move(name));
    *req.FieldByName("Spec") = std::move(spec);
    ZT_TRY(xml::Value res, Call(mdesc::CreateResourcePoolBody, req));
    return RefField(res, "Returnval");
  }

  Status Update(const MOR& pool, std::string name, std::optional<xml::Value> config) {
    xml::Value req = Request(tdesc::UpdateConfig, pool);
    req.FieldByName("Name")->SetStr(std::move(name));
    if (config) req.FieldByName("Config")->SetElem(std::move(*config));
    ZT_TRY(xml::Value res, Call(mdesc::UpdateConfigBody, req));
    (void)res;
    return {};
  }

  types::TaskInfo Destroy(const MOR& pool) {
    return TaskOf(Call(mdesc::Destroy_TaskBody, Request(tdesc::Destroy_Task, pool)));
  }

  // A VM stand-in in the datacenter's VM folder, listed by pool (its resourcePool set).
  MOR VmIn(const MOR& pool, std::string name) {
    auto ctx = Context::New();
    MOR vm =
        invtest::InFolder(*ctx, RefField(Mo(dc), "VmFolder"), invtest::NewEntityOf("VirtualMachine", name));
    SetRefField(Map().Get(vm)->Mo(), "ResourcePool", pool);
    invtest::AlsoList(*ctx, pool, "Vm", vm);
    return vm;
  }

  static const xml::Value& FaultRecord(const Error& err) { return FaultOf(err); }

  MOR dc, cluster, root;
};

TEST_F(ResourcePoolTest, CreateResourcePoolLinksAChildOwnedByTheClusterAndViewsSeeIt) {
  ObjectPtr viewObj = NewContainerView(cluster, {"ResourcePool"}, true);
  ASSERT_NE(viewObj, nullptr);

  Alloc cpu{10, false, -1, std::make_pair(7, std::string("custom")), std::nullopt};
  MOR a = test::Must(Create(root, "a", ConfigSpec(cpu, kFull)));
  EXPECT_EQ(a.Type, "ResourcePool");
  EXPECT_TRUE(a.Value.starts_with("resgroup-")) << a.Value;
  MOR b = test::Must(Create(a, "b"));
  const xml::Value& mo = Mo(a);
  EXPECT_EQ(Text(mo, "Name"), "a");
  EXPECT_EQ(Text(HeldOf(*Field(mo, "Summary")), "Name"), "a");
  EXPECT_EQ(Text(HeldOf(*Field(Mo(root), "Summary")), "Name"), "Resources");
  EXPECT_EQ(RefField(mo, "Owner"), cluster);
  EXPECT_EQ(RefField(Mo(b), "Owner"), cluster);
  EXPECT_EQ(*Parent(*Map().Get(a)), root);
  EXPECT_EQ(*Parent(*Map().Get(b)), a);
  EXPECT_EQ(Pools(root), Refs{a});
  EXPECT_EQ(Pools(a), Refs{b});
  const xml::Value& got = *Field(mo, "Config")->FieldByName("CpuAllocation");
  EXPECT_EQ(Opt(got, "Reservation").Int(), 10);
  EXPECT_EQ(Opt(got, "Limit").Int(), -1);
  EXPECT_FALSE(Opt(got, "ExpandableReservation").Bool());
  EXPECT_EQ(Opt(got, "Shares").FieldByName("Shares")->Int(), 7);
  EXPECT_EQ(Opt(*Field(mo, "Config")->FieldByName("MemoryAllocation"), "Limit").Int(), 200);
  EXPECT_EQ(RefList(viewObj->Mo(), "View"), (Refs{root, a, b}));
}

TEST_F(ResourcePoolTest, CreateResourcePoolRefusesTakenNamesAndInvalidOrIncompleteAllocations) {
  MOR a = test::Must(Create(root, "a"));
  Alloc noExpand = kFull;
  noExpand.expandable.reset();
  Alloc badLimit = kFull;
  badLimit.limit = -2;
  Alloc negReservation = kFull;
  negReservation.reservation = -1;
  Alloc negCustom = kFull;
  negCustom.shares = std::make_pair(-1, std::string("custom"));
  Alloc negNormal = kFull;  // the share count matters only for "custom"
  negNormal.shares = std::make_pair(-1, std::string("normal"));
  Alloc overhead = kFull;
  overhead.overhead = 5;
  Alloc noShares = kFull;
  noShares.shares.reset();
  struct Case {
    std::string_view what;
    std::string name;
    Alloc cpu, mem;
    std::string property;  // "" for DuplicateName
  };
  const Case cases[] = {
      {"taken name", "a", kFull, kFull, ""},
      {"cpu without expandableReservation", "x", noExpand, kFull, "spec.cpuAllocation"},
      {"memory limit -2", "x", kFull, badLimit, "spec.memoryAllocation"},
      {"negative reservation", "x", negReservation, kFull, "spec.cpuAllocation"},
      {"negative custom shares", "x", kFull, negCustom, "spec.memoryAllocation"},
      {"overhead limit", "x", overhead, kFull, "spec.cpuAllocation"},
      {"no shares", "x", kFull, noShares, "spec.memoryAllocation"},
      {"both invalid: cpu first", "x", badLimit, badLimit, "spec.cpuAllocation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<MOR> res = Create(root, c.name, ConfigSpec(c.cpu, c.mem));
    ASSERT_FALSE(res.has_value());
    const xml::Value& fault = FaultRecord(res.error());
    if (c.property.empty()) {
      EXPECT_EQ(fault.Type(), &tdesc::DuplicateName);
      EXPECT_EQ(Text(fault, "Name"), "a");
      EXPECT_EQ(RefField(fault, "Object"), a);
    } else {
      EXPECT_EQ(fault.Type(), &tdesc::InvalidArgument);
      EXPECT_EQ(Text(fault, "InvalidProperty"), c.property);
    }
    EXPECT_EQ(Pools(root), Refs{a});
  }
  EXPECT_TRUE(Create(root, "y", ConfigSpec(kFull, negNormal)).has_value());
}

TEST_F(ResourcePoolTest, UpdateConfigRenamesAndCopiesOnlyGivenReservationLimitAndShares) {
  MOR a = test::Must(Create(root, "a"));
  test::Must(Create(root, "sibling"));
  MOR child = test::Must(Create(a, "child"));
  auto alloc = [&](std::string_view field) -> const xml::Value& {
    return *Field(Mo(a), "Config")->FieldByName(field);
  };

  // A memory limit of -1 (and an expandable flag, never copied) changes only the memory limit.
  ASSERT_TRUE(Update(a, "", ConfigSpec(Alloc{}, Alloc{.expandable = false, .limit = -1})).has_value());
  EXPECT_EQ(Opt(alloc("MemoryAllocation"), "Limit").Int(), -1);
  EXPECT_EQ(Opt(alloc("MemoryAllocation"), "Reservation").Int(), 100);
  EXPECT_TRUE(Opt(alloc("MemoryAllocation"), "ExpandableReservation").Bool());
  EXPECT_EQ(Opt(alloc("CpuAllocation"), "Limit").Int(), 200);

  // A CPU overhead limit fails after the memory change has been applied.
  Status bad = Update(a, "", ConfigSpec(Alloc{.overhead = 1}, Alloc{.reservation = 42}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(Text(FaultRecord(bad.error()), "InvalidProperty"), "spec.cpuAllocation");
  EXPECT_EQ(Opt(alloc("MemoryAllocation"), "Reservation").Int(), 42);
  // An invalid memory allocation stops before the CPU one.
  Status badMem = Update(a, "", ConfigSpec(Alloc{.reservation = 7}, Alloc{.limit = -5}));
  ASSERT_FALSE(badMem.has_value());
  EXPECT_EQ(Text(FaultRecord(badMem.error()), "InvalidProperty"), "spec.memoryAllocation");
  EXPECT_EQ(Opt(alloc("CpuAllocation"), "Reservation").Int(), 100);
  // Shares are copied whole.
  ASSERT_TRUE(Update(a, "", ConfigSpec(Alloc{.shares = std::make_pair(3, std::string("high"))}, Alloc{}))
                  .has_value());
  EXPECT_EQ(Text(Opt(alloc("CpuAllocation"), "Shares"), "Level"), "high");

  // A sibling's name is free; a child's is taken. The summary keeps its name.
  ASSERT_TRUE(Update(a, "sibling", std::nullopt).has_value());
  EXPECT_EQ(Text(Mo(a), "Name"), "sibling");
  EXPECT_EQ(Text(HeldOf(*Field(Mo(a), "Summary")), "Name"), "a");
  Status dup = Update(a, "child", ConfigSpec(Alloc{.reservation = 1}, Alloc{}));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(FaultRecord(dup.error()).Type(), &tdesc::DuplicateName);
  EXPECT_EQ(RefField(FaultRecord(dup.error()), "Object"), child);
  EXPECT_EQ(Text(Mo(a), "Name"), "sibling");
  EXPECT_EQ(Opt(alloc("CpuAllocation"), "Reservation").Int(), 100);
}

TEST_F(ResourcePoolTest, DestroyMovesVmsAndChildPoolsUpAndRefusesARootPool) {
  MOR keep = test::Must(Create(root, "keep"));
  MOR a = test::Must(Create(root, "a"));
  MOR child = test::Must(Create(a, "child"));
  MOR vm1 = VmIn(a, "vm1"), vm2 = VmIn(a, "vm2"), vm0 = VmIn(root, "vm0");

  types::TaskInfo info = Destroy(a);
  ASSERT_EQ(info.State, "success");
  EXPECT_EQ(Map().Get(a), nullptr);
  EXPECT_EQ(Pools(root), (Refs{keep, child}));
  EXPECT_EQ(*Parent(*Map().Get(child)), root);
  EXPECT_EQ(Vms(root), (Refs{vm0, vm1, vm2}));
  for (const MOR& vm : {vm1, vm2})
    EXPECT_EQ(RefField(Mo(vm), "ResourcePool"), root) << vm.String();

  types::TaskInfo refused = Destroy(root);
  EXPECT_EQ(refused.State, "error");
  ASSERT_TRUE(refused.Error.has_value());
  EXPECT_EQ(HeldOf(refused.Error->Fault).Type(), &tdesc::InvalidArgument);
  EXPECT_EQ(Text(HeldOf(refused.Error->Fault), "InvalidProperty"), "");
  EXPECT_NE(Map().Get(root), nullptr);
}

TEST_F(ResourcePoolTest, DestroyChildrenDestroysOnlyChildPoolsWhoseVmsAndPoolsMoveUp) {
  MOR p = test::Must(Create(root, "p"));
  MOR c1 = test::Must(Create(p, "c1"));
  MOR c2 = test::Must(Create(p, "c2"));
  MOR grand = test::Must(Create(c1, "grand"));
  MOR v = VmIn(c1, "v"), w = VmIn(p, "w");
  auto kitbox = invtest::NewEntityOf("VirtualApp", "k");
  auto ctx = Context::New();
  MOR k = invtest::Link(*ctx, *Map().Get(p), "ResourcePool", kitbox);

  xml::Value res = test::Must(Call(mdesc::DestroyChildrenBody, Request(tdesc::DestroyChildren, p)));
  EXPECT_EQ(res.Type(), &mdesc::DestroyChildrenResponse);
  // The destroy tasks of the two child pools (and no other) end in success.
  int tasks = 0;
  for (const MOR& ref : RefList(Map().Get(kTaskManagerRef)->Mo(), "RecentTask")) {
    auto task = std::dynamic_pointer_cast<Task>(Map().Get(ref));
    if (!task) continue;
    types::TaskInfo info = task->Info();
    if (!info.Entity || info.Entity->Type != "ResourcePool") continue;
    EXPECT_EQ(info.DescriptionId, "ResourcePool.destroy");
    EXPECT_TRUE(*info.Entity == c1 || *info.Entity == c2) << info.Entity->String();
    task->Wait();
    EXPECT_EQ(task->Info().State, "success");
    ++tasks;
  }
  EXPECT_EQ(tasks, 2);
  EXPECT_EQ(Map().Get(c1), nullptr);
  EXPECT_EQ(Map().Get(c2), nullptr);
  EXPECT_NE(Map().Get(k), nullptr);
  EXPECT_EQ(Pools(p), (Refs{k, grand}));
  EXPECT_EQ(*Parent(*Map().Get(grand)), p);
  EXPECT_EQ(Vms(p), (Refs{w, v}));
  EXPECT_EQ(RefField(Mo(v), "ResourcePool"), p);
}

}  // namespace
}  // namespace resource_pool_test
}  // namespace zt::trelkit::simulator
