// The performance manager over HTTPS through the project's performance wrapper: the counter
// catalogue, the provider summaries, the metrics of each kind with their placeholders expanded,
// sample counts and timestamps, the cap on samples, and named samples of the cluster CPU capacity.
#include "trelkit/simulator/performance_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/timex/rfc3339.h"
#include "testing/support/support.h"
#include "trelkit/performance/manager.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/quarn/metrics.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator::perf_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;
using platform::timex::ZonedTime;

TEST(PerfCatalogue, CoversEverySeriesAndNamesTheClusterCpuCapacity) {
  for (const auto& [type, series] : corx::MetricData()) {
    for (const auto& [id, samples] : *series) EXPECT_TRUE(PerfCounterCatalogue().contains(id)) << type << " " << id;
  }
  const PerfCounterDef& c = PerfCounterCatalogue().at(15);
  EXPECT_EQ(c.Group + "." + c.Name + "." + c.Rollup, "cpu.totalCapacity.average");
  EXPECT_EQ(c.Unit, "megaHertz");
  EXPECT_TRUE(corx::ClusterMetricData().contains(15));
}

TEST(PerfExpansion, PlaceholdersPerEntity) {
  std::vector<PerfMetric> in = {{2, "$cpu"}, {184, "$file"}, {125, "$physDisk"}, {6, ""}, {7, "hvnic0"}};
  std::vector<PerfMetric> want = {{2, "0"},         {2, "1"},         {2, "2"},          {2, "3"},
                                  {184, "DISKFILE"}, {184, "DELTAFILE"}, {184, "SWAPFILE"}, {184, "OTHERFILE"},
                                  {125, "datastore-7"}, {6, ""},      {7, "hvnic0"}};
  EXPECT_EQ(buildAvailablePerfMetricsQueryResponse(in, 4, "datastore-7"), want);
  EXPECT_EQ(buildAvailablePerfMetricsQueryResponse({{2, "$cpu"}}, 0, ""), std::vector<PerfMetric>{});
}

class PerfTest : public HostTest {
 public:
  void SetUp() override {
    HostTest::SetUp();
    host = AddHost("h1.example");
    pm = std::make_unique<performance::Manager>(client);
  }

  static xml::Value Spec(const MOR& entity, std::vector<PerfMetric> metrics, int32_t interval, int32_t maxSample,
                         std::optional<ZonedTime> start, std::optional<ZonedTime> end) {
    xml::Value s = xml::Value::Zero(tdesc::PerfQuerySpec);
    SetRefField(s, "Entity", entity);
    s.FieldByName("IntervalId")->SetInt(interval);
    s.FieldByName("MaxSample")->SetInt(maxSample);
    if (start) s.FieldByName("StartTime")->Fill().SetTime(*start);
    if (end) s.FieldByName("EndTime")->Fill().SetTime(*end);
    for (const PerfMetric& m : metrics) {
      xml::Value id = xml::Value::Zero(tdesc::PerfMetricId);
      id.FieldByName("CounterId")->SetInt(m.CounterId);
      id.FieldByName("Instance")->SetStr(m.Instance);
      AssignValue(s.FieldByName("MetricId")->AppendZero(), id);
    }
    return s;
  }

  std::unique_ptr<performance::Manager> pm;
  MOR host;
};

