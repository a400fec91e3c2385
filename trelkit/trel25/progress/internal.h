// Pieces of the progress reader used only inside this package (and by its tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/context/context.h"
#include "platform/task/task.h"
#include "platform/timex/clock.h"
#include "trelkit/trel25/progress/progress.h"

namespace zt::trelkit::trel25::progress::internal {

using RateCounter = std::shared_ptr<std::atomic<uint64_t>>;

// The report of a progress reader: a copy of its numbers when the report was made, except the rate,
// which Detail() reads from the reader's counter when called.
class readerReport final : public Report {
 public:
  readerReport(int64_t pos, int64_t size, RateCounter bps, platform::timex::SysTime t,
               std::optional<::zt::Error> err)
      : pos(pos), size(size), bps(std::move(bps)), t(t), err(std::move(err)) {}

  std::string Detail() const override;
  std::optional<::zt::Error> Error() const override { return err; }
  float Percentage() const override;

  const int64_t pos;
  const int64_t size;
  const RateCounter bps;
  const platform::timex::SysTime t;
  const std::optional<::zt::Error> err;
};

// The rate text of a counter value: "%dB/s", or "%.1f" with KiB/s, MiB/s or GiB/s.
std::string formatRate(uint64_t bps);

// Called by the rate task with each value it stores (tests observe the window through it).
using RateObserver = std::function<void(uint64_t)>;

// A sinker whose Sink() creates a queue, starts the rate task on it over bps and returns it. The
// rate task stores in bps the bytes read between the oldest report under one second old and the
// newest one, by clock; it ends when its queue is closed. Destroying the sinker stops and joins
// its tasks.
SinkerPtr newBpsLoop(RateCounter bps, const platform::timex::Clock& clock, RateObserver stored = {});

// The tee behind Tee(), with its tasks under a child of parent: once parent has ended, a tee task
// drops the reports instead of waiting, closes its downstream queues and ends. Otherwise a tee task
// ends when its input queue is closed and drained.
class teeSinker {
 public:
  teeSinker(const Context& parent, SinkerPtr a, SinkerPtr b);
  // Stops the tasks still running (as if parent had ended) and joins them.
  ~teeSinker();
  teeSinker(const teeSinker&) = delete;
  teeSinker& operator=(const teeSinker&) = delete;

  QueuePtr Sink();
  // Joins the tasks, which end once their input queues are closed and drained.
  void Wait() { group_.Wait(); }

 private:
  SinkerPtr a_;
  SinkerPtr b_;
  platform::task::TaskGroup group_;
};

}  // namespace zt::trelkit::trel25::progress::internal
