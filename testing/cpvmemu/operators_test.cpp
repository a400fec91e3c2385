#include "testing/cpvmemu/operators.h"

#include <gtest/gtest.h>

#include <string>

#include <openssl/x509.h>

#include "platform/encoding/base64.h"
#include "platform/k8s/client.h"
#include "platform/x509/x509.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::test::cpvmemu {
namespace {

namespace k8s = platform::k8s;
using k8s::Object;

class OperatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api = Must(k8sfake::Fake::Start());
    ops = Operators::Start(*api);
    client.emplace(Must(k8s::DynamicClient::Create(api->Config())));
  }
  void TearDown() override { ops.reset(); }
  // The object once its status satisfies cond.
  Object WaitStatus(const k8s::GroupVersionResource& gvr, const std::string& ns, const std::string& name,
                    const std::function<bool(const Object& status)>& cond) {
    Object last;
    EXPECT_TRUE(Eventually([&] {
      auto o = api->Get(gvr, ns, name);
      if (!o) return false;
      last = *o;
      return o->contains("status") && cond((*o)["status"]);
    })) << last.dump();
    return last;
  }
  static bool ReadyCondition(const Object& status, const std::string& type) {
    for (const auto& c : status.value("conditions", Object::array()))
      if (c.value("type", "") == type && c.value("status", "") == "True") return true;
    return false;
  }

  Context ctx = Context::Background();
  std::unique_ptr<k8sfake::Fake> api;
  std::unique_ptr<Operators> ops;
  std::optional<k8s::DynamicClient> client;
};

TEST_F(OperatorsTest, ControlPlaneNodesAreRegisteredReadyAndFollowTheKubelet) {
  MustOk(ops->RegisterNode("4211aa34bb5d", "127.0.0.101"));
  MustOk(ops->RegisterNode("4211aa34bb5d", "127.0.0.101"));  // again: no second node, no error
  auto nodes = Must(client->Resource(k8sfake::kNodes).List(ctx, {.label_selector = std::string(kMasterLabel)}));
  ASSERT_EQ(nodes["items"].size(), 1u);
  const Object& node = nodes["items"][0];
  EXPECT_EQ(node["metadata"]["labels"][std::string(kMasterLabel)], "");
  EXPECT_TRUE(ReadyCondition(node["status"], "Ready"));
  EXPECT_EQ(node["status"]["addresses"][0]["address"], "127.0.0.101");

  MustOk(ops->SetNodeReady("4211aa34bb5d", "Unknown"));
  auto after = Must(api->Get(k8sfake::kNodes, "", "4211aa34bb5d"));
  ASSERT_EQ(after["status"]["conditions"].size(), 1u);
  EXPECT_EQ(after["status"]["conditions"][0]["status"], "Unknown");
  EXPECT_FALSE(ops->SetNodeReady("no-such-node", "True"));
}

