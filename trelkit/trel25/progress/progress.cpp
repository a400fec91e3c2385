#include "trelkit/trel25/progress/progress.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "trelkit/trel25/progress/internal.h"

namespace zt::trelkit::trel25::progress {

using platform::timex::SysTime;

QueuePtr NewQueue() {
  return std::make_shared<Queue>(kQueueCapacity);
}

namespace internal {

std::string formatRate(uint64_t bps) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;
  if (bps >= kGiB) return ::fmt::format("{:.1f}GiB/s", static_cast<float>(bps) / static_cast<float>(kGiB));
  if (bps >= kMiB) return ::fmt::format("{:.1f}MiB/s", static_cast<float>(bps) / static_cast<float>(kMiB));
  if (bps >= kKiB) return ::fmt::format("{:.1f}KiB/s", static_cast<float>(bps) / static_cast<float>(kKiB));
  return ::fmt::format("{}B/s", bps);
}

std::string readerReport::Detail() const {
  return formatRate(bps->load());
}

float readerReport::Percentage() const {
  if (size <= 0) return 0;
  // The product comes first; 128 bits keep it exact for any 64-bit position.
  return static_cast<float>(static_cast<__int128>(pos) * 100) / static_cast<float>(size);
}

// ---- Tee -----------------------------------------------------------------------------------

teeSinker::teeSinker(const Context& parent, SinkerPtr a, SinkerPtr b)
    : a_(std::move(a)), b_(std::move(b)), group_(parent) {}

teeSinker::~teeSinker() {
  group_.Cancel();
  group_.Wait();
}

QueuePtr teeSinker::Sink() {
  QueuePtr qa = a_->Sink();
  QueuePtr qb = b_->Sink();
  QueuePtr in = NewQueue();
  group_.Go("progress-tee", [in, qa = std::move(qa), qb = std::move(qb)](const Context& ctx) {
    for (;;) {
      auto r = in->Pop(ctx);
      if (!r) break;  // closed and drained, or the context ended
      // A failed send drops the report: the context has ended or the consumer closed its queue.
      (void)qa->Push(ctx, *r);
      (void)qb->Push(ctx, *r);
    }
    qb->Close();
    qa->Close();
  });
  return in;
}

// ---- Rate task -----------------------------------------------------------------------------

namespace {

constexpr auto kWindow = std::chrono::seconds(1);

// What the rate timer sends into the rate task's own queue when it fires. It never leaves the task.
class timerTick final : public Report {
 public:
  std::string Detail() const override { return {}; }
  std::optional<::zt::Error> Error() const override { return std::nullopt; }
  float Percentage() const override { return 0; }
};

// The one-shot timer of a rate task. The platform has no select over a queue and a clock, so the
// timer runs on a helper thread of the task and delivers its firing into the task's queue, behind
// the reports sent before it. At most one firing is pending at a time: the task re-arms only after
// it has received the previous one.
class rateTimer {
 public:
  rateTimer(const Context& ctx, QueuePtr q, const platform::timex::Clock& clock)
      : q_(std::move(q)), clock_(clock), tick_(std::make_shared<const timerTick>()), group_(ctx) {
    group_.Go("progress-bpstmr", [this](const Context& c) { Run(c); });
  }
  ~rateTimer() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    group_.Cancel();
    group_.Wait();
  }

  void Arm(SysTime at) {
    {
      std::lock_guard l(mu_);
      armed_ = at;
    }
    cv_.notify_all();
  }
  bool IsTick(const ReportPtr& r) const { return r == tick_; }

 private:
  void Run(const Context& ctx) {
    for (;;) {
      SysTime at;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return stop_ || armed_; });
        if (stop_) return;
        at = *armed_;
        armed_.reset();
      }
      // Fires at once when the time has already passed.
      if (!clock_.SleepUntil(ctx, at)) return;
      if (!q_->Push(ctx, tick_)) return;
    }
  }

  const QueuePtr q_;
  const platform::timex::Clock& clock_;
  const ReportPtr tick_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<SysTime> armed_;  // guarded by mu_
  bool stop_ = false;             // guarded by mu_
  platform::task::TaskGroup group_;
};

void bpsLoop(const Context& ctx, const QueuePtr& q, const RateCounter& bps,
             const platform::timex::Clock& clock, const RateObserver& stored) {
  rateTimer timer(ctx, q, clock);
  std::deque<std::shared_ptr<const readerReport>> window;  // oldest first
  for (;;) {
    auto r = q->Pop(ctx);
    if (!r) return;  // the counter keeps its last value
    if (timer.IsTick(*r)) {
      if (!window.empty()) window.pop_front();
      if (!window.empty()) timer.Arm(window.front()->t + kWindow);
    } else if (auto rr = std::dynamic_pointer_cast<const readerReport>(*r)) {
      window.push_back(std::move(rr));
      if (window.size() == 1) timer.Arm(window.front()->t + kWindow);
    } else {
      continue;  // only reader reports carry positions
    }
    uint64_t v = 0;
    if (!window.empty() && window.back()->pos > window.front()->pos) {
      v = static_cast<uint64_t>(window.back()->pos - window.front()->pos);
    }
    bps->store(v);
    if (stored) stored(v);
  }
}

// The tasks of one rate sinker.
struct bpsState {
  bpsState(RateCounter bps, const platform::timex::Clock& clock, RateObserver stored)
      : bps(std::move(bps)), clock(clock), stored(std::move(stored)), group(Context::Background()) {}
  ~bpsState() {
    group.Cancel();
    group.Wait();
  }

  const RateCounter bps;
  const platform::timex::Clock& clock;
  const RateObserver stored;
  platform::task::TaskGroup group;
};

}  // namespace

SinkerPtr newBpsLoop(RateCounter bps, const platform::timex::Clock& clock, RateObserver stored) {
  auto st = std::make_shared<bpsState>(std::move(bps), clock, std::move(stored));
  return std::make_shared<SinkFunc>([st] {
    QueuePtr q = NewQueue();
    // The task must not hold st: its last owner joins the task.
    st->group.Go("progress-bps", [q, bps = st->bps, &clock = st->clock, stored = st->stored](
                                     const Context& ctx) { bpsLoop(ctx, q, bps, clock, stored); });
    return q;
  });
}

}  // namespace internal

SinkerPtr Tee(SinkerPtr a, SinkerPtr b) {
  auto tee = std::make_shared<internal::teeSinker>(Context::Background(), std::move(a), std::move(b));
  return std::make_shared<SinkFunc>([tee] { return tee->Sink(); });
}

}  // namespace zt::trelkit::trel25::progress
