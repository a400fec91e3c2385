// A clock for tests that moves only when told to: timers of days run in microseconds.
//
//   timex::FakeClock clock;
//   std::jthread t([&] { fired = clock.SleepFor(ctx, 24h); });
//   ASSERT_TRUE(clock.WaitForSleepers(1, 5s));  // the sleeper is blocked, no sleep in the test
//   clock.Advance(24h);                          // wakes it
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/timex/clock.h"

namespace zt::platform::timex {

class FakeClock final : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z.
  FakeClock();
  explicit FakeClock(SysTime start);
  // Sleepers must have returned before the clock goes away.
  ~FakeClock() override = default;

  SysTime Now() const override;
  // Wakes when Set or Advance moves the time to t or past it, or when ctx ends.
  bool SleepUntil(const Context& ctx, SysTime t) const override;

  // Moves the time (also backwards) and wakes the sleepers whose time has come. When Set or
  // Advance returns, those sleepers no longer count in Sleepers().
  void Set(SysTime t);
  void Advance(std::chrono::nanoseconds d);

  // Callers blocked in SleepUntil right now.
  size_t Sleepers() const;
  // Waits (in real time, at most timeout) until at least n callers are blocked in SleepUntil.
  bool WaitForSleepers(size_t n, std::chrono::nanoseconds timeout) const;

 private:
  struct Sleeper;
  void WakeDueLocked();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  SysTime now_;
  mutable std::vector<Sleeper*> sleepers_;
};

}  // namespace zt::platform::timex
