// Tasks that clients make and drive themselves (TaskManager.CreateTask, then the task's own
// calls through the project's task wrapper), as a property collector sees them.
#include <gtest/gtest.h>

#include "trelkit/object/task.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/updates_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {
namespace task_client_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using pctest::Obj;
using pctest::Paths;
using pctest::Spec;

const zt::Context kBg = zt::Context::Background();

class ClientTaskTest : public UpdatesTest {
 protected:
  Result<types::TaskInfo> Create(const MOR& obj, std::string typeId, bool cancelable, std::string initiatedBy = "") {
    types::CreateTask req;
    req.This = kTaskManagerRef;
    req.Obj = obj;
    req.TaskTypeId = std::move(typeId);
    req.InitiatedBy = std::move(initiatedBy);
    req.Cancelable = cancelable;
    req.ParentTaskKey = "task-parent";
    req.ActivationId = "act-1";
    ZT_TRY(xml::Value res, Call(mdesc::CreateTaskBody, req.ToValue()));
    return types::TaskInfo::ReadSlots(HeldOf(*res.FieldByName("Returnval")));
  }

  object::Task Wrap(const types::TaskInfo& info) const { return object::NewTask(client, info.Task); }

  // The task's info as the next update about it carries it (a test failure when none comes).
  types::TaskInfo NextInfo(const MOR& task) {
    std::optional<Change> c = AwaitChange(task, "info");
    if (!c || c->val == nullptr) {
      ADD_FAILURE() << "no info update of " << task.Value;
      return {};
    }
    return types::TaskInfo::ReadSlots(*c->val);
  }

  static types::LocalizedMethodFault Fault(const xml::TypeDescription& t) {
    types::LocalizedMethodFault f;
    f.Fault = xml::Value::Zero(t);
    f.LocalizedMessage = "it broke";
    return f;
  }
};

TEST_F(ClientTaskTest, MakerDrivesItsTaskAndCollectorsFollow) {
  types::TaskInfo info = test::Must(Create(kRootFolderRef, "zeltor.cluster.enable", true));
  EXPECT_EQ(info.State, "queued");
  EXPECT_EQ(info.DescriptionId, "zeltor.cluster.enable");
  EXPECT_EQ(info.Entity, kRootFolderRef);
  EXPECT_EQ(info.EntityName, "Datacenters");
  EXPECT_TRUE(info.Cancelable);
  EXPECT_EQ(info.ParentTaskKey, "task-parent");
  EXPECT_EQ(info.ActivationId, "act-1");
  EXPECT_EQ(info.Key, info.Task.Value);
  // Without initiatedBy the reason names the caller's user.
  EXPECT_EQ(Text(HeldOf(info.Reason), "UserName"), svc->Credentials().Username);
  EXPECT_EQ(Text(HeldOf(test::Must(Create(kRootFolderRef, "zeltor.other", false, "ops")).Reason), "UserName"), "ops");

  test::Must(NewFilter(Spec({Paths("Task", {"info"}), Paths("TaskManager", {"recentTask"})},
                            {Obj(info.Task), Obj(kTaskManagerRef)})));
  std::optional<xml::Value> first = test::Must(Next());
  ASSERT_TRUE(first);
  std::optional<Change> recent = ChangeNamed(*first, kTaskManagerRef, "recentTask");
  ASSERT_TRUE(recent && recent->val != nullptr);
  bool listed = false;
  for (const xml::Value& r : recent->val->FieldByName("ManagedObjectReference")->Items()) {
    listed = listed || MOR::ReadSlots(r) == info.Task;
  }
  EXPECT_TRUE(listed) << "recentTask lacks " << info.Task.Value;
  ASSERT_TRUE(ChangeNamed(*first, info.Task, "info"));

  object::Task t = Wrap(info);
  // Progress is for running tasks only.
  auto early = t.UpdateProgress(kBg, 10);
  ASSERT_FALSE(early);
  EXPECT_TRUE(trel25::soap::IsFault(early.error(), tdesc::InvalidState)) << early.error().Message();

  test::MustOk(t.SetState(kBg, "running", std::nullopt, std::nullopt));
  types::TaskInfo running = NextInfo(info.Task);
  EXPECT_EQ(running.State, "running");
  EXPECT_TRUE(running.StartTime.has_value());

  test::MustOk(t.UpdateProgress(kBg, 40));
  EXPECT_EQ(NextInfo(info.Task).Progress, 40);

  types::LocalizableMessage msg;
  msg.Key = "zeltor.step.copy";
  msg.Message = "copying";
  test::MustOk(t.SetDescription(kBg, msg));
  types::TaskInfo described = NextInfo(info.Task);
  ASSERT_TRUE(described.Description.has_value());
  EXPECT_EQ(described.Description->Key, "zeltor.step.copy");

  test::MustOk(t.SetState(kBg, "success", xml::Value::OfStr(xml::stringType, "done"), std::nullopt));
  types::TaskInfo done = NextInfo(info.Task);
  EXPECT_EQ(done.State, "success");
  EXPECT_EQ(HeldOf(done.Result).Str(), "done");
  EXPECT_TRUE(done.CompleteTime.has_value());
  EXPECT_EQ(done.StartTime, running.StartTime);  // a start is stamped once

  // An ended task takes no more changes.
  for (Status st : {t.SetState(kBg, "running", std::nullopt, std::nullopt), t.UpdateProgress(kBg, 50),
                    t.SetDescription(kBg, msg)}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::InvalidState)) << st.error().Message();
  }
}

