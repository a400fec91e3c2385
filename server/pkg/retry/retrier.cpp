#include "server/pkg/retry/retrier.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::pkg::retry {

namespace {

using Clock = std::chrono::steady_clock;

class seralizedOPRetrier final : public SeralizedOPRetrier {
 public:
  explicit seralizedOPRetrier(std::chrono::nanoseconds retry_duration) : retryDuration_(retry_duration) {}
  ~seralizedOPRetrier() override { Stop(); }

  void DoOp(std::any request) override {
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return !dataUpdate_.has_value() || stopped_; });
      if (stopped_) return;
      dataUpdate_ = std::move(request);
    }
    cv_.notify_all();
  }

  void Run(const Context& ctx, RetriableOperation op) override {
    std::lock_guard l(run_mu_);
    if (wg_) throw std::logic_error("SeralizedOPRetrier: Run called twice");
    // The group's context is the cancellable child; cancelling the group is the cancel function.
    wg_ = std::make_unique<platform::task::TaskGroup>(ctx);
    wg_->Go("retrier", [this, op = std::move(op)](const Context& c) { Loop(c, op); });
  }

  void Stop() override {
    {
      std::lock_guard l(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    std::lock_guard l(run_mu_);
    if (wg_) {
      wg_->Cancel();
      wg_->Wait();
    }
  }

 private:
  void Loop(const Context& ctx, const RetriableOperation& op) {
    const logger::Logger log = logger::GetFromContext(ctx);
    const std::stop_token ended = ctx.Done().StopToken();
    bool timerSet = false;  // the retry timer: set to fire at retryAt, or stopped
    Clock::time_point retryAt{};
    std::any latest;
    for (;;) {
      bool requested = false;
      {
        std::unique_lock l(mu_);
        auto pending = [&] { return dataUpdate_.has_value(); };
        bool got = timerSet ? cv_.wait_until(l, ended, retryAt, pending) : cv_.wait(l, ended, pending);
        if (ctx.IsDone()) {
          l.unlock();
          log.Debugf("Stopping retrier.");
          return;
        }
        if (got) {
          latest = std::move(*dataUpdate_);
          dataUpdate_.reset();
          requested = true;
        }
      }
      if (requested) {
        cv_.notify_all();  // a DoOp waiting for the slot may go on
        log.Debugf("Invoke operation requested.");
      } else {
        log.Debugf("Retry operation.");
      }
      // A new request stops the timer; a fire that is already due is dropped with it.
      timerSet = false;
      if (op(ctx, latest)) {
        timerSet = true;
        retryAt = Clock::now() + retryDuration_;
      }
    }
  }

  const std::chrono::nanoseconds retryDuration_;
  platform::sync::Mutex mu_{"serialised retrier"};
  std::condition_variable_any cv_;
  std::optional<std::any> dataUpdate_;  // the one-slot request queue
  bool stopped_ = false;

  platform::sync::Mutex run_mu_{"serialised retrier task"};
  std::unique_ptr<platform::task::TaskGroup> wg_;
};

}  // namespace

std::unique_ptr<SeralizedOPRetrier> NewSeralizedOPRetrier(std::chrono::nanoseconds retry_duration) {
  return std::make_unique<seralizedOPRetrier>(retry_duration);
}

}  // namespace zt::server::pkg::retry
