#include "trelkit/trel25/mo/mo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/strings/strings.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/registry.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::trel25::mo {
namespace mo_test {  // own names of this file, apart from the other tests of a unity batch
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

// The managed-object type names the server writes in references.
constexpr std::string_view kTypeList =
    "Alarm AlarmManager AuthorizationManager BrannixDistributedVirtualSwitch CertificateManager "
    "ClusterCPUMESHManager ClusterComputeResource ClusterProfile ClusterProfileManager ComputeResource "
    "ContainerView CorvelPlinthObjectManager CryptoManager CryptoManagerHost CryptoManagerHostKMS "
    "CryptoManagerKmip CustomFieldsManager CustomizationSpecManager Datacenter Datastore "
    "DatastoreNamespaceManager DiagnosticManager DistributedVirtualPortgroup DistributedVirtualSwitch "
    "DistributedVirtualSwitchManager DunmereUpgradeSystem EnvironmentBrowser EventHistoryCollector "
    "EventManager ExtensibleManagedObject ExtensionManager FailoverClusterConfigurator "
    "FailoverClusterManager FileManager Folder GuestAliasManager GuestAuthManager GuestFileManager "
    "GuestOperationsManager GuestProcessManager GuestWindowsRegistryManager HealthUpdateManager "
    "HistoryCollector HostAccessManager HostActiveDirectoryAuthentication HostAssignableHardwareManager "
    "HostAuthenticationManager HostAuthenticationStore HostAutoStartManager HostBootDeviceSystem "
    "HostCacheConfigurationManager HostCertificateManager HostCpuSchedulerSystem HostDatastoreBrowser "
    "HostDatastoreSystem HostDateTimeSystem HostDiagnosticSystem HostDirectoryStore "
    "HostDunmereInternalSystem HostDunmereSystem HostFirewallSystem HostFirmwareSystem "
    "HostGraphicsManager HostHealthStatusSystem HostImageConfigManager HostKernelModuleSystem "
    "HostLocalAccountManager HostLocalAuthentication HostMemorySystem HostNetworkSystem HostNvdimmSystem "
    "HostPatchManager HostPciPassthruSystem HostPlinthObjectManager HostPowerSystem HostProfile "
    "HostProfileManager HostQuarnAgentHostManager HostServiceSystem HostSlipwaySystem HostSnmpSystem "
    "HostSpecificationManager HostStorageSystem HostSystem HostVirtualNicManager HostZipcacheManager "
    "HttpXferlinkLease InventoryView IoFilterManager IpPoolManager IscsiManager ListView "
    "LocalizationManager ManagedEntity ManagedObjectView MessageBusProxy Network OpaqueNetwork "
    "OptionManager OverheadMemoryManager OvfManager PerformanceManager PlinthObjectManagerBase Profile "
    "ProfileComplianceManager ProfileManager PropertyCollector PropertyFilter ResourcePlanningManager "
    "ResourcePool ScheduledTask ScheduledTaskManager SearchIndex ServiceInstance ServiceManager "
    "SessionManager SimpleCommand SiteInfoManager StoragePod StorageQueryManager StorageResourceManager "
    "Task TaskHistoryCollector TaskManager TenantTenantManager UserDirectory View ViewManager VirtualApp "
    "VirtualDiskManager VirtualMachine VirtualMachineCompatibilityChecker "
    "VirtualMachineGuestCustomizationManager VirtualMachineProvisioningChecker VirtualMachineSnapshot "
    "VirtualizationManager";

TEST_F(MirrorTest, RegistryIsExactAndApartFromTheSoapTypes) {
  EXPECT_EQ(Lookup("HostSystem"), &desc::HostSystem);
  EXPECT_EQ(Lookup("ManagedEntity"), &desc::ManagedEntity);
  for (std::string_view absent : {"hostsystem", "HOSTSYSTEM", "trel25:HostSystem", "ns:HostSystem",
                                  "HostSystem ", "", "HostRuntimeInfo"}) {
    EXPECT_EQ(Lookup(absent), nullptr) << absent;
  }
  auto names = Names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
            platform::strings::Split(kTypeList, ' '));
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
  const std::vector<std::string_view> want = {"BrannixDistributedVirtualSwitch",
                                              "ClusterComputeResource",
                                              "ComputeResource",
                                              "Datacenter",
                                              "Datastore",
                                              "DistributedVirtualPortgroup",
                                              "DistributedVirtualSwitch",
                                              "Folder",
                                              "HostSystem",
                                              "Network",
                                              "OpaqueNetwork",
                                              "ResourcePool",
                                              "StoragePod",
                                              "VirtualApp",
                                              "VirtualMachine"};
  EXPECT_EQ(entities, want);
  EXPECT_FALSE(IsEntity(desc::ManagedEntity));
  EXPECT_FALSE(IsEntity(desc::Task));
  EXPECT_FALSE(IsEntity(desc::ExtensibleManagedObject));
  EXPECT_FALSE(IsEntity(types::desc::HostRuntimeInfo));
}

