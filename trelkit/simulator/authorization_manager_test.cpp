#include "trelkit/simulator/authorization_manager.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace authorization_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Strings = std::vector<std::string>;

class AuthorizationTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    am = std::dynamic_pointer_cast<AuthorizationManager>(Map().Manager("AuthorizationManager"));
    ASSERT_TRUE(am);
  }

  Result<int64_t> AddRole(std::string name, Strings privs) {
    xml::Value req = Request(tdesc::AddAuthorizationRole, am->Reference());
    req.FieldByName("Name")->SetStr(std::move(name));
    SetTextList(req, "PrivIds", privs);
    ZT_TRY(xml::Value res, Call(mdesc::AddAuthorizationRoleBody, req));
    return res.FieldByName("Returnval")->Int();
  }

  Status UpdateRole(int64_t id, std::string name, Strings privs) {
    xml::Value req = Request(tdesc::UpdateAuthorizationRole, am->Reference());
    req.FieldByName("RoleId")->SetInt(id);
    req.FieldByName("NewName")->SetStr(std::move(name));
    SetTextList(req, "PrivIds", privs);
    auto res = Call(mdesc::UpdateAuthorizationRoleBody, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  Status RemoveRole(int64_t id) {
    xml::Value req = Request(tdesc::RemoveAuthorizationRole, am->Reference());
    req.FieldByName("RoleId")->SetInt(id);
    req.FieldByName("FailIfUsed")->SetBool(true);
    auto res = Call(mdesc::RemoveAuthorizationRoleBody, req);
    if (!res) return std::unexpected(res.error());
    return {};
  }

  // The stored role of that id (no value when there is none).
  xml::Value Role(int64_t id) const {
    for (const xml::Value& r : Field(am->Mo(), "RoleList")->Items()) {
      if (Field(r, "RoleId")->Int() == id) return r;
    }
    return {};
  }

  static xml::Value Perm(std::string principal, bool group, int32_t role, bool propagate) {
    xml::Value p = xml::Value::Zero(tdesc::Permission);
    p.FieldByName("Principal")->SetStr(std::move(principal));
    p.FieldByName("Group")->SetBool(group);
    p.FieldByName("RoleId")->SetInt(role);
    p.FieldByName("Propagate")->SetBool(propagate);
    return p;
  }

  void SetPerms(const MOR& entity, std::vector<xml::Value> perms) {
    xml::Value req = Request(tdesc::SetEntityPermissions, am->Reference());
    SetRefField(req, "Entity", entity);
    req.FieldByName("Permission")->MutableItems() = std::move(perms);
    test::Must(Call(mdesc::SetEntityPermissionsBody, req));
  }

  // The principals of a permission list answer.
  static Strings Principals(const xml::Value& res) {
    Strings out;
    for (const xml::Value& p : res.FieldByName("Returnval")->Items()) out.push_back(Text(p, "Principal"));
    return out;
  }

  Result<xml::Value> EntityPerms(const MOR& entity, bool inherited) {
    xml::Value req = Request(tdesc::RetrieveEntityPermissions, am->Reference());
    SetRefField(req, "Entity", entity);
    req.FieldByName("Inherited")->SetBool(inherited);
    return Call(mdesc::RetrieveEntityPermissionsBody, req);
  }

  std::shared_ptr<AuthorizationManager> am;
};

TEST_F(AuthorizationTest, NewRolesGetTheirPrivilegesFollowedByTheSystemOnes) {
  ASSERT_EQ(am->system, (Strings{"System.Anonymous", "System.View", "System.Read"}));
  struct Case {
    Strings requested, want;
  };
  const Case cases[] = {
      {{"Folder.Create"}, {"Folder.Create", "System.Anonymous", "System.View", "System.Read"}},
      {{"System.View", "Folder.Create"}, {"System.View", "Folder.Create", "System.Anonymous", "System.Read"}},
      {{"Folder.Create", "Folder.Create"}, {"Folder.Create", "Folder.Create", "System.Anonymous", "System.View", "System.Read"}},
      {{}, {"System.Anonymous", "System.View", "System.Read"}},
  };
  int64_t last = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    int64_t id = test::Must(AddRole("role" + std::to_string(i), cases[i].requested));
    if (i > 0) {
      EXPECT_EQ(id, last + 1);  // consecutive ids
    }
    last = id;
    xml::Value r = Role(id);
    ASSERT_TRUE(r.IsValid());
    EXPECT_EQ(TextList(r, "Privilege"), cases[i].want);
    EXPECT_FALSE(Field(r, "System")->Bool());
    EXPECT_EQ(Text(HeldOf(*Field(r, "Info")), "Label"), "role" + std::to_string(i));
    EXPECT_EQ(Text(HeldOf(*Field(r, "Info")), "Summary"), "role" + std::to_string(i));
  }

  // A system privilege without the "System." prefix is appended even when named.
  am->system = {"System.View", "Global.Settings"};
  int64_t id = test::Must(AddRole("twice", {"Global.Settings"}));
  EXPECT_EQ(TextList(Role(id), "Privilege"), (Strings{"Global.Settings", "System.View", "Global.Settings"}));
}