TEST_F(PerfTest, CountersAndProviderSummaries) {
  auto byName = test::Must(pm->CounterInfoByName(zt::Context::Background()));
  ASSERT_NE(byName->Find(std::string("cpu.totalCapacity.average")), nullptr);
  EXPECT_EQ(byName->Find(std::string("cpu.totalCapacity.average"))->FieldByName("Key")->Int(), 15);
  EXPECT_EQ(byName->Map.size(), PerfCounterCatalogue().size());

  const int32_t keys[] = {15, 256};
  std::vector<xml::Value> infos = test::Must(pm->QueryCounter(zt::Context::Background(), keys));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1].FieldByName("Key")->Int(), 256);
  const int32_t unknown[] = {15, 9999};
  Result<std::vector<xml::Value>> bad = pm->QueryCounter(zt::Context::Background(), unknown);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(Text(FaultOf(bad.error()), "InvalidProperty"), "CounterId");

  MOR pool = RefField(Map().Get(*Parent(*Map().Get(host)))->Mo(), "ResourcePool");
  xml::Value rp = test::Must(pm->ProviderSummary(zt::Context::Background(), pool));
  EXPECT_EQ(rp.FieldByName("RefreshRate")->Int(), 20);
  EXPECT_TRUE(rp.FieldByName("CurrentSupported")->Bool());
  xml::Value dcs = test::Must(pm->ProviderSummary(zt::Context::Background(), dc));
  EXPECT_EQ(dcs.FieldByName("RefreshRate")->Int(), -1);
  EXPECT_FALSE(dcs.FieldByName("CurrentSupported")->Bool());
  Result<xml::Value> none = pm->ProviderSummary(zt::Context::Background(), MOR{"Datastore", "datastore-404"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(Text(FaultOf(none.error()), "InvalidProperty"), "Entity");
}

TEST_F(PerfTest, AvailableMetricsExpandCpusAndSkipRealtimeForHistoricTypes) {
  int64_t threads = RecordAt(Map().Get(host)->Mo(), "Hardware.CpuInfo.NumCpuThreads").Int();
  ASSERT_GT(threads, 0);
  performance::MetricList hm = test::Must(pm->AvailableMetric(zt::Context::Background(), host, 20));
  std::vector<std::string> cpu2;
  for (const xml::Value& m : hm) {
    if (m.FieldByName("CounterId")->Int() == 2 && !Text(m, "Instance").empty()) cpu2.push_back(Text(m, "Instance"));
  }
  std::vector<std::string> want;
  for (int64_t i = 0; i < threads; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(cpu2, want);

  MOR ds{"Datastore", "datastore-1"};  // the type alone decides: the datastore is not looked up
  EXPECT_TRUE(test::Must(pm->AvailableMetric(zt::Context::Background(), ds, 20)).empty());
  EXPECT_EQ(test::Must(pm->AvailableMetric(zt::Context::Background(), ds, 300)).size(), 9u);
  EXPECT_TRUE(test::Must(pm->AvailableMetric(zt::Context::Background(), hostFolder, 300)).empty());
}

TEST_F(PerfTest, SampleCountsTimestampsAndTheCap) {
  ZonedTime end(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'060)), 0, 0);
  ZonedTime start(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)), 0, 0);
  struct Case {
    int32_t interval, maxSample;
    size_t samples;
  };
  for (const Case& c : {Case{20, 10, 4}, Case{-1, 10, 4}, Case{20, 2, 2}, Case{20, 0, 0}}) {
    SCOPED_TRACE(c.interval * 1000 + c.maxSample);
    std::vector<xml::Value> res = test::Must(pm->Query(
        zt::Context::Background(), {Spec(dc, {{258, ""}, {261, ""}, {9999, ""}}, c.interval, c.maxSample, start, end)}));
    ASSERT_EQ(res.size(), 1u);
    const xml::Value& em = HeldOf(res[0]);
    const auto& info = em.FieldByName("SampleInfo")->Items();
    ASSERT_EQ(info.size(), c.samples);
    for (size_t k = 0; k < info.size(); ++k) {
      EXPECT_EQ(HeldOf(info[k]).FieldByName("Timestamp")->Time()->seconds, end.seconds - std::chrono::seconds(20 * k));
      EXPECT_EQ(HeldOf(info[k]).FieldByName("Interval")->Int(), 20);
    }
    const auto& series = em.FieldByName("Value")->Items();
    ASSERT_EQ(series.size(), 3u);
    // 258 holds 3 throughout (below 5: no noise), 261 zeros, an unknown counter zeros.
    const int64_t expect[] = {3, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
      const auto& values = HeldOf(series[i]).FieldByName("Value")->Items();
      ASSERT_EQ(values.size(), c.samples);
      for (const xml::Value& v : values) EXPECT_EQ(v.Int(), expect[i]);
    }
  }

  // A long window gives maxSample samples.
  std::vector<xml::Value> capped =
      test::Must(pm->Query(zt::Context::Background(), {Spec(dc, {{256, ""}}, 300, kMaxPerfSamples, ZonedTime(end.seconds - std::chrono::seconds(10'000'000), 0, 0), end)}));
  EXPECT_EQ(HeldOf(capped[0]).FieldByName("SampleInfo")->Items().size(), size_t{kMaxPerfSamples});

  Result<std::vector<xml::Value>> over =
      pm->Query(zt::Context::Background(), {Spec(dc, {{256, ""}}, 20, kMaxPerfSamples + 1, start, end)});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(Text(FaultOf(over.error()), "InvalidProperty"), "maxSample");
  Result<std::vector<xml::Value>> folder =
      pm->Query(zt::Context::Background(), {Spec(dc, {}, 20, 1, start, end), Spec(hostFolder, {}, 20, 1, start, end)});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(Text(FaultOf(folder.error()), "InvalidProperty"), "Entity");
}

TEST_F(PerfTest, NamedSamplesOfTheClusterCpuCapacity) {
  xml::Value req = Request(tdesc::CreateClusterEx, hostFolder);
  req.FieldByName("Name")->SetStr("c1");
  AssignValue(*req.FieldByName("Spec"), xml::Value::Zero(tdesc::ClusterConfigSpecEx));
  MOR cluster = RefField(test::Must(Call(mdesc::CreateClusterExBody, req)), "Returnval");

  xml::Value spec = xml::Value::Zero(tdesc::PerfQuerySpec);
  spec.FieldByName("MaxSample")->SetInt(3);
  spec.FieldByName("IntervalId")->SetInt(300);
  const std::string names[] = {"cpu.totalCapacity.average"};
  const MOR entities[] = {cluster};
  std::vector<xml::Value> res = test::Must(pm->SampleByName(zt::Context::Background(), spec, names, entities));
  std::vector<performance::EntityMetric> series = test::Must(pm->ToMetricSeries(zt::Context::Background(), res));
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].Entity, cluster);
  ASSERT_EQ(series[0].Value.size(), 1u);
  EXPECT_EQ(series[0].Value[0].Name, "cpu.totalCapacity.average");
  EXPECT_EQ(series[0].Value[0].Value.size(), 3u);
  for (int64_t v : series[0].Value[0].Value) EXPECT_GT(v, 0);
}

