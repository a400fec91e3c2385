#include "trelkit/simulator/folder.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "trelkit/session/manager.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace folder_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace methods = ::zt::trelkit::trel25::methods;

// Folders driven by the project's SOAP client over HTTPS, logged in.
class FolderTest : public LoggedInTest {
 protected:
  Result<MOR> CreateFolder(const MOR& parent, std::string name) {
    types::CreateFolder req{.This = parent, .Name = std::move(name)};
    ZT_TRY(xml::Value res, methods::CreateFolder(zt::Context::Background(), *client, req.ToValue()));
    return RefField(res, "Returnval");
  }

  // Calls a task method and waits for its task; gives the task's info.
  template <class Call>
  types::TaskInfo RunTask(Call call) {
    return TaskOf(call());
  }

  types::TaskInfo Rename(const MOR& obj, std::string name) {
    return RunTask([&] {
      xml::Value req = xml::Value::Zero(tdesc::Rename_Task);
      SetRefField(req, "This", obj);
      req.FieldByName("NewName")->SetStr(name);
      return methods::Rename_Task(zt::Context::Background(), *client, req);
    });
  }

  types::TaskInfo Destroy(const MOR& obj) {
    return RunTask([&] {
      xml::Value req = xml::Value::Zero(tdesc::Destroy_Task);
      SetRefField(req, "This", obj);
      return methods::Destroy_Task(zt::Context::Background(), *client, req);
    });
  }

  types::TaskInfo Move(const MOR& into, std::vector<MOR> list) {
    return RunTask([&] {
      xml::Value req = xml::Value::Zero(tdesc::MoveIntoFolder_Task);
      SetRefField(req, "This", into);
      SetRefList(req, "List", list);
      return methods::MoveIntoFolder_Task(zt::Context::Background(), *client, req);
    });
  }

  static std::vector<MOR> Children(const MOR& folder) { return RefList(Map().Get(folder)->Mo(), "ChildEntity"); }
  static std::string Name(const MOR& obj) { return Text(Map().Get(obj)->Mo(), "Name"); }

};

TEST_F(FolderTest, CreateFolderLinksTheChildAndRefusesDuplicatesAndUnsupportedTypes) {
  MOR a = test::Must(CreateFolder(kRootFolderRef, "a"));
  EXPECT_EQ(a.Type, "Folder");
  EXPECT_TRUE(a.Value.starts_with("group-")) << a.Value;
  EXPECT_EQ(Children(kRootFolderRef), std::vector<MOR>{a});
  ObjectPtr made = Map().Get(a);
  EXPECT_EQ(*Parent(*made), kRootFolderRef);
  EXPECT_EQ(TextList(made->Mo(), "ChildType"), (std::vector<std::string>{"Folder", "Datacenter"}));

  auto dup = CreateFolder(kRootFolderRef, "a");
  ASSERT_FALSE(dup.has_value());
  ASSERT_TRUE(trel25::soap::IsFault(dup.error(), tdesc::DuplicateName)) << dup.error().Message();
  const xml::Value* detail = trel25::soap::TrelxFault(*trel25::soap::ToSoapFault(dup.error()));
  const xml::Value* rec = detail->kind() == xml::Kind::kPtr ? detail->Elem() : detail;
  EXPECT_EQ(RefField(*rec, "Object"), kRootFolderRef);  // the folder, not the existing child
  EXPECT_EQ(Text(*rec, "Name"), "a");

  auto vms = Folder::New("vms", {"VirtualMachine"});
  auto ctx = Context::New();
  folderPutChild(*ctx, *Map().Get(kRootFolderRef), vms);
  auto refused = CreateFolder(vms->Reference(), "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(refused.error(), tdesc::NotSupported));
  EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(refused.error())),
            vms->Reference().String() + " supports types: []string{\"VirtualMachine\"}");
}

