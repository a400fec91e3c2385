#include "trelkit/simulator/task.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/values.h"
#include "trelkit/simulator/sim_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {
namespace task_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

class TaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    Init();
  }
  void SetUp() override { BuildInventory(); }

  static std::shared_ptr<Task> Done(std::shared_ptr<Task> t) {
    auto ctx = Context::New();
    t->RunBlocking(*ctx);
    return t;
  }
};

class Runner : public TaskRunner {
 public:
  MOR Reference() const override { return MOR{"Folder", "group-d1"}; }
  std::string_view RunnerName() const override { return "registerVM"; }
  TaskOutcome Run(Task&) override { return {xml::Value::OfStr(xml::stringType, "done"), xml::Value()}; }
};

TEST_F(TaskTest, NamesAndIdsOfNewTasks) {
  struct Case {
    MOR target;
    std::string name, wantName, wantDescriptionId;
  };
  const Case cases[] = {
      {MOR{"VirtualMachine", "vm-7"}, "powerOn", "PowerOn", "VirtualMachine.powerOn"},
      {MOR{"VirtualMachine", "vm-7"}, "destroy", "Destroy", "VirtualMachine.destroy"},
      {MOR{"Folder", "group-3"}, "fooTask", "Foo_Task", "Folder.foo"},
      {MOR{"Folder", "group-3"}, "reconfigVm", "ReconfigVm", "Folder.reconfigVm"},
  };
  for (const Case& c : cases) {
    auto t = CreateTask(c.target, c.name, [](Task&) { return TaskOutcome{}; });
    types::TaskInfo info = t->Info();
    EXPECT_EQ(info.Name, c.wantName);
    EXPECT_EQ(info.DescriptionId, c.wantDescriptionId);
    EXPECT_EQ(info.Entity, c.target);
    EXPECT_EQ(info.EntityName, c.target.Value);  // the value, not a display name
    EXPECT_EQ(info.State, "queued");
    EXPECT_EQ(info.Key, t->Reference().Value);
    EXPECT_EQ(info.Task, t->Reference());
    EXPECT_TRUE(t->Reference().Value.starts_with("task-")) << t->Reference().Value;
    EXPECT_TRUE(info.QueueTime.has_value());
    EXPECT_EQ(Text(*info.Reason.Elem(), "UserName"), "crvsim");
    EXPECT_EQ(Map().Get(t->Reference()), t);
  }
  auto t = NewTask(std::make_shared<Runner>());
  EXPECT_EQ(t->Info().Name, "RegisterVm");
  Done(t);
  EXPECT_EQ(HeldOf(t->Info().Result).Str(), "done");
}

TEST_F(TaskTest, BodiesEndInSuccessOrError) {
  auto ok = Done(CreateTask(MOR{"Folder", "group-d1"}, "noop", [](Task&) { return TaskOutcome{}; }));
  types::TaskInfo info = ok->Info();
  EXPECT_EQ(info.State, "success");
  EXPECT_FALSE(info.Error.has_value());
  ASSERT_TRUE(info.StartTime.has_value() && info.CompleteTime.has_value());

  auto bad = Done(CreateTask(MOR{"Folder", "group-d1"}, "fail", [](Task&) {
    xml::Value f = xml::Value::Zero(tdesc::InvalidArgument);
    f.FieldByName("InvalidProperty")->SetStr("name");
    return TaskOutcome{xml::Value::OfInt(xml::int32Type, 7), std::move(f)};
  }));
  info = bad->Info();
  EXPECT_EQ(info.State, "error");
  ASSERT_TRUE(info.Error.has_value());
  EXPECT_EQ(info.Error->LocalizedMessage, "*types.InvalidArgument");
  EXPECT_EQ(Text(HeldOf(info.Error->Fault), "InvalidProperty"), "name");
  EXPECT_EQ(HeldOf(info.Result).Int(), 7);  // the result is kept with the error
}

TEST_F(TaskTest, TheBodyHoldsTheTargetsLockForTheCallingContext) {
  ObjectPtr root = Map().Get(MOR{"Folder", "group-d1"});
  std::atomic<bool> release{false};
  auto t = CreateTask(*root, "hold", [&](Task&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return TaskOutcome{};
  });
  auto caller = Context::New();
  auto other = Context::New();
  t->Run(*caller);
  // The caller may lock the target again; another context waits.
  Map().WithLock(*caller, *root, [] {});
  std::atomic<bool> got{false};
  std::thread th([&] { Map().WithLock(*other, *root, [&] { got = true; }); });
  EXPECT_FALSE(got.load());
  release = true;
  t->Wait();
  EXPECT_TRUE(test::Eventually([&] { return got.load(); }));
  th.join();
}

TEST_F(TaskTest, TheTaskManagerKeepsTheNewest200) {
  std::vector<MOR> made;
  for (int i = 0; i < 201; ++i) made.push_back(CreateTask(MOR{"Folder", "group-d1"}, "noop", [](Task&) { return TaskOutcome{}; })->Reference());
  std::vector<MOR> recent = RefList(Map().Get(kTaskManagerRef)->Mo(), "RecentTask");
  ASSERT_EQ(recent.size(), 200u);
  EXPECT_EQ(recent.front(), made[1]);
  EXPECT_EQ(recent.back(), made[200]);
  // A removed task stays in the list.
  auto ctx = Context::New();
  Map().Remove(ctx.get(), made[200]);
  EXPECT_EQ(RefList(Map().Get(kTaskManagerRef)->Mo(), "RecentTask").back(), made[200]);
}

