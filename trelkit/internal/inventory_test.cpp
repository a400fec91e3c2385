#include "trelkit/internal/inventory.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::trelkit::internal {
namespace {

using trel25::types::ManagedObjectReference;

// A chain from the root folder (no parent) down to entities with the given names.
std::vector<Entity> Chain(std::initializer_list<const char*> names) {
  std::vector<Entity> chain{{std::nullopt, "Datacenters"}};
  for (const char* n : names) chain.push_back({ManagedObjectReference{"Folder", "group-1"}, n});
  return chain;
}

TEST(InventoryPathTest, JoinsTheNamesBelowTheRoot) {
  struct Case {
    std::vector<Entity> chain;
    std::string want;
  } cases[] = {
      {{}, "/"},
      {Chain({}), "/"},
      {Chain({"DC", "vm", "web01"}), "/DC/vm/web01"},
      {Chain({"DC", "a/b", "web01"}), "/DC/a/b/web01"},
      {Chain({"DC", "..", "web01"}), "/web01"},
      {Chain({"..", "..", "x"}), "/x"},
      {Chain({"DC", ".", "web01"}), "/DC/web01"},
      {Chain({"DC", "", "web01"}), "/DC/web01"},
      {Chain({"DC", "vm/", "//web01"}), "/DC/vm/web01"},
      {Chain({"DC", "a/../b"}), "/DC/b"},
      {Chain({"DC", "vm", ".."}), "/DC"},
      {Chain({"a b", "c%2Fd"}), "/a b/c%2Fd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InventoryPath(c.chain), c.want) << c.want;
  }
}

TEST(InventoryPathTest, EveryEntityWithoutParentIsSkipped) {
  std::vector<Entity> chain = Chain({"DC", "vm"});
  chain[1].Parent.reset();  // DC counts as a root too
  chain.push_back({std::nullopt, "ignored"});
  EXPECT_EQ(InventoryPath(chain), "/vm");
}

}  // namespace
}  // namespace zt::trelkit::internal
