// Tasks, timers and tickers bound to a Context.
//
// Every thread the daemon starts belongs to a TaskGroup, which hands its tasks one Context and joins
// them all on Wait() or destruction: there are no detached threads. A component's background work
// (a monitor, a clean-up, a periodic report) is a task of a group it is given or owns, its Stop is
// the group's Stop (cancel, then wait), and its periods are measured on a timex::Clock with
// ClockTicker, ClockTimer or the clock form of Until, so that tests drive them with a FakeClock. An exception escaping a task
// (or a timer callback, or an Until loop body) is caught at that boundary and reported through the
// panic handler; it never ends the process. Waiting functions here wake as soon as the context
// ends, without polling.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/context/context.h"
#include "platform/timex/clock.h"

namespace zt::platform::task {

using Clock = std::chrono::steady_clock;
using TaskFunc = std::function<void(const Context&)>;

// Receives the name of the task and the text of an exception that escaped it.
using PanicHandler = std::function<void(std::string_view task, std::string_view what)>;

// Replaces the process-wide panic handler and returns the previous one. An empty handler restores
// the default, which writes one line to stderr.
PanicHandler SetPanicHandler(PanicHandler handler);

// Reports an escaped exception through the current handler.
void ReportPanic(std::string_view task, std::string_view what);

// Runs fn, catching anything it throws and reporting it under name. False when fn threw.
bool RunGuarded(std::string_view name, const std::function<void()>& fn);

// A set of tasks sharing one cancellable child of the parent context.
//
// Go() may be called from any thread, including from a task of the same group. Wait() and Stop()
// may be called from several threads at once; never from one of the group's own tasks.
class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent);
  // Cancels the group's context and joins every task.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a new thread with the group's context. A task started after Cancel() still runs,
  // with a context that has already ended.
  void Go(TaskFunc fn) { Go("task", std::move(fn)); }
  // As Go(fn); name appears in panic reports and as the thread's name (first 15 bytes).
  void Go(std::string name, TaskFunc fn);

  // Ends the group's context; tasks are expected to notice and return.
  void Cancel();
  // Joins all tasks, including ones started while waiting. With several callers, each returns only
  // once every task has ended.
  void Wait();
  // Cancel(), then Wait(): the Stop of a component that owns the group.
  void Stop();

  const Context& Ctx() const { return ctx_; }

 private:
  explicit TaskGroup(std::pair<Context, context::CancelFunc> ctx);

  struct Entry {
    std::jthread thread;
    bool finished = false;  // guarded by mu_
  };

  Context ctx_;
  context::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable joined_;  // signalled when joining_ drops to 0
  std::list<Entry> tasks_;
  int joining_ = 0;  // guarded by mu_: callers of Wait() joining a batch taken from tasks_
};

// Waits for d, or less when ctx ends first. True when the full time passed with ctx still running.
bool Sleep(const Context& ctx, Clock::duration d);
bool SleepUntil(const Context& ctx, Clock::time_point t);

// Ticks every period on a fixed schedule: the next tick is the previous tick plus the period, so
// time spent between waits does not shift the phase. A consumer that falls more than a period
// behind gets one late tick at once, and the schedule then resumes on the same phase (missed ticks
// are dropped, not bunched up). Wait() is meant for one thread; Reset() may come from any thread.
class Ticker {
 public:
  // The first tick comes one period after start.
  explicit Ticker(Clock::duration period, Clock::time_point start = Clock::now());
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Blocks until the next tick. False, without consuming a tick, when ctx ends first.
  bool Wait(const Context& ctx);
  // Restarts the schedule: the next tick comes one new period from now. Wakes a blocked Wait().
  void Reset(Clock::duration period);

  Clock::duration Period() const;
  // The time of the next tick.
  Clock::time_point Next() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Clock::duration period_;
  Clock::time_point next_;
};

// Runs a callback once, on its own thread, after a delay unless stopped first. The destructor
// stops the timer and joins its thread (so it must not run inside the callback).
class Timer {
 public:
  Timer(Clock::duration delay, std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Prevents the call. True when the callback had not started and now never will; false when it
  // has already started (or finished) or the timer was already stopped.
  bool Stop();

 private:
  enum class State { kPending, kFired, kStopped };

  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::kPending;
  std::jthread thread_;
};

// Runs fn, then waits period (measured from the end of the run), and repeats until ctx ends; fn
// does not start again once ctx has ended. Exceptions from fn are reported under name and the loop
// goes on. Blocks the calling thread; run it in a TaskGroup for a background loop.
void Until(const Context& ctx, const TaskFunc& fn, Clock::duration period, std::string_view name = "until");

// As Until, with the period measured on clock.
void Until(const Context& ctx, const timex::Clock& clock, const TaskFunc& fn, std::chrono::nanoseconds period,
           std::string_view name = "until");

// Ticks every period of the clock's time, on a fixed schedule as Ticker does: the next tick is the
// previous one plus the period, a consumer that falls more than a period behind gets one late tick
// at once and the schedule resumes on its phase. For one waiting thread.
class ClockTicker {
 public:
  // The first tick comes one period after the clock's current time.
  ClockTicker(const timex::Clock& clock, std::chrono::nanoseconds period);
  ClockTicker(const ClockTicker&) = delete;
  ClockTicker& operator=(const ClockTicker&) = delete;

  // Blocks until the next tick. False, without consuming a tick, when ctx ends first.
  bool Wait(const Context& ctx);

  std::chrono::nanoseconds Period() const { return period_; }
  // The time of the next tick.
  timex::SysTime Next() const { return next_; }

 private:
  const timex::Clock& clock_;
  const std::chrono::nanoseconds period_;
  timex::SysTime next_;
};

// A one-shot timer on a clock that can be armed again: the callback runs on the timer's own task
// once the clock reaches the time set last, with the task's context, which Stop ends (so that its
// calls to peers end too). Reset() may come from any thread, the callback included (to arm the
// next run); the callback runs without the timer's lock.
class ClockTimer {
 public:
  // Unarmed until the first Reset. name appears in panic reports and as the task's name.
  ClockTimer(const timex::Clock& clock, TaskFunc fn, std::string name = "clock-timer");
  // Stop().
  ~ClockTimer();
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  // Arms the timer for due, replacing the time set before (earlier or later); a due time that has
  // passed fires at once. Nothing once stopped.
  void Reset(timex::SysTime due);
  // Whether a time is set that has not fired yet.
  bool Armed() const;
  // Disarms the timer for good, ends the callback's context and waits for a callback in progress
  // (so the caller must not hold a lock the callback takes); called from the callback, it returns
  // without waiting for itself.
  void Stop();

 private:
  void loop(const Context& ctx);

  const timex::Clock& clock_;
  const TaskFunc fn_;
  const std::string name_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;                 // guarded by mu_
  std::optional<timex::SysTime> due_;    // guarded by mu_
  uint64_t gen_ = 0;                     // guarded by mu_: counts Reset calls
  context::CancelFunc cancelSleep_;      // guarded by mu_: ends the loop's current sleep
  std::thread::id loopThread_;           // guarded by mu_
  TaskGroup group_{Context::Background()};  // last: its task uses the members above
};

}  // namespace zt::platform::task
