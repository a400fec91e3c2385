// DestroyChildren on one pool from two callers at once: both answer, every child pool goes, and
// each of the children's children is either destroyed too or listed once in the pool. Before, the
// second caller could hold the pool while starting a destroy of a child whose first destroy held
// the child and waited for the pool: neither call ever answered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trelkit/object/resource_pool.h"
#include "trelkit/simulator/host_test.h"
#include "trelkit/simulator/task.h"

namespace zt::trelkit::simulator {
namespace pool_children_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace tdesc = ::zt::trelkit::trel25::types::desc;
using Refs = std::vector<MOR>;
const zt::Context kBg = zt::Context::Background();

xml::Value Allocation() {
  xml::Value a = xml::Value::Zero(tdesc::ResourceAllocationInfo);
  a.FieldByName("Reservation")->Fill().SetInt(0);
  a.FieldByName("ExpandableReservation")->Fill().SetBool(true);
  a.FieldByName("Limit")->Fill().SetInt(-1);
  xml::Value& s = a.FieldByName("Shares")->Fill();
  s.FieldByName("Shares")->SetInt(1000);
  s.FieldByName("Level")->SetStr("normal");
  return a;
}

xml::Value PoolSpec() {
  xml::Value spec = xml::Value::Zero(tdesc::ResourceConfigSpec);
  *spec.FieldByName("CpuAllocation") = Allocation();
  *spec.FieldByName("MemoryAllocation") = Allocation();
  return spec;
}

class PoolChildrenTest : public HostTest {};

TEST_F(PoolChildrenTest, TwoCallersOnOnePoolBothAnswer) {
  MOR host = AddHost("pools.zeltor.test");
  MOR root = RefField(Map().Get(*Parent(*Map().Get(host)))->Mo(), "ResourcePool");
  trel25::ClientPtr second = NewSoapClient();
  auto secondSession = LoginSession(second);
  ASSERT_TRUE(secondSession);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    object::ResourcePool parent = test::Must(object::ResourcePool(client, root).Create(kBg, "p" + std::to_string(round), PoolSpec()));
    Refs children, grandchildren;
    for (int i = 0; i < 6; ++i) {
      object::ResourcePool c = test::Must(parent.Create(kBg, "c" + std::to_string(i), PoolSpec()));
      children.push_back(c.Reference());
      grandchildren.push_back(test::Must(c.Create(kBg, "g", PoolSpec())).Reference());
    }
    auto call = [&](trel25::ClientPtr c) {
      return std::async(std::launch::async, [c, ref = parent.Reference()] { return object::ResourcePool(c, ref).DestroyChildren(kBg); });
    };
    auto a = call(client);
    auto b = call(second);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (a.wait_until(deadline) != std::future_status::ready || b.wait_until(deadline) != std::future_status::ready) {
      // The calls hang for good: report and end here rather than hang the whole run.
      ADD_FAILURE() << "DestroyChildren from two callers did not answer";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    test::MustOk(a.get());
    test::MustOk(b.get());
    // Every destroy task started so far ends (one of two per child finds it gone).
    for (const MOR& ref : RefList(Map().Get(kTaskManagerRef)->Mo(), "RecentTask")) {
      if (auto task = std::dynamic_pointer_cast<Task>(Map().Get(ref))) task->Wait();
    }
    for (const MOR& c : children) EXPECT_EQ(Map().Get(c), nullptr) << c.Value;
    // A grandchild moved up before the later call read the pool's children is destroyed by that
    // call too; any other stays, listed once, with the pool as its parent.
    Refs listed = RefList(Map().Get(parent.Reference())->Mo(), "ResourcePool");
    for (const MOR& g : grandchildren) {
      ObjectPtr obj = Map().Get(g);
      const auto n = std::ranges::count(listed, g);
      if (obj == nullptr) {
        EXPECT_EQ(n, 0) << g.Value << " destroyed but still listed";
      } else {
        EXPECT_EQ(n, 1) << g.Value << " kept but listed " << n << " times";
        EXPECT_EQ(Parent(*obj), parent.Reference()) << g.Value;
      }
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(std::ranges::count_if(grandchildren, [&](const MOR& g) { return Map().Get(g) != nullptr; })))
        << "the pool lists nothing but its kept grandchildren";
  }
}

}  // namespace
}  // namespace pool_children_test
}  // namespace zt::trelkit::simulator
