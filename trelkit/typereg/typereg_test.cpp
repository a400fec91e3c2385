#include "trelkit/typereg/typereg.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"

namespace zt::trelkit::typereg {
namespace {

namespace types = trel25::types;

// One start-up registration enters every package's keys and seals the registry; nothing can be
// entered afterwards, a later call changes nothing.
TEST(TypeRegistryTest, EntersEveryPackageOnceThenSeals) {
  ASSERT_TRUE(InitTypeRegistry().has_value());
  EXPECT_TRUE(types::Sealed());
  ASSERT_TRUE(InitTypeRegistry().has_value());

  std::set<std::string> paths;
  std::size_t keys = 0;
  for (const Package& p : Packages()) {
    SCOPED_TRACE(std::string(p.path));
    EXPECT_TRUE(paths.insert(std::string(p.path)).second);
    EXPECT_FALSE(p.registrations().empty());
    for (const types::Registration& r : p.registrations()) {
      EXPECT_EQ(types::Lookup(r.key).first, r.type) << r.key;
      ++keys;
    }
  }
  EXPECT_EQ(Packages().front().path, "trelkit/trel25/types");
  EXPECT_EQ(paths.size(), 11u);
  EXPECT_GT(keys, 7000u);
  // The mirror records have their registry apart from the SOAP types.
  EXPECT_EQ(trel25::mo::Lookup("HostSystem")->name, "HostSystem");
  EXPECT_FALSE(types::Lookup("HostSystem").second);

  // After start-up: neither a new key nor one of the keys is entered.
  auto late = types::Add("LateRecord", &types::desc::ManagedObjectReference);
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().Message().find("the registry is sealed"), std::string::npos);
  EXPECT_FALSE(types::Lookup("LateRecord").second);
  EXPECT_FALSE(types::AddAll(types::Registrations()).has_value());
  EXPECT_FALSE(types::Add("TaskInfoState", &types::desc::ManagedObjectReference).has_value());
  EXPECT_EQ(types::Lookup("TaskInfoState").first, &types::desc::TaskInfoState);
}

}  // namespace
}  // namespace zt::trelkit::typereg
