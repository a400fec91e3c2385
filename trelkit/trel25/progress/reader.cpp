#include <utility>

#include "trelkit/trel25/progress/internal.h"
#include "trelkit/trel25/progress/progress.h"

namespace zt::trelkit::trel25::progress {

struct Reader::Tasks {
  Tasks(const Context& ctx, SinkerPtr s, SinkerPtr rate) : tee(ctx, std::move(s), std::move(rate)) {}
  internal::teeSinker tee;
};

Reader::Reader(const Context& ctx, SinkerPtr s, ByteSource& r, int64_t size,
               const platform::timex::Clock& clock)
    : r_(r),
      size_(size),
      bps_(std::make_shared<std::atomic<uint64_t>>(0)),
      ctx_(ctx),
      clock_(clock),
      tasks_(std::make_unique<Tasks>(ctx, std::move(s), internal::newBpsLoop(bps_, clock))) {
  ch_ = tasks_->tee.Sink();
}

Reader::~Reader() {
  // Without Done the consumer still sees its queue closed, and both tasks end.
  ch_->Close();
  tasks_->tee.Wait();
}

std::unique_ptr<Reader> NewReader(const Context& ctx, SinkerPtr s, ByteSource& r, int64_t size,
                                  const platform::timex::Clock& clock) {
  return std::unique_ptr<Reader>(new Reader(ctx, std::move(s), r, size, clock));
}

void Reader::Send(std::optional<::zt::Error> err) {
  auto report =
      std::make_shared<const internal::readerReport>(pos_, size_, bps_, clock_.Now(), std::move(err));
  // Fails at once when the context has ended (or the queue is closed): the report is dropped.
  (void)ch_->Push(ctx_, std::move(report));
}

ReadResult Reader::Read(std::span<char> buf) {
  ReadResult res = r_.Read(buf);
  pos_ += static_cast<int64_t>(res.n);
  if (res.err && !IsEndOfInput(*res.err)) return res;
  Send(std::nullopt);
  return res;
}

void Reader::Done(std::optional<::zt::Error> err) {
  if (done_) return;
  done_ = true;
  Send(std::move(err));
  // Closed even when the final report was dropped, so that both tasks end.
  ch_->Close();
}

}  // namespace zt::trelkit::trel25::progress