TEST_F(OperatorsTest, TheNetworkOperatorRealisesInterfacesPoolsAndLoadBalancers) {
  api->AddResource({.group = "linkwright.brannix.example", .version = "v1alpha1", .resource = "networkinterfaces",
                    .kind = "NetworkInterface", .status = true});
  api->AddResource({.group = "linkwright.brannix.example", .version = "v1alpha1", .resource = "ippools",
                    .kind = "IPPool", .namespaced = false, .status = true});
  k8s::GroupVersionResource nifs{"linkwright.brannix.example", "v1alpha1", "networkinterfaces"};
  k8s::GroupVersionResource pools{"linkwright.brannix.example", "v1alpha1", "ippools"};
  k8s::GroupVersionResource services{"", "v1", "services"};
  Must(client->Resource(nifs).Namespace("ns1").Create(ctx, {{"metadata", {{"name", "nif-a"}}}, {"spec", {{"networkName", "n"}}}}));
  Must(client->Resource(nifs).Namespace("ns1").Create(ctx, {{"metadata", {{"name", "nif-b"}}}}));
  Must(client->Resource(pools).Create(ctx, {{"metadata", {{"name", "pool"}}}, {"spec", {{"startingAddress", "10.0.0.2"}, {"addressCount", 8}}}}));
  Must(client->Resource(services).Namespace("ns1").Create(
      ctx, {{"metadata", {{"name", "lb"}}}, {"spec", {{"type", "LoadBalancer"}, {"ports", {{{"port", 443}}}}}}}));
  Must(client->Resource(services).Namespace("ns1").Create(
      ctx, {{"metadata", {{"name", "plain"}}}, {"spec", {{"type", "ClusterIP"}}}}));

  Object a = WaitStatus(nifs, "ns1", "nif-a", [](const Object& s) { return ReadyCondition(s, "Ready"); });
  Object b = WaitStatus(nifs, "ns1", "nif-b", [](const Object& s) { return ReadyCondition(s, "Ready"); });
  EXPECT_NE(a["status"]["ipConfigs"][0]["ip"], b["status"]["ipConfigs"][0]["ip"]) << "each interface its own address";
  EXPECT_NE(a["status"]["macAddress"], b["status"]["macAddress"]);
  EXPECT_EQ(a["spec"]["networkName"], "n") << "the desired state is left as the caller wrote it";
  WaitStatus(pools, "", "pool", [](const Object& s) { return ReadyCondition(s, "ready"); });
  Object lb = WaitStatus(services, "ns1", "lb", [](const Object& s) {
    return !s.value("/loadBalancer/ingress/0/ip"_json_pointer, std::string()).empty();
  });
  EXPECT_TRUE(lb["status"]["loadBalancer"]["ingress"][0]["ip"].get<std::string>().starts_with("192.168."));
  const uint64_t realised = ops->Realised();
  EXPECT_EQ(realised, 4u);
  EXPECT_FALSE(Must(api->Get(services, "ns1", "plain")).contains("status") &&
               Must(api->Get(services, "ns1", "plain"))["status"].contains("loadBalancer"))
      << "a ClusterIP service gets no load balancer";
}

TEST_F(OperatorsTest, AnApprovedCSRIsSignedByTheAPIServersCA) {
  auto csrs = client->Resource(k8sfake::kCSRs);
  auto req = Must(tls::NewRequest("system:node:4211aa34bb5d"));
  const std::string requestB64 =
      platform::encoding::Base64Encode(std::span(reinterpret_cast<const uint8_t*>(req.cert_pem.data()), req.cert_pem.size()));
  auto csr = Must(csrs.Create(ctx, {{"metadata", {{"name", "node-csr"}}},
                                    {"spec", {{"request", requestB64}, {"signerName", "kubernetes.io/kubelet-serving"},
                                              {"usages", {"server auth"}}}}}));
  // Not approved: nothing is signed.
  auto pending = Must(csrs.Create(ctx, {{"metadata", {{"name", "other"}}}, {"spec", {{"request", requestB64}}}}));
  csr["status"] = {{"conditions", {{{"type", "Approved"}, {"status", "True"}, {"reason", "ZeltorApprove"}}}}};
  Must(csrs.UpdateSubresource(ctx, csr, "approval"));
  Object signedCSR = WaitStatus(k8sfake::kCSRs, "", "node-csr", [](const Object& s) { return s.contains("certificate"); });
  auto pem = Must(platform::encoding::Base64Decode(signedCSR["status"]["certificate"].get<std::string>()));
  const std::string cert(pem.begin(), pem.end());
  EXPECT_TRUE(cert.starts_with("-----BEGIN CERTIFICATE-----")) << cert;
  EXPECT_NE(cert, api->CAPem());
  auto leaf = Must(platform::x509::ParseCertificate(cert));
  auto ca = Must(platform::x509::ParseCertificate(api->CAPem()));
  EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
  ASSERT_NE(caKey, nullptr);
  EXPECT_EQ(X509_verify(leaf.get(), caKey), 1) << "signed by the API server's CA";
  EXPECT_FALSE(Must(api->Get(k8sfake::kCSRs, "", "other")).contains("status") &&
               Must(api->Get(k8sfake::kCSRs, "", "other"))["status"].contains("certificate"));
  (void)pending;
}

}  // namespace
}  // namespace zt::test::cpvmemu
