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
  peer_->Expect(peer::Call(
      "DunmereClusterGetConfig",
      peer::SoapReply("<DunmereClusterGetConfigResponse xmlns=\"urn:dunmere\"><returnval>"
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
  EXPECT_NE(sent.body.find("<_this type=\"PropertyCollector\">dunmere-property-collector</_this>"),
            std::string::npos)
      << sent.body;
  EXPECT_NE(sent.body.find("<propSet><type>HostDunmereSystem</type><pathSet>config</pathSet></propSet>"
                           "<objectSet><obj type=\"HostDunmereSystem\">dunmeresystem-1</obj></objectSet>"),
            std::string::npos)
      << sent.body;
}

TEST_F(DunmereClientTest, PerformanceObjectsAndReconfiguration) {
  peer_->Expect(peer::Call(
      "DunmerePerfQueryPerf",
      peer::SoapReply(
          "<DunmerePerfQueryPerfResponse "
          "xmlns=\"urn:dunmere\"><returnval><entityRefId>cluster-domclient:c8</entityRefId>"
          "<sampleInfo>2026-12-17 10:00:00</sampleInfo></returnval></DunmerePerfQueryPerfResponse>")));
  peer_->Expect(peer::Call("DunmereQueryObjectIdentities",
                           peer::SoapReply("<DunmereQueryObjectIdentitiesResponse xmlns=\"urn:dunmere\"/>")));
  peer_->Expect(peer::Call(
      "DunmereClusterReconfig",
      peer::SoapReply(
          "<DunmereClusterReconfigResponse xmlns=\"urn:dunmere\"><returnval type=\"Task\">task-7</returnval>"
          "</DunmereClusterReconfigResponse>")));
  const MOR cluster{"ClusterComputeResource", "domain-c8"};

  xml::Value spec = xml::Value::Zero(ddesc::DunmerePerfQuerySpec);
  spec.FieldByName("EntityRefId")->SetStr("cluster-domclient:c8");
  auto series = test::Must(dc_.DunmerePerfQueryPerf(Context::Background(), cluster, {spec}));
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].FieldByName("SampleInfo")->Str(), "2026-12-17 10:00:00");

  // No identities in the answer: none.
  EXPECT_FALSE(test::Must(dc_.DunmereQueryObjectIdentities(Context::Background(), cluster)).has_value());

  auto task = test::Must(dc_.DunmereClusterReconfig(Context::Background(), cluster,
                                                    xml::Value::Zero(ddesc::TrelxDunmereReconfigSpec)));
  EXPECT_EQ(task.Reference(), (MOR{"Task", "task-7"}));

  auto perf = test::Must(peer_->WaitRequest(0, 5s));
  EXPECT_NE(
      perf.body.find("<DunmerePerfQueryPerf xmlns=\"urn:dunmere\">"
                     "<_this type=\"DunmerePerformanceManager\">dunmere-performance-manager</_this>"
                     "<querySpecs><entityRefId>cluster-domclient:c8</entityRefId></querySpecs>"
                     "<cluster type=\"ClusterComputeResource\">domain-c8</cluster></DunmerePerfQueryPerf>"),
      std::string::npos)
      << perf.body;
  auto objects = test::Must(peer_->WaitRequest(1, 5s));
  EXPECT_NE(objects.body.find("<DunmereQueryObjectIdentities xmlns=\"urn:dunmere\">"
                              "<_this type=\"DunmereObjectSystem\">dunmere-cluster-object-system</_this>"
                              "<cluster type=\"ClusterComputeResource\">domain-c8</cluster>"
                              "</DunmereQueryObjectIdentities>"),
            std::string::npos)
      << objects.body;
  auto reconfig = test::Must(peer_->WaitRequest(2, 5s));
  EXPECT_NE(
      reconfig.body.find("<_this type=\"DunmereCrvClusterConfigSystem\">dunmere-cluster-config-system</_this>"
                         "<cluster type=\"ClusterComputeResource\">domain-c8</cluster><dunmereReconfigSpec>"),
      std::string::npos)
      << reconfig.body;
}

}  // namespace
}  // namespace zt::trelkit::dunmere
