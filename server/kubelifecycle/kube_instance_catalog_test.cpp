#include "server/kubelifecycle/kube_instance_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/locerrors/locerrors.h"

namespace zt::server::kubelifecycle {
namespace {

using lifecycle::instanceconfig::FaultDomainZone;

KubeInstancePtr supervisor(std::string id, std::string cluster, std::vector<FaultDomainZone> zones = {}) {
  KubeInstanceRecord r;
  r.Config.InstanceID = std::move(id);
  r.Config.ClusterID = std::move(cluster);
  r.Config.DeploymentTarget.FaultDomainZones = std::move(zones);
  r.State = "APPLY";
  r.CreationTime = 1700000000;
  r.ClusterVersion = "v1.29.3-zqsv.1";
  return NewKubeInstanceFromRecord(std::move(r));
}

FaultDomainZone zone(std::string id, std::vector<std::string> clusters) {
  FaultDomainZone z{std::move(id), {}};
  for (auto& c : clusters) z.ClusterComputeResources.push_back({"ClusterComputeResource", std::move(c)});
  return z;
}

TEST(KubeInstanceCatalogTest, FindsBySupervisorAnyZoneClusterAndPlainClusterId) {
  KubeInstanceCatalog catalog;
  std::vector<std::int64_t> counts;
  catalog.SetCountSink([&](std::int64_t n) { counts.push_back(n); });
  ASSERT_TRUE(catalog.AddNew(supervisor("sv-1", "domain-c1", {zone("z1", {"domain-c1"}), zone("z2", {"domain-c7", "domain-c9"})})));
  ASSERT_TRUE(catalog.AddNew(supervisor("sv-2", "domain-c4")));

  for (const char* cluster : {"domain-c1", "domain-c7", "domain-c9"}) {
    auto hit = catalog.Get(cluster);
    ASSERT_TRUE(hit) << cluster;
    EXPECT_EQ((*hit)->GetInstanceID(), "sv-1");
  }
  ASSERT_TRUE(catalog.Get("domain-c4"));
  EXPECT_EQ((*catalog.Get("domain-c4"))->GetInstanceID(), "sv-2");
  EXPECT_FALSE(catalog.Get("domain-c4:6e3c"));  // the global form is not a cluster id
  EXPECT_FALSE(catalog.Get("domain-c2"));
  EXPECT_TRUE(catalog.GetBySupervisorID("sv-2"));
  EXPECT_EQ(catalog.List().size(), 2u);
  EXPECT_EQ(catalog.ListBySupervisorID().size(), 2u);

  EXPECT_FALSE(catalog.Remove("sv-9"));
  ASSERT_TRUE(catalog.Remove("sv-1"));
  EXPECT_FALSE(catalog.Get("domain-c7"));
  EXPECT_THAT(counts, ::testing::ElementsAre(1, 2, 1));
}

TEST(KubeInstanceCatalogTest, RefusesASecondHolderOfACluster) {
  locerrors::SetErrMsgMap(locerrors::MsgCatalog{
      {"en",
       {{"corvel.zeltor.zones.alreadyenabled", "cluster held by {0} in zone {1}"},
        {"corvel.zeltor.cluster.alreadyexists", "cluster {0} exists"}}}});
  KubeInstanceCatalog catalog;
  std::vector<std::int64_t> counts;
  catalog.SetCountSink([&](std::int64_t n) { counts.push_back(n); });
  ASSERT_TRUE(catalog.AddNew(supervisor("sv-1", "domain-c1", {zone("zone-a", {"domain-c1", "domain-c2"})})));

  EXPECT_FALSE(catalog.AddNew(supervisor("sv-1", "domain-c5")));                               // same id
  EXPECT_FALSE(catalog.AddNew(supervisor("sv-3", "domain-c8", {zone("zone-b", {"domain-c8", "domain-c2"})})));

  auto st = catalog.AddNewWithClusterCheck(Context::Background(),
                                           supervisor("sv-3", "domain-c8", {zone("zone-b", {"domain-c8", "domain-c2"})}));
  ASSERT_FALSE(st);
  const locerrors::LocErrorPtr* loc = platform::errors::As<locerrors::LocErrorPtr>(st.error());
  ASSERT_NE(loc, nullptr);
  ASSERT_NE(dynamic_cast<const locerrors::InvalidArgumentError*>(loc->get()), nullptr);
  auto msgs = (*loc)->GetLocMsgs();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Id, "corvel.zeltor.zones.alreadyenabled");
  EXPECT_THAT(msgs[0].Args, ::testing::ElementsAre("sv-1", "zone-a"));
  EXPECT_EQ(catalog.List().size(), 1u);
  EXPECT_THAT(counts, ::testing::ElementsAre(1));

  // A duplicate id is reported, not refused: the entry is replaced.
  ASSERT_TRUE(catalog.AddNewWithClusterCheck(Context::Background(), supervisor("sv-1", "domain-c1")));
  EXPECT_EQ(catalog.List().size(), 1u);
  EXPECT_FALSE(catalog.Get("domain-c2"));
  catalog.RemoveAll();
  EXPECT_THAT(counts, ::testing::ElementsAre(1, 1, 0));
  locerrors::SetErrMsgMap({});
}

TEST(KubeInstanceCatalogTest, TelemetryListsEverySupervisor) {
  KubeInstanceCatalog catalog;
  auto [empty, ok] = catalog.GetTelemetryJSON();
  ASSERT_TRUE(ok);
  EXPECT_EQ(empty, R"({"@type":"cluster.creationtime","Values":[]})");

  ASSERT_TRUE(catalog.AddNew(supervisor("sv-1", "domain-c1", {zone("z1", {"domain-c1"})})));
  auto [text, ok2] = catalog.GetTelemetryJSON();
  ASSERT_TRUE(ok2);
  auto doc = nlohmann::json::parse(text);
  ASSERT_EQ(doc["Values"].size(), 1u);
  EXPECT_EQ(doc["Values"][0]["SupervisorID"], "sv-1");
  EXPECT_EQ(doc["Values"][0]["ClusterMoid"], "domain-c1");
  EXPECT_EQ(doc["Values"][0]["CreationTime"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(doc["Values"][0]["ClusterVersion"], "v1.29.3");
  EXPECT_EQ(doc["Values"][0]["Topology"]["FaultDomainZones"][0]["ClusterComputeResources"][0]["Value"], "domain-c1");
}

}  // namespace
}  // namespace zt::server::kubelifecycle
