#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/l10n/error.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rest/test_support.h"
#include "rellumrt/protocol/server/rpc/msg/msg.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/skeleton/test_support.h"
#include "server/rellum/corvel/namespace_management/capabilities_api.h"
#include "server/rellum/corvel/namespace_management/clusters_api.h"
#include "testing/httptest/httptest.h"

namespace zt::server::rellum::corvel::namespace_management {
namespace {

namespace errors = rellumlib::rellum::std_::errors;
namespace data = rellumrt::data;
using rellumrt::core::InterfaceIdentifier;
using rellumrt::core::MethodIdentifier;
using rellumrt::core::MethodResultPtr;
using rellumrt::protocol::server::rest::test_support::RenderErrors;
using rellumrt::provider::testing::MessageIds;
using rellumrt::skeleton::testing::Ctx;
using rellumrt::skeleton::testing::Json;
using CtxPtr = std::shared_ptr<rellumrt::core::ExecutionContext>;

constexpr const char* kIse = "example.brannix.rellum.std.errors.internal_server_error";
constexpr const char* kInvalidArgument = "example.brannix.rellum.std.errors.invalid_argument";

// ---- native records used by several tests

ClustersStats Stats() {
  return ClustersStats{4, 8, 16, 32, 64, 128};
}

ClustersInfo Info(const char* provider) {
  ClustersInfo i;
  i.StatSummary = Stats();
  i.ConfigStatus.value = "RUNNING";
  i.KubernetesStatus.value = "READY";
  i.NetworkProvider.value = provider;
  i.ServiceCidr = Ipv4Cidr{"10.96.0.0", 23};
  i.ApiServers = {{"10.0.0.5", true}};
  return i;
}

ClustersLXCPClusterNetworkInfo Lxcp() {
  return ClustersLXCPClusterNetworkInfo{{}, {}, {}, "dvs-1", "edge-1", "PEM", std::nullopt, std::nullopt, std::nullopt};
}

ClustersWorkloadNetworksInfo Workload() {
  NetworksInfo primary;
  primary.Network = "primary";
  primary.NetworkProvider.value = "HOLVANE_NETWORK";
  primary.HolvaneNetwork = NetworksHolvaneDVPGNetworkInfo{"dvportgroup-1", std::nullopt, {}, "10.0.0.1", "255.255.255.0"};
  return ClustersWorkloadNetworksInfo{primary, std::nullopt};
}

ClustersNetworkSpec NetworkSpec(const char* mode) {
  ClustersNetworkSpec n;
  n.Network = "network-1";
  n.Mode.value = mode;
  return n;
}

// "<id> <fieldName> <structName>" of the first conversion error, or "ok".
template <class R>
std::string Check(const R& record) {
  auto dv = GetDataValue__(record);
  if (dv) return "ok";
  const auto* rt = platform::errors::As<rellumrt::l10n::RuntimeError>(dv.error().front());
  if (rt == nullptr) return "plain: " + dv.error().front().Message();
  auto arg = [&](const char* k) { return rt->args.count(k) ? rt->args.at(k) : std::string("-"); };
  return rt->id + " " + arg("fieldName") + " " + arg("structName");
}

constexpr const char* kMissing = "rellum.data.structure.union.missing ";
constexpr const char* kExtra = "rellum.data.structure.union.extra ";

TEST(ClustersRecords, UnionOfClustersInfo) {
  auto log = std::make_shared<rellumrt::log::MemoryLogger>();
  rellumrt::log::ScopedLogger scoped(log);
  const std::string info = " example.brannix.corvel.namespace_management.clusters.info";
  struct Case {
    const char* what;
    ClustersInfo record;
    std::string want;
  };
  std::vector<Case> cases;
  {
    auto r = Info("HOLVANE_NETWORK");
    r.WorkloadNetworks = Workload();
    cases.push_back({"holvane without load balancers", r, kMissing + std::string("load_balancers") + info});
    r.LoadBalancers = std::vector<LoadBalancersInfo>{};
    cases.push_back({"holvane with both", r, "ok"});
  }
  {
    auto r = Info("LATTIXT_CONTAINER_PLUGIN");
    r.LxcpClusterNetworkInfo = Lxcp();
    cases.push_back({"plug-in, load balancers null", r, "ok"});
    r.LoadBalancers = std::vector<LoadBalancersInfo>{};
    cases.push_back({"plug-in, empty load balancer list is set", r, kExtra + std::string("load_balancers") + info});
  }
  cases.push_back({"plug-in without its info", Info("LATTIXT_CONTAINER_PLUGIN"),
                   kMissing + std::string("lxcp_cluster_network_info") + info});
  cases.push_back({"unlisted provider, no case field", Info("SOMETHING"), "ok"});
  {
    auto r = Info("SOMETHING");
    r.WorkloadNetworks = Workload();
    cases.push_back({"unlisted provider with a case field", r, kExtra + std::string("workload_networks") + info});
  }
  {
    auto r = Info("SOMETHING");
    auto net = NetworkSpec("DHCP");
    net.AddressRange = ClustersIpv4Range{"10.0.0.10", 5, "255.255.255.0", "10.0.0.1"};
    r.MasterManagementNetwork = net;
    cases.push_back({"nested network spec breaks its union", r,
                     kExtra + std::string("address_range example.brannix.corvel.namespace_management.clusters.network_spec")});
  }
  {
    auto r = Info("SOMETHING");
    ProxyConfiguration proxy;
    proxy.ProxySettingsSource.value = "NONE";
    proxy.HttpProxyConfig = "http://proxy:3128";
    proxy.TlsRootCaBundle = "PEM";
    r.ClusterProxyConfig = proxy;
    cases.push_back({"nested proxy names the first set field", r,
                     kExtra + std::string("http_proxy_config example.brannix.corvel.namespace_management.proxy_configuration")});
  }
  for (const auto& c : cases) EXPECT_EQ(Check(c.record), c.want) << c.what;
  EXPECT_TRUE(log->Contains(rellumrt::log::Level::kError,
                            "Error in ConvertToRellum for ClustersInfo._GetDataValue method -  Structure "
                            "'example.brannix.corvel.namespace_management.clusters.info' has a union that is "
                            "missing a required field 'load_balancers' for this case"));
}

TEST(ClustersRecords, UnionOfClustersNetworkSpec) {
  rellumrt::log::ScopedLogger quiet(std::make_shared<rellumrt::log::MemoryLogger>());
  const std::string spec = " example.brannix.corvel.namespace_management.clusters.network_spec";
  const ClustersIpv4Range range{"10.0.0.10", 5, "255.255.255.0", "10.0.0.1"};
  struct Case {
    const char* mode;
    bool floating;
    bool range;
    std::string want;
  };
  const Case cases[] = {
      {"DHCP", false, false, "ok"},
      {"DHCP", true, false, "ok"},
      {"DHCP", false, true, kExtra + std::string("address_range") + spec},
      {"STATICRANGE", false, true, "ok"},
      {"STATICRANGE", true, true, kExtra + std::string("floating_IP") + spec},
      {"STATICRANGE", false, false, kMissing + std::string("address_range") + spec},
      {"dhcp", false, false, "ok"},
      {"dhcp", true, false, kExtra + std::string("floating_IP") + spec},
  };
  for (const auto& c : cases) {
    auto n = NetworkSpec(c.mode);
    if (c.floating) n.FloatingIP = "10.0.0.100";
    if (c.range) n.AddressRange = range;
    EXPECT_EQ(Check(n), c.want) << c.mode << " floating=" << c.floating << " range=" << c.range;
  }
}

TEST(ClustersRecords, SummaryListCleanAndTypedJsonAreExact) {
  std::vector<ClustersSummary> list{
      {"domain-c8", "Cluster A", Stats(), {"RUNNING"}, {"READY"}},
      {"domain-c9", "Cluster <B>", ClustersStats{}, {"ERROR"}, {"WARNING"}},
  };
  struct Fake final : ClustersProvider {
    Status Disable(const std::string&, const CtxPtr&) override { return {}; }
    Status Enable(const std::string&, const ClustersEnableSpec&, const CtxPtr&) override { return {}; }
    Result<ClustersInfo> Get(const std::string&, const CtxPtr&) override { return ClustersInfo{}; }
    Result<std::vector<ClustersSummary>> List(const CtxPtr&) override { return list; }
    Status RotatePassword(const std::string&, const CtxPtr&) override { return {}; }
    Status Set(const std::string&, const ClustersSetSpec&, const CtxPtr&) override { return {}; }
    Status Update(const std::string&, const ClustersUpdateSpec&, const CtxPtr&) override { return {}; }
    std::vector<ClustersSummary> list;
  };
  auto impl = std::make_shared<Fake>();
  impl->list = list;
  auto api = NewClustersApiInterface(impl);
  auto r = api->Invoke(Ctx(), MethodIdentifier(InterfaceIdentifier("x"), "list"), data::NewStructValue("operation-input"));
  ASSERT_TRUE(r->IsSuccess());
  const char* stats =
      R"("stats":{"cpu_capacity":8,"cpu_used":4,"memory_capacity":32,"memory_used":16,"storage_capacity":128,"storage_used":64})";
  const char* zero =
      R"("stats":{"cpu_capacity":0,"cpu_used":0,"memory_capacity":0,"memory_used":0,"storage_capacity":0,"storage_used":0})";
  EXPECT_EQ(Json(r->Output()),
            std::string(R"([{"cluster":"domain-c8","cluster_name":"Cluster A","config_status":"RUNNING",)") +
                R"("kubernetes_status":"READY",)" + stats + R"(},{"cluster":"domain-c9","cluster_name":"Cluster \u003cB\u003e",)" +
                R"("config_status":"ERROR","kubernetes_status":"WARNING",)" + zero + "}]");

  // The typed JSON of the same result as the JSON-RPC endpoint writes it.
  rellumrt::protocol::server::rpc::msg::JsonRpcEncoder encoder;
  const std::string summary = R"({"STRUCTURE":{"example.brannix.corvel.namespace_management.clusters.summary":{)";
  const std::string typedStats = R"({"STRUCTURE":{"example.brannix.corvel.namespace_management.clusters.stats":{)";
  EXPECT_EQ(encoder.Encode(r).value_or("<error>"),
            R"({"output":[)" + summary + R"("cluster":"domain-c8","cluster_name":"Cluster A","config_status":"RUNNING",)" +
                R"("kubernetes_status":"READY","stats":)" + typedStats +
                R"("cpu_capacity":8,"cpu_used":4,"memory_capacity":32,"memory_used":16,"storage_capacity":128,)" +
                R"("storage_used":64}}}}}},)" + summary +
                R"("cluster":"domain-c9","cluster_name":"Cluster \u003cB\u003e","config_status":"ERROR",)" +
                R"("kubernetes_status":"WARNING","stats":)" + typedStats +
                R"("cpu_capacity":0,"cpu_used":0,"memory_capacity":0,"memory_used":0,"storage_capacity":0,)" +
                R"("storage_used":0}}}}}}]})");

  impl->list.clear();
  auto empty = api->Invoke(Ctx(), MethodIdentifier(InterfaceIdentifier("x"), "list"), nullptr);
  ASSERT_TRUE(empty->IsSuccess());
  EXPECT_EQ(Json(empty->Output()), "[]");
  EXPECT_EQ(encoder.Encode(empty).value_or("<error>"), R"({"output":[]})");
}

TEST(ClustersRecords, Enumerations) {
  EXPECT_TRUE(IsClustersConditionStatusEnum("TRUE"));
  EXPECT_FALSE(IsClustersConditionStatusEnum("true"));
  EXPECT_FALSE(IsClustersNetworkProviderEnum(""));
  EXPECT_TRUE(IsClustersNetworkProviderEnum(ClustersNetworkProviderEnum::kLattixtContainerPlugin));
  EXPECT_TRUE(IsSizingHintEnum("TINY"));
  for (const char* v : {"tiny", "XLARGE", ""}) EXPECT_FALSE(IsSizingHintEnum(v)) << v;
  EXPECT_FALSE(IsProxySettingsSourceEnum("SOMETIMES"));
  EXPECT_TRUE(IsLoadBalancersProviderEnum("PELLAR"));
  EXPECT_FALSE(IsNetworksIPAssignmentModeEnum("dhcp"));
}

// ---- the clusters skeleton

class FakeClusters final : public ClustersProvider {
 public:
  Status Disable(const std::string& cluster, const CtxPtr&) override { return Note("Disable " + cluster); }
  Status Enable(const std::string& cluster, const ClustersEnableSpec& spec, const CtxPtr&) override {
    return Note("Enable " + cluster + " " + spec.NetworkProvider.value);
  }
  Result<ClustersInfo> Get(const std::string& cluster, const CtxPtr&) override {
    if (auto s = Note("Get " + cluster); !s) return platform::errors::Fail(s.error());
    return info;
  }
  Result<std::vector<ClustersSummary>> List(const CtxPtr&) override {
    if (auto s = Note("List"); !s) return platform::errors::Fail(s.error());
    return std::vector<ClustersSummary>{};
  }
  Status RotatePassword(const std::string& cluster, const CtxPtr&) override { return Note("RotatePassword " + cluster); }
  Status Set(const std::string& cluster, const ClustersSetSpec&, const CtxPtr&) override { return Note("Set " + cluster); }
  Status Update(const std::string& cluster, const ClustersUpdateSpec& spec, const CtxPtr&) override {
    return Note("Update " + cluster + " " + (spec.NetworkProvider ? spec.NetworkProvider->value : "-"));
  }

