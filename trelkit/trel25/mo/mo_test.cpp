#include "trelkit/trel25/mo/mo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::mo {
namespace {

using types::ManagedObjectReference;
using xml::Value;

class MirrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(typereg::InitTypeRegistry().has_value()); }
};

// The slot of a native field name in a record value.
Value& Slot(Value& rec, std::string_view name) {
  Value* v = rec.FieldByName(name);
  if (v == nullptr) throw std::logic_error("no field " + std::string(name));
  return *v;
}

TEST_F(MirrorTest, RegistryIsExactAndApartFromTheSoapTypes) {
  EXPECT_EQ(Lookup("HostSystem"), &desc::HostSystem);
  EXPECT_EQ(Lookup("ManagedEntity"), &desc::ManagedEntity);
  for (std::string_view absent : {"hostsystem", "HOSTSYSTEM", "trel25:HostSystem", "ns:HostSystem", "HostSystem ",
                                  "", "HostRuntimeInfo"}) {
    EXPECT_EQ(Lookup(absent), nullptr) << absent;
  }
  auto names = Names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (std::string_view n : names) {
    const xml::TypeDescription* t = Lookup(n);
    ASSERT_NE(t, nullptr) << n;
    EXPECT_EQ(t->name, n);
    // Every mirror record starts with its own reference.
    ASSERT_FALSE(t->fields.empty()) << n;
    EXPECT_EQ(t->fields[0].name, "Self") << n;
    EXPECT_EQ(t->fields[0].type, &types::desc::ManagedObjectReference) << n;
    // Mirror records are no SOAP data types.
    EXPECT_FALSE(types::Lookup(n).second) << n;
  }
  // A second registration changes nothing.
  EXPECT_TRUE(Register().has_value());
  EXPECT_EQ(Names().size(), names.size());
}

TEST_F(MirrorTest, NewMakesAZeroRecordOrNamesTheUnknownType) {
  auto folder = New("Folder");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->Type(), &desc::Folder);
  EXPECT_TRUE(folder->Consistent());
  EXPECT_EQ(Reference(*folder), ManagedObjectReference{});
  EXPECT_TRUE(Slot(*folder, "ChildEntity").Items().empty());
  EXPECT_TRUE(Slot(*folder, "Parent").IsNil());

  auto unknown = New("hostsystem");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "unknown type: hostsystem");
}

TEST_F(MirrorTest, EntityRecordsAreTheFifteenThatContainManagedEntity) {
  std::vector<std::string_view> entities;
  for (std::string_view n : Names()) {
    if (IsEntity(*Lookup(n))) entities.push_back(n);
  }
  std::vector<std::string_view> want = {"ClusterComputeResource", "ComputeResource", "Datacenter", "Datastore",
                                        "DistributedVirtualPortgroup", "Folder", "HostSystem", "Network",
                                        "OpaqueNetwork", "ResourcePool", "StoragePod", "VirtualMachine"};
  // (The distributed switches and the virtual app join them with the complete set.)
  for (std::string_view n : {"BrannixDistributedVirtualSwitch", "DistributedVirtualSwitch", "VirtualApp"}) {
    if (Lookup(n) != nullptr) want.push_back(n);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entities, want);
  EXPECT_FALSE(IsEntity(desc::ManagedEntity));
  EXPECT_FALSE(IsEntity(desc::Task));
  EXPECT_FALSE(IsEntity(desc::ExtensibleManagedObject));
  EXPECT_FALSE(IsEntity(types::desc::HostRuntimeInfo));
}

