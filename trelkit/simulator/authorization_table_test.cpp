// The privilege table behind the authorization manager's privilege queries: narrowed per
// principal and entity, asked over HTTPS through the project's authorization-manager wrapper
// and the raw session queries.
#include <gtest/gtest.h>

#include "trelkit/object/authorization_manager.h"
#include "trelkit/simulator/authorization_manager.h"
#include "trelkit/simulator/logged_in_test.h"

namespace zt::trelkit::simulator {
namespace authorization_table_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Strings = std::vector<std::string>;

const zt::Context kBg = zt::Context::Background();
const MOR kVM{"VirtualMachine", "vm-1"};

class PrivilegeTableTest : public LoggedInTest {
 protected:
  void SetUp() override {
    LoggedInTest::SetUp();
    am = DefaultAuthorizationManager();
    ASSERT_TRUE(am);
    wrapper = object::AuthorizationManager(client, am->Reference());
  }

  // Per entity of entities, the grant of each of privs for user: "TF." rows joined by "|".
  std::string Grants(const std::string& user, const std::vector<MOR>& entities, const Strings& privs) {
    auto got = wrapper.HasUserPrivilegeOnEntities(kBg, entities, user, privs);
    if (!got) return "error: " + got.error().Message();
    std::string out;
    for (const types::EntityPrivilege& ep : *got) {
      if (!out.empty()) out += "|";
      for (const xml::Value& pa : ep.PrivAvailability) out += Field(HeldOf(pa), "IsGranted")->Bool() ? "T" : "F";
    }
    return out;
  }

  // What FetchUserPrivilegeOnEntities lists for user on entity.
  Strings Fetched(const std::string& user, const MOR& entity) {
    auto got = test::Must(wrapper.FetchUserPrivilegeOnEntities(kBg, std::vector<MOR>{entity}, user));
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Strings{} : TextList(HeldOf(got[0]), "Privileges");
  }

  std::shared_ptr<AuthorizationManager> am;
  object::AuthorizationManager wrapper;
};

TEST_F(PrivilegeTableTest, NarrowedPerPrincipalAndEntity) {
  const Strings privs = {"System.Read", "VirtualMachine.Interact.PowerOn", "System.View"};
  const std::vector<MOR> both = {kVM, kRootFolderRef};
  EXPECT_EQ(Grants("alice", both, privs), "TTT|TTT");  // an empty table grants everything

  am->SetPrivileges("alice", kVM, {"System.Read"});
  am->SetPrivileges("alice", MOR{}, {"System.View"});
  struct Case {
    std::string user;
    std::string want;
  };
  for (const Case& c : {Case{"alice", "TFF|FFT"}, Case{"bob", "TTT|TTT"}, Case{"Alice", "TTT|TTT"}}) {
    EXPECT_EQ(Grants(c.user, both, privs), c.want) << c.user;
  }
  EXPECT_EQ(Fetched("alice", kVM), Strings{"System.Read"});
  EXPECT_EQ(Fetched("alice", kRootFolderRef), Strings{"System.View"});
  const Strings admin = Fetched("bob", kVM);
  EXPECT_EQ(admin.size(), am->privileges.size());

  // Clearing the entity's entry leaves the principal-wide one; clearing all brings back everything.
  am->ClearPrivileges("alice", kVM);
  EXPECT_EQ(Grants("alice", both, privs), "FFT|FFT");
  am->SetPrivileges("alice", kVM, {});
  EXPECT_EQ(Grants("alice", both, privs), "FFF|FFT");
  EXPECT_EQ(Fetched("alice", kVM), Strings{});
  am->ClearPrivileges("alice");
  EXPECT_EQ(Grants("alice", both, privs), "TTT|TTT");
  EXPECT_EQ(Fetched("alice", kVM), admin);

  am->SetPrivileges("bob", kVM, {"System.Read"});
  am->ResetPrivileges();
  EXPECT_EQ(Grants("bob", both, privs), "TTT|TTT");
}

TEST_F(PrivilegeTableTest, SessionQueriesAskAboutTheCallersUser) {
  const std::string me = svc->Credentials().Username;
  am->SetPrivileges(me, kVM, {"VirtualMachine.Interact.PowerOn"});
  am->SetPrivileges("someone-else", kRootFolderRef, {});

  xml::Value onEntities = Request(tdesc::HasPrivilegeOnEntities, am->Reference());
  SetRefList(onEntities, "Entity", {kVM, kRootFolderRef});
  SetTextList(onEntities, "PrivId", {"VirtualMachine.Interact.PowerOn", "System.Read"});
  xml::Value res = test::Must(Call(mdesc::HasPrivilegeOnEntitiesBody, onEntities));
  const auto& list = res.FieldByName("Returnval")->Items();
  ASSERT_EQ(list.size(), 2u);
  std::string rows;
  for (const xml::Value& ep : list) {
    rows += RefField(ep, "Entity").Value + ":";
    for (const xml::Value& pa : Field(ep, "PrivAvailability")->Items()) rows += Field(pa, "IsGranted")->Bool() ? "T" : "F";
    rows += " ";
  }
  EXPECT_EQ(rows, "vm-1:TF group-d1:TT ");

  std::vector<bool> flags = test::Must(wrapper.HasPrivilegeOnEntity(
      kBg, kVM, "", std::vector<std::string>{"System.Read", "VirtualMachine.Interact.PowerOn"}));
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace authorization_table_test
}  // namespace zt::trelkit::simulator
