#include "trelkit/object/task.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/context.h"
#include "testing/soappeer/soappeer.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/progress/sink_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::object {
namespace task_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;

using Sink = ::zt::trelkit::trel25::progress::testsink::Sink;

// Tasks of the simulator, made in process on the root folder and waited for over HTTPS.
class TaskTest : public sim::LoggedInTest {
 protected:
  // A task whose body runs until release is ready (at most the test deadline), then ends with
  // fault (none: success).
  Task Start(std::shared_future<void> release, xml::Value fault = {}) {
    auto t = sim::CreateTask(sim::kRootFolderRef, "hold", [release, fault](sim::Task&) {
      (void)release.wait_for(test::kEventuallyDeadline);
      return sim::TaskOutcome{{}, fault};
    });
    runner = sim::Context::New();
    t->Run(*runner);
    held.push_back(t);
    return NewTask(client, t->Reference());
  }

  static std::shared_future<void> Released() {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
  }

  void TearDown() override {
    for (auto& t : held)
      t->Wait();
    LoggedInTest::TearDown();
  }

  std::shared_ptr<sim::Context> runner;
  std::vector<std::shared_ptr<sim::Task>> held;
};

TEST_F(TaskTest, OnlyASingleSinkGetsReports) {
  Task t = Start(Released());

  types::TaskInfo info = test::Must(t.WaitForResult(Context::Background()));
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(info.Task, t.Reference());
  test::MustOk(t.Wait(Context::Background()));

  Sink one;
  info = test::Must(t.WaitForResult(Context::Background(), one.sinker));
  EXPECT_EQ(info.State, "success");
  std::vector<progress::ReportPtr> reports = one.Drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0]->Error().has_value());
  EXPECT_EQ(reports[0]->Detail(), "");

  // Two sinks: neither is asked for its queue, so neither gets anything nor is closed.
  Sink a, b;
  std::vector<progress::SinkerPtr> two = {a.sinker, b.sinker};
  info = test::Must(t.WaitForResult(Context::Background(), two));
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(*a.asked, 0);
  EXPECT_EQ(*b.asked, 0);
  EXPECT_FALSE(a.q->IsClosed());
  EXPECT_FALSE(b.q->IsClosed());
}

TEST_F(TaskTest, AFailedTaskGivesItsFinalInfoWithTheFault) {
  xml::Value fault = xml::Value::Zero(tdesc::InvalidArgument);
  fault.FieldByName("InvalidProperty")->SetStr("name");
  Task t = Start(Released(), fault);
  Sink s;
  // Read while waiting: a running report the wait offered would hold the final one otherwise.
  std::vector<progress::ReportPtr> reports;
  std::thread reader([&] { reports = s.Drain(); });
  Result<types::TaskInfo> got = t.WaitForResult(Context::Background(), s.sinker);
  reader.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "*types.InvalidArgument");  // the fault's localized message
  const task::Error* e = errors::As<task::Error>(got.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Info.State, "error");
  EXPECT_EQ(e->Info.Task, t.Reference());
  ASSERT_TRUE(e->Info.Error.has_value());
  EXPECT_EQ(trel25::soap::RecordTypeName(e->Fault()), "InvalidArgument");
  ASSERT_FALSE(reports.empty());
  ASSERT_TRUE(reports.back()->Error().has_value());
  EXPECT_EQ(reports.back()->Error()->Message(), "*types.InvalidArgument");

  Status st = t.Wait(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(errors::As<task::Error>(st.error()), nullptr);
}

TEST_F(TaskTest, AWaitCancelledBeforeTheEndIsACancellationErrorAndClosesTheSink) {
  std::promise<void> release;
  Task t = Start(release.get_future().share());
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  Sink s;
  Result<types::TaskInfo> got;
  std::thread waiter([&, ctx = ctx] { got = t.WaitForResult(ctx, s.sinker); });
  // The first report (the task running) shows the wait has started; then it is cancelled.
  auto [dctx, dcancel] = context::WithTimeout(Context::Background(), test::kEventuallyDeadline);
  auto first = s.q->Pop(dctx);
  dcancel();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE((*first)->Error().has_value());
  cancel();
  waiter.join();
  ASSERT_FALSE(got.has_value()) << "state " << got->State;
  EXPECT_TRUE(errors::Is(got.error(), context::Canceled())) << got.error().Message();
  EXPECT_EQ(errors::As<task::Error>(got.error()), nullptr);
  s.Drain();  // closed on this path too
  release.set_value();

  // The task itself ran on; a new wait sees its end.
  EXPECT_EQ(test::Must(t.WaitForResult(Context::Background())).State, "success");
}

