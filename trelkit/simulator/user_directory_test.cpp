#include "trelkit/simulator/user_directory.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace user_directory_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Strings = std::vector<std::string>;

// "u:" or "g:" and the principal of each account found.
Strings Found(const std::vector<UserDirectory::Account>& accounts) {
  Strings out;
  for (const auto& a : accounts) out.push_back((a.group ? "g:" : "u:") + a.principal);
  return out;
}

TEST(UserDirectorySearch, KindsMatchingAndOrder) {
  ASSERT_TRUE(typereg::InitTypeRegistry());
  Init();
  UserDirectory d(xml::Value::Zero(*MirrorType("UserDirectory")));
  for (std::string_view u : {"alice-Ops", "dev-ops", "both"}) d.addUser(u);
  d.add("both", true);
  d.add("OPS", true);
  struct Case {
    std::string name, text;
    bool exact, users, groups;
    Strings want;
  };
  const Case cases[] = {
      {"nothing sought", "", false, false, false, {}},
      {"empty text matches all", "", false, true, true, {"u:alice-Ops", "u:dev-ops", "u:both", "g:both", "g:OPS"}},
      {"any case inside", "ops", false, true, false, {"u:alice-Ops", "u:dev-ops"}},
      {"upper-case text", "OPS", false, true, true, {"u:alice-Ops", "u:dev-ops", "g:OPS"}},
      {"exact finds no part", "ops", true, true, true, {}},
      {"exact is case-sensitive", "Ops", true, true, true, {}},
      {"exact, both kinds", "both", true, true, true, {"u:both", "g:both"}},
      {"groups only", "both", true, false, true, {"g:both"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Found(d.search(c.users, c.groups, UserDirectory::compareFunc(c.text, c.exact))), c.want);
  }
  // Removing the user keeps the group of the same principal; a missing one is no error.
  d.removeUser("both");
  d.removeUser("nobody");
  d.remove("OPS", false);
  EXPECT_EQ(Found(d.userGroup()), (Strings{"u:alice-Ops", "u:dev-ops", "g:both", "g:OPS"}));
  EXPECT_EQ(d.userGroup()[0].fullName, "alice-Ops");
}

using UserDirectoryTest = LoggedInTest;

TEST_F(UserDirectoryTest, RetrieveUserGroupsAnswersTypedAccounts) {
  auto dir = std::dynamic_pointer_cast<UserDirectory>(Map().UserDirectory());
  ASSERT_TRUE(dir);
  EXPECT_FALSE(TextList(dir->Mo(), "DomainList").empty());
  dir->addUser("svc-backup");
  dir->add("Backup", true);

  xml::Value req = Request(tdesc::RetrieveUserGroups, dir->Reference());
  req.FieldByName("SearchStr")->SetStr("BACKUP");
  req.FieldByName("Domain")->SetStr("ignored");
  req.FieldByName("FindUsers")->SetBool(true);
  req.FieldByName("FindGroups")->SetBool(true);
  xml::Value res = test::Must(Call(mdesc::RetrieveUserGroupsBody, req));
  Strings got;
  for (const xml::Value& r : res.FieldByName("Returnval")->Items()) {
    const xml::Value& rec = HeldOf(r);
    ASSERT_EQ(rec.Type(), &tdesc::UserSearchResult);
    got.push_back((Field(rec, "Group")->Bool() ? "g:" : "u:") + Text(rec, "Principal") + "/" + Text(rec, "FullName"));
  }
  EXPECT_EQ(got, (Strings{"u:svc-backup/svc-backup", "g:Backup/Backup"}));

  req.FieldByName("ExactMatch")->SetBool(true);
  res = test::Must(Call(mdesc::RetrieveUserGroupsBody, req));
  EXPECT_TRUE(res.FieldByName("Returnval")->Items().empty());
}

}  // namespace
}  // namespace user_directory_test
}  // namespace zt::trelkit::simulator
