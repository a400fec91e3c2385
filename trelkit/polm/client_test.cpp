#include "trelkit/polm/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::polm {
namespace {

using test::Must;
namespace peer = test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;

constexpr const char* kXsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

std::string ContentXML() {
  return "<PolmRetrieveServiceContentResponse xmlns=\"urn:polm\"><returnval>"
         "<aboutInfo><name>Polm</name><version>6.0</version><instanceUuid>u-1</instanceUuid></aboutInfo>"
         "<sessionManager type=\"PolmSessionManager\">SessionManager</sessionManager>"
         "<capabilityMetadataManager type=\"PolmCapabilityMetadataManager\">Meta</capabilityMetadataManager>"
         "<profileManager type=\"PolmProfileManager\">ProfileManager</profileManager>"
         "<complianceManager type=\"PolmComplianceManager\">Compliance</complianceManager>"
         "<placementSolver type=\"PolmPlacementSolver\">Solver</placementSolver>"
         "</returnval></PolmRetrieveServiceContentResponse>";
}

std::string Profile(const std::string& id, const std::string& name) {
  return "<returnval xsi:type=\"PolmCapabilityProfile\"><profileId><uniqueId>" + id + "</uniqueId></profileId><name>" +
         name + "</name><profileCategory>REQUIREMENT</profileCategory><resourceType><resourceType>STORAGE"
                "</resourceType></resourceType><isDefault>false</isDefault></returnval>";
}

class PolmClientTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    StartPeer();
    api_.Client = client_;
    api_.RoundTripper = client_;
    peer_->Expect(peer::Call("PolmRetrieveServiceContent", peer::SoapReply(ContentXML())));
    pc_ = Must(NewClient(ctx_, api_));
  }

  // The two calls of a lookup by name or id, the answer holding these profiles.
  void ExpectProfiles(const std::string& profiles) {
    peer_->Expect(peer::Call("PolmQueryProfile",
                             peer::SoapReply("<PolmQueryProfileResponse xmlns=\"urn:polm\"><returnval><uniqueId>a"
                                             "</uniqueId></returnval></PolmQueryProfileResponse>")));
    peer_->Expect(peer::Call("PolmRetrieveContent",
                             peer::SoapReply(std::string("<PolmRetrieveContentResponse xmlns=\"urn:polm\" ") + kXsi +
                                             ">" + profiles + "</PolmRetrieveContentResponse>")));
  }

  platform::context::Context ctx_ = platform::context::Context::Background();
  trel25::Client api_;
  ClientPtr pc_;
};

TEST_F(PolmClientTest, ContentOnTheServiceEndpointUnderTheServersLogin) {
  peer::Recorded first = peer_->Requests().at(0);
  EXPECT_EQ(first.path, "/polm");
  EXPECT_EQ(first.SoapAction(), "urn:polm/");
  EXPECT_NE(first.body.find("<_this type=\"PolmServiceInstance\">ServiceInstance</_this>"), std::string::npos)
      << first.body;
  EXPECT_EQ(pc_->ServiceContent.AboutInfo.InstanceUuid, "u-1");
  EXPECT_EQ(pc_->ServiceContent.PlacementSolver.Value, "Solver");
}

TEST_F(PolmClientTest, LookupsByNameAndId) {
  struct Case {
    bool by_name;
    std::string arg;
    std::string want;  // answer, or the error text
    bool ok;
  };
  const Case cases[] = {
      {true, "gold", "p-1", true},  // the first of two of that name
      {true, "GOLD", "no polm profile found with name: \"GOLD\"", false},
      {false, "p-3", "Silver", true},
      {false, "p-9", "no polm profile found with id: \"p-9\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    ExpectProfiles(Profile("p-1", "gold") + Profile("p-2", "gold") + Profile("p-3", "Silver"));
    Result<std::string> got = c.by_name ? pc_->ProfileIDByName(ctx_, c.arg) : pc_->GetProfileNameByID(ctx_, c.arg);
    if (c.ok) {
      EXPECT_EQ(Must(got), c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  // Only storage requirement profiles are asked for, from the profile manager.
  peer::Recorded query = peer_->Requests().at(1);
  EXPECT_NE(query.body.find("<_this type=\"PolmProfileManager\">ProfileManager</_this>"), std::string::npos);
  EXPECT_NE(query.body.find("<resourceType><resourceType>STORAGE</resourceType></resourceType>"), std::string::npos)
      << query.body;
  EXPECT_NE(query.body.find("<profileCategory>REQUIREMENT</profileCategory>"), std::string::npos);
}

TEST_F(PolmClientTest, CheckRequirementsAndTheTwoFilters) {
  peer_->Expect(peer::Call(
      "PolmCheckRequirements",
      peer::SoapReply(std::string("<PolmCheckRequirementsResponse xmlns=\"urn:polm\" ") + kXsi + ">" +
                      "<returnval><hub><hubType>Datastore</hubType><hubId>ds-1</hubId></hub></returnval>"
                      "<returnval><hub><hubType>Datastore</hubType><hubId>ds-2</hubId></hub>"
                      "<error><fault xsi:type=\"InvalidArgument\"></fault><localizedMessage>no</localizedMessage>"
                      "</error></returnval>"
                      "<returnval><hub><hubType>Datastore</hubType><hubId>ds-3</hubId></hub>"
                      "<warning><fault xsi:type=\"InvalidArgument\"></fault><localizedMessage>meh</localizedMessage>"
                      "</warning></returnval>"
                      "</PolmCheckRequirementsResponse>")));
  types::PolmPlacementCapabilityProfileRequirement req{.ProfileId = {.UniqueId = "p-1"}};
  PlacementCompatibilityResult res = Must(pc_->CheckRequirements(
      ctx_, {{.HubType = "Datastore", .HubId = "ds-1"}, {.HubType = "Datastore", .HubId = "ds-2"}}, std::nullopt,
      {req.ToValue()}));
  ASSERT_EQ(res.size(), 3u);
  auto ids = [](const std::vector<PolmPlacementHub>& hubs) {
    std::vector<std::string> out;
    for (const auto& h : hubs) out.push_back(h.HubId);
    return out;
  };
  EXPECT_EQ(ids(CompatibleDatastores(res)), (std::vector<std::string>{"ds-1", "ds-3"}));
  EXPECT_EQ(ids(NonCompatibleDatastores(res)), (std::vector<std::string>{"ds-2"}));
  EXPECT_TRUE(CompatibleDatastores({}).empty());

  std::string body = peer_->Requests().back().body;
  EXPECT_NE(body.find("<_this type=\"PolmPlacementSolver\">Solver</_this>"), std::string::npos);
  EXPECT_NE(body.find("PolmPlacementCapabilityProfileRequirement"), std::string::npos) << body;
  EXPECT_EQ(body.find("placementSubjectRef"), std::string::npos) << "no subject is sent";
}

TEST_F(PolmClientTest, FaultsPassUnchanged) {
  peer_->Expect(peer::Call("PolmQueryProfile",
                           peer::FaultReply({.string = "nope", .detail = peer::FaultDetail("InvalidArgument")})));
  auto got = pc_->ProfileIDByName(ctx_, "gold");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("nope"), std::string::npos) << got.error().Message();
}

}  // namespace
}  // namespace zt::trelkit::polm
