// The standalone host's canned series: per kind their number, the 100-sample length, the series
// that stay zero or repeat one value, the grouped id form and the rows that tell them apart.
#include "trelkit/simulator/quarn/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zt::trelkit::simulator::quarn {
namespace metrics_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

// How many series of m hold one value throughout that is zero (zero true) or not.
size_t Flat(const SeriesMap& m, bool zero) {
  return std::count_if(m.begin(), m.end(), [&](const auto& entry) {
    const std::vector<int64_t>& s = entry.second;
    return std::adjacent_find(s.begin(), s.end(), std::not_equal_to<>()) == s.end() && (s[0] == 0) == zero;
  });
}

TEST(QuarnMetricData, ThreeKindsOfHundredSampleSeries) {
  struct Want {
    std::string type;
    size_t series, zeros, constants;
  };
  const Want wants[] = {{"VirtualMachine", 89, 32, 7}, {"HostSystem", 100, 37, 11}, {"ResourcePool", 8, 4, 1}};
  ASSERT_EQ(MetricData().size(), 3u);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.type);
    ASSERT_TRUE(MetricData().contains(w.type));
    const SeriesMap& m = *MetricData().find(w.type)->second;
    EXPECT_EQ(m.size(), w.series);
    EXPECT_EQ(Flat(m, true), w.zeros);
    EXPECT_EQ(Flat(m, false), w.constants);
    for (const auto& [id, s] : m) {
      EXPECT_EQ(s.size(), 100u) << id;
      EXPECT_LE(id / 65536, 12) << id;
      EXPECT_EQ(*std::min_element(s.begin(), s.end()) >= 0, true) << id;
    }
  }
  // No clusters, datastores or datacenters on a standalone host.
  for (const char* t : {"ClusterComputeResource", "Datastore", "Datacenter"}) EXPECT_FALSE(MetricData().contains(t));
}

TEST(QuarnMetricData, TellingRows) {
  const std::vector<int64_t>& vm = VmMetricData().at(131078);
  EXPECT_EQ(std::vector<int64_t>(vm.begin(), vm.begin() + 10),
            (std::vector<int64_t>{105, 91, 90, 120, 103, 65, 84, 486, 377, 483}));
  const std::vector<int64_t>& rp = ResourcePoolMetricData().at(65586);
  EXPECT_EQ(std::vector<int64_t>(rp.begin(), rp.begin() + 6),
            (std::vector<int64_t>{100088, 100088, 100088, 100120, 100136, 100136}));
  for (int32_t id : {65549, 65553, 65582, 65591}) EXPECT_EQ(ResourcePoolMetricData().at(id), std::vector<int64_t>(100, 0));
  EXPECT_EQ(VmMetricData().at(720898), std::vector<int64_t>(100, 0));
  int64_t largest = 0;
  for (const auto& [type, m] : MetricData()) {
    for (const auto& [id, s] : *m) largest = std::max(largest, *std::max_element(s.begin(), s.end()));
  }
  for (const auto& [type, m] : corx::MetricData()) {
    for (const auto& [id, s] : *m) largest = std::max(largest, *std::max_element(s.begin(), s.end()));
  }
  EXPECT_EQ(largest, int64_t{1} << 45);
  const std::vector<int64_t>& host = HostMetricData().at(65649);
  EXPECT_EQ(*std::max_element(host.begin(), host.end()), int64_t{1} << 45);
}

}  // namespace
}  // namespace metrics_test
}  // namespace zt::trelkit::simulator::quarn
