#include "server/crvlib/dvswitch.h"

#include "server/crvlib/datacenter.h"

#include <gtest/gtest.h>

#include <string>

#include "server/locerrors/idlang1.h"
#include "testing/soappeer/soappeer.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/typereg/typereg.h"

namespace zt::server::crvlib {
namespace dvswitch_test {
namespace {

namespace peer = ::zt::test::soappeer;
namespace testpeer = ::zt::trelkit::trel25::testpeer;
namespace typereg = ::zt::trelkit::typereg;

// The simulator has no distributed switch yet: the switch's answers come from the scripted peer.
class DVSwitchTest : public testpeer::PeerFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry()); }
  void SetUp() override {
    StartPeer();
    peer_->Expect(testpeer::ServiceContentStep());
    c = test::Must(trelkit::trel25::NewClient(Context::Background(), client_));
    dvs = NewDistributedVirtualSwitch(c, MOR{"DistributedVirtualSwitch", "dvs-1"});
  }
  static peer::Step Retrieve(const std::string& contents) {
    return peer::Call("RetrieveProperties",
                      peer::SoapReply("<RetrievePropertiesResponse xmlns=\"urn:trel25\" "
                                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                                      contents + "</RetrievePropertiesResponse>"));
  }
  static std::string Port(const std::string& key, const std::string& pg) {
    return "<returnval><key>" + key + "</key><portgroupKey>" + pg + "</portgroupKey><dvsUuid>u-1</dvsUuid>"
           "<config><configVersion>1</configVersion></config></returnval>";
  }

  const zt::Context bg = zt::Context::Background();
  trelkit::trel25::ClientPtr c;
  std::shared_ptr<DistributedVirtualSwitch> dvs;
};

TEST_F(DVSwitchTest, DownlinkPortGroupsOnceInOrderOfFirstPort) {
  peer_->Expect(peer::Call("FetchDVPorts", peer::SoapReply("<FetchDVPortsResponse xmlns=\"urn:trel25\">" +
                                                           Port("1", "dvportgroup-9") + Port("2", "dvportgroup-3") +
                                                           Port("3", "dvportgroup-9") + Port("4", "dvportgroup-5") +
                                                           "</FetchDVPortsResponse>")));
  auto pgs = test::Must(dvs->GetDownlinkPortgroupMorefs(bg));
  ASSERT_EQ(pgs.size(), 3u);
  EXPECT_EQ(pgs[0], (MOR{"DistributedVirtualPortgroup", "dvportgroup-9"}));
  EXPECT_EQ(pgs[1].Value, "dvportgroup-3");
  EXPECT_EQ(pgs[2].Value, "dvportgroup-5");
  // The criteria ask for the ports that are not uplink ports, and for nothing else.
  const std::string body = peer_->Requests().back().body;
  EXPECT_NE(body.find("<uplinkPort>false</uplinkPort>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<connected>"), std::string::npos) << body;
  EXPECT_TRUE(peer_->Verify());
}

TEST_F(DVSwitchTest, HostMembersAndUplinks) {
  peer_->Expect(Retrieve(
      "<returnval><obj type=\"DistributedVirtualSwitch\">dvs-1</obj><propSet><name>summary.hostMember</name>"
      "<val xsi:type=\"ArrayOfManagedObjectReference\"><ManagedObjectReference type=\"HostSystem\">host-1"
      "</ManagedObjectReference><ManagedObjectReference type=\"HostSystem\">host-2</ManagedObjectReference></val>"
      "</propSet></returnval>"));
  auto hosts = test::Must(dvs->GetHostMemberMorefs(bg));
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[1], (MOR{"HostSystem", "host-2"}));

  // A switch without configuration: no uplinks and no error.
  peer_->Expect(Retrieve("<returnval><obj type=\"DistributedVirtualSwitch\">dvs-1</obj></returnval>"));
  auto up = test::Must(dvs->GetUplinkPortgroupMorefs(bg));
  EXPECT_TRUE(up.empty());
  EXPECT_TRUE(peer_->Verify());
}

TEST_F(DVSwitchTest, FailuresAreManagementServerErrors) {
  peer_->Expect(peer::Call("FetchDVPorts", peer::FaultReply({.string = "gone", .detail = peer::FaultDetail("ManagedObjectNotFound")})));
  auto pgs = dvs->GetDownlinkPortgroupMorefs(bg);
  ASSERT_FALSE(pgs);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(pgs.error());
  ASSERT_NE(loc, nullptr) << pgs.error().Message();
  EXPECT_NE(std::dynamic_pointer_cast<const locerrors::Idlang1ApiError>(*loc), nullptr);
}

TEST_F(DVSwitchTest, PortGroupBySwitchAndKey) {
  DistributedVirtualSwitchManager m(c, MOR{"DistributedVirtualSwitchManager", "DVSManager"});
  peer_->Expect(peer::Call("DVSManagerLookupDvPortGroup",
                           peer::SoapReply("<DVSManagerLookupDvPortGroupResponse xmlns=\"urn:trel25\"><returnval "
                                           "type=\"DistributedVirtualPortgroup\">dvportgroup-7</returnval>"
                                           "</DVSManagerLookupDvPortGroupResponse>")));
  EXPECT_EQ(test::Must(m.LookupPortGroup(bg, "u-1", "pg-key")), (MOR{"DistributedVirtualPortgroup", "dvportgroup-7"}));
  const std::string body = peer_->Requests().back().body;
  EXPECT_NE(body.find("<switchUuid>u-1</switchUuid>"), std::string::npos) << body;
  EXPECT_NE(body.find("<portgroupKey>pg-key</portgroupKey>"), std::string::npos) << body;
  peer_->Expect(peer::Call("DVSManagerLookupDvPortGroup", peer::FaultReply({.string = "no", .detail = peer::FaultDetail("NotFound")})));
  EXPECT_FALSE(m.LookupPortGroup(bg, "u-1", "other"));
  EXPECT_TRUE(peer_->Verify());
}

}  // namespace
}  // namespace dvswitch_test
}  // namespace zt::server::crvlib
