#include "trelkit/simulator/model.h"

#include "trelkit/simulator/event_manager.h"
#include "trelkit/simulator/distributed_virtual_switch.h"
#include "trelkit/simulator/extension_manager.h"
#include "trelkit/simulator/ip_pool_manager.h"
#include "trelkit/simulator/performance_manager.h"
#include "trelkit/simulator/storage_object_manager.h"
#include "trelkit/simulator/storage_resource_manager.h"
#include "trelkit/simulator/authorization_manager.h"
#include "trelkit/simulator/custom_fields.h"
#include "trelkit/simulator/customization_spec.h"
#include "trelkit/simulator/file_manager.h"
#include "trelkit/simulator/folder.h"
#include "trelkit/simulator/guest_operations.h"
#include "trelkit/simulator/host_local_account_manager.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/option_manager.h"
#include "trelkit/simulator/ovf_manager.h"
#include "trelkit/simulator/search_index.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/task.h"
#include "trelkit/simulator/user_directory.h"
#include "trelkit/simulator/view_manager.h"
#include "trelkit/simulator/virtual_disk_manager.h"
#include "trelkit/simulator/vms.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace {

xml::Value record(std::string_view type, const MOR& ref) {
  xml::Value mo = xml::Value::Zero(*MirrorType(type));
  trel25::mo::SetReference(mo, ref);
  return mo;
}

}  // namespace

std::shared_ptr<Registry> BuildInventory(const ModelOptions& opts) {
  InitVMs();
  InitGuestOperations();
  std::shared_ptr<Registry> map = ResetMap();

  types::ServiceContent content;
  content.ViewManager = kViewManagerRef;
  content.SearchIndex = kSearchIndexRef;
  content.RootFolder = kRootFolderRef;
  content.PropertyCollector = kPropertyCollectorRef;
  content.SessionManager = kSessionManagerRef;
  content.TaskManager = kTaskManagerRef;
  content.Setting = kOptionManagerRef;
  content.EventManager = kEventManagerRef;
  const MOR authRef{"AuthorizationManager", "AuthorizationManager"};
  const MOR fieldsRef{"CustomFieldsManager", "CustomFieldsManager"};
  const MOR specsRef{"CustomizationSpecManager", "CustomizationSpecManager"};
  const MOR usersRef{"UserDirectory", "UserDirectory"};
  content.AuthorizationManager = authRef;
  content.CustomFieldsManager = fieldsRef;
  content.CustomizationSpecManager = specsRef;
  content.UserDirectory = usersRef;
  content.AccountManager = kHostLocalAccountManagerRef;
  content.FileManager = kFileManagerRef;
  content.VirtualDiskManager = kVirtualDiskManagerRef;
  content.OvfManager = kOvfManagerRef;
  content.PerfManager = kPerformanceManagerRef;
  content.IpPoolManager = kIpPoolManagerRef;
  content.ExtensionManager = kExtensionManagerRef;
  content.DvSwitchManager = kDVSManagerRef;
  content.PlinthObjectManager = kPlinthObjectManagerRef;
  content.StorageResourceManager = kStorageResourceManagerRef;
  content.GuestOperationsManager = kGuestOperationsManagerRef;
  types::AboutInfo& about = content.About;
  about.Name = "crvsim";
  about.FullName = "crvsim management server simulator " + opts.ApiVersion;
  about.Vendor = "Zeltor project";
  about.Version = opts.ApiVersion;
  about.Build = "1";
  about.OsType = "linux-x64";
  about.ProductLineId = "crvsim";
  about.ApiType = opts.ApiType;
  about.ApiVersion = opts.ApiVersion;
  about.InstanceUuid = NewUUID();

  auto si = std::make_shared<ServiceInstance>(record("ServiceInstance", ServiceInstanceRef()));
  content.WriteSlots(*Field(si->Mo(), "Content"));
  map->Put(si);

  auto root = Folder::New("Datacenters", {"Folder", "Datacenter"});
  root->SetReference(kRootFolderRef);
  map->Put(root);
  map->Put(std::make_shared<ViewManager>(record("ViewManager", kViewManagerRef)));
  map->Put(std::make_shared<SearchIndex>(record("SearchIndex", kSearchIndexRef)));

  map->Put(NewPropertyCollector(record("PropertyCollector", kPropertyCollectorRef)));

  auto sm = std::make_shared<SessionManager>(record("SessionManager", kSessionManagerRef));
  map->Put(sm);

  auto tm = std::make_shared<TaskManager>(record("TaskManager", kTaskManagerRef));
  Field(tm->Mo(), "MaxCollector")->SetInt(100);
  map->Put(tm);
  map->AddHandler(tm);

  auto om = std::make_shared<OptionManager>(record("OptionManager", kOptionManagerRef));
  om->Append("event.maxAge", xml::Value::OfInt(xml::int32Type, 30));
  om->Append("task.maxAge", xml::Value::OfInt(xml::int32Type, 30));
  om->Append("client.timeout.normal", xml::Value::OfInt(xml::int32Type, 120));
  map->Put(om);

  map->Put(NewEventManager(kRootFolderRef));
  map->Put(AuthorizationManager::New(authRef));
  map->Put(CustomFieldsManager::New(fieldsRef));
  map->Put(CustomizationSpecManager::New(specsRef));
  map->Put(UserDirectory::New(usersRef));
  map->Put(HostLocalAccountManager::New(kHostLocalAccountManagerRef));
  map->Put(FileManager::New());
  map->Put(VirtualDiskManager::New());
  map->Put(OvfManager::New());
  map->Put(PerformanceManager::New(opts.ApiType == "HostAgent"));
  map->Put(IpPoolManager::New());
  map->Put(ExtensionManager::New());
  map->Put(DistributedVirtualSwitchManager::New());
  map->Put(CorvelPlinthObjectManager::New());
  map->Put(StorageResourceManager::New());
  PutGuestOperations(*map);
  return map;
}

}  // namespace zt::trelkit::simulator
