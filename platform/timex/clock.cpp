#include "platform/timex/clock.h"

#include <algorithm>

namespace zt::platform::timex {

namespace {
class SystemClock final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

bool Clock::SleepUntil(const Context& ctx, SysTime t) const {
  using namespace std::chrono_literals;
  const context::DoneSignal done = ctx.Done();
  for (;;) {
    SysTime now = Now();
    if (now >= t) return true;
    auto step = std::min<std::chrono::nanoseconds>(t - now, 1s);
    if (done.WaitFor(step)) return Now() >= t;
  }
}

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace zt::platform::timex
