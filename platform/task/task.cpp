#include "platform/task/task.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include <fmt/core.h>

#include "platform/sync/setting.h"

namespace zt::platform::task {

namespace {

sync::Setting<PanicHandler, std::mutex>& Panics() {
  static sync::Setting<PanicHandler, std::mutex> handler;
  return handler;
}

void DefaultPanicHandler(std::string_view task, std::string_view what) {
  ::fmt::print(stderr, "task {}: uncaught exception: {}\n", task, what);
  std::fflush(stderr);
}

// now + d without overflowing for very long durations.
Clock::time_point After(Clock::duration d) {
  auto now = Clock::now();
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + d;
}

void CheckPeriod(Clock::duration period) {
  if (period <= Clock::duration::zero()) throw std::invalid_argument("task: ticker period must be positive");
}

}  // namespace

PanicHandler SetPanicHandler(PanicHandler handler) {
  return Panics().Exchange(std::move(handler));
}

void ReportPanic(std::string_view task, std::string_view what) {
  const PanicHandler h = Panics().Get();
  try {
    if (h) {
      h(task, what);
    } else {
      DefaultPanicHandler(task, what);
    }
  } catch (...) {
    // A failing handler must not turn a reported fault into a terminated process.
  }
}

bool RunGuarded(std::string_view name, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ReportPanic(name, e.what());
  } catch (...) {
    ReportPanic(name, "unknown exception");
  }
  return false;
}

TaskGroup::TaskGroup(const Context& parent) : TaskGroup(context::WithCancel(parent)) {}

TaskGroup::TaskGroup(std::pair<Context, context::CancelFunc> ctx)
    : ctx_(std::move(ctx.first)), cancel_(std::move(ctx.second)) {}

TaskGroup::~TaskGroup() {
  Cancel();
  Wait();
}

void TaskGroup::Go(std::string name, TaskFunc fn) {
  std::list<Entry> done;
  {
    std::lock_guard l(mu_);
    // Collect tasks that have ended so a long-lived group does not pile up threads.
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), tasks_, it);
      it = next;
    }
    Entry& e = tasks_.emplace_back();
    // The new thread marks itself finished under mu_, which is held until the entry is complete.
    e.thread = std::jthread([this, &e, name = std::move(name), fn = std::move(fn)] {
      std::string thread_name = name.substr(0, 15);
      pthread_setname_np(pthread_self(), thread_name.c_str());
      RunGuarded(name, [&] { fn(ctx_); });
      std::lock_guard l(mu_);
      e.finished = true;
    });
  }
  for (auto& e : done)
    e.thread.join();
}

void TaskGroup::Cancel() {
  cancel_();
}

void TaskGroup::Wait() {
  std::unique_lock l(mu_);
  for (;;) {
    if (!tasks_.empty()) {
      std::list<Entry> batch;
      batch.splice(batch.end(), tasks_);
      ++joining_;
      l.unlock();
      // Join while the entries are alive: a task writes its finished flag just before it returns.
      for (auto& e : batch)
        e.thread.join();
      l.lock();
      if (--joining_ == 0) joined_.notify_all();
      continue;
    }
    // Another caller may be joining a batch it took: this one returns only after that ends too.
    if (joining_ == 0) return;
    joined_.wait(l, [&] { return joining_ == 0 || !tasks_.empty(); });
  }
}

void TaskGroup::Stop() {
  Cancel();
  Wait();
}

bool Sleep(const Context& ctx, Clock::duration d) {
  return SleepUntil(ctx, After(d));
}

bool SleepUntil(const Context& ctx, Clock::time_point t) {
  return !ctx.Done().WaitUntil(t);
}

Ticker::Ticker(Clock::duration period, Clock::time_point start) : period_(period), next_(start + period) {
  CheckPeriod(period);
}

bool Ticker::Wait(const Context& ctx) {
  if (ctx.IsDone()) return false;
  // Registered before mu_ is taken: the callback runs inline when ctx has just ended, and it locks
  // mu_ so that its notification cannot slip in between the check below and the wait.
  auto wake = ctx.Done().OnDone([this] {
    std::lock_guard g(mu_);
    cv_.notify_all();
  });
  std::unique_lock l(mu_);  // released before `wake` unregisters
  for (;;) {
    if (ctx.IsDone()) return false;
    auto now = Clock::now();
    if (now >= next_) {
      next_ += period_;
      if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
      return true;
    }
    cv_.wait_until(l, next_);
  }
}

