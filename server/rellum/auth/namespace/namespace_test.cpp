// The main endpoint's security chain as the API front builds it: the authentication filter with the
// session handler, the authorization filter with the namespace-aware validator asking the REST
// fake's authorization service, and a stub service behind the local provider.
#include "server/rellum/auth/namespace/namespace.h"

#include <gtest/gtest.h>

#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "server/rellum/auth/auth.h"
#include "testing/restfake/authz.h"
#include "testing/support/support.h"

namespace zt::server::rellum::auth::namespace_ {
namespace {

namespace restfake = ::zt::test::restfake;
namespace core = ::zt::rellumrt::core;
namespace data = ::zt::rellumrt::data;
using rellumrt::provider::testing::MessageIds;
using test::Must;
using namespace std::chrono_literals;

std::string Field(std::string_view name, std::string_view resource) {
  return R"({"name":")" + std::string(name) + R"(","metadata":{"Resource":{"value":")" + std::string(resource) +
         R"("}},"type":{"category":"primitive","primitive_type":"string"}})";
}

std::string Doc() {
  return R"({"authentication":{"component":{"name":"comp","schemes":{"s":{"type":"SESSION_AUTHENTICATION",)"
         R"("authenticationScheme":"example.brannix.rellum.std.security.session_id"}},"packages":{"a.b":"s"}}},)"
         R"("metamodel":{"component":{"name":"comp","packages":[{"name":"a.b","services":[{"name":"a.b.svc",)"
         R"("structures":[],"operations":[{"name":"get","params":[)" +
         Field("cluster", "ClusterComputeResource") + "," + Field("ns", "example.brannix.corvel.namespaces.Instance") + "," +
         Field("svc", "example.brannix.corvel.namespace_management.SupervisorService") +
         R"(]}]}]}]}},"privilege":{"component":{"name":"comp","default":{"a.b":["System.Read"]},)"
         R"("a.b.svc":{"get":["Op.Get"],"get.cluster":["Cl.Read"],"get.ns":["Ns.Read"],"get.svc":["Svc.Read"]}}}})";
}

class ChainTest : public logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    locerrors::SetErrMsgMap({{"en",
                              {{"corvel.zeltor.authorization.general", "authorization failed"},
                               {"corvel.zeltor.workload.notfound", "namespace {0} not found"},
                               {"corvel.zeltor.crv.cluster.notfound", "cluster {0} not found"},
                               {"corvel.zeltor.authentication.general", "authentication failed"}}}});
    f_ = Must(pkg::crvrestlib::crvresttest::Fake::Start());
    authz_ = std::make_shared<restfake::Authz>();
    f_.srv->Install(authz_);
    client_ = Must(f_.Client());
    client_->PollInterval = 1ms;
    rest_ = pkg::auth::NewPrivilegeChecker(client_);
    InitializeAuthzWith(ctx_, rest_);
    store_ = std::make_shared<SessionManager>(10);
    SetSessionManagerForTest(store_);
    (void)store_->Create(ctx_, "alice-session", security::UserIdentity("alice", std::string("D"), {"D\\devs"}),
                         std::chrono::system_clock::now() + 1h);
    (void)store_->Create(ctx_, "bob-session", security::UserIdentity("bob", std::string("D"), {}),
                         std::chrono::system_clock::now() + 1h);
    svc_ = std::make_shared<rellumrt::provider::testing::TestService>("a.b.svc");
    svc_->Op("get", rellumrt::provider::testing::StructDef("get_input"), std::make_shared<data::VoidDefinition>());
    auto lp = Must(rellumrt::provider::local::NewLocalProvider("test", false));
    test::MustOk(lp->AddInterface(svc_));
    std::string file = Must(dir_.Write("m.json", Doc()));
    auto authz = Must(NewAuthorizationFilterOver({file}, PermissionValidator(), lp));
    authn_ = Must(security::NewAuthenticationFilter({std::make_shared<sessionAuthenticationHandler>()}, authz, {file}));
    for (const char* p : {"Op.Get", "System.Read", "Cl.Read"}) authz_->Grant("D\\alice", p, "PermissionFolder", "global-permission");
    authz_->Grant("D\\alice", "System.Read", "ClusterComputeResource", "*");
    authz_->Grant("D\\devs", "Cl.Read", "ClusterComputeResource", "domain-c8");
  }
  void TearDown() override {
    SetSessionManagerForTest(nullptr);
    locerrors::SetErrMsgMap({});
    StdLogTest::TearDown();
  }

  core::MethodResultPtr Call(const std::string& session, std::map<std::string, std::string> fields = {}) {
    auto sc = std::make_shared<core::SecurityContextImpl>();
    sc->SetProperty("schemeId", std::string(security::kSessionIdScheme));
    sc->SetProperty("sessionId", session);
    auto in = data::NewStructValue("get_input");
    for (auto& [k, v] : fields) in->SetStringField(k, v);
    return authn_->Invoke("a.b.svc", "get", in, core::NewExecutionContext(nullptr, sc));
  }
  static std::string Id(const core::MethodResultPtr& r) {
    if (r->IsSuccess()) return "success";
    auto ids = MessageIds(r->Error());
    return r->Error()->Name().substr(std::string("example.brannix.rellum.std.errors.").size()) + " " +
           (ids.empty() ? "" : ids[0]);
  }
  std::vector<std::string> QueriedIds() const {
    std::vector<std::string> out;
    for (const auto& q : authz_->Queries())
      for (const auto& r : q.resources) out.push_back(r.id);
    return out;
  }

  test::TempDir dir_;
  pkg::crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<restfake::Authz> authz_;
  std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client_;
  std::shared_ptr<pkg::auth::privilegeCheckerImpl> rest_;
  std::shared_ptr<SessionManager> store_;
  std::shared_ptr<rellumrt::provider::testing::TestService> svc_;
  security::AuthenticationFilterPtr authn_;
  const Context ctx_ = Context::Background();
};

