// The lookup service's records and call functions: its registry keys, the bytes of a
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
#include "trelkit/lookup/methods/calls.h"
#include "trelkit/lookup/methods/desc.h"
#include "trelkit/lookup/types/desc.h"
#include "trelkit/lookup/types/typed.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::lookup::methods {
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
namespace tdesc = lookup::types::desc;

using ::zt::trelkit::trel25::testpeer::Mor;

TEST(LookupRecords, RegistryKeysAndOwnRequests) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  const auto regs = lookup::types::Registrations();
  EXPECT_EQ(regs.size(), 39u);
  EXPECT_EQ(soapcalls::ExpectServiceKeys(regs, "lookup:"), 0u);  // no families, no "Base" keys
  // Names the management API has too stay apart: each method takes its own service's record.
  EXPECT_EQ(t25::Lookup("lookup:RetrieveServiceContent").first, &tdesc::RetrieveServiceContent);
  EXPECT_NE(t25::Lookup("RetrieveServiceContent").first, &tdesc::RetrieveServiceContent);
  EXPECT_EQ(t25::Lookup("lookup:SetLocale").first, &tdesc::SetLocale);
  EXPECT_EQ(desc::RetrieveServiceContentBody.fields[0].type->elem, &tdesc::RetrieveServiceContent);

  const auto table = CallTable();
  ASSERT_EQ(table.size(), 3u);
  soapcalls::ExpectCallTable(table, "urn:lookup");
}

class LookupPeerTest : public ::zt::trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  }
  void SetUp() override { StartPeer("/lookup/sdk", "lookup"); }
};

// The service content: request bytes, SOAPAction and path, and the typed answer.
TEST_F(LookupPeerTest, RetrieveServiceContent) {
  peer_->Expect(peer::Call("RetrieveServiceContent", peer::SoapReply(
      "<RetrieveServiceContentResponse xmlns=\"urn:lookup\"><returnval>"
      "<lookupService type=\"LookupLookupService\">lookupService</lookupService>"
      "<serviceRegistration type=\"LookupServiceRegistration\">ServiceRegistration</serviceRegistration>"
      "<deploymentInformationService type=\"LookupDeploymentInformationService\">deploymentInformationService"
      "</deploymentInformationService><l10n type=\"LookupL10n\">l10n</l10n>"
      "</returnval></RetrieveServiceContentResponse>")));
  Value req = Value::Zero(tdesc::RetrieveServiceContent);
  *req.FieldByName("This") = Mor("LookupServiceInstance", "ServiceInstance");
  auto got = RetrieveServiceContent(Context::Background(), *client_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value()) << "no response element";
  auto content = Must(lookup::types::LookupServiceContent::FromValue(*(*got)->FieldByName("Returnval")));
  ASSERT_TRUE(content.ServiceRegistration.has_value());
  EXPECT_EQ(content.ServiceRegistration->Value, "ServiceRegistration");
  EXPECT_EQ(content.L10n.Type, "LookupL10n");

  auto sent = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.path, "/lookup/sdk");
  EXPECT_EQ(sent.SoapAction(), "urn:lookup/");
  EXPECT_NE(sent.body.find("<Body><RetrieveServiceContent xmlns=\"urn:lookup\">"
                           "<_this type=\"LookupServiceInstance\">ServiceInstance</_this>"
                           "</RetrieveServiceContent></Body>"),
            std::string::npos)
      << sent.body;
}

// The service's faults come back typed; a response element outside "urn:lookup" is no answer.
TEST_F(LookupPeerTest, FaultAndForeignResponseElement) {
  peer_->Expect(peer::Call("GetSiteId", peer::FaultReply(
      {.string = "not found",
       .detail = peer::FaultDetail("LookupFaultEntryNotFoundFault", "<errorMessage>gone</errorMessage>"
                                   "<name>site</name>", "urn:lookup")})));
  peer_->Expect(peer::Call("GetSiteId", peer::SoapReply(
      "<GetSiteIdResponse xmlns=\"urn:trel25\"><returnval>site-1</returnval></GetSiteIdResponse>")));
  peer_->Expect(peer::Call("GetSiteId", peer::SoapReply(
      "<GetSiteIdResponse xmlns=\"urn:lookup\"><returnval>site-1</returnval></GetSiteIdResponse>")));
  Value req = Value::Zero(tdesc::GetSiteId);
  *req.FieldByName("This") = Mor("LookupServiceRegistration", "ServiceRegistration");

  auto failed = GetSiteId(Context::Background(), *client_, req);
  const Value* detail = soapcalls::FaultDetail(failed);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &tdesc::LookupFaultEntryNotFoundFault);
  EXPECT_TRUE(soap::IsFault(failed.error(), tdesc::LookupFaultEntryNotFoundFault));
  EXPECT_TRUE(t25::IsInFamily(*detail, tdesc::LookupFaultServiceFault));
  EXPECT_EQ(detail->FieldByName("ErrorMessage")->Str(), "gone");
  EXPECT_EQ(detail->FieldByName("Name")->Str(), "site");

  // A response element in another namespace is no answer: no record and no error.
  auto foreign = GetSiteId(Context::Background(), *client_, req);
  ASSERT_TRUE(foreign.has_value()) << foreign.error().Message();
  EXPECT_FALSE(foreign->has_value());

  auto ok = GetSiteId(Context::Background(), *client_, req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  ASSERT_TRUE(ok->has_value()) << "no response element";
  EXPECT_EQ((*ok)->FieldByName("Returnval")->Str(), "site-1");
}

}  // namespace
}  // namespace zt::trelkit::lookup::methods