void Ticker::Reset(Clock::duration period) {
  CheckPeriod(period);
  {
    std::lock_guard l(mu_);
    period_ = period;
    next_ = Clock::now() + period;
  }
  cv_.notify_all();
}

Clock::duration Ticker::Period() const {
  std::lock_guard l(mu_);
  return period_;
}

Clock::time_point Ticker::Next() const {
  std::lock_guard l(mu_);
  return next_;
}

Timer::Timer(Clock::duration delay, std::function<void()> fn) {
  auto when = After(delay);
  thread_ = std::jthread([this, when, fn = std::move(fn)] {
    {
      std::unique_lock l(mu_);
      cv_.wait_until(l, when, [&] { return state_ != State::kPending; });
      if (state_ != State::kPending) return;
      state_ = State::kFired;
    }
    RunGuarded("timer", fn);
  });
}

Timer::~Timer() {
  Stop();
  // thread_ is the last member declared, so it is joined before the state it uses goes away.
}

bool Timer::Stop() {
  {
    std::lock_guard l(mu_);
    if (state_ != State::kPending) return false;
    state_ = State::kStopped;
  }
  cv_.notify_all();
  return true;
}

void Until(const Context& ctx, const TaskFunc& fn, Clock::duration period, std::string_view name) {
  while (!ctx.IsDone()) {
    RunGuarded(name, [&] { fn(ctx); });
    if (!Sleep(ctx, period)) return;
  }
}

void Until(const Context& ctx, const timex::Clock& clock, const TaskFunc& fn, std::chrono::nanoseconds period,
           std::string_view name) {
  while (!ctx.IsDone()) {
    RunGuarded(name, [&] { fn(ctx); });
    if (!clock.SleepFor(ctx, period)) return;
  }
}

ClockTicker::ClockTicker(const timex::Clock& clock, std::chrono::nanoseconds period)
    : clock_(clock), period_(period), next_(clock.Now() + period) {
  CheckPeriod(period);
}

bool ClockTicker::Wait(const Context& ctx) {
  if (ctx.IsDone()) return false;
  if (!clock_.SleepUntil(ctx, next_)) return false;
  const timex::SysTime now = clock_.Now();
  next_ += period_;
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  return true;
}

ClockTimer::ClockTimer(const timex::Clock& clock, TaskFunc fn, std::string name)
    : clock_(clock), fn_(std::move(fn)), name_(std::move(name)) {
  group_.Go(name_, [this](const Context& ctx) { loop(ctx); });
}

ClockTimer::~ClockTimer() {
  Stop();
}

void ClockTimer::Reset(timex::SysTime due) {
  std::lock_guard l(mu_);
  if (stopped_) return;
  due_ = due;
  ++gen_;
  if (cancelSleep_) cancelSleep_();
  cv_.notify_all();
}

bool ClockTimer::Armed() const {
  std::lock_guard l(mu_);
  return due_.has_value();
}

void ClockTimer::Stop() {
  bool fromCallback;
  {
    std::lock_guard l(mu_);
    stopped_ = true;
    due_.reset();
    if (cancelSleep_) cancelSleep_();
    cv_.notify_all();
    fromCallback = loopThread_ == std::this_thread::get_id();
  }
  // Without the lock: ending the group's context runs what the callback registered on it.
  if (fromCallback) {
    group_.Cancel();
  } else {
    group_.Stop();
  }
}

void ClockTimer::loop(const Context& ctx) {
  std::unique_lock l(mu_);
  loopThread_ = std::this_thread::get_id();
  for (;;) {
    cv_.wait(l, [&] { return stopped_ || due_.has_value(); });
    if (stopped_) return;
    const timex::SysTime due = *due_;
    const uint64_t gen = gen_;
    // Each sleep has a context of its own, which Reset ends to start the wait again.
    auto [sleep, cancel] = context::WithCancel(ctx);
    cancelSleep_ = cancel;
    l.unlock();
    const bool reached = clock_.SleepUntil(sleep, due);
    cancel();
    l.lock();
    cancelSleep_ = nullptr;
    if (stopped_) return;
    if (!reached || gen != gen_) continue;  // armed again while asleep
    due_.reset();
    l.unlock();
    RunGuarded(name_, [&] { fn_(ctx); });
    l.lock();
  }
}

}  // namespace zt::platform::task
