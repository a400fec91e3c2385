// The single sign-on administration service's records and call functions: its registry keys, the bytes of a
// request through a service client, and typed answers, faults and foreign response elements from
// a scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "testing/soappeer/soappeer.h"
#include "testing/support/soapcalls.h"
#include "testing/support/support.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/ssoadmin/methods/calls.h"
#include "trelkit/ssoadmin/methods/desc.h"
#include "trelkit/ssoadmin/types/desc.h"
#include "trelkit/ssoadmin/types/typed.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::ssoadmin::methods {
namespace {

using namespace std::chrono_literals;
using platform::context::Context;
using test::Must;
using test::MustOk;
namespace soapcalls = test::soapcalls;
using trelkit::trel25::xml::Value;
namespace peer = test::soappeer;
namespace soap = trelkit::trel25::soap;
namespace t25 = trelkit::trel25::types;
namespace tdesc = ssoadmin::types::desc;

using ::zt::trelkit::trel25::testpeer::Mor;

TEST(SsoRecords, RegistryKeysAndOwnRequests) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  const auto regs = ssoadmin::types::Registrations();
  EXPECT_EQ(regs.size(), 204u);
  EXPECT_EQ(soapcalls::ExpectServiceKeys(regs, "sso:"), 0u);
  // Login and Logout are the management API's names too; each service's method takes its own.
  EXPECT_EQ(t25::Lookup("sso:Login").first, &tdesc::Login);
  EXPECT_NE(t25::Lookup("Login").first, &tdesc::Login);
  EXPECT_EQ(desc::LoginBody.fields[0].type->elem, &tdesc::Login);
  EXPECT_EQ(desc::LogoutBody.fields[0].type->elem, &tdesc::Logout);
  EXPECT_EQ(desc::GetBody.fields[0].type->elem, &tdesc::Get);

  const auto table = CallTable();
  ASSERT_EQ(table.size(), 28u);
  soapcalls::ExpectCallTable(table, "urn:sso");
}

class SsoPeerTest : public ::zt::trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  }
  void SetUp() override { StartPeer("/sso-admin/sdk", "sso"); }
};

Value Principal(std::string name, std::string domain) {
  Value id = Value::Zero(tdesc::PrincipalId);
  id.FieldByName("Name")->SetStr(std::move(name));
  id.FieldByName("Domain")->SetStr(std::move(domain));
  return id;
}

// A trust-role grant: request bytes, SOAPAction and path; a false answer is false, not absent.
TEST_F(SsoPeerTest, GrantWSTrustRole) {
  peer_->Expect(peer::Call("GrantWSTrustRole", peer::SoapReply(
      "<GrantWSTrustRoleResponse xmlns=\"urn:sso\"><returnval>false</returnval></GrantWSTrustRoleResponse>")));
  peer_->Expect(peer::Call("GrantWSTrustRole", peer::SoapReply(
      "<GrantWSTrustRoleResponse xmlns=\"urn:sso\"><returnval>true</returnval></GrantWSTrustRoleResponse>")));
  Value req = Value::Zero(tdesc::GrantWSTrustRole);
  *req.FieldByName("This") = Mor("SsoAdminRoleManagementService", "roleManagementService");
  *req.FieldByName("UserId") = Principal("zeltor-1", "example.local");
  req.FieldByName("Role")->SetStr("ActAsUser");
  for (bool want : {false, true}) {
    auto got = GrantWSTrustRole(Context::Background(), *client_, req);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_TRUE(got->has_value()) << "no response element";
    EXPECT_EQ((*got)->FieldByName("Returnval")->Bool(), want);
  }
  auto sent = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.path, "/sso-admin/sdk");
  EXPECT_EQ(sent.SoapAction(), "urn:sso/");
  EXPECT_NE(sent.body.find("<Body><GrantWSTrustRole xmlns=\"urn:sso\">"
                           "<_this type=\"SsoAdminRoleManagementService\">roleManagementService</_this>"
                           "<userId><name>zeltor-1</name><domain>example.local</domain></userId>"
                           "<role>ActAsUser</role></GrantWSTrustRole></Body>"),
            std::string::npos)
      << sent.body;
}

// An optional user: present, absent; a fault of the management API's records; a response element
// in another namespace is no answer.
TEST_F(SsoPeerTest, FindPersonUserAnswers) {
  peer_->Expect(peer::Call("FindPersonUser", peer::SoapReply(
      "<FindPersonUserResponse xmlns=\"urn:sso\"><returnval><id><name>ann</name><domain>example.local</domain></id>"
      "<details><firstName>Ann</firstName></details><disabled>false</disabled><locked>true</locked>"
      "</returnval></FindPersonUserResponse>")));
  peer_->Expect(peer::Call("FindPersonUser", peer::SoapReply("<FindPersonUserResponse xmlns=\"urn:sso\"/>")));
  peer_->Expect(peer::Call("FindPersonUser", peer::FaultReply(
      {.string = "not authenticated", .detail = peer::FaultDetail("NotAuthenticated", "", "urn:sso")})));
  peer_->Expect(peer::Call("FindPersonUser", peer::SoapReply("<FindPersonUserResponse xmlns=\"urn:lookup\"/>")));
  Value req = Value::Zero(tdesc::FindPersonUser);
  *req.FieldByName("This") = Mor("SsoAdminPrincipalDiscoveryService", "principalDiscoveryService");
  *req.FieldByName("UserId") = Principal("ann", "example.local");

  auto found = FindPersonUser(Context::Background(), *client_, req);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_TRUE(found->has_value()) << "no response element";
  const Value& user = *(*found)->FieldByName("Returnval");
  ASSERT_FALSE(user.IsNil());
  EXPECT_EQ(user.Elem()->FieldByName("Details")->FieldByName("FirstName")->Str(), "Ann");
  EXPECT_TRUE(user.Elem()->FieldByName("Locked")->Bool());
  EXPECT_TRUE(user.Elem()->FieldByName("Alias")->IsNil());

  auto absent = FindPersonUser(Context::Background(), *client_, req);
  ASSERT_TRUE(absent.has_value()) << absent.error().Message();
  ASSERT_TRUE(absent->has_value()) << "no response element";
  EXPECT_TRUE((*absent)->FieldByName("Returnval")->IsNil());

  auto failed = FindPersonUser(Context::Background(), *client_, req);
  const Value* detail = soapcalls::FaultDetail(failed);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &t25::desc::NotAuthenticated);
  EXPECT_TRUE(soap::IsFault(failed.error(), t25::desc::NotAuthenticated));

  // A response element in another namespace is no answer: no record and no error.
  auto foreign = FindPersonUser(Context::Background(), *client_, req);
  ASSERT_TRUE(foreign.has_value()) << foreign.error().Message();
  EXPECT_FALSE(foreign->has_value());
}

}  // namespace
}  // namespace zt::trelkit::ssoadmin::methods
