#include "server/kubelifecycle/kube_instance.h"

#include <gtest/gtest.h>

namespace zt::server::kubelifecycle {
namespace {

using lifecycle::instanceconfig::FaultDomainZone;

FaultDomainZone zone(std::string id, std::vector<std::string> clusters) {
  FaultDomainZone z{std::move(id), {}};
  for (auto& c : clusters) z.ClusterComputeResources.push_back({"ClusterComputeResource", std::move(c)});
  return z;
}

TEST(KubeInstanceTest, ClusterValuesAreEveryZonesClustersSorted) {
  lifecycle::instanceconfig::DeploymentTarget target;
  EXPECT_TRUE(ClusterValues(target).empty());
  target.FaultDomainZones = {zone("zone-b", {"domain-c9", "domain-c10"}), zone("zone-a", {}),
                             zone("zone-c", {"domain-c1"})};
  EXPECT_EQ(ClusterValues(target), (std::vector<std::string>{"domain-c1", "domain-c10", "domain-c9"}));
}

// The report made from the record alone: the state and whether the API server's address is known.
TEST(KubeInstanceTest, ReportFollowsTheStateAndTheAPIServerAddress) {
  struct Case {
    std::string state, masterIP, config, kubernetes;
  } cases[] = {
      {"APPLY", "", "CONFIGURING", "WARNING"},
      {"APPLY", "10.0.0.5", "RUNNING", "READY"},
      {"REMOVE", "10.0.0.5", "REMOVING", "WARNING"},
      {"REMOVE", "", "REMOVING", "WARNING"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " " + c.masterIP);
    KubeInstanceRecord r;
    r.Config.InstanceID = "sv-1";
    r.Config.ClusterID = "domain-c8";
    r.Config.NetworkProvider = "HOLVANE_NETWORK";
    r.State = c.state;
    r.MasterMgmtIP = c.masterIP;
    r.CreationTime = 1700000000;
    r.SizeHint = "SMALL";
    r.ClusterVersion = "v1.29.3-zqsv.1";
    r.RestoreReconcile = c.state == "REMOVE";
    KubeInstancePtr k = NewKubeInstanceFromRecord(r);
    auto info = k->GetClusterInfo(Context::Background());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ConfigStatus.value, c.config);
    EXPECT_EQ(info->KubernetesStatus.value, c.kubernetes);
    EXPECT_EQ(k->GetInstanceID(), "sv-1");
    EXPECT_EQ(k->GetClusterID(), "domain-c8");
    EXPECT_EQ(k->GetKubeAPIServerID(), c.masterIP);
    EXPECT_EQ(k->IsRestoreReconcile(), c.state == "REMOVE");
    EXPECT_EQ(k->GetCreationTimeStr(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(k->GetClusterSize(), "SMALL");
    EXPECT_EQ(k->GetClusterVersion(), "v1.29.3-zqsv.1");
    EXPECT_EQ(k->GetNetworkProvider(), "HOLVANE_NETWORK");
    EXPECT_EQ(k->GetKubeInstanceConfig().ClusterID, "domain-c8");
  }
}

}  // namespace
}  // namespace zt::server::kubelifecycle
