// Progress reporting for long operations: reports on a queue, sinks that hand out such queues, and
// a reader that reports after every read of a byte source, with its transfer rate.
//
// A producer gets its queue from Sinker::Sink(), sends its reports there and closes the queue
// after its last report. The consumer reads the queue until it is closed; the final report carries
// the operation's outcome in Error().
//
// Every queue has the capacity of one report (the platform's queues have no rendezvous mode): a
// send waits until the previous report has been taken, so a producer is at most one report ahead
// of a slow consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/io/io.h"
#include "platform/timex/clock.h"

namespace zt::trelkit::trel25::progress {

class Report {
 public:
  virtual ~Report() = default;
  // Free text about the progress; for transfers, the current rate.
  virtual std::string Detail() const = 0;
  // None while the operation runs; the final report carries the operation's outcome.
  virtual std::optional<::zt::Error> Error() const = 0;
  // Completion in percent.
  virtual float Percentage() const = 0;
};

using ReportPtr = std::shared_ptr<const Report>;
using Queue = platform::chan::Chan<ReportPtr>;
using QueuePtr = std::shared_ptr<Queue>;

// The capacity of every report queue of this package.
inline constexpr std::size_t kQueueCapacity = 1;
// A new, empty report queue with kQueueCapacity.
QueuePtr NewQueue();

class Sinker {
 public:
  virtual ~Sinker() = default;
  // The queue for one producer, which closes it after its last report.
  virtual QueuePtr Sink() = 0;
};

using SinkerPtr = std::shared_ptr<Sinker>;

// Makes a sinker of any function that returns a queue: Sink() calls the function.
class SinkFunc final : public Sinker {
 public:
  explicit SinkFunc(std::function<QueuePtr()> fn) : fn_(std::move(fn)) {}
  QueuePtr Sink() override { return fn_(); }

 private:
  std::function<QueuePtr()> fn_;
};

// A sinker whose Sink() calls a's Sink(), then b's, and starts a task that hands every report sent
// to the returned queue first to a's queue, then to b's, each time waiting until it is taken. When
// the returned queue is closed, the task closes b's queue, then a's, and ends.
//
// The returned sinker owns its tasks: destroying it stops and joins them, dropping a report still
// being handed on and closing both downstream queues.
SinkerPtr Tee(SinkerPtr a, SinkerPtr b);

// ---- Byte sources --------------------------------------------------------------------------

// The end of a byte source (message "EOF"); compare with IsEndOfInput.
using platform::io::EndOfInput;
using platform::io::IsEndOfInput;

using ReadResult = platform::io::ReadResult;
using ByteSource = platform::io::Reader;

// ---- Progress reader -----------------------------------------------------------------------

// Wraps a byte source and sends one report after every read, and a final report from Done().
// Reports show pos * 100 / size as the percentage and the transfer rate over the last second as
// the detail ("12.5MiB/s"). Two background tasks belong to the reader: the tee that forwards its
// reports to the caller's sinker and to the rate task, and the rate task itself.
//
// The reader is used by one task at a time. The queue is closed on every path: by Done(), and by
// the destructor when Done() was not called (without a final report then). The destructor waits
// until the reports already sent have been handed on (or the context has ended) and joins both
// tasks.
class Reader final : public ByteSource {
 public:
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads through the wrapped source and counts the bytes, even when the source also fails. A
  // failure other than end of input is returned without a report. Otherwise one report is sent,
  // waiting until it is taken or the context ends (then the report is dropped); end of input is
  // returned after its report.
  ReadResult Read(std::span<char> buf) override;

  // Sends the final report, carrying err (none on success), waiting until it is taken or the
  // context ends, and closes the queue in either case. Later calls do nothing.
  void Done(std::optional<::zt::Error> err = std::nullopt);

  // Bytes read so far.
  int64_t Pos() const { return pos_; }

 private:
  friend std::unique_ptr<Reader> NewReader(const Context&, SinkerPtr, ByteSource&, int64_t,
                                           const platform::timex::Clock&);
  struct Tasks;
  Reader(const Context& ctx, SinkerPtr s, ByteSource& r, int64_t size, const platform::timex::Clock& clock);
  void Send(std::optional<::zt::Error> err);

  ByteSource& r_;
  int64_t pos_ = 0;
  int64_t size_;
  std::shared_ptr<std::atomic<uint64_t>> bps_;
  QueuePtr ch_;
  Context ctx_;
  const platform::timex::Clock& clock_;
  std::unique_ptr<Tasks> tasks_;
  bool done_ = false;
};

// Creates a progress reader over r (which must outlive it) expecting size bytes in all (0 or less
// when the total is unknown). Calls s->Sink() once and starts the reader's two tasks. Report time
// stamps and the rate window follow clock, which must outlive the reader.
std::unique_ptr<Reader> NewReader(const Context& ctx, SinkerPtr s, ByteSource& r, int64_t size,
                                  const platform::timex::Clock& clock = platform::timex::RealClock());

}  // namespace zt::trelkit::trel25::progress