TEST_F(ChainTest, GrantedRefusedAndFailing) {
  // Granted: a global id is queried as its managed-object id, after the "System.Read" pre-check.
  EXPECT_EQ(Id(Call("alice-session", {{"cluster", "domain-c8:5f0c-uuid"}})), "success");
  EXPECT_EQ(svc_->Calls(), 1);
  auto ids = QueriedIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "domain-c8"), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "domain-c8:5f0c-uuid"), 0);

  // Refused: a privilege the caller lacks.
  EXPECT_EQ(Id(Call("bob-session")), "unauthorized rellum.security.authorization.invalid");
  // An object the caller may not even read is not found.
  EXPECT_EQ(Id(Call("alice-session", {{"cluster", "domain-c9"}})), "unauthorized rellum.security.authorization.invalid")
      << "may read any cluster, may not Cl.Read this one";
  EXPECT_EQ(Id(Call("bob-session", {{"cluster", "domain-c8"}})), "not_found corvel.zeltor.crv.cluster.notfound");

  // Failing: the authorization service answers 500.
  f_.srv->Fail("POST", std::string(pkg::auth::kPrivilegePath), restfake::Status(500));
  EXPECT_EQ(Id(Call("alice-session")), "internal_server_error corvel.zeltor.authorization.general");
  f_.srv->ClearFailures();
  EXPECT_EQ(svc_->Calls(), 1);

  // No session: refused before any question.
  authz_->ClearQueries();
  EXPECT_EQ(Id(Call("nope")), "unauthenticated corvel.zeltor.authentication.general");
  EXPECT_TRUE(authz_->Queries().empty());
}

TEST_F(ChainTest, RegistrationWaitsWithInjectedDurations) {
  // 503 for the first query and the first registration poll: waited out, asked again, granted.
  f_.srv->Fail("POST", std::string(pkg::auth::kPrivilegePath), restfake::Status(503), 2);
  EXPECT_EQ(Id(Call("alice-session")), "success");
  // 404 past a (shortened) window: not waited for, the call fails.
  rest_->RegistrationWindow = 0ms;
  f_.srv->Fail("POST", std::string(pkg::auth::kPrivilegePath), restfake::Status(404), 1);
  EXPECT_EQ(Id(Call("alice-session")), "internal_server_error corvel.zeltor.authorization.general");
  // 404 that persists inside the window: one wait of at most the window, one more query, failure.
  rest_->RegistrationWindow = 100ms;
  f_.srv->Fail("POST", std::string(pkg::auth::kPrivilegePath), restfake::Status(404));
  EXPECT_EQ(Id(Call("alice-session")), "internal_server_error corvel.zeltor.authorization.general");
}

