#include "trelkit/simulator/wait_updates.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/pc_testing_test.h"
#include "trelkit/simulator/property_filter.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::simulator {
namespace wait_updates_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using namespace pctest;  // NOLINT
using xml::Value;
namespace context = ::zt::platform::context;

// One change as the registry reports it.
Value Change(std::string name, const Value* val) { return MakePropertyChange(name, "assign", val); }

class WaitUpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }
  void SetUp() override { BuildInventory(src); }

  MOR AddFilter(Value spec) {
    MOR ref{"PropertyFilter", "filter-" + std::to_string(filters.size() + 1)};
    filters[ref.Value] = std::make_shared<PropertyFilter>(ref, std::move(spec), false);
    pc.AddFilter(ref);
    return ref;
  }
  CollectorState::FilterLookup Lookup() {
    return [this](const MOR& ref) -> std::shared_ptr<PropertyFilter> {
      auto it = filters.find(ref.Value);
      return it == filters.end() ? nullptr : it->second;
    };
  }
  WaitAnswer Wait(std::string version, std::optional<int32_t> maxWait = 0,
                  const context::Context& ctx = context::Context::Background()) {
    return pc.Wait(ctx, src, Lookup(), WaitRequest{std::move(version), maxWait}, [this] { ++registrations; });
  }
  std::string Next(std::string version = "-") {
    WaitAnswer a = Wait(std::move(version));
    EXPECT_FALSE(a.fault.has_value());
    return a.updateSet ? Show(Flat(*a.updateSet)) : "none";
  }

  FakeSource src;
  CollectorState pc{MOR{"PropertyCollector", "session[k]1"}};
  std::map<std::string, std::shared_ptr<PropertyFilter>> filters;
  int registrations = 0;
};

TEST_F(WaitUpdatesTest, EnterNoChangeModifyLeave) {
  const MOR vm1{"VirtualMachine", "vm-1"};
  AddFilter(Spec({Paths("VirtualMachine", {"runtime", "name", "guest"})}, {Obj(vm1)}));

  WaitAnswer first = Wait("", std::nullopt);
  ASSERT_TRUE(first.updateSet.has_value());
  EXPECT_EQ(first.updateSet->FieldByName("Version")->Str(), "-");
  // The empty member comes as a change without value.
  EXPECT_EQ(Show(Flat(*first.updateSet)), "filter-1 enter vm-1 [runtime;name;guest;]\n");
  const Value& guest = first.updateSet->FieldByName("FilterSet")->Items()[0].FieldByName("ObjectSet")->Items()[0]
                           .FieldByName("ChangeSet")->Items()[2];
  EXPECT_TRUE(guest.FieldByName("Val")->IsNil());
  EXPECT_EQ(guest.FieldByName("Op")->Str(), "assign");
  EXPECT_EQ(registrations, 1);

  // Nothing happened: a single look answers no update set.
  EXPECT_EQ(Next(), "none");
  EXPECT_EQ(registrations, 1);

  // Two runtime members change in one update: one "runtime" change with the current record.
  src.Change(vm1, [](Value& vm) { vm.FieldByName("Runtime")->FieldByName("PowerState")->SetStr("poweredOff"); });
  Value off = Value::OfStr(desc::VirtualMachinePowerState, "poweredOff");
  pc.UpdateObject(vm1, {Change("runtime.powerState", &off), Change("runtime.host", nullptr), Change("count", nullptr)});
  WaitAnswer mod = Wait("-");
  ASSERT_TRUE(mod.updateSet.has_value());
  EXPECT_EQ(mod.updateSet->FieldByName("Version")->Str(), "-");
  EXPECT_EQ(Show(Flat(*mod.updateSet)), "filter-1 modify vm-1 [runtime;]\n");
  const Value* runtime = mod.updateSet->FieldByName("FilterSet")->Items()[0].FieldByName("ObjectSet")->Items()[0]
                             .FieldByName("ChangeSet")->Items()[0].FieldByName("Val")->Elem();
  ASSERT_TRUE(runtime != nullptr && types::IsExactly(*runtime, desc::VirtualMachineRuntimeInfo));
  EXPECT_EQ(runtime->FieldByName("PowerState")->Str(), "poweredOff");

  // A change no path covers, and an object never entered, give nothing.
  pc.UpdateObject(vm1, {Change("count", nullptr)});
  pc.RemoveObject(MOR{"VirtualMachine", "vm-2"});
  EXPECT_EQ(Next(), "none");

  // The watched object goes: its "leave" arrives although the filter names it (no fault).
  src.Erase(vm1);
  pc.RemoveObject(vm1);
  EXPECT_EQ(Next(), "filter-1 leave vm-1 []\n");
  EXPECT_EQ(Next(), "none");
}

TEST_F(WaitUpdatesTest, NewObjectsAndLateFilters) {
  const MOR root{"Folder", "group-1"};
  AddFilter(Spec({Paths("VirtualMachine", {"name"})}, {Obj(root, {FolderWalk()}, true)}));
  EXPECT_EQ(Next(""), "filter-1 enter vm-1 [name;]\nfilter-1 enter vm-2 [name;]\n");

  // A filter created after the first call shows its objects only when some change arrives.
  AddFilter(Spec({Paths("Folder", {"name"})}, {Obj(root)}));
  EXPECT_EQ(Next(), "none");

  // A new VM under the root: entered by the first filter; the second filter's root enters too.
  Value vm3 = Entity(MOR{"VirtualMachine", "vm-3"}, "cache", root);
  src.Put(std::move(vm3));
  src.Change(root, [](Value& f) { AddChild(f, MOR{"VirtualMachine", "vm-3"}); });
  pc.PutObject(MOR{"VirtualMachine", "vm-3"});
  EXPECT_EQ(Next(), "filter-1 enter vm-3 [name;]\nfilter-2 enter group-1 [name;]\n");

  // A rename reaches the filter that covers it, once.
  src.Change(MOR{"VirtualMachine", "vm-3"}, [](Value& v) { v.FieldByName("Name")->SetStr("cache2"); });
  Value name = Value::OfStr(xml::stringType, "cache2");
  pc.UpdateObject(MOR{"VirtualMachine", "vm-3"}, {Change("name", &name)});
  EXPECT_EQ(Next(), "filter-1 modify vm-3 [name;]\n");
}