TEST_F(TaskTest, OptionManagerQueriesByPrefixAndUpdatesInPlace) {
  auto om = Map().OptionManager();
  auto ctx = Context::New();
  auto query = [&](std::string name) {
    xml::Value req = xml::Value::Zero(tdesc::QueryOptions);
    req.FieldByName("Name")->SetStr(name);
    return om->QueryOptions(*ctx, req);
  };
  auto keys = [&](const xml::Value& body) {
    std::vector<std::string> out;
    const xml::Value* res = body.FieldByName("Res")->Elem();
    if (res == nullptr) return out;
    for (const xml::Value& s : res->FieldByName("Returnval")->Items()) out.push_back(Text(*s.Elem()->Elem(), "Key"));
    return out;
  };
  EXPECT_EQ(keys(query("event.maxAge")), (std::vector<std::string>{"event.maxAge"}));
  EXPECT_EQ(keys(query("")).size(), 3u);
  EXPECT_EQ(keys(query("ta")), (std::vector<std::string>{"task.maxAge"}));
  xml::Value nf = query("nope.");
  ASSERT_NE(trel25::soap::BodyFault(nf), nullptr);

  auto option = [](std::string key, int64_t v) {
    xml::Value ov = xml::Value::Zero(tdesc::OptionValue);
    ov.FieldByName("Key")->SetStr(key);
    ov.FieldByName("Value")->SetElem(xml::Value::OfInt(xml::int32Type, v));
    return ov;
  };
  xml::Value req = xml::Value::Zero(tdesc::UpdateOptions);
  xml::Value* changed = req.FieldByName("ChangedValue");
  AssignValue(changed->AppendZero(), option("event.maxAge", 5));
  AssignValue(changed->AppendZero(), option("new.key", 1));
  AssignValue(changed->AppendZero(), option("ENOENT.x", 1));
  AssignValue(changed->AppendZero(), option("later.key", 1));
  xml::Value out = om->UpdateOptions(*ctx, req);
  const xml::Value* fault = trel25::soap::BodyFault(out);
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(Text(*trel25::soap::TrelxFault(*fault)->Elem(), "Name"), "ENOENT.x");
  // The changes before the refused one stay; the first keeps its place.
  EXPECT_EQ(keys(query("")), (std::vector<std::string>{"event.maxAge", "task.maxAge", "client.timeout.normal", "new.key"}));
  EXPECT_EQ(HeldOf(*HeldOf(*om->find("event.maxAge")).FieldByName("Value")).Int(), 5);
}

TEST_F(TaskTest, DelaysAndNameBasedIds) {
  DelayConfig none;
  EXPECT_EQ(none.Millis("X"), 0);
  DelayConfig d{.Delay = 100, .MethodDelay = {{"X", -100}, {"Y", 50}}};
  EXPECT_EQ(d.Millis("X"), 0);
  EXPECT_EQ(d.Millis("Y"), 150);
  EXPECT_EQ(d.Millis("Z"), 100);
  DelayConfig neg;
  neg.Delay = -5;
  EXPECT_EQ(neg.Millis("Z"), 0);
  EXPECT_EQ(newUUID("foo"), "bca95adb-b5f1-564f-96a7-6355c52d1fa7");
  EXPECT_NE(newUUID("foo"), newUUID("bar"));
}

TEST_F(TaskTest, TypeLookupAndDeepCopies) {
  struct Case {
    std::string name;
    const xml::TypeDescription* want;
  };
  const Case cases[] = {
      {"TraversalSpec", &tdesc::TraversalSpec},
      {"trel25:TraversalSpec", &tdesc::TraversalSpec},
      {"ns1:TraversalSpec", &tdesc::TraversalSpec},
      {"a:b:TraversalSpec", nullptr},
      {"Fetch", &FetchType},
      {"RetrieveInternalContent", &RetrieveInternalContentType},
      {"NoSuchType", nullptr},
  };
  for (const Case& c : cases) {
    auto [t, found] = defaultMapType(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(t, c.want) << c.name;
  }
  Registry polm;
  polm.Namespace = "polm";
  EXPECT_EQ(polm.typeFunc("TraversalSpec").first, &tdesc::TraversalSpec);

  types::TaskInfo info;
  info.Name = "Destroy";
  info.State = "queued";
  info.Entity = MOR{"Folder", "group-1"};
  xml::Value src = info.ToValue();
  xml::Value copy = deepCopy(src);
  EXPECT_EQ(types::TaskInfo::ReadSlots(copy).Entity, info.Entity);
  // Nothing is shared: changing the copy's entity leaves the source alone.
  MOR{"Folder", "group-2"}.WriteSlots(*copy.FieldByName("Entity")->Elem());
  EXPECT_EQ(types::TaskInfo::ReadSlots(src).Entity, info.Entity);
}

}  // namespace
}  // namespace task_test
}  // namespace zt::trelkit::simulator
