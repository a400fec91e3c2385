// The host-health endpoint as the entry point builds it, over stub services in place of the five
// generated ones: sessions of the main store, privileges asked of the REST fake's authorization
// service through the plain checker, and only its own services.
#include "server/quarnhpapi/quarnhpapi.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "rellumrt/provider/introspection/test_service.h"
#include "server/crvlib/helper/pnid.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/auth/auth.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "server/rellum/auth/session.h"
#include "testing/restfake/authz.h"
#include "testing/support/support.h"

namespace zt::server::quarnhpapi {
namespace {

namespace restfake = ::zt::test::restfake;
namespace core = ::zt::rellumrt::core;
namespace data = ::zt::rellumrt::data;
using rellumrt::provider::testing::MessageIds;
using rellumrt::provider::testing::TestService;
using test::Must;
using namespace std::chrono_literals;

constexpr std::string_view kInit = "example.brannix.quarn.health.hosts.perspectives.initialization.status";

// Authentication by session for the package; each service's check takes a host; the
// initialization check needs "Host.Config.Maintenance" on it.
std::string Doc() {
  // Each service sits in its own package (its id without the last name).
  std::string packages;
  for (const auto& p : kPerspectives) {
    if (!packages.empty()) packages += ",";
    std::string id(p.serviceId);
    packages += R"({"name":")" + id.substr(0, id.rfind('.')) + R"(","services":[{"name":")" + id +
                R"(","structures":[],"operations":[{"name":"check","params":[{"name":"host","metadata":)"
                R"({"Resource":{"value":"HostSystem"}},"type":{"category":"primitive","primitive_type":"string"}}]}]}]})";
  }
  return R"({"authentication":{"component":{"name":"quarnhp","schemes":{"s":{"type":"SESSION_AUTHENTICATION",)"
         R"("authenticationScheme":"example.brannix.rellum.std.security.session_id"}},)"
         R"("packages":{"example.brannix.quarn.health":"s"}}},)"
         R"("metamodel":{"component":{"name":"quarnhp","packages":[)" + packages + R"(]}},)"
         R"("privilege":{"component":{"name":"quarnhp","default":{"example.brannix.quarn.health":["System.Read"]},")" +
         std::string(kInit) + R"(":{"check.host":["Host.Config.Maintenance"]}}}})";
}

class QuarnhpTest : public logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    locerrors::SetErrMsgMap({{"en",
                              {{"corvel.zeltor.authorization.general", "authorization failed"},
                               {"corvel.zeltor.authentication.general", "authentication failed"}}}});
    const char* old = std::getenv("BRANNIX_CFG_DIR");
    oldCfg_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("BRANNIX_CFG_DIR", dir_.path().c_str(), 1);
    crvlib::helper::SetCrvPNIDForTest("127.0.0.1");
    f_ = Must(pkg::crvrestlib::crvresttest::Fake::Start());
    authz_ = std::make_shared<restfake::Authz>();
    f_.srv->Install(authz_);
    client_ = Must(f_.Client());
    client_->PollInterval = 1ms;
    store_ = std::make_shared<rellum::auth::SessionManager>(10);
    rellum::auth::SetSessionManagerForTest(store_);
    (void)store_->Create(ctx_, "alice-session", security::UserIdentity("alice", std::string("D"), {}),
                         std::chrono::system_clock::now() + 1h);
    (void)store_->Create(ctx_, "bob-session", security::UserIdentity("bob", std::string("D"), {}),
                         std::chrono::system_clock::now() + 1h);
    authz_->Grant("D\\alice", "System.Read", "PermissionFolder", "global-permission");
    authz_->Grant("D\\alice", "Host.Config.Maintenance", "HostSystem", "host-12");
    authz_->Grant("D\\bob", "System.Read", "PermissionFolder", "global-permission");
    undoServices_.emplace(newStatusInterface().Override(
        [this](std::string_view id, std::string_view perspective) -> std::shared_ptr<core::ApiInterface> {
          auto s = std::make_shared<TestService>(std::string(id));
          s->Op("check", rellumrt::provider::testing::StructDef("check_input"),
                std::make_shared<data::StringDefinition>());
          s->SetHandler([p = std::string(perspective)](const core::MethodIdentifier&, const data::DataValuePtr&) {
            return core::NewDataResult(data::NewStringValue(p));
          });
          registered_.emplace_back(id);
          return s;
        }));
  }
  void TearDown() override {
    undoServices_.reset();
    rellum::auth::SetSessionManagerForTest(nullptr);
    if (oldCfg_) ::setenv("BRANNIX_CFG_DIR", oldCfg_->c_str(), 1);
    else ::unsetenv("BRANNIX_CFG_DIR");
    locerrors::SetErrMsgMap({});
    StdLogTest::TearDown();
  }

  void WriteMetadata() {
    (void)Must(dir_.Write("zeltor/metadata/zeltorsvc-provider/example.brannix.quarn.health_metadata.json", Doc()));
  }
  std::string Call(const core::APIProviderPtr& p, std::string_view session, std::string_view service = kInit) {
    auto sc = std::make_shared<core::SecurityContextImpl>();
    sc->SetProperty("schemeId", std::string(security::kSessionIdScheme));
    sc->SetProperty("sessionId", std::string(session));
    auto in = data::NewStructValue("check_input");
    in->SetStringField("host", "host-12");
    auto r = p->Invoke(service, "check", in, core::NewExecutionContext(nullptr, sc));
    if (r->IsSuccess()) {
      auto v = std::dynamic_pointer_cast<data::StringValue>(r->Output());
      return "success " + (v ? v->Value() : std::string("?"));
    }
    auto ids = MessageIds(r->Error());
    return r->Error()->Name().substr(std::string("example.brannix.rellum.std.errors.").size()) + " " +
           (ids.empty() ? "" : ids[0]);
  }
  bool Logged(std::string_view t) const { return sink_->Text().find(t) != std::string::npos; }

  test::TempDir dir_;
  std::optional<std::string> oldCfg_;
  pkg::crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<restfake::Authz> authz_;
  std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client_;
  std::shared_ptr<rellum::auth::SessionManager> store_;
  std::optional<platform::sync::Setting<StatusInterfaceFunc>::Scoped> undoServices_;
  std::vector<std::string> registered_;
  const Context ctx_ = Context::Background();
};

