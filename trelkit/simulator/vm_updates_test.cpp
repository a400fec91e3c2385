// A VM property that becomes unset reaches a collector as a change without value: the VM's
// snapshot information, absent, then set by a snapshot, then gone with the last one. (The VM
// fixture has a Spec of its own: the filter spec is pctest::Spec.)
#include <gtest/gtest.h>

#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/updates_test.h"
#include "trelkit/simulator/vm_test.h"

namespace zt::trelkit::simulator {
namespace vm_updates_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

using pctest::Obj;
using pctest::Paths;

class VmUpdatesTest : public Watching<vmtest::OneVmTest> {};

TEST_F(VmUpdatesTest, SnapshotInfoComesSetAndUnset) {
  const zt::Context bg = zt::Context::Background();
  object::VirtualMachine wrapper = object::NewVirtualMachine(client, vm);
  test::Must(NewFilter(pctest::Spec({Paths("VirtualMachine", {"snapshot", "name"})}, {Obj(vm)})));
  std::optional<xml::Value> first = test::Must(Next());
  ASSERT_TRUE(first);
  std::optional<Change> entered = ChangeNamed(*first, vm, "snapshot");
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->kind, "enter");
  EXPECT_EQ(entered->op, "assign");
  EXPECT_EQ(entered->val, nullptr);  // no snapshot yet: no value

  test::MustOk(test::Must(wrapper.CreateSnapshot(bg, "s1", "", false, false)).Wait(bg));
  std::optional<Change> set = AwaitChange(vm, "snapshot");
  ASSERT_TRUE(set);
  ASSERT_NE(set->val, nullptr);
  EXPECT_EQ(set->val->FieldByName("RootSnapshotList")->Items().size(), 1u);

  test::MustOk(test::Must(wrapper.RemoveAllSnapshot(bg)).Wait(bg));
  std::optional<Change> unset = AwaitChange(vm, "snapshot");
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->kind, "modify");
  EXPECT_EQ(unset->op, "assign");
  EXPECT_EQ(unset->val, nullptr);
}

}  // namespace
}  // namespace vm_updates_test
}  // namespace zt::trelkit::simulator
