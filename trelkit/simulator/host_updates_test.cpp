// What collectors watching hosts through a container view learn: maintenance mode, connection
// state and renames, each as the host methods of the project's wrappers change them.
#include <gtest/gtest.h>

#include "trelkit/object/host_system.h"
#include "trelkit/simulator/host_managers_test.h"
#include "trelkit/simulator/updates_test.h"
#include "trelkit/view/view.h"

namespace zt::trelkit::simulator {
namespace host_updates_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using pctest::Obj;
using pctest::Paths;
using pctest::Spec;
using pctest::Traversal;

const zt::Context kBg = zt::Context::Background();

class HostUpdatesTest : public Watching<hosttest::HostManagersTest> {
 protected:
  // The change named name of the host's next update that carries one (a test failure when none).
  const xml::Value* Awaited(const MOR& host, std::string_view name) {
    std::optional<Change> c = AwaitChange(host, name);
    if (!c) {
      ADD_FAILURE() << "no update of " << name;
      return nullptr;
    }
    EXPECT_EQ(c->kind, "modify") << name;
    EXPECT_EQ(c->op, "assign") << name;
    return c->val;
  }
  static void Done(Result<object::Task> t) {
    ASSERT_TRUE(t) << t.error().Message();
    auto info = t->WaitForResult(kBg);
    ASSERT_TRUE(info) << info.error().Message();
  }
};

TEST_F(HostUpdatesTest, MaintenanceConnectionAndRenameReachAViewsCollector) {
  hosttest::TestHost h = AddHost("watch-1.zeltor.test");
  view::Manager views = view::NewManager(client);
  const std::string kinds[] = {"HostSystem"};
  view::ContainerView cv = test::Must(views.CreateContainerView(kBg, kRootFolderRef, kinds, true));
  test::Must(NewFilter(Spec({Paths("HostSystem", {"name", "summary.config.name", "runtime.inMaintenanceMode",
                                                  "runtime.connectionState", "summary.runtime"})},
                            {Obj(cv.Reference(), {Traversal("view", "ContainerView", "view")}, true)})));
  std::optional<xml::Value> first = test::Must(Next());
  ASSERT_TRUE(first);
  std::vector<Change> entered = ChangesOf(*first, h.ref);
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered.front().kind, "enter");

  object::HostSystem host(client, h.ref);
  Done(host.EnterMaintenanceMode(kBg, 0, false));
  const xml::Value* mm = Awaited(h.ref, "runtime.inMaintenanceMode");
  ASSERT_NE(mm, nullptr);
  EXPECT_TRUE(mm->Bool());
  // The summary's copy moves with it.
  const Change* summary = nullptr;
  for (const Change& c : ChangesOf(kept.back(), h.ref)) {
    if (c.name == "summary.runtime") summary = &c;
  }
  ASSERT_NE(summary, nullptr);
  ASSERT_NE(summary->val, nullptr);
  EXPECT_TRUE(Field(*summary->val, "InMaintenanceMode")->Bool());

  Done(host.Disconnect(kBg));
  const xml::Value* state = Awaited(h.ref, "runtime.connectionState");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Str(), "disconnected");
  Done(host.Reconnect(kBg));
  state = Awaited(h.ref, "runtime.connectionState");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Str(), "connected");

  Done(host.Rename(kBg, "watch-2.zeltor.test"));
  const xml::Value* name = Awaited(h.ref, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Str(), "watch-2.zeltor.test");
  std::optional<Change> configName = ChangeNamed(kept.back(), h.ref, "summary.config.name");
  ASSERT_TRUE(configName && configName->val != nullptr);
  EXPECT_EQ(configName->val->Str(), "watch-2.zeltor.test");

  Done(host.ExitMaintenanceMode(kBg, 0));
  mm = Awaited(h.ref, "runtime.inMaintenanceMode");
  ASSERT_NE(mm, nullptr);
  EXPECT_FALSE(mm->Bool());
}

}  // namespace
}  // namespace host_updates_test
}  // namespace zt::trelkit::simulator
