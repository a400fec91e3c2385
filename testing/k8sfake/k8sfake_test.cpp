#include "testing/k8sfake/k8sfake.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/k8s/client.h"
#include "platform/proc/proc.h"
#include "platform/task/task.h"
#include "testing/support/support.h"

extern char** environ;

namespace zt::test::k8sfake {
namespace {

using namespace std::chrono_literals;
namespace k8s = platform::k8s;

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Must(Fake::Start());
    client.emplace(Must(k8s::DynamicClient::Create(fake->Config())));
  }
  Context ctx = Context::Background();
  std::unique_ptr<Fake> fake;
  std::optional<k8s::DynamicClient> client;
};

TEST_F(FakeTest, EachFakeHasItsOwnLoopbackAddressAndToken) {
  auto other = Must(Fake::Start());
  EXPECT_NE(fake->Host(), other->Host());
  EXPECT_TRUE(fake->Host().starts_with("127.0.0."));
  EXPECT_NE(fake->Token(), other->Token());
  EXPECT_GE(fake->Token().size(), 32u);
  // Objects of one fake are not in the other.
  Must(client->Resource(kConfigMaps).Namespace("a").Create(ctx, {{"metadata", {{"name", "x"}}}}));
  EXPECT_EQ(other->List(kConfigMaps).size(), 0u);
  // The other fake refuses this fake's token.
  auto cross = k8s::DynamicClient(Must(k8s::RestClient::Create([&] {
                 auto c = other->Config();
                 c.bearer_token = fake->Token();
                 return c;
               }())))
                   .Resource(kConfigMaps)
                   .List(ctx);
  ASSERT_FALSE(cross);
  EXPECT_EQ(k8s::CodeOf(cross.error()), 401);
}

TEST(FakeOptionsTest, FixedPortAndATokenCheckBesideTheTokenList) {
  // A free port, then a fake asked to serve exactly there.
  uint16_t port = 0;
  {
    auto probe = Must(Fake::Start({.host = "127.0.0.1"}));
    port = static_cast<uint16_t>(std::stoi(probe->URL().substr(probe->URL().rfind(':') + 1)));
  }
  std::atomic<int> checks{0};
  auto fake = Must(Fake::Start({.host = "127.0.0.1", .port = port, .accept_token = [&](const std::string& t) {
                                  ++checks;
                                  return t.starts_with("issued.");
                                }}));
  EXPECT_EQ(fake->URL(), "https://127.0.0.1:" + std::to_string(port));
  Context ctx = Context::Background();
  auto listWith = [&](std::string token) {
    auto c = fake->Config();
    c.bearer_token = std::move(token);
    return k8s::DynamicClient(Must(k8s::RestClient::Create(c))).Resource(kConfigMaps).List(ctx);
  };
  EXPECT_TRUE(listWith("issued.by-the-token-service"));
  auto refused = listWith("made-up");
  ASSERT_FALSE(refused);
  EXPECT_EQ(k8s::CodeOf(refused.error()), 401);
  const int before = checks.load();
  EXPECT_TRUE(listWith(fake->Token())) << "the listed token still works";
  EXPECT_EQ(checks.load(), before) << "a listed token needs no check";
  // The serving certificate comes from the CA the fake hands out.
  EXPECT_EQ(fake->CA().CertPem(), fake->CAPem());
}