TEST_F(AuthorizationTest, RefusedRoleChangesLeaveEverythingAsItWas) {
  int64_t a = test::Must(AddRole("a", {"Folder.Create"}));
  int64_t b = test::Must(AddRole("b", {}));
  size_t roles = Field(am->Mo(), "RoleList")->Items().size();
  int32_t next = am->nextID;

  auto dup = AddRole("a", {"Folder.Delete"});
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(dup.error(), tdesc::AlreadyExists)) << dup.error().Message();
  EXPECT_EQ(Text(FaultOf(dup.error()), "Name"), "");
  auto unknown = AddRole("c", {"Folder.Create", "No.Such"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(unknown.error(), tdesc::InvalidArgument));
  EXPECT_EQ(Text(FaultOf(unknown.error()), "InvalidProperty"), "privIds");
  EXPECT_EQ(Field(am->Mo(), "RoleList")->Items().size(), roles);
  EXPECT_EQ(am->nextID, next);

  struct Case {
    std::string name;
    int64_t id;
    std::string newName;
    Strings privs;
    const xml::TypeDescription* fault;
  };
  const Case refused[] = {
      {"another role's name", a, "b", {}, &tdesc::AlreadyExists},
      // The name check comes first: an unknown id with a taken name is AlreadyExists.
      {"unknown id, taken name", 999, "b", {}, &tdesc::AlreadyExists},
      {"unknown id", 999, "free", {}, &tdesc::NotFound},
      {"unknown privilege", a, "a2", {"No.Such"}, &tdesc::InvalidArgument},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Status st = UpdateRole(c.id, c.newName, c.privs);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(trel25::soap::IsFault(st.error(), *c.fault)) << st.error().Message();
  }
  EXPECT_EQ(Text(Role(a), "Name"), "a");
  EXPECT_EQ(TextList(Role(a), "Privilege"), (Strings{"Folder.Create", "System.Anonymous", "System.View", "System.Read"}));

  // Its own name and no privileges: nothing changes.
  test::MustOk(UpdateRole(a, "a", {}));
  EXPECT_EQ(TextList(Role(a), "Privilege"), (Strings{"Folder.Create", "System.Anonymous", "System.View", "System.Read"}));
  // New privileges and name; info and the system flag stay.
  test::MustOk(UpdateRole(a, "a2", {"Folder.Delete"}));
  EXPECT_EQ(Text(Role(a), "Name"), "a2");
  EXPECT_EQ(Text(HeldOf(*Field(Role(a), "Info")), "Label"), "a");
  EXPECT_EQ(TextList(Role(a), "Privilege"), (Strings{"Folder.Delete", "System.Anonymous", "System.View", "System.Read"}));

  // Removal: built-in roles too; an id is never given twice.
  test::MustOk(RemoveRole(b));
  EXPECT_FALSE(Role(b).IsValid());
  Status again = RemoveRole(b);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(again.error(), tdesc::NotFound));
  test::MustOk(RemoveRole(-2));
  EXPECT_FALSE(Role(-2).IsValid());
  EXPECT_EQ(test::Must(AddRole("b", {})), b + 1);
}

