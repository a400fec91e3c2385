#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/authorization_manager.h"
#include "trelkit/object/extension_manager.h"
#include "trelkit/object/option_manager.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::object {
namespace managers_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace sim = ::zt::trelkit::simulator;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace peer = ::zt::test::soappeer;

types::AuthorizationRole Role(std::int32_t id, std::string name) {
  types::AuthorizationRole r;
  r.RoleId = id;
  r.Name = std::move(name);
  return r;
}

TEST(AuthorizationRoleListTest, FindsTheFirstMatchAsACopy) {
  AuthorizationRoleList list{.Roles = {Role(-1, "Admin"), Role(7, "Ops"), Role(7, "Ops-2"), Role(9, "Ops")}};
  struct Case {
    std::string name;
    std::optional<std::int32_t> id;
    std::string byName;
    std::optional<std::string> wantName;  // of the ById lookup
    std::optional<std::int32_t> wantId;   // of the ByName lookup
  } cases[] = {
      {"first of two ids and names", 7, "Ops", "Ops", 7},
      {"negative id, exact name", -1, "Admin", "Admin", -1},
      {"letter case counts", 3, "admin", std::nullopt, std::nullopt},
      {"no match", 42, "Nobody", std::nullopt, std::nullopt},
  };
  for (const Case& tc : cases) {
    std::optional<types::AuthorizationRole> byId = list.ById(*tc.id);
    EXPECT_EQ(byId ? std::optional<std::string>(byId->Name) : std::nullopt, tc.wantName) << tc.name;
    std::optional<types::AuthorizationRole> byName = list.ByName(tc.byName);
    EXPECT_EQ(byName ? std::optional<std::int32_t>(byName->RoleId) : std::nullopt, tc.wantId) << tc.name;
  }
  // The result is a copy: changing it leaves the list as it was.
  list.ByName("Ops")->Name = "changed";
  std::optional<types::AuthorizationRole> again = list.ById(7);
  ASSERT_TRUE(again);
  again->Name = "changed";
  EXPECT_EQ(list.Roles[1].Name, "Ops");
  EXPECT_FALSE(AuthorizationRoleList{}.ByName("Admin"));
  EXPECT_FALSE(AuthorizationRoleList{}.ById(-1));
}

xml::Value Permission(const MOR& entity, std::string principal, std::int32_t role, bool group = false) {
  xml::Value p = xml::Value::Zero(tdesc::Permission);
  entity.WriteSlots(p.FieldByName("Entity")->Fill());
  p.FieldByName("Principal")->SetStr(std::move(principal));
  p.FieldByName("Group")->SetBool(group);
  p.FieldByName("RoleId")->SetInt(role);
  p.FieldByName("Propagate")->SetBool(true);
  return p;
}

std::vector<std::string> Principals(const std::vector<xml::Value>& perms) {
  std::vector<std::string> out;
  for (const xml::Value& p : perms)
    out.push_back(p.FieldByName("Principal")->Str());
  std::sort(out.begin(), out.end());
  return out;
}

// The authorization and option managers against the simulator over HTTPS, logged in.
class ManagersSimTest : public sim::LoggedInTest {};

