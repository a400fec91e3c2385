#include "server/crvlib/pools.h"

#include <gtest/gtest.h>

#include "server/crvlib/crvlib_sim_test.h"
#include "server/crvlib/holvanelet.h"
#include "server/crvlib/managers.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/find/finder.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit-internal/trel25/types/desc.h"

namespace zt::server::crvlib {
namespace pools_test {
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace mo = ::zt::trelkit::trel25::mo;
namespace sim = ::zt::trelkit::simulator;

class PoolsTest : public simtest::CrvlibSimTest {
 protected:
  // The pool's CPU and memory reservation and limit (-1 for none) and its descendants' shares.
  struct Alloc {
    std::int64_t cpuRes, cpuLim, memRes, memLim;
    std::string scale;
    bool operator==(const Alloc&) const = default;
  };
  Alloc Read(const MOR& pool) {
    xml::Value rec = xml::Value::Zero(modesc::ResourcePool);
    const std::string ps[] = {"config"};
    test::MustOk(trelkit::object::NewCommon(client, pool).Properties(bg, pool, ps, mo::Destination::Record(rec)));
    const xml::Value* cfg = trelkit::object::HeldPropertyAt(rec, "config");
    auto num = [&](std::string_view alloc, std::string_view field) -> std::int64_t {
      const xml::Value* v = cfg->FieldByName(alloc)->FieldByName(field)->Elem();
      return v != nullptr && v->IsValid() ? v->Int() : -1;
    };
    return {num("CpuAllocation", "Reservation"), num("CpuAllocation", "Limit"), num("MemoryAllocation", "Reservation"),
            num("MemoryAllocation", "Limit"), cfg->FieldByName("ScaleDescendantsShares")->Str()};
  }
  // A child pool of the cluster's root pool with these CPU values.
  MOR Child(std::int64_t cpuRes, std::int64_t cpuLim) {
    xml::Value spec = xml::Value::Zero(tdesc::ResourceConfigSpec);
    for (const char* a : {"CpuAllocation", "MemoryAllocation"}) {
      xml::Value& alloc = *spec.FieldByName(a);
      alloc.FieldByName("Reservation")->SetElem(xml::Value::OfInt(xml::int64Type, std::string_view(a) == "CpuAllocation" ? cpuRes : 0));
      alloc.FieldByName("Limit")->SetElem(xml::Value::OfInt(xml::int64Type, std::string_view(a) == "CpuAllocation" ? cpuLim : -1));
      alloc.FieldByName("ExpandableReservation")->SetElem(xml::Value::OfBool(xml::boolType, true));
      xml::Value shares = xml::Value::Zero(tdesc::SharesInfo);
      shares.FieldByName("Level")->SetStr("normal");
      alloc.FieldByName("Shares")->SetElem(std::move(shares));
    }
    auto root = NewResourcePool(rc, Ref("/dc1/host/c1/Resources"));
    auto child = test::Must(root->Create(bg, "ns-" + std::to_string(++made), spec));
    return child->Reference();
  }
  int made = 0;
};

TEST_F(PoolsTest, ApplyValuesReplacesOrAddsReservationsAndReplacesLimits) {
  MOR pool = Child(1000, 4000);
  rec->Clear();
  test::MustOk(ApplyValuesToResourcePool(bg, rc, pool, {}, {}, {}, {}, true));
  EXPECT_TRUE(rec->Calls().empty());

  test::MustOk(ApplyValuesToResourcePool(bg, rc, pool, {}, {}, 500, {}, true));
  EXPECT_EQ(Read(pool).cpuRes, 1500);
  test::MustOk(ApplyValuesToResourcePool(bg, rc, pool, {}, {}, 500, {}, false));
  EXPECT_EQ(Read(pool).cpuRes, 500);
  test::MustOk(ApplyValuesToResourcePool(bg, rc, pool, 3000, 2048, {}, 256, true));
  EXPECT_EQ(Read(pool), (Alloc{500, 3000, 256, 2048, ""}));
}

TEST_F(PoolsTest, FolderInADatacenterWhoseNameIsAPattern) {
  test::Must(sim::BuildModel(test::Must(sim::ParseModel(R"({"datacenters": [{"name": "dc*"}]})"))));
  // "/dc*" read as a pattern would name both datacenters.
  MOR f = test::Must(CreateFolderInDatacenter(bg, rc, "/dc*", "apps"));
  EXPECT_EQ(f, Ref("/dc*/vm/apps"));
  MOR g = test::Must(CreateFolderInDatacenter(bg, rc, "/dc1", "apps"));
  EXPECT_EQ(g, Ref("/dc1/vm/apps"));
  auto missing = CreateFolderInDatacenter(bg, rc, "/nodc", "apps");
  ASSERT_FALSE(missing);
  EXPECT_NE(platform::errors::As<trelkit::find::NotFoundError>(missing.error()), nullptr);

  // Destroyed once; the second destroy fails with the server's fault.
  test::MustOk(DestroyEntity(bg, rc, g));
  auto again = DestroyEntity(bg, rc, g);
  ASSERT_FALSE(again);
  EXPECT_TRUE(trelkit::trel25::soap::IsFault(again.error(), tdesc::ManagedObjectNotFound));
}

TEST_F(PoolsTest, ManagersAndHosts) {
  // Without a task manager nothing is sent.
  auto bare = std::make_shared<trelkit::trel25::Client>(*rc);
  bare->ServiceContent.TaskManager.reset();
  rec->Clear();
  EXPECT_EQ(test::MustFail(CreateClusterTask(bg, bare, "domain-c1", "t", "", "", "", true)),
            "taskManagerMoref retrieved from trelx client is nil");
  EXPECT_TRUE(rec->Calls().empty());

  // An event without arguments goes out without an arguments element, named by id and type.
  EventManager em{trelkit::event::Manager(rc)};
  test::MustOk(em.PostEvent(bg, "domain-c1", "ClusterComputeResource", "zeltor.event", "hello", "info", {}));
  std::string xml = rec->Calls().back().xml;
  EXPECT_EQ(xml.find("<arguments"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<objectId>domain-c1</objectId>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<objectName"), std::string::npos) << xml;

  // A host the server cannot tell its node-agent manager: the localized error, and no task.
  locerrors::SetErrMsgMap(
      locerrors::MsgCatalog{{"en", {{"corvel.zeltor.cluster.internal.configmanager.error", "no manager"}}}});
  rec->Clear();
  MOR host = Ref("/dc1/host/c1/h1");
  auto st = RemoveHolvaneletConfig(bg, rc, host);
  ASSERT_FALSE(st);
  auto loc = platform::errors::As<locerrors::LocErrorPtr>(st.error());
  ASSERT_NE(loc, nullptr);
  ASSERT_FALSE((*loc)->GetLocMsgs().empty());
  EXPECT_EQ((*loc)->GetLocMsgs()[0].Id, "corvel.zeltor.cluster.internal.configmanager.error");
  EXPECT_EQ(rec->Calls().size(), 1u);
  locerrors::SetErrMsgMap({});
}

}  // namespace
}  // namespace pools_test
}  // namespace zt::server::crvlib