TEST_F(FakeTest, EvictionDeletesThePodUnlessAReactorRefuses) {
  auto pods = client->Resource(kPods).Namespace("ns");
  Must(pods.Create(ctx, {{"metadata", {{"name", "p1"}}}}));
  Must(pods.Create(ctx, {{"metadata", {{"name", "p2"}}}}));
  fake->AddReactor("create", "pods/eviction", [](Action& a) -> std::optional<Object> {
    if (a.name != "p2") return std::nullopt;
    return k8s::MakeStatus(429, k8s::kReasonTooManyRequests, "Cannot evict pod as it would violate the pod's disruption budget.");
  });
  Object eviction = {{"apiVersion", "policy/v1"}, {"kind", "Eviction"}, {"metadata", {{"name", "p1"}, {"namespace", "ns"}}}};
  auto ok = Must(pods.CreateSubresource(ctx, "p1", "eviction", eviction));
  EXPECT_EQ(ok["status"], "Success");
  EXPECT_TRUE(k8s::IsNotFound(pods.Get(ctx, "p1").error()));
  auto refused = pods.CreateSubresource(ctx, "p2", "eviction", eviction);
  ASSERT_FALSE(refused);
  EXPECT_EQ(k8s::ReasonOf(refused.error()), k8s::kReasonTooManyRequests);
  EXPECT_TRUE(pods.Get(ctx, "p2"));
  EXPECT_TRUE(k8s::IsNotFound(pods.CreateSubresource(ctx, "p3", "eviction", eviction).error()));
}

