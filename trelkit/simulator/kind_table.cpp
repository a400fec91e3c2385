#include "trelkit/simulator/kind_table.h"

#include <type_traits>
#include <typeinfo>

#include "trelkit/simulator/authorization_manager.h"
#include "trelkit/simulator/cluster_compute_resource.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/customization_spec.h"
#include "trelkit/simulator/datacenter.h"
#include "trelkit/simulator/datastore.h"
#include "trelkit/simulator/datastore_browser.h"
#include "trelkit/simulator/distributed_virtual_switch.h"
#include "trelkit/simulator/environment_browser.h"
#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/host_local_account_manager.h"
#include "trelkit/simulator/host_network_system.h"
#include "trelkit/simulator/host_system.h"
#include "trelkit/simulator/extension_manager.h"
#include "trelkit/simulator/ip_pool_manager.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/kitbox.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/ovf_manager.h"
#include "trelkit/simulator/performance_manager.h"
#include "trelkit/simulator/resource_pool.h"
#include "trelkit/simulator/search_index.h"
#include "trelkit/simulator/storage_object_manager.h"
#include "trelkit/simulator/storage_resource_manager.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/user_directory.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/simulator/virtual_disk_manager.h"
#include "trelkit/simulator/virtual_machine.h"

namespace zt::trelkit::simulator {

namespace {

template <typename T>
constexpr SimulatedKind kind(std::string_view name) {
  return SimulatedKind{name, std::type_index(typeid(T)), [](const Object& obj) {
                         if constexpr (std::is_same_v<T, Object>) {
                           return true;
                         } else {
                           return dynamic_cast<const T*>(&obj) != nullptr;
                         }
                       }};
}

}  // namespace

std::span<const SimulatedKind> Kinds() {
  static const SimulatedKind kTable[] = {
      kind<AuthorizationManager>("AuthorizationManager"),
      kind<ClusterComputeResource>("ClusterComputeResource"),
      kind<CustomFieldsManager>("CustomFieldsManager"),
      kind<CustomizationSpecManager>("CustomizationSpecManager"),
      kind<Datacenter>("Datacenter"),
      kind<Datastore>("Datastore"),
      kind<DistributedVirtualPortgroup>("DistributedVirtualPortgroup"),
      kind<DistributedVirtualSwitch>("DistributedVirtualSwitch"),
      kind<DistributedVirtualSwitchManager>("DistributedVirtualSwitchManager"),
      kind<EnvironmentBrowser>("EnvironmentBrowser"),
      kind<EventManager>("EventManager"),
      kind<ExtensionManager>("ExtensionManager"),
      kind<FileManager>("FileManager"),
      kind<Folder>("Folder"),
      kind<Object>("GuestOperationsManager"),
      kind<HostDatastoreBrowser>("HostDatastoreBrowser"),
      kind<HostLocalAccountManager>("HostLocalAccountManager"),
      kind<HostNetworkSystem>("HostNetworkSystem"),
      kind<HostSystem>("HostSystem"),
      kind<IpPoolManager>("IpPoolManager"),
      kind<OptionManager>("OptionManager"),
      kind<OvfManager>("OvfManager"),
      kind<PerformanceManager>("PerformanceManager"),
      kind<PropertyCollector>("PropertyCollector"),
      kind<ResourcePool>("ResourcePool"),
      kind<SearchIndex>("SearchIndex"),
      kind<SessionManager>("SessionManager"),
      kind<StoragePod>("StoragePod"),
      kind<StorageResourceManager>("StorageResourceManager"),
      kind<TaskManager>("TaskManager"),
      kind<UserDirectory>("UserDirectory"),
      kind<CorvelPlinthObjectManager>("CorvelPlinthObjectManager"),
      kind<ViewManager>("ViewManager"),
      kind<VirtualApp>("VirtualApp"),
      kind<VirtualDiskManager>("VirtualDiskManager"),
      kind<VirtualMachine>("VirtualMachine"),
      kind<DistributedVirtualSwitch>("BrannixDistributedVirtualSwitch"),
  };
  return kTable;
}

const SimulatedKind* KindOf(std::string_view typeName) {
  for (const SimulatedKind& k : Kinds()) {
    if (k.typeName == typeName) return &k;
  }
  return nullptr;
}

}  // namespace zt::trelkit::simulator
