// The storage policy service's records and call functions: its registry keys, the bytes of a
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
#include "trelkit/polm/methods/calls.h"
#include "trelkit/polm/methods/desc.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/polm/types/typed.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::polm::methods {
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
namespace pdesc = polm::types::desc;

using ::zt::trelkit::trel25::testpeer::Mor;

TEST(PolmRecords, RegistryKeys) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  const auto regs = polm::types::Registrations();
  EXPECT_EQ(regs.size(), 204u);
  EXPECT_EQ(soapcalls::ExpectServiceKeys(regs, "polm:"), 11u);
  // A bare name is not the management API's: only the service client's prefix finds it.
  EXPECT_FALSE(t25::Lookup("PolmCapabilityProfile").second);
  EXPECT_EQ(t25::Lookup("polm:PolmCapabilityProfile").first, &pdesc::PolmCapabilityProfile);
  EXPECT_EQ(t25::Lookup("BasePolmProfile").first, &pdesc::PolmProfile);
}

TEST(PolmCalls, TableAndElements) {
  const auto table = CallTable();
  ASSERT_EQ(table.size(), 11u);  // PolmQueryAssociatedProfile has a body only
  // The response element is matched in the service's namespace only.
  soapcalls::ExpectCallTable(table, "urn:polm");
  EXPECT_EQ(desc::PolmQueryAssociatedProfileBody.fields[1].type, &desc::PolmQueryAssociatedProfileResponse_ptr);
}

class PolmPeerTest : public ::zt::trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  }
  void SetUp() override { StartPeer("/polm", "polm"); }
};

// The request element with the service's namespace declaration, the service's SOAPAction and
// path; a list answer of the profile-id records.
TEST_F(PolmPeerTest, QueryProfileRequestAndAnswer) {
  peer_->Expect(peer::Call("PolmQueryProfile", peer::SoapReply(
      "<PolmQueryProfileResponse xmlns=\"urn:polm\"><returnval><uniqueId>p-1</uniqueId></returnval>"
      "<returnval><uniqueId>p-2</uniqueId></returnval></PolmQueryProfileResponse>")));
  Value req = Value::Zero(pdesc::PolmQueryProfile);
  *req.FieldByName("This") = Mor("PolmProfileManager", "ProfileManager");
  req.FieldByName("ResourceType")->FieldByName("ResourceType")->SetStr("STORAGE");
  auto got = PolmQueryProfile(Context::Background(), *client_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value()) << "no response element";
  ASSERT_EQ((*got)->Type(), &desc::PolmQueryProfileResponse);
  const auto& ids = (*got)->FieldByName("Returnval")->Items();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(Must(polm::types::PolmProfileId::FromValue(ids[1])).UniqueId, "p-2");

  auto sent = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.path, "/polm");
  EXPECT_EQ(sent.SoapAction(), "urn:polm/");
  EXPECT_NE(sent.body.find("<Body><PolmQueryProfile xmlns=\"urn:polm\">"
                           "<_this type=\"PolmProfileManager\">ProfileManager</_this>"
                           "<resourceType><resourceType>STORAGE</resourceType></resourceType>"
                           "</PolmQueryProfile></Body>"),
            std::string::npos)
      << sent.body;
}