  Status Note(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return platform::errors::Fail(*fail);
    return {};
  }
  std::vector<std::string> calls;
  std::optional<Error> fail;
  ClustersInfo info = Info("SOMETHING");
};

struct Clusters {
  std::shared_ptr<FakeClusters> impl = std::make_shared<FakeClusters>();
  std::shared_ptr<ClustersApiInterface> api = NewClustersApiInterface(impl);
  std::shared_ptr<rellumrt::log::MemoryLogger> log = std::make_shared<rellumrt::log::MemoryLogger>();
  rellumrt::log::ScopedLogger scoped{log};

  MethodResultPtr Call(const std::string& op, data::FieldMap fields = {}, rellumrt::core::ExecutionContextPtr ctx = Ctx()) {
    return api->Invoke(ctx, MethodIdentifier(InterfaceIdentifier("another.service"), op),
                       data::NewStructValue("operation-input", std::make_shared<data::FieldMap>(std::move(fields))));
  }
  bool Logged(const char* text) const { return log->Contains(rellumrt::log::Level::kError, text); }
};

data::DataValuePtr Str(const char* s) {
  return std::make_shared<data::StringValue>(s);
}

// A valid enable spec as a data value (plug-in networking), and the same with changes.
data::StructValuePtr EnableSpecValue(const char* provider, bool with_lxcp, bool with_workload) {
  ClustersEnableSpec s;
  s.SizeHint.value = "SMALL";
  s.ServiceCidr = Ipv4Cidr{"10.96.0.0", 23};
  s.NetworkProvider.value = "SOMETHING";
  s.MasterManagementNetwork = NetworkSpec("DHCP");
  s.MasterStoragePolicy = s.EphemeralStoragePolicy = "policy-1";
  s.ImageStorage.StoragePolicy = "policy-1";
  auto dv = GetDataValue__(s);
  EXPECT_TRUE(dv.has_value());
  auto st = data::As<data::StructValue>(*dv);
  st->SetStringField("network_provider", provider);
  if (with_lxcp) {
    auto lxcp = GetDataValue__(ClustersLXCPClusterNetworkEnableSpec{});
    st->SetField("lxcp_cluster_network_spec", std::make_shared<data::OptionalValue>(*lxcp));
  }
  if (with_workload) {
    NetworksCreateSpec primary;
    primary.Network = "primary";
    primary.NetworkProvider.value = "SOMETHING";
    auto w = GetDataValue__(ClustersWorkloadNetworksEnableSpec{primary, std::nullopt});
    st->SetField("workload_networks_spec", std::make_shared<data::OptionalValue>(*w));
  }
  return st;
}

TEST(ClustersSkeleton, EnableChecksItsInputBeforeTheProvider) {
  const std::string enable = " example.brannix.corvel.namespace_management.clusters.enable_spec";
  struct Case {
    const char* what;
    data::FieldMap input;
    std::string want;  // the provider's call, or the first error of the invalid_argument
  };
  const Case cases[] = {
      {"valid", {{"cluster", Str("domain-c8")}, {"spec", EnableSpecValue("LATTIXT_CONTAINER_PLUGIN", true, false)}},
       "Enable domain-c8 LATTIXT_CONTAINER_PLUGIN"},
      {"plug-in without its spec",
       {{"cluster", Str("domain-c8")}, {"spec", EnableSpecValue("LATTIXT_CONTAINER_PLUGIN", false, false)}},
       kMissing + std::string("lxcp_cluster_network_spec") + enable},
      {"plug-in with workload networks",
       {{"cluster", Str("domain-c8")}, {"spec", EnableSpecValue("LATTIXT_CONTAINER_PLUGIN", true, true)}},
       kExtra + std::string("workload_networks_spec") + enable},
      {"holvane, only workload networks",
       {{"cluster", Str("domain-c8")}, {"spec", EnableSpecValue("HOLVANE_NETWORK", false, true)}},
       kMissing + std::string("load_balancer_config_spec") + enable},
      {"no cluster (the enable parameter is broken too, but is not read)",
       {{"spec", EnableSpecValue("HOLVANE_NETWORK", false, false)}},
       "rellum.bindings.typeconverter.unexpected.runtime.value - -"},
      {"cluster of the wrong kind", {{"cluster", std::make_shared<data::IntegerValue>(8)}},
       "rellum.bindings.typeconverter.unexpected.runtime.value - -"},
  };
  for (const auto& c : cases) {
    Clusters f;
    auto r = f.Call("enable", c.input);
    if (r->IsSuccess()) {
      ASSERT_EQ(f.impl->calls.size(), 1u) << c.what;
      EXPECT_EQ(f.impl->calls[0], c.want) << c.what;
      EXPECT_EQ(r->Output()->Type(), data::DataType::kVoid);
      continue;
    }
    EXPECT_TRUE(f.impl->calls.empty()) << c.what;
    EXPECT_EQ(r->Error()->Name(), kInvalidArgument) << c.what;
    EXPECT_TRUE(f.Logged("Invalid input")) << c.what;
    auto ids = MessageIds(r->Error());
    ASSERT_FALSE(ids.empty()) << c.what;
    EXPECT_EQ(ids[0], c.want.substr(0, c.want.find(' '))) << c.what << ": " << ids[0];
  }
}

TEST(ClustersSkeleton, UpdateUnionTagMayBeUnset) {
  Clusters f;
  ClustersUpdateSpec empty;
  auto dv = GetDataValue__(empty);
  ASSERT_TRUE(dv.has_value());
  EXPECT_TRUE(f.Call("update", {{"cluster", Str("c1")}, {"spec", *dv}})->IsSuccess());
  ClustersUpdateSpec lxcp;
  lxcp.LxcpClusterNetworkSpec = ClustersLXCPClusterNetworkUpdateSpec{};
  EXPECT_EQ(Check(lxcp), kExtra + std::string("lxcp_cluster_network_spec example.brannix.corvel.namespace_management.clusters.update_spec"));
  lxcp.NetworkProvider = ClustersNetworkProviderEnum{"LATTIXT_CONTAINER_PLUGIN"};
  EXPECT_EQ(Check(lxcp), "ok");
  ClustersSetSpec set;
  set.NetworkProvider.value = "LATTIXT_CONTAINER_PLUGIN";
  EXPECT_EQ(Check(set), kMissing + std::string("lxcp_cluster_network_spec example.brannix.corvel.namespace_management.clusters.set_spec"));
  EXPECT_EQ(f.impl->calls, std::vector<std::string>{"Update c1 -"});
}

TEST(ClustersSkeleton, ProviderErrorsAndOutputs) {
  struct Case {
    const char* op;
    std::optional<Error> err;
    const char* want;        // error value name, or "" for success
    const char* logged;      // or ""
    bool messages;           // the error value carries messages
  };
  auto not_allowed = errors::ToError(*errors::NewNotAllowedInCurrentState());
  auto with_message = errors::NewNotFound();
  with_message->Messages.push_back(rellumrt::bindings::LocalizableMessage{"x.missing", "Missing.", {}, std::nullopt, std::nullopt});
  const Case cases[] = {
      {"disable", not_allowed, "example.brannix.rellum.std.errors.not_allowed_in_current_state", "", false},
      {"get", not_allowed, kIse, "Invalid error returned by server", false},
      {"enable", errors::ToError(*errors::NewResourceInUse()), kIse, "Invalid error returned by server", false},
      {"list", errors::ToError(*errors::NewInternalServerError()), kIse, "Invalid error returned by server", false},
      {"get", errors::ToError(*with_message), "example.brannix.rellum.std.errors.not_found", "", true},
      {"rotate_password", rellumrt::l10n::NewRuntimeError("rellum.x.failed"), kIse, "Invalid error returned by server", true},
      {"rotate_password", platform::errors::New("disk full"), kIse, "Invalid error returned by server", false},
      {"rotate_password", std::nullopt, "", "", false},
  };
  for (const auto& c : cases) {
    Clusters f;
    f.impl->fail = c.err;
    data::FieldMap in{{"cluster", Str("domain-c8")}};
    if (std::string(c.op) == "enable") in["spec"] = EnableSpecValue("LATTIXT_CONTAINER_PLUGIN", true, false);
    auto r = f.Call(c.op, in);
    std::string what = std::string(c.op) + " " + (c.err ? c.err->Message() : "ok");
    EXPECT_EQ(f.impl->calls.size(), 1u) << what;
    if (*c.want == 0) {
      ASSERT_TRUE(r->IsSuccess()) << what;
      EXPECT_EQ(r->Output()->Type(), data::DataType::kVoid);
      continue;
    }
    ASSERT_FALSE(r->IsSuccess()) << what;
    EXPECT_EQ(r->Error()->Name(), c.want) << what;
    EXPECT_EQ(!MessageIds(r->Error()).empty(), c.messages) << what;
    if (*c.logged) {
      EXPECT_TRUE(f.Logged(c.logged)) << what;
    }
    if (std::string(c.want) == kIse) {
      auto type = r->Error()->Optional("error_type");
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(Json(*type), "\"INTERNAL_SERVER_ERROR\"");
    }
  }
}

TEST(ClustersSkeleton, GetResultThatBreaksItsUnionIsInvalidOutput) {
  Clusters f;
  f.impl->info = Info("HOLVANE_NETWORK");
  auto r = f.Call("get", {{"cluster", Str("domain-c8")}});
  ASSERT_FALSE(r->IsSuccess());
  EXPECT_EQ(r->Error()->Name(), kIse);
  EXPECT_TRUE(f.Logged("Invalid output"));
  auto ids = MessageIds(r->Error());
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], "rellum.data.structure.union.missing");

