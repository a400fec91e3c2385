#include "trelkit/trel25/types/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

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
  void SetUp() override {
    ASSERT_TRUE(reg_.Add("ManagedObjectReference", kMor).has_value());
    ASSERT_TRUE(reg_.Add("plinthlmPlinthObjectControlFlag", kFlag).has_value());
    ASSERT_TRUE(reg_.Add("quxam:AgencyConfigInfo", kAgency).has_value());
  }
  Registry reg_;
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
    auto [type, found] = reg_.Lookup(c.name);
    EXPECT_EQ(found, c.want != nullptr) << c.name;
    EXPECT_EQ(type, c.want) << c.name;
  }
}

// Every key is entered once; a refused entry changes nothing, and after sealing nothing is
// entered at all.
TEST_F(RegistryTest, DuplicatesAndEntriesAfterSealingAreRefused) {
  auto dup = reg_.Add("ManagedObjectReference", kFlag);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message(), "type registry: key \"ManagedObjectReference\" is registered already");
  EXPECT_EQ(reg_.Lookup("ManagedObjectReference").first, kMor);
  // "trel25:X" is a key of its own, not a second X.
  EXPECT_TRUE(reg_.Add("trel25:ManagedObjectReference", kFlag).has_value());

  struct Case {
    std::string_view what;
    std::vector<Registration> regs;
    std::string message;  // empty: entered
  } cases[] = {
      {"a key entered already",
       {{"Fresh", kFlag, "a.trel"}, {"quxam:AgencyConfigInfo", kMor, "b.trel"}},
       "type registry: key \"quxam:AgencyConfigInfo\" (b.trel) is registered already"},
      {"a key twice in one batch",
       {{"Fresh", kFlag, "a.trel"}, {"Other", kMor, "a.trel"}, {"Fresh", kMor, "c.trel"}},
       "type registry: key \"Fresh\" (c.trel) is registered already"},
      {"new keys", {{"Fresh", kFlag, "a.trel"}, {"Other", kMor, "a.trel"}}, ""},
      {"the same batch again", {{"Fresh", kFlag, "a.trel"}}, "type registry: key \"Fresh\" (a.trel) is registered already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool had_fresh = reg_.Lookup("Fresh").second;
    auto st = reg_.AddAll(c.regs);
    if (c.message.empty()) {
      EXPECT_TRUE(st.has_value());
      for (const Registration& r : c.regs) EXPECT_EQ(reg_.Lookup(r.key).first, r.type) << r.key;
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), c.message);
      // Refused as a whole: not even the keys before the refused one are entered.
      EXPECT_EQ(reg_.Lookup("Fresh").second, had_fresh);
      EXPECT_EQ(reg_.Lookup("quxam:AgencyConfigInfo").first, kAgency);
    }
  }

  EXPECT_FALSE(reg_.Sealed());
  reg_.Seal();
  EXPECT_TRUE(reg_.Sealed());
  auto late = reg_.Add("Late", kFlag);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Message(), "type registry: key \"Late\" comes after start-up: the registry is sealed");
  const Registration more[] = {{"Later", kFlag, "d.trel"}};
  auto late_all = reg_.AddAll(more);
  ASSERT_FALSE(late_all.has_value());
  EXPECT_EQ(late_all.error().Message(),
            "type registry: key \"Later\" (d.trel) comes after start-up: the registry is sealed");
  EXPECT_FALSE(reg_.Lookup("Late").second);
  EXPECT_FALSE(reg_.Lookup("Later").second);
  EXPECT_EQ(reg_.Lookup("ManagedObjectReference").first, kMor);  // still read after sealing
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
