#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/timex/fake_clock.h"
#include "server/stats/internal.h"

namespace zt::server::stats {
namespace {

using namespace std::chrono_literals;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRegistryForTest();
    SetClock(&clock_);
  }
  void TearDown() override {
    ResetRegistryForTest();
    SetClock(nullptr);
  }
  MetricPtr Make(std::string name, std::string instance = "", std::string parent = "") {
    auto m = std::make_shared<Metric>();
    m->Name = std::move(name);
    m->Instance = std::move(instance);
    m->ParentObj = std::move(parent);
    return m;
  }
  platform::timex::FakeClock clock_;
};

TEST_F(Registry, KeysOptionsAndLookups) {
  auto a = Make("cluster.usage.cpu", "domain-c1", "dc");
  a->Register(MetricRegUUID);
  EXPECT_EQ(a->getFQN(), "cluster.usage.cpu.dc.domain-c1");
  EXPECT_EQ(a->UUID.size(), 36u);
  EXPECT_EQ(a->Buckets.size(), 6u);
  auto again = Make("cluster.usage.cpu", "domain-c1", "dc");
  try {
    again->Register(0);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Tried to register already registered stat cluster.usage.cpu.dc.domain-c1");
  }
  // Another instance or parent is another metric.
  Make("cluster.usage.cpu", "domain-c2", "dc")->Register(MetricRegNoBuckets);
  Make("cluster.usage.cpu", "domain-c1", "dc2")->Register(0);
  EXPECT_EQ(RegisteredCount(), 3u);

  EXPECT_EQ(Get("cluster.usage.cpu", "dc", "domain-c1"), a);
  EXPECT_EQ(Get("cluster.usage.cpu", "dc", "nope"), nullptr);
  EXPECT_NE(GetInstance("cluster.usage.cpu", "domain-c1"), nullptr);
  EXPECT_EQ(GetChildMetrics("cluster.usage.cpu", "dc").size(), 2u);

  // GetOrRegister adds the dynamic bit; an existing metric stays as it is.
  auto d = GetOrRegister("ns.count", "p", "i", MetricRegUUID | MetricRegPersist);
  EXPECT_EQ(d->RegOpts, 14);
  EXPECT_EQ(GetOrRegister("ns.count", "p", "i", MetricRegNoBuckets), d);
  EXPECT_EQ(d->RegOpts, 14);

  UnregisterByName("cluster.usage.cpu", "dc", "domain-c1");
  EXPECT_EQ(Get("cluster.usage.cpu", "dc", "domain-c1"), nullptr);
  // Registered again: new buckets, Min and Max from 0, a new UUID.
  std::string old = a->UUID;
  a->Update(9);
  a->Register(0);
  EXPECT_NE(a->UUID, old);
  EXPECT_EQ(a->Max, 0u);
}

TEST_F(Registry, UpdatesClampAndUnsetMarker) {
  auto m = Make("x");
  m->Register(0);
  m->Update(statMaxVal + 5);
  EXPECT_EQ(m->Cur, statMaxVal);
  EXPECT_EQ(m->Max, statMaxVal);
  EXPECT_EQ(m->Min, 0u);  // only lowered by updates
  m->Update(SpecialUnsetVal);
  EXPECT_EQ(m->Cur, statMaxVal);

  auto u = Make("limit", "ns1");
  u->Register(MetricRegUUID | MetricRegPersist | MetricRegStartUnset);
  EXPECT_EQ(u->Cur, SpecialUnsetVal);
  EXPECT_EQ(u->Buckets[0]->Values[3], SpecialUnsetVal);
  u->Update(SpecialUnsetVal);
  EXPECT_EQ(u->Cur, SpecialUnsetVal);
  EXPECT_EQ(u->Max, 0u);
  u->Inc();
  EXPECT_EQ(u->Cur, statMaxVal);

  auto z = Make("zero");
  z->Register(0);
  const Time before = z->LastUpdate;
  clock_.Advance(5s);
  z->Dec();
  EXPECT_EQ(z->Cur, 0u);
  EXPECT_EQ(z->LastUpdate, before);
  z->Inc();
  z->Inc();
  z->Dec();
  EXPECT_EQ(z->Cur, 1u);
  EXPECT_EQ(z->LastUpdate, Now());
}

TEST_F(Registry, AveragesSkipUnsetSamples) {
  struct Case {
    std::vector<std::pair<std::size_t, std::uint64_t>> set;  // index, value; others unset
    bool all_zero;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {{}, false, 0}, {{{1, 10}, {2, 20}}, false, 15}, {{{1, 1}, {2, 2}}, false, 1}, {{}, true, 0}};
  for (const Case& tc : cases) {
    auto m = Make("avg");
    m->Register(0);
    auto& vals = m->Buckets[0]->Values;
    std::fill(vals.begin(), vals.end(), tc.all_zero ? 0 : SpecialUnsetVal);
    for (auto [i, v] : tc.set)
      vals[i] = v;
    m->PrepareRead();
    EXPECT_EQ(m->Buckets[0]->Avg, tc.want);
    m->Unregister();
  }
}

