// The internal records: their keys, the two keys that differ from the record names, and the
// filter base's family without a "Base" key.
#include <gtest/gtest.h>

#include <set>

#include "trelkit/internal/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::internal {
namespace {

using trel25::types::Lookup;
using trel25::xml::TypeDescription;

class InternalSchemaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
};

TEST_F(InternalSchemaTest, FifteenRegistrations) {
  std::set<std::string_view> keys;
  for (const auto& r : Registrations()) {
    EXPECT_EQ(r.file, "trelkit/internal/schema/internal.trel");
    keys.insert(r.key);
    auto [type, found] = Lookup(r.key);
    EXPECT_TRUE(found) << r.key;
    EXPECT_EQ(type, r.type) << r.key;
    EXPECT_EQ(type->display, "internal." + std::string(type->name));
  }
  EXPECT_EQ(keys.size(), 15u);
  EXPECT_EQ(Registrations().size(), 15u);
}

TEST_F(InternalSchemaTest, KeysThatResolveAndThatDoNot) {
  struct Case {
    std::string_view key;
    const TypeDescription* want;
  } cases[] = {
      {"DynamicTypeMgrAllTypeInfo", &desc::DynamicTypeMgrAllTypeInfoRequest},
      {"RetrieveManagedMethodExecuter", &desc::RetrieveManagedMethodExecuterRequest},
      {"trel25:RetrieveManagedMethodExecuter", &desc::RetrieveManagedMethodExecuterRequest},
      {"DynamicTypeMgrAllTypeInfoRequest", nullptr},
      {"RetrieveManagedMethodExecuterRequest", nullptr},
      {"DynamicTypeMgrFilterSpec", &desc::DynamicTypeMgrFilterSpec},
      {"BaseDynamicTypeMgrFilterSpec", nullptr},
      {"DynamicTypeEnumTypeInfo", &desc::DynamicTypeEnumTypeInfo},
      {"ReflectManagedMethodExecuterSoapFault", &desc::ReflectManagedMethodExecuterSoapFault},
  };
  for (const auto& c : cases) {
    auto [type, found] = Lookup(c.key);
    EXPECT_EQ(found, c.want != nullptr) << c.key;
    EXPECT_EQ(type, c.want) << c.key;
  }
}

TEST_F(InternalSchemaTest, FilterFamilyAndParents) {
  namespace tdesc = trel25::types::desc;
  EXPECT_TRUE(trel25::xml::InFamily(desc::DynamicTypeMgrMoFilterSpec, desc::DynamicTypeMgrFilterSpec));
  EXPECT_TRUE(trel25::xml::InFamily(desc::DynamicTypeMgrTypeFilterSpec, desc::DynamicTypeMgrFilterSpec));
  EXPECT_FALSE(trel25::xml::InFamily(desc::DynamicTypeMgrMoInstance, desc::DynamicTypeMgrFilterSpec));
  EXPECT_FALSE(trel25::xml::InFamily(desc::DynamicTypeMgrFilterSpec, desc::DynamicTypeMgrMoFilterSpec));
  // Across packages: the internal records are data objects.
  EXPECT_TRUE(trel25::xml::InFamily(desc::DynamicTypeMgrMoFilterSpec, tdesc::DynamicData));
  EXPECT_EQ(desc::DynamicTypeMgrMoFilterSpec.base, &desc::DynamicTypeMgrFilterSpec);
  EXPECT_EQ(desc::DynamicTypeMgrFilterSpec.base, &tdesc::DynamicData);
  EXPECT_EQ(desc::RetrieveManagedMethodExecuterRequest.base, nullptr);
  EXPECT_EQ(desc::BaseDynamicTypeMgrFilterSpec.elem, &desc::DynamicTypeMgrFilterSpec);

  // GetDynamicTypeMgrFilterSpec: the filter part of a member, the record itself for the base.
  trel25::xml::Value mo = trel25::xml::Value::Zero(desc::DynamicTypeMgrMoFilterSpec);
  auto part = trel25::types::PartOf(mo, desc::DynamicTypeMgrFilterSpec);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->NumField(), 0u);
  EXPECT_EQ(&part->Record(), &mo);
}

TEST_F(InternalSchemaTest, RecordShapes) {
  const TypeDescription& m = desc::DynamicTypeMgrMethodTypeInfo;
  ASSERT_EQ(m.fields.size(), 8u);
  EXPECT_EQ(m.fields[4].name, "ReturnTypeInfo");
  EXPECT_EQ(m.fields[4].type, &desc::DynamicTypeMgrParamTypeInfo_ptr);
  EXPECT_EQ(m.fields[4].tag, "returnTypeInfo,omitempty");
  EXPECT_EQ(m.fields[3].type->elem, &desc::DynamicTypeMgrParamTypeInfo);
  EXPECT_EQ(m.fields[5].type->elem, &trel25::xml::stringType);
  const TypeDescription& mo = desc::DynamicTypeMgrMoFilterSpec;
  ASSERT_EQ(mo.fields.size(), 2u);
  EXPECT_EQ(mo.fields[0].tag, "id,omitempty");
  EXPECT_EQ(mo.fields[1].tag, "typeSubstr,omitempty");
  const TypeDescription& r = desc::RetrieveManagedMethodExecuterRequest;
  ASSERT_EQ(r.fields.size(), 1u);
  EXPECT_EQ(r.fields[0].name, "This");
  EXPECT_EQ(r.fields[0].tag, "_this");
  EXPECT_EQ(r.fields[0].type, &trel25::types::desc::ManagedObjectReference);
}

}  // namespace
}  // namespace zt::trelkit::internal