// A simulated standalone host replays its own series: VMs, the host and resource pools only.
class PerfHostAgentTest : public LoggedInTest {
 protected:
  void SetUp() override {
    inventory.ApiType = "HostAgent";
    LoggedInTest::SetUp();
    pm = std::make_unique<performance::Manager>(client);
  }
  std::unique_ptr<performance::Manager> pm;
};

TEST_F(PerfHostAgentTest, TheHostsSeriesAndNoOthers) {
  const MOR host{"HostSystem", "ha-host"};
  ZonedTime end(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'060)), 0, 0);
  ZonedTime start(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)), 0, 0);
  std::vector<xml::Value> res = test::Must(pm->Query(
      zt::Context::Background(), {PerfTest::Spec(host, {{65649, ""}, {5 * 65536, ""}}, 20, 10, start, end)}));
  ASSERT_EQ(res.size(), 1u);
  const auto& series = HeldOf(res[0]).FieldByName("Value")->Items();
  ASSERT_EQ(series.size(), 2u);
  const auto& big = HeldOf(series[0]).FieldByName("Value")->Items();
  ASSERT_EQ(big.size(), 4u);
  for (const xml::Value& v : big) EXPECT_GT(v.Int(), int64_t{1} << 40);
  for (const xml::Value& v : HeldOf(series[1]).FieldByName("Value")->Items()) EXPECT_EQ(v.Int(), 0);

  // A pool's metrics are its series, without instances; a datacenter has none on a standalone host.
  std::vector<xml::Value> ids =
      test::Must(pm->AvailableMetric(zt::Context::Background(), MOR{"ResourcePool", "ha-root-pool"}, 20));
  EXPECT_EQ(ids.size(), quarn::ResourcePoolMetricData().size());
  Result<std::vector<xml::Value>> dc = pm->Query(
      zt::Context::Background(), {PerfTest::Spec(MOR{"Datacenter", "ha-datacenter"}, {{256, ""}}, 300, 1, start, end)});
  ASSERT_FALSE(dc.has_value());
  EXPECT_EQ(Text(FaultOf(dc.error()), "InvalidProperty"), "Entity");
}

}  // namespace
}  // namespace zt::trelkit::simulator::perf_test