TEST_F(QuarnhpTest, MetadataPath) {
  EXPECT_EQ(getAPIMetadataPath(),
            std::vector<std::string>{dir_.path().string() + "/zeltor/metadata/zeltorsvc-provider/example.brannix.quarn.health_metadata.json"});
  ::unsetenv("BRANNIX_CFG_DIR");
  EXPECT_EQ(getAPIMetadataPath(),
            std::vector<std::string>{"zeltor/metadata/zeltorsvc-provider/example.brannix.quarn.health_metadata.json"});
}

TEST_F(QuarnhpTest, CallsThroughTheChain) {
  WriteMetadata();
  auto p = Must(NewQuarnhpProviderWith(ctx_, client_));
  std::vector<std::string> want;
  for (const auto& x : kPerspectives) want.emplace_back(x.serviceId);
  EXPECT_EQ(registered_, want);

  // A session of the main store, holding the privileges: admitted, answered by its own service.
  EXPECT_EQ(Call(p, "alice-session"), "success INITIALIZATION");
  EXPECT_EQ(Call(p, "alice-session", kPerspectives[0].serviceId), "success CLUSTER_READY_FOR_APPLY");
  // The host privilege was asked of the plain checker, on the host itself.
  bool asked = false;
  for (const auto& q : authz_->Queries())
    for (const auto& r : q.resources) asked |= r.id == "host-12" && r.type == "HostSystem";
  EXPECT_TRUE(asked);

  // Lacking the host privilege: refused before the no-op handler.
  EXPECT_EQ(Call(p, "bob-session"), "unauthorized rellum.security.authorization.invalid");
  EXPECT_EQ(Call(p, "bob-session", kPerspectives[1].serviceId), "success CLUSTER_PLANNED_MAINTENANCE");
  // The authorization service failing: an error, never admitted (the plain checker leaves the
  // framework's message).
  f_.srv->Fail("POST", std::string(pkg::auth::kPrivilegePath), restfake::Status(500));
  EXPECT_EQ(Call(p, "alice-session"), "internal_server_error rellum.security.authorization.internal_server_error");
  f_.srv->ClearFailures();
  // No session.
  EXPECT_EQ(Call(p, "nope"), "unauthenticated corvel.zeltor.authentication.general");
  // A main-endpoint service is not served here.
  EXPECT_EQ(Call(p, "alice-session", "example.brannix.corvel.namespace_management.clusters"),
            "operation_not_found rellum.authentication.metadata.required");
}

TEST_F(QuarnhpTest, BuildFailures) {
  // No metadata file.
  auto r = NewQuarnhpProviderWith(ctx_, client_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Failed to create authorization filter: ")) << r.error().Message();
  EXPECT_TRUE(Logged("Failed to load RELLUM metadata; files: ["));
  // No REST client.
  WriteMetadata();
  r = NewQuarnhpProviderWith(ctx_, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Failed to create authorization filter: ")) << r.error().Message();
  // No services registered: the chain is built and holds none of them.
  undoServices_.reset();
  auto none = newStatusInterface().Override(StatusInterfaceFunc{});
  auto bare = NewQuarnhpProviderWith(ctx_, client_);
  ASSERT_TRUE(bare);
  EXPECT_EQ(Call(*bare, "alice-session"), "operation_not_found rellum.method.input.invalid.interface");
}

}  // namespace
}  // namespace zt::server::quarnhpapi
