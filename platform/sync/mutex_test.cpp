#include "platform/sync/mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::platform::sync {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// Collects the detector's reports for one test and restores the settings afterwards.
class DetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetDetectorOptions();
    Use(std::chrono::seconds(300));
  }
  void TearDown() override { SetDetectorOptions(saved_); }

  void Use(std::chrono::nanoseconds timeout, bool disable = false) {
    DetectorOptions options;
    options.disable = disable;
    options.deadlock_timeout = timeout;
    options.sink = [this](std::string_view report) {
      std::lock_guard lock(mu_);
      reports_.emplace_back(report);
      cv_.notify_all();
    };
    SetDetectorOptions(std::move(options));
  }

  // Waits until at least n reports arrived; returns them all.
  std::vector<std::string> WaitReports(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kDeadline, [&] { return reports_.size() >= n; });
    return reports_;
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  DetectorOptions saved_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> reports_;
};

// A one-shot flag to wait on with a deadline.
class Flag {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kDeadline, [&] { return set_; });
  }
  bool IsSet() {
    std::lock_guard lock(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST_F(DetectorTest, WorksWithStandardLockHelpers) {
  Mutex mu{"counter"};
  RWMutex rw{"table"};
  int counter = 0;
  int table = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          {
            std::lock_guard lock(mu);
            ++counter;
          }
          {
            std::unique_lock lock(rw);
            ++table;
          }
          {
            std::shared_lock lock(rw);
            EXPECT_GE(table, 0);
          }
          std::scoped_lock both(mu, rw);  // std::lock's try-and-back-off must stay silent
        }
      });
    }
  }
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(table, 8000);

  // Hand-off through a condition variable.
  std::condition_variable_any cv;
  bool ready = false;
  std::jthread producer([&] {
    std::lock_guard lock(mu);
    ready = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, kDeadline, [&] { return ready; }));
  lock.unlock();

  std::condition_variable_any rcv;
  std::jthread writer([&] {
    std::lock_guard wl(rw);
    table = -1;
    rcv.notify_one();
  });
  std::shared_lock rl(rw);
  EXPECT_TRUE(rcv.wait_for(rl, kDeadline, [&] { return table == -1; }));
  rl.unlock();
  producer.join();
  writer.join();
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DetectorTest, UnnamedLockIsNamedAfterItsPlace) {
  Mutex mu;
  RWMutex rw;
  EXPECT_EQ(Mutex{"catalog"}.Name(), "catalog");
  EXPECT_NE(mu.Name().find("lock at mutex_test.cpp:"), std::string::npos) << mu.Name();
  EXPECT_NE(rw.Name().find("lock at mutex_test.cpp:"), std::string::npos) << rw.Name();
}

// How a waiter takes the lock and how the holder held it.
struct WaitCase {
  const char* name;
  bool holder_shared;
  bool waiter_shared;
  const char* holder_text;
};

