#include "trelkit/trel25/progress/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/timex/fake_clock.h"
#include "trelkit/trel25/progress/internal.h"

namespace zt::trelkit::trel25::progress {
namespace {

using namespace std::chrono_literals;
using internal::readerReport;
using platform::timex::FakeClock;

constexpr auto kDeadline = 5s;

// Pops the next report, failing (instead of hanging) when none comes in time. The error is
// chan::Closed() once the queue is closed and drained.
Result<ReportPtr> Next(Queue& q) {
  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), kDeadline);
  auto r = q.Pop(ctx);
  cancel();
  return r;
}

// Reads a queue on its own thread until it is closed, like a caller's consumer.
class Collector {
 public:
  explicit Collector(QueuePtr q) : q_(q), thread_([this] { Run(); }) {}
  // The sinker that hands out this collector's queue.
  static SinkerPtr SinkerOf(QueuePtr q) {
    return std::make_shared<SinkFunc>([q] { return q; });
  }

  // Waits until the queue is closed; false when it was not closed in time.
  bool Join() {
    thread_.join();
    return closed_;
  }
  const std::vector<ReportPtr>& Reports() const { return reports_; }

 private:
  void Run() {
    for (;;) {
      auto r = Next(*q_);
      if (!r) {
        closed_ = platform::errors::Is(r.error(), platform::chan::Closed());
        return;
      }
      reports_.push_back(*r);
    }
  }

  QueuePtr q_;
  std::vector<ReportPtr> reports_;
  bool closed_ = false;
  std::thread thread_;
};

// A byte source that plays a script of reads, filling the buffer with 'x'.
class ScriptedSource : public ByteSource {
 public:
  explicit ScriptedSource(std::vector<ReadResult> steps) : steps_(std::move(steps)) {}
  ReadResult Read(std::span<char> buf) override {
    if (next_ == steps_.size()) return {0, EndOfInput()};
    const ReadResult& r = steps_[next_++];
    for (size_t i = 0; i < r.n && i < buf.size(); ++i)
      buf[i] = 'x';
    return r;
  }

 private:
  std::vector<ReadResult> steps_;
  size_t next_ = 0;
};

const readerReport& AsReader(const ReportPtr& r) {
  return dynamic_cast<const readerReport&>(*r);
}

// ---- Reports -------------------------------------------------------------------------------

TEST(ReaderReport, Percentage) {
  struct Case {
    int64_t pos, size;
    float want;
  } cases[] = {
      {0, 0, 0},
      {500, 0, 0},
      {500, -1, 0},  // no total: always 0
      {1, 4, 25},
      {200, 200, 100},
      {0, 200, 0},            //
      {300, 100, 300},        // not clamped
      {1, 3, 100.0f / 3.0f},  // product first, then divided as floats
  };
  for (const auto& c : cases) {
    readerReport r(c.pos, c.size, std::make_shared<std::atomic<uint64_t>>(0), {}, std::nullopt);
    EXPECT_FLOAT_EQ(r.Percentage(), c.want) << c.pos << "/" << c.size;
  }
}

