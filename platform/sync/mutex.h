// Locks that watch themselves for deadlocks.
//
// Mutex and RWMutex behave as std::timed_mutex and std::shared_timed_mutex (they work with
// std::lock_guard, std::unique_lock, std::scoped_lock, std::shared_lock and
// std::condition_variable_any) and report two kinds of trouble:
//   - a thread that waits longer than the detector's time-out (300 s by default) to acquire a lock;
//     the report names the waiting and the holding threads and the waiting thread's stack, and the
//     thread then goes on waiting;
//   - an inconsistent lock order: a thread takes Y while holding X although some thread earlier took
//     X while holding Y. Both orders are reported once per pair of locks, with the lock names and the
//     threads, and both threads carry on. Only blocking acquisitions count: a try-lock cannot
//     wait, so std::lock and std::scoped_lock (which try-lock and back off) are not reported.
// A thread that locks a Mutex it already holds is reported at once (it would wait forever).
//
// Reports go to the detector's sink, standard error unless replaced. The process is never stopped.
// An uncontended lock costs one try-lock plus a short per-thread bookkeeping step; the shared order
// graph is consulted only when a thread takes a lock while holding others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>

namespace zt::platform::sync {

// Receives one report: several lines of text, ending with a line feed. It runs on the thread the
// report is about, which may hold locks (the report lists them): it must not take those. Locks it
// takes itself are not checked, so a sink may log through a logger guarded by these locks.
using ReportSink = std::function<void(std::string_view report)>;

struct DetectorOptions {
  // Turns both detections off: the locks then behave as plain locks.
  bool disable = false;
  // Turns off only the lock-order detection.
  bool disable_lock_order_detection = false;
  // How long a thread may wait for a lock before it is reported. Zero or less turns the wait-time
  // detection off.
  std::chrono::nanoseconds deadlock_timeout = std::chrono::seconds(300);
  // Where reports go; empty writes them to standard error.
  ReportSink sink;
};

// Replaces the detector's settings. Meant for process start-up (and tests); locks already in use
// see the new settings on their next acquisition.
void SetDetectorOptions(DetectorOptions options);
DetectorOptions GetDetectorOptions();

// How many reports of each kind were made since the process started.
struct DetectorCounters {
  std::uint64_t lock_wait_reports = 0;
  std::uint64_t lock_order_reports = 0;
  std::uint64_t recursive_lock_reports = 0;
};
DetectorCounters GetDetectorCounters();

namespace detail {

// What the detector knows of one lock. Shared by Mutex and RWMutex.
class LockState {
 public:
  LockState(std::string name, std::source_location where);
  ~LockState();
  LockState(const LockState&) = delete;
  LockState& operator=(const LockState&) = delete;

  // The given name, or "lock at <file>:<line>" for an unnamed lock: the place it was made (for a
  // class member, the constructor of the enclosing class, or the class itself).
  std::string Name() const;

  std::uint64_t id() const { return id_; }

  // Bookkeeping after the lock was acquired by the calling thread, and before it is released.
  // waited: taken by a call that may block. Only those take part in the order check: a try-lock
  // cannot deadlock, so the back-off dance of std::lock/std::scoped_lock stays silent.
  void Acquired(bool shared, bool waited);
  void Releasing(bool shared);

  // True when detection is on at all; lets the lock skip the bookkeeping entirely.
  static bool Enabled();
  // The wait-time limit in force, or zero when wait-time detection is off.
  static std::chrono::nanoseconds WaitLimit();
  // Reports a thread that locks this lock exclusively while already holding it.
  void CheckRecursive();
  // Reports the calling thread as waiting longer than limit for this lock.
  void ReportLongWait(bool shared, std::chrono::nanoseconds limit);

  // The thread id (as in /proc/self/task) of the exclusive holder, or 0.
  int owner() const { return owner_.load(std::memory_order_relaxed); }
  int readers() const { return readers_.load(std::memory_order_relaxed); }

 private:
  friend class Graph;
  // The order check of Acquired, kept out of its fast path.
  [[gnu::noinline]] void AcquiredNested(bool shared);
  const std::uint64_t id_;
  const std::string name_;
  const std::source_location where_;
  std::atomic<int> owner_{0};
  std::atomic<int> readers_{0};
  // Set once the lock has an edge in the order graph, so destruction can skip the graph otherwise.
  std::atomic<bool> in_graph_{false};
};

}  // namespace detail

class Mutex {
 public:
  Mutex(std::source_location where = std::source_location::current()) : state_({}, where) {}
  explicit Mutex(std::string name, std::source_location where = std::source_location::current())
      : state_(std::move(name), where) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  std::string Name() const { return state_.Name(); }

 private:
  std::timed_mutex mu_;
  detail::LockState state_;
};

class RWMutex {
 public:
  RWMutex(std::source_location where = std::source_location::current()) : state_({}, where) {}
  explicit RWMutex(std::string name, std::source_location where = std::source_location::current())
      : state_(std::move(name), where) {}
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  std::string Name() const { return state_.Name(); }

 private:
  std::shared_timed_mutex mu_;
  detail::LockState state_;
};

}  // namespace zt::platform::sync
