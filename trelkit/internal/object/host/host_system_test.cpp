#include "trelkit/internal/object/host/host_system.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/host_peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::internal::object::host {
namespace host_system_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace peer = ::zt::test::soappeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using object::Context;

class InternalHostTest : public ::zt::trelkit::object::hostpeer::HostPeerFixture {};

TEST_F(InternalHostTest, RetrieveInternalConfigManagerGivesTheRecordAsItCame) {
  HostSystem h = NewHostSystem(c, {"HostSystem", "host-7"});
  EXPECT_EQ(h.Reference(), (object::MOR{"HostSystem", "host-7"}));

  struct Case {
    std::string name, answer;
    bool record;
    std::optional<object::MOR> manager;
  } cases[] = {
      {"with the node-agent manager",
       "<RetrieveInternalConfigManagerResponse xmlns=\"urn:trel25\"><returnval>"
       "<holvaneletManager type=\"HolvaneletManager\">holvanelet-1</holvaneletManager>"
       "</returnval></RetrieveInternalConfigManagerResponse>",
       true, object::MOR{"HolvaneletManager", "holvanelet-1"}},
      {"a record without manager",
       "<RetrieveInternalConfigManagerResponse xmlns=\"urn:trel25\"><returnval></returnval>"
       "</RetrieveInternalConfigManagerResponse>",
       true, std::nullopt},
      {"no record", "<RetrieveInternalConfigManagerResponse xmlns=\"urn:trel25\"></RetrieveInternalConfigManagerResponse>",
       false, std::nullopt},
  };
  for (const Case& tc : cases) {
    peer_->Expect(peer::Call("RetrieveInternalConfigManager", peer::SoapReply(tc.answer)));
    auto got = h.RetrieveInternalConfigManager(Context::Background());
    ASSERT_TRUE(got.has_value()) << tc.name << ": " << got.error().Message();
    ASSERT_EQ(got->has_value(), tc.record) << tc.name;
    if (tc.record) {
      EXPECT_EQ((*got)->HolvaneletManager, tc.manager) << tc.name;
    }
    std::vector<peer::Recorded> reqs = peer_->Requests();
    EXPECT_NE(reqs.back().body.find("<RetrieveInternalConfigManager xmlns=\"urn:trel25\"><_this type=\"HostSystem\">"
                                    "host-7</_this></RetrieveInternalConfigManager>"),
              std::string::npos)
        << reqs.back().body;
  }

  peer_->Expect(FaultAnswer("RetrieveInternalConfigManager", "ManagedObjectNotFound"));
  auto gone = h.RetrieveInternalConfigManager(Context::Background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

}  // namespace
}  // namespace host_system_test
}  // namespace zt::trelkit::internal::object::host
