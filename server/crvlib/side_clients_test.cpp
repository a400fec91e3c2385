#include <gtest/gtest.h>

#include "server/crvlib/client.h"
#include "server/polmlib/polmlib.h"
#include "server/quxamlib/quxamlib.h"
#include "server/storage/dunmerelib/dunmerelib.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "trelkit/client.h"
#include "trelkit/polm/client.h"
#include "trelkit/polm/simulator/simulator.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::server::crvlib {
namespace side_clients_test {
namespace {

class SideClientsTest : public simtest::CrvlibSimTest {
 protected:
  void SetUp() override {
    trelkit::polm::simulator::Init();
    registerEndpoints = true;
    CrvlibSimTest::SetUp();
    auto top = std::make_shared<trelkit::Client>();
    top->Client = rc;
    top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
    tc = std::make_shared<TrelxClient>(top);
  }
  std::shared_ptr<TrelxClient> tc;
};

TEST_F(SideClientsTest, HostTicketsAreFreshSessionIdsOfTheHost) {
  MOR host = Ref("/dc1/host/c1/h1");
  std::string a = test::Must(tc->GetHostAuthenticationTicket(bg, host.Value));
  std::string b = test::Must(tc->GetHostAuthenticationTicket(bg, host.Value));
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(Sent("AcquireLifecycleRellumTicket"), 2u);
  const auto calls = rec->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.back().xml.find(host.Value), std::string::npos) << calls.back().xml;

  // A host the server does not know: its fault, unchanged.
  auto none = tc->GetHostAuthenticationTicket(bg, "host-none");
  ASSERT_FALSE(none);
  EXPECT_TRUE(trelkit::trel25::soap::IsFault(none.error(), trelkit::trel25::types::desc::ManagedObjectNotFound))
      << none.error().Message();
}

TEST_F(SideClientsTest, SideServiceClientsRideOnTheSession) {
  auto polm = test::Must(tc->GetPolmClient(bg));
  ASSERT_NE(polm, nullptr);
  EXPECT_FALSE(test::Must(polm->FindSPOLMPolicyName(bg, {.UniqueId = trelkit::polm::simulator::kDefaultProfileIds[0]})).empty());
  EXPECT_NE(tc->GetQuxamClient(), nullptr);
  EXPECT_NE(test::Must(tc->GetDunmereClient(bg)), nullptr);
}

}  // namespace
}  // namespace side_clients_test
}  // namespace zt::server::crvlib
