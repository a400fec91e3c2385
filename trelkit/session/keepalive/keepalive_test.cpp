// The keep-alive handler over a SOAP client talking to the scripted peer, with short periods.
#include "trelkit/session/keepalive/keepalive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/timex/fake_clock.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/fixed.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::session::keepalive {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Must;
using test::MustOk;
namespace methods = ::zt::trelkit::trel25::methods;
namespace types = ::zt::trelkit::trel25::types;
namespace peer = test::soappeer;
namespace tp = ::zt::trelkit::trel25::testpeer;

const types::ManagedObjectReference kSessionManager{"SessionManager", "SessionManager"};

template <class T>
Status Done(const Result<T>& r) {
  if (!r) return platform::errors::Fail(r.error());
  return {};
}

peer::Step Answer(std::string method, std::string response_xml, size_t times = 1) {
  peer::Step s = peer::Call(std::move(method), peer::SoapReply(response_xml));
  s.times = times;
  return s;
}

peer::Step LoginOK(std::string method = "Login") {
  return Answer(method, tp::UserSessionXML(method + "Response", "52a1-key", "admin"));
}

peer::Step Refused(std::string method) {
  return peer::Call(std::move(method),
                    peer::FaultReply({.string = "Cannot complete login due to an incorrect user name or password.",
                                      .detail = peer::FaultDetail("InvalidLogin")}));
}

const std::string kTimeXML =
    "<CurrentTimeResponse xmlns=\"urn:trel25\"><returnval>2024-03-05T14:07:09Z</returnval></CurrentTimeResponse>";

class KeepAliveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start()));
    soap_ = tp::NewSoapClient(*peer_, dir_);
    soap_->Namespace = "urn:trel25";
    soap_->Version = "8.0.2.0";
  }

  Status Login(soap::RoundTripper& rt) {
    types::Login req{.This = kSessionManager, .UserName = "admin", .Password = "secret", .Locale = "en_US"};
    return Done(methods::Login(ctx_, rt, req.ToValue()));
  }
  Status LoginByToken(soap::RoundTripper& rt) {
    return Done(methods::LoginByToken(ctx_, rt, types::LoginByToken{.This = kSessionManager}.ToValue()));
  }
  Status Logout(soap::RoundTripper& rt) {
    return Done(methods::Logout(ctx_, rt, types::Logout{.This = kSessionManager}.ToValue()));
  }
  Status CloneSession(soap::RoundTripper& rt) {
    types::CloneSession req{.This = kSessionManager, .CloneTicket = "cst-1"};
    return Done(methods::CloneSession(ctx_, rt, req.ToValue()));
  }
  // The element names of the requests the peer received, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : peer_->Requests()) out.push_back(r.BodyElement());
    return out;
  }

  Context ctx_ = Context::Background();
  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
  soap::ClientPtr soap_;
};

