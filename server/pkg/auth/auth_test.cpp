// The privilege checker and global permissions against the REST fake's authorization service.
#include "server/pkg/auth/auth.h"

#include <gtest/gtest.h>

#include "server/logger/stdlog_fixture_test.h"
#include "server/pkg/crvrestlib/crvresttest/crvresttest.h"
#include "testing/restfake/authz.h"
#include "testing/support/support.h"

namespace zt::server::pkg::auth {
namespace {

namespace restfake = ::zt::test::restfake;
using test::Must;
using namespace std::chrono_literals;

class AuthzTest : public server::logger::StdLogTest {
 protected:
  void SetUp() override {
    StdLogTest::SetUp();
    f_ = Must(crvrestlib::crvresttest::Fake::Start());
    authz_ = std::make_shared<restfake::Authz>();
    f_.srv->Install(authz_);
    client_ = Must(f_.Client());
    client_->PollInterval = 1ms;
    checker_ = NewPrivilegeChecker(client_);
  }
  bool Logged(std::string_view t) const { return sink_->Text().find(t) != std::string::npos; }
  size_t Batches() const { return authz_->Queries().size(); }
  // The registration polls sent ("~action=list"; sent without a session, so a registered service
  // answers 401 and the wait ends).
  size_t Lists() const {
    size_t n = 0;
    for (const auto& c : f_.srv->CallsTo("POST", kPrivilegePath)) n += c.raw_query == "~action=list";
    return n;
  }

  crvrestlib::crvresttest::Fake f_;
  std::shared_ptr<restfake::Authz> authz_;
  std::shared_ptr<crvrestlib::SessionOrientedClient> client_;
  std::shared_ptr<privilegeCheckerImpl> checker_;
  const Context ctx_ = Context::Background();
  const ResourceID cluster_{"ClusterComputeResource", "domain-c8"};
};

TEST(PrincipalNames, Rule) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"", true},        {"a", true},          {"a@b", true},     {"a@b@c", false},
               {"D\\a", true},    {"D\\a@b@c", true},   {"D\\a\\b", false}, {"\\\\", false}};
  for (const auto& c : cases) EXPECT_EQ(isValidPrincipalName(c.name), c.valid) << c.name;
}

TEST_F(AuthzTest, GrantedRefusedAndTheQueryItSends) {
  authz_->Grant("D\\alice", "System.Read", cluster_.Type, cluster_.ID);
  EXPECT_TRUE(Must(checker_->CheckPrivilege(ctx_, "D\\alice", {"D\\g1"}, {cluster_}, {"System.Read"})));
  auto q = authz_->Queries().back();
  EXPECT_EQ(q.user, "D\\alice");
  EXPECT_EQ(q.groups, std::vector<std::string>{"D\\g1"});
  ASSERT_EQ(q.resources.size(), 1u);
  EXPECT_EQ(q.resources[0].id, "domain-c8");
  EXPECT_FALSE(Must(checker_->CheckPrivilege(ctx_, "D\\bob", {}, {cluster_}, {"System.Read"})));
  EXPECT_TRUE(Logged("Privilege check returned negative"));
  // Every group dropped: one warning naming both, "group_name" sent as null.
  EXPECT_FALSE(Must(checker_->CheckGlobalPrivilege(ctx_, "D\\bob", {"a@b@c", "D\\x\\y"}, {"Namespaces.Manage"})));
  q = authz_->Queries().back();
  EXPECT_TRUE(q.groups_null);
  EXPECT_EQ(q.resources[0].type, "PermissionFolder");
  EXPECT_EQ(q.resources[0].id, "global-permission");
  EXPECT_TRUE(Logged("These group names will be removed: [a@b@c D\\x\\y], as they don't match the valid principal names"));
  // A 500 is an error at once.
  f_.srv->Fail("POST", std::string(kPrivilegePath), restfake::Status(500), 1);
  auto failed = checker_->CheckPrivilege(ctx_, "D\\alice", {}, {cluster_}, {"System.Read"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(crvrestlib::AsHTTPFailure(failed.error())->Code, 500);
}

TEST_F(AuthzTest, RegistrationWaitOf404And503) {
  authz_->Grant("u", "System.Read", cluster_.Type, "*");
  // 503 on the query and on the first "list": waited out, then asked once more.
  f_.srv->Fail("POST", std::string(kPrivilegePath), restfake::Status(503), 2);
  EXPECT_TRUE(Must(checker_->CheckPrivilege(ctx_, "u", {}, {cluster_}, {"System.Read"})));
  EXPECT_EQ(Lists(), 2u);   // one answered 503, the next one ended the wait
  EXPECT_EQ(Batches(), 1u);  // the first query was answered by the failure

  // A failure that persists: one wait (bounded by the window), one more query, its error returned.
  checker_->RegistrationWindow = 50ms;
  f_.srv->Fail("POST", std::string(kPrivilegePath), restfake::Status(404));
  auto still = checker_->CheckPrivilege(ctx_, "u", {}, {cluster_}, {"System.Read"});
  ASSERT_FALSE(still);
  EXPECT_EQ(crvrestlib::AsHTTPFailure(still.error())->Code, 404);
  f_.srv->ClearFailures();

  // Past the window a 404 is returned without waiting.
  checker_->RegistrationWindow = 0ms;
  f_.srv->Fail("POST", std::string(kPrivilegePath), restfake::Status(404), 1);
  const size_t lists = Lists();
  auto late = checker_->CheckPrivilege(ctx_, "u", {}, {cluster_}, {"System.Read"});
  ASSERT_FALSE(late);
  EXPECT_EQ(Lists(), lists);
}

TEST_F(AuthzTest, GlobalPermissions) {
  PermissionClient pc(client_);
  std::string id = Must(pc.SetGlobalPermission(ctx_, "svc-1", "brannix.local", {"-1001"}));
  EXPECT_EQ(id, "perm-1");
  auto perms = authz_->Permissions();
  ASSERT_EQ(perms.size(), 1u);
  const auto& spec = perms[0].create_spec;
  EXPECT_EQ(restfake::Text(*restfake::Find(spec, "principal"), "user_name"), "brannix.local\\svc-1");
  EXPECT_EQ(restfake::Find(*restfake::Find(spec, "principal"), "group_name"), nullptr);
  EXPECT_EQ(restfake::Find(spec, "propagate")->GetBool(), true);
  EXPECT_EQ(restfake::Text(*restfake::Find(spec, "resource_id"), "id"), "global-permission");
  test::MustOk(pc.RemoveGlobalPermission(ctx_, "svc-1", "brannix.local"));
  EXPECT_TRUE(authz_->Permissions().empty());
  const auto sent = f_.srv->CallsTo("DELETE", std::string(kPermissionPath) +
                                                  "/id:username=brannix.local\\svc-1;doc=urn:acl:global:permissions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].target.find("%5C"), std::string::npos) << sent[0].target;
  sink_->Clear();
  test::MustOk(pc.RemoveGlobalPermission(ctx_, "svc-1", "brannix.local"));  // 404: done, nothing logged
  EXPECT_FALSE(Logged("Unable to remove"));
  f_.srv->Fail("DELETE", std::string(kPermissionPath) + "/id:username=brannix.local\\svc-1;doc=urn:acl:global:permissions",
               restfake::Status(500));
  EXPECT_FALSE(pc.RemoveGlobalPermission(ctx_, "svc-1", "brannix.local"));
}

}  // namespace
}  // namespace zt::server::pkg::auth