TEST(ReaderReport, DetailFormatsRateInPowersOf1024) {
  struct Case {
    uint64_t bps;
    const char* want;
  } cases[] = {
      {0, "0B/s"},
      {1023, "1023B/s"},
      {1024, "1.0KiB/s"},
      {1536, "1.5KiB/s"},
      {1048575, "1024.0KiB/s"},  // still below the MiB threshold
      {1048576, "1.0MiB/s"},
      {1073741823, "1024.0MiB/s"},
      {1073741824, "1.0GiB/s"},
      {5ull << 40, "5120.0GiB/s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::formatRate(c.bps), c.want) << c.bps;
}

TEST(ReaderReport, DetailReadsTheCounterWhenCalledAndErrorIsCarried) {
  auto bps = std::make_shared<std::atomic<uint64_t>>(10);
  readerReport r(5, 10, bps, {}, platform::errors::New("boom"));
  EXPECT_EQ(r.Detail(), "10B/s");
  bps->store(2048);
  EXPECT_EQ(r.Detail(), "2.0KiB/s");
  ASSERT_TRUE(r.Error());
  EXPECT_EQ(r.Error()->Message(), "boom");
}

// ---- Reader --------------------------------------------------------------------------------

struct Want {
  int64_t pos;
  float pct;
  const char* err;  // nullptr: no error
};

TEST(Reader, ReportsPerReadAndFinal) {
  const auto fail = platform::errors::New("disk gone");
  struct Case {
    const char* name;
    int64_t size;
    std::vector<ReadResult> steps;
    std::optional<Error> done;
    std::vector<Want> want;
  } cases[] = {
      {"each read and end of input",
       10,
       {{4, std::nullopt}, {6, EndOfInput()}},
       std::nullopt,
       {{4, 40, nullptr}, {10, 100, nullptr}, {10, 100, nullptr}}},
      {"end of input without data still reports",
       10,
       {{10, std::nullopt}, {0, EndOfInput()}},
       std::nullopt,
       {{10, 100, nullptr}, {10, 100, nullptr}, {10, 100, nullptr}}},
      {"failed read sends nothing but its bytes count",
       10,
       {{2, std::nullopt}, {3, fail}},
       fail,
       {{2, 20, nullptr}, {5, 50, "disk gone"}}},
      {"unknown total", 0, {{7, std::nullopt}}, std::nullopt, {{7, 0, nullptr}, {7, 0, nullptr}}},
      {"more than the total",
       5,
       {{10, std::nullopt}},
       std::nullopt,
       {{10, 200, nullptr}, {10, 200, nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto q = NewQueue();
    Collector consumer(q);
    ScriptedSource src(c.steps);
    auto r = NewReader(Context::Background(), Collector::SinkerOf(q), src, c.size, clock);
    for (const auto& step : c.steps) {
      char buf[16] = {};
      ReadResult got = r->Read(buf);
      EXPECT_EQ(got.n, step.n);
      EXPECT_EQ(std::string(buf, got.n), std::string(step.n, 'x'));
      ASSERT_EQ(got.err.has_value(), step.err.has_value());
      if (got.err) {
        EXPECT_TRUE(got.err->SameAs(*step.err));
      }
    }
    r->Done(c.done);
    ASSERT_TRUE(consumer.Join()) << "queue not closed after Done";
    const auto& got = consumer.Reports();
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(AsReader(got[i]).pos, c.want[i].pos) << i;
      EXPECT_FLOAT_EQ(got[i]->Percentage(), c.want[i].pct) << i;
      EXPECT_EQ(AsReader(got[i]).t, clock.Now());
      if (c.want[i].err) {
        ASSERT_TRUE(got[i]->Error()) << i;
        EXPECT_EQ(got[i]->Error()->Message(), c.want[i].err);
      } else {
        EXPECT_FALSE(got[i]->Error()) << i;
      }
    }
  }
}

TEST(Reader, EndOfInputIsReportedBeforeItIsReturned) {
  FakeClock clock;
  auto q = NewQueue();
  ScriptedSource src({{3, EndOfInput()}});
  auto r = NewReader(Context::Background(), Collector::SinkerOf(q), src, 3, clock);
  char buf[8];
  ReadResult got = r->Read(buf);
  ASSERT_TRUE(got.err && IsEndOfInput(*got.err));
  // No Done yet: the report must already be on its way.
  auto rep = Next(*q);
  ASSERT_TRUE(rep);
  EXPECT_EQ(AsReader(*rep).pos, 3);
  EXPECT_FALSE((*rep)->Error());
  r->Done();
  auto fin = Next(*q);
  ASSERT_TRUE(fin);
  EXPECT_EQ(Next(*q).error().Message(), "channel closed");
}

TEST(Reader, EndedContextDropsReportsButReadsGoOnAndDoneStillCloses) {
  FakeClock clock;
  auto q = NewQueue();
  Collector consumer(q);
  ScriptedSource src({{4, std::nullopt}, {4, std::nullopt}, {4, std::nullopt}, {0, EndOfInput()}});
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  auto r = NewReader(ctx, Collector::SinkerOf(q), src, 12, clock);
  cancel();
  char buf[4];
  for (int i = 0; i < 3; ++i) {
    ReadResult got = r->Read(buf);
    EXPECT_EQ(got.n, 4u);
    EXPECT_FALSE(got.err);
  }
  EXPECT_TRUE(r->Read(buf).err);
  EXPECT_EQ(r->Pos(), 12);
  r->Done(platform::errors::New("late"));
  ASSERT_TRUE(consumer.Join());
  EXPECT_TRUE(consumer.Reports().empty());
}

TEST(Reader, DestroyedWithoutDoneClosesTheQueue) {
  FakeClock clock;
  auto q = NewQueue();
  Collector consumer(q);
  ScriptedSource src({{4, std::nullopt}});
  {
    auto r = NewReader(Context::Background(), Collector::SinkerOf(q), src, 8, clock);
    char buf[4];
    r->Read(buf);
  }
  ASSERT_TRUE(consumer.Join());
  ASSERT_EQ(consumer.Reports().size(), 1u);  // the read's report, no final one
  EXPECT_EQ(AsReader(consumer.Reports()[0]).pos, 4);
}

TEST(Reader, DoneTwiceAndReadAfterDoneSendNothingMore) {
  FakeClock clock;
  auto q = NewQueue();
  Collector consumer(q);
  ScriptedSource src({{4, std::nullopt}});
  auto r = NewReader(Context::Background(), Collector::SinkerOf(q), src, 8, clock);
  r->Done(platform::errors::New("first"));
  r->Done(platform::errors::New("second"));
  char buf[4];
  EXPECT_EQ(r->Read(buf).n, 4u);
  ASSERT_TRUE(consumer.Join());
  ASSERT_EQ(consumer.Reports().size(), 1u);
  EXPECT_EQ(consumer.Reports()[0]->Error()->Message(), "first");
}

TEST(Reader, CallsTheSinkerOnceAndReportsTheRateOfItsReads) {
  FakeClock clock;
  auto q = NewQueue();
  Collector consumer(q);
  int sinks = 0;
  auto sinker = std::make_shared<SinkFunc>([&] {
    ++sinks;
    return q;
  });
  ScriptedSource src({{1000, std::nullopt}, {2000, std::nullopt}});
  std::vector<char> buf(4096);
  {
    auto r = NewReader(Context::Background(), sinker, src, 3000, clock);
    r->Read(buf);
    clock.Advance(500ms);
    r->Read(buf);
    r->Done();
  }  // joins the tasks: the rate task has seen every report
  EXPECT_EQ(sinks, 1);
  ASSERT_TRUE(consumer.Join());
  ASSERT_EQ(consumer.Reports().size(), 3u);
  // 3000 - 1000 bytes within the window; every report shows the reader's counter, not a copy.
  for (const auto& rep : consumer.Reports())
    EXPECT_EQ(rep->Detail(), "2.0KiB/s");
}

// ---- Rate task -----------------------------------------------------------------------------

class RateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    sinker_ = internal::newBpsLoop(bps_, clock_, [this](uint64_t v) { (void)stored_.TryPush(v); });
    q_ = sinker_->Sink();
  }
  void Send(int64_t pos, std::chrono::milliseconds at) {
    auto r = std::make_shared<const readerReport>(pos, 0, bps_, t0_ + at, std::nullopt);
    ASSERT_TRUE(q_->Push(Context::Background(), r));
  }
  // The next value the task stores.
  uint64_t Stored() {
    auto v = stored_.PopFor(kDeadline);
    EXPECT_TRUE(v) << "rate task stored nothing";
    return v.value_or(~0ull);
  }
  void AdvanceWhenArmed(std::chrono::milliseconds d) {
    ASSERT_TRUE(clock_.WaitForSleepers(1, kDeadline));
    clock_.Advance(d);
  }

  FakeClock clock_;
  const platform::timex::SysTime t0_ = clock_.Now();
  internal::RateCounter bps_ = std::make_shared<std::atomic<uint64_t>>(0);
  platform::chan::Chan<uint64_t> stored_{platform::chan::Chan<uint64_t>::kUnbounded};
  SinkerPtr sinker_;
  QueuePtr q_;
};

TEST_F(RateTask, SlidingOneSecondWindow) {
  Send(0, 0ms);
  EXPECT_EQ(Stored(), 0u);  // a single report gives no rate
  Send(1000, 300ms);
  EXPECT_EQ(Stored(), 1000u);
  Send(3000, 600ms);
  EXPECT_EQ(Stored(), 3000u);
  EXPECT_EQ(bps_->load(), 3000u);

  AdvanceWhenArmed(1000ms);  // the report of t0 is one second old
  EXPECT_EQ(Stored(), 2000u);
  AdvanceWhenArmed(300ms);
  EXPECT_EQ(Stored(), 0u);  // one report left
  AdvanceWhenArmed(300ms);
  EXPECT_EQ(Stored(), 0u);  // none left within the last second
  EXPECT_EQ(internal::formatRate(bps_->load()), "0B/s");

  Send(5000, 2000ms);  // a new report rearms from an empty window
  EXPECT_EQ(Stored(), 0u);
  Send(6024, 2500ms);
  EXPECT_EQ(Stored(), 1024u);
  q_->Close();
}

TEST_F(RateTask, LateTimerPrunesOneReportPerFiring) {
  Send(0, 0ms);
  Send(1000, 300ms);
  Send(3000, 600ms);
  for (int i = 0; i < 3; ++i)
    Stored();
  AdvanceWhenArmed(5000ms);  // all three are stale: each firing removes only the oldest
  EXPECT_EQ(Stored(), 2000u);
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Stored(), 0u);
  q_->Close();
}

TEST_F(RateTask, ClosingTheQueueKeepsTheLastValue) {
  Send(0, 0ms);
  Send(4096, 100ms);
  Stored();
  EXPECT_EQ(Stored(), 4096u);
  q_->Close();
  sinker_.reset();  // joins the task
  EXPECT_EQ(bps_->load(), 4096u);
}

// ---- Tee and SinkFunc ----------------------------------------------------------------------

TEST(Tee, ForwardsToAThenBAndClosesBBeforeA) {
  std::vector<std::string> calls;
  auto qa = NewQueue(), qb = NewQueue();
  auto a = std::make_shared<SinkFunc>([&] {
    calls.push_back("a");
    return qa;
  });
  auto b = std::make_shared<SinkFunc>([&] {
    calls.push_back("b");
    return qb;
  });
  auto tee = Tee(a, b);
  EXPECT_TRUE(calls.empty());
  QueuePtr in = tee->Sink();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));

  auto bps = std::make_shared<std::atomic<uint64_t>>(0);
  std::vector<ReportPtr> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(std::make_shared<const readerReport>(i, 3, bps, platform::timex::SysTime{}, std::nullopt));
  }
  std::jthread producer([&] {
    for (const auto& r : sent)
      ASSERT_TRUE(in->Push(Context::Background(), r));
    in->Close();
  });
  for (const auto& want : sent) {
    auto ga = Next(*qa);
    ASSERT_TRUE(ga);
    EXPECT_EQ(*ga, want);  // the same report, not a copy
    auto gb = Next(*qb);
    ASSERT_TRUE(gb);
    EXPECT_EQ(*gb, want);
  }
  EXPECT_EQ(Next(*qa).error().Message(), "channel closed");
  EXPECT_TRUE(qb->IsClosed()) << "B must be closed before A";
  EXPECT_EQ(Next(*qb).error().Message(), "channel closed");
}

TEST(Tee, EachSinkStartsItsOwnForwardingAndDestructionClosesOpenQueues) {
  int sinks = 0;
  auto counting = [&] {
    return std::make_shared<SinkFunc>([&] {
      ++sinks;
      return NewQueue();
    });
  };
  std::vector<QueuePtr> downstream;
  auto keep = [&](SinkerPtr s) {
    return std::make_shared<SinkFunc>([&, s] {
      downstream.push_back(s->Sink());
      return downstream.back();
    });
  };
  auto tee = Tee(keep(counting()), keep(counting()));
  QueuePtr in1 = tee->Sink();
  QueuePtr in2 = tee->Sink();
  EXPECT_EQ(sinks, 4);
  ASSERT_EQ(downstream.size(), 4u);
  in1->Close();
  tee.reset();  // in2 is still open: its task is stopped, not waited for
  for (const auto& q : downstream)
    EXPECT_TRUE(q->IsClosed());
}

}  // namespace
}  // namespace zt::trelkit::trel25::progress
