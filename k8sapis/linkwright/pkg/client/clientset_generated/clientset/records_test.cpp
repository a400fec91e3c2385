#include <gtest/gtest.h>

#include "k8sapis/linkwright-api/api/v1alpha1/types.h"
#include "k8sapis/meta/convert.h"

namespace zt::k8sapis::linkwright_api::api::v1alpha1 {
namespace {

using meta::ToJSONText;

TEST(LinkwrightRecords, JSONForm) {
  PellarLoadBalancerConfig unset;
  PellarLoadBalancerConfigSpec l4_false{.Server = "https://10.0.0.1:443", .AdvancedL4 = false};
  HolvaneDistributedNetworkSpec never_set{.PortGroupID = "pg"};
  HolvaneDistributedNetworkSpec dhcp{.PortGroupID = "pg", .IPAssignmentMode = "dhcp",
                                     .IPPools = std::vector<IPPoolReference>{}};
  PAVNET3NetworkInterfaceSpec flags;
  HAProxyLoadBalancerConfigSpec haproxy{.EndPointURLs = std::vector<std::string>{"https://10.0.0.2:5556/v2"}};
  LoadBalancerConfigCondition cond{.Type = "Ready", .Status = "True"};
  IPPoolList pools;

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"empty status written", ToJSONText(unset),
       R"({"metadata":{"creationTimestamp":null},"spec":{"server":"","credentialSecretRef":{"name":""}},"status":{}})"},
      {"advancedL4 false written", ToJSONText(l4_false),
       R"({"server":"https://10.0.0.1:443","advancedL4":false,"credentialSecretRef":{"name":""}})"},
      {"pools never set", ToJSONText(never_set), R"({"portGroupID":"pg","ipPools":null,"gateway":"","subnetMask":""})"},
      {"DHCP form", ToJSONText(dhcp),
       R"({"portGroupID":"pg","ipAssignmentMode":"dhcp","ipPools":[],"gateway":"","subnetMask":""})"},
      {"both flags false", ToJSONText(flags), "{}"},
      {"secret reference always written", ToJSONText(haproxy),
       R"({"endPointURLs":["https://10.0.0.2:5556/v2"],"credentialSecretRef":{"name":""}})"},
      {"unset transition time", ToJSONText(cond), R"({"type":"Ready","status":"True","lastTransitionTime":null})"},
      {"list", ToJSONText(pools), R"({"metadata":{},"items":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(LinkwrightRecords, RoundTripAndCopy) {
  NetworkInterface nic;
  nic.ObjectMeta.Name = "vm-1";
  nic.ObjectMeta.Namespace = "ns";
  nic.Spec.ProviderRef = NetworkInterfaceProviderReference{.APIGroup = "g", .Kind = "K", .Name = "n"};
  nic.Status.Conditions = std::vector<NetworkInterfaceCondition>{
      {.Type = "Ready", .Status = "True", .LastTransitionTime = meta::Time::At(std::chrono::sys_days(std::chrono::year(2025) / 5 / 6))}};
  auto text = ToJSONText(nic);
  auto back = meta::FromJSONText<NetworkInterface>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, nic);
  EXPECT_NE(text.find(R"("lastTransitionTime":"2025-05-06T00:00:00Z")"), std::string::npos) << text;
  auto copy = nic.DeepCopy();
  copy.Spec.ProviderRef->Name = "changed";
  EXPECT_EQ(nic.Spec.ProviderRef->Name, "n");

  auto bad = meta::FromJSONText<NetworkInterface>(R"({"spec":{"networkName":5}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Message().find("networkName"), std::string::npos) << bad.error().Message();
}

}  // namespace
}  // namespace zt::k8sapis::linkwright_api::api::v1alpha1