TEST_F(KeepAliveTest, LoginStartsProbingAndAFailedProbeStops) {
  peer_->Expect(LoginOK());
  peer_->Expect(Answer("CurrentTime", kTimeXML, 2));
  peer_->Expect(peer::Call("CurrentTime", tp::NotAuthenticatedReply()));
  // A short period with a probe limit of its own: on a busy machine a probe may take longer than
  // the period, and only the scripted failure may stop the task.
  auto ka = NewHandlerSOAP(soap_, 20ms, {}, 30s);
  EXPECT_FALSE(ka->Running());
  MustOk(Login(*ka));
  EXPECT_TRUE(ka->Running());
  // Two probes pass, the third fails and the task stops the handler itself.
  ASSERT_TRUE(Eventually([&] { return !ka->Running(); }));
  MustOk(peer_->WaitDone(30s));
  EXPECT_THAT(Sent(), ::testing::ElementsAre("Login", "CurrentTime", "CurrentTime", "CurrentTime"));
  // The probe went to the server's root object.
  EXPECT_THAT(peer_->Requests()[1].body,
              ::testing::HasSubstr("<_this type=\"ServiceInstance\">ServiceInstance</_this>"));

  // The next successful login starts it again.
  peer_->Expect(LoginOK("LoginByToken"));
  peer_->Expect(Answer("CurrentTime", kTimeXML));
  // Further probes until Stop below (the period is short) are answered as well.
  peer_->Serve("POST", "/sdk", peer::SoapReply(kTimeXML));
  MustOk(LoginByToken(*ka));
  EXPECT_TRUE(ka->Running());
  ASSERT_TRUE(peer_->WaitRequest(5, 30s).has_value());
  ka->Stop();
  EXPECT_FALSE(ka->Running());
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(KeepAliveTest, OnlySuccessfulLoginsStartIt) {
  peer_->Expect(Refused("Login"));
  peer_->Expect(Refused("LoginExtensionByCertificate"));
  peer_->Expect(Answer("CloneSession", tp::UserSessionXML("CloneSessionResponse", "52a2-key", "admin")));
  peer_->Expect(Answer("CurrentTime", kTimeXML));
  auto ka = NewHandlerSOAP(soap_, 10ms);

  auto refused = Login(*ka);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr("incorrect user name or password"));
  EXPECT_FALSE(ka->Running());

  types::LoginExtensionByCertificate ext{.This = kSessionManager, .ExtensionKey = "com.example.ext"};
  EXPECT_FALSE(methods::LoginExtensionByCertificate(ctx_, *ka, ext.ToValue()).has_value());
  EXPECT_FALSE(ka->Running());

  MustOk(CloneSession(*ka));
  EXPECT_FALSE(ka->Running());
  // A request of the handler's own kind changes nothing either.
  MustOk(Done(methods::GetCurrentTime(ctx_, *ka)));
  EXPECT_FALSE(ka->Running());
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(KeepAliveTest, LogoutStopsBeforeItIsSent) {
  std::shared_ptr<HandlerSOAP> ka;
  std::vector<bool> running_at_logout;
  auto logoutStep = [&](peer::Reply reply) {
    peer::Step s = peer::Call("Logout", {});
    s.respond = [&running_at_logout, &ka, reply](const peer::Recorded&) {
      running_at_logout.push_back(ka->Running());
      return reply;
    };
    return s;
  };
  peer_->Expect(LoginOK());
  peer_->Expect(logoutStep(peer::SoapReply(tp::EmptyXML("LogoutResponse"))));
  peer_->Expect(LoginOK());
  peer_->Expect(logoutStep(peer::FaultReply({.string = "logout refused"})));
  ka = NewHandlerSOAP(soap_, 1h);

  MustOk(Login(*ka));
  EXPECT_TRUE(ka->Running());
  MustOk(Logout(*ka));
  EXPECT_FALSE(ka->Running());

  // A logout that the server refuses leaves it stopped as well.
  MustOk(Login(*ka));
  EXPECT_TRUE(ka->Running());
  EXPECT_FALSE(Logout(*ka).has_value());
  EXPECT_FALSE(ka->Running());

  EXPECT_EQ(running_at_logout, (std::vector<bool>{false, false}));
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(KeepAliveTest, SecondLoginDoesNotResetThePeriod) {
  // The first probe is due one period after the first login. The second login is answered most of
  // a period later; had it reset the timer, the probe would come a whole period after that. The
  // times are long enough for the bounds below to hold on a busy machine.
  constexpr auto kPeriod = 2000ms;
  constexpr auto kLate = 1500ms;
  Clock::time_point probed;
  peer_->Expect(LoginOK());
  peer::Step late = LoginOK();
  late.reply.After(kLate);
  peer_->Expect(late);
  peer::Step probe = Answer("CurrentTime", kTimeXML);
  probe.respond = [&probed](const peer::Recorded&) {
    probed = Clock::now();
    return peer::SoapReply(kTimeXML);
  };
  peer_->Expect(probe);
  auto ka = NewHandlerSOAP(soap_, kPeriod);

  MustOk(Login(*ka));
  Clock::time_point first = Clock::now();
  MustOk(Login(*ka));
  EXPECT_GE(Clock::now() - first, kLate);
  MustOk(peer_->WaitDone(30s));
  ka->Stop();
  EXPECT_GE(probed - first, kPeriod - kPeriod / 4);
  EXPECT_LT(probed - first, kPeriod + kLate / 2);
  // One task: exactly one probe in the period.
  EXPECT_THAT(Sent(), ::testing::ElementsAre("Login", "Login", "CurrentTime"));
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(KeepAliveTest, StopWaitsForTheProbeInFlight) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::vector<std::string> events;
  std::optional<Clock::duration> deadline_left;
  auto blocking = [&](const Context& ctx, soap::RoundTripper&) -> Status {
    std::unique_lock l(mu);
    deadline_left = ctx.Remaining();
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
    events.push_back("probe returned");
    return {};
  };
  peer_->Expect(LoginOK());
  auto ka = NewHandlerSOAP(soap_, 10ms, blocking);
  MustOk(Login(*ka));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return entered; }));
  }
  // Probes get a deadline, never longer than the period.
  ASSERT_TRUE(deadline_left.has_value());
  EXPECT_LE(*deadline_left, 10ms);

  std::thread stopper([&] {
    ka->Stop();
    std::lock_guard l(mu);
    events.push_back("stop returned");
    cv.notify_all();
  });
  {
    std::unique_lock l(mu);
    // Stop must still be waiting for the blocked probe.
    EXPECT_FALSE(cv.wait_for(l, 100ms, [&] { return !events.empty(); }));
    release = true;
    cv.notify_all();
  }
  stopper.join();
  EXPECT_EQ(events, (std::vector<std::string>{"probe returned", "stop returned"}));
  EXPECT_FALSE(ka->Running());
  EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message();
}

