#include "server/crvlib/lookups.h"

#include <gtest/gtest.h>

#include "server/crvlib/authorization.h"
#include "server/crvlib/client.h"
#include "testing/support/support.h"
#include "trelkit/object/network.h"
#include "trelkit/simulator/inventory_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::crvlib {
namespace lookups_test {
namespace {

namespace sim = trelkit::simulator;
namespace xml = trelkit::trel25::xml;
namespace mo = trelkit::trel25::mo;

class Lookups : public sim::invtest::InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = client;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(client);
    c = std::make_shared<TrelxClient>(top);
  }

  static std::string NameOf(const xml::Value& entity) { return entity.FieldByName("Name")->Str(); }

  std::shared_ptr<TrelxClient> c;
  Context ctx = Context::Background();
};

TEST_F(Lookups, DatacenterAboveAnObject) {
  xml::Value dc = test::Must(c->GetDatacenter(ctx, inv->dc));
  EXPECT_EQ(NameOf(dc), "dc");
  EXPECT_EQ(MOR::ReadSlots(*dc.FieldByName("Parent")->Elem()), sim::kRootFolderRef);
  for (const MOR& below : {inv->cl, inv->vmD, inv->rp}) {
    xml::Value up = test::Must(c->GetDatacenter(ctx, below));
    EXPECT_EQ(NameOf(up), "dc") << below.String();
    EXPECT_EQ(mo::Reference(up), inv->dc) << below.String();
  }
  // Nothing above: an error, not an endless walk.
  auto none = c->GetDatacenter(ctx, inv->vmA);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no datacenter above " + inv->vmA.String());
}

TEST_F(Lookups, PathsFoldersAndPools) {
  EXPECT_EQ(test::Must(c->GetPathForObject(ctx, inv->cl)), "/dc/host/cl");
  EXPECT_EQ(test::Must(c->GetRootResourcePool(ctx, "/dc/host/cl")), inv->rp);
  EXPECT_EQ(test::Must(c->FindFolder(ctx, "vm", inv->dc)), inv->vmFolder);
  // A caller's name is a name, never a pattern.
  EXPECT_FALSE(c->FindFolder(ctx, "v*", inv->dc));
  EXPECT_FALSE(c->FindFolder(ctx, "[v]m", inv->dc));
  EXPECT_EQ(EscapeFinderPattern("a*b?[c]\\d"), "a\\*b\\?\\[c\\]\\\\d");
}

TEST_F(Lookups, ExistenceClustersAndVMs) {
  EXPECT_TRUE(test::Must(c->EntityExists(ctx, inv->vmA)));
  EXPECT_FALSE(test::Must(c->EntityExists(ctx, MOR{"VirtualMachine", "vm-gone"})));

  EXPECT_EQ(test::Must(c->ListAllClusters(ctx)), std::vector<MOR>{inv->cl});
  std::vector<std::string> ps{"name"};
  auto clusters = test::Must(c->GetAllClusterComputeMO(ctx, ps));
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(mo::Reference(clusters[0]), inv->cl);
  EXPECT_EQ(NameOf(*mo::GetManagedEntity(clusters[0])), "cl");
  // A cancelled call fails at the view's creation, so no view is left behind.
  auto [cancelled, cancel] = platform::context::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(c->ListAllClusters(cancelled));

  auto vm = test::Must(c->FindVMWithInstanceID(ctx, "no-such-uuid"));
  EXPECT_FALSE(vm.has_value());
}

TEST_F(Lookups, DatastoresSortByFreeSpaceMostFirst) {
  DatastoreSpaceSorter s;
  for (std::int64_t free : {10, 30, 20}) {
    xml::Value ds = xml::Value::Zero(mo::desc::Datastore);
    trelkit::trel25::types::DatastoreSummary sum{.Name = "ds" + std::to_string(free), .FreeSpace = free};
    test::MustOk(sum.AssignTo(*ds.FieldByName("Summary")));
    s.Datastores.push_back(std::move(ds));
  }
  s.Sort();
  std::vector<std::string> names;
  for (const xml::Value& ds : s.Datastores) names.push_back(ds.FieldByName("Summary")->FieldByName("Name")->Str());
  EXPECT_EQ(names, (std::vector<std::string>{"ds30", "ds20", "ds10"}));
}

