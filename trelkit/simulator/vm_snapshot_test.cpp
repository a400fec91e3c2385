#include "trelkit/simulator/vm_snapshot.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/object/virtual_machine.h"
#include "trelkit/simulator/vm_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {
namespace vm_snapshot_test {
namespace {

using vmtest::OneVmTest;
namespace tdesc = vmtest::tdesc;

class VmSnapshotTest : public OneVmTest {
 protected:
  void SetUp() override {
    OneVmTest::SetUp();
    wrapper = object::NewVirtualMachine(client, vm);
  }

  // Takes a snapshot through the wrapper; its reference.
  MOR Snap(const std::string& name) {
    object::Task t = test::Must(wrapper.CreateSnapshot(bg, name, "about " + name, false, false));
    types::TaskInfo info = test::Must(t.WaitForResult(bg, std::span<const trel25::progress::SinkerPtr>()));
    return MOR::ReadSlots(HeldOf(info.Result));
  }
  void Wait(Result<object::Task> t) { test::MustOk(test::Must(std::move(t)).Wait(bg)); }

  // The tree as "name(child,child)" texts of the root list, and the current snapshot's name.
  static std::string Tree(const std::vector<xml::Value>& list) {
    std::string out;
    for (const xml::Value& item : list) {
      const xml::Value& node = HeldOf(item).IsValid() ? HeldOf(item) : item;
      if (!out.empty()) out += ",";
      out += Text(node, "Name");
      const auto& children = node.FieldByName("ChildSnapshotList")->Items();
      if (!children.empty()) out += "(" + Tree(children) + ")";
    }
    return out;
  }
  std::string Tree() const {
    const xml::Value* info = HeldField(Mo(vm), "Snapshot");
    return info == nullptr ? "none" : Tree(info->FieldByName("RootSnapshotList")->Items());
  }
  MOR Current() const {
    const xml::Value* info = HeldField(Mo(vm), "Snapshot");
    return info == nullptr ? MOR{} : RefField(*info, "CurrentSnapshot");
  }
  std::vector<std::string> SnapshotFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(DsDir() / "vm1")) {
      if (e.path().extension() == ".snpd") out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  const zt::Context bg = zt::Context::Background();
  object::VirtualMachine wrapper;
};

// The tree grows below the current snapshot, reverting moves the marker only, and each snapshot
// has its data file and layout entries.
TEST_F(VmSnapshotTest, TreeFilesAndRevert) {
  MOR a = Snap("a");
  EXPECT_EQ(Tree(), "a");
  EXPECT_EQ(Current(), a);
  EXPECT_EQ(SnapshotFiles(), std::vector<std::string>{"vm1-Snapshot1.snpd"});
  const xml::Value* info = HeldField(Mo(vm), "Snapshot");
  const xml::Value& root = info->FieldByName("RootSnapshotList")->Items()[0];
  EXPECT_EQ(root.FieldByName("Id")->Int(), 1);
  EXPECT_EQ(Text(root, "State"), "poweredOff");

  MOR b = Snap("b");
  EXPECT_EQ(Tree(), "a(b)");
  EXPECT_EQ(RefList(Map().Get(a)->Mo(), "ChildSnapshot"), std::vector<MOR>{b});
  Wait(wrapper.RevertToSnapshot(bg, "a", true));
  EXPECT_EQ(Current(), a);
  EXPECT_EQ(textAt(Mo(vm), {"Runtime", "PowerState"}), "poweredOff");
  Snap("c");
  EXPECT_EQ(Tree(), "a(b,c)");
  EXPECT_EQ(test::Must(wrapper.FindSnapshot(bg, "a/c")).Value, Current().Value);

  EXPECT_EQ(SnapshotFiles(), (std::vector<std::string>{"vm1-Snapshot1.snpd", "vm1-Snapshot2.snpd", "vm1-Snapshot3.snpd"}));
  EXPECT_EQ(Mo(vm).FieldByName("Layout")->Elem()->FieldByName("Snapshot")->Items().size(), 3u);
  size_t withData = 0;
  for (const xml::Value& s : HeldField(Mo(vm), "LayoutEx")->FieldByName("Snapshot")->Items()) {
    EXPECT_EQ(s.FieldByName("MemoryKey")->Int(), -1);
    ++withData;
  }
  EXPECT_EQ(withData, 3u);
}

// Removal: a middle snapshot's children take its place; removing the current one makes its
// parent current; the last removal unsets the property; ids are never reused.
TEST_F(VmSnapshotTest, RemoveAndRemoveAll) {
  MOR a = Snap("a");
  MOR b = Snap("b");
  Snap("c");  // a(b(c))
  Wait(wrapper.RemoveSnapshot(bg, "b", false));
  EXPECT_EQ(Tree(), "a(c)");
  EXPECT_FALSE(Map().Get(b));
  EXPECT_EQ(SnapshotFiles(), (std::vector<std::string>{"vm1-Snapshot1.snpd", "vm1-Snapshot3.snpd"}));
  Wait(wrapper.RemoveSnapshot(bg, "c", false));
  EXPECT_EQ(Current(), a);
  Snap("d");
  Wait(wrapper.RemoveSnapshot(bg, "a", true));  // with its subtree
  EXPECT_EQ(Tree(), "none");
  EXPECT_TRUE(Current().Value.empty());

  Snap("e");
  Snap("f");
  Wait(wrapper.RemoveAllSnapshot(bg));
  EXPECT_EQ(Tree(), "none");
  EXPECT_EQ(SnapshotFiles(), std::vector<std::string>{});
  EXPECT_EQ(HeldField(Mo(vm), "LayoutEx")->FieldByName("Snapshot")->Items().size(), 0u);

  Snap("g");
  const xml::Value* info = HeldField(Mo(vm), "Snapshot");
  EXPECT_EQ(info->FieldByName("RootSnapshotList")->Items()[0].FieldByName("Id")->Int(), 7);
  EXPECT_EQ(SnapshotFiles(), std::vector<std::string>{"vm1-Snapshot1.snpd"});
}

TEST_F(VmSnapshotTest, RevertToCurrentNeedsASnapshot) {
  auto refused = wrapper.RevertToCurrentSnapshot(bg, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::NotFound));
  EXPECT_NE(refused.error().Message().find("snapshot not found"), std::string::npos);
  Snap("a");
  Wait(wrapper.RevertToCurrentSnapshot(bg, true));
}

TEST(SnapshotTree, HelpersOverNestedLists) {
  auto node = [](const char* value, std::vector<xml::Value> children) {
    xml::Value n = xml::Value::Zero(tdesc::VirtualMachineSnapshotTree);
    SetRefField(n, "Snapshot", MOR{"VirtualMachineSnapshot", value});
    n.FieldByName("ChildSnapshotList")->MutableItems() = std::move(children);
    return n;
  };
  auto ref = [](const char* v) { return MOR{"VirtualMachineSnapshot", v}; };
  std::vector<xml::Value> tree = {node("a", {node("b", {node("c", {})}), node("d", {})}), node("e", {})};
  EXPECT_EQ(allSnapshotsInTree(tree), (std::vector<MOR>{ref("a"), ref("b"), ref("c"), ref("d"), ref("e")}));
  EXPECT_EQ(findParentSnapshotInTree(tree, ref("c")), ref("b"));
  EXPECT_EQ(findParentSnapshotInTree(tree, ref("d")), ref("a"));
  EXPECT_FALSE(findParentSnapshotInTree(tree, ref("e")));
  EXPECT_NE(findSnapshotInTree(tree, ref("d")), nullptr);
  EXPECT_EQ(findSnapshotInTree(tree, ref("x")), nullptr);
  EXPECT_EQ(allSnapshotsInTree(removeSnapshotInTree(tree, ref("b"), false)),
            (std::vector<MOR>{ref("a"), ref("c"), ref("d"), ref("e")}));
  EXPECT_EQ(allSnapshotsInTree(removeSnapshotInTree(tree, ref("a"), true)), std::vector<MOR>{ref("e")});
  EXPECT_EQ(allSnapshotsInTree(tree).size(), 5u);  // the input is left as it was
}

}  // namespace
}  // namespace vm_snapshot_test
}  // namespace zt::trelkit::simulator