TEST_F(KeepAliveTest, DirectStartAndStopAndTheDefaultPeriod) {
  auto ka = NewHandlerSOAP(soap_, Clock::duration::zero());
  EXPECT_EQ(ka->Idle(), Clock::duration::zero());
  ka->Stop();  // stopped: nothing
  EXPECT_FALSE(ka->Running());
  ka->Start();
  EXPECT_EQ(ka->Idle(), kDefaultIdle);
  EXPECT_TRUE(ka->Running());
  ka->Start();  // running: nothing
  EXPECT_TRUE(ka->Running());
  ka->Stop();
  EXPECT_FALSE(ka->Running());
  EXPECT_EQ(ka->Idle(), kDefaultIdle);  // a stop keeps the period
  EXPECT_EQ(peer_->RequestCount(), 0u);
}

TEST_F(KeepAliveTest, AProbeThatThrowsStopsLikeAFailure) {
  std::atomic<int> probes{0};
  peer_->Expect(LoginOK());
  auto ka = NewHandlerSOAP(soap_, 5ms, [&](const Context&, soap::RoundTripper&) -> Status {
    probes++;
    throw std::runtime_error("probe fault");
  });
  MustOk(Login(*ka));
  ASSERT_TRUE(Eventually([&] { return !ka->Running(); }));
  EXPECT_EQ(probes, 1);
}

// The period passes on the handler's clock: a probe when the clock has moved a whole period on,
// none before; Stop ends the wait for the next one without waiting for it.
TEST_F(KeepAliveTest, ProbesOnTheClocksPeriodAndStopEndsTheWait) {
  platform::timex::FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  int probes = 0;
  auto ka = NewHandlerSOAP(
      soap_, 10min,
      [&](const Context&, soap::RoundTripper&) -> Status {
        std::lock_guard l(mu);
        ++probes;
        cv.notify_all();
        return {};
      },
      Clock::duration::zero(), clock);
  auto probed = [&](int n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, test::kEventuallyDeadline, [&] { return probes >= n; });
  };
  ka->Start();
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(10min - 1ns);
  EXPECT_EQ(clock.Sleepers(), 1u);
  clock.Advance(1ns);
  ASSERT_TRUE(probed(1));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));
  clock.Advance(10min);
  ASSERT_TRUE(probed(2));
  ASSERT_TRUE(clock.WaitForSleepers(1, test::kEventuallyDeadline));

  auto stopped = std::async(std::launch::async, [&] { ka->Stop(); });
  ASSERT_EQ(stopped.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  EXPECT_FALSE(ka->Running());
  EXPECT_EQ(clock.Sleepers(), 0u);
  std::lock_guard l(mu);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(peer_->RequestCount(), 0u);
}

}  // namespace
}  // namespace zt::trelkit::session::keepalive
