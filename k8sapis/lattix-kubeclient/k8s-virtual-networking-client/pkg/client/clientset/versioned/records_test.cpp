#include <gtest/gtest.h>

#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8slattixnetworkconfiguration/v1alpha1/types.h"
#include "k8sapis/lattix-kubeclient/k8s-virtual-networking-client/pkg/apis/k8svirtualnetworking/v1alpha1/conditions.h"
#include "k8sapis/meta/convert.h"

namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis {
namespace {

using meta::ToJSONText;
namespace netcfg = k8slattixnetworkconfiguration::v1alpha1;
namespace vnet = k8svirtualnetworking::v1alpha1;

TEST(LattixRecords, JSONForm) {
  netcfg::LATTIXNetworkConfiguration c;
  c.ObjectMeta.Name = "n";
  c.Spec.Mode = "NAT";
  netcfg::LATTIXNetworkConfigurationSpec full{.IngressCIDRs = std::vector<std::string>{"1.1.1.0/24"},
                                              .Tier0Gateway = "t0",
                                              .LoadBalancerSize = "SMALL",
                                              .SubnetPrefixLength = 28};
  vnet::VirtualNetwork vn;
  vnet::VirtualNetworkInterface vif;
  vif.ObjectMeta.Name = "vif-vm-1";
  vnet::VirtualRouterL4RouteMatch match{.Port = "443", .Protocol = "TCP"};
  vnet::VirtualRouterL4RouteDestination by_number{.Port = meta::IntOrString::FromInt(8443)};
  vnet::VirtualRouterL4RouteDestination by_name{.TargetRef = meta::ObjectReference{.Kind = "Service", .Name = "s"},
                                                .Port = meta::IntOrString::FromString("https")};
  vnet::VirtualRouterCondition rc;
  vnet::LATTIXLoadBalancerMonitorTraffic traffic{.BytesInRate = 5};
  vnet::EndpointGroupSpec eg;
  vnet::LoadBalancerSpec lb;

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"configuration with a mode", ToJSONText(c),
       R"({"metadata":{"name":"n","creationTimestamp":null},"spec":{"mode":"NAT"},"status":{"conditions":null}})"},
      {"spec keys", ToJSONText(full),
       R"({"ingressCIDRs":["1.1.1.0/24"],"tier0Gateway":"t0","loadbalancerSize":"SMALL","subnetPrefixLength":28})"},
      {"network without status", ToJSONText(vn),
       R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"conditions":null}})"},
      {"new VIF", ToJSONText(vif),
       R"({"metadata":{"name":"vif-vm-1","creationTimestamp":null},"spec":{},"status":{"conditions":null,)"
       R"("interfaceID":"","ipAddresses":null,"macAddress":"","providerStatus":null}})"},
      {"route match port is text", ToJSONText(match), R"({"port":"443","protocol":"TCP"})"},
      {"destination port as number", ToJSONText(by_number), R"({"targetRef":null,"port":8443})"},
      {"destination port as text", ToJSONText(by_name),
       R"({"targetRef":{"kind":"Service","name":"s"},"port":"https"})"},
      {"router condition order", ToJSONText(rc),
       R"({"lastTransitionTime":null,"message":"","reason":"","status":"","type":""})"},
      {"traffic numbers may be null", ToJSONText(traffic),
       R"({"bytesInRate":5,"bytesOutRate":null,"currentSessionRate":null,"ipAddress":"","maxSessions":null,)"
       R"("name":"","packetsInRate":null,"packetsOutRate":null,"protocol":"","totalSessions":null})"},
      {"endpoint group", ToJSONText(eg), R"({"ports":null,"criteria":null})"},
      {"load balancer", ToJSONText(lb), R"({})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(LattixRecords, RoundTripsAndCopies) {
  vnet::VirtualRouter r;
  r.ObjectMeta.Name = "r";
  r.Spec.ExternalScope = vnet::VirtualRouterExternalScope{.LoadBalancer = "lb"};
  r.Spec.L4Routes = std::vector<vnet::VirtualRouterL4Route>{
      {.Match = vnet::VirtualRouterL4RouteMatch{.Port = "80", .Protocol = "TCP"},
       .Name = "web",
       .Destination = vnet::VirtualRouterL4RouteDestination{.Port = meta::IntOrString::FromString("http")}}};
  r.Status.Conditions = std::vector<vnet::VirtualRouterCondition>{
      {.LastTransitionTime = meta::Time::At(std::chrono::sys_days(std::chrono::year(2025) / 1 / 2)), .Type = "Ready"}};
  auto back = meta::FromJSONText<vnet::VirtualRouter>(ToJSONText(r));
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, r);

  vnet::VifSelector sel{.MatchLabels = std::map<std::string, std::string>{{"a", "1"}}};
  auto copy = sel.DeepCopy();
  (*copy.MatchLabels)["b"] = "2";
  EXPECT_EQ(sel.MatchLabels->size(), 1u);

  netcfg::LATTIXNetworkConfigurationSpec absent;
  EXPECT_FALSE(absent.DeepCopy().SubnetCIDRs.has_value());

  // Readiness: only type "Ready" with status "True".
  struct Case {
    const char* type;
    const char* status;
    bool realized;
  } cases[] = {{"Ready", "True", true}, {"Ready", "False", false}, {"Ready", "Unknown", false}, {"Other", "True", false}};
  for (const auto& c : cases) {
    vnet::VirtualNetworkInterface v;
    v.Status.Conditions = std::vector<vnet::VirtualNetworkCondition>{{.Type = c.type, .Status = c.status}};
    EXPECT_EQ(vnet::IsRealized(v), c.realized) << c.type << " " << c.status;
  }
  EXPECT_FALSE(vnet::IsRealized(vnet::VirtualNetworkInterface{}));
}

}  // namespace
}  // namespace zt::k8sapis::lattix_kubeclient::k8s_virtual_networking_client::pkg::apis