TEST_F(MirrorTest, ReferenceIsTheInnermostSelf) {
  Value cluster = Value::Zero(desc::ClusterComputeResource);
  const ManagedObjectReference ref{"ClusterComputeResource", "domain-c7"};
  SetReference(cluster, ref);
  EXPECT_EQ(Reference(cluster), ref);
  // Self is the first slot of the ExtensibleManagedObject part of the whole chain.
  ASSERT_EQ(desc::ClusterComputeResource.base, &desc::ComputeResource);
  EXPECT_EQ(Slot(cluster, "Self").Field(0).Str(), "ClusterComputeResource");
  EXPECT_EQ(Slot(cluster, "Self").Field(1).Str(), "domain-c7");
  auto part = CopyPart(cluster, desc::ExtensibleManagedObject);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(Reference(*part), ref);

  Value task = Value::Zero(desc::Task);
  SetReference(task, {"Task", "task-1"});
  EXPECT_EQ(Reference(task).Value, "task-1");

  // Values that are no mirror records have no reference; setting one is a programming fault.
  EXPECT_EQ(Reference(Value()), ManagedObjectReference{});
  Value info = Value::Zero(types::desc::HostRuntimeInfo);
  EXPECT_EQ(Reference(info), ManagedObjectReference{});
  EXPECT_THROW(SetReference(info, ref), std::logic_error);
}

TEST_F(MirrorTest, EntityPartInPlaceAndAsACopy) {
  Value pod = Value::Zero(desc::StoragePod);
  SetReference(pod, {"StoragePod", "group-p1"});
  Slot(pod, "Name").SetStr("pod1");

  auto copy = GetManagedEntity(pod);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->Type(), &desc::ManagedEntity);
  EXPECT_EQ(Reference(*copy).Value, "group-p1");
  EXPECT_EQ(Slot(*copy, "Name").Str(), "pod1");
  Slot(*copy, "Name").SetStr("changed");
  Slot(*copy, "Parent").Fill();
  Slot(*copy, "Self").Field(1).SetStr("other");
  EXPECT_EQ(Slot(pod, "Name").Str(), "pod1");
  EXPECT_TRUE(Slot(pod, "Parent").IsNil());
  EXPECT_EQ(Reference(pod).Value, "group-p1");

  auto entity = Entity(pod);
  ASSERT_TRUE(entity.has_value());
  EXPECT_EQ(&entity->Type(), &desc::ManagedEntity);
  ASSERT_NE(entity->FieldByName("Name"), nullptr);
  entity->FieldByName("Name")->SetStr("renamed");
  EXPECT_EQ(entity->FieldByName("ChildEntity"), nullptr);  // a folder field, not the entity's
  EXPECT_EQ(Slot(pod, "Name").Str(), "renamed");
  Value entity_copy = entity->Copy();
  EXPECT_EQ(Slot(entity_copy, "Name").Str(), "renamed");

  // The folder part of the pod, in place.
  auto folder = Part(pod, desc::Folder);
  ASSERT_TRUE(folder.has_value());
  folder->FieldByName("ChildType")->AppendZero().SetStr("Datastore");
  EXPECT_EQ(Slot(pod, "ChildType").Items().size(), 1u);

  // ManagedEntity itself, and records outside the entities, offer neither.
  Value me = Value::Zero(desc::ManagedEntity);
  EXPECT_FALSE(Entity(me).has_value());
  EXPECT_FALSE(GetManagedEntity(me).has_value());
  Value task = Value::Zero(desc::Task);
  EXPECT_FALSE(Entity(task).has_value());
  EXPECT_FALSE(Part(task, desc::ManagedEntity).has_value());
  EXPECT_FALSE(CopyPart(Value(), desc::ManagedEntity).has_value());
}

TEST_F(MirrorTest, NetworkHasItsOwnNameAfterTheEntityPart) {
  const auto& fields = desc::Network.fields;
  auto entity_name = Value::FieldIndex(desc::Network, "Name");
  auto own_name = Value::FieldIndex(desc::Network, "NetworkName");
  ASSERT_TRUE(entity_name && own_name);
  EXPECT_LT(*entity_name, desc::ManagedEntity.fields.size());
  EXPECT_GE(*own_name, desc::ManagedEntity.fields.size());
  EXPECT_EQ(fields[*entity_name].tag.substr(0, 5), "name,");
  EXPECT_EQ(fields[*own_name].tag.substr(0, 5), "name,");
}

}  // namespace
}  // namespace zt::trelkit::trel25::mo