TEST_F(ChainTest, NamespacesAndServiceOnlyResources) {
  // A namespace the catalog does not hold, and one whose cluster the caller may not read: not found.
  EXPECT_EQ(Id(Call("alice-session", {{"ns", "ns1"}})), "not_found corvel.zeltor.workload.notfound");
  auto undo = namespaceCluster().Override([](const std::string& ns) {
    return ns == "ns1" ? std::optional<std::string>("domain-c8") : std::nullopt;
  });
  authz_->Grant("D\\alice", "Ns.Read", "ClusterComputeResource", "domain-c8");
  authz_->ClearQueries();
  EXPECT_EQ(Id(Call("alice-session", {{"ns", "ns1"}})), "success");
  auto ids = QueriedIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "ns1"), 0) << "judged on its cluster";
  EXPECT_EQ(Id(Call("bob-session", {{"ns", "ns1"}})), "not_found corvel.zeltor.workload.notfound");

  // A supervisor service exists only here: never queried.
  authz_->ClearQueries();
  EXPECT_EQ(Id(Call("alice-session", {{"svc", "svc-1"}})), "success");
  ids = QueriedIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "svc-1"), 0);

  // IsAuthorized: the same decision inside an operation.
  security::UserIdentity alice("alice", std::string("D"), {"D\\devs"});
  EXPECT_TRUE(IsAuthorized(ctx_, alice, {"Cl.Read"},
                           {security::ResourceIdentifier(false, "domain-c8", "ClusterComputeResource")}));
  EXPECT_FALSE(IsAuthorized(ctx_, security::UserIdentity("bob"), {"Cl.Read"},
                            {security::ResourceIdentifier(false, "domain-c8", "ClusterComputeResource")}));
}

TEST_F(ChainTest, DebugLinesOnlyAtDebugLevel) {
  auto lines = [&](std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : sink_->Lines())
      if (auto at = l.find(prefix); at != std::string::npos) {
        std::string text = l.substr(at);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(std::move(text));
      }
    return out;
  };
  EXPECT_EQ(Id(Call("alice-session", {{"cluster", "domain-c8"}})), "success");
  EXPECT_EQ(lines("Validating permissions"),
            std::vector<std::string>{"Validating permissions; operation: a.b.svc.get, requested: "
                                     "map[{isOperation:false id:a.b resourceType:}:[System.Read] "
                                     "{isOperation:false id:domain-c8 resourceType:ClusterComputeResource}:[Cl.Read] "
                                     "{isOperation:true id:a.b.svc.get resourceType:}:[Op.Get]]"});
  EXPECT_EQ(lines("Checking privileges"),
            (std::vector<std::string>{
                "Checking privileges for username: D\\alice, groupnames: [D\\devs], resIDs: "
                "[{ClusterComputeResource domain-c8}], privs: [Cl.Read]",
                "Checking privileges for username: D\\alice, groupnames: [D\\devs], resIDs: "
                "[{PermissionFolder global-permission}], privs: [Op.Get]",
                "Checking privileges for username: D\\alice, groupnames: [D\\devs], resIDs: "
                "[{PermissionFolder global-permission}], privs: [System.Read]"}));

  // At info (the daemon's default) neither line is written.
  log_.SetLevel(logger::Level::kInfo);
  const auto before = sink_->Lines().size();
  EXPECT_EQ(Id(Call("alice-session", {{"cluster", "domain-c8"}})), "success");
  EXPECT_EQ(lines("Validating permissions").size(), 1u);
  EXPECT_EQ(lines("Checking privileges").size(), 3u);
  EXPECT_GT(sink_->Lines().size(), before) << "the info line of the session store is still written";
}

}  // namespace
}  // namespace zt::server::rellum::auth::namespace_
