#include "trelkit-internal/rellum/corvel/consumptiondomains/zones.h"

#include <gtest/gtest.h>

#include "testing/restfake/restfake.h"
#include "testing/restfake/zones.h"
#include "testing/support/support.h"
#include "trelkit-internal/rellum/corvel/consumptiondomains/zone/cluster/associations.h"
#include "trelkit-internal/rellum/corvel/consumptiondomains/zoneassociations/zoneassociations.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains {
namespace {

namespace fake = ::zt::test::restfake;
namespace members = zone::cluster;
using test::Must;
using test::MustOk;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

constexpr std::string_view kZones = "/api/corvel/consumption-domains/zones";

struct Fixture {
  rest::resttest::Fake<fake::Zones> peer = Must(rest::resttest::Fake<fake::Zones>::Start());
  fake::Server* srv = peer.srv.get();
  fake::Zones* service = peer.service.get();
  Context ctx = Context::Background();
  Manager zones{peer.client};
  members::Manager assoc{peer.client};
  zoneassociations::Manager query{peer.client};
  fake::Call last() { return srv->Calls().back(); }
};

MOR cluster(std::string id) {
  return MOR{"ClusterComputeResource", std::move(id)};
}

TEST(Zones, CreateGetListDelete) {
  Fixture f;
  EXPECT_EQ(Must(f.zones.CreateZone(f.ctx, {.ZoneID = "a"})), "a");
  EXPECT_EQ(f.last().path, kZones);
  EXPECT_EQ(f.last().body, "{\"zone\":\"a\"}\n");
  EXPECT_EQ(Must(f.zones.CreateZone(f.ctx, {.ZoneID = "b", .Description = "second"})), "b");
  EXPECT_EQ(f.last().body, "{\"zone\":\"b\",\"description\":\"second\"}\n");
  (void)Must(f.zones.CreateZone(f.ctx, {.ZoneID = "c"}));

  EXPECT_EQ(Must(f.zones.GetZone(f.ctx, "b")).Description, "second");
  EXPECT_EQ(f.last().path, std::string(kZones) + "/b");

  auto all = Must(f.zones.ListZones(f.ctx));
  EXPECT_EQ(f.last().raw_query, "");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].ID, "b");
  EXPECT_EQ(all[1].Info.Description, "second");
  auto some = Must(f.zones.ListZones(f.ctx, ZoneFilter{.Zones = {"a", "b"}}));
  EXPECT_EQ(f.last().raw_query, "zones=a&zones=b");
  EXPECT_EQ(some.size(), 2u);
  (void)Must(f.zones.ListZones(f.ctx, ZoneFilter{}));
  EXPECT_EQ(f.last().raw_query, "");

  MustOk(f.zones.DeleteZone(f.ctx, "c"));
  EXPECT_EQ(f.last().method, "DELETE");
  struct Case {
    std::string zone, want;
  } cases[] = {
      {"c", "GET " + f.srv->URL() + std::string(kZones) + "/c: 404 Not Found"},
      {"x y", "GET " + f.srv->URL() + std::string(kZones) + "/x%20y: 404 Not Found"},
      {"", "invalid identifier \"\""},
      {"..", "invalid identifier \"..\""},
      {"a/../b", "invalid identifier \"a/../b\""},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(test::MustFail(f.zones.GetZone(f.ctx, tc.zone)), tc.want) << tc.zone;
  EXPECT_EQ(test::MustFail(f.zones.DeleteZone(f.ctx, "/")), "invalid identifier \"/\"");
  // A reply that is not the expected form fails to decode.
  f.srv->Fail("GET", std::string(kZones), fake::JSON(json::Value::Array{}), 1);
  auto bad = f.zones.ListZones(f.ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "json: cannot unmarshal array into value of type zones.listResult");
}

TEST(Zones, Clusters) {
  Fixture f;
  (void)Must(f.zones.CreateZone(f.ctx, {.ZoneID = "z"}));
  (void)Must(f.zones.CreateZone(f.ctx, {.ZoneID = "other"}));
  std::string path = std::string(kZones) + "/cluster/z/associations";

  auto st = Must(f.assoc.AddClusters(f.ctx, "z", {cluster("domain-c1"), cluster("domain-c2")}));
  EXPECT_TRUE(st.Success);
  EXPECT_EQ(f.last().method, "POST");
  EXPECT_EQ(f.last().path, path);
  EXPECT_EQ(f.last().raw_query, "action=add");
  EXPECT_EQ(f.last().body, "[\"domain-c1\",\"domain-c2\"]\n");
  (void)Must(f.assoc.AddClusters(f.ctx, "z", {}));
  EXPECT_EQ(f.last().body, "null\n");
  EXPECT_EQ(Must(f.assoc.GetClusters(f.ctx, "z")),
            (std::vector<MOR>{cluster("domain-c1"), cluster("domain-c2")}));

  // A cluster of another zone fails within a result, not as an error.
  auto clash = Must(f.assoc.AddClusters(f.ctx, "other", {cluster("domain-c1")}));
  EXPECT_FALSE(clash.Success);
  ASSERT_EQ(clash.FailedClusters.count("domain-c1"), 1u);
  EXPECT_EQ(clash.FailedClusters["domain-c1"].ErrorType, "ALREADY_EXISTS");
  ASSERT_EQ(clash.FailedClusters["domain-c1"].Messages.size(), 1u);
  EXPECT_EQ(clash.FailedClusters["domain-c1"].Messages[0].Error(), "Cluster domain-c1 belongs to zone z");

  auto removed = Must(f.assoc.RemoveClusters(f.ctx, "z", {cluster("domain-c2")}));
  EXPECT_TRUE(removed.Success);
  EXPECT_EQ(f.last().raw_query, "action=remove");
  EXPECT_EQ(f.service->Memberships(), (std::map<std::string, std::string>{{"domain-c1", "z"}}));
  EXPECT_FALSE(Must(f.assoc.RemoveClusters(f.ctx, "z", {cluster("domain-c2")})).Success);

  EXPECT_EQ(test::MustFail(f.assoc.GetClusters(f.ctx, "nowhere")),
            "GET " + f.srv->URL() + std::string(kZones) + "/cluster/nowhere/associations: 404 Not Found");
  EXPECT_EQ(test::MustFail(f.assoc.AddClusters(f.ctx, "..", {})), "invalid identifier \"..\"");
}

TEST(Zones, AssociationQuery) {
  Fixture f;
  (void)Must(f.zones.CreateZone(f.ctx, {.ZoneID = "z1"}));
  (void)Must(f.zones.CreateZone(f.ctx, {.ZoneID = "z2"}));
  (void)Must(f.assoc.AddClusters(f.ctx, "z1", {cluster("c1"), cluster("c2")}));
  (void)Must(f.assoc.AddClusters(f.ctx, "z2", {cluster("c3")}));

  EXPECT_EQ(Must(f.query.ListZoneClusterAssociations(f.ctx)).size(), 3u);
  EXPECT_EQ(f.last().raw_query, "");
  auto some = Must(f.query.ListZoneClusterAssociations(
      f.ctx, zoneassociations::ListFilter{.Zones = {"z1"}, .Clusters = {"c1", "c2"}}));
  EXPECT_EQ(f.last().path, "/api/corvel/consumption-domains/zone-associations/cluster");
  EXPECT_EQ(f.last().raw_query, "clusters=c1&clusters=c2&zones=z1");
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[1].Zone, "z1");
  EXPECT_EQ(some[1].Cluster, "c2");
}

}  // namespace
}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains
