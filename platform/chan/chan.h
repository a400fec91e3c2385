// A multi-producer, multi-consumer queue with close, blocking and timed operations.
//
// Chan<T> is bounded (Push blocks while Size() == Capacity()) or unbounded (Chan<T>::Unbounded(),
// or capacity Chan<T>::kUnbounded). A capacity of 0 is a programming fault: there is no rendezvous
// mode. Close() wakes every waiter; later pushes fail, and pops drain the remaining items before
// reporting the channel closed.
//
// Blocking calls take a Context and wake when it ends. An operation given a context that has
// already ended fails at once, even when it could have proceeded. Events from several sources are
// merged by giving them one Chan<std::variant<...>>; there is no general select.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::platform::chan {

// The error of pushing to, or popping from, a closed (and drained) channel: "channel closed".
inline const Error& Closed() {
  static const Error e = errors::New("channel closed");
  return e;
}

template <class T>
class Chan {
 public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

  explicit Chan(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("chan: capacity must be positive (or kUnbounded)");
  }
  static Chan Unbounded() { return Chan(kUnbounded); }

  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Appends v, waiting while the channel is full. Fails with ctx's error when it ends first and
  // with Closed() once the channel is closed; v is dropped on failure.
  Status Push(const Context& ctx, T v) {
    std::unique_ptr<context::DoneCallback> wake;
    for (;;) {
      {
        std::unique_lock l(mu_);
        if (auto e = ctx.Err()) {
          // This waiter may have taken a wake-up meant for a push that can proceed: pass it on.
          if (items_.size() < capacity_) not_full_.notify_one();
          return errors::Fail(*e);
        }
        if (closed_) return errors::Fail(Closed());
        if (items_.size() < capacity_) {
          items_.push_back(std::move(v));
          l.unlock();
          not_empty_.notify_one();
          return {};
        }
        if (wake) {
          not_full_.wait(l);
          continue;
        }
      }
      // Full: register the wake-up outside mu_ (it runs inline when ctx has just ended) and retry.
      wake = WakeOnDone(ctx);
    }
  }

  // Appends v when there is room. False when full or closed (v is dropped).
  bool TryPush(T v) {
    {
      std::lock_guard l(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return true;
  }

  // Takes the oldest item, waiting while the channel is empty. Fails with ctx's error when it ends
  // first, and with Closed() once the channel is closed and drained.
  Result<T> Pop(const Context& ctx) {
    std::unique_ptr<context::DoneCallback> wake;
    for (;;) {
      {
        std::unique_lock l(mu_);
        if (auto e = ctx.Err()) {
          // This waiter may have taken a wake-up meant for a pop that can proceed: pass it on.
          if (!items_.empty()) not_empty_.notify_one();
          return errors::Fail(*e);
        }
        if (!items_.empty()) return Take(l);
        if (closed_) return errors::Fail(Closed());
        if (wake) {
          not_empty_.wait(l);
          continue;
        }
      }
      wake = WakeOnDone(ctx);
    }
  }

  // Takes the oldest item, waiting at most d. nullopt on timeout or when closed and drained.
  std::optional<T> PopFor(std::chrono::steady_clock::duration d) {
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    auto until = d > Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
    std::unique_lock l(mu_);
    if (!not_empty_.wait_until(l, until, [&] { return !items_.empty() || closed_; })) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    return Take(l);
  }

  // Takes the oldest item if there is one.
  std::optional<T> TryPop() {
    std::unique_lock l(mu_);
    if (items_.empty()) return std::nullopt;
    return Take(l);
  }

  // Ends the channel and wakes every waiter. Idempotent.
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool IsClosed() const {
    std::lock_guard l(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard l(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  // Called with mu_ held through l; releases it.
  T Take(std::unique_lock<std::mutex>& l) {
    T v = std::move(items_.front());
    items_.pop_front();
    l.unlock();
    if (capacity_ != kUnbounded) not_full_.notify_one();
    return v;
  }

  // Wakes all waiters when ctx ends; each rechecks its own context. The callback takes mu_ so its
  // notification cannot fall between a waiter's check and its wait; callers therefore must not hold
  // mu_ while registering or while destroying the returned handle (which waits for a running call).
  std::unique_ptr<context::DoneCallback> WakeOnDone(const Context& ctx) {
    return ctx.Done().OnDone([this] {
      { std::lock_guard g(mu_); }
      not_empty_.notify_all();
      not_full_.notify_all();
    });
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace zt::platform::chan
