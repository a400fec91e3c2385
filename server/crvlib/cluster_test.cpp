#include "server/crvlib/cluster.h"

#include <gtest/gtest.h>

#include "server/crvlib/crvlib_sim_test.h"
#include "trelkit/object/values.h"
#include "trelkit/simulator/model_file.h"
#include "trelkit/trel25/mo/desc.h"

namespace zt::server::crvlib {
namespace cluster_test {
namespace {

namespace perf = ::zt::trelkit::performance;
namespace sim = ::zt::trelkit::simulator;

perf::EntityMetric Host(std::vector<std::int64_t> values) {
  perf::EntityMetric m;
  m.Value.push_back(perf::MetricSeries("cpu.totalCapacity.average", "megaHertz", "", std::move(values)));
  return m;
}

TEST(CPUCapacity, SumsSamplesAndSkipsNegativeOnes) {
  struct Case {
    std::string name;
    std::vector<perf::EntityMetric> metrics;
    types::CPUInfo want;
  } cases[] = {
      {"three hosts", {Host({2000}), Host({2400}), Host({2200})}, {6600, 2000, 2400, 3, 0}},
      {"a host without values still counts", {Host({2000}), Host({})}, {2000, 2000, 2000, 2, 0}},
      {"a negative sample is no capacity", {Host({-1}), Host({2400})}, {2400, 2400, 2400, 2, 0}},
      {"nothing", {}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    types::CPUInfo got = SumCPUCapacity(c.metrics);
    EXPECT_EQ(got.Total, c.want.Total) << c.name;
    EXPECT_EQ(got.Min, c.want.Min) << c.name;
    EXPECT_EQ(got.Max, c.want.Max) << c.name;
    EXPECT_EQ(got.Hosts, c.want.Hosts) << c.name;
  }
}

TEST(CPUCapacity, SlowestClockPassesOverHostsWithoutOne) {
  struct Case {
    std::vector<std::int64_t> mhz;
    std::uint64_t want;
  } cases[] = {
      {{2600, 0, 2100}, 2100}, {{2100, 0, 2600}, 2100}, {{-5, 2400}, 2400}, {{0}, 0}, {{}, 0}, {{3000}, 3000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SlowestClock(c.mhz), c.want) << ::testing::PrintToString(c.mhz);
}

class ClusterTest : public simtest::CrvlibSimTest {};

TEST_F(ClusterTest, HostsClockAndThreadsFromTheInventory) {
  auto cl = NewClusterComputeResource(rc, Ref("/dc1/host/c1"));
  std::vector<MOR> hosts = test::Must(cl->GetHostMoIDs(bg));
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], Ref("/dc1/host/c1/h1"));
  EXPECT_EQ(hosts[1], Ref("/dc1/host/c1/h2"));

  // The simulator's hosts all report the same hardware.
  std::vector<xml::Value> recs;
  const std::string ps[] = {"summary.hardware"};
  test::MustOk(trelkit::property::DefaultCollector(client).Retrieve(
      bg, hosts, ps, trelkit::trel25::mo::Destination::List(recs, &trelkit::trel25::mo::desc::HostSystem)));
  const xml::Value* hw = trelkit::object::HeldPropertyAt(recs[0], "summary.hardware");
  ASSERT_NE(hw, nullptr);
  const auto mhz = static_cast<std::uint64_t>(hw->FieldByName("CpuMhz")->Int());
  const std::int64_t threads = hw->FieldByName("NumCpuThreads")->Int();
  ASSERT_GT(mhz, 0u);
  EXPECT_EQ(test::Must(cl->GetStaticCPUInfo(bg)), mhz);
  EXPECT_EQ(test::Must(cl->getVCPUCount(bg)), 2 * threads);
  // The summaries of both hosts travel in one request.
  rec->Clear();
  (void)test::Must(cl->getVCPUCount(bg));
  EXPECT_EQ(rec->Calls().size(), 2u);
}

TEST_F(ClusterTest, AClusterWithoutHosts) {
  test::Must(sim::BuildModel(test::Must(sim::ParseModel(R"({"datacenters": [{"name": "dc2", "clusters": [{"name": "empty"}]}]})"))));
  auto cl = NewClusterComputeResource(rc, Ref("/dc2/host/empty"));
  EXPECT_TRUE(test::Must(cl->GetHostMoIDs(bg)).empty());
  EXPECT_EQ(test::MustFail(cl->GetStaticCPUInfo(bg)), "no hosts found in the cluster");
  EXPECT_EQ(test::Must(cl->getVCPUCount(bg)), 0);
  types::CPUInfo info{1, 1, 1, 1, 1};
  auto st = cl->GetCPUInfo(bg, info);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to get host CPU frequencies: No hosts found in the cluster");
  EXPECT_EQ(info.Total + info.Min + info.Max + info.Hosts + info.Threads, 0u);
}

}  // namespace
}  // namespace cluster_test
}  // namespace zt::server::crvlib
