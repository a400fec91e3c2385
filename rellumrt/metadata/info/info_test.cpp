#include "rellumrt/metadata/info/info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zt::rellumrt::metadata::info {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Info, KeyedMapsListsAndCodes) {
  auto pkg = NewPackageInfo();
  EXPECT_THAT(pkg->ListServiceInfo(), IsEmpty());
  EXPECT_EQ(pkg->ServiceInfo("any"), nullptr);
  EXPECT_THAT(NewServiceInfo()->ListOperationInfo(), IsEmpty());

  auto first = NewServiceInfo();
  auto second = NewServiceInfo();
  pkg->SetServiceInfo("s", first);
  pkg->SetServiceInfo("s", second);
  EXPECT_THAT(pkg->ListServiceInfo(), ElementsAre("s"));
  EXPECT_EQ(pkg->ServiceInfo("s"), second);
  EXPECT_EQ(pkg->ServiceInfoMap().size(), 1u);

  pkg->SetRoutingInfo("r", std::make_shared<RoutingInfo>());
  pkg->RoutingInfo("r")->SetIdTypes("id", "VirtualMachine");
  EXPECT_EQ(pkg->RoutingInfo("r")->IdTypes("id"), "VirtualMachine");
  EXPECT_EQ(pkg->RoutingInfo("r")->IdTypes("other"), "");

  auto op = NewOperationInfo();
  op->AddPrivilege("P");
  op->AddPrivilege("P");
  EXPECT_THAT(op->Privileges(), ElementsAre("P", "P"));
  op->SetPrivileges({"Q"});
  EXPECT_THAT(op->Privileges(), ElementsAre("Q"));
  op->SetIdentifier("enable");
  EXPECT_EQ(op->Identifier(), "enable");
  Info& as_info = *op;
  as_info.SetFieldInfo("spec", NewFieldInfo("spec"));
  EXPECT_EQ(op->FieldInfo("spec")->FieldName(), "spec");

  EXPECT_EQ(String(kSessionLess), "SESSION_LESS");
  EXPECT_EQ(String(kSessionAware), "SESSION_AWARE");
  EXPECT_EQ(String(0), "");
  EXPECT_EQ(String(3), "");
  EXPECT_EQ(PrimitiveTypeFromString("STRING"), 6);
  EXPECT_EQ(PrimitiveTypeFromString("string"), 0);
  EXPECT_EQ(PrimitiveTypeFromString(""), 0);
  EXPECT_EQ(PrimitiveTypeFromString("ID"), 16);
  EXPECT_EQ(PrimitiveTypeFromString("VOID"), 1);
  EXPECT_EQ(PrimitiveTypeFromString("DYNAMIC_STRUCTURE"), kDynamicStructure);
  EXPECT_EQ(NewUserDefinedTypeInfo("x", nullptr)->StructureInfo(), nullptr);

  auto p = NewParamPrivilegeInfo("cluster", "ClusterComputeResource", "", {"A"});
  EXPECT_EQ(p->ParamName(), "cluster");
  EXPECT_EQ(p->ResourceType(), "ClusterComputeResource");
  EXPECT_THAT(p->Privileges(), ElementsAre("A"));
}

}  // namespace
}  // namespace zt::rellumrt::metadata::info
