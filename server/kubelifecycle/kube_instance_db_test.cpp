#include "server/kubelifecycle/kube_instance_db.h"

#include <gtest/gtest.h>

#include "testing/pg/harness.h"

namespace zt::server::kubelifecycle {
namespace {

class KubeInstanceDBTest : public zt::test::pg::DatabaseTest {};

TEST(ClusterIDFromKeyTest, CutsAtTheLastColonPastTheFirstCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"domain-c8:6e3c-11", "domain-c8"}, {"domain-c8", "domain-c8"}, {":x", ":x"},
      {"a:b:c", "a:b"},                   {"domain-c8:", "domain-c8"}, {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(ClusterIDFromKey(in), want) << in;
}

TEST_F(KubeInstanceDBTest, WithoutTheTableNothingIsLoaded) {
  KubeInstanceCatalog catalog;
  ASSERT_TRUE(LoadCatalogFromDB(Context::Background(), database::DB(pool()), catalog));
  EXPECT_TRUE(catalog.List().empty());
}

TEST_F(KubeInstanceDBTest, LoadsRowsAndLeavesOutBrokenOnes) {
  const Context ctx = Context::Background();
  ASSERT_TRUE(pool().Exec(ctx,
                          "CREATE TABLE cluster_db_configs (cluster text PRIMARY KEY, instance_id text NOT NULL, "
                          "state text NOT NULL, cluster_version text NOT NULL DEFAULT '', create_timestamp bigint NOT NULL, "
                          "desired_config jsonb NOT NULL DEFAULT '{}', master_mgmt_ip text NOT NULL, network_provider text)"));
  const char* insert =
      "INSERT INTO cluster_db_configs (cluster, instance_id, state, create_timestamp, desired_config, master_mgmt_ip, "
      "network_provider) VALUES ($1, $2, $3, 1700000000, $4::jsonb, $5, 'HOLVANE_NETWORK')";
  ASSERT_TRUE(pool().Exec(ctx, insert,
                          {"domain-c8:6e3c", "sv-1", "APPLY",
                           R"({"DeploymentTarget":{"FaultDomainZones":[{"ID":"z1","ClusterComputeResources":[{"Type":"ClusterComputeResource","Value":"domain-c8"},{"Type":"ClusterComputeResource","Value":"domain-c9"}]}]}})",
                           "10.0.0.5"}));
  ASSERT_TRUE(pool().Exec(ctx, insert, {"domain-c3:6e3c", "sv-2", "REMOVE", "{}", ""}));
  ASSERT_TRUE(pool().Exec(ctx, insert, {"domain-c4:6e3c", "sv-3", "BROKEN", "{}", ""}));
  ASSERT_TRUE(pool().Exec(ctx, insert, {"domain-c5:6e3c", "sv-4", "APPLY", R"({"DeploymentTarget":{"FaultDomainZones":[{}]}})", ""}));

  KubeInstanceCatalog catalog;
  ASSERT_TRUE(LoadCatalogFromDB(ctx, database::DB(pool()), catalog));
  EXPECT_EQ(catalog.List().size(), 2u);
  auto first = catalog.Get("domain-c9");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->GetInstanceID(), "sv-1");
  EXPECT_EQ((*first)->GetClusterID(), "domain-c8");
  EXPECT_EQ((*first)->GetKubeAPIServerID(), "10.0.0.5");
  auto info = (*first)->GetClusterInfo(ctx);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ConfigStatus.value, "RUNNING");
  auto removing = catalog.Get("domain-c3");
  ASSERT_TRUE(removing);
  EXPECT_EQ((*removing)->GetClusterInfo(ctx)->ConfigStatus.value, "REMOVING");
  EXPECT_FALSE(catalog.GetBySupervisorID("sv-3"));
  EXPECT_FALSE(catalog.GetBySupervisorID("sv-4"));
}

}  // namespace
}  // namespace zt::server::kubelifecycle
