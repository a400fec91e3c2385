#include "trelkit/simulator/host_local_account_manager.h"

#include <gtest/gtest.h>

#include "trelkit/simulator/logged_in_test.h"
#include "trelkit/simulator/user_directory.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {
namespace host_local_account_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Strings = std::vector<std::string>;

class HostLocalAccountManagerTest : public LoggedInTest {
 protected:
  Result<xml::Value> Create(std::string id, const xml::TypeDescription& specType = tdesc::HostAccountSpec) {
    xml::Value spec = xml::Value::Zero(specType);
    spec.FieldByName("Id")->SetStr(std::move(id));
    spec.FieldByName("Password")->SetStr("not-kept");
    xml::Value req = Request(tdesc::CreateUser, kHostLocalAccountManagerRef);
    AssignValue(*req.FieldByName("User"), spec);
    return Call(mdesc::CreateUserBody, req);
  }
  Result<xml::Value> Remove(std::string name) {
    xml::Value req = Request(tdesc::RemoveUser, kHostLocalAccountManagerRef);
    req.FieldByName("UserName")->SetStr(std::move(name));
    return Call(mdesc::RemoveUserBody, req);
  }
  // "u:" or "g:", the principal and the full name of every account a user search finds (exact).
  Strings Search(std::string text) {
    xml::Value req = Request(tdesc::RetrieveUserGroups, ManagerRef("UserDirectory"));
    req.FieldByName("SearchStr")->SetStr(std::move(text));
    req.FieldByName("ExactMatch")->SetBool(true);
    req.FieldByName("FindUsers")->SetBool(true);
    req.FieldByName("FindGroups")->SetBool(true);
    xml::Value res = test::Must(Call(mdesc::RetrieveUserGroupsBody, req));
    Strings got;
    for (const xml::Value& r : res.FieldByName("Returnval")->Items()) {
      const xml::Value& rec = HeldOf(r);
      got.push_back((Field(rec, "Group")->Bool() ? "g:" : "u:") + Text(rec, "Principal") + "/" + Text(rec, "FullName"));
    }
    return got;
  }
  static void ExpectFault(const Result<xml::Value>& res, const xml::TypeDescription& fault, std::string_view what) {
    ASSERT_FALSE(res.has_value()) << what;
    EXPECT_TRUE(trel25::soap::IsFault(res.error(), fault)) << what << ": " << res.error().Message();
    EXPECT_EQ(trel25::soap::FaultString(*trel25::soap::ToSoapFault(res.error())), "") << what;
  }
  static size_t Accounts() {
    return std::dynamic_pointer_cast<UserDirectory>(Map().UserDirectory())->userGroup().size();
  }
};

TEST_F(HostLocalAccountManagerTest, TheServiceContentNamesTheManager) {
  EXPECT_EQ(client->ServiceContent.AccountManager, kHostLocalAccountManagerRef);
  EXPECT_NE(Map().Get(kHostLocalAccountManagerRef), nullptr);
}

TEST_F(HostLocalAccountManagerTest, AccountsLiveInTheUserDirectoryAndOnlyUsersCount) {
  // A group's principal is free for a user.
  test::Must(Create("Users"));
  EXPECT_EQ(Search("Users"), (Strings{"g:Users/Users", "u:Users/Users"}));

  test::Must(Create("alice"));
  EXPECT_EQ(Search("alice"), Strings{"u:alice/alice"});
  size_t n = Accounts();
  struct Case {
    std::string_view what;
    std::string id;
    const xml::TypeDescription* spec;
  };
  const Case taken[] = {
      {"the same id again", "alice", &tdesc::HostAccountSpec},
      {"through a derived spec", "alice", &tdesc::HostPosixAccountSpec},
      {"a built-in user", "root", &tdesc::HostAccountSpec},
  };
  for (const Case& c : taken) ExpectFault(Create(c.id, *c.spec), tdesc::AlreadyExists, c.what);
  EXPECT_EQ(Accounts(), n);
  test::Must(Create("bob", tdesc::HostPosixAccountSpec));
  EXPECT_EQ(Search("bob"), Strings{"u:bob/bob"});

  // Updates are accepted and change nothing.
  xml::Value upd = Request(tdesc::UpdateUser, kHostLocalAccountManagerRef);
  xml::Value spec = xml::Value::Zero(tdesc::HostAccountSpec);
  spec.FieldByName("Id")->SetStr("nobody");
  AssignValue(*upd.FieldByName("User"), spec);
  test::Must(Call(mdesc::UpdateUserBody, upd));
  EXPECT_EQ(Accounts(), n + 1);
  EXPECT_TRUE(Search("nobody").empty());

  test::Must(Remove("alice"));
  EXPECT_TRUE(Search("alice").empty());
  ExpectFault(Remove("alice"), tdesc::UserNotFound, "removed already");
  ExpectFault(Remove("Administrators"), tdesc::UserNotFound, "a group only");
  ExpectFault(Remove("ali"), tdesc::UserNotFound, "part of a name");
  EXPECT_EQ(Search("Administrators"), Strings{"g:Administrators/Administrators"});
  // Removing the user of a shared principal keeps the group.
  test::Must(Remove("Users"));
  EXPECT_EQ(Search("Users"), Strings{"g:Users/Users"});
}

}  // namespace
}  // namespace host_local_account_manager_test
}  // namespace zt::trelkit::simulator