// Family members named by their bare type attribute resolve through the service's prefix.
TEST_F(PolmPeerTest, RetrieveContentDecodesTheProfileFamily) {
  peer_->Expect(peer::Call("PolmRetrieveContent", peer::SoapReply(
      "<PolmRetrieveContentResponse xmlns=\"urn:polm\">"
      "<returnval xsi:type=\"PolmCapabilityProfile\"><profileId><uniqueId>p-1</uniqueId></profileId>"
      "<name>gold</name><creationTime>2024-05-06T07:08:09Z</creationTime><createdBy>admin</createdBy>"
      "<lastUpdatedTime>2024-05-06T07:08:09Z</lastUpdatedTime><lastUpdatedBy>admin</lastUpdatedBy>"
      "<profileCategory>REQUIREMENT</profileCategory><resourceType><resourceType>STORAGE</resourceType>"
      "</resourceType><isDefault>false</isDefault></returnval>"
      "<returnval xsi:type=\"PolmDefaultCapabilityProfile\"><profileId><uniqueId>p-0</uniqueId></profileId>"
      "<name>default</name><isDefault>true</isDefault></returnval>"
      "</PolmRetrieveContentResponse>")));
  Value req = Value::Zero(pdesc::PolmRetrieveContent);
  *req.FieldByName("This") = Mor("PolmProfileManager", "ProfileManager");
  req.FieldByName("ProfileIds")->AppendZero().FieldByName("UniqueId")->SetStr("p-1");
  auto got = PolmRetrieveContent(Context::Background(), *client_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value()) << "no response element";
  const auto& profiles = (*got)->FieldByName("Returnval")->Items();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_TRUE(t25::IsExactly(profiles[0], pdesc::PolmCapabilityProfile));
  EXPECT_TRUE(t25::IsExactly(profiles[1], pdesc::PolmDefaultCapabilityProfile));
  EXPECT_TRUE(t25::IsInFamily(profiles[1], pdesc::PolmCapabilityProfile));
  auto gold = Must(polm::types::PolmCapabilityProfile::FromValue(profiles[0]));
  EXPECT_EQ(gold.Name, "gold");
  EXPECT_EQ(gold.ResourceType.ResourceType, "STORAGE");
  EXPECT_TRUE(t25::HeldRecord(profiles[1])->FieldByName("IsDefault")->Bool());
}

// A fault comes back as the client's error with its detail typed through the service's prefix,
// even when a response element is there too; an empty response is a record without fields.
TEST_F(PolmPeerTest, FaultAndEmptyResponse) {
  peer_->Expect(peer::Call("PolmUpdate", peer::FaultReply(
      {.string = "Profile exists.",
       .detail = peer::FaultDetail("PolmAlreadyExists", "<name>gold</name>", "urn:polm")})));
  peer_->Expect(peer::Call("PolmUpdate", peer::SoapReply("<PolmUpdateResponse xmlns=\"urn:polm\"/>")));
  Value req = Value::Zero(pdesc::PolmUpdate);
  *req.FieldByName("This") = Mor("PolmProfileManager", "ProfileManager");
  req.FieldByName("ProfileId")->FieldByName("UniqueId")->SetStr("p-1");

  auto failed = PolmUpdate(Context::Background(), *client_, req);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "ServerFaultCode: Profile exists.");
  const Value* detail = soapcalls::FaultDetail(failed);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &pdesc::PolmAlreadyExists);
  EXPECT_TRUE(soap::IsFault(failed.error(), pdesc::PolmAlreadyExists));
  EXPECT_TRUE(t25::IsInFamily(*detail, pdesc::PolmFault));
  EXPECT_EQ(detail->FieldByName("Name")->Str(), "gold");

  auto ok = PolmUpdate(Context::Background(), *client_, req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  ASSERT_TRUE(ok->has_value()) << "no response element";
  EXPECT_EQ((*ok)->Type(), &desc::PolmUpdateResponse);
  EXPECT_EQ((*ok)->NumField(), 0u);
}

// The response element counts only in "urn:polm": in another namespace or none it is no answer,
// which gives no record and no error.
TEST_F(PolmPeerTest, ResponseElementOnlyInTheServiceNamespace) {
  const char* const replies[] = {
      "<PolmRetrieveServiceContentResponse xmlns=\"urn:elsewhere\"><returnval/></PolmRetrieveServiceContentResponse>",
      "<PolmRetrieveServiceContentResponse><returnval/></PolmRetrieveServiceContentResponse>",
  };
  for (const char* reply : replies) peer_->Expect(peer::Call("PolmRetrieveServiceContent", peer::SoapReply(reply)));
  Value req = Value::Zero(pdesc::PolmRetrieveServiceContent);
  *req.FieldByName("This") = Mor("PolmServiceInstance", "ServiceInstance");
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    auto got = PolmRetrieveServiceContent(Context::Background(), *client_, req);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_FALSE(got->has_value());
  }
}

}  // namespace
}  // namespace zt::trelkit::polm::methods
