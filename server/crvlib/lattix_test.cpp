#include "server/crvlib/lattix.h"

#include <gtest/gtest.h>

#include "server/crvlib/client.h"
#include "server/crvlib/crvlib_sim_test.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/client.h"
#include "trelkit/session/manager.h"

namespace zt::server::crvlib {
namespace lattix_test {
namespace {

// The simulator has standard port groups only (no distributed port group or opaque network yet):
// what it can show is a lookup that visits every network and finds none.
class LattixTest : public simtest::CrvlibSimTest {};

TEST_F(LattixTest, NoNetworkOfTheLogicalSwitch) {
  auto top = std::make_shared<trelkit::Client>();
  top->Client = rc;
  top->SessionManager = std::make_shared<trelkit::session::Manager>(rc);
  TrelxClient tc(top);
  auto net = tc.FindLattixLogicalSwitchByID(bg, "ls-1", Ref("/dc1/host/c1"));
  ASSERT_FALSE(net);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(net.error());
  ASSERT_NE(loc, nullptr) << net.error().Message();
  auto nf = std::dynamic_pointer_cast<const locerrors::ResourceNotFoundError>(*loc);
  ASSERT_NE(nf, nullptr);
  EXPECT_EQ(nf->Type, "Opaque network for Logical Switch ID");
  EXPECT_EQ(nf->ID, "ls-1");

  // A network id: the standard network of that id; an id of nothing: not found under its three kinds.
  MOR web = Ref("/dc1/network/Web");
  EXPECT_EQ(test::Must(CreateNetworkMoref(bg, tc, web.Value, "domain-c1")), web);
  auto none = CreateNetworkMoref(bg, tc, "network-none", Ref("/dc1/host/c1").Value);
  ASSERT_FALSE(none);
  auto nloc = platform::errors::As<locerrors::LocErrorPtr>(none.error());
  ASSERT_NE(nloc, nullptr) << none.error().Message();
  auto nnf = std::dynamic_pointer_cast<const locerrors::ResourceNotFoundError>(*nloc);
  ASSERT_NE(nnf, nullptr);
  EXPECT_EQ(nnf->Type, "DVPG/Network/OpaqueNetwork");
  EXPECT_EQ(nnf->ID, "network-none");

  // A cluster without a datacenter above it: a management-server error, no loop.
  auto orphan = tc.FindLattixLogicalSwitchByID(bg, "ls-1", MOR{"ClusterComputeResource", "domain-none"});
  ASSERT_FALSE(orphan);
  auto api = platform::errors::As<locerrors::LocErrorPtr>(orphan.error());
  ASSERT_NE(api, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<const locerrors::Idlang1ApiError>(*api), nullptr);
}

}  // namespace
}  // namespace lattix_test
}  // namespace zt::server::crvlib
