// The management server's in-house records and call functions: their registry keys, the bytes
// of a request, and typed answers, faults and foreign response elements from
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
#include "trelkit-internal/trel25/methods/calls.h"
#include "trelkit-internal/trel25/methods/desc.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "trelkit-internal/trel25/types/typed.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit_internal::trel25::methods {
namespace {

using namespace std::chrono_literals;
using platform::context::Context;
using test::Must;
using test::MustOk;
namespace soapcalls = test::soapcalls;
using ::zt::trelkit::trel25::xml::Value;
namespace peer = test::soappeer;
namespace soap = ::zt::trelkit::trel25::soap;
namespace t25 = ::zt::trelkit::trel25::types;
namespace tdesc = trelkit_internal::trel25::types::desc;
namespace xtypes = trelkit_internal::trel25::types;

using ::zt::trelkit::trel25::testpeer::Mor;

TEST(InternalRecords, RegistryKeysAndCalls) {
  ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  const auto regs = xtypes::Registrations();
  EXPECT_EQ(regs.size(), 20u);
  for (const auto& r : regs) {
    SCOPED_TRACE(std::string(r.key));
    EXPECT_EQ(r.key, r.type->name);  // bare names, like the management API's own
    EXPECT_EQ(t25::Lookup(r.key).first, r.type);
  }
  EXPECT_EQ(t25::Lookup("GenerateHolvaneletServerCSR_TaskResponse").first,
            &tdesc::GenerateHolvaneletServerCSR_TaskResponse);
  for (const char* unregistered : {"UpdateHolvaneletConfig_TaskResponse", "RemoveHolvaneletConfig_TaskResponse",
                                   "RemoveHolvaneletConfig_TaskBody", "RetrieveInternalConfigManagerResponse"}) {
    EXPECT_FALSE(t25::Lookup(unregistered).second) << unregistered;
  }

  struct Want {
    std::string_view name, request, response_tag;
    const ::zt::trelkit::trel25::xml::TypeDescription* response;
  };
  const Want wants[] = {
      {"AcquireLifecycleRellumTicket", "AcquireLifecycleRellumTicket",
       "AcquireLifecycleRellumTicketResponse,omitempty", &desc::AcquireLifecycleRellumTicketResponse},
      {"CreateNamespaceFolder", "CreateNamespaceFolderReq", "urn:trel25 CreateNamespaceFolderResponse,omitempty",
       &tdesc::CreateNamespaceFolderResponse},
      {"CreateNamespaceResourcePool", "CreateNamespaceResourcePoolReq",
       "urn:trel25 CreateNamespaceResourcePoolResponse,omitempty", &tdesc::CreateNamespaceResourcePoolResponse},
      {"GenerateHolvaneletClientCSR_Task", "GenerateHolvaneletClientCSR_Task",
       "GenerateHolvaneletClientCSR_TaskResponse,omitempty", &desc::GenerateHolvaneletClientCSR_TaskResponse},
      {"GenerateHolvaneletServerCSR_Task", "GenerateHolvaneletServerCSR_Task",
       "GenerateHolvaneletServerCSR_TaskResponse,omitempty", &tdesc::GenerateHolvaneletServerCSR_TaskResponse},
      {"RemoveHolvaneletConfig_Task", "RemoveHolvaneletConfig_Task", "RemoveHolvaneletConfig_TaskResponse,omitempty",
       &tdesc::RemoveHolvaneletConfig_TaskResponse},
      {"RetrieveInternalConfigManager", "RetrieveInternalConfigManager",
       "RetrieveInternalConfigManagerResponse,omitempty", &desc::RetrieveInternalConfigManagerResponse},
      {"UpdateHolvaneletConfig_Task", "UpdateHolvaneletConfig_Task", "UpdateHolvaneletConfig_TaskResponse,omitempty",
       &desc::UpdateHolvaneletConfig_TaskResponse},
  };
  const auto table = CallTable();
  ASSERT_EQ(table.size(), std::size(wants));
  for (size_t i = 0; i < table.size(); ++i) {
    const CallEntry& c = table[i];
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.name, wants[i].name);
    EXPECT_EQ(c.request->name, wants[i].request);
    EXPECT_EQ(c.body->fields[0].tag, "urn:trel25 " + std::string(c.name) + ",omitempty");
    EXPECT_EQ(c.body->fields[1].tag, wants[i].response_tag);
    EXPECT_EQ(c.body->fields[1].type->elem, wants[i].response);
  }
  EXPECT_EQ(table[5].body, &tdesc::RemoveHolvaneletConfig_TaskBody);
}