TEST_F(Lookups, Getters) {
  struct Case {
    std::string type;
    bool opaque, portgroup;
  } cases[] = {{"OpaqueNetwork", true, false},
               {"DistributedVirtualPortgroup", false, true},
               {"Network", false, false},
               {"Bogus", false, false},
               {"", false, false}};
  for (const Case& k : cases) {
    auto n = c->GetNetworkReference(MOR{k.type, "net-1"});
    EXPECT_EQ(std::dynamic_pointer_cast<trelkit::object::OpaqueNetwork>(n) != nullptr, k.opaque) << k.type;
    EXPECT_EQ(std::dynamic_pointer_cast<trelkit::object::DistributedVirtualPortgroup>(n) != nullptr, k.portgroup)
        << k.type;
    EXPECT_NE(std::dynamic_pointer_cast<trelkit::object::Common>(n), nullptr) << k.type;
  }
  EXPECT_EQ(c->GetCRVUUID(), client->ServiceContent.About.InstanceUuid);
  EXPECT_EQ(&c->GetServiceContent(), &client->ServiceContent);
  EXPECT_EQ(c->GetTaskManagerMoref(), client->ServiceContent.TaskManager);

  auto vm = c->GetNewDatastore(MOR{"Datastore", "no-such"});
  EXPECT_EQ(vm->Name(), "");
  EXPECT_FALSE(vm->ObjectName(ctx));  // a missing object fails only when asked

  auto task = c->NewTask(MOR{"Task", "task-1"});
  EXPECT_EQ(task->Reference(), (MOR{"Task", "task-1"}));

  client->ServiceContent.ExtensionManager.reset();
  auto em = c->GetExtensionManager();
  ASSERT_FALSE(em);
  EXPECT_EQ(em.error().Message(), "product/version specific feature not supported by target");
}

TEST_F(Lookups, Roles) {
  AuthorizationManagerEx am(*c->GetAuthorizationManager(ctx));
  std::vector<std::string> privs{"System.Read", "VirtualMachine.Interact.PowerOn"};
  std::int32_t id = test::Must(am.AddCustomRole(ctx, "ZeltorVMOperator", privs));
  EXPECT_EQ(test::Must(am.GetRoleIDByName(ctx, "ZeltorVMOperator")), id);
  auto other = am.GetRoleIDByName(ctx, "zeltorvmoperator");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Message(), "role zeltorvmoperator was not found");
}

// A collector that answers in pages: tokens "t1", "t2", then the last page.
class pagedCollector final : public trelkit::trel25::soap::RoundTripper {
 public:
  Status RoundTrip(const Context&, const xml::Value& body, xml::Value& res) override {
    namespace mdesc = trelkit::trel25::methods::desc;
    const xml::TypeDescription* t = body.Type();
    const xml::Value& req = *body.Field(0).Elem();
    xml::Value answer = xml::Value::Zero(*t->fields[1].type->elem);
    std::string token;
    if (t == &mdesc::RetrievePropertiesExBody) {
      thisRefs.push_back(MOR::ReadSlots(*req.FieldByName("This")));
      if (empty) {
        res.Field(1).SetElem(std::move(answer));
        return {};
      }
    } else {
      token = req.FieldByName("Token")->Str();
      tokens.push_back(token);
    }
    int page = token.empty() ? 1 : token == "t1" ? 2 : 3;
    trelkit::trel25::types::RetrieveResult rr{.Token = page < 3 ? "t" + std::to_string(page) : ""};
    for (int i = 0; i < 2; ++i) {
      rr.Objects.push_back({.Obj = MOR{"VirtualMachine", "vm-" + std::to_string(page) + std::to_string(i)}});
    }
    xml::Value* rv = answer.FieldByName("Returnval");
    if (rv->kind() == xml::Kind::kPtr) {
      rv->SetElem(rr.ToValue());
    } else {
      *rv = rr.ToValue();
    }
    res.Field(1).SetElem(std::move(answer));
    return {};
  }
  bool empty = false;
  std::vector<MOR> thisRefs;
  std::vector<std::string> tokens;
};

TEST(RetrievePropertiesEx, FollowsTheTokenToTheLastPage) {
  ASSERT_TRUE(trelkit::typereg::InitTypeRegistry());
  auto fake = std::make_shared<pagedCollector>();
  auto mc = std::make_shared<trelkit::trel25::Client>();
  mc->RoundTripper = fake;
  mc->ServiceContent.PropertyCollector = MOR{"PropertyCollector", "propertyCollector"};
  auto top = std::make_shared<trelkit::Client>();
  top->Client = mc;
  TrelxClient c(top);
  trelkit::trel25::types::RetrievePropertiesEx req;
  auto all = test::Must(c.RetrievePropertiesEx(Context::Background(), req));
  std::vector<std::string> ids;
  for (const auto& o : all) ids.push_back(o.Obj.Value);
  EXPECT_EQ(ids, (std::vector<std::string>{"vm-10", "vm-11", "vm-20", "vm-21", "vm-30", "vm-31"}));
  EXPECT_EQ(fake->tokens, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(req.This, mc->ServiceContent.PropertyCollector);

  fake->empty = true;
  EXPECT_TRUE(test::Must(c.RetrievePropertiesEx(Context::Background(), req)).empty());
}

}  // namespace
}  // namespace lookups_test
}  // namespace zt::server::crvlib