TEST_F(ClientTaskTest, CancelErrorsAndRefusals) {
  // CreateTask on an object that is not there.
  auto missing = Create(MOR{"VirtualMachine", "vm-none"}, "zeltor.x", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(trel25::soap::IsFault(missing.error(), tdesc::ManagedObjectNotFound));

  // A task that is not cancelable cannot be cancelled.
  object::Task fixed = Wrap(test::Must(Create(kRootFolderRef, "zeltor.fixed", false)));
  Status st = fixed.Cancel(kBg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::NotSupported)) << st.error().Message();

  // A cancelable one is marked cancelled and its maker ends it in error.
  object::Task t = Wrap(test::Must(Create(kRootFolderRef, "zeltor.long", true)));
  test::MustOk(t.SetState(kBg, "running", std::nullopt, std::nullopt));
  auto outOfRange = t.UpdateProgress(kBg, 101);
  ASSERT_FALSE(outOfRange);
  EXPECT_TRUE(trel25::soap::IsFault(outOfRange.error(), tdesc::OutOfBounds)) << outOfRange.error().Message();
  test::MustOk(t.Cancel(kBg));
  auto sim = std::dynamic_pointer_cast<Task>(Map().Get(t.Reference()));
  ASSERT_TRUE(sim);
  EXPECT_TRUE(sim->Info().Cancelled);
  test::MustOk(t.SetState(kBg, "error", std::nullopt, Fault(tdesc::RequestCanceled)));
  // The project's wait reads the ended task and gives the fault the maker set.
  auto waited = t.WaitForResult(kBg);
  ASSERT_FALSE(waited);
  types::TaskInfo ended = sim->Info();
  EXPECT_EQ(ended.State, "error");
  ASSERT_TRUE(ended.Error.has_value());
  EXPECT_EQ(HeldOf(ended.Error->Fault).Type()->name, std::string_view("RequestCanceled"));
  st = t.Cancel(kBg);
  ASSERT_FALSE(st);
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::InvalidState)) << st.error().Message();

  // A state outside the four is refused.
  object::Task other = Wrap(test::Must(Create(kRootFolderRef, "zeltor.other", false)));
  st = other.SetState(kBg, "paused", std::nullopt, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::InvalidArgument)) << st.error().Message();

  // A task that left the registry is not found any more.
  Map().Remove(nullptr, other.Reference());
  st = other.SetState(kBg, "running", std::nullopt, std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::ManagedObjectNotFound)) << st.error().Message();
}

}  // namespace
}  // namespace task_client_test
}  // namespace zt::trelkit::simulator