TEST_F(TaskTest, AWaitForATaskTheServerLacksGivesItsFaultAndClosesTheSink) {
  Task gone = NewTask(client, {"Task", "task-none"});
  Sink s;
  Result<types::TaskInfo> got = gone.WaitForResult(Context::Background(), s.sinker);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(got.error(), tdesc::ManagedObjectNotFound)) << got.error().Message();
  EXPECT_TRUE(s.Drain().empty());
}

// The calls that drive a task the caller created: not served by the simulator, so checked on
// the scripted peer for their request bodies.
class TaskPeerTest : public peertest::WrapperPeerTest {
 protected:
  void SetUp() override {
    WrapperPeerTest::SetUp();
    t = NewTask(c, {"Task", "task-31"});
  }

  Task t;
};

TEST_F(TaskPeerTest, CancelAndDescriptionAddressTheTask) {
  Answer("CancelTask");
  test::MustOk(t.Cancel(Context::Background()));
  EXPECT_NE(
      LastBody().find("<CancelTask xmlns=\"urn:trel25\"><_this type=\"Task\">task-31</_this></CancelTask>"),
      std::string::npos)
      << LastBody();

  Answer("SetTaskDescription");
  types::LocalizableMessage msg;
  msg.Key = "com.example.step";
  msg.Message = "Copying disks";
  test::MustOk(t.SetDescription(Context::Background(), msg));
  EXPECT_NE(LastBody().find("<_this type=\"Task\">task-31</_this><description><key>com.example.step</key>"),
            std::string::npos)
      << LastBody();
  EXPECT_NE(LastBody().find("<message>Copying disks</message></description>"), std::string::npos)
      << LastBody();

  peer_->Expect(peer::Call("CancelTask", peer::FaultReply({.string = "not cancelable",
                                                           .detail = peer::FaultDetail("InvalidState")})));
  Status st = t.Cancel(Context::Background());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::InvalidState)) << st.error().Message();
}

TEST_F(TaskPeerTest, UpdateProgressSendsTheLow32BitsSigned) {
  struct Case {
    std::int64_t percent;
    std::string sent;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-1, "-1"},
      {(std::int64_t{1} << 32) + 7, "7"},
      {std::int64_t{0x80000000}, "-2147483648"},
      {std::int64_t{0x7fffffff}, "2147483647"},
  };
  for (const Case& tc : cases) {
    Answer("UpdateProgress");
    test::MustOk(t.UpdateProgress(Context::Background(), tc.percent));
    EXPECT_NE(LastBody().find("<percentDone>" + tc.sent + "</percentDone>"), std::string::npos)
        << tc.percent << ": " << LastBody();
  }
}

TEST_F(TaskPeerTest, SetStateLeavesOutWhatIsAbsent) {
  Answer("SetTaskState");
  test::MustOk(t.SetState(Context::Background(), "running", std::nullopt, std::nullopt));
  std::string body = LastBody();
  EXPECT_NE(body.find("<_this type=\"Task\">task-31</_this><state>running</state></SetTaskState>"),
            std::string::npos)
      << body;

  Answer("SetTaskState");
  types::LocalizedMethodFault lmf;
  lmf.Fault = xml::Value::Zero(tdesc::InvalidArgument);
  lmf.Fault.FieldByName("InvalidProperty")->SetStr("spec");
  lmf.LocalizedMessage = "bad spec";
  MOR made{"VirtualMachine", "vm-8"};
  test::MustOk(t.SetState(Context::Background(), "error", made.ToValue(), lmf));
  body = LastBody();
  EXPECT_NE(body.find("<state>error</state><result "), std::string::npos) << body;
  EXPECT_NE(body.find(":type=\"ManagedObjectReference\" type=\"VirtualMachine\">vm-8</result><fault>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(":type=\"InvalidArgument\"><invalidProperty>spec</invalidProperty></fault>"
                      "<localizedMessage>bad spec</localizedMessage></fault></SetTaskState>"),
            std::string::npos)
      << body;
}

}  // namespace
}  // namespace task_test
}  // namespace zt::trelkit::object
