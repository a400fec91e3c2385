#include "trelkit/view/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "testing/support/records.h"
#include "testing/support/support.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/object/task.h"
#include "trelkit/trel25/mo/desc.h"

namespace zt::trelkit::view {
namespace view_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace errors = ::zt::platform::errors;

class ViewTest : public sim::invtest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    m = NewManager(client);
  }

  ContainerView Container(const MOR& root, std::vector<std::string> kinds, bool recursive = true) {
    return test::Must(m.CreateContainerView(Context::Background(), root, kinds, recursive));
  }

  // The members of a list view as the server holds them.
  std::vector<MOR> Members(const ListView& lv) {
    xml::Value rec = xml::Value::Zero(modesc::ListView);
    EXPECT_TRUE(lv.Properties(Context::Background(), lv.Reference(), {"view"}, mo::Destination::Record(rec)));
    std::vector<MOR> out;
    for (const xml::Value& v : rec.FieldByName("View")->Items()) out.push_back(MOR::ReadSlots(v));
    return out;
  }

  static std::vector<std::string> Names(const std::vector<xml::Value>& recs) {
    std::vector<std::string> out;
    for (const xml::Value& r : recs) {
      std::optional<xml::Value> me = mo::GetManagedEntity(r);
      out.push_back((me ? *me : r).FieldByName("Name")->Str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  Manager m;
};

TEST_F(ViewTest, RetrieveMembersOfTheChosenTypes) {
  ContainerView v = Container(client->ServiceContent.RootFolder, {"VirtualMachine"});
  EXPECT_EQ(v.Reference().Type, "ContainerView");
  types::TraversalSpec ts = v.TraversalSpec();
  EXPECT_EQ(ts.Type, "ContainerView");
  EXPECT_EQ(ts.Path, "view");
  EXPECT_TRUE(ts.Name.empty());
  EXPECT_FALSE(ts.Skip.has_value());

  std::vector<xml::Value> vms;
  ASSERT_TRUE(v.Retrieve(Context::Background(), std::vector<std::string>{"VirtualMachine"},
                         std::vector<std::string>{"name"}, mo::Destination::List(vms, &modesc::VirtualMachine)));
  EXPECT_EQ(Names(vms), (std::vector<std::string>{"vmA", "vmB", "vmC", "vmD", "vmE"}));

  // No type names: every managed entity, all properties; the view itself is not reported.
  std::vector<xml::Value> raw;
  ASSERT_TRUE(v.Retrieve(Context::Background(), {}, {}, mo::Destination::Contents(raw)));
  EXPECT_EQ(raw.size(), 5u);
  for (const xml::Value& c : raw) EXPECT_EQ(types::ObjectContent::ReadSlots(c).Obj.Type, "VirtualMachine");

  // Extra specs go first and are honoured: the datacenter view also reports hosts' names.
  ContainerView all = Container(inv->dc, {});
  std::vector<xml::Value> hosts;
  std::vector<types::PropertySpec> extra = {types::PropertySpec{.Type = "HostSystem", .All = std::nullopt, .PathSet = {"name"}}};
  ASSERT_TRUE(all.Retrieve(Context::Background(), std::vector<std::string>{"Datastore"},
                           std::vector<std::string>{"name"}, mo::Destination::List(hosts, &modesc::ManagedEntity), extra));
  EXPECT_EQ(Names(hosts), (std::vector<std::string>{"ds1", "ds2", "h1", "h2"}));

  ASSERT_TRUE(v.Destroy(Context::Background()));
  EXPECT_FALSE(v.Retrieve(Context::Background(), {}, {}, mo::Destination::Contents(raw)).has_value());
}

TEST_F(ViewTest, FindAndRetrieveWithFilter) {
  ContainerView v = Container(client->ServiceContent.RootFolder, {});
  // An empty filter finds every object that has a name, in answer order.
  std::vector<MOR> all = test::Must(v.Find(Context::Background(), std::vector<std::string>{"HostSystem"}, {}));
  EXPECT_EQ(all.size(), 2u);

  property::Filter f;
  f.Set("name", "vm[AB]");
  std::vector<MOR> ab = test::Must(v.Find(Context::Background(), std::vector<std::string>{"VirtualMachine"}, f));
  std::sort(ab.begin(), ab.end(), [](const MOR& a, const MOR& b) { return a.Value < b.Value; });
  std::vector<MOR> want = {inv->vmA, inv->vmB};
  std::sort(want.begin(), want.end(), [](const MOR& a, const MOR& b) { return a.Value < b.Value; });
  EXPECT_EQ(ab, want);

  property::Filter two;
  two.Set("name", "h1").Set("overallStatus", "nomatch");
  EXPECT_TRUE(test::Must(v.Find(Context::Background(), std::vector<std::string>{"HostSystem"}, two)).empty());
  EXPECT_EQ(test::Must(v.FindAny(Context::Background(), std::vector<std::string>{"HostSystem"}, two)),
            (std::vector<MOR>{inv->h1}));

  std::vector<xml::Value> vms;
  ASSERT_TRUE(v.RetrieveWithFilter(Context::Background(), std::vector<std::string>{"VirtualMachine"},
                                   std::vector<std::string>{"name", "parent"},
                                   mo::Destination::List(vms, &modesc::VirtualMachine), f));
  EXPECT_EQ(Names(vms), (std::vector<std::string>{"vmA", "vmB"}));

  property::Filter none;
  none.Set("name", "nothing-*");
  Status st = v.RetrieveWithFilter(Context::Background(), std::vector<std::string>{"VirtualMachine"},
                                   std::vector<std::string>{"name"}, mo::Destination::List(vms), none);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "object references is empty");
  (void)v.Destroy(Context::Background());
}

TEST_F(ViewTest, ListViewEdits) {
  ListView lv = test::Must(m.CreateListView(Context::Background(), {}));
  EXPECT_EQ(lv.Reference().Type, "ListView");
  EXPECT_TRUE(Members(lv).empty());
  std::vector<MOR> two = {inv->vmA, inv->h1};
  ASSERT_TRUE(lv.Add(Context::Background(), two));
  EXPECT_EQ(Members(lv), two);
  std::vector<MOR> one = {inv->vmA};
  ASSERT_TRUE(lv.Remove(Context::Background(), one));
  EXPECT_EQ(Members(lv), (std::vector<MOR>{inv->h1}));
  std::vector<MOR> reset = {inv->dc, inv->ds1};
  ASSERT_TRUE(lv.Reset(Context::Background(), reset));
  EXPECT_EQ(Members(lv), reset);

  ListView made = test::Must(m.CreateListView(Context::Background(), two));
  EXPECT_EQ(Members(made), two);
  ASSERT_TRUE(made.Destroy(Context::Background()));
  ASSERT_TRUE(lv.Destroy(Context::Background()));
  EXPECT_FALSE(lv.Add(Context::Background(), two).has_value());
}


TEST_F(ViewTest, TaskViewCollect) {
  object::Common folder(client, inv->f1);
  auto rename = [&](std::string name) { return test::Must(folder.Rename(Context::Background(), name)).Reference(); };
  auto task_refs = [](std::span<const types::TaskInfo> infos) {
    std::vector<MOR> out;
    for (const types::TaskInfo& i : infos) out.push_back(i.Task);
    return out;
  };

  // Without a watched entity only the listed tasks are watched; without Follow the first update
  // set with infos ends the call.
  MOR t1 = rename("f1-a");
  TaskView plain = test::Must(m.CreateTaskView(Context::Background()));
  ASSERT_TRUE(plain.View->Add(Context::Background(), std::vector<MOR>{t1}));
  std::vector<std::vector<MOR>> got;
  ASSERT_TRUE(plain.Collect(Context::Background(), [&](std::span<const types::TaskInfo> infos) {
    got.push_back(task_refs(infos));
  }));
  EXPECT_EQ(got, (std::vector<std::vector<MOR>>{{t1}}));
  EXPECT_EQ(Members(*plain.View), (std::vector<MOR>{t1}));  // no pruning without Follow

  // Watching the task manager (the simulator keeps recent tasks there): its recent tasks reset the list (nothing reported for that), the next
  // answer brings their infos.
  TaskView watched = test::Must(m.CreateTaskView(Context::Background(), client->ServiceContent.TaskManager));
  got.clear();
  ASSERT_TRUE(watched.Collect(Context::Background(), [&](std::span<const types::TaskInfo> infos) {
    got.push_back(task_refs(infos));
  }));
  EXPECT_EQ(got, (std::vector<std::vector<MOR>>{{t1}}));
  EXPECT_EQ(Members(*watched.View), (std::vector<MOR>{t1}));

  // With Follow a finished task is reported once and pruned; a later reset that brings it back
  // does not report it again. Collect then ends only by cancellation.
  TaskView follow = test::Must(m.CreateTaskView(Context::Background(), client->ServiceContent.TaskManager));
  follow.Follow = true;
  std::mutex mu;
  std::condition_variable cv;
  got.clear();
  auto [ctx, cancel] = zt::platform::context::WithCancel(Context::Background());
  Status st;
  std::thread t([&] {
    st = follow.Collect(ctx, [&](std::span<const types::TaskInfo> infos) {
      std::lock_guard l(mu);
      got.push_back(task_refs(infos));
      cv.notify_all();
    });
  });
  auto wait_for = [&](size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return got.size() >= n; });
  };
  ASSERT_TRUE(wait_for(1));
  MOR t2 = rename("f1-b");
  ASSERT_TRUE(wait_for(2));
  cancel();
  t.join();
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(errors::Is(st.error(), zt::platform::context::Canceled())) << st.error().Message();
  EXPECT_EQ(got, (std::vector<std::vector<MOR>>{{t1}, {t2}}));
  // t1 came back with the reset and was not reported again.
  std::vector<MOR> left = Members(*follow.View);
  EXPECT_NE(std::find(left.begin(), left.end(), t1), left.end());
}


