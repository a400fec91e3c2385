#include "server/crvlib/checker/checker.h"

#include <gtest/gtest.h>

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/crvlib/client.h"
#include "server/locerrors/locerrors.h"
#include "testing/support/support.h"

namespace zt::server::crvlib::checker {
namespace {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

MOR Cluster(std::string id) {
  return MOR{"ClusterComputeResource", std::move(id)};
}

// Answers from a table of privilege -> granted clusters, or fails for one privilege; records the
// questions.
struct FakeServer {
  std::map<std::string, std::set<std::string>> granted;
  std::string failing;
  std::vector<std::string> asked;  // "principal privilege"

  HasPrivilegeOnEntitiesFunc Func() {
    return [this](const Context&, types::TrelxClientIf&, const std::string& principal, const std::string& privilege,
                  const std::unordered_set<MOR>& entities) -> Result<std::unordered_map<MOR, bool>> {
      asked.push_back(principal + " " + privilege);
      if (privilege == failing) return platform::errors::Fail(platform::errors::New("server down"));
      std::unordered_map<MOR, bool> out;
      for (const MOR& e : entities)
        out[e] = granted[privilege].contains(e.Value);
      return out;
    };
  }
};

class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    undo.emplace(hasPrivilegeOnEntitiesFunc().Override(server.Func()));
    locerrors::SetErrMsgMap(locerrors::MsgCatalog{{"en", {{"corvel.zeltor.authorization.unauthorized", "no"}}}});
  }
  void TearDown() override { locerrors::SetErrMsgMap({}); }

  FakeServer server;
  std::optional<platform::sync::Setting<HasPrivilegeOnEntitiesFunc>::Scoped> undo;
  // The checker hands the client to the query only, which the fake does not use.
  TrelxClient client{std::make_shared<trelkit::Client>()};
  privilegeCheckerImpl pc;
  Context ctx = Context::Background();
  const std::vector<MOR> clusters = {Cluster("c1"), Cluster("c2"), Cluster("c3")};
};

TEST_F(CheckerTest, EveryPrivilegeOnceForAllEntities) {
  server.granted = {{"System.Read", {"c1", "c2", "c3"}}, {"Namespaces.Manage", {"c1", "c3"}}};
  const std::string privs[] = {"System.Read", "Namespaces.Manage"};
  EntityMap m = {{Cluster("c1"), false}, {Cluster("c2"), false}, {Cluster("c3"), false}};
  EntityMap* got = test::Must(pc.GetPrivilegeInfo(ctx, {"alice", "corp.example"}, client, m, privs));
  EXPECT_EQ(got, &m);
  EXPECT_TRUE(m.at(Cluster("c1")));
  EXPECT_FALSE(m.at(Cluster("c2")));
  EXPECT_TRUE(m.at(Cluster("c3")));
  EXPECT_EQ(server.asked, (std::vector<std::string>{"alice@corp.example System.Read", "alice@corp.example Namespaces.Manage"}));
  EXPECT_FALSE(test::Must(pc.HasPrivilegesOnAllEntities(ctx, {"bob", std::nullopt}, client, clusters, privs)));
  EXPECT_EQ(server.asked.back(), "bob Namespaces.Manage");
  // No privileges: everything holds and nothing is asked.
  server.asked.clear();
  EXPECT_TRUE(test::Must(pc.HasPrivilegesOnAllEntities(ctx, {"bob", std::nullopt}, client, clusters, {})));
  EXPECT_TRUE(server.asked.empty());
}

TEST_F(CheckerTest, AFailedQueryIsUnauthorizedAndStopsTheChecks) {
  server.failing = "System.Read";
  const std::string privs[] = {"System.Read", "Namespaces.Manage"};
  auto r = pc.HasPrivilegesOnAllEntities(ctx, {"alice", ""}, client, clusters, privs);
  ASSERT_FALSE(r);
  const auto* rec = stderrors::RecordOf<stderrors::Unauthorized>(r.error());
  ASSERT_NE(rec, nullptr) << r.error().Message();
  ASSERT_EQ(rec->Messages.size(), 1u);
  EXPECT_EQ(rec->Messages[0].Id, "corvel.zeltor.authorization.unauthorized");
  EXPECT_EQ(server.asked, (std::vector<std::string>{"alice@ System.Read"}));
}

}  // namespace
}  // namespace zt::server::crvlib::checker