class InternalPeerTest : public ::zt::trelkit::trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value());
  }
  void SetUp() override { StartPeer(); }
};

// The namespace folder's answer counts only in "urn:trel25"; its request record is ...Req.
TEST_F(InternalPeerTest, CreateNamespaceFolderAnswerOnlyInTheApiNamespace) {
  const char* const replies[] = {
      "<CreateNamespaceFolderResponse xmlns=\"urn:trel25\"><returnval type=\"Folder\">group-v7</returnval>"
      "</CreateNamespaceFolderResponse>",
      "<CreateNamespaceFolderResponse><returnval type=\"Folder\">group-v7</returnval></CreateNamespaceFolderResponse>",
      "<CreateNamespaceFolderResponse xmlns=\"urn:internaltrel25\"><returnval type=\"Folder\">group-v7</returnval>"
      "</CreateNamespaceFolderResponse>",
  };
  for (const char* reply : replies) peer_->Expect(peer::Call("CreateNamespaceFolder", peer::SoapReply(reply)));
  Value req = Value::Zero(tdesc::CreateNamespaceFolderReq);
  *req.FieldByName("This") = Mor("Folder", "group-v3");
  req.FieldByName("Name")->SetStr("ns-a");
  req.FieldByName("NamespaceId")->SetStr("ns-1");

  auto ok = CreateNamespaceFolder(Context::Background(), *client_, req);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  ASSERT_TRUE(ok->has_value()) << "no response element";
  EXPECT_EQ((*ok)->Type(), &tdesc::CreateNamespaceFolderResponse);
  EXPECT_EQ((*ok)->FieldByName("Returnval")->Field(1).Str(), "group-v7");
  for (int i = 1; i < 3; ++i) {
    // A response element in another namespace, or none, is no answer: no record and no error.
    auto none = CreateNamespaceFolder(Context::Background(), *client_, req);
    ASSERT_TRUE(none.has_value()) << replies[i] << ": " << none.error().Message();
    EXPECT_FALSE(none->has_value()) << replies[i];
  }
  auto sent = Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.SoapAction(), "urn:trel25/8.0.3.0");
  EXPECT_NE(sent.body.find("<Body><CreateNamespaceFolder xmlns=\"urn:trel25\"><_this type=\"Folder\">group-v3</_this>"
                           "<name>ns-a</name><namespaceId>ns-1</namespaceId></CreateNamespaceFolder></Body>"),
            std::string::npos)
      << sent.body;
}

// The node-agent answers are read in any namespace, or none; a fault comes back typed.
TEST_F(InternalPeerTest, NodeAgentAnswersInAnyNamespace) {
  for (const char* ns : {" xmlns=\"urn:trel25\"", "", " xmlns=\"urn:elsewhere\""}) {
    peer_->Expect(peer::Call("UpdateHolvaneletConfig_Task", peer::SoapReply(
        std::string("<UpdateHolvaneletConfig_TaskResponse") + ns +
        "><returnval type=\"Task\">task-12</returnval></UpdateHolvaneletConfig_TaskResponse>")));
  }
  peer_->Expect(peer::Call("UpdateHolvaneletConfig_Task", peer::FaultReply(
      {.string = "busy", .detail = peer::FaultDetail("TaskInProgress", "<task type=\"Task\">task-9</task>")})));
  Value req = Value::Zero(tdesc::UpdateHolvaneletConfig_Task);
  *req.FieldByName("This") = Mor("HostHolvaneletManager", "holvaneletManager-1");
  req.FieldByName("Config")->FieldByName("ApiEndpoint")->SetStr("https://10.0.0.5:6443");
  for (int i = 0; i < 3; ++i) {
    auto got = UpdateHolvaneletConfig_Task(Context::Background(), *client_, req);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_TRUE(got->has_value()) << "no response element";
    EXPECT_EQ((*got)->FieldByName("Returnval")->Field(1).Str(), "task-12");
  }
  auto failed = UpdateHolvaneletConfig_Task(Context::Background(), *client_, req);
  const Value* detail = soapcalls::FaultDetail(failed);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Type(), &t25::desc::TaskInProgress);
}

}  // namespace
}  // namespace zt::trelkit_internal::trel25::methods
