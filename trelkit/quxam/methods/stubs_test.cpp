// The agent manager's records and call functions: its registry keys, the bytes of a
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
#include "trelkit-internal/quxam/types/desc.h"
#include "trelkit-internal/quxam/types/typed.h"
#include "trelkit/quxam/methods/calls.h"
#include "trelkit/quxam/methods/desc.h"
#include "trelkit/quxam/types/desc.h"
#include "trelkit/quxam/types/typed.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::quxam::methods {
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
namespace tdesc = quxam::types::desc;
namespace xdesc = ::zt::trelkit_internal::quxam::types::desc;
namespace xquxam = ::zt::trelkit_internal::quxam::types;

using ::zt::trelkit::trel25::testpeer::Mor;

TEST(QuxamRecords, ExtensionKeysAndCalls) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  const auto regs = xquxam::Registrations();
  EXPECT_EQ(regs.size(), 11u);
  EXPECT_EQ(soapcalls::ExpectServiceKeys(regs, "quxam:"), 2u);
  EXPECT_EQ(t25::Lookup("quxam:AgencyConfigInfoEx").first, &xdesc::AgencyConfigInfoEx);
  EXPECT_TRUE(t25::IsInFamily(Value::Zero(xdesc::AgencyConfigInfoEx), tdesc::AgencyConfigInfo));

  const auto table = CallTable();
  ASSERT_EQ(table.size(), 10u);
  soapcalls::ExpectCallTable(table, "urn:quxam");
}

class QuxamPeerTest : public ::zt::trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  }
  void SetUp() override { StartPeer("/quxam/sdk", "quxam"); }
};

// The configuration answer names the in-house extension record by its bare type attribute.
TEST_F(QuxamPeerTest, QueryConfigGivesTheExtendedConfiguration) {
  peer_->Expect(peer::Call("QueryConfig", peer::SoapReply(
      "<QueryConfigResponse xmlns=\"urn:quxam\"><returnval xsi:type=\"AgencyConfigInfoEx\">"
      "<agencyName>node-agents</agencyName><systemId>sys-1</systemId>"
      "<vmPlacementPolicy><agentCount>3</agentCount></vmPlacementPolicy>"
      "<manuallyMarkAgentVmAvailablePrePowerOn>false</manuallyMarkAgentVmAvailablePrePowerOn>"
      "</returnval></QueryConfigResponse>")));
  Value req = Value::Zero(tdesc::QueryConfig);
  *req.FieldByName("This") = Mor("Agency", "agency-3");
  auto got = QueryConfig(Context::Background(), *client_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value()) << "no response element";
  const Value& config = *(*got)->FieldByName("Returnval");
  EXPECT_TRUE(t25::IsExactly(config, xdesc::AgencyConfigInfoEx));
  auto ex = Must(xquxam::AgencyConfigInfoEx::FromValue(config));
  EXPECT_EQ(ex.AgencyName, "node-agents");
  EXPECT_EQ(ex.SystemId, "sys-1");
  ASSERT_TRUE(ex.VmPlacementPolicy.has_value());
  EXPECT_EQ(ex.VmPlacementPolicy->AgentCount, 3);
  EXPECT_EQ(ex.ManuallyMarkAgentVmAvailablePrePowerOn, std::optional<bool>(false));
  // Read through the family head, the agent manager's own part.
  EXPECT_EQ(Must(quxam::types::AgencyConfigInfo::FromValue(config)).AgencyName, "node-agents");

  auto sent = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.path, "/quxam/sdk");
  EXPECT_EQ(sent.SoapAction(), "urn:quxam/");
  EXPECT_NE(sent.body.find("<Body><QueryConfig xmlns=\"urn:quxam\"><_this type=\"Agency\">agency-3</_this>"
                           "</QueryConfig></Body>"),
            std::string::npos)
      << sent.body;
}

// A fault of the service, typed; an empty response; a response element without namespace is no
// answer: no record and no error.
TEST_F(QuxamPeerTest, DestroyAgencyAnswers) {
  peer_->Expect(peer::Call("DestroyAgency", peer::FaultReply(
      {.string = "bad scope",
       .detail = peer::FaultDetail("InvalidAgencyScope",
                                   "<unknownComputeResource type=\"ClusterComputeResource\">domain-c8"
                                   "</unknownComputeResource>", "urn:quxam")})));
  peer_->Expect(peer::Call("DestroyAgency", peer::SoapReply("<DestroyAgencyResponse/>")));
  peer_->Expect(peer::Call("DestroyAgency", peer::SoapReply("<DestroyAgencyResponse xmlns=\"urn:quxam\"/>")));
  Value req = Value::Zero(tdesc::DestroyAgency);
  *req.FieldByName("This") = Mor("Agency", "agency-3");

  auto failed = DestroyAgency(Context::Background(), *client_, req);
  const Value* detail = soapcalls::FaultDetail(failed);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &tdesc::InvalidAgencyScope);
  EXPECT_TRUE(soap::IsFault(failed.error(), tdesc::InvalidAgencyScope));
  ASSERT_EQ(detail->FieldByName("UnknownComputeResource")->Items().size(), 1u);

  auto bare = DestroyAgency(Context::Background(), *client_, req);
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_FALSE(bare->has_value());

  auto ok = DestroyAgency(Context::Background(), *client_, req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  ASSERT_TRUE(ok->has_value()) << "no response element";
  EXPECT_EQ((*ok)->Type(), &desc::DestroyAgencyResponse);
}

}  // namespace
}  // namespace zt::trelkit::quxam::methods
