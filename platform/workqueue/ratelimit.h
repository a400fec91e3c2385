// Rate limiters: the token bucket that paces a client's requests, and the per-item limiters of the
// work queue (exponential back-off per item, a token bucket shared by all items, the maximum of
// several).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"

namespace zt::platform::workqueue {

using Clock = std::chrono::steady_clock;

// A token bucket: holds up to burst tokens and gains qps tokens per second. Safe for concurrent use.
class TokenBucket {
 public:
  // qps must be above 0 and burst at least 1 (std::invalid_argument otherwise). now replaces the
  // clock (tests).
  TokenBucket(double qps, int burst, std::function<Clock::time_point()> now = {});
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  // Takes a token when one is there now.
  bool TryAccept();
  // Takes the next token, available or not, and returns how long until it is (0 while tokens
  // remain). Later reservations queue behind it.
  Clock::duration Reserve();
  // Takes a token, waiting until it is available. Fails without taking one when ctx ends first, and
  // at once when ctx's deadline comes before the token: "rate: Wait(n=1) would exceed context deadline".
  Status Wait(const Context& ctx);

  double QPS() const { return qps_; }
  int Burst() const { return burst_; }

 private:
  // Tokens at time t (may be negative: reserved ahead); called with mu_ held.
  void Advance(Clock::time_point t);

  const double qps_;
  const int burst_;
  std::function<Clock::time_point()> now_;
  sync::Mutex mu_{"workqueue.TokenBucket"};
  double tokens_;
  Clock::time_point last_;
};

// How long an item waits before it is added again, per item.
template <class T>
class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // The delay of the item's next retry; counts the retry.
  virtual Clock::duration When(const T& item) = 0;
  // Clears the item's history.
  virtual void Forget(const T& item) = 0;
  // Retries counted for the item since its last Forget.
  virtual int NumRequeues(const T& item) = 0;
};

// The n-th call for an item since its last Forget (n = 0, 1, 2, ...) gives base * 2^n, at most max.
template <class T, class Hash = std::hash<T>>
class ItemExponentialFailureRateLimiter : public RateLimiter<T> {
 public:
  ItemExponentialFailureRateLimiter(Clock::duration base, Clock::duration max) : base_(base), max_(max) {}

  Clock::duration When(const T& item) override {
    std::lock_guard l(mu_);
    int n = failures_[item]++;
    // Past 2^62 (or once the delay passed max) the answer is max: no overflow.
    if (n >= 62) return max_;
    auto factor = int64_t{1} << n;
    if (base_.count() > 0 && factor > max_.count() / base_.count()) return max_;
    auto d = base_ * factor;
    return d > max_ ? max_ : d;
  }
  void Forget(const T& item) override {
    std::lock_guard l(mu_);
    failures_.erase(item);
  }
  int NumRequeues(const T& item) override {
    std::lock_guard l(mu_);
    auto it = failures_.find(item);
    return it == failures_.end() ? 0 : it->second;
  }

 private:
  const Clock::duration base_;
  const Clock::duration max_;
  sync::Mutex mu_{"workqueue.ItemExponentialFailureRateLimiter"};
  std::unordered_map<T, int, Hash> failures_;
};

// One token bucket for all items: each call takes a token and gives the wait until it is there.
template <class T>
class BucketRateLimiter : public RateLimiter<T> {
 public:
  BucketRateLimiter(double qps, int burst) : bucket_(std::make_shared<TokenBucket>(qps, burst)) {}
  explicit BucketRateLimiter(std::shared_ptr<TokenBucket> bucket) : bucket_(std::move(bucket)) {}
  Clock::duration When(const T&) override { return bucket_->Reserve(); }
  void Forget(const T&) override {}
  int NumRequeues(const T&) override { return 0; }

 private:
  std::shared_ptr<TokenBucket> bucket_;
};

// The largest delay of its limiters; Forget reaches all of them, NumRequeues is the largest count.
template <class T>
class MaxOfRateLimiter : public RateLimiter<T> {
 public:
  explicit MaxOfRateLimiter(std::vector<std::shared_ptr<RateLimiter<T>>> limiters) : limiters_(std::move(limiters)) {}
  Clock::duration When(const T& item) override {
    Clock::duration d{0};
    for (auto& l : limiters_) d = std::max(d, l->When(item));
    return d;
  }
  void Forget(const T& item) override {
    for (auto& l : limiters_) l->Forget(item);
  }
  int NumRequeues(const T& item) override {
    int n = 0;
    for (auto& l : limiters_) n = std::max(n, l->NumRequeues(item));
    return n;
  }

 private:
  std::vector<std::shared_ptr<RateLimiter<T>>> limiters_;
};

// The controllers' limiter: per-item back-off from base to max combined with a shared bucket of
// qps per second and burst (5 ms, 1000 s, 10 per second, burst 100 unless a controller says otherwise).
template <class T, class Hash = std::hash<T>>
std::shared_ptr<RateLimiter<T>> NewControllerRateLimiter(Clock::duration base = std::chrono::milliseconds(5),
                                                         Clock::duration max = std::chrono::seconds(1000),
                                                         double qps = 10, int burst = 100) {
  return std::make_shared<MaxOfRateLimiter<T>>(std::vector<std::shared_ptr<RateLimiter<T>>>{
      std::make_shared<ItemExponentialFailureRateLimiter<T, Hash>>(base, max),
      std::make_shared<BucketRateLimiter<T>>(qps, burst)});
}

}  // namespace zt::platform::workqueue