TEST_F(ManagersSimTest, RolesAreAddedUpdatedAndRemoved) {
  AuthorizationManager am = NewAuthorizationManager(client);
  EXPECT_EQ(am.Reference().Type, "AuthorizationManager");
  AuthorizationRoleList roles = test::Must(am.RoleList(Context::Background()));
  std::optional<types::AuthorizationRole> admin = roles.ByName("Admin");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->RoleId, -1);
  EXPECT_TRUE(admin->System);
  EXPECT_FALSE(roles.ByName("admin"));

  const std::vector<std::string> privs = {"Folder.Create", "Datastore.Browse"};
  std::int32_t id = test::Must(am.AddRole(Context::Background(), "zt-agent", privs));
  EXPECT_GT(id, 0);
  std::optional<types::AuthorizationRole> added = test::Must(am.RoleList(Context::Background())).ById(id);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->Name, "zt-agent");
  EXPECT_NE(std::find(added->Privilege.begin(), added->Privilege.end(), "Datastore.Browse"),
            added->Privilege.end());

  // A taken name and an unknown privilege are the server's faults, unchanged.
  Result<std::int32_t> taken = am.AddRole(Context::Background(), "zt-agent", privs);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(taken.error(), tdesc::AlreadyExists)) << taken.error().Message();
  const std::vector<std::string> unknown = {"No.Such.Privilege"};
  Result<std::int32_t> bad = am.AddRole(Context::Background(), "zt-other", unknown);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(bad.error(), tdesc::InvalidArgument)) << bad.error().Message();

  const std::vector<std::string> fewer = {"Folder.Delete"};
  test::MustOk(am.UpdateRole(Context::Background(), id, "zt-agent-2", fewer));
  AuthorizationRoleList after = test::Must(am.RoleList(Context::Background()));
  std::optional<types::AuthorizationRole> updated = after.ById(id);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->Name, "zt-agent-2");
  const std::vector<std::string>& now = updated->Privilege;
  EXPECT_NE(std::find(now.begin(), now.end(), "Folder.Delete"), now.end());
  EXPECT_EQ(std::find(now.begin(), now.end(), "Datastore.Browse"), now.end());

  test::MustOk(am.RemoveRole(Context::Background(), id, false));
  EXPECT_FALSE(test::Must(am.RoleList(Context::Background())).ById(id));
  Status again = am.RemoveRole(Context::Background(), id, false);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(again.error(), tdesc::NotFound)) << again.error().Message();
}

