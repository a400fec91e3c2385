#include "trelkit/simulator/registry.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testing/support/support.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/typereg/typereg.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace registry_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    Init();
  }

  static ObjectPtr New(std::string_view type, MOR ref = {}) {
    auto obj = std::make_shared<Object>(xml::Value::Zero(*MirrorType(type)));
    if (!ref.Type.empty() || !ref.Value.empty()) obj->SetReference(ref);
    return obj;
  }

  Registry r;
};

// Records every call of the handler interface.
class Recorder : public ChangeHandler {
 public:
  explicit Recorder(Registry& reg) : reg_(reg) {}
  void PutObject(Context*, Object& obj) override { puts.push_back(obj.Reference()); }
  MOR HandlerReference() const override { return MOR{"PropertyCollector", "recorder"}; }
  void RemoveObject(Context*, const MOR& ref) override {
    removes.push_back(ref);
    foundDuringRemove = reg_.Get(ref) != nullptr;
  }
  void UpdateObject(Context*, Object& obj, const std::vector<types::PropertyChange>& changes) override {
    updates.push_back(obj.Reference());
    lastChanges = changes;
  }
  std::vector<MOR> puts, removes, updates;
  std::vector<types::PropertyChange> lastChanges;
  bool foundDuringRemove = false;

 private:
  Registry& reg_;
};

TEST_F(RegistryTest, ReferenceValuesShareOneCounterWithTypePrefixes) {
  struct Case {
    std::string_view type;
    std::string want;
  };
  const Case cases[] = {
      {"Folder", "group-1"},           {"Folder", "group-2"},          {"VirtualMachine", "vm-3"},
      {"Datacenter", "datacenter-4"},  {"ClusterComputeResource", "domain-c5"}, {"StoragePod", "group-p6"},
      {"HostSystem", "host-7"},        {"ResourcePool", "resgroup-8"}, {"Datastore", "datastore-9"},
  };
  for (const Case& c : cases) {
    ObjectPtr obj = r.Put(New(c.type));
    EXPECT_EQ(obj->Reference(), (MOR{std::string(c.type), c.want})) << c.type;
  }
  EXPECT_EQ(Registry::valuePrefix("DistributedVirtualPortgroup"), "dvportgroup-");
  EXPECT_EQ(Registry::valuePrefix("BrannixDistributedVirtualSwitch"), "dvs-");
  EXPECT_EQ(Registry::valuePrefix("EnvironmentBrowser"), "envbrowser-");
  EXPECT_EQ(Registry::valuePrefix("VirtualMachineSnapshot"), "snapshot-");
  EXPECT_EQ(Registry::valuePrefix("ComputeResource"), "computeresource-");
}

TEST_F(RegistryTest, PutKeepsCompleteReferencesAndCompletesPartialOnes) {
  ObjectPtr full = r.Put(New("Folder", MOR{"Folder", "group-d1"}));
  EXPECT_EQ(full->Reference(), (MOR{"Folder", "group-d1"}));
  ObjectPtr typed = r.Put(New("Folder", MOR{"StoragePod", ""}));
  EXPECT_EQ(typed->Reference(), (MOR{"StoragePod", "group-p1"}));
  ObjectPtr valued = r.Put(New("Datacenter", MOR{"", "dc-x"}));
  EXPECT_EQ(valued->Reference(), (MOR{"Datacenter", "dc-x"}));
  // The counter was left alone by the complete and the value-only references.
  EXPECT_EQ(r.Put(New("Folder"))->Reference().Value, "group-2");
  EXPECT_EQ(r.Get(MOR{"Datacenter", "dc-x"}), valued);
  EXPECT_EQ(r.Get(MOR{"Datacenter", "nope"}), nullptr);
}

TEST_F(RegistryTest, PutOfAnEntitySetsGreenStatusesAndTheRoleMinusOne) {
  ObjectPtr f = New("Folder");
  Field(f->Mo(), "OverallStatus")->SetStr("red");
  Field(f->Mo(), "ConfigStatus")->SetStr("red");
  Field(f->Mo(), "EffectiveRole")->AppendZero().SetInt(7);
  r.Put(f);
  EXPECT_EQ(Text(f->Mo(), "OverallStatus"), "green");
  EXPECT_EQ(Text(f->Mo(), "ConfigStatus"), "green");
  ASSERT_EQ(Field(f->Mo(), "EffectiveRole")->Items().size(), 1u);
  EXPECT_EQ(Field(f->Mo(), "EffectiveRole")->Items()[0].Int(), -1);

  // NewEntity gives an entity a fresh value of its type.
  ObjectPtr again = r.NewEntity(f);
  EXPECT_EQ(again->Reference().Type, "Folder");
  EXPECT_NE(again->Reference().Value, "group-1");
}

