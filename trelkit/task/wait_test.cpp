#include "trelkit/task/wait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/soappeer/soappeer.h"
#include "trelkit/property/recorder_test.h"
#include "trelkit/simulator/task.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/progress/sink_test.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::task {
namespace wait_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = ::zt::platform::errors;
namespace context = ::zt::platform::context;
namespace sim = ::zt::trelkit::simulator;
namespace xml = ::zt::trelkit::trel25::xml;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

using Sink = ::zt::trelkit::trel25::progress::testsink::Sink;

class TaskWaitTest : public property::pctest::QueryTest {
 protected:
  // A task on the root folder whose body runs until release is set (at most 30 s), then ends with
  // fault (none: success). Started for a context of its own.
  std::shared_ptr<sim::Task> Start(std::shared_future<void> release, xml::Value fault = {}) {
    auto t = sim::CreateTask(Root(), "hold", [release, fault](sim::Task&) {
      (void)release.wait_for(test::kEventuallyDeadline);
      return sim::TaskOutcome{{}, fault};
    });
    runner = sim::Context::New();
    t->Run(*runner);
    return t;
  }

  static std::shared_future<void> Released() {
    std::promise<void> p;
    p.set_value();
    return p.get_future().share();
  }

  static void SetProgress(const MOR& task, int32_t percent) {
    auto ctx = sim::Context::New();
    sim::Map().AtomicUpdate(*ctx, *sim::Map().Get(task),
                            {types::PropertyChange{"info.progress", "assign", xml::Value::OfInt(xml::int32Type, percent)}});
  }

  std::shared_ptr<sim::Context> runner;
};

TEST_F(TaskWaitTest, FinishedTasksWithNoneOneAndTwoSinks) {
  auto t = Start(Released());
  t->Wait();
  MOR ref = t->Reference();

  // No sink: the final info after one wait call.
  rec->Clear();
  types::TaskInfo info = test::Must(Wait(Context::Background(), ref, pc));
  EXPECT_EQ(info.State, "success");
  EXPECT_EQ(info.Task, ref);
  std::vector<std::string> methods = rec->Methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "WaitForUpdatesEx"), 1);

  // One sink: exactly one report, then the queue is closed.
  Sink one;
  info = test::Must(Wait(Context::Background(), ref, pc, one.sinker));
  std::vector<progress::ReportPtr> reports = one.Drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0]->Error().has_value());
  EXPECT_EQ(reports[0]->Detail(), "");

  // Two sinks through a tee: each gets the final report and is closed. The tee lives until both
  // are read: destroying it stops its task, which drops a report it has not handed on yet.
  Sink a, b;
  size_t got_a = 0, got_b = 0;
  std::thread read_a([&] { got_a = a.Drain().size(); });
  std::thread read_b([&] { got_b = b.Drain().size(); });
  progress::SinkerPtr tee = progress::Tee(a.sinker, b.sinker);
  info = test::Must(Wait(Context::Background(), ref, pc, tee));
  read_a.join();
  read_b.join();
  tee.reset();
  EXPECT_EQ(got_a, 1u);
  EXPECT_EQ(got_b, 1u);
}

TEST_F(TaskWaitTest, AFailedTaskGivesItsInfoAndFault) {
  xml::Value fault = xml::Value::Zero(tdesc::InvalidArgument);
  fault.FieldByName("InvalidProperty")->SetStr("name");
  auto t = Start(Released(), fault);
  Sink s;
  // Read while waiting: a running report the wait offered would hold the final one otherwise.
  std::vector<progress::ReportPtr> reports;
  std::thread reader([&] { reports = s.Drain(); });
  auto r = Wait(Context::Background(), t->Reference(), pc, s.sinker);
  reader.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "*types.InvalidArgument");  // the simulator's localized message
  const Error* e = errors::As<Error>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Info.State, "error");
  EXPECT_EQ(e->Info.Task, t->Reference());
  EXPECT_EQ(trel25::soap::RecordTypeName(e->Fault()), "InvalidArgument");
  ASSERT_FALSE(reports.empty());
  ASSERT_TRUE(reports.back()->Error().has_value());
  EXPECT_EQ(reports.back()->Error()->Message(), "*types.InvalidArgument");
}

