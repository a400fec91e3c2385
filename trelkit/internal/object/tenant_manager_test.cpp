#include "trelkit/internal/object/tenant_manager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/soappeer/soappeer.h"
#include "trelkit/object/wrapper_peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::internal::object {
namespace tenant_manager_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace peer = ::zt::test::soappeer;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// The simulator has no tenant manager: the scripted SOAP peer answers.
class TenantManagerTest : public object::peertest::WrapperPeerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(typereg::InitTypeRegistry());
    WrapperPeerTest::SetUp();
  }
};

TEST_F(TenantManagerTest, EntitiesAreMarkedUnmarkedAndListed) {
  // The peer's service content names no tenant manager: the wrapper has the empty reference and
  // calls fail at the server, not here.
  EXPECT_EQ(NewTenantManager(c).Reference(), MOR{});
  TenantManager tm(c, MOR{"TenantManager", "TenantManager"});
  const MOR entities[] = {{"Folder", "group-v9"}, {"ResourcePool", "resgroup-4"}};

  Answer("MarkServiceProviderEntities");
  test::MustOk(tm.MarkServiceProviderEntities(Context::Background(), entities));
  EXPECT_NE(
      LastBody().find("<MarkServiceProviderEntities xmlns=\"urn:trel25\"><_this type=\"TenantManager\">"
                      "TenantManager</_this><entity type=\"Folder\">group-v9</entity>"
                      "<entity type=\"ResourcePool\">resgroup-4</entity></MarkServiceProviderEntities>"),
      std::string::npos)
      << LastBody();
  Answer("UnmarkServiceProviderEntities");
  test::MustOk(tm.UnmarkServiceProviderEntities(Context::Background(), std::span<const MOR>(entities, 1)));
  EXPECT_NE(LastBody().find("<entity type=\"Folder\">group-v9</entity></UnmarkServiceProviderEntities>"),
            std::string::npos)
      << LastBody();

  AnswerWith("RetrieveServiceProviderEntities",
             "<returnval type=\"Folder\">group-v9</returnval><returnval "
             "type=\"ResourcePool\">resgroup-4</returnval>");
  EXPECT_EQ(test::Must(tm.RetrieveServiceProviderEntities(Context::Background())),
            (std::vector<MOR>{entities[0], entities[1]}));
  Answer("RetrieveServiceProviderEntities");
  EXPECT_TRUE(test::Must(tm.RetrieveServiceProviderEntities(Context::Background())).empty());

  peer_->Expect(peer::Call(
      "MarkServiceProviderEntities",
      peer::FaultReply(
          {.string = "gone",
           .detail = peer::FaultDetail("ManagedObjectNotFound", "<obj type=\"Folder\">group-v9</obj>")})));
  Status gone = tm.MarkServiceProviderEntities(Context::Background(), entities);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(trel25::soap::IsFault(gone.error(), tdesc::ManagedObjectNotFound)) << gone.error().Message();
}

}  // namespace
}  // namespace tenant_manager_test
}  // namespace zt::trelkit::internal::object
