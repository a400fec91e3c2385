#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/clientset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1/conditions.h"
#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/client/clientset/versioned/scheme/scheme.h"
#include "testing/k8sfake/k8sfake.h"
#include "testing/k8sfake/resources.h"
#include "testing/support/support.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned {
namespace {

namespace netcfg = apis::k8slattixnetworkconfiguration::v1alpha1;
namespace vnet = apis::k8svirtualnetworking::v1alpha1;
using test::Must;
using test::MustFail;

template <class C>
concept HasUpdateStatus = requires(const C& c, const Context& ctx) { c.UpdateStatus(ctx, {}); };
static_assert(!HasUpdateStatus<typed::k8svirtualnetworking::v1alpha1::EndpointGroupInterface>);
static_assert(!HasUpdateStatus<typed::k8svirtualnetworking::v1alpha1::LATTIXLoadBalancerMonitorInterface>);
static_assert(HasUpdateStatus<typed::k8slattixnetworkconfiguration::v1alpha1::LATTIXNetworkConfigurationInterface>);

const platform::k8s::GroupVersionResource kVIFs{"brannix.example", "v1alpha1", "virtualnetworkinterfaces"};

class LattixClientsetTest : public ::testing::Test {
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

TEST_F(LattixClientsetTest, NetworkConfigurationIsClusterScoped) {
  auto cfgs = cs->LattixV1alpha1()->LATTIXNetworkConfigurations();
  netcfg::LATTIXNetworkConfiguration c;
  c.ObjectMeta.Name = "wl-net";
  c.Spec.Mode = std::string(netcfg::ModeRouted);
  c.Spec.SubnetCIDRs = std::vector<std::string>{"10.244.0.0/20"};
  Must(cfgs.Create(ctx, c));
  auto got = Must(cfgs.Get(ctx, "wl-net"));
  EXPECT_EQ(got.Spec, c.Spec);
  EXPECT_TRUE(Requested("GET /apis/lattix.brannix.example/v1alpha1/lattixnetworkconfigurations/wl-net"));

  got.Status.Conditions = std::vector<netcfg::LATTIXNetworkConfigurationCondition>{{.Type = "Ready", .Status = "True"}};
  auto updated = Must(cfgs.UpdateStatus(ctx, got));
  ASSERT_TRUE(updated.Status.Conditions.has_value());
  EXPECT_EQ((*updated.Status.Conditions)[0].Status, "True");
  EXPECT_TRUE(Requested("PUT /apis/lattix.brannix.example/v1alpha1/lattixnetworkconfigurations/wl-net/status"));

  auto dup = cfgs.Create(ctx, c);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(platform::k8s::ReasonOf(dup.error()), "AlreadyExists");
  EXPECT_EQ(Must(cfgs.List(ctx)).Items->size(), 1u);
  test::MustOk(cfgs.Delete(ctx, "wl-net"));
}

TEST_F(LattixClientsetTest, PathsOfNamespacedAndClusterKinds) {
  vnet::LATTIXLoadBalancerMonitor m;
  m.ObjectMeta.Name = "lb";
  Must(cs->BrannixV1alpha1()->LATTIXLoadBalancerMonitors().Create(ctx, m));
  EXPECT_TRUE(Requested("POST /apis/brannix.example/v1alpha1/lattixloadbalancermonitors"));
  vnet::VirtualRouter r;
  r.ObjectMeta.Name = "r";
  Must(cs->BrannixV1alpha1()->VirtualRouters("ns1").Create(ctx, r));
  EXPECT_TRUE(Requested("POST /apis/brannix.example/v1alpha1/namespaces/ns1/virtualrouters"));
  vnet::VirtualNetwork n;
  n.ObjectMeta.Name = "n";
  Must(cs->BrannixV1alpha1()->VirtualNetworks("ns1").Create(ctx, n));
  Must(cs->BrannixV1alpha1()->VirtualNetworks("ns2").Create(ctx, n));
  EXPECT_EQ(Must(cs->BrannixV1alpha1()->VirtualNetworks("").List(ctx)).Items->size(), 2u) << "all namespaces";
  EXPECT_TRUE(Requested("GET /apis/brannix.example/v1alpha1/virtualnetworks"));
}

TEST_F(LattixClientsetTest, VIFsListedBySelectorAndWatchedUntilRealized) {
  auto vifs = cs->BrannixV1alpha1()->VirtualNetworkInterfaces("kube-system");
  for (std::string moid : {"vm-1", "vm-2", "vm-3"}) {
    vnet::VirtualNetworkInterface v;
    v.ObjectMeta.Name = "vif-" + moid;
    v.ObjectMeta.Labels = std::map<std::string, std::string>{{"vm-moid", moid}};
    Must(vifs.Create(ctx, v));
  }
  platform::k8s::ListOptions sel{.label_selector = "vm-moid in (vm-1,vm-3)"};
  auto listed = Must(vifs.List(ctx, sel));
  ASSERT_EQ(listed.Items->size(), 2u);
  EXPECT_FALSE(vnet::IsRealized((*listed.Items)[0]));

  // The plug-in realizes the two interfaces once the watch is open.
  std::jthread plugin([&] {
    ASSERT_TRUE(test::Eventually([&] { return fake->OpenWatches() > 0; }));
    for (std::string name : {"vif-vm-1", "vif-vm-3"}) {
      Must(fake->SetStatus(kVIFs, "kube-system", name,
                           {{"conditions", {{{"type", "Ready"}, {"status", "True"}}}},
                            {"interfaceID", "if-" + name},
                            {"macAddress", "00:50:56:00:00:01"},
                            {"ipAddresses", {{{"ip", "10.0.0.2"}, {"subnetMask", "255.255.255.0"}, {"gateway", "10.0.0.1"}}}},
                            {"providerStatus", {{"lattixLogicalSwitchID", "ls-1"}}}}));
    }
  });
  auto [wctx, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  std::map<std::string, vnet::VirtualNetworkInterface> realized;
  sel.resource_version = listed.ListMeta.ResourceVersion;
  auto st = vifs.Watch(wctx, sel, [&](std::string type, vnet::VirtualNetworkInterface v) -> Status {
    if (type == "MODIFIED" && vnet::IsRealized(v)) v.DeepCopyInto(realized[v.ObjectMeta.Name]);
    if (realized.size() == 2) cancel();
    return {};
  });
  plugin.join();
  ASSERT_EQ(realized.size(), 2u);
  const auto& s = realized["vif-vm-3"].Status;
  EXPECT_EQ(s.InterfaceID, "if-vif-vm-3");
  EXPECT_EQ((*s.IPAddresses)[0].SubnetMask, "255.255.255.0");
  EXPECT_EQ(s.ProviderStatus->LattixLogicalSwitchID, "ls-1");
  EXPECT_EQ((*realized["vif-vm-1"].ObjectMeta.Labels)["vm-moid"], "vm-1");

  platform::k8s::DeleteOptions now{.grace_period_seconds = 0};
  test::MustOk(vifs.Delete(ctx, "vif-vm-2", now));
  EXPECT_EQ(Must(vifs.List(ctx)).Items->size(), 2u);
}

TEST_F(LattixClientsetTest, ConfigurationRules) {
  auto cfg = fake->Config();
  cfg.qps = 5;
  cfg.burst = 0;
  EXPECT_EQ(MustFail(Clientset::NewForConfig(cfg)),
            "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater than 0");
  cfg.rate_limiter = std::make_shared<platform::k8s::RateLimiter>(1000, 1000);
  auto given = Must(Clientset::NewForConfig(cfg));
  EXPECT_EQ(given->LattixV1alpha1()->RESTClient()->Limiter(), cfg.rate_limiter) << "a given limiter is used as it is";
  EXPECT_EQ(given->BrannixV1alpha1()->RESTClient()->Limiter(), cfg.rate_limiter);
  cfg.rate_limiter = nullptr;
  cfg.qps = 0;
  auto own = Must(Clientset::NewForConfig(cfg));
  EXPECT_NE(own->LattixV1alpha1()->RESTClient()->Limiter(), own->BrannixV1alpha1()->RESTClient()->Limiter());
}

TEST(LattixScheme, FourteenKinds) {
  const auto& s = scheme::Scheme();
  size_t n = 0;
  for (const auto& [gvk, info] : s.Resources()) {
    n += 2;
    EXPECT_TRUE(s.Recognizes({gvk.Group, gvk.Version, info.ListKind})) << gvk.Kind;
  }
  EXPECT_EQ(n, 14u);
  EXPECT_TRUE(s.Recognizes({"lattix.brannix.example", "v1alpha1", "LATTIXNetworkConfigurationList"}));
  EXPECT_TRUE(s.Recognizes({"brannix.example", "v1alpha1", "LATTIXLoadBalancerMonitorList"}));
  EXPECT_FALSE(s.Resource({"brannix.example", "v1alpha1", "LATTIXLoadBalancerMonitor"})->Namespaced);
}

}  // namespace
}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::client::clientset::versioned
