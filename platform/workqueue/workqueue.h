// The work queue every controller shares: de-duplicating, with delayed and rate-limited adds.
//
//   - an item waits at most once: adding an item that already waits does nothing;
//   - an item that a worker took (Get) is "processing"; adding it again meanwhile marks it dirty,
//     and it is queued again only when the worker calls Done, so two workers never hold one item;
//   - Get blocks until an item is there or the queue is shut down; it reports shut down (nullopt)
//     only once the queue was shut down and no item waits;
//   - AddAfter adds after a delay; AddRateLimited after the delay the rate limiter gives the item;
//     Forget clears the limiter's memory of the item;
//   - ShutDown wakes every Get; afterwards Get hands out what still waits and then reports shut
//     down; items added after ShutDown, delayed ones whose time has not come included, are dropped.
//
// RunWorkers serves a queue with N workers in a task group; each worker's loop is started again
// one second after it returns, until the group's context ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/context/context.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "platform/workqueue/ratelimit.h"

namespace zt::platform::workqueue {

template <class T, class Hash = std::hash<T>>
class Queue {
 public:
  // name appears in the delay task's name; limiter defaults to NewControllerRateLimiter.
  explicit Queue(std::string name, std::shared_ptr<RateLimiter<T>> limiter = nullptr)
      : name_(std::move(name)), limiter_(limiter ? std::move(limiter) : NewControllerRateLimiter<T, Hash>()) {}
  ~Queue() {
    ShutDown();
    delay_group_.reset();  // joins the delay task
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& Name() const { return name_; }

  void Add(const T& item) {
    {
      std::lock_guard l(mu_);
      if (shutting_down_) return;
      if (!dirty_.insert(item).second) return;  // already waiting (or already marked dirty)
      if (processing_.count(item)) return;      // queued again by Done
      queue_.push_back(item);
    }
    cv_.notify_one();
  }

  void AddAfter(const T& item, Clock::duration delay) {
    if (delay <= Clock::duration{0}) {
      Add(item);
      return;
    }
    {
      std::lock_guard l(mu_);
      if (shutting_down_) return;
      auto at = Clock::now() + delay;
      // One pending time per item: the earlier one wins.
      auto it = waiting_at_.find(item);
      if (it != waiting_at_.end()) {
        if (it->second <= at) return;
        EraseWaiting(item, it->second);
      }
      waiting_at_[item] = at;
      waiting_.emplace(at, item);
      if (!delay_group_) StartDelayTask();
    }
    delay_cv_.notify_all();
  }

  void AddRateLimited(const T& item) { AddAfter(item, limiter_->When(item)); }
  void Forget(const T& item) { limiter_->Forget(item); }
  int NumRequeues(const T& item) { return limiter_->NumRequeues(item); }

  // The next item, marked processing; nullopt once shut down and empty.
  std::optional<T> Get() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !queue_.empty() || shutting_down_; });
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    dirty_.erase(item);
    processing_.insert(item);
    return item;
  }

  // Ends processing of an item from Get; an item added meanwhile is queued now.
  void Done(const T& item) {
    bool requeued = false;
    {
      std::lock_guard l(mu_);
      processing_.erase(item);
      if (dirty_.count(item)) {
        queue_.push_back(item);
        requeued = true;
      }
    }
    if (requeued) cv_.notify_one();
  }

  void ShutDown() {
    {
      std::lock_guard l(mu_);
      shutting_down_ = true;
      waiting_.clear();
      waiting_at_.clear();
    }
    cv_.notify_all();
    delay_cv_.notify_all();
  }
  bool ShuttingDown() const {
    std::lock_guard l(mu_);
    return shutting_down_;
  }
  // Items waiting for a worker (delayed ones not counted).
  size_t Len() const {
    std::lock_guard l(mu_);
    return queue_.size();
  }
  // Items whose delay has not passed yet.
  size_t Delayed() const {
    std::lock_guard l(mu_);
    return waiting_.size();
  }

 private:
  void EraseWaiting(const T& item, Clock::time_point at) {
    auto [b, e] = waiting_.equal_range(at);
    for (auto it = b; it != e; ++it) {
      if (it->second == item) {
        waiting_.erase(it);
        return;
      }
    }
  }

  // Called with mu_ held.
  void StartDelayTask() {
    delay_group_ = std::make_unique<task::TaskGroup>(Context::Background());
    delay_group_->Go(name_ + "-delay", [this](const Context&) { DelayLoop(); });
  }

  void DelayLoop() {
    std::unique_lock l(mu_);
    for (;;) {
      if (shutting_down_) return;
      if (waiting_.empty()) {
        delay_cv_.wait(l);
        continue;
      }
      auto first = waiting_.begin();
      if (first->first > Clock::now()) {
        // A copy: the entry may go (ShutDown, an earlier AddAfter) while this waits.
        const Clock::time_point when = first->first;
        delay_cv_.wait_until(l, when);
        continue;
      }
      T item = std::move(first->second);
      waiting_.erase(first);
      waiting_at_.erase(item);
      l.unlock();
      Add(item);
      l.lock();
    }
  }

  const std::string name_;
  std::shared_ptr<RateLimiter<T>> limiter_;
  mutable sync::Mutex mu_{"workqueue.Queue"};
  std::condition_variable_any cv_;
  std::condition_variable_any delay_cv_;
  std::deque<T> queue_;
  std::unordered_set<T, Hash> dirty_;
  std::unordered_set<T, Hash> processing_;
  std::multimap<Clock::time_point, T> waiting_;
  std::unordered_map<T, Clock::time_point, Hash> waiting_at_;
  bool shutting_down_ = false;
  std::unique_ptr<task::TaskGroup> delay_group_;
};

