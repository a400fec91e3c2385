// The canned series: how many each kind holds, their lengths, the all-zero and constant ones, and
// the datastore rows that pair up.
#include "trelkit/simulator/corx/corx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zt::trelkit::simulator::corx {
namespace {

struct Shape {
  std::string type;
  size_t series, zeros, constants;
};

TEST(CorxMetricData, SeriesPerTypeWithTheirZeroAndConstantOnes) {
  const Shape shapes[] = {{"VirtualMachine", 89, 32, 7},    {"HostSystem", 100, 33, 12},
                          {"ResourcePool", 46, 14, 0},      {"ClusterComputeResource", 79, 22, 13},
                          {"Datastore", 9, 0, 0},           {"Datacenter", 20, 5, 15}};
  ASSERT_EQ(MetricData().size(), 6u);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.type);
    auto it = MetricData().find(s.type);
    ASSERT_NE(it, MetricData().end());
    const SeriesMap& m = *it->second;
    EXPECT_EQ(m.size(), s.series);
    size_t zeros = 0, constants = 0;
    for (const auto& [id, samples] : m) {
      ASSERT_FALSE(samples.empty()) << id;
      EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](int64_t v) { return v >= 0; })) << id;
      bool same = std::all_of(samples.begin(), samples.end(), [&](int64_t v) { return v == samples[0]; });
      if (same && samples[0] == 0) ++zeros;
      if (same && samples[0] != 0) ++constants;
    }
    EXPECT_EQ(zeros, s.zeros);
    EXPECT_EQ(constants, s.constants);
  }
}

TEST(CorxMetricData, LengthsAndTellingRows) {
  EXPECT_EQ(ResourcePoolMetricData().at(6).size(), 93u);
  EXPECT_EQ(ResourcePoolMetricData().at(7).size(), 100u);
  EXPECT_EQ(ClusterMetricData().at(2).size(), 97u);
  EXPECT_EQ(ClusterMetricData().at(49).size(), 96u);
  EXPECT_EQ(ClusterMetricData().at(15).size(), 100u);
  const SeriesMap& ds = DatastoreMetricData();
  EXPECT_EQ(ds.at(180).size(), 98u);
  EXPECT_EQ(ds.at(281).size(), 16u);
  EXPECT_EQ(ds.at(281), ds.at(287));
  EXPECT_EQ(ds.at(282), ds.at(286));
  EXPECT_EQ(ds.at(281).front(), 174225912);
  EXPECT_EQ(ds.at(281).back(), 174246032);
  for (int32_t id : {181, 187}) {
    const auto& s = ds.at(id);
    EXPECT_EQ(std::vector<int64_t>(s.end() - 3, s.end()), std::vector<int64_t>(3, 0)) << id;
  }
  EXPECT_EQ(DatacenterMetricData().at(256), std::vector<int64_t>(100, 1383));
  EXPECT_EQ(DatacenterMetricData().at(257)[0], 833);
  EXPECT_EQ(DatacenterMetricData().at(261), std::vector<int64_t>(100, 0));
}

}  // namespace
}  // namespace zt::trelkit::simulator::corx
