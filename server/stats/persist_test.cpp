// Table "metrics" against PostgreSQL: writes, the start-up merge after a restart of the registry,
// damaged rows, and the two background tasks on a fake clock.
#include <gtest/gtest.h>

#include <future>

#include "platform/timex/fake_clock.h"
#include "server/database/database.h"
#include "server/stats/internal.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

namespace zt::server::stats {
namespace {

using namespace std::chrono_literals;
namespace pg = ::zt::platform::pg;

class Persist : public test::pg::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    database::SetDb(database::DB(pool()));
    ResetRegistryForTest();
    SetClock(&clock_);
    ASSERT_TRUE(initDBSchema());
  }
  void TearDown() override {
    StopTickers();
    ResetRegistryForTest();
    SetClock(nullptr);
    database::SetDb(std::nullopt);
    DatabaseTest::TearDown();
  }
  MetricPtr Owned(std::string name, std::string instance, MetricRegOption opts) {
    auto m = std::make_shared<Metric>();
    m->Name = std::move(name);
    m->Instance = std::move(instance);
    m->Register(opts);
    return m;
  }
  std::int64_t Rows() {
    auto r = pool().QueryRow(Context::Background(), "SELECT count(*) FROM metrics");
    return r ? r->GetInt64(0).value_or(-1) : -1;
  }
  // Simulates a restart: an empty registry, then the owners register again and the table is loaded.
  void Restart(std::chrono::seconds later) {
    ResetRegistryForTest();
    clock_.Advance(later);
  }
  platform::timex::FakeClock clock_;
};

TEST_F(Persist, RowsSurviveARestartOfTheRegistry) {
  auto cpu = Owned("cluster.usage.cpu", "domain-c1", MetricRegUUID | MetricRegPersist);
  auto mem = Owned("cluster.usage.mem", "domain-c1", MetricRegUUID | MetricRegPersist);
  auto plain = Owned("stats.plain", "", MetricRegUUID);
  auto dyn = GetOrRegister("workload.limit.cpu", "domain-c1", "ns-1", MetricRegPersist | MetricRegStartUnset);
  auto gone = Owned("cluster.gone", "domain-c9", MetricRegPersist);
  cpu->Update(40);
  mem->Update(7);
  dyn->Update(statMaxVal - 1);  // beyond a double's exact range
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(20s);
    allBucketTick();
    cpu->Update(cpu->Cur + 1);
  }
  clock_.Advance(20s);
  mem->Update(8);  // 10 s before the restart below; cpu was last updated 30 s before
  ASSERT_TRUE(allStatDBWrite());
  EXPECT_EQ(Rows(), 4);
  auto raw = pool().QueryRow(Context::Background(),
                             "SELECT reg_opts, cur, json_buckets FROM metrics WHERE name = 'workload.limit.cpu'");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->GetInt64(0).value_or(0), MetricRegPersist | MetricRegStartUnset | MetricRegDynamic);
  EXPECT_EQ(raw->GetInt64(1).value_or(0), static_cast<std::int64_t>(statMaxVal - 1));
  const std::vector<std::uint64_t> cpu_ring = cpu->Buckets[0]->Values;
  const std::uint64_t cpu_cursor = cpu->Buckets[0]->Cursor;
  ASSERT_EQ(cpu_cursor, 3u);
  (void)gone;
  (void)plain;

  Restart(10s);
  auto cpu2 = Owned("cluster.usage.cpu", "domain-c1", MetricRegUUID | MetricRegPersist);
  auto mem2 = Owned("cluster.usage.mem", "domain-c1", MetricRegUUID | MetricRegPersist);
  updateStatsFromDb();

  // Updated 10 s before: value back. 30 s before: not, but its history is.
  EXPECT_EQ(mem2->Cur, 8u);
  EXPECT_EQ(mem2->Max, 8u);
  EXPECT_EQ(cpu2->Cur, 0u);
  // The newest stored sample was 30 s old: one interval, so it lands one place before the cursor.
  const auto& ring = cpu2->Buckets[0]->Values;
  EXPECT_EQ(ring[14], cpu_ring[cpu_cursor]);
  EXPECT_EQ(ring[13], cpu_ring[cpu_cursor - 1]);
  EXPECT_EQ(ring[12], cpu_ring[cpu_cursor - 2]);
  EXPECT_EQ(cpu2->Max, 42u);  // the highest restored sample
  EXPECT_EQ(cpu2->Min, 0u);

  // The dynamic row came back on its own, with its options and a fresh value marker.
  auto dyn2 = Get("workload.limit.cpu", "domain-c1", "ns-1");
  ASSERT_NE(dyn2, nullptr);
  EXPECT_EQ(dyn2->RegOpts, MetricRegPersist | MetricRegStartUnset | MetricRegDynamic);
  EXPECT_EQ(dyn2->Cur, SpecialUnsetVal);  // its value is 90 s old: not taken
  EXPECT_EQ(GetOrRegister("workload.limit.cpu", "domain-c1", "ns-1", 0), dyn2);
  // The orphaned static row is gone.
  EXPECT_EQ(Rows(), 3);
  EXPECT_FALSE(pool().QueryRow(Context::Background(), "SELECT 1 FROM metrics WHERE name = 'cluster.gone'"));
}

