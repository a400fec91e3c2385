#include "trelkit/ssoadmin/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/soappeer/soappeer.h"
#include "trelkit/ssoadmin/content_test.h"
#include "testing/support/support.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::ssoadmin {
namespace {

using test::Must;
namespace peer = test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

using testcontent::AdminContent;
using testcontent::kGroupCheck;

// The lookup service's answers naming the administration endpoint (none: a failing lookup).
void ExpectLookup(peer::Peer& p, const std::string& url) {
  if (url.empty()) {
    p.Expect(peer::Call("RetrieveServiceContent", peer::Plain(503)));
    return;
  }
  p.Expect(peer::Call("RetrieveServiceContent",
                      peer::SoapReply("<RetrieveServiceContentResponse xmlns=\"urn:lookup\"><returnval>"
                                      "<lookupService type=\"L\">l</lookupService>"
                                      "<serviceRegistration type=\"LookupServiceRegistration\">r</serviceRegistration>"
                                      "<deploymentInformationService type=\"D\">d</deploymentInformationService>"
                                      "<l10n type=\"N\">n</l10n></returnval></RetrieveServiceContentResponse>")));
  p.Expect(peer::Call("List", peer::SoapReply("<ListResponse xmlns=\"urn:lookup\"><returnval><serviceEndpoints><url>" +
                                              url + "</url><endpointType><protocol>trelwire</protocol><type>t</type>"
                                                    "</endpointType></serviceEndpoints><ownerId>o</ownerId>"
                                                    "<serviceType><product>p</product><type>t</type></serviceType>"
                                                    "<serviceId>s</serviceId><siteId>x</siteId></returnval>"
                                                    "</ListResponse>")));
}

class SsoAdminTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    StartPeer("/lookupservice/sdk", "lookup");
    api_.Client = client_;
    api_.RoundTripper = client_;
  }
  ClientPtr Make(const std::string& endpoint) {
    ExpectLookup(*peer_, endpoint);
    peer_->Expect(peer::Call("SsoAdminServiceInstance", peer::SoapReply(AdminContent())));
    peer_->Expect(peer::Call("SsoGroupcheckServiceInstance", peer::SoapReply(kGroupCheck)));
    return Must(NewClient(ctx_, api_));
  }
  platform::context::Context ctx_ = platform::context::Context::Background();
  trel25::Client api_;
};