class LongWaitTest : public DetectorTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(LongWaitTest, ReportsAndKeepsWaiting) {
  const WaitCase& c = GetParam();
  Use(20ms);
  const auto before = GetDetectorCounters().lock_wait_reports;
  RWMutex rw{"ring"};
  if (c.holder_shared) {
    rw.lock_shared();
  } else {
    rw.lock();
  }
  Flag acquired;
  std::jthread waiter([&] {
    if (c.waiter_shared) {
      rw.lock_shared();
      acquired.Set();
      rw.unlock_shared();
    } else {
      rw.lock();
      acquired.Set();
      rw.unlock();
    }
  });
  auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  // The waiter is still waiting after the report.
  EXPECT_FALSE(acquired.IsSet());
  const std::string& r = reports[0];
  EXPECT_TRUE(r.starts_with("POTENTIAL DEADLOCK: thread ")) << r;
  EXPECT_NE(r.find("has waited more than 20ms to lock \"ring\""), std::string::npos) << r;
  EXPECT_EQ(r.find("\"ring\" for reading") != std::string::npos, c.waiter_shared) << r;
  EXPECT_NE(r.find(c.holder_text), std::string::npos) << r;
  EXPECT_NE(r.find("Stack of thread"), std::string::npos) << r;
  if (!c.holder_shared) {
    EXPECT_NE(r.find(::testing::internal::StreamableToString(gettid())), std::string::npos) << r;
  }
  if (c.holder_shared) {
    rw.unlock_shared();
  } else {
    rw.unlock();
  }
  EXPECT_TRUE(acquired.Wait());
  waiter.join();
  EXPECT_EQ(Reports().size(), 1u) << "one report per wait";
  EXPECT_EQ(GetDetectorCounters().lock_wait_reports, before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LongWaitTest,
    ::testing::Values(WaitCase{"WriterWaitsForWriter", false, false, "The lock is held by thread "},
                      WaitCase{"ReaderWaitsForWriter", false, true, "The lock is held by thread "},
                      WaitCase{"WriterWaitsForReader", true, false,
                               "The lock is held for reading by 1 thread."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectorTest, MutexLongWaitNamesHolder) {
  Use(10ms);
  Mutex mu{"catalog"};
  Flag locked, release;
  std::jthread holder([&] {
    std::lock_guard lock(mu);
    locked.Set();
    release.Wait();
  });
  ASSERT_TRUE(locked.Wait());
  std::jthread waiter([&] { std::lock_guard lock(mu); });
  auto reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("to lock \"catalog\".\nThe lock is held by thread "), std::string::npos)
      << reports[0];
  release.Set();
}

TEST(RecursiveLockDeathTest, ReportedAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second lock would wait forever: the sink ends the child process once the report is out.
  auto relock = [] {
    DetectorOptions options;
    options.sink = [](std::string_view report) {
      std::fwrite(report.data(), 1, report.size(), stderr);
      std::fflush(stderr);
      std::_Exit(3);
    };
    SetDetectorOptions(options);
    Mutex mu{"config"};
    Mutex other{"other"};
    std::lock_guard a(other);
    mu.lock();
    mu.lock();
  };
  EXPECT_EXIT(relock(), ::testing::ExitedWithCode(3),
              "POTENTIAL DEADLOCK: recursive locking: thread [0-9]+ .*locks \"config\", which it already "
              "holds.\nLocks held by thread [0-9]+.*: \"other\", \"config\".");
}

TEST(DefaultSinkTest, ReportsGoToStandardError) {
  const DetectorOptions saved = GetDetectorOptions();
  DetectorOptions options;
  options.deadlock_timeout = 5ms;
  SetDetectorOptions(options);
  const auto before = GetDetectorCounters().lock_wait_reports;
  ::testing::internal::CaptureStderr();
  {
    Mutex mu{"stderr lock"};
    mu.lock();
    std::jthread waiter([&] { std::lock_guard lock(mu); });
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (GetDetectorCounters().lock_wait_reports == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    mu.unlock();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  SetDetectorOptions(saved);
  EXPECT_NE(err.find("POTENTIAL DEADLOCK: thread "), std::string::npos) << err;
  EXPECT_NE(err.find("to lock \"stderr lock\""), std::string::npos) << err;
}

TEST_F(DetectorTest, NoWaitReportWhenDisabledOrWithinLimit) {
  for (bool disable : {true, false}) {
    SCOPED_TRACE(disable);
    Use(disable ? 1ms : 10s, disable);
    Mutex mu{"m"};
    mu.lock();
    Flag acquired;
    std::jthread waiter([&] {
      std::lock_guard lock(mu);
      acquired.Set();
    });
    // Let the waiter block for well over the 1 ms limit (no condition exists for "is blocked").
    std::this_thread::sleep_for(30ms);
    mu.unlock();
    EXPECT_TRUE(acquired.Wait());
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DetectorTest, LockOrderInversionReportedOncePerPair) {
  const auto before = GetDetectorCounters().lock_order_reports;
  Mutex x{"X"};
  RWMutex y{"Y"};
  std::jthread([&] {
    std::lock_guard a(x);
    std::lock_guard b(y);
  }).join();
  {
    std::shared_lock b(y);
    std::lock_guard a(x);
  }
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& r = reports[0];
  EXPECT_TRUE(r.starts_with("POTENTIAL DEADLOCK: inconsistent lock order of \"Y\" and \"X\".\n")) << r;
  EXPECT_NE(r.find("took \"Y\" while holding \"X\""), std::string::npos) << r;
  EXPECT_NE(r.find("takes \"X\" while holding \"Y\""), std::string::npos) << r;
  EXPECT_NE(r.find("Earlier, thread "), std::string::npos) << r;
  EXPECT_EQ(GetDetectorCounters().lock_order_reports, before + 1);

  // Either order again, from any thread: the pair was reported already.
  for (int i = 0; i < 2; ++i) {
    std::jthread([&] {
      std::lock_guard a(x);
      std::lock_guard b(y);
    }).join();
    std::lock_guard b(y);
    std::lock_guard a(x);
  }
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(DetectorTest, ConsistentOrderAcrossThreadsIsNotReported) {
  Mutex a{"A"};
  Mutex b{"B"};
  RWMutex c{"C"};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          std::lock_guard la(a);
          std::lock_guard lb(b);
          std::shared_lock lc(c);
        }
        // Releasing out of order and taking a subset keeps the order.
        a.lock();
        c.lock();
        a.unlock();
        c.unlock();
        std::lock_guard lb(b);
        std::lock_guard lc(c);
      });
    }
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DetectorTest, DestroyedLocksLeaveNoOrder) {
  for (int i = 0; i < 50; ++i) {
    auto first = std::make_unique<Mutex>("first");
    auto second = std::make_unique<Mutex>("second");
    std::lock_guard la(*first);
    std::lock_guard lb(*second);
  }
  // New locks in the opposite order, possibly at the same addresses.
  for (int i = 0; i < 50; ++i) {
    auto first = std::make_unique<Mutex>("first");
    auto second = std::make_unique<Mutex>("second");
    std::lock_guard lb(*second);
    std::lock_guard la(*first);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(DetectorTest, SinkMayUseTheseLocks) {
  // A sink that logs through a guarded writer, as the service's logger does.
  Mutex writer{"writer"};
  std::vector<std::string> lines;
  DetectorOptions options;
  options.sink = [&](std::string_view report) {
    std::lock_guard lock(writer);
    lines.emplace_back(report);
  };
  SetDetectorOptions(options);
  Mutex x{"X"};
  Mutex y{"Y"};
  {
    std::lock_guard a(x);
    std::lock_guard b(y);
  }
  {
    std::lock_guard b(y);
    std::lock_guard a(x);
  }
  std::lock_guard lock(writer);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"Y\" and \"X\""), std::string::npos) << lines[0];
}

TEST(RWMutexTest, ReadersShareWritersExclude) {
  RWMutex rw{"rw"};
  // Two readers hold the lock at the same time: each waits, holding it, for the other to arrive.
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  auto reader = [&] {
    std::shared_lock lock(rw);
    std::unique_lock l(mu);
    ++inside;
    cv.notify_all();
    EXPECT_TRUE(cv.wait_for(l, kDeadline, [&] { return inside == 2; }));
  };
  std::jthread r1(reader), r2(reader);
  r1.join();
  r2.join();

  {
    std::shared_lock lock(rw);
    std::jthread([&] {
      EXPECT_FALSE(rw.try_lock());
      EXPECT_TRUE(rw.try_lock_shared());
      rw.unlock_shared();
    }).join();
  }
  {
    std::lock_guard lock(rw);
    std::jthread([&] {
      EXPECT_FALSE(rw.try_lock());
      EXPECT_FALSE(rw.try_lock_shared());
    }).join();
  }
  EXPECT_TRUE(rw.try_lock());
  rw.unlock();

  Mutex mu2{"m"};
  ASSERT_TRUE(mu2.try_lock());
  std::jthread([&] { EXPECT_FALSE(mu2.try_lock()); }).join();
  mu2.unlock();
}

}  // namespace
}  // namespace zt::platform::sync
