// The generated clientset of clientset.crd against the fake API server: typed clients have the
// methods of their verbs only, and those reach the resource's paths; the registries hold both
// groups, the fake one being the clientset's.
#include "k8sapis/meta/testclientset/clientset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "k8sapis/meta/testclientset/fake/register.h"
#include "k8sapis/meta/testclientset/scheme/scheme.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/support/support.h"

namespace zt::k8sapis::meta::testclientset {
namespace {

namespace psp = ::zt::k8sapis::persistor_operator::pkg::apis::psp::v1beta1;
namespace topology = ::zt::k8sapis::merrow_topology::api::v1alpha1;
using test::Must;

template <class C>
concept CanGet = requires(const C& c, const Context& ctx) { c.Get(ctx, "n"); };
template <class C>
concept CanWatch = requires(const C& c, const Context& ctx) { c.Watch(ctx, {}, {}); };
template <class C>
concept CanCreate = requires(const C& c, const Context& ctx) { c.Create(ctx, {}); };
template <class C>
concept CanUpdate = requires(const C& c, const Context& ctx) { c.Update(ctx, {}); };
template <class C>
concept CanUpdateStatus = requires(const C& c, const Context& ctx) { c.UpdateStatus(ctx, {}); };
template <class C>
concept CanPatch = requires(const C& c, const Context& ctx) { c.Patch(ctx, "n", platform::k8s::PatchType::kMerge, "{}"); };
template <class C>
concept CanDelete = requires(const C& c, const Context& ctx) { c.Delete(ctx, "n"); };

// verbs get,list,watch
using Zones = typed::topology::v1alpha1::AvailabilityZoneInterface;
static_assert(CanGet<Zones> && CanWatch<Zones>);
static_assert(!CanCreate<Zones> && !CanUpdate<Zones> && !CanPatch<Zones> && !CanDelete<Zones>);
// verbs get,list,create,updateStatus,delete
using Checks = typed::psp::v1beta1::ResourceCheckInterface;
static_assert(CanGet<Checks> && CanCreate<Checks> && CanUpdateStatus<Checks> && CanDelete<Checks>);
static_assert(!CanWatch<Checks> && !CanUpdate<Checks> && !CanPatch<Checks>);
// every verb of a kind without a status subresource
using Reports = typed::psp::v1beta1::ResourceCheckReportInterface;
static_assert(CanWatch<Reports> && CanUpdate<Reports> && CanPatch<Reports> && !CanUpdateStatus<Reports>);

const platform::k8s::GroupVersionResource kZones{"topology.merrow.brannix.example", "v1alpha1", "availabilityzones"};
const platform::k8s::GroupVersionResource kChecks{"psp.zeltor.brannix.example", "v1beta1", "resourcechecks"};

class TestClientsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Must(test::k8sfake::Fake::Start());
    fake->AddResource({.group = kZones.group, .version = kZones.version, .resource = kZones.resource,
                       .kind = "AvailabilityZone", .namespaced = false});
    fake->AddResource({.group = kChecks.group, .version = kChecks.version, .resource = kChecks.resource,
                       .kind = "ResourceCheck", .status = true});
    auto cfg = fake->Config();
    cfg.qps = 1000;
    cfg.burst = 1000;
    cs = Must(Clientset::NewForConfig(cfg));
  }
  bool Requested(const std::string& line) {
    auto r = fake->Requests();
    return std::find(r.begin(), r.end(), line) != r.end();
  }
  Context ctx = Context::Background();
  std::unique_ptr<test::k8sfake::Fake> fake;
  std::shared_ptr<Clientset> cs;
};

TEST_F(TestClientsetTest, ReadOnlyClusterScopedZones) {
  Must(fake->Create(kZones, {{"apiVersion", "topology.merrow.brannix.example/v1alpha1"},
                             {"kind", "AvailabilityZone"},
                             {"metadata", {{"name", "zone-a"}}},
                             {"spec", {{"clusterComputeResourceMoIDs", {"domain-c8"}}}}}));
  auto zones = cs->TopologyV1alpha1()->Zones();
  auto got = Must(zones.Get(ctx, "zone-a"));
  ASSERT_TRUE(got.Spec.ClusterComputeResourceMoIDs.has_value());
  EXPECT_EQ((*got.Spec.ClusterComputeResourceMoIDs)[0], "domain-c8");
  EXPECT_TRUE(Requested("GET /apis/topology.merrow.brannix.example/v1alpha1/availabilityzones/zone-a"));
  EXPECT_EQ(Must(zones.List(ctx)).Items->size(), 1u);
  EXPECT_EQ(cs->TopologyV1alpha1()->RESTClient()->Config().group_version.String(),
            "topology.merrow.brannix.example/v1alpha1");
}

TEST_F(TestClientsetTest, NamespacedChecksOfFewerVerbs) {
  auto checks = cs->PspV1beta1()->ResourceChecks("ns1");
  psp::ResourceCheck check;
  check.ObjectMeta.Name = "c1";
  check.Spec.Operation = std::string(psp::ResourceCheckOperationEnterMaintenanceMode);
  auto created = Must(checks.Create(ctx, check));
  EXPECT_TRUE(Requested("POST /apis/psp.zeltor.brannix.example/v1beta1/namespaces/ns1/resourcechecks"));
  created.Status.ReconcileStatus = std::string(psp::ResourceCheckRecStatusSuccess);
  Must(checks.UpdateStatus(ctx, created));
  EXPECT_TRUE(Requested("PUT /apis/psp.zeltor.brannix.example/v1beta1/namespaces/ns1/resourcechecks/c1/status"));
  EXPECT_EQ(Must(checks.Get(ctx, "c1")).Status.ReconcileStatus, psp::ResourceCheckRecStatusSuccess);
  test::MustOk(checks.Delete(ctx, "c1"));
  EXPECT_TRUE(fake->List(kChecks, "ns1").empty());
}

TEST(TestClientsetScheme, BothGroupsAndTheFakeIsTheSame) {
  const auto& s = scheme::Scheme();
  EXPECT_EQ(&fake::scheme(), &s);
  EXPECT_EQ(scheme::localSchemeBuilder().Size(), 2u);
  EXPECT_EQ(&fake::localSchemeBuilder(), &scheme::localSchemeBuilder());
  auto zone = s.Resource({"topology.merrow.brannix.example", "v1alpha1", "AvailabilityZone"});
  ASSERT_TRUE(zone.has_value());
  EXPECT_FALSE(zone->Namespaced);
  EXPECT_TRUE(s.Recognizes({"psp.zeltor.brannix.example", "v1beta1", "StatefulDrainNodeList"}))
      << "the registry holds every kind of a group, not only those with typed clients";
  EXPECT_TRUE(s.Recognizes({"", "v1", "APIResourceList"}));
}

}  // namespace
}  // namespace zt::k8sapis::meta::testclientset