TEST_F(FakeTest, CSRApprovalAndSigningByAReactor) {
  auto csrs = client->Resource(kCSRs);
  // The reactor plays the signer: it signs every CSR once approved.
  fake->AddReactor("update", "certificatesigningrequests/approval", [&](Action& a) -> std::optional<Object> {
    a.object["status"]["conditions"][0]["lastUpdateTime"] = "2026-01-01T00:00:00Z";
    return std::nullopt;
  });
  auto csr = Must(csrs.Create(ctx, {{"metadata", {{"name", "node-csr"}}},
                                    {"spec", {{"request", "LS0t"}, {"signerName", "kubernetes.io/kubelet-serving"}}}}));
  csr["status"] = {{"conditions", {{{"type", "Approved"}, {"status", "True"}, {"reason", "ZeltorApprove"}}}}};
  csr["spec"]["signerName"] = "changed";  // the approval takes only the conditions
  auto approved = Must(csrs.UpdateSubresource(ctx, csr, "approval"));
  EXPECT_EQ(approved["status"]["conditions"][0]["type"], "Approved");
  EXPECT_EQ(approved["status"]["conditions"][0]["lastUpdateTime"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(approved["spec"]["signerName"], "kubernetes.io/kubelet-serving");
  auto signed_csr = Must(fake->SignCSR("node-csr", "-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(Must(csrs.Get(ctx, "node-csr"))["status"]["certificate"], "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCg==");
  EXPECT_EQ(signed_csr["status"]["conditions"][0]["type"], "Approved") << "signing keeps the conditions";
}

TEST_F(FakeTest, OperatorReactorsNodesStatusFinalizersAndCRDs) {
  Must(fake->CreateNode("node-1", {{"role", "worker"}}));
  auto nodes = Must(client->Resource(kNodes).List(ctx, {.label_selector = "role=worker"}));
  ASSERT_EQ(nodes["items"].size(), 1u);
  EXPECT_EQ(nodes["items"][0]["status"]["conditions"][0]["type"], "Ready");

  // A CRD makes its resource served; the operator sets a status.
  Object crd = Object::parse(R"({"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
    "metadata":{"name":"gadgets.example.zeltor.test"},
    "spec":{"group":"example.zeltor.test","scope":"Cluster","names":{"plural":"gadgets","kind":"Gadget"},
      "versions":[{"name":"v1","served":true,"storage":true,"subresources":{"status":{}}}]}})");
  Must(client->Resource({"apiextensions.k8s.io", "v1", "customresourcedefinitions"}).Create(ctx, crd));
  k8s::GroupVersionResource gadgets{"example.zeltor.test", "v1", "gadgets"};
  auto g = client->Resource(gadgets);
  Must(g.Create(ctx, {{"metadata", {{"name", "g1"}, {"finalizers", {"example/keep"}}}}, {"spec", {{"n", 1}}}}));
  Must(fake->SetStatus(gadgets, "", "g1", {{"ready", true}}));
  EXPECT_EQ(Must(g.Get(ctx, "g1"))["status"]["ready"], true);

  // Delete of an object with finalizers marks it; removing the last finalizer removes it.
  MustOk(g.Delete(ctx, "g1"));
  auto marked = Must(g.Get(ctx, "g1"));
  EXPECT_TRUE(marked["metadata"].contains("deletionTimestamp"));
  Must(g.Patch(ctx, "g1", k8s::PatchType::kMerge, R"({"metadata":{"finalizers":null}})"));
  EXPECT_TRUE(k8s::IsNotFound(g.Get(ctx, "g1").error()));

  // Delete preconditions.
  auto cm = Must(client->Resource(kConfigMaps).Namespace("d").Create(ctx, {{"metadata", {{"name", "c"}}}}));
  auto pre = client->Resource(kConfigMaps).Namespace("d").Delete(ctx, "c", {.precondition_uid = "other"});
  ASSERT_FALSE(pre);
  EXPECT_TRUE(k8s::IsConflict(pre.error()));
  MustOk(client->Resource(kConfigMaps).Namespace("d").Delete(ctx, "c", {.precondition_uid = k8s::UID(cm)}));

  // A reactor can refuse any verb; unknown resources and methods answer as a server would.
  fake->AddReactor("list", "secrets", [](Action&) -> std::optional<Object> {
    return k8s::MakeStatus(500, k8s::kReasonInternalError, "etcd is down");
  });
  auto down = client->Resource({"", "v1", "secrets"}).List(ctx);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Message(), "etcd is down");
  EXPECT_TRUE(k8s::IsNotFound(client->Resource({"", "v1", "nothings"}).List(ctx).error()));
  auto gen = Must(client->Resource(kConfigMaps).Namespace("d").Create(ctx, {{"metadata", {{"generateName", "gen-"}}}}));
  EXPECT_TRUE(k8s::Name(gen).starts_with("gen-"));
  EXPECT_EQ(k8s::Name(gen).size(), 9u);
  auto noname = client->Resource(kConfigMaps).Namespace("d").Create(ctx, {{"metadata", Object::object()}});
  ASSERT_FALSE(noname);
  EXPECT_TRUE(k8s::IsInvalid(noname.error()));
}

// Debian's kubectl against the fake: the wire as a real client speaks it.
class KubectlTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    kubectl = FindKubectl();
    if (kubectl.empty()) {
      constexpr std::string_view kMissing = "kubectl is not installed (Debian 12: apt-get install kubernetes-client)";
      // scripts/test.sh installs it: under CI its absence is a broken set-up, not a reason to skip.
      if (test::UnderCI()) GTEST_FAIL() << kMissing << ", and CI=true";
      GTEST_SKIP() << kMissing;
    }
    kubeconfig = Must(dir.Write("kubeconfig", fake->Kubeconfig()));
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("KUBECONFIG=") || v.starts_with("HOME=")) continue;
      env.emplace_back(v);
    }
    env.push_back("KUBECONFIG=" + kubeconfig);
    env.push_back("HOME=" + dir.path().string());
  }

  static std::string FindKubectl() {
    const char* path = std::getenv("PATH");
    std::string_view p = path ? path : "/usr/bin:/bin";
    while (!p.empty()) {
      auto colon = p.find(':');
      auto d = p.substr(0, colon);
      auto candidate = std::filesystem::path(d) / "kubectl";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      p = colon == std::string_view::npos ? std::string_view{} : p.substr(colon + 1);
    }
    return {};
  }

  platform::proc::Outcome Run(std::vector<std::string> args, std::optional<std::string> in = std::nullopt,
                              const Context& c = Context::Background()) {
    args.insert(args.begin(), kubectl);
    args.push_back("--request-timeout=60s");
    auto [tctx, cancel] = platform::context::WithTimeout(c, 120s);
    platform::proc::Options opts;
    opts.stdin_text = std::move(in);
    opts.env = env;
    auto out = platform::proc::Run(tctx, args, opts);
    if (!out) {
      ADD_FAILURE() << out.error().Message();
      return {};
    }
    return *out;
  }

  TempDir dir;
  std::string kubectl;
  std::string kubeconfig;
  std::vector<std::string> env;
};

