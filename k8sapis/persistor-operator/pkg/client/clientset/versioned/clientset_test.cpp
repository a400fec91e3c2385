#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/clientset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "k8sapis/persistor-operator/pkg/client/clientset/versioned/scheme/scheme.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/k8sfake/resources.h"
#include "testing/support/support.h"

namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned {
namespace {

namespace api = apis::psp::v1beta1;
using test::Must;
using test::MustFail;

constexpr const char* kNS = "brannix-system-appplatform-operator-system";

// The three kinds without a status subresource have no UpdateStatus.
template <class C>
concept HasUpdateStatus = requires(const C& c, const Context& ctx) { c.UpdateStatus(ctx, {}); };
static_assert(!HasUpdateStatus<typed::psp::v1beta1::ResourceCheckReportInterface>);
static_assert(!HasUpdateStatus<typed::psp::v1beta1::PSPRecencyRequestInterface>);
static_assert(!HasUpdateStatus<typed::psp::v1beta1::PVCDisruptionBudgetInterface>);
static_assert(HasUpdateStatus<typed::psp::v1beta1::StatefulDrainNodeInterface>);

class PspClientsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Must(test::k8sfake::Fake::Start());
    test::k8sfake::ServeResources(*fake, scheme::Scheme());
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

TEST_F(PspClientsetTest, ResourceCheckCreateGetDelete) {
  api::ResourceCheck check;
  check.ObjectMeta.Name = "n1-entermaintenancemode-datamigration-t1";
  check.Spec.Entities = std::vector<api::ResourceCheckEntity>{{.Id = "n1", .Type = "HostSystem"}};
  check.Spec.Operation = std::string(api::ResourceCheckOperationEnterMaintenanceMode);
  check.Spec.Action = std::string(api::ResourceCheckActionDataMigration);
  auto checks = cs->PspV1beta1()->ResourceChecks(kNS);
  auto created = Must(checks.Create(ctx, check));
  EXPECT_TRUE(created.TypeMeta.Kind.empty());
  EXPECT_TRUE(created.TypeMeta.APIVersion.empty());
  EXPECT_EQ(created.Spec, check.Spec);
  EXPECT_TRUE(check.TypeMeta.Kind.empty()) << "the caller's record is unchanged";

  auto stored = Must(fake->Get({"psp.zeltor.brannix.example", "v1beta1", "resourcechecks"}, kNS, check.ObjectMeta.Name));
  EXPECT_EQ(stored["kind"], "ResourceCheck");
  EXPECT_EQ(stored["apiVersion"], "psp.zeltor.brannix.example/v1beta1");
  EXPECT_EQ(stored["spec"]["entities"][0]["type"], "HostSystem");

  // The operator answers through the status.
  Must(fake->SetStatus({"psp.zeltor.brannix.example", "v1beta1", "resourcechecks"}, kNS, check.ObjectMeta.Name,
                       {{"reconcileStatus", "Success"}}));
  auto got = Must(checks.Get(ctx, check.ObjectMeta.Name));
  EXPECT_EQ(got.Status.ReconcileStatus, api::ResourceCheckRecStatusSuccess);

  test::MustOk(checks.Delete(ctx, check.ObjectMeta.Name));
  auto gone = checks.Get(ctx, check.ObjectMeta.Name);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(platform::k8s::ReasonOf(gone.error()), "NotFound");
}

TEST_F(PspClientsetTest, StatefulDrainNodePathsListAndStatus) {
  auto drains = cs->PspV1beta1()->StatefulDrainNodes(kNS);
  api::StatefulDrainNode d;
  d.ObjectMeta.Name = "n1-ensureaccessibility";
  d.Spec = {.NodeName = "n1", .Action = std::string(api::StatefulDrainActionEnsureAccessibility)};
  auto created = Must(drains.Create(ctx, d));
  EXPECT_TRUE(Requested(std::string("POST /apis/psp.zeltor.brannix.example/v1beta1/namespaces/") + kNS +
                        "/statefuldrainnodes"));

  created.Status.DrainStatus = std::string(api::DrainStatusPVDrain);
  created.Status.ProgressPercentage = 40;
  auto updated = Must(drains.UpdateStatus(ctx, created));
  EXPECT_EQ(updated.Status.DrainStatus, "PVDrain");
  EXPECT_TRUE(Requested(std::string("PUT /apis/psp.zeltor.brannix.example/v1beta1/namespaces/") + kNS +
                        "/statefuldrainnodes/n1-ensureaccessibility/status"));

  api::StatefulDrainNode unnamed;
  auto before = fake->Requests().size();
  EXPECT_FALSE(drains.Update(ctx, unnamed).has_value());
  EXPECT_EQ(fake->Requests().size(), before) << "an empty name fails before sending";

  auto list = Must(drains.List(ctx));
  ASSERT_TRUE(list.Items.has_value());
  ASSERT_EQ(list.Items->size(), 1u);
  EXPECT_EQ((*list.Items)[0].Status.ProgressPercentage, 40);
  EXPECT_FALSE(list.ListMeta.ResourceVersion.empty());

  // The ready-node request of the same host, then both deleted by collection.
  api::StatefulReadyNode r;
  r.ObjectMeta.Name = "n1-readynode-t1";
  r.Spec.NodeName = "n1";
  Must(cs->PspV1beta1()->StatefulReadyNodes(kNS).Create(ctx, r));
  test::MustOk(drains.DeleteCollection(ctx, {}));
  EXPECT_TRUE(Must(drains.List(ctx)).Items->empty());
  EXPECT_EQ(Must(cs->PspV1beta1()->StatefulReadyNodes(kNS).List(ctx)).Items->size(), 1u);
}

TEST_F(PspClientsetTest, ConfigurationRules) {
  auto cfg = fake->Config();
  cfg.qps = 10;
  cfg.burst = 0;
  EXPECT_EQ(MustFail(Clientset::NewForConfig(cfg)),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  cfg.qps = 0;
  auto own = Must(Clientset::NewForConfig(cfg));
  // Without a shared limiter each group client paces itself at the defaults.
  EXPECT_NE(own->PspV1beta1()->RESTClient()->Limiter(), own->AppplatformV1beta1()->RESTClient()->Limiter());
  cfg.qps = 50;
  cfg.burst = 5;
  auto shared = Must(Clientset::NewForConfig(cfg));
  EXPECT_EQ(shared->PspV1beta1()->RESTClient()->Limiter(), shared->AppplatformV1beta1()->RESTClient()->Limiter());
  EXPECT_EQ(shared->PspV1beta1()->RESTClient()->Limiter(), shared->Discovery()->Rest().Limiter());
  EXPECT_EQ(shared->PspV1beta1()->RESTClient()->Config().group_version.String(), "psp.zeltor.brannix.example/v1beta1");
  EXPECT_EQ(shared->PspV1beta1()->RESTClient()->Config().api_path, "/apis");
}

TEST(PspScheme, KindsOfBothGroups) {
  const auto& s = scheme::Scheme();
  EXPECT_TRUE(s.Recognizes({"appplatform.zeltor.brannix.example", "v1beta1", "StoragePolicy"}));
  EXPECT_TRUE(s.Recognizes({"appplatform.zeltor.brannix.example", "v1beta1", "StoragePolicyList"}));
  EXPECT_FALSE(s.Recognizes({"appplatform.zeltor.brannix.example", "v1beta1", "CRVUIPlugin"}));
  size_t psp = 0;
  for (const auto& k : s.KnownKinds("psp.zeltor.brannix.example", "v1beta1")) psp += !k.ends_with("Options") && k != "WatchEvent";
  EXPECT_EQ(psp, 18u);
  EXPECT_TRUE(s.Recognizes({"", "v1", "APIResourceList"}));
  EXPECT_EQ(scheme::localSchemeBuilder().Size(), 2u);
}

}  // namespace
}  // namespace zt::k8sapis::persistor_operator::pkg::client::clientset::versioned