TEST_F(AuthorizationTest, PermissionsPerEntityAndInherited) {
  auto ctx = Context::New();
  auto child = Folder::New("child", {"Folder"});
  folderPutChild(*ctx, *Map().Get(kRootFolderRef), child);
  auto grandchild = Folder::New("grandchild", {"Folder"});
  folderPutChild(*ctx, *child, grandchild);

  SetPerms(kRootFolderRef, {Perm("root-user", false, -1, false)});
  SetPerms(child->Reference(), {Perm("c1", false, -2, true), Perm("c2", true, -1, false)});
  SetPerms(grandchild->Reference(), {Perm("g", false, -2, false)});

  EXPECT_EQ(Principals(test::Must(EntityPerms(grandchild->Reference(), false))), Strings{"g"});
  EXPECT_EQ(Principals(test::Must(EntityPerms(grandchild->Reference(), true))), (Strings{"g", "c1", "c2", "root-user"}));
  EXPECT_EQ(Principals(test::Must(EntityPerms(kRootFolderRef, true))), Strings{"root-user"});
  auto missing = EntityPerms(MOR{"Folder", "group-nope"}, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(missing.error(), tdesc::ManagedObjectNotFound)) << missing.error().Message();

  xml::Value all = test::Must(Call(mdesc::RetrieveAllPermissionsBody, Request(tdesc::RetrieveAllPermissions, am->Reference())));
  Strings principals = Principals(all);
  std::sort(principals.begin(), principals.end());
  EXPECT_EQ(principals, (Strings{"c1", "c2", "g", "root-user"}));
  xml::Value byRole = Request(tdesc::RetrieveRolePermissions, am->Reference());
  byRole.FieldByName("RoleId")->SetInt(-2);
  principals = Principals(test::Must(Call(mdesc::RetrieveRolePermissionsBody, byRole)));
  std::sort(principals.begin(), principals.end());
  EXPECT_EQ(principals, (Strings{"c1", "g"}));

  // Removal matches principal and group flag; it always succeeds.
  auto remove = [&](const MOR& entity, std::string user, bool group) {
    xml::Value req = Request(tdesc::RemoveEntityPermission, am->Reference());
    SetRefField(req, "Entity", entity);
    req.FieldByName("User")->SetStr(std::move(user));
    req.FieldByName("IsGroup")->SetBool(group);
    test::Must(Call(mdesc::RemoveEntityPermissionBody, req));
  };
  remove(child->Reference(), "c2", false);  // c2 is a group
  EXPECT_EQ(Principals(test::Must(EntityPerms(child->Reference(), false))), (Strings{"c1", "c2"}));
  remove(child->Reference(), "c2", true);
  EXPECT_EQ(Principals(test::Must(EntityPerms(child->Reference(), false))), Strings{"c1"});
  remove(MOR{"Folder", "group-never-set"}, "x", false);

  // Setting replaces the list; an empty one empties it.
  SetPerms(child->Reference(), {});
  EXPECT_EQ(Principals(test::Must(EntityPerms(grandchild->Reference(), true))), (Strings{"g", "root-user"}));
}

TEST_F(AuthorizationTest, PrivilegeQueriesGrantEverything) {
  const std::vector<MOR> entities = {kRootFolderRef, MOR{"VirtualMachine", "vm-1"}};
  const Strings privs = {"System.Read", "Folder.Create", "Not.Even.Known"};

  xml::Value onEntities = Request(tdesc::HasPrivilegeOnEntities, am->Reference());
  SetRefList(onEntities, "Entity", entities);
  SetTextList(onEntities, "PrivId", privs);
  xml::Value userOnEntities = Request(tdesc::HasUserPrivilegeOnEntities, am->Reference());
  SetRefList(userOnEntities, "Entities", entities);
  userOnEntities.FieldByName("UserName")->SetStr("someone");
  SetTextList(userOnEntities, "PrivId", privs);
  for (auto [body, req] : {std::pair{&mdesc::HasPrivilegeOnEntitiesBody, &onEntities},
                           std::pair{&mdesc::HasUserPrivilegeOnEntitiesBody, &userOnEntities}}) {
    xml::Value res = test::Must(Call(*body, *req));
    const auto& list = res.FieldByName("Returnval")->Items();
    ASSERT_EQ(list.size(), entities.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(RefField(list[i], "Entity"), entities[i]);
      const auto& avail = Field(list[i], "PrivAvailability")->Items();
      ASSERT_EQ(avail.size(), privs.size());
      for (size_t j = 0; j < avail.size(); ++j) {
        EXPECT_EQ(Text(avail[j], "PrivId"), privs[j]);
        EXPECT_TRUE(Field(avail[j], "IsGranted")->Bool());
      }
    }
  }

  xml::Value onEntity = Request(tdesc::HasPrivilegeOnEntity, am->Reference());
  SetRefField(onEntity, "Entity", kRootFolderRef);
  SetTextList(onEntity, "PrivId", privs);
  xml::Value flags = test::Must(Call(mdesc::HasPrivilegeOnEntityBody, onEntity));
  ASSERT_EQ(flags.FieldByName("Returnval")->Items().size(), 3u);
  for (const xml::Value& f : flags.FieldByName("Returnval")->Items()) EXPECT_TRUE(f.Bool());

  // A user's privileges are the Admin role's: every known privilege.
  xml::Value fetch = Request(tdesc::FetchUserPrivilegeOnEntities, am->Reference());
  SetRefList(fetch, "Entities", entities);
  xml::Value res = test::Must(Call(mdesc::FetchUserPrivilegeOnEntitiesBody, fetch));
  const auto& list = res.FieldByName("Returnval")->Items();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(RefField(list[1], "Entity"), entities[1]);
  Strings admin = TextList(list[1], "Privileges");
  EXPECT_EQ(admin.size(), am->privileges.size());
  EXPECT_EQ(admin, TextList(Role(-1), "Privilege"));
  EXPECT_EQ(Field(am->Mo(), "PrivilegeList")->Items().size(), am->privileges.size());
}

}  // namespace
}  // namespace authorization_manager_test
}  // namespace zt::trelkit::simulator