TEST_F(RegistryTest, HandlersSeePutsUpdatesAndRemovalsWhileTheObjectIsStillThere) {
  auto rec = std::make_shared<Recorder>(r);
  r.AddHandler(rec);
  ObjectPtr f = r.Put(New("Folder"));
  r.Put(New("Folder", f->Reference()));  // a second object under the same reference replaces it
  EXPECT_EQ(rec->puts.size(), 2u);
  EXPECT_NE(r.Get(f->Reference()), f);

  ObjectPtr task = r.Put(New("Task"));
  r.Update(*task, {{"info.state", "", xml::Value::OfStr(xml::stringType, "running")},
                   {"noSuchProperty", "", xml::Value::OfStr(xml::stringType, "x")}});
  EXPECT_EQ(types::TaskInfo::ReadSlots(*Field(task->Mo(), "Info")).State, "running");
  ASSERT_EQ(rec->lastChanges.size(), 2u);
  EXPECT_EQ(rec->lastChanges[0].Op, "assign");
  EXPECT_EQ(rec->lastChanges[1].Name, "noSuchProperty");

  auto ctx = Context::New(&r);
  r.Remove(ctx.get(), f->Reference());
  EXPECT_TRUE(rec->foundDuringRemove);
  EXPECT_EQ(r.Get(f->Reference()), nullptr);
  // Removing an unregistered reference still tells the handlers.
  r.Remove(ctx.get(), MOR{"Folder", "gone"});
  EXPECT_EQ(rec->removes.size(), 2u);
  // Removing the handler's own reference drops it.
  r.Remove(ctx.get(), rec->HandlerReference());
  EXPECT_EQ(r.HandlerCount(), 0u);
}

TEST_F(RegistryTest, HandlersOfTwoSessionsUnderOneReferenceBothStay) {
  auto a = std::make_shared<Recorder>(r);
  auto b = std::make_shared<Recorder>(r);
  r.AddHandler(a, "session-a");
  r.AddHandler(b, "session-b");
  r.Put(New("Folder"));
  EXPECT_EQ(a->puts.size(), 1u);
  EXPECT_EQ(b->puts.size(), 1u);
  auto ctx = Context::New(&r);
  ctx->Session = Session{types::UserSession{.Key = "session-a"}, std::make_shared<Registry>()};
  r.Remove(ctx.get(), a->HandlerReference());
  EXPECT_EQ(r.HandlerCount(), 1u);
}

TEST_F(RegistryTest, LookupsAndReferenceLists) {
  ObjectPtr a = r.Put(New("Folder"));
  Field(a->Mo(), "Name")->SetStr("a");
  ObjectPtr b = r.Put(New("Folder"));
  Field(b->Mo(), "Name")->SetStr("b");
  ObjectPtr task = r.Put(New("Task"));
  std::vector<MOR> refs = {MOR{"Folder", "missing"}, task->Reference(), b->Reference(), a->Reference()};
  EXPECT_EQ(r.FindByName("a", refs), a);
  EXPECT_EQ(r.FindByName("c", refs), nullptr);
  EXPECT_EQ(r.All("").size(), 2u);
  EXPECT_EQ(r.AllReference("").size(), 3u);
  EXPECT_EQ(r.Any("Datacenter"), nullptr);

  auto ctx = Context::New(&r);
  r.AddReference(*ctx, *a, "ChildEntity", b->Reference());
  r.AddReference(*ctx, *a, "ChildEntity", b->Reference());
  EXPECT_EQ(RefList(a->Mo(), "ChildEntity").size(), 1u);
  r.AppendReference(*ctx, *a, "ChildEntity", {b->Reference(), task->Reference()});
  EXPECT_EQ(RefList(a->Mo(), "ChildEntity"), (std::vector<MOR>{b->Reference(), b->Reference(), task->Reference()}));
  r.RemoveReference(*ctx, *a, "ChildEntity", b->Reference());
  EXPECT_EQ(RefList(a->Mo(), "ChildEntity"), (std::vector<MOR>{b->Reference(), task->Reference()}));
}

TEST_F(RegistryTest, ObjectLocksAreReentrantPerContextAndExclusiveBetweenContexts) {
  ObjectPtr f = r.Put(New("Folder"));
  auto one = Context::New(&r);
  auto two = Context::New(&r);
  auto release1 = r.AcquireLock(one.get(), *f);
  auto release2 = r.AcquireLock(one.get(), f->Reference());  // re-entrant, by object or reference
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto rel = r.AcquireLock(two.get(), *f);
    got = true;
    rel();
  });
  release1();
  // Still held once by the first context.
  EXPECT_FALSE(got.load());
  EXPECT_THROW(r.locker(*f)->Release(two.get()), std::logic_error);
  release2();
  EXPECT_TRUE(test::Eventually([&] { return got.load(); }));
  other.join();
  EXPECT_THROW(r.AcquireLock(nullptr, *f), std::logic_error);
  try {
    r.locker(*f)->Release(two.get());
    ADD_FAILURE() << "release without holding";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Attempt to unlock on behalf of")) << e.what();
  }
}

TEST_F(RegistryTest, ALockSurvivesAMoveOfItsObject) {
  ObjectPtr f = r.Put(New("Folder"));
  auto one = Context::New(&r);
  auto two = Context::New(&r);
  auto release = r.AcquireLock(one.get(), *f);
  r.Remove(one.get(), f->Reference());
  r.Put(f);  // stored again, as a move does
  std::atomic<bool> got{false};
  std::thread other([&] {
    auto rel = r.AcquireLock(two.get(), f->Reference());
    got = true;
    rel();
  });
  EXPECT_FALSE(got.load());
  release();
  EXPECT_TRUE(test::Eventually([&] { return got.load(); }));
  other.join();
}

TEST_F(RegistryTest, MarshalJSONCountsObjectsAndKeptLocks) {
  EXPECT_EQ(r.MarshalJSON(), R"({"Objects":0,"Locks":0})");
  ObjectPtr f = r.Put(New("Folder"));
  auto ctx = Context::New(&r);
  r.WithLock(*ctx, *f, [] {});
  r.WithLock(*ctx, MOR{"Folder", "unregistered"}, [] {});
  EXPECT_EQ(r.MarshalJSON(), R"({"Objects":1,"Locks":2})");
}

}  // namespace
}  // namespace registry_test
}  // namespace zt::trelkit::simulator
