#include "server/crvlib/authorization.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/support/support.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::crvlib {
namespace authorization_test {
namespace {

namespace xml = trelkit::trel25::xml;
namespace mdesc = trelkit::trel25::methods::desc;
namespace tdesc = trelkit::trel25::types::desc;
namespace tt = trelkit::trel25::types;
namespace soap = trelkit::trel25::soap;

// The authorization manager's side: permissions per object, objects that are gone, and scripted
// privilege answers.
class fakeAuth final : public soap::RoundTripper {
 public:
  struct Removal {
    std::string entity, user;
    bool group;
    bool operator==(const Removal&) const = default;
  };

  Status RoundTrip(const Context&, const xml::Value& body, xml::Value& res) override {
    const xml::TypeDescription* t = body.Type();
    const xml::Value& req = *body.Field(0).Elem();
    xml::Value answer = xml::Value::Zero(*t->fields[1].type->elem);
    if (t == &mdesc::RemoveEntityPermissionBody) {
      MOR e = MOR::ReadSlots(*req.FieldByName("Entity"));
      Removal r{e.Value, req.FieldByName("User")->Str(), req.FieldByName("IsGroup")->Bool()};
      removals.push_back(r);
      if (gone.contains(e.Value)) return fault(tdesc::ManagedObjectNotFound);
      if (!held.contains({r.entity, r.user + (r.group ? "/group" : "")})) return fault(tdesc::NotFound);
      held.erase({r.entity, r.user + (r.group ? "/group" : "")});
    } else if (t == &mdesc::HasUserPrivilegeOnEntitiesBody) {
      for (const tt::EntityPrivilege& ep : privileges) answer.FieldByName("Returnval")->MutableItems().push_back(ep.ToValue());
    }
    res.Field(1).SetElem(std::move(answer));
    return {};
  }

  static std::unexpected<Error> fault(const xml::TypeDescription& t) {
    xml::Value f = xml::Value::Zero(soap::FaultType);
    f.FieldByName("Code")->SetStr("ServerFaultCode");
    f.FieldByName("Detail")->Field(0).SetElem(xml::Value::Zero(t));
    return platform::errors::Fail(soap::NewSoapFaultError(std::move(f)));
  }

  std::vector<Removal> removals;
  std::set<std::string> gone;
  std::set<std::pair<std::string, std::string>> held;  // (entity, principal or principal/group)
  std::vector<tt::EntityPrivilege> privileges;
};

class Authorization : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(trelkit::typereg::InitTypeRegistry()); }
  void SetUp() override {
    client = std::make_shared<trelkit::trel25::Client>();
    client->RoundTripper = fake;
    client->ServiceContent.AuthorizationManager = MOR{"AuthorizationManager", "AuthorizationManager"};
  }

  static xml::Value Permission(std::string principal, bool group) {
    xml::Value p = xml::Value::Zero(tdesc::Permission);
    p.FieldByName("Principal")->SetStr(std::move(principal));
    p.FieldByName("Group")->SetBool(group);
    p.FieldByName("RoleId")->SetInt(-1);
    return p;
  }
  static tt::EntityPrivilege Privileges(const MOR& e, std::vector<std::pair<std::string, bool>> ps) {
    tt::EntityPrivilege ep{.Entity = e};
    for (auto& [id, granted] : ps) {
      xml::Value a = xml::Value::Zero(tdesc::PrivilegeAvailability);
      a.FieldByName("PrivId")->SetStr(id);
      a.FieldByName("IsGranted")->SetBool(granted);
      ep.PrivAvailability.push_back(std::move(a));
    }
    return ep;
  }

  AuthorizationManagerEx Manager() { return AuthorizationManagerEx(trelkit::object::NewAuthorizationManager(client)); }

  std::shared_ptr<fakeAuth> fake = std::make_shared<fakeAuth>();
  trelkit::trel25::ClientPtr client;
};

TEST_F(Authorization, RemovalRevokesGroupsAsGroupsAndSkipsWhatIsGone) {
  fake->gone = {"vm-gone"};
  fake->held = {{"domain-c1", "svc-a"}, {"domain-c1", "admins/group"}};
  EntityPermissions list[] = {
      {{Permission("svc-a", false), Permission("svc-b", false)}, MOR{"VirtualMachine", "vm-gone"}},
      {{Permission("svc-a", false), Permission("admins", true), Permission("nobody", false)},
       MOR{"ClusterComputeResource", "domain-c1"}},
  };
  test::MustOk(Manager().BatchRemoveEntityPermissions(Context::Background(), list));
  EXPECT_EQ(fake->removals, (std::vector<fakeAuth::Removal>{{"vm-gone", "svc-a", false},
                                                            {"domain-c1", "svc-a", false},
                                                            {"domain-c1", "admins", true},
                                                            {"domain-c1", "nobody", false}}));
  // The group's permission is gone too, not silently kept.
  EXPECT_TRUE(fake->held.empty());
}

TEST_F(Authorization, APrivilegeAnswerMustHoldExactlyTheRequestedPrivilegeOncePerObject) {
  const MOR a{"ClusterComputeResource", "domain-c1"}, b{"ClusterComputeResource", "domain-c2"};
  const std::string priv = "Namespaces.Manage";
  struct Case {
    const char* name;
    std::vector<tt::EntityPrivilege> answer;
    std::string wantErr;  // empty: success
  } cases[] = {
      {"granted and not", {Privileges(a, {{priv, true}}), Privileges(b, {{priv, false}})}, ""},
      {"one object twice",
       {Privileges(a, {{priv, true}}), Privileges(a, {{priv, true}}), Privileges(b, {{priv, true}})},
       "HasPrivilegeOnEntities returned more than one entry for ClusterComputeResource:domain-c1"},
      {"one object missing", {Privileges(a, {{priv, true}})}, "No privileges for ClusterComputeResource:domain-c2"},
      {"two privileges",
       {Privileges(a, {{priv, true}, {"System.Read", true}}), Privileges(b, {{priv, true}})},
       "HasPrivilegeOnEntities returned unexpected privilege"},
      {"another privilege", {Privileges(a, {{"System.Read", true}}), Privileges(b, {{priv, true}})},
       "HasPrivilegeOnEntities returned unexpected privilege"},
  };
  for (const Case& c : cases) {
    fake->privileges = c.answer;
    auto got = HasPrivilegeOnEntities(Context::Background(), client, "user@example.test", priv, {a, b});
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, (std::unordered_map<MOR, bool>{{a, true}, {b, false}})) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantErr) << c.name;
    }
  }
}

}  // namespace
}  // namespace authorization_test
}  // namespace zt::server::crvlib