TEST_F(ManagersSimTest, PermissionsAreSetReadAndRemoved) {
  AuthorizationManager am = NewAuthorizationManager(client);
  const MOR dc = MakeDatacenter("dc1");
  std::int32_t role = test::Must(am.AddRole(Context::Background(), "zt-perm", std::vector<std::string>{}));
  const xml::Value perms[] = {Permission(dc, "alice", role), Permission(dc, "ops", role, true),
                              Permission(dc, "bob", -1)};
  test::MustOk(am.SetEntityPermissions(Context::Background(), dc, perms));
  const xml::Value onRoot[] = {Permission(sim::kRootFolderRef, "root-admin", -1)};
  test::MustOk(am.SetEntityPermissions(Context::Background(), sim::kRootFolderRef, onRoot));

  using Names = std::vector<std::string>;
  EXPECT_EQ(Principals(test::Must(am.RetrieveEntityPermissions(Context::Background(), dc, false))),
            (Names{"alice", "bob", "ops"}));
  EXPECT_EQ(Principals(test::Must(am.RetrieveEntityPermissions(Context::Background(), dc, true))),
            (Names{"alice", "bob", "ops", "root-admin"}));
  EXPECT_EQ(Principals(test::Must(am.RetrieveRolePermissions(Context::Background(), role))),
            (Names{"alice", "ops"}));
  EXPECT_EQ(Principals(test::Must(am.RetrieveAllPermissions(Context::Background()))),
            (Names{"alice", "bob", "ops", "root-admin"}));

  // The group flag picks which of a user and a group is removed.
  test::MustOk(am.RemoveEntityPermission(Context::Background(), dc, "ops", false));
  test::MustOk(am.RemoveEntityPermission(Context::Background(), dc, "alice", false));
  EXPECT_EQ(Principals(test::Must(am.RetrieveEntityPermissions(Context::Background(), dc, false))),
            (Names{"bob", "ops"}));

  // A record of another kind is refused before anything is sent.
  const xml::Value wrong[] = {xml::Value::Zero(tdesc::OptionValue)};
  Status refused = am.SetEntityPermissions(Context::Background(), dc, wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("is not a Permission"), std::string::npos)
      << refused.error().Message();
  EXPECT_EQ(Principals(test::Must(am.RetrieveEntityPermissions(Context::Background(), dc, false))),
            (Names{"bob", "ops"}));

  // An entity that is gone: the server's fault, for the caller to tell apart.
  Result<std::vector<xml::Value>> gone =
      am.RetrieveEntityPermissions(Context::Background(), MOR{"Datacenter", "datacenter-gone"}, false);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

TEST_F(ManagersSimTest, PrivilegeChecksAnswerPerEntityAndPrivilege) {
  AuthorizationManager am = NewAuthorizationManager(client);
  const MOR dc = MakeDatacenter("dc1");
  const MOR entities[] = {dc, sim::kRootFolderRef};
  const std::vector<std::string> privs = {"System.View", "Folder.Create"};

  std::vector<types::EntityPrivilege> has =
      test::Must(am.HasUserPrivilegeOnEntities(Context::Background(), entities, "alice", privs));
  ASSERT_EQ(has.size(), 2u);
  EXPECT_EQ(has[0].Entity, dc);
  EXPECT_EQ(has[1].Entity, sim::kRootFolderRef);
  ASSERT_EQ(has[0].PrivAvailability.size(), 2u);
  EXPECT_EQ(has[0].PrivAvailability[1].FieldByName("PrivId")->Str(), "Folder.Create");
  EXPECT_TRUE(has[0].PrivAvailability[1].FieldByName("IsGranted")->Bool());

  std::vector<bool> one = test::Must(am.HasPrivilegeOnEntity(Context::Background(), dc, "session-1", privs));
  EXPECT_EQ(one, (std::vector<bool>{true, true}));

  std::vector<xml::Value> fetched =
      test::Must(am.FetchUserPrivilegeOnEntities(Context::Background(), entities, "alice"));
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(MOR::ReadSlots(*fetched[0].FieldByName("Entity")), dc);
  EXPECT_FALSE(fetched[0].FieldByName("Privileges")->Items().empty());
}

TEST_F(ManagersSimTest, OptionsAreQueriedByKeyOrPrefixAndUpdated) {
  ASSERT_TRUE(client->ServiceContent.Setting);
  OptionManager om = NewOptionManager(client, *client->ServiceContent.Setting);
  auto option = [](std::string key, xml::Value value) {
    xml::Value ov = xml::Value::Zero(tdesc::OptionValue);
    ov.FieldByName("Key")->SetStr(std::move(key));
    ov.FieldByName("Value")->SetElem(std::move(value));
    return ov;
  };
  const xml::Value changed[] = {
      option("zt.agent.url", xml::Value::OfStr(xml::stringType, "https://a.example")),
      option("zt.agent.port", xml::Value::OfInt(xml::int32Type, 8443))};
  test::MustOk(om.Update(Context::Background(), changed));

  std::vector<xml::Value> exact = test::Must(om.Query(Context::Background(), "zt.agent.url"));
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_TRUE(types::IsExactly(exact[0], tdesc::OptionValue));
  EXPECT_EQ(exact[0].FieldByName("Key")->Str(), "zt.agent.url");
  const xml::Value* held = exact[0].FieldByName("Value")->Elem();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Str(), "https://a.example");

  std::vector<xml::Value> prefix = test::Must(om.Query(Context::Background(), "zt.agent."));
  ASSERT_EQ(prefix.size(), 2u);
  EXPECT_EQ(prefix[1].FieldByName("Key")->Str(), "zt.agent.port");
  EXPECT_GT(test::Must(om.Query(Context::Background(), "")).size(), 2u);

  // A name the server does not know is its fault, unchanged.
  Result<std::vector<xml::Value>> none = om.Query(Context::Background(), "zt.nothing.");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(none.error(), tdesc::InvalidName)) << none.error().Message();
  const xml::Value notOption[] = {xml::Value::Zero(tdesc::Permission)};
  EXPECT_FALSE(om.Update(Context::Background(), notOption).has_value());
}

// What the simulator does not serve (the extension manager, the method switch) and exact request
// bodies, from the scripted SOAP peer.
class ManagersPeerTest : public peertest::WrapperPeerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    WrapperPeerTest::SetUp();
  }
};

