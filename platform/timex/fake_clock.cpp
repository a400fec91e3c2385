#include "platform/timex/fake_clock.h"

#include <algorithm>

namespace zt::platform::timex {

struct FakeClock::Sleeper {
  enum class State { kWaiting, kWoken, kCanceled };
  SysTime until;
  State state = State::kWaiting;
};

FakeClock::FakeClock() : FakeClock(SysTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1))) {}

FakeClock::FakeClock(SysTime start) : now_(start) {}

SysTime FakeClock::Now() const {
  std::lock_guard l(mu_);
  return now_;
}

bool FakeClock::SleepUntil(const Context& ctx, SysTime t) const {
  {
    std::lock_guard l(mu_);
    if (now_ >= t) return true;
  }
  Sleeper self{t};
  // Registered before the sleeper counts, so that once WaitForSleepers has seen it, cancelling
  // ctx runs this in the cancelling thread and the count drops before the cancel returns. Runs
  // here at once when ctx has already ended. It takes mu_: the handle is released below only
  // after mu_ is.
  auto on_done = ctx.Done().OnDone([this, &self] {
    {
      std::lock_guard l(mu_);
      if (self.state == Sleeper::State::kWaiting) {
        self.state = Sleeper::State::kCanceled;
        std::erase(sleepers_, &self);
      }
    }
    cv_.notify_all();
  });
  bool woken;
  {
    std::unique_lock l(mu_);
    if (self.state == Sleeper::State::kWaiting) {
      if (now_ >= t) {
        self.state = Sleeper::State::kWoken;
      } else {
        sleepers_.push_back(&self);
        cv_.notify_all();  // for WaitForSleepers
        cv_.wait(l, [&] { return self.state != Sleeper::State::kWaiting; });
      }
    }
    woken = self.state == Sleeper::State::kWoken;
  }
  on_done.reset();
  return woken;
}

void FakeClock::WakeDueLocked() {
  std::erase_if(sleepers_, [&](Sleeper* s) {
    if (s->until > now_) return false;
    s->state = Sleeper::State::kWoken;
    return true;
  });
}

void FakeClock::Set(SysTime t) {
  {
    std::lock_guard l(mu_);
    now_ = t;
    WakeDueLocked();
  }
  cv_.notify_all();
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard l(mu_);
    now_ += d;
    WakeDueLocked();
  }
  cv_.notify_all();
}

size_t FakeClock::Sleepers() const {
  std::lock_guard l(mu_);
  return sleepers_.size();
}

bool FakeClock::WaitForSleepers(size_t n, std::chrono::nanoseconds timeout) const {
  std::unique_lock l(mu_);
  return cv_.wait_for(l, timeout, [&] { return sleepers_.size() >= n; });
}

}  // namespace zt::platform::timex