TEST_F(WaitUpdatesTest, MatchingRules) {
  const MOR vm1{"VirtualMachine", "vm-1"};
  Value one = Value::OfInt(xml::int32Type, 1);
  struct Case {
    std::vector<types::PropertySpec> props;
    std::vector<std::string> changes;
    std::vector<std::string> want;
  } cases[] = {
      {{Paths("VirtualMachine", {"name"})}, {"name", "count"}, {"name"}},
      {{All("VirtualMachine")}, {"name", "count"}, {"name", "count"}},
      // A spec of an embedded type applies; one of an unrelated type does not.
      {{Paths("ManagedEntity", {"name"})}, {"name"}, {"name"}},
      {{Paths("HostSystem", {"name"})}, {"name"}, {}},
      // Changes below a path come once under the path; a leading path counts by plain text, so a
      // longer member name that begins with it is rewritten too (and dropped as the second).
      {{Paths("VirtualMachine", {"runtime"})}, {"runtime.powerState", "runtime.host", "runtimeX"}, {"runtime"}},
  };
  for (const Case& c : cases) {
    PropertyFilter f(MOR{"PropertyFilter", "f"}, Spec(c.props, {Obj(vm1)}), false);
    std::vector<Value> changes;
    for (const std::string& n : c.changes) changes.push_back(Change(n, &one));
    std::vector<std::string> got;
    for (const Value& k : f.FilterChanges(src, vm1, changes)) got.push_back(k.FieldByName("Name")->Str());
    EXPECT_EQ(got, c.want);
  }
  // Once the object is gone, a change below a path passes as it is.
  PropertyFilter f(MOR{"PropertyFilter", "f"}, Spec({Paths("VirtualMachine", {"runtime"})}, {Obj(vm1)}), false);
  src.Erase(vm1);
  auto kept = f.FilterChanges(src, vm1, {Change("runtime.powerState", &one), Change("runtime.host", &one)});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].FieldByName("Name")->Str(), "runtime.powerState");
}

TEST_F(WaitUpdatesTest, CancelAndTimeLimits) {
  AddFilter(Spec({Paths("VirtualMachine", {"name"})}, {Obj(MOR{"VirtualMachine", "vm-1"})}));
  ASSERT_TRUE(Wait("", std::nullopt).updateSet.has_value());

  // A wait without limit ends with RequestCanceled when cancelled.
  auto pending = std::async(std::launch::async, [this] { return Wait("-", std::nullopt); });
  ASSERT_TRUE(test::Eventually([&] {
    pc.CancelWait();
    return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  WaitAnswer canceled = pending.get();
  ASSERT_TRUE(canceled.fault.has_value());
  EXPECT_TRUE(types::IsExactly(canceled.fault->fault, desc::RequestCanceled));
  EXPECT_EQ(canceled.fault->message, "");
  EXPECT_FALSE(canceled.updateSet.has_value());

  // A cancel between waits does not reach the next wait; the time limit ends it quietly.
  pc.CancelWait();
  const auto start = std::chrono::steady_clock::now();
  WaitAnswer limited = Wait("-", 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(limited.updateSet.has_value());
  EXPECT_FALSE(limited.fault.has_value());

  // The request's own context ending (client gone, server closing) ends the wait as a cancel.
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  auto gone = std::async(std::launch::async, [&, c = ctx] { return Wait("-", std::nullopt, c); });
  cancel();
  WaitAnswer ended = gone.get();
  ASSERT_TRUE(ended.fault.has_value());
  EXPECT_TRUE(types::IsExactly(ended.fault->fault, desc::RequestCanceled));
}

TEST_F(WaitUpdatesTest, FaultsAndBounds) {
  // The first call answers the retrieval's fault for an object that does not exist.
  AddFilter(Spec({Paths("VirtualMachine", {"name"})}, {Obj(MOR{"VirtualMachine", "vm-9"})}));
  WaitAnswer a = Wait("", std::nullopt);
  ASSERT_TRUE(a.fault.has_value());
  EXPECT_TRUE(types::IsExactly(a.fault->fault, desc::ManagedObjectNotFound));
  EXPECT_EQ(a.fault->message, "");

  // The pending list keeps the newest updates up to its bound.
  for (size_t i = 0; i < kMaxPendingUpdates + 10; ++i) pc.PutObject(MOR{"VirtualMachine", "vm-1"});
  EXPECT_EQ(pc.Pending(), kMaxPendingUpdates);

  // The filter list: creation order, removal of the first equal entry.
  MOR f2 = AddFilter(Spec({}, {}));
  MOR f3 = AddFilter(Spec({}, {}));
  pc.AddFilter(f2);
  EXPECT_TRUE(pc.RemoveFilter(f2));
  EXPECT_EQ(pc.Filters(), (std::vector<MOR>{MOR{"PropertyFilter", "filter-1"}, f3, f2}));
  EXPECT_FALSE(pc.RemoveFilter(MOR{"PropertyFilter", "nope"}));
}

}  // namespace
}  // namespace wait_updates_test
}  // namespace zt::trelkit::simulator