TEST_F(ViewTest, ModelInventoryAndFollowingChanges) {
  test::TempDir dsroot;
  const std::string before = sim::DatastoreRoot();
  test::MustOk(sim::SetDatastoreRoot(dsroot.path().string()));
  sim::Model model = test::Must(sim::ParseModel(
      R"({"datacenters": [{"name": "M0", "datastores": 1, "clusters": [{"name": "C0", "hosts": 2, "vms": 10, "poweredOn": true}],
                          "hosts": [{"name": "edge", "vms": 2}]}]})"));
  auto built = sim::BuildModel(model);
  test::MustOk(sim::SetDatastoreRoot(before));
  ASSERT_TRUE(built.has_value()) << built.error().Message();

  MOR m0 = test::Must(ContainerView(Container(client->ServiceContent.RootFolder, {"Datacenter"}, false))
                          .Find(Context::Background(), std::vector<std::string>{"Datacenter"},
                                property::Filter().Set("name", "M0")))
               .at(0);
  ContainerView vms = Container(m0, {"VirtualMachine"});
  std::vector<xml::Value> recs;
  ASSERT_TRUE(vms.Retrieve(Context::Background(), std::vector<std::string>{"VirtualMachine"},
                           std::vector<std::string>{"name", "runtime.powerState"},
                           mo::Destination::List(recs, &modesc::VirtualMachine)));
  EXPECT_EQ(recs.size(), 12u);
  std::vector<MOR> on = test::Must(vms.Find(Context::Background(), std::vector<std::string>{"VirtualMachine"},
                                            property::Filter().Set("runtime.powerState", "poweredOn")));
  EXPECT_EQ(on.size(), 10u);  // the cluster's VMs; the standalone host's stay off

  // The view follows the inventory: a folder made after the view's creation is a member.
  ContainerView folders = Container(m0, {"Folder"});
  const size_t had = test::Must(folders.Find(Context::Background(), std::vector<std::string>{"Folder"}, {})).size();
  types::CreateFolder req;
  xml::Value dc = xml::Value::Zero(modesc::Datacenter);
  ASSERT_TRUE(folders.Properties(Context::Background(), m0, {"vmFolder"}, mo::Destination::Record(dc)));
  req.This = MOR::ReadSlots(*dc.FieldByName("VmFolder"));
  req.Name = "later";
  (void)test::Must(trel25::methods::CreateFolder(Context::Background(), *client, req.ToValue()));
  std::vector<MOR> now = test::Must(folders.Find(Context::Background(), std::vector<std::string>{"Folder"}, {}));
  EXPECT_EQ(now.size(), had + 1);
  std::vector<MOR> later = test::Must(folders.Find(Context::Background(), std::vector<std::string>{"Folder"},
                                                   property::Filter().Set("name", "later")));
  EXPECT_EQ(later.size(), 1u);
}

}  // namespace
}  // namespace view_test
}  // namespace zt::trelkit::view