TEST_F(TaskWaitTest, RunningReportsAreOfferedAndTheFinalOneDelivered) {
  std::promise<void> release;
  auto t = Start(release.get_future().share());
  MOR ref = t->Reference();
  rec->Clear();
  Sink s;
  Result<types::TaskInfo> got;
  std::thread waiter([&] { got = Wait(Context::Background(), ref, pc, s.sinker); });

  // The first answer (running, 0 %) fills the queue; nobody reads, so the 50 % update is dropped.
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 2));
  SetProgress(ref, 50);
  ASSERT_TRUE(rec->WaitSent("WaitForUpdatesEx", 3));
  release.set_value();
  std::vector<progress::ReportPtr> reports = s.Drain();
  waiter.join();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->State, "success");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]->Percentage(), 0.0f);
  EXPECT_FALSE(reports[1]->Error().has_value());
}

TEST_F(TaskWaitTest, CancellationAndMissingTasksAreErrors) {
  std::promise<void> release;
  auto t = Start(release.get_future().share());
  auto [ctx, cancel] = context::WithCancel(Context::Background());
  rec->Clear();
  std::thread canceller([&, cancel = cancel] {
    if (rec->WaitSent("WaitForUpdatesEx", 2)) cancel();
  });
  Sink s;
  auto r = Wait(ctx, t->Reference(), pc, s.sinker);
  canceller.join();
  release.set_value();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled())) << r.error().Message();
  std::vector<std::string> methods = rec->Methods();
  EXPECT_NE(std::find(methods.begin(), methods.end(), "CancelWaitForUpdates"), methods.end());
  EXPECT_EQ(methods.back(), "DestroyPropertyCollector");
  s.Drain();  // closed

  auto gone = Wait(Context::Background(), MOR{"Task", "task-nosuch"}, pc);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

// Change lists the simulator does not send, from the scripted SOAP peer.
TEST(TaskWaitScriptTest, WhichInfoChangesCount) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  test::TempDir dir;
  peer::Peer p = test::Must(peer::Peer::Start());
  auto info = [](std::string_view op, std::string_view state) {
    std::string val = state.empty() ? "" : fmt::format("<val xsi:type=\"TaskInfo\"><key>task-1</key><task type=\"Task\">"
                                                       "task-1</task><state>{}</state><cancelled>false</cancelled>"
                                                       "<cancelable>false</cancelable><progress>7</progress></val>",
                                                       state);
    return fmt::format("<changeSet><name>info</name><op>{}</op>{}</changeSet>", op, val);
  };
  auto set = [](std::string_view version, std::string_view changes) {
    return fmt::format(
        "<WaitForUpdatesExResponse xmlns=\"urn:trel25\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<returnval><version>{}</version><filterSet><filter type=\"PropertyFilter\">f-1</filter><objectSet>"
        "<kind>modify</kind><obj type=\"Task\">task-1</obj>{}</objectSet></filterSet></returnval>"
        "</WaitForUpdatesExResponse>",
        version, changes);
  };
  auto script = [&](std::vector<std::string> answers) {
    p.Expect(property::pctest::CreateCollectorStep());
    p.Expect(property::pctest::CreateFilterStep());
    for (const std::string& a : answers) p.Expect(peer::Call("WaitForUpdatesEx", peer::SoapReply(a)));
    p.Expect(property::pctest::DestroyCollectorStep());
  };
  p.Expect(testpeer::ServiceContentStep());
  // Another operation than "assign" and an "info" without value are ignored; of two assignments
  // the later counts.
  script({set("1", info("add", "success") + info("assign", "running") + info("assign", "")),
          set("2", info("assign", "running") + info("assign", "success"))});
  trel25::ClientPtr c = test::Must(trel25::NewClient(Context::Background(), testpeer::NewSoapClient(p, dir)));
  Sink s;
  std::vector<progress::ReportPtr> reports;
  std::thread reader([&] { reports = s.Drain(); });
  types::TaskInfo got = test::Must(Wait(Context::Background(), MOR{"Task", "task-1"}, property::DefaultCollector(c), s.sinker));
  reader.join();
  EXPECT_EQ(got.State, "success");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back()->Percentage(), 7.0f);

  // A state the server does not have ends the wait.
  script({set("1", info("assign", "paused"))});
  auto odd = Wait(Context::Background(), MOR{"Task", "task-1"}, property::DefaultCollector(c));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().Message(), "unknown state: paused");
  EXPECT_TRUE(p.Verify());
}

}  // namespace
}  // namespace wait_test
}  // namespace zt::trelkit::task
