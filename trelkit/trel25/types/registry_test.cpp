#include "trelkit/trel25/types/registry.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "trelkit/trel25/types/mor.h"

namespace zt::trelkit::trel25::types {
namespace {

// The registry only stores and returns description addresses: distinct stand-in addresses serve.
const char kStandIns[3] = {};
const TypeDescription* const kMor = reinterpret_cast<const TypeDescription*>(&kStandIns[0]);
const TypeDescription* const kFlag = reinterpret_cast<const TypeDescription*>(&kStandIns[1]);
const TypeDescription* const kAgency = reinterpret_cast<const TypeDescription*>(&kStandIns[2]);

class RegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Add("ManagedObjectReference", kMor);
    Add("plinthlmPlinthObjectControlFlag", kFlag);
    Add("quxam:AgencyConfigInfo", kAgency);
  }
};

TEST_F(RegistryTest, ExactNameThenOneTrel25PrefixAndNothingElse) {
  struct Case {
    std::string_view name;
    const TypeDescription* want;
  } cases[] = {
      {"ManagedObjectReference", kMor},
      {"trel25:ManagedObjectReference", kMor},
      {"managedObjectReference", nullptr},
      {"Trel25:ManagedObjectReference", nullptr},
      {"trel25:trel25:ManagedObjectReference", nullptr},
      {"trel25:", nullptr},
      {"", nullptr},
      {"plinthlmPlinthObjectControlFlag", kFlag},
      {"PlinthlmPlinthObjectControlFlag", nullptr},
      {"quxam:AgencyConfigInfo", kAgency},
      {"AgencyConfigInfo", nullptr},
      {"xsd:string", nullptr},
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
    auto [via_func, found_via_func] = TypeFunc()(c.name);
    EXPECT_EQ(via_func, c.want) << c.name;
    EXPECT_EQ(found_via_func, found) << c.name;
  }
}

TEST(ManagedObjectReferenceTest, TextForms) {
  struct Case {
    std::string_view text;
    bool ok;
    std::string type, value;
  } cases[] = {
      {"ServiceInstance:ServiceInstance", true, "ServiceInstance", "ServiceInstance"},
      {"a:b:c", true, "a", "b:c"},
      {":", true, "", ""},
      {"nocolon", false, "old", "ref"},
      {"", false, "old", "ref"},
  };
  for (const auto& c : cases) {
    ManagedObjectReference r{"old", "ref"};
    EXPECT_EQ(r.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(r.Type, c.type) << c.text;
    EXPECT_EQ(r.Value, c.value) << c.text;
    if (c.ok) {
      EXPECT_EQ(r.String(), c.text);
    }
  }
  // A type holding a colon does not survive its display form.
  ManagedObjectReference odd{"a:b", "c"};
  ManagedObjectReference back;
  ASSERT_TRUE(back.FromString(odd.String()));
  EXPECT_EQ(back, (ManagedObjectReference{"a", "b:c"}));

  EXPECT_EQ((ManagedObjectReference{"Folder", "a b/c"}).Encode(), "Folder-a+b%2Fc");
  EXPECT_EQ((ManagedObjectReference{"Folder", ""}).Encode(), "Folder-");
  EXPECT_EQ((ManagedObjectReference{"", ""}).Encode(), "-");
  EXPECT_EQ((ManagedObjectReference{"", ""}).String(), ":");
  EXPECT_EQ((ManagedObjectReference{"T", "é:%"}).Encode(), "T-%C3%A9%3A%25");
}

TEST(ManagedObjectReferenceTest, ValueSemanticsAsMapKey) {
  std::unordered_map<ManagedObjectReference, int> m;
  m[{"ClusterComputeResource", "domain-c8"}] = 1;
  m[{"ClusterComputeResource", "domain-c8"}] = 2;
  m[{"ClusterComputeResource", "DOMAIN-C8"}] = 3;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ((m[{"ClusterComputeResource", "domain-c8"}]), 2);
  EXPECT_EQ((ManagedObjectReference{"a", "b"}.Reference()), (ManagedObjectReference{"a", "b"}));
}

}  // namespace
}  // namespace zt::trelkit::trel25::types
