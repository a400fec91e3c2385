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
  for (;;) {
    std::list<Entry> batch;
    {
      std::lock_guard l(mu_);
      if (tasks_.empty()) return;
      batch.splice(batch.end(), tasks_);
    }
    // Join while the entries are alive: a task writes its finished flag just before it returns.
    for (auto& e : batch)
      e.thread.join();
  }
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

}  // namespace zt::platform::task
