// Wall-clock time source, injectable so that long timers and time stamps can be tested.
#pragma once

#include <chrono>

#include "platform/context/context.h"

namespace zt::platform::timex {

using SysTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;

  // Blocks until Now() reaches t (true) or ctx ends first (false); true at once when t has
  // passed. The default implementation waits on the steady clock and reads Now() again at
  // least every second, so that it follows steps of the wall clock.
  virtual bool SleepUntil(const Context& ctx, SysTime t) const;
  // SleepUntil(ctx, Now() + d).
  bool SleepFor(const Context& ctx, std::chrono::nanoseconds d) const { return SleepUntil(ctx, Now() + d); }
};

// The process's real clock.
Clock& RealClock();

}  // namespace zt::platform::timex