TEST_F(FolderTest, RenameChecksTheSiblingsAndReportsThroughTheTask) {
  MOR a = test::Must(CreateFolder(kRootFolderRef, "a"));
  MOR b = test::Must(CreateFolder(kRootFolderRef, "b"));
  types::TaskInfo ok = Rename(a, "c");
  EXPECT_EQ(ok.State, "success");
  EXPECT_EQ(ok.Name, "Rename");
  EXPECT_EQ(ok.DescriptionId, "Folder.rename");
  EXPECT_EQ(ok.EntityName, a.Value);
  EXPECT_EQ(Name(a), "c");
  for (std::string taken : {"b", "c"}) {  // a sibling's name, and its own
    types::TaskInfo bad = Rename(a, taken);
    EXPECT_EQ(bad.State, "error") << taken;
    ASSERT_TRUE(bad.Error.has_value());
    EXPECT_EQ(bad.Error->LocalizedMessage, "*types.InvalidArgument");
    EXPECT_EQ(Text(HeldOf(bad.Error->Fault), "InvalidProperty"), "name");
  }
  EXPECT_EQ(Name(a), "c");
  EXPECT_EQ(Name(b), "b");
  // The root folder has no parent folder: no check.
  EXPECT_EQ(Rename(kRootFolderRef, "top").State, "success");
}

TEST_F(FolderTest, DestroyRemovesTheFolderAndWhatItHolds) {
  MOR a = test::Must(CreateFolder(kRootFolderRef, "a"));
  MOR inner = test::Must(CreateFolder(a, "inner"));
  MOR keep = test::Must(CreateFolder(kRootFolderRef, "keep"));
  types::TaskInfo info = Destroy(a);
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(info.Name, "Destroy");
  EXPECT_EQ(Map().Get(a), nullptr);
  EXPECT_EQ(Map().Get(inner), nullptr);
  EXPECT_EQ(Children(kRootFolderRef), std::vector<MOR>{keep});
  // The root folder stays.
  types::TaskInfo root = Destroy(kRootFolderRef);
  EXPECT_EQ(root.State, "error");
  EXPECT_NE(Map().Get(kRootFolderRef), nullptr);
}

TEST_F(FolderTest, MoveIntoFolderRelinksEntitiesAndRefusesWhatDoesNotFit) {
  MOR a = test::Must(CreateFolder(kRootFolderRef, "a"));
  MOR b = test::Must(CreateFolder(kRootFolderRef, "b"));
  MOR c = test::Must(CreateFolder(kRootFolderRef, "c"));
  EXPECT_EQ(Move(b, {a}).State, "success");
  EXPECT_EQ(Children(kRootFolderRef), (std::vector<MOR>{b, c}));
  EXPECT_EQ(Children(b), std::vector<MOR>{a});
  EXPECT_EQ(*Parent(*Map().Get(a)), b);
  // Moving into the folder that holds it puts it at the end.
  EXPECT_EQ(Move(kRootFolderRef, {b}).State, "success");
  EXPECT_EQ(Children(kRootFolderRef), (std::vector<MOR>{c, b}));
  // A folder that takes no folders, and a folder into one below itself.
  auto vms = Folder::New("vms", {"VirtualMachine"});
  auto ctx = Context::New();
  folderPutChild(*ctx, *Map().Get(kRootFolderRef), vms);
  types::TaskInfo refused = Move(vms->Reference(), {c});
  EXPECT_EQ(refused.State, "error");
  EXPECT_EQ(refused.Error->LocalizedMessage, "*types.NotSupported");
  types::TaskInfo cycle = Move(a, {b});
  EXPECT_EQ(cycle.State, "error");
  EXPECT_EQ(Children(b), std::vector<MOR>{a});
  EXPECT_EQ(Children(kRootFolderRef), (std::vector<MOR>{c, b, vms->Reference()}));
}

}  // namespace
}  // namespace folder_test
}  // namespace zt::trelkit::simulator

namespace zt::trelkit::simulator {
namespace folder_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

TEST_F(FolderTest, ConcurrentCallsOnOneFolderFromManySessionsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto c = NewSoapClient();
      auto m = LoginSession(c);
      if (!m) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        types::CreateFolder req{.This = kRootFolderRef, .Name = "f" + std::to_string(t) + "-" + std::to_string(i)};
        if (!methods::CreateFolder(zt::Context::Background(), *c, req.ToValue())) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<MOR> children = Children(kRootFolderRef);
  EXPECT_EQ(children.size(), static_cast<size_t>(kThreads * kEach));
  std::set<MOR, decltype([](const MOR& a, const MOR& b) { return a.Value < b.Value; })> unique(children.begin(),
                                                                                              children.end());
  EXPECT_EQ(unique.size(), children.size());
}

}  // namespace
}  // namespace folder_test
}  // namespace zt::trelkit::simulator