TEST_F(ManagersPeerTest, MethodSwitchSendsItsOwnBodiesInTheInternalNamespace) {
  AuthorizationManager am(c, MOR{"AuthorizationManager", "AuthorizationManager"});
  const MOR entities[] = {{"VirtualMachine", "vm-1"}, {"Folder", "group-v3"}};
  const DisabledMethodRequest methods[] = {{"Destroy_Task", "busy"}, {"PowerOffVM_Task", "busy"}};
  Answer("DisableMethods");
  test::MustOk(am.DisableMethods(Context::Background(), entities, methods, "zt-service"));
  std::string body = LastBody();
  EXPECT_NE(body.find("<DisableMethods xmlns=\"urn:internaltrel25\"><_this type=\"AuthorizationManager\">"
                      "AuthorizationManager</_this><entity type=\"VirtualMachine\">vm-1</entity>"
                      "<entity type=\"Folder\">group-v3</entity><method><method>Destroy_Task</method>"
                      "<reasonId>busy</reasonId></method>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<sourceId>zt-service</sourceId></DisableMethods>"), std::string::npos) << body;
  EXPECT_EQ(body.find("sessionScope"), std::string::npos) << body;

  // The answer's content is not read: one in the internal namespace, with content, is as good.
  peer_->Expect(
      peer::Call("EnableMethods", peer::SoapReply("<EnableMethodsResponse xmlns=\"urn:internaltrel25\">"
                                                  "<returnval>x</returnval></EnableMethodsResponse>")));
  const std::vector<std::string> names = {"Destroy_Task", "PowerOffVM_Task"};
  test::MustOk(am.EnableMethods(Context::Background(), entities, names, "zt-service"));
  body = LastBody();
  EXPECT_NE(body.find("<EnableMethods xmlns=\"urn:internaltrel25\">"), std::string::npos) << body;
  EXPECT_NE(
      body.find(
          "<method>Destroy_Task</method><method>PowerOffVM_Task</method><sourceId>zt-service</sourceId>"),
      std::string::npos)
      << body;

  // A fault is the SOAP layer's fault error.
  peer_->Expect(
      peer::Call("DisableMethods",
                 peer::FaultReply({.string = "gone",
                                   .detail = peer::FaultDetail("ManagedObjectNotFound",
                                                               "<obj type=\"VirtualMachine\">vm-1</obj>")})));
  Status gone = am.DisableMethods(Context::Background(), entities, methods, "zt-service");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

TEST_F(ManagersPeerTest, AddRoleAndListsOfEmptyAnswers) {
  AuthorizationManager am(c, MOR{"AuthorizationManager", "AuthorizationManager"});
  AnswerWith("AddAuthorizationRole", "<returnval>12</returnval>");
  const std::vector<std::string> privs = {"System.View"};
  EXPECT_EQ(test::Must(am.AddRole(Context::Background(), "r", privs)), 12);
  EXPECT_NE(LastBody().find("<name>r</name><privIds>System.View</privIds>"), std::string::npos) << LastBody();

  Answer("RetrieveAllPermissions");
  EXPECT_TRUE(test::Must(am.RetrieveAllPermissions(Context::Background())).empty());
  Answer("FetchUserPrivilegeOnEntities");
  EXPECT_TRUE(test::Must(am.FetchUserPrivilegeOnEntities(Context::Background(), {}, "u")).empty());
  Answer("RetrieveProperties");
  EXPECT_TRUE(test::Must(am.RoleList(Context::Background())).Roles.empty());
}

TEST_F(ManagersPeerTest, OptionQueriesLeaveAnEmptyNameOut) {
  OptionManager om = NewOptionManager(c, MOR{"OptionManager", "HostAgentSettings"});
  Answer("QueryOptions");
  EXPECT_TRUE(test::Must(om.Query(Context::Background(), "")).empty());
  EXPECT_NE(LastBody().find("<_this type=\"OptionManager\">HostAgentSettings</_this></QueryOptions>"),
            std::string::npos)
      << LastBody();
  AnswerWith("QueryOptions",
             "<returnval xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"OptionValue\">"
             "<key>Config.HostAgent.log.level</key><value xsi:type=\"xsd:string\">info</value></returnval>");
  std::vector<xml::Value> got = test::Must(om.Query(Context::Background(), "Config.HostAgent."));
  EXPECT_NE(LastBody().find("<name>Config.HostAgent.</name>"), std::string::npos) << LastBody();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].FieldByName("Key")->Str(), "Config.HostAgent.log.level");
}