  f.impl->info = Info("SOMETHING");
  auto ok = f.Call("get", {{"cluster", Str("not-a-cluster")}});
  ASSERT_TRUE(ok->IsSuccess());
  EXPECT_EQ(f.impl->calls.back(), "Get not-a-cluster");
  EXPECT_EQ(data::As<data::StructValue>(ok->Output())->Name(), "example.brannix.corvel.namespace_management.clusters.info");
}

TEST(ClustersSkeleton, InvokeAndDefinitions) {
  Clusters f;
  for (const char* name : {"rotatePassword", "Get", "GET", "list$task"}) {
    auto r = f.Call(name, {{"cluster", Str("c")}});
    ASSERT_FALSE(r->IsSuccess()) << name;
    EXPECT_EQ(r->Error()->Name(), kIse);
    EXPECT_TRUE(MessageIds(r->Error()).empty());
    EXPECT_EQ(f.api->GetMethodDefinition(MethodIdentifier(InterfaceIdentifier("x"), name)), nullptr) << name;
  }
  EXPECT_TRUE(f.Logged("Invalid method call"));
  EXPECT_TRUE(f.impl->calls.empty());

  auto def = f.api->GetMethodDefinition(MethodIdentifier(InterfaceIdentifier("any.other"), "enable"));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Identifier().GetInterfaceIdentifier().Name(), "example.brannix.corvel.namespace_management.clusters");
  EXPECT_EQ(def->ErrorDefinitions().size(), 8u + 3u) << "declared plus the four always allowed (invalid_argument twice)";
  auto defn = f.api->Definition();
  EXPECT_EQ(defn.MethodIdentifiers().size(), 7u);
  EXPECT_EQ(f.api->Identifier().Name(), "example.brannix.corvel.namespace_management.clusters");

  // A caller that takes only streams is refused before the provider runs.
  auto r = f.Call("disable", {{"cluster", Str("c")}}, rellumrt::skeleton::testing::StreamOnlyCtx());
  ASSERT_FALSE(r->IsSuccess());
  EXPECT_EQ(r->Error()->Name(), "example.brannix.rellum.std.errors.invalid_request");
  EXPECT_TRUE(f.impl->calls.empty());
}

