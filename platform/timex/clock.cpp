#include "platform/timex/clock.h"

namespace zt::platform::timex {

namespace {
class SystemClock final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace zt::platform::timex