TEST_F(Registry, PurgeOnlyIdleDynamicMetrics) {
  auto idle = GetOrRegister("pod.count", "cluster-1", "ns-a", 0);
  auto fresh = GetOrRegister("pod.count", "cluster-1", "ns-b", 0);
  auto other = GetOrRegister("pod.count", "cluster-2", "ns-c", 0);
  auto owned = Make("pod.count", "ns-d", "cluster-1");
  owned->Register(0);
  idle->Update(1);
  clock_.Advance(1s);
  fresh->Update(1);
  owned->Update(1);
  clock_.Advance(40s);
  // ns-a: 41 s idle, purged; ns-b: exactly 40 s, kept; not dynamic: never purged.
  PurgeOldMetrics("pod.count", "", "cluster-1", false);
  EXPECT_EQ(Get("pod.count", "cluster-1", "ns-a"), nullptr);
  EXPECT_NE(Get("pod.count", "cluster-1", "ns-b"), nullptr);
  EXPECT_NE(Get("pod.count", "cluster-1", "ns-d"), nullptr);
  // Through the instance, forced.
  PurgeOldMetricsNames({"x", "pod.count"}, "ns-c", "", true);
  EXPECT_EQ(Get("pod.count", "cluster-2", "ns-c"), nullptr);
  (void)other;
}

TEST_F(Registry, CopiesAnonymiseAndEncodeExactly) {
  auto m = Make("stats.x", "domain-c8");
  m->Register(MetricRegNoBuckets | MetricRegUUID);
  m->Update(statMaxVal);
  auto c = m->Duplicate();
  c->Anonymize();
  EXPECT_EQ(c->Instance, SHA256StrBase64("domain-c8"));
  EXPECT_EQ(c->Instance.size(), 44u);
  EXPECT_EQ(c->Instance.back(), '=');
  EXPECT_EQ(c->ParentObj, "");
  EXPECT_EQ(m->Instance, "domain-c8");
  EXPECT_EQ(SHA256StrBase64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  const std::string js = c->ToJSON();
  EXPECT_EQ(js, "{\"@type\":\"stats.x\",\"Instance\":\"" + c->Instance + "\",\"ParentObj\":\"\",\"@id\":\"" + m->UUID +
                    "\",\"Min\":0,\"Max\":50539024859478223,\"Cur\":50539024859478223,\"LastUpdate\":\"2024-01-01T00:00:00Z\","
                    "\"Buckets\":null}");

  auto b = Make("with.buckets");
  b->Register(0);
  EXPECT_NE(Make("never")->ToJSON().find("\"LastUpdate\":\"0001-01-01T00:00:00Z\""), std::string::npos);
  auto round = DecodeBucketsJSON(b->BucketsJSON());
  ASSERT_TRUE(round) << round.error().Message();
  ASSERT_EQ(round->size(), 6u);
  EXPECT_EQ((*round)[5]->Values.size(), 365u);
  EXPECT_TRUE(IsZeroTime((*round)[0]->LastUpdate));
}

TEST_F(Registry, SamplingFollowsTheClock) {
  auto m = Make("sampled");
  m->Register(0);
  m->Update(5);
  clock_.Advance(19s);
  allBucketTick();
  EXPECT_EQ(m->Buckets[0]->Cursor, 0u);
  clock_.Advance(1s);
  allBucketTick();
  EXPECT_EQ(m->Buckets[0]->Cursor, 1u);
  EXPECT_EQ(m->Buckets[0]->Values[1], 5u);
  EXPECT_EQ(m->Buckets[0]->LastUpdate, Now());
  EXPECT_EQ(m->Buckets[1]->Cursor, 1u);
  EXPECT_EQ(m->Buckets[2]->Cursor, 0u);  // every 300 s
  EXPECT_TRUE(IsZeroTime(m->Buckets[2]->LastUpdate));
  // A value set and changed back between ticks leaves no trace; the ring wraps after 15.
  for (int i = 2; i <= 15; ++i) {
    m->Update(100);
    m->Update(static_cast<std::uint64_t>(i));
    clock_.Advance(20s);
    allBucketTick();
  }
  EXPECT_EQ(m->Buckets[0]->Cursor, 0u);
  EXPECT_EQ(m->Buckets[0]->Values[0], 15u);
  EXPECT_EQ(m->Buckets[0]->Min, 0u);
  EXPECT_EQ(m->Buckets[0]->Max, 15u);
  EXPECT_EQ(m->Buckets[2]->Cursor, 1u);

  auto nb = Make("nobuckets");
  nb->Register(MetricRegNoBuckets);
  clock_.Advance(20s);
  allBucketTick();
  EXPECT_TRUE(nb->Buckets.empty());
}

}  // namespace
}  // namespace zt::server::stats