TEST_F(MirrorTest, ChainsOfEmbedding) {
  const std::vector<std::pair<std::string_view, std::string_view>> parents = {
      {"ManagedEntity", "ExtensibleManagedObject"},
      {"Alarm", "ExtensibleManagedObject"},
      {"ClusterCPUMESHManager", "ExtensibleManagedObject"},
      {"HostCpuSchedulerSystem", "ExtensibleManagedObject"},
      {"HostFirewallSystem", "ExtensibleManagedObject"},
      {"HostGraphicsManager", "ExtensibleManagedObject"},
      {"HostMemorySystem", "ExtensibleManagedObject"},
      {"HostNetworkSystem", "ExtensibleManagedObject"},
      {"HostPciPassthruSystem", "ExtensibleManagedObject"},
      {"HostServiceSystem", "ExtensibleManagedObject"},
      {"HostStorageSystem", "ExtensibleManagedObject"},
      {"HostSlipwaySystem", "ExtensibleManagedObject"},
      {"HostVirtualNicManager", "ExtensibleManagedObject"},
      {"ScheduledTask", "ExtensibleManagedObject"},
      {"Task", "ExtensibleManagedObject"},
      {"VirtualMachineSnapshot", "ExtensibleManagedObject"},
      {"ComputeResource", "ManagedEntity"},
      {"Datacenter", "ManagedEntity"},
      {"Datastore", "ManagedEntity"},
      {"DistributedVirtualSwitch", "ManagedEntity"},
      {"Folder", "ManagedEntity"},
      {"HostSystem", "ManagedEntity"},
      {"Network", "ManagedEntity"},
      {"ResourcePool", "ManagedEntity"},
      {"VirtualMachine", "ManagedEntity"},
      {"ClusterComputeResource", "ComputeResource"},
      {"StoragePod", "Folder"},
      {"VirtualApp", "ResourcePool"},
      {"DistributedVirtualPortgroup", "Network"},
      {"OpaqueNetwork", "Network"},
      {"BrannixDistributedVirtualSwitch", "DistributedVirtualSwitch"},
      {"ContainerView", "ManagedObjectView"},
      {"InventoryView", "ManagedObjectView"},
      {"ListView", "ManagedObjectView"},
      {"EventHistoryCollector", "HistoryCollector"},
      {"TaskHistoryCollector", "HistoryCollector"},
      {"ClusterProfile", "Profile"},
      {"HostProfile", "Profile"},
      {"ClusterProfileManager", "ProfileManager"},
      {"HostProfileManager", "ProfileManager"},
      {"CryptoManagerHost", "CryptoManager"},
      {"CryptoManagerHostKMS", "CryptoManagerHost"},
      {"CryptoManagerKmip", "CryptoManager"},
      {"HostDirectoryStore", "HostAuthenticationStore"},
      {"HostActiveDirectoryAuthentication", "HostDirectoryStore"},
      {"HostLocalAuthentication", "HostAuthenticationStore"},
      {"HostPlinthObjectManager", "PlinthObjectManagerBase"},
      {"CorvelPlinthObjectManager", "PlinthObjectManagerBase"}};
  size_t derived = 0;
  for (std::string_view n : Names()) {
    const xml::TypeDescription* t = Lookup(n);
    auto it = std::find_if(parents.begin(), parents.end(), [n](const auto& p) { return p.first == n; });
    if (it == parents.end()) {
      EXPECT_EQ(t->base, nullptr) << n;  // stands alone
      continue;
    }
    ++derived;
    ASSERT_NE(t->base, nullptr) << n;
    EXPECT_EQ(t->base, Lookup(it->second)) << n;
    // The parent's fields lead.
    for (size_t i = 0; i < t->base->fields.size(); ++i)
      EXPECT_EQ(t->fields[i].name, t->base->fields[i].name);
  }
  EXPECT_EQ(derived, parents.size());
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
  EXPECT_EQ(PropertyName(fields[*entity_name]), "name");
  EXPECT_EQ(PropertyName(fields[*own_name]), "name");
  EXPECT_EQ(PropertyName(fields[0]), "");  // Self
  EXPECT_EQ(PropertyName(fields[*Value::FieldIndex(desc::Network, "OverallStatus")]), "overallStatus");
}

}  // namespace
}  // namespace mo_test
}  // namespace zt::trelkit::trel25::mo
