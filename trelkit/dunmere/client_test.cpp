// The distributed-storage health client against a scripted peer: the exact request of the
// cluster configuration and its answer, and the host configuration read through the endpoint's
// property collector.
#include <gtest/gtest.h>

#include <chrono>

#include "testing/soappeer/soappeer.h"
#include "testing/support/support.h"
#include "trelkit/dunmere/client.h"
#include "trelkit/dunmere/types/desc.h"
#include "trelkit/dunmere/types/typed.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::dunmere {
namespace {

using namespace std::chrono_literals;
namespace peer = test::soappeer;
namespace ddesc = ::zt::trelkit::dunmere::types::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

class DunmereClientTest : public trel25::testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }
  void SetUp() override {
    StartPeer(kPath, kNamespace);
    dc_.Service = client_;
    dc_.RoundTripper = client_;
  }
  Client dc_;
};

TEST_F(DunmereClientTest, ClusterGetConfigRequestAndAnswer) {
  peer_->Expect(peer::Call("DunmereClusterGetConfig", peer::SoapReply(
      "<DunmereClusterGetConfigResponse xmlns=\"urn:dunmere\"><returnval>"
      "<enabled>true</enabled><fileServiceConfig><enabled>true</enabled><fsvmCPU>2</fsvmCPU>"
      "</fileServiceConfig></returnval></DunmereClusterGetConfigResponse>")));
  auto got = dc_.DunmereClusterGetConfig(Context::Background(), MOR{"ClusterComputeResource", "domain-c8"});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_NE(*got, nullptr);
  ASSERT_TRUE((*got)->FileServiceConfig.has_value());
  EXPECT_TRUE((*got)->FileServiceConfig->Enabled);
  EXPECT_EQ((*got)->FileServiceConfig->FsvmCPU, 2);

  auto sent = test::Must(peer_->WaitRequest(0, 5s));
  EXPECT_EQ(sent.path, "/dunmereHealth");
  EXPECT_EQ(sent.SoapAction(), "urn:dunmere/");
  EXPECT_EQ(sent.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
            "<DunmereClusterGetConfig xmlns=\"urn:dunmere\">"
            "<_this type=\"DunmereCrvClusterConfigSystem\">dunmere-cluster-config-system</_this>"
            "<cluster type=\"ClusterComputeResource\">domain-c8</cluster>"
            "</DunmereClusterGetConfig></Body></Envelope>");
}

TEST_F(DunmereClientTest, HostGetConfig) {
  const std::string base =
      "<RetrievePropertiesExResponse xmlns=\"urn:trel25\"><returnval><objects>"
      "<obj type=\"HostDunmereSystem\">dunmeresystem-1</obj><propSet><name>config</name>"
      "<val xsi:type=\"DunmereHostConfigInfo\"><enabled>true</enabled></val></propSet>"
      "</objects></returnval></RetrievePropertiesExResponse>";
  peer_->Expect(peer::Call("RetrievePropertiesEx", peer::SoapReply(base)));
  peer_->Expect(peer::Call("RetrievePropertiesEx",
                           peer::SoapReply("<RetrievePropertiesExResponse xmlns=\"urn:trel25\"/>")));
  const MOR system{"HostDunmereSystem", "dunmeresystem-1"};

  // The base form comes back as the extended record with only the base part filled.
  auto got = dc_.DunmereHostGetConfig(Context::Background(), system);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Type(), &ddesc::DunmereHostConfigInfoEx);
  const xml::Value* enabled = got->FieldByName("Enabled");
  ASSERT_NE(enabled, nullptr);
  ASSERT_FALSE(enabled->IsNil());
  EXPECT_TRUE(enabled->Elem()->Bool());

  auto none = dc_.DunmereHostGetConfig(Context::Background(), system);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "host Dunmere config not found");

  auto sent = test::Must(peer_->WaitRequest(0, 5s));
  EXPECT_NE(sent.body.find("<_this type=\"PropertyCollector\">dunmere-property-collector</_this>"), std::string::npos)
      << sent.body;
  EXPECT_NE(sent.body.find("<propSet><type>HostDunmereSystem</type><pathSet>config</pathSet></propSet>"
                           "<objectSet><obj type=\"HostDunmereSystem\">dunmeresystem-1</obj></objectSet>"),
            std::string::npos)
      << sent.body;
}

}  // namespace
}  // namespace zt::trelkit::dunmere
