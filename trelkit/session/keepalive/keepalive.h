// The keep-alive round tripper: keeps a server session from expiring through inactivity.
//
// It forwards every request to the round tripper it wraps and watches the requests passing
// through: after a successful login (Login, LoginByToken, LoginExtensionByCertificate, told apart
// by the exact record type of the request body) it starts one background task that sends a cheap
// probe once per period; before a logout is sent, and when a probe fails, it stops that task.
// Probes go to the wrapped round tripper directly, never through the handler itself.
//
//   auto ka = keepalive::NewHandlerSOAP(client->RoundTripper, std::chrono::minutes(10));
//   client->RoundTripper = ka;
//
// The handler must outlive its probe task: it is destroyed (which stops the task) by whoever holds
// it last, never from inside its own probe. The task is the one task of a task group of its own;
// the period is measured on the handler's clock (the real one unless a test gives another).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "platform/timex/clock.h"
#include "trelkit/trel25/soap/roundtripper.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::session::keepalive {

namespace soap = ::zt::trelkit::trel25::soap;
namespace xml = ::zt::trelkit::trel25::xml;
using platform::context::Context;
using Clock = std::chrono::steady_clock;

// The period used when none is given.
inline constexpr Clock::duration kDefaultIdle = std::chrono::seconds(600);
// The longest a probe may take; a probe is also never given longer than one period (unless the
// handler was made with a probe limit of its own).
inline constexpr Clock::duration kProbeTimeout = std::chrono::seconds(60);

// A probe: one cheap request through the wrapped round tripper. The context carries the probe's
// deadline. An error (or an exception) stops the keep-alive task.
using ProbeFn = std::function<Status(const Context& ctx, soap::RoundTripper& rt)>;

// The default probe: the server's current time (its answer is ignored; only the error counts).
Status CurrentTimeProbe(const Context& ctx, soap::RoundTripper& rt);

class HandlerSOAP : public soap::RoundTripper {
 public:
  // idle 0 means kDefaultIdle (applied at the first Start); an empty probe is CurrentTimeProbe.
  // probe_timeout, when not 0, is the time limit of each probe instead of the period (at most
  // kProbeTimeout): a short period then does not squeeze the probes too (tests).
  HandlerSOAP(std::shared_ptr<soap::RoundTripper> round_tripper, Clock::duration idle, ProbeFn probe = {},
              Clock::duration probe_timeout = Clock::duration::zero(),
              const platform::timex::Clock& clock = platform::timex::RealClock());
  // Stops the task and waits for it.
  ~HandlerSOAP() override;
  HandlerSOAP(const HandlerSOAP&) = delete;
  HandlerSOAP& operator=(const HandlerSOAP&) = delete;

  // Stops the task before a logout is forwarded; starts it after a login that succeeded. The
  // wrapped round tripper's error comes back unchanged.
  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  // Starts the probe task unless it runs already (a running task's timer is not reset).
  void Start();
  // Ends the probe task and returns once it has ended, a probe in flight included. The lock that
  // orders Start and Stop is not held while waiting, so a probe that passes through this handler
  // again (a re-login calling Start) cannot deadlock it; a Stop reached from inside the probe
  // tells the task to end and returns without waiting for itself.
  void Stop();

  // Whether the probe task runs (for tests and diagnostics).
  bool Running() const;
  // The period in force.
  Clock::duration Idle() const;

  const std::shared_ptr<soap::RoundTripper>& Inner() const { return round_tripper_; }

 private:
  struct Task;

  void run(Task* task, const Context& ctx, Clock::duration idle);
  Clock::duration probeTimeout(Clock::duration idle) const;
  // Takes the tasks that have ended (other than the calling thread's) out of ending_; the caller
  // joins them after releasing mu_.
  std::vector<std::shared_ptr<Task>> takeEndedLocked();
  static void join(std::vector<std::shared_ptr<Task>>& tasks);

  const std::shared_ptr<soap::RoundTripper> round_tripper_;
  const ProbeFn send_;
  const Clock::duration probe_timeout_;
  const platform::timex::Clock& clock_;

  mutable platform::sync::Mutex mu_{"keepalive.HandlerSOAP"};  // orders Start and Stop
  Clock::duration idle_;                                      // guarded by mu_
  std::shared_ptr<Task> task_;                                // guarded by mu_: the running task, or none
  // Guarded by mu_: tasks told to end, or ended after a failed probe, not yet joined.
  std::vector<std::shared_ptr<Task>> ending_;
};

// The handler over round_tripper with that period and probe (see HandlerSOAP).
std::shared_ptr<HandlerSOAP> NewHandlerSOAP(std::shared_ptr<soap::RoundTripper> round_tripper,
                                            Clock::duration idle, ProbeFn probe = {},
                                            Clock::duration probe_timeout = Clock::duration::zero(),
                                            const platform::timex::Clock& clock = platform::timex::RealClock());

}  // namespace zt::trelkit::session::keepalive