TEST(ClustersSkeleton, RestMetadata) {
  Clusters f;
  auto enable = f.api->Metadata("enable")->RestMetadata();
  EXPECT_EQ(enable.HttpMethod(), "POST");
  EXPECT_EQ(enable.UrlTemplate(), "/corvel/namespace-management/clusters/{cluster}");
  EXPECT_EQ(enable.DispatchParam(), "action=enable");
  EXPECT_EQ(enable.BodyParamActualName(), "spec");
  EXPECT_EQ(enable.SuccessCode(), 204);
  EXPECT_EQ(enable.PathParamsNameMap().at("cluster"), "cluster");
  EXPECT_EQ(enable.FieldNameMap().at("spec"), "Spec");
  EXPECT_EQ(enable.ParamsTypeMap().size(), 2u);
  const auto& codes = enable.ErrorCodeMap();
  EXPECT_EQ(codes.size(), 8u);
  EXPECT_EQ(codes.at("example.brannix.rellum.std.errors.already_exists"), 400);
  EXPECT_EQ(codes.at("example.brannix.rellum.std.errors.unable_to_allocate_resource"), 500);
  EXPECT_EQ(codes.at("example.brannix.rellum.std.errors.unsupported"), 400);
  EXPECT_EQ(codes.at("example.brannix.rellum.std.errors.not_found"), 404);
  EXPECT_EQ(enable.ErrorHeadersNameMap().size(), 1u);
  EXPECT_TRUE(enable.QueryParamsNameMap().empty() && enable.HeaderParamsNameMap().empty() &&
              enable.BodyFieldsMap().empty() && enable.ResultHeadersNameMap().empty());
  EXPECT_EQ(f.api->Metadata("get")->RestMetadata().SuccessCode(), 200);
  EXPECT_EQ(f.api->Metadata("list")->RestMetadata().SuccessCode(), 200);
  EXPECT_EQ(f.api->Metadata("update")->RestMetadata().HttpMethod(), "PATCH");
}