TEST_F(ManagersPeerTest, ExtensionsAreFoundListedAndRegistered) {
  ExtensionManager em(c, MOR{"ExtensionManager", "ExtensionManager"});
  // An unknown key: no extension and no error.
  Answer("FindExtension");
  EXPECT_FALSE(test::Must(em.Find(Context::Background(), "com.example.none")));
  EXPECT_NE(LastBody().find("<_this type=\"ExtensionManager\">ExtensionManager</_this>"
                            "<extensionKey>com.example.none</extensionKey>"),
            std::string::npos)
      << LastBody();

  AnswerWith("FindExtension",
             "<returnval><description><label>Agent</label><summary>The agent</summary></description>"
             "<key>com.example.agent</key><company>Example</company><version>1.2</version>"
             "<lastHeartbeatTime>2024-03-05T14:07:09Z</lastHeartbeatTime></returnval>");
  std::optional<types::Extension> found = test::Must(em.Find(Context::Background(), "com.example.agent"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Key, "com.example.agent");
  EXPECT_EQ(found->Version, "1.2");

  AnswerWith(
      "RetrieveProperties",
      "<returnval><obj type=\"ExtensionManager\">ExtensionManager</obj><propSet><name>extensionList</name>"
      "<val xsi:type=\"ArrayOfExtension\"><Extension xsi:type=\"Extension\"><description><label>A</label>"
      "<summary>a</summary></description><key>k1</key><version>1</version>"
      "<lastHeartbeatTime>2024-03-05T14:07:09Z</lastHeartbeatTime></Extension>"
      "<Extension xsi:type=\"Extension\"><description><label>B</label><summary>b</summary></description>"
      "<key>k2</key><version>2</version><lastHeartbeatTime>2024-03-05T14:07:09Z</lastHeartbeatTime>"
      "</Extension></val></propSet></returnval>");
  std::vector<types::Extension> list = test::Must(em.List(Context::Background()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Key, "k2");
  EXPECT_NE(LastBody().find("<pathSet>extensionList</pathSet>"), std::string::npos) << LastBody();

  types::Extension ext = *found;
  ext.Version = "1.3";
  Answer("RegisterExtension");
  test::MustOk(em.Register(Context::Background(), ext));
  EXPECT_NE(
      LastBody().find("<_this type=\"ExtensionManager\">ExtensionManager</_this><extension><description "),
      std::string::npos)
      << LastBody();
  EXPECT_NE(LastBody().find("<label>Agent</label><summary>The agent</summary></description>"
                            "<key>com.example.agent</key>"),
            std::string::npos)
      << LastBody();
  Answer("UpdateExtension");
  test::MustOk(em.Update(Context::Background(), ext));
  EXPECT_NE(LastBody().find("<version>1.3</version>"), std::string::npos) << LastBody();
  Answer("SetExtensionCertificate");
  test::MustOk(em.SetCertificate(Context::Background(), "com.example.agent", "-----BEGIN CERTIFICATE-----"));
  EXPECT_NE(LastBody().find(
                "<extensionKey>com.example.agent</extensionKey><certificatePem>-----BEGIN CERTIFICATE-----"
                "</certificatePem>"),
            std::string::npos)
      << LastBody();

  peer_->Expect(
      peer::Call("UnregisterExtension",
                 peer::FaultReply({.string = "not found", .detail = peer::FaultDetail("NotFound", "")})));
  Status st = em.Unregister(Context::Background(), "com.example.agent");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(st.error(), tdesc::NotFound)) << st.error().Message();
}

}  // namespace
}  // namespace managers_test
}  // namespace zt::trelkit::object