TEST_F(Persist, HistoryShiftsByTheTimeThatPassed) {
  auto m = Owned("hist", "", MetricRegPersist);
  Bucket& b = *m->Buckets[1];  // one hour, a sample every 20 s, 180 samples
  for (std::size_t i = 0; i < b.Values.size(); ++i)
    b.Values[i] = 1000 + i;
  b.Cursor = 50;
  b.LastUpdate = Now();
  m->Buckets[0]->LastUpdate = Now() - 600s;  // the five-minute bucket last sampled 10 minutes ago
  m->Buckets[0]->Values.assign(15, 77);
  m->Update(3);
  ASSERT_TRUE(allStatDBWrite());

  Restart(100s);
  auto fresh = Owned("hist", "", MetricRegPersist);
  fresh->Update(9);  // updated by its owner before the load: the stored value is not taken
  updateStatsFromDb();
  const auto& ring = fresh->Buckets[1]->Values;
  // shift 5, keep 175: the newest stored sample at 175, the older ones below it, index 0 untouched.
  EXPECT_EQ(ring[175], 1050u);
  EXPECT_EQ(ring[174], 1049u);
  EXPECT_EQ(ring[125], 1000u);
  EXPECT_EQ(ring[124], 1179u);
  EXPECT_EQ(ring[1], 1179u - 123u);
  EXPECT_EQ(ring[0], 0u);
  EXPECT_EQ(ring[176], 0u);
  EXPECT_EQ(fresh->Cur, 9u);
  EXPECT_EQ(fresh->Buckets[0]->Values[14], 0u);  // not restored
}

TEST_F(Persist, DamagedRowsAreReplacedNotRead) {
  auto put = [&](std::string name, std::string buckets) {
    auto r = pool().Exec(Context::Background(),
                         "INSERT INTO metrics (name, instance, parent_obj, reg_opts, min, max, cur, "
                         "last_update_timestamp, json_buckets) VALUES ($1, '', '', 4, 0, 0, 0, now(), $2)",
                         {name, pg::Param::Bytea(buckets)});
    ASSERT_TRUE(r) << r.error().Message();
  };
  auto good = Owned("good", "", MetricRegPersist);
  ASSERT_TRUE(allStatDBWrite());
  std::string six = good->BucketsJSON();
  // A cursor far outside the five-minute ring.
  std::string far = six;
  far.replace(far.find("\"Cursor\":0"), 10, "\"Cursor\":900000");
  // Five buckets only.
  std::string five = six.substr(0, six.rfind(",{\"Span\":5")) + "]";
  put("cursor", far);
  put("five", five);
  put("junk", "{not json");
  put("short", six.substr(0, six.find("\"Values\":[") + 10) + "1,2]}]");

  Restart(1s);
  for (std::string n : {"good", "cursor", "five", "junk", "short"})
    Owned(n, "", MetricRegPersist)->Update(1);
  updateStatsFromDb();
  EXPECT_EQ(Rows(), 1);  // only "good" stays; the others are written anew by the next cycle
  ASSERT_TRUE(allStatDBWrite());
  EXPECT_EQ(Rows(), 5);
  EXPECT_EQ(Get("cursor", "", "")->Buckets[0]->Cursor, 0u);
}

TEST_F(Persist, AFailedWriteStoresNothing) {
  auto a = Owned("a", "", MetricRegPersist);
  a->Update(1);
  ASSERT_TRUE(allStatDBWrite());
  a->Update(2);
  ASSERT_TRUE(pool().Exec(Context::Background(), "ALTER TABLE metrics ADD CONSTRAINT no_b CHECK (name <> 'b')"));
  Owned("b", "", MetricRegPersist);  // the server refuses this row
  EXPECT_FALSE(allStatDBWrite());
  auto r = pool().QueryRow(Context::Background(), "SELECT cur FROM metrics WHERE name = 'a'");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetInt64(0).value_or(0), 1);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(Persist, TasksSampleAndWriteOnTheClock) {
  auto m = Owned("ticked", "", MetricRegPersist);
  m->Update(5);
  initTickers(Context::Background());
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  clock_.Advance(20s);
  ASSERT_TRUE(test::Eventually([&] { return m->Duplicate()->Buckets[0]->Cursor == 1; }, 10s));
  EXPECT_EQ(Rows(), 0);
  clock_.Advance(41s);
  ASSERT_TRUE(test::Eventually([&] { return Rows() == 1; }, 10s));
  EXPECT_TRUE(test::Eventually([&] { return m->Duplicate()->Buckets[0]->Cursor == 2; }, 10s));
}

// StopTickers ends both waits at once (a minute and more before the next ticks) and nothing runs
// after it.
TEST_F(Persist, StopTickersEndsTheWaits) {
  auto m = Owned("ticked", "", MetricRegPersist);
  m->Update(5);
  initTickers(Context::Background());
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  clock_.Advance(20s);
  ASSERT_TRUE(test::Eventually([&] { return m->Duplicate()->Buckets[0]->Cursor == 1; }, 10s));
  ASSERT_TRUE(clock_.WaitForSleepers(2, 10s));
  auto stop = std::async(std::launch::async, [] { StopTickers(); });
  ASSERT_EQ(stop.wait_for(test::kEventuallyDeadline), std::future_status::ready);
  EXPECT_EQ(clock_.Sleepers(), 0u);
  clock_.Advance(10min);
  EXPECT_EQ(m->Duplicate()->Buckets[0]->Cursor, 1u);
  EXPECT_EQ(Rows(), 0);
}

}  // namespace
}  // namespace zt::server::stats