TEST(ClustersSkeleton, RoutesInOrderWithActionMatchers) {
  Clusters f;
  rellumrt::skeleton::testing::RecordingRouter router;
  f.api->RegisterRoutesHandlers(router, nullptr, {}, {}, {});
  const std::string c = "/corvel/namespace-management/clusters";
  EXPECT_EQ(router.Summary(), (std::vector<std::string>{"GET " + c, "POST+ " + c + "/{cluster}", "POST+ " + c + "/{cluster}",
                                                        "POST+ " + c + "/{cluster}", "GET " + c + "/{cluster}",
                                                        "PUT " + c + "/{cluster}", "PATCH " + c + "/{cluster}"}));
  EXPECT_EQ(router.routes[1]->calls, (std::vector<std::string>{"Methods", "Path", "MatcherFunc", "Handler"}));
  struct Case {
    std::size_t route;
    const char* query;
    bool match;
  };
  const Case cases[] = {
      {1, "action=enable", true},        {1, "x=1&action=enable", true}, {1, "action=disable", false},
      {1, "", false},                    {1, "action", false},           {1, "action=enable&action=enable", false},
      {2, "action=disable", true},       {3, "action=rotate_password", true}, {3, "action=rotatePassword", false},
  };
  for (const auto& m : cases) {
    auto req = test::httptest::NewRequest("POST", c + "/domain-c8?" + m.query);
    rellumrt::protocol::server::rest::RouteMatch match;
    EXPECT_EQ(router.routes[m.route]->matcher(req, match), m.match) << m.route << " " << m.query;
  }
  test::httptest::Recorder w;
  router.method_not_allowed(test::httptest::NewRequest("DELETE", c), w);
  EXPECT_EQ(w.Code(), 404);
  EXPECT_NE(w.Body().find("rellum.protocol.server.rest.http_not_found"), std::string::npos) << w.Body();
}

