#include "server/crvlib/guest_ops.h"

#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::crvlib {
namespace guest_ops_test {
namespace {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace guest = ::zt::trelkit::guest;
namespace typereg = ::zt::trelkit::typereg;

TEST(GuestCmdArgs, QuotesEveryArgument) {
  EXPECT_EQ(guestCmdArgs({}), "");
  EXPECT_EQ(guestCmdArgs({"-c", "echo hi"}), "'-c' 'echo hi' ");
  EXPECT_EQ(guestCmdArgs({""}), "'' ");
  EXPECT_EQ(guestCmdArgs({"it's"}), "'it'\"'\"'s' ");
  // Two output names never repeat, and neither is a small counter.
  std::string a = guestCmdFileSuffix(), b = guestCmdFileSuffix();
  EXPECT_NE(a, b);
  EXPECT_GT(a.size() + b.size(), 20u);
}

class GuestRetryTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
  void SetUp() override {
    undo.emplace(guestOpErrRetryFrequency().Override(std::chrono::milliseconds(0)));
    StartPeer();
    peer_->Expect(testpeer::ServiceContentStep());
    c = test::Must(trelkit::trel25::NewClient(Context::Background(), client_));
  }

  // StartProgramInGuest answered times times with the fault, or with pid 42 when fault is empty.
  static peer::Step Start(std::string_view fault, size_t times = 1) {
    peer::Step s = fault.empty()
                       ? peer::Call("StartProgramInGuest",
                                    peer::SoapReply("<StartProgramInGuestResponse xmlns=\"urn:trel25\"><returnval>42"
                                                    "</returnval></StartProgramInGuestResponse>"))
                       : peer::Call("StartProgramInGuest",
                                    peer::FaultReply({.string = std::string(fault),
                                                      .detail = peer::FaultDetail(std::string(fault))}));
    s.times = times;
    return s;
  }
  size_t Starts() const {
    size_t n = 0;
    for (const peer::Recorded& r : peer_->Requests())
      n += peer::BodyElement(r.body) == "StartProgramInGuest" ? 1 : 0;
    return n;
  }
  ProcessManagerWithRetry Manager(int max) const {
    return ProcessManagerWithRetry(guest::ProcessManager({"GuestProcessManager", "pm"}, vm, c), max);
  }
  static xml::Value Spec() {
    tt::GuestProgramSpec s;
    s.ProgramPath = "/bin/true";
    return s.ToValue();
  }

  std::optional<platform::sync::Setting<std::chrono::milliseconds>::Scoped> undo;
  trelkit::trel25::ClientPtr c;
  MOR vm{"VirtualMachine", "vm-42"};
  xml::Value auth = xml::Value::Zero(tdesc::NamePasswordAuthentication);
  Context bg = Context::Background();
};

TEST_F(GuestRetryTest, EachTransientFaultIsRetriedUntilTheCallSucceeds) {
  for (const char* fault : {"InvalidState", "HostCommunication", "TaskInProgress"}) {
    peer_->Expect(Start(fault, 3));
    peer_->Expect(Start(""));
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(test::Must(Manager(10).StartProgram(bg, auth, Spec())), 42);
  EXPECT_EQ(Starts(), 12u);
}

TEST_F(GuestRetryTest, TheAttemptLimitAndOtherFaults) {
  // Ten calls at most, the last fault returned.
  peer_->Expect(Start("TaskInProgress", 10));
  auto r = Manager(10).StartProgram(bg, auth, Spec());
  ASSERT_FALSE(r);
  EXPECT_TRUE(trelkit::trel25::soap::IsFault(r.error(), tdesc::TaskInProgress));
  EXPECT_EQ(Starts(), 10u);
  // Any other fault ends after one call.
  peer_->Expect(Start("InvalidArgument"));
  ASSERT_FALSE(Manager(10).StartProgram(bg, auth, Spec()));
  EXPECT_EQ(Starts(), 11u);
}

TEST_F(GuestRetryTest, WithoutALimitUntilTheContextEnds) {
  auto [ctx, cancel] = platform::context::WithCancel(bg);
  // The fifth answer cancels the caller's context: no call follows it.
  peer::Step s = Start("HostCommunication", 5);
  int seen = 0;
  peer::Reply fault = s.reply;
  s.respond = [&, fault, cancel = cancel](const peer::Recorded&) {
    if (++seen == 5) cancel();
    return fault;
  };
  peer_->Expect(std::move(s));
  ASSERT_FALSE(Manager(0).StartProgram(ctx, auth, Spec()));
  EXPECT_EQ(Starts(), 5u);
}

TEST_F(GuestRetryTest, TheRetryPauseEndsWithTheContext) {
  // An hour between attempts: the caller's cancellation during the pause ends the retry at once.
  undo.reset();
  undo.emplace(guestOpErrRetryFrequency().Override(std::chrono::hours(1)));
  auto [ctx, cancel] = platform::context::WithCancel(bg);
  peer_->Expect(Start("TaskInProgress", 1));
  // Cancels once the fault was answered, a moment into the pause.
  std::jthread canceller([this, cancel = cancel] {
    while (Starts() < 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto r = Manager(0).StartProgram(ctx, auth, Spec());
  ASSERT_FALSE(r);
  EXPECT_TRUE(trelkit::trel25::soap::IsFault(r.error(), tdesc::TaskInProgress));
  EXPECT_EQ(Starts(), 1u);
}

}  // namespace
}  // namespace guest_ops_test
}  // namespace zt::server::crvlib
