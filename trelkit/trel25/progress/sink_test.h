// A progress sink for tests: the report queue it hands out, how often a producer asked for it,
// and a reader of every report until the queue is closed.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/context/context.h"
#include "testing/support/support.h"
#include "trelkit/trel25/progress/progress.h"

namespace zt::trelkit::trel25::progress::testsink {

struct Sink {
  QueuePtr q = NewQueue();
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  SinkerPtr sinker = std::make_shared<SinkFunc>([q = q, asked = asked] {
    ++*asked;
    return q;
  });

  // Every report until the queue is closed (at most the test deadline); the queue must be closed.
  std::vector<ReportPtr> Drain() const {
    std::vector<ReportPtr> out;
    auto [ctx, cancel] =
        platform::context::WithTimeout(platform::context::Context::Background(), ::zt::test::kEventuallyDeadline);
    for (;;) {
      auto r = q->Pop(ctx);
      if (!r) break;
      out.push_back(*r);
    }
    cancel();
    EXPECT_TRUE(q->IsClosed());
    return out;
  }
};

}  // namespace zt::trelkit::trel25::progress::testsink
