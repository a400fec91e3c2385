#include "trelkit/rellum/cluster/cluster.h"

#include <gtest/gtest.h>

#include "testing/restfake/modules.h"
#include "testing/restfake/restfake.h"
#include "testing/support/support.h"
#include "trelkit/rellum/rest/resttest/resttest.h"

namespace zt::trelkit::rellum::cluster {
namespace {

namespace fake = ::zt::test::restfake;
using test::Must;
using test::MustOk;

struct Fixture {
  rest::resttest::Fake<fake::ClusterModules> peer = Must(rest::resttest::Fake<fake::ClusterModules>::Start());
  fake::Server* srv = peer.srv.get();
  fake::ClusterModules* modules = peer.service.get();
  Context ctx = Context::Background();
  Manager m{peer.client};
};

TEST(Modules, Lifecycle) {
  Fixture f;
  std::string id = Must(f.m.CreateModule(f.ctx, MOR{"ClusterComputeResource", "domain-c8"}));
  EXPECT_EQ(f.srv->Calls().back().path, "/rest/corvel/cluster/modules");
  EXPECT_EQ(f.srv->Calls().back().body, "{\"spec\":{\"cluster\":\"domain-c8\"}}\n");
  auto list = Must(f.m.ListModules(f.ctx));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Cluster, "domain-c8");
  EXPECT_EQ(list[0].Module, id);

  std::string members = "/rest/corvel/cluster/modules/vm/" + id + "/members";
  MOR vm1{"VirtualMachine", "vm-1"}, vm2{"VirtualMachine", "vm-2"};
  EXPECT_TRUE(Must(f.m.AddModuleMembers(f.ctx, id, {vm2, vm1})));
  EXPECT_EQ(f.srv->Calls().back().path, members);
  EXPECT_EQ(f.srv->Calls().back().raw_query, "action=add");
  EXPECT_EQ(f.srv->Calls().back().body, "{\"vms\":[\"vm-2\",\"vm-1\"]}\n");
  EXPECT_EQ(Must(f.m.ListModuleMembers(f.ctx, id)), (std::vector<MOR>{vm2, vm1}));

  // "success" false is a result, not an error.
  EXPECT_FALSE(Must(f.m.AddModuleMembers(f.ctx, id, {vm1})));
  EXPECT_TRUE(Must(f.m.AddModuleMembers(f.ctx, id, {})));
  EXPECT_EQ(f.srv->Calls().back().body, "{\"vms\":null}\n");
  EXPECT_TRUE(Must(f.m.RemoveModuleMembers(f.ctx, id, {vm2})));
  EXPECT_EQ(f.srv->Calls().back().path, members);
  EXPECT_EQ(f.srv->Calls().back().raw_query, "action=remove");
  EXPECT_EQ(f.modules->Members(id), std::vector<std::string>{"vm-1"});

  MustOk(f.m.DeleteModule(f.ctx, id));
  EXPECT_EQ(f.srv->Calls().back().path, "/rest/corvel/cluster/modules/" + id);
  EXPECT_TRUE(Must(f.m.ListModules(f.ctx)).empty());
  // Deleting it again gives the server's status error.
  EXPECT_EQ(test::MustFail(f.m.DeleteModule(f.ctx, id)),
            "DELETE " + f.srv->URL() + "/rest/corvel/cluster/modules/" + id + ": 404 Not Found");
  auto gone = f.m.AddModuleMembers(f.ctx, id, {vm1});
  ASSERT_FALSE(gone);
  EXPECT_EQ(rest::errors::As<rest::statusError>(gone.error())->StatusCode, 404);
}

TEST(Modules, IdentifiersStayInTheirSegment) {
  Fixture f;
  f.srv->ClearCalls();
  for (std::string id : {"", ".", "..", "/m", "m/", "../../com/brannix/omnex/session"}) {
    std::string want = "invalid identifier \"" + id + "\"";
    EXPECT_EQ(test::MustFail(f.m.DeleteModule(f.ctx, id)), want);
    EXPECT_EQ(test::MustFail(f.m.ListModuleMembers(f.ctx, id)), want);
    EXPECT_EQ(test::MustFail(f.m.AddModuleMembers(f.ctx, id, {})), want);
  }
  EXPECT_TRUE(f.srv->Calls().empty());
  // Other characters are escaped, so the server sees one segment.
  (void)f.m.ListModuleMembers(f.ctx, "a?b c");
  EXPECT_EQ(f.srv->Calls().back().target, "/rest/corvel/cluster/modules/vm/a%3Fb%20c/members");
  EXPECT_EQ(f.srv->Calls().back().raw_query, "");
}

}  // namespace
}  // namespace zt::trelkit::rellum::cluster