// ---- the capabilities skeleton

class FakeCapabilities final : public CapabilitiesProvider {
 public:
  Result<CapabilitiesInfo> Get(const CtxPtr&) override {
    ++calls;
    if (fail) return platform::errors::Fail(*fail);
    return CapabilitiesInfo{};
  }
  std::optional<Error> fail;
  int calls = 0;
};

TEST(CapabilitiesSkeleton, GetAndItsFailures) {
  auto impl = std::make_shared<FakeCapabilities>();
  auto api = NewCapabilitiesApiInterface(impl);
  auto log = std::make_shared<rellumrt::log::MemoryLogger>();
  rellumrt::log::ScopedLogger scoped(log);
  auto call = [&](const char* name) {
    return api->Invoke(Ctx(), MethodIdentifier(InterfaceIdentifier("x"), name), data::NewStructValue("operation-input"));
  };
  auto ok = call("get");
  ASSERT_TRUE(ok->IsSuccess());
  auto st = data::As<data::StructValue>(ok->Output());
  ASSERT_EQ(st->Fields().size(), 7u);
  for (const auto& [name, v] : st->Fields()) EXPECT_FALSE(data::As<data::OptionalValue>(v)->IsSet()) << name;
  EXPECT_EQ(Json(ok->Output()), "{}");

  for (const char* name : {"Get", "GET"}) {
    auto r = call(name);
    EXPECT_EQ(r->Error()->Name(), kIse);
    EXPECT_TRUE(MessageIds(r->Error()).empty());
  }
  EXPECT_EQ(impl->calls, 1);
  EXPECT_TRUE(log->Contains(rellumrt::log::Level::kError, "Invalid method call"));

  auto unauthorized = std::make_shared<errors::Unauthorized>();
  unauthorized->Messages.push_back(rellumrt::bindings::LocalizableMessage{"x.denied", "Denied.", {}, std::nullopt, std::nullopt});
  impl->fail = errors::ToError(*unauthorized);
  auto denied = call("get");
  EXPECT_EQ(denied->Error()->Name(), "example.brannix.rellum.std.errors.unauthorized");
  EXPECT_EQ(MessageIds(denied->Error()), std::vector<std::string>{"x.denied"});

  impl->fail = errors::ToError(*errors::NewNotFound());
  auto undeclared = call("get");
  EXPECT_EQ(undeclared->Error()->Name(), kIse);
  EXPECT_TRUE(MessageIds(undeclared->Error()).empty());
  EXPECT_TRUE(log->Contains(rellumrt::log::Level::kError, "Invalid error returned by server"));

  auto rest = api->Metadata("get")->RestMetadata();
  EXPECT_EQ(rest.UrlTemplate(), "/corvel/namespace-management/capabilities");
  EXPECT_EQ(rest.ErrorCodeMap().at("example.brannix.rellum.std.errors.error"), 500);
  EXPECT_EQ(rest.ErrorCodeMap().at("example.brannix.rellum.std.errors.unauthorized"), 403);
}

}  // namespace
}  // namespace zt::server::rellum::corvel::namespace_management