TEST_F(KubectlTest, CreateGetPatchApplyDeleteWatch) {
  const char* yaml = R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: from-yaml
  namespace: default
  labels:
    app: zeltor
data:
  greeting: hello
)";
  auto created = Run({"create", "--validate=false", "-f", "-"}, yaml);
  ASSERT_TRUE(created.Success()) << created.err;
  EXPECT_EQ(Must(fake->Get(kConfigMaps, "default", "from-yaml"))["data"]["greeting"], "hello");

  auto got = Run({"get", "configmap", "from-yaml", "-o", "json"});
  ASSERT_TRUE(got.Success()) << got.err;
  auto obj = Object::parse(got.out);
  EXPECT_EQ(obj["metadata"]["labels"]["app"], "zeltor");
  auto listed = Run({"get", "configmaps", "-l", "app=zeltor", "-o", "name"});
  ASSERT_TRUE(listed.Success()) << listed.err;
  EXPECT_EQ(listed.out, "configmap/from-yaml\n");

  struct Patch {
    const char* type;
    const char* patch;
    const char* key;
    const char* want;
  } patches[] = {
      {"merge", R"({"data":{"greeting":"merged"}})", "greeting", "merged"},
      {"json", R"([{"op":"add","path":"/data/json","value":"yes"}])", "json", "yes"},
      {"strategic", R"({"data":{"strategic":"yes"}})", "strategic", "yes"},
  };
  for (auto& p : patches) {
    auto r = Run({"patch", "configmap", "from-yaml", "--type", p.type, "-p", p.patch});
    ASSERT_TRUE(r.Success()) << p.type << ": " << r.err;
    EXPECT_EQ(Must(fake->Get(kConfigMaps, "default", "from-yaml"))["data"][p.key], p.want) << p.type;
  }

  const char* applied = R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: applied
  namespace: default
data:
  v: "1"
)";
  auto a1 = Run({"apply", "--validate=false", "-f", "-"}, applied);
  ASSERT_TRUE(a1.Success()) << a1.err;
  std::string second = applied;
  second.replace(second.find("\"1\""), 3, "\"2\"");
  auto a2 = Run({"apply", "--validate=false", "-f", "-"}, second);
  ASSERT_TRUE(a2.Success()) << a2.err;
  EXPECT_EQ(Must(fake->Get(kConfigMaps, "default", "applied"))["data"]["v"], "2");

  // A watch: kubectl sees an update made through the API and ends when the server ends the stream.
  std::optional<platform::proc::Outcome> watched;
  {
    platform::task::TaskGroup group(ctx);
    group.Go([&](const Context&) {
      watched = Run({"get", "configmaps", "--watch", "--output-watch-events", "-o", "json"});
    });
    ASSERT_TRUE(Eventually([&] { return fake->OpenWatches() == 1; }));
    auto sent = fake->WatchEventsSent();
    Must(fake->Create(kConfigMaps, {{"metadata", {{"name", "watched"}, {"namespace", "default"}}}}));
    ASSERT_TRUE(Eventually([&] { return fake->WatchEventsSent() == sent + 1; }));
    fake->DropConnections();
  }
  ASSERT_TRUE(watched);
  EXPECT_NE(watched->out.find("\"watched\""), std::string::npos) << watched->out << watched->err;
  EXPECT_NE(watched->out.find("\"ADDED\""), std::string::npos) << watched->out;

  auto del = Run({"delete", "configmap", "from-yaml"});
  ASSERT_TRUE(del.Success()) << del.err;
  EXPECT_EQ(del.out, "configmap \"from-yaml\" deleted\n");
  EXPECT_TRUE(k8s::IsNotFound(fake->Get(kConfigMaps, "default", "from-yaml").error()));
  auto missing = Run({"get", "configmap", "from-yaml"});
  EXPECT_FALSE(missing.Success());
  EXPECT_NE(missing.err.find("not found"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zt::test::k8sfake
