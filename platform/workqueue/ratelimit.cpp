#include "platform/workqueue/ratelimit.h"

#include <stdexcept>

#include "platform/task/task.h"

namespace zt::platform::workqueue {

TokenBucket::TokenBucket(double qps, int burst, std::function<Clock::time_point()> now)
    : qps_(qps), burst_(burst), now_(now ? std::move(now) : [] { return Clock::now(); }) {
  if (!(qps > 0)) throw std::invalid_argument("TokenBucket: qps must be above 0");
  if (burst < 1) throw std::invalid_argument("TokenBucket: burst must be at least 1");
  tokens_ = burst;
  last_ = now_();
}

void TokenBucket::Advance(Clock::time_point t) {
  if (t <= last_) return;
  double gained = std::chrono::duration<double>(t - last_).count() * qps_;
  tokens_ = std::min<double>(burst_, tokens_ + gained);
  last_ = t;
}

bool TokenBucket::TryAccept() {
  std::lock_guard l(mu_);
  Advance(now_());
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

Clock::duration TokenBucket::Reserve() {
  std::lock_guard l(mu_);
  Advance(now_());
  tokens_ -= 1;
  if (tokens_ >= 0) return Clock::duration{0};
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-tokens_ / qps_));
}

Status TokenBucket::Wait(const Context& ctx) {
  if (auto e = ctx.Err()) return errors::Fail(*e);
  Clock::duration wait;
  Clock::time_point now;
  {
    std::lock_guard l(mu_);
    now = now_();
    Advance(now);
    double after = tokens_ - 1;
    wait = after >= 0 ? Clock::duration{0}
                      : std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-after / qps_));
    if (auto dl = ctx.Deadline(); dl && wait > Clock::duration{0} && Clock::now() + wait > *dl) {
      return errors::Failf("rate: Wait(n=1) would exceed context deadline");
    }
    tokens_ = after;
  }
  if (wait <= Clock::duration{0}) return {};
  if (!task::Sleep(ctx, wait)) {
    // Give the token back: nobody used it.
    std::lock_guard l(mu_);
    tokens_ = std::min<double>(burst_, tokens_ + 1);
    return errors::Fail(ctx.Err().value_or(context::Canceled()));
  }
  return {};
}

}  // namespace zt::platform::workqueue
