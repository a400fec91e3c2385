// Wall-clock time source, injectable so that long timers and time stamps can be tested.
#pragma once

#include <chrono>

namespace zt::platform::timex {

using SysTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;
};

// The process's real clock.
Clock& RealClock();

}  // namespace zt::platform::timex
