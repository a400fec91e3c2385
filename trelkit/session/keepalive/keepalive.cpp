#include "trelkit/session/keepalive/keepalive.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "platform/chan/chan.h"
#include "platform/task/task.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/methods/fixed.h"

namespace zt::trelkit::session::keepalive {

namespace methods = ::zt::trelkit::trel25::methods;

Status CurrentTimeProbe(const Context& ctx, soap::RoundTripper& rt) {
  ZT_TRY(auto now, methods::GetCurrentTime(ctx, rt));
  (void)now;
  return {};
}

struct HandlerSOAP::Task {
  // Closed by the task when it has returned, its last probe included; waiters wake when it closes.
  platform::chan::Chan<std::monostate> ended{1};
  // The task's thread, once it runs (read by Stop to tell whether it runs inside the probe).
  std::atomic<std::thread::id> id{};
  // Runs the one task; its context ends to tell the task to end. Joined only after `ended` has
  // closed, by the one owner of this record.
  platform::task::TaskGroup group{Context::Background()};

  bool OnThisThread() const { return id.load() == std::this_thread::get_id(); }
  bool Ended() const { return ended.IsClosed(); }
  void WaitEnded() { (void)ended.Pop(Context::Background()); }
};

HandlerSOAP::HandlerSOAP(std::shared_ptr<soap::RoundTripper> round_tripper, Clock::duration idle,
                         ProbeFn probe, Clock::duration probe_timeout, const platform::timex::Clock& clock)
    : round_tripper_(std::move(round_tripper)),
      send_(probe ? std::move(probe) : ProbeFn(CurrentTimeProbe)),
      probe_timeout_(probe_timeout),
      clock_(clock),
      idle_(idle) {}

HandlerSOAP::~HandlerSOAP() {
  Stop();
  std::vector<std::shared_ptr<Task>> ended;
  {
    std::lock_guard lock(mu_);
    ended = takeEndedLocked();
  }
  join(ended);
}

std::shared_ptr<HandlerSOAP> NewHandlerSOAP(std::shared_ptr<soap::RoundTripper> round_tripper,
                                            Clock::duration idle, ProbeFn probe,
                                            Clock::duration probe_timeout, const platform::timex::Clock& clock) {
  return std::make_shared<HandlerSOAP>(std::move(round_tripper), idle, std::move(probe), probe_timeout, clock);
}

namespace {

// The record type of a request body (also when it is given by reference).
const xml::TypeDescription* bodyType(const xml::Value& req) {
  if (req.IsValid() && req.kind() == xml::Kind::kPtr && !req.IsNil()) return req.Elem()->Type();
  return req.Type();
}

bool isLoginBody(const xml::TypeDescription* t) {
  return t == &methods::desc::LoginBody || t == &methods::desc::LoginByTokenBody ||
         t == &methods::desc::LoginExtensionByCertificateBody;
}

}  // namespace

Status HandlerSOAP::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  const xml::TypeDescription* t = bodyType(req);
  if (t == &methods::desc::LogoutBody) Stop();
  ZT_CHECK(round_tripper_->RoundTrip(ctx, req, res));
  if (isLoginBody(t)) Start();
  return {};
}

void HandlerSOAP::Start() {
  std::vector<std::shared_ptr<Task>> ended;
  {
    std::lock_guard lock(mu_);
    ended = takeEndedLocked();
    if (!task_) {
      if (idle_ == Clock::duration::zero()) idle_ = kDefaultIdle;
      auto task = std::make_shared<Task>();
      // The task is owned here (task_, then ending_) until it is joined, so it may refer to it
      // and to the handler directly.
      task->group.Go("keepalive", [this, t = task.get(), idle = idle_](const Context& ctx) { run(t, ctx, idle); });
      task_ = std::move(task);
    }
  }
  join(ended);
}

void HandlerSOAP::Stop() {
  std::vector<std::shared_ptr<Task>> waiting;
  {
    std::lock_guard lock(mu_);
    if (task_) {
      task_->group.Cancel();
      ending_.push_back(std::move(task_));
      task_.reset();
    }
    // Every task still ending is waited for, also one that another Stop told to end: a stopped
    // handler has no probe in flight. A Stop from inside a probe cannot wait for its own task.
    for (const auto& t : ending_) {
      if (!t->OnThisThread()) waiting.push_back(t);
    }
  }
  for (const auto& t : waiting)
    t->WaitEnded();
  std::vector<std::shared_ptr<Task>> ended;
  {
    std::lock_guard lock(mu_);
    ended = takeEndedLocked();
  }
  join(ended);
}

Clock::duration HandlerSOAP::probeTimeout(Clock::duration idle) const {
  if (probe_timeout_ > Clock::duration::zero()) return std::min(probe_timeout_, kProbeTimeout);
  return std::min(idle, kProbeTimeout);
}

bool HandlerSOAP::Running() const {
  std::lock_guard lock(mu_);
  return task_ != nullptr;
}

Clock::duration HandlerSOAP::Idle() const {
  std::lock_guard lock(mu_);
  return idle_;
}

void HandlerSOAP::run(Task* task, const Context& ctx, Clock::duration idle) {
  task->id = std::this_thread::get_id();
  for (;;) {
    // The wait ends when the period has passed on the clock or Stop has ended ctx.
    if (!clock_.SleepFor(ctx, idle) || ctx.IsDone()) break;
    Status probed = platform::errors::Failf("keep-alive probe failed");
    auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), probeTimeout(idle));
    platform::task::RunGuarded("keepalive probe", [&] { probed = send_(ctx, *round_tripper_); });
    cancel();
    if (!probed) {
      // The task stops the handler itself; the next successful login starts a new one.
      std::lock_guard lock(mu_);
      if (task_.get() == task) {
        ending_.push_back(std::move(task_));
        task_.reset();
      }
      break;
    }
  }
  task->ended.Close();
}

std::vector<std::shared_ptr<HandlerSOAP::Task>> HandlerSOAP::takeEndedLocked() {
  std::vector<std::shared_ptr<Task>> out;
  std::erase_if(ending_, [&](std::shared_ptr<Task>& t) {
    if (t->OnThisThread() || !t->Ended()) return false;
    out.push_back(std::move(t));
    return true;
  });
  return out;
}

void HandlerSOAP::join(std::vector<std::shared_ptr<Task>>& tasks) {
  for (auto& t : tasks)
    t->group.Wait();
  tasks.clear();
}

}  // namespace zt::trelkit::session::keepalive