TEST_F(SsoAdminTest, EndpointAndDomainFromTheLookupService) {
  std::string base = peer_->URL();
  struct Case {
    std::string endpoint;  // the lookup answer; empty: the lookup fails
    std::string path;      // where the administration requests go
    std::string domain;
  };
  const Case cases[] = {
      {"", "/sso-adminserver/sdk", "brannix.local"},
      {base + "/sso-adminserver/sdk/corp.example/", "/sso-adminserver/sdk/corp.example/", "corp.example"},
      {base + "/other/sdk", "/other/sdk", "sdk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    size_t before = peer_->RequestCount();
    ClientPtr a = Make(c.endpoint);
    EXPECT_EQ(a->Domain, c.domain);
    EXPECT_EQ(a->Limit, 100);
    EXPECT_EQ(a->ServiceContent.PrincipalDiscoveryService.Value, "principalDiscoveryService");
    EXPECT_EQ(a->GroupCheck.GroupCheckService.Value, "groupCheck");
    auto reqs = peer_->Requests();
    const peer::Recorded& admin = reqs.at(reqs.size() - 2);
    EXPECT_EQ(admin.path, c.path);
    EXPECT_EQ(admin.SoapAction(), "urn:sso/version2");
    EXPECT_NE(admin.body.find("<_this type=\"SsoAdminServiceInstance\">SsoAdminServiceInstance</_this>"),
              std::string::npos);
    EXPECT_NE(reqs.back().body.find("<_this type=\"SsoGroupcheckServiceInstance\">ServiceInstance</_this>"),
              std::string::npos);
    if (!c.endpoint.empty()) {
      EXPECT_NE(reqs.at(before + 1).body.find("<type>example.brannix.omnex.cs.identity.admin</type>"),
                std::string::npos);
    }
  }
  auto domain = DefaultSystemDomain().Override("sso.test");
  EXPECT_EQ(Make("")->Domain, "sso.test");
}

TEST_F(SsoAdminTest, PrincipalNamesAndSearches) {
  ClientPtr a = Make("");
  struct Case {
    std::string name, user, domain;
  };
  for (const Case& c : {Case{"svc@corp", "svc", "corp"}, Case{"a@b@c", "a", "b@c"}, Case{"plain", "plain",
                                                                                            "brannix.local"}}) {
    peer_->Expect(peer::Call("FindUser", peer::SoapReply("<FindUserResponse xmlns=\"urn:sso\"><returnval><id><name>" +
                                                         c.user + "</name><domain>" + c.domain +
                                                         "</domain></id><kind>person</kind></returnval>"
                                                         "</FindUserResponse>")));
    std::optional<AdminUser> u = Must(a->FindUser(ctx_, c.name));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Id.Name, c.user);
    std::string body = peer_->Requests().back().body;
    EXPECT_NE(body.find("<userId><name>" + c.user + "</name><domain>" + c.domain + "</domain></userId>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<_this type=\"SsoprincipalDiscoveryService\">principalDiscoveryService</_this>"),
              std::string::npos);
  }
  // Nothing found is an absent answer; searches carry the domain and the limit.
  peer_->Expect(peer::Call("FindGroup", peer::SoapReply("<FindGroupResponse xmlns=\"urn:sso\"></FindGroupResponse>")));
  EXPECT_FALSE(Must(a->FindGroup(ctx_, "admins")).has_value());
  peer_->Expect(peer::Call("FindPersonUsers",
                           peer::SoapReply("<FindPersonUsersResponse xmlns=\"urn:sso\"><returnval><id><name>x</name>"
                                           "<domain>d</domain></id><details></details><disabled>false</disabled>"
                                           "<locked>false</locked></returnval></FindPersonUsersResponse>")));
  EXPECT_EQ(Must(a->FindPersonUsers(ctx_, "x")).size(), 1u);
  std::string body = peer_->Requests().back().body;
  EXPECT_NE(body.find("<criteria><searchString>x</searchString><domain>brannix.local</domain></criteria>"
                      "<limit>100</limit>"),
            std::string::npos)
      << body;

  // Parent groups with groups given ask nothing.
  size_t n = peer_->RequestCount();
  EXPECT_TRUE(Must(a->FindParentGroups(ctx_, {.Name = "u", .Domain = "d"}, {"g"})).empty());
  EXPECT_EQ(peer_->RequestCount(), n);
  peer_->Expect(peer::Call("FindAllParentGroups",
                           peer::SoapReply("<FindAllParentGroupsResponse xmlns=\"urn:sso\"><returnval><name>g1</name>"
                                           "<domain>d</domain></returnval></FindAllParentGroupsResponse>")));
  auto groups = Must(a->FindParentGroups(ctx_, {.Name = "u", .Domain = "d"}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Name, "g1");
  EXPECT_NE(peer_->Requests().back().body.find("<_this type=\"SsoGroupCheckService\">groupCheck</_this>"),
            std::string::npos);
}

TEST_F(SsoAdminTest, FaultNamesDecodeAsTheManagementFaults) {
  ClientPtr a = Make("");
  struct Case {
    const char* wire;
    const trel25::xml::TypeDescription* want;
  };
  namespace d = ::zt::trelkit::trel25::types::desc;
  for (const Case& c : {Case{"SsoFaultNotAuthenticated", &d::NotAuthenticated},
                        Case{"SsoFaultNoPermission", &d::NoPermission},
                        Case{"SsoFaultInvalidCredentials", &d::InvalidLogin},
                        Case{"SsoAdminFaultDuplicateSolutionCertificateFaultFault", &d::InvalidArgument}}) {
    SCOPED_TRACE(c.wire);
    peer_->Expect(peer::Call("Login", peer::FaultReply({.string = "no", .detail = peer::FaultDetail(c.wire)})));
    Status st = a->Login(ctx_);
    ASSERT_FALSE(st);
    ASSERT_TRUE(trel25::soap::IsSoapFault(st.error())) << st.error().Message();
    const trel25::xml::Value* detail = trel25::soap::TrelxFault(*trel25::soap::ToSoapFault(st.error()));
    ASSERT_NE(detail, nullptr);
    const trel25::xml::Value* rec = trel25::types::HeldRecord(*detail);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Type(), c.want);
  }
}

}  // namespace
}  // namespace zt::trelkit::ssoadmin