// What a worker does with an item after its sync function, before Done.
enum class SyncAction : int {
  kNone = 0,    // nothing: processed again only when somebody adds it again
  kForget = 1,  // Forget: its back-off history is cleared
  kRetry = 2,   // AddRateLimited: queued again after the limiter's delay
};

// Payload of a reconcile error after which the item is not retried (errors::As<TerminalError>).
struct TerminalError {};

// The reconciler shape of the controllers: success with 0 (the item is done), success with a delay
// (reconcile again after it), or an error (retried rate-limited, unless it is terminal).
template <class T>
using Reconciler = std::function<Result<Clock::duration>(const Context&, const T&)>;

// The sync function of RunWorkers for a reconciler: done -> Forget; a delay -> Forget and AddAfter;
// a terminal error -> Forget; another error -> AddRateLimited.
template <class T, class Hash>
std::function<SyncAction(const Context&, const T&)> SyncFromReconciler(Queue<T, Hash>& queue, Reconciler<T> reconcile) {
  return [&queue, reconcile = std::move(reconcile)](const Context& ctx, const T& item) {
    auto r = reconcile(ctx, item);
    if (!r) return errors::As<TerminalError>(r.error()) ? SyncAction::kForget : SyncAction::kRetry;
    if (*r > Clock::duration{0}) {
      queue.Forget(item);
      queue.AddAfter(item, *r);
      return SyncAction::kNone;
    }
    return SyncAction::kForget;
  };
}

// Starts n workers on the queue in group. Each takes items until the queue reports shut down,
// runs sync, applies the action and calls Done (also when sync throws: the item is then retried
// rate-limited). A worker loop that returns is started again restart_after later, until the
// group's context ends; the end of that context also shuts the queue down.
template <class T, class Hash>
void RunWorkers(task::TaskGroup& group, Queue<T, Hash>& queue, int n,
                std::function<SyncAction(const Context&, const T&)> sync,
                Clock::duration restart_after = std::chrono::seconds(1)) {
  for (int i = 0; i < n; ++i) {
    group.Go(queue.Name() + "-worker", [&queue, sync, restart_after](const Context& ctx) {
      // Ends the loop when the context ends, also while a worker waits in Get.
      auto stop = ctx.Done().OnDone([&queue] { queue.ShutDown(); });
      task::Until(
          ctx,
          [&](const Context& c) {
            for (;;) {
              auto item = queue.Get();
              if (!item) return;
              SyncAction action = SyncAction::kRetry;
              bool ok = task::RunGuarded(queue.Name() + "-sync", [&] { action = sync(c, *item); });
              if (!ok) action = SyncAction::kRetry;
              switch (action) {
                case SyncAction::kNone:
                  break;
                case SyncAction::kForget:
                  queue.Forget(*item);
                  break;
                case SyncAction::kRetry:
                  queue.AddRateLimited(*item);
                  break;
              }
              queue.Done(*item);
            }
          },
          restart_after, queue.Name() + "-worker");
    });
  }
}

}  // namespace zt::platform::workqueue
