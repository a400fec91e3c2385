#include "k8sapis/linkwright/pkg/client/clientset_generated/clientset/clientset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "k8sapis/linkwright-api/api/v1alpha1/constants.h"
#include "k8sapis/linkwright/pkg/client/clientset_generated/clientset/scheme/scheme.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/k8sfake/resources.h"
#include "testing/support/support.h"

namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset {
namespace {

namespace api = ::zt::k8sapis::linkwright_api::api::v1alpha1;
using test::Must;
using test::MustFail;

class LinkwrightClientsetTest : public ::testing::Test {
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
  const typed::v1alpha1::LinkwrightV1alpha1Client& G() { return *cs->LinkwrightV1alpha1(); }
  Context ctx = Context::Background();
  std::unique_ptr<test::k8sfake::Fake> fake;
  std::shared_ptr<Clientset> cs;
};

TEST_F(LinkwrightClientsetTest, LoadBalancerConfigWithItsProvider) {
  auto lbc = Must(G().LoadBalancerConfigs().Create(ctx, [] {
    api::LoadBalancerConfig c;
    c.ObjectMeta.Name = "lb-1";
    c.Spec.Type = std::string(api::LoadBalancerConfigTypePellar);
    c.Spec.ProviderRef = {.APIGroup = "linkwright.brannix.example", .Kind = "PellarLoadBalancerConfig", .Name = "lb-1",
                          .APIVersion = "v1alpha1"};
    return c;
  }()));
  EXPECT_TRUE(Requested("POST /apis/linkwright.brannix.example/v1alpha1/loadbalancerconfigs"));
  api::PellarLoadBalancerConfig p;
  p.ObjectMeta.Name = "lb-1";
  p.ObjectMeta.OwnerReferences = std::vector<meta::OwnerReference>{
      {.APIVersion = "linkwright.brannix.example/v1alpha1", .Kind = "LoadBalancerConfig", .Name = "lb-1",
       .UID = lbc.ObjectMeta.UID}};
  p.Spec.Server = "https://[fd00::1]:443";
  p.Spec.CredentialSecretRef = {.Name = "lb-1-pellar-cred", .Namespace = "brannix-system-lwrop"};
  auto created = Must(G().PellarLoadBalancerConfigs().Create(ctx, p));
  EXPECT_EQ(created.Spec, p.Spec);
  EXPECT_EQ((*created.ObjectMeta.OwnerReferences)[0].UID, lbc.ObjectMeta.UID);
  EXPECT_FALSE(created.Spec.AdvancedL4.has_value());
  // A status without fields still goes to the status path.
  Must(G().PellarLoadBalancerConfigs().UpdateStatus(ctx, created));
  EXPECT_TRUE(Requested("PUT /apis/linkwright.brannix.example/v1alpha1/pellarloadbalancerconfigs/lb-1/status"));
}

TEST_F(LinkwrightClientsetTest, PoolsByLabelAndTheirConditions) {
  auto pools = G().IPPools();
  for (std::string start : {"10.0.0.16", "10.0.1.0"}) {
    api::IPPool pool;
    std::string dashed = start;
    std::replace(dashed.begin(), dashed.end(), '.', '-');
    pool.ObjectMeta.Name = "lbservicefrontend-" + dashed;
    pool.ObjectMeta.Labels = std::map<std::string, std::string>{{std::string(api::LBServiceFrontendLabel), "true"}};
    pool.Spec = {.StartingAddress = start, .AddressCount = 16};
    Must(pools.Create(ctx, pool));
  }
  api::IPPool other;
  other.ObjectMeta.Name = "net-10-1-0-0";
  other.Spec = {.StartingAddress = "10.1.0.0", .AddressCount = 8};
  Must(pools.Create(ctx, other));
  auto fe = Must(pools.List(ctx, {.label_selector = std::string(api::LBServiceFrontendLabel) + "=true"}));
  EXPECT_EQ(fe.Items->size(), 2u);
  Must(fake->SetStatus({"linkwright.brannix.example", "v1alpha1", "ippools"}, "", "net-10-1-0-0",
                       {{"conditions", {{{"type", "ready"}, {"status", "True"}}}}}));
  auto got = Must(pools.Get(ctx, "net-10-1-0-0"));
  ASSERT_TRUE(got.Status.Conditions.has_value());
  EXPECT_EQ((*got.Status.Conditions)[0].Type, api::IPPoolConditionReady);
  EXPECT_TRUE(Requested("GET /apis/linkwright.brannix.example/v1alpha1/ippools/net-10-1-0-0"));
}

TEST_F(LinkwrightClientsetTest, NamespacedKindsUseTheAccessorsNamespace) {
  api::Network n;
  n.ObjectMeta.Name = "primary";
  n.ObjectMeta.Labels = std::map<std::string, std::string>{{"capqw.brannix.example/is-default-network", "true"}};
  n.Spec.Type = std::string(api::NetworkTypeHolvaneDistributed);
  n.Spec.ProviderRef = {.APIGroup = "linkwright.brannix.example", .Kind = "HolvaneDistributedNetwork",
                        .Name = "primary", .APIVersion = "v1alpha1"};
  Must(G().Networks("ns1").Create(ctx, n));
  EXPECT_TRUE(Requested("POST /apis/linkwright.brannix.example/v1alpha1/namespaces/ns1/networks"));

  api::NetworkInterface nic;
  nic.ObjectMeta.Name = "vm-42";
  nic.Spec = {.NetworkName = "primary", .Type = std::string(api::NetworkInterfaceTypePAVNET3)};
  Must(G().NetworkInterfaces("ns1").Create(ctx, nic));
  Must(fake->SetStatus({"linkwright.brannix.example", "v1alpha1", "networkinterfaces"}, "ns1", "vm-42",
                       {{"conditions", {{{"type", "Ready"}, {"status", "True"}}}},
                        {"ipConfigs", {{{"ip", "10.0.0.5"}, {"ipFamily", "IPv4"}, {"gateway", "10.0.0.1"},
                                        {"subnetMask", "255.255.255.0"}}}},
                        {"macAddress", "00:50:56:aa:bb:cc"},
                        {"networkID", "dvportgroup-1"}}));
  auto got = Must(G().NetworkInterfaces("ns1").Get(ctx, "vm-42"));
  EXPECT_EQ((*got.Status.IPConfigs)[0].Gateway, "10.0.0.1");
  EXPECT_EQ(got.Status.NetworkID, "dvportgroup-1");
  EXPECT_EQ((*got.Status.Conditions)[0].Type, api::NetworkInterfaceConditionReady);

  api::HolvaneDistributedNetwork dn;
  dn.ObjectMeta.Name = "primary";
  dn.Spec = {.PortGroupID = "dvportgroup-1", .IPAssignmentMode = std::string(api::IPAssignmentModeDHCP),
             .IPPools = std::vector<api::IPPoolReference>{}};
  Must(G().HolvaneDistributedNetworks().Create(ctx, dn));
  EXPECT_TRUE(Requested("POST /apis/linkwright.brannix.example/v1alpha1/holvanedistributednetworks"));
  platform::k8s::DeleteOptions fg{.propagation_policy = "Foreground"};
  test::MustOk(G().HolvaneDistributedNetworks().Delete(ctx, "primary", fg));
  auto gone = G().HolvaneDistributedNetworks().Delete(ctx, "primary", fg);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(platform::k8s::ReasonOf(gone.error()), "NotFound");
}

TEST_F(LinkwrightClientsetTest, BurstRule) {
  auto cfg = fake->Config();
  cfg.qps = 10;
  cfg.burst = 0;
  EXPECT_EQ(MustFail(Clientset::NewForConfig(cfg)),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  cfg.burst = 3;
  auto shared = Must(Clientset::NewForConfig(cfg));
  EXPECT_EQ(shared->LinkwrightV1alpha1()->RESTClient()->Limiter(), shared->Discovery()->Rest().Limiter());
}

TEST(LinkwrightScheme, SixteenKinds) {
  const auto& s = scheme::Scheme();
  EXPECT_EQ(s.Resources().size(), 8u);
  for (const auto& [gvk, info] : s.Resources()) {
    EXPECT_TRUE(s.Recognizes({gvk.Group, gvk.Version, info.ListKind})) << gvk.Kind;
    EXPECT_TRUE(info.StatusSubresource) << gvk.Kind;
  }
  auto made = s.New({"linkwright.brannix.example", "v1alpha1", "IPPoolList"});
  ASSERT_TRUE(made.has_value());
  EXPECT_NE(dynamic_cast<api::IPPoolList*>(made->get()), nullptr);
}

}  // namespace
}  // namespace zt::k8sapis::linkwright::pkg::client::clientset_generated::clientset
