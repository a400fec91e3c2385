// The management-server client as every subsystem sees it: TrelxClientIf, the interface of the
// persistent client (server/crvlib's TrelxClient), the object-wrapper interfaces its getters
// return, and ClientMaker, the source of a client.
//
// The header is included by nearly every subsystem: it names the library's records and wrappers
// by forward declaration only. Callers that use a result include the library header that defines
// it (trelkit/trel25/types/typed.h for the records, trelkit/object/... for the wrappers).
//
// Wrapper interfaces whose operations live with their own wrappers (VMs, clusters, resource pools,
// the task, event, tenant and host patch managers) are declared here and defined in headers of
// their own beside this one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::platform::io {
class Reader;
}  // namespace zt::platform::io
namespace zt::platform::url {
struct URL;
}  // namespace zt::platform::url

namespace zt::trelkit::trel25::types {
struct ServiceContent;
struct TaskInfo;
struct LocalizableMessage;
struct LocalizedMethodFault;
struct ObjectContent;
struct ObjectUpdate;
struct PropertyChange;
struct RetrievePropertiesEx;
struct GuestProcessInfo;
}  // namespace zt::trelkit::trel25::types
namespace zt::trelkit::trel25::mo {
class Destination;
}  // namespace zt::trelkit::trel25::mo
namespace zt::trelkit::trel25::progress {
class Sinker;
}  // namespace zt::trelkit::trel25::progress
namespace zt::trelkit::trel25::soap {
struct Upload;
struct Download;
struct DownloadStream;
}  // namespace zt::trelkit::trel25::soap
namespace zt::trelkit::object {
class ReferenceIf;
class NetworkReference;
struct DisabledMethodRequest;
class AuthorizationManager;
class HostSystem;
}  // namespace zt::trelkit::object
namespace zt::trelkit::view {
class Manager;
}  // namespace zt::trelkit::view
namespace zt::trelkit::property {
struct WaitFilter;
}  // namespace zt::trelkit::property
namespace zt::server::pkg::crvhelper::types {
class ExtensionManagerIf;
}  // namespace zt::server::pkg::crvhelper::types
// The side-service clients over a management-server session.
namespace zt::trelkit::trel25::soap {
class Client;
}  // namespace zt::trelkit::trel25::soap
namespace zt::server::quxamlib {
class QuxamClient;
}  // namespace zt::server::quxamlib
namespace zt::server::polmlib {
class PolmClient;
}  // namespace zt::server::polmlib
namespace zt::server::storage::dunmerelib {
class DunmereClient;
}  // namespace zt::server::storage::dunmerelib
namespace zt::trelkit::polm {
class Client;
}  // namespace zt::trelkit::polm

namespace zt::server::crvlib::types {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;
namespace xml = trelkit::trel25::xml;
namespace tt = trelkit::trel25::types;

// A change of watched properties: true ends the wait.
using PropertyChangesFunc = std::function<bool(std::span<const tt::PropertyChange> changes)>;
// The object updates of one filter update: true ends the wait.
using ObjectUpdatesFunc = std::function<bool(std::span<const tt::ObjectUpdate> updates)>;
// A library network object (Network, OpaqueNetwork, DistributedVirtualPortgroup, ...).
using NetworkReferencePtr = std::shared_ptr<trelkit::object::NetworkReference>;

// ---- wrappers declared here, defined with their own operations ----
class VirtualMachineIf;
class ClusterComputeResourceIf;
class ResourcePoolIf;
class TaskManagerIf;
class EventManagerIf;
class TenantManagerIf;
class HostPatchManagerIf;

// ---- the common object operations of every wrapper ----
class CommonObjectIf {
 public:
  virtual ~CommonObjectIf() = default;
  // The last element of the inventory path; empty while none is set.
  virtual std::string Name() const = 0;
  // The object's "name" property.
  virtual Result<std::string> ObjectName(const Context& ctx) const = 0;
  // Reads the properties ps of ref through the client's default property collector into dst.
  virtual Status Properties(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                            const trelkit::trel25::mo::Destination& dst) const = 0;
  virtual MOR Reference() const = 0;
  virtual void SetInventoryPath(std::string path) = 0;
};

// A server task.
class TaskIf : public virtual CommonObjectIf {
 public:
  // Until the task succeeds or fails.
  virtual Status Wait(const Context& ctx) const = 0;
  // The task's final info; sink (optional) gets the progress reports.
  virtual Result<tt::TaskInfo> WaitForResult(
      const Context& ctx, const std::shared_ptr<trelkit::trel25::progress::Sinker>& sink = nullptr) const = 0;
};

// A task the service created and drives itself.
class TaskExtensionIf : public TaskIf {
 public:
  virtual Status Cancel(const Context& ctx) const = 0;
  virtual Status SetDescription(const Context& ctx, const tt::LocalizableMessage& description) const = 0;
  // state: "queued", "running", "success", "error".
  virtual Status SetState(const Context& ctx, const std::string& state, const std::optional<xml::Value>& result,
                          const std::optional<tt::LocalizedMethodFault>& fault) const = 0;
  virtual Status UpdateProgress(const Context& ctx, std::int32_t percentDone) const = 0;
};

class DatastoreIf : public virtual CommonObjectIf {
 public:
  // The hosts that mount the datastore (its "host" property).
  virtual Result<std::vector<std::shared_ptr<trelkit::object::HostSystem>>> AttachedHosts(
      const Context& ctx) const = 0;
  // A context that makes later transfers of this datastore pass through host.
  virtual Context HostContext(const Context& ctx, const trelkit::object::HostSystem& host) const = 0;
  // Uploads the local file to the datastore path (a path inside the datastore, "dir/file").
  virtual Status UploadFile(const Context& ctx, const std::string& file, const std::string& path,
                            const trelkit::trel25::soap::Upload* param) const = 0;
};

class DatacenterIf : public virtual CommonObjectIf {
 public:
  // The datacenter's multi-VM power-on task; options: OptionValue records.
  virtual Result<std::shared_ptr<TaskIf>> PowerOnVM(const Context& ctx, std::span<const MOR> vms,
                                                    std::span<const xml::Value> options) const = 0;
  // Powers one VM on through the datacenter and waits for the attempt and the VM's own task.
  virtual Status PowerOnVMWait(const Context& ctx, const MOR& vm) const = 0;
};

class DistributedVirtualSwitchIf {
 public:
  virtual ~DistributedVirtualSwitchIf() = default;
  // Distinct "DistributedVirtualPortgroup" references of the switch's non-uplink ports.
  virtual Result<std::vector<MOR>> GetDownlinkPortgroupMorefs(const Context& ctx) const = 0;
  // "summary.hostMember".
  virtual Result<std::vector<MOR>> GetHostMemberMorefs(const Context& ctx) const = 0;
  // "config.uplinkPortgroup"; empty when the switch has no configuration.
  virtual Result<std::vector<MOR>> GetUplinkPortgroupMorefs(const Context& ctx) const = 0;
};

class DistributedVirtualSwitchManagerIf {
 public:
  virtual ~DistributedVirtualSwitchManagerIf() = default;
  virtual Result<MOR> LookupPortGroup(const Context& ctx, const std::string& switchUuid,
                                      const std::string& portgroupKey) const = 0;
};

// Guest managers whose operations repeat while they fail with a retriable guest fault.
class AuthManagerIf {
 public:
  virtual ~AuthManagerIf() = default;
  virtual Result<xml::Value> AcquireCredentials(const Context& ctx, const xml::Value& requestedAuth,
                                                std::int64_t sessionID) const = 0;
  virtual Status ReleaseCredentials(const Context& ctx, const xml::Value& auth) const = 0;
  virtual Status ValidateCredentials(const Context& ctx, const xml::Value& auth) const = 0;
};

class FileManagerIf {
 public:
  virtual ~FileManagerIf() = default;
  virtual Status DeleteFile(const Context& ctx, const xml::Value& auth, const std::string& filePath) const = 0;
  // The FileTransferInformation record.
  virtual Result<xml::Value> InitiateFileTransferFromGuest(const Context& ctx, const xml::Value& auth,
                                                           const std::string& guestFilePath) const = 0;
  // The upload URL text.
  virtual Result<std::string> InitiateFileTransferToGuest(const Context& ctx, const xml::Value& auth,
                                                          const std::string& guestFilePath,
                                                          const xml::Value& fileAttributes, std::int64_t fileSize,
                                                          bool overwrite) const = 0;
  virtual Status MoveFile(const Context& ctx, const xml::Value& auth, const std::string& srcFilePath,
                          const std::string& dstFilePath, bool overwrite) const = 0;
  virtual Result<platform::url::URL> TransferURL(const Context& ctx, const std::string& u) const = 0;
};

class ProcessManagerIf {
 public:
  virtual ~ProcessManagerIf() = default;
  virtual Result<std::vector<tt::GuestProcessInfo>> ListProcesses(const Context& ctx, const xml::Value& auth,
                                                                  std::span<const std::int64_t> pids) const = 0;
  // spec: a GuestProgramSpec record; the process id.
  virtual Result<std::int64_t> StartProgram(const Context& ctx, const xml::Value& auth,
                                            const xml::Value& spec) const = 0;
};

class GuestOperationsManagerIf {
 public:
  virtual ~GuestOperationsManagerIf() = default;
  virtual Result<std::shared_ptr<AuthManagerIf>> GetAuthManager(const Context& ctx) const = 0;
  virtual Result<std::shared_ptr<FileManagerIf>> GetFileManager(const Context& ctx) const = 0;
  virtual Result<std::shared_ptr<ProcessManagerIf>> GetProcessManager(const Context& ctx) const = 0;
};

// The authorization manager's method enabling and disabling.
class AuthorizationManagerInternalIf {
 public:
  virtual ~AuthorizationManagerInternalIf() = default;
  virtual Status DisableMethods(const Context& ctx, std::span<const MOR> entities,
                                std::span<const trelkit::object::DisabledMethodRequest> methods,
                                const std::string& source) const = 0;
  virtual Status EnableMethods(const Context& ctx, std::span<const MOR> entities,
                               std::span<const std::string> methods, const std::string& source) const = 0;
};

class HistoryCollectorIf {
 public:
  virtual ~HistoryCollectorIf() = default;
  virtual Status Destroy(const Context& ctx) = 0;
  // The next events (Event records of any kind), at most maxCount.
  virtual Result<std::vector<xml::Value>> ReadNextEvents(const Context& ctx, std::int32_t maxCount) = 0;
};

// ---- the client ----

// The management-server client. Every operation that talks to the server takes the caller's
// context first and returns the failing request's error unless its description says otherwise.
class TrelxClientIf {
 public:
  virtual ~TrelxClientIf() = default;

  // Reads the pool's configuration and updates it: given reservations replace the current ones (or
  // are added to them with increment); given limits replace the current ones.
  virtual Status ApplyValuesToResourcePool(const Context& ctx, const MOR& pool, std::optional<std::int64_t> cpuLimit,
                                           std::optional<std::int64_t> memoryLimit,
                                           std::optional<std::int64_t> cpuReservation,
                                           std::optional<std::int64_t> memoryReservation, bool increment) = 0;
  // A folder under the VM folder of the datacenter at dcPath.
  virtual Result<MOR> CreateFolderInDatacenter(const Context& ctx, const std::string& dcPath,
                                               const std::string& folderName) = 0;
  virtual Result<MOR> CreateNamespaceFolder(const Context& ctx, const MOR& parent, const std::string& workloadID) = 0;
  // spec: a ResourceConfigSpec record.
  virtual Result<MOR> CreateNamespaceResourcePool(const Context& ctx, const MOR& parent,
                                                  const std::string& workloadID, const xml::Value& spec) = 0;
  virtual Result<MOR> CreateTask(const Context& ctx, const std::string& clusterID, const std::string& taskTypeID,
                                 const std::string& initiatedBy, const std::string& parentTaskKey,
                                 const std::string& activationID, bool cancelable) = 0;
  // Destroys an inventory object and waits for the task.
  virtual Status DestroyEntity(const Context& ctx, const MOR& ref) = 0;
  // A VM that no longer exists counts as success.
  virtual Status DestroyVM(const Context& ctx, VirtualMachineIf& vm) = 0;
  // HTTP download through the SOAP client's transport.
  virtual Result<trelkit::trel25::soap::DownloadStream> Download(const Context& ctx, const platform::url::URL& url,
                                                                  const trelkit::trel25::soap::Download& param) = 0;
  // True when the object's name can be read, false when the server reports it missing.
  virtual Result<bool> EntityExists(const Context& ctx, const MOR& ref) = 0;
  virtual Result<MOR> FindFolder(const Context& ctx, const std::string& name, const MOR& parent) = 0;
  virtual Result<NetworkReferencePtr> FindLattixLogicalSwitchByID(const Context& ctx, const std::string& switchID,
                                                                  const MOR& cluster) = 0;
  virtual Result<MOR> FindResourcePool(const Context& ctx, const std::string& name, const MOR& parent) = 0;
  // None (and no error) when no VM has the UUID.
  virtual Result<std::optional<MOR>> FindVMWithInstanceID(const Context& ctx, const std::string& instanceUUID) = 0;
  // spec: a HolvaneletCSRSpec record.
  virtual Result<std::string> GenerateHolvaneletCSR(const Context& ctx, const MOR& host, const xml::Value& spec,
                                                    bool server) = 0;
  // ClusterComputeResource mirror records with the given properties.
  virtual Result<std::vector<xml::Value>> GetAllClusterComputeMO(const Context& ctx,
                                                                std::span<const std::string> ps) = 0;
  virtual Result<std::vector<std::shared_ptr<const trelkit::object::ReferenceIf>>> GetAllEntitiesInFolder(
      const Context& ctx, const MOR& folder) = 0;
  virtual std::shared_ptr<trelkit::object::AuthorizationManager> GetAuthorizationManager(const Context& ctx) = 0;
  virtual std::shared_ptr<AuthorizationManagerInternalIf> GetAuthorizationManagerInternal(const Context& ctx) = 0;
  // The ManagedEntity mirror record of the datacenter above ref (ref itself when it is one).
  virtual Result<xml::Value> GetDatacenter(const Context& ctx, const MOR& ref) = 0;
  // A Datastore mirror record with its summary.
  virtual Result<xml::Value> GetDatastoreProperties(const Context& ctx, const MOR& ds) = 0;
  virtual Result<std::vector<MOR>> GetDatastoresForHost(const Context& ctx, const MOR& host) = 0;
  virtual Result<std::vector<std::shared_ptr<DistributedVirtualSwitchIf>>> GetDistributedVirtualSwitchList(
      const Context& ctx, const MOR& container) = 0;
  virtual std::shared_ptr<DistributedVirtualSwitchManagerIf> GetDistributedVirtualSwitchManager() = 0;
  // The host agent manager's client on this session's endpoint "/quxam/sdk"; null only when that
  // endpoint's URL cannot be made.
  virtual std::shared_ptr<quxamlib::QuxamClient> GetQuxamClient() = 0;
  virtual std::shared_ptr<EventManagerIf> GetEventManager() = 0;
  // Fails when the server names no extension manager.
  virtual Result<std::shared_ptr<pkg::crvhelper::types::ExtensionManagerIf>> GetExtensionManager() = 0;
  // At most 10 attempts of one guest operation while it fails with a transient guest fault.
  virtual std::shared_ptr<GuestOperationsManagerIf> GetGuestOperationsManager(const MOR& vm) = 0;
  // The same without an attempt limit (until the context ends).
  virtual std::shared_ptr<GuestOperationsManagerIf> GetGuestOperationsManagerWithRetry(const MOR& vm) = 0;
  // The session id of a new lifecycle ticket of the host HostSystem:<hostID>.
  virtual Result<std::string> GetHostAuthenticationTicket(const Context& ctx, const std::string& hostID) = 0;
  // The host's DNS server addresses and its fully qualified name.
  virtual Result<std::pair<std::vector<std::string>, std::string>> GetHostNetworkInfo(const Context& ctx,
                                                                                      const MOR& host) = 0;
  virtual Result<std::shared_ptr<HostPatchManagerIf>> GetHostPatchManager(const Context& ctx, const MOR& host) = 0;
  virtual NetworkReferencePtr GetNetworkReference(const MOR& ref) = 0;
  virtual std::shared_ptr<ClusterComputeResourceIf> GetNewClusterComputeResource(const MOR& ref) = 0;
  virtual std::shared_ptr<DatacenterIf> GetNewDatacenter(const MOR& ref) = 0;
  virtual std::shared_ptr<DatastoreIf> GetNewDatastore(const MOR& ref) = 0;
  virtual std::shared_ptr<DistributedVirtualSwitchIf> GetNewDistributedVirtualSwitch(const MOR& ref) = 0;
  virtual std::shared_ptr<ResourcePoolIf> GetNewResourcePool(const MOR& ref) = 0;
  virtual std::shared_ptr<VirtualMachineIf> GetNewVirtualMachine(const MOR& ref) = 0;
  virtual Result<std::string> GetPathForObject(const Context& ctx, const MOR& ref) = 0;
  // A new storage policy client on this session (one request for the service's content).
  virtual Result<std::shared_ptr<polmlib::PolmClient>> GetPolmClient(const Context& ctx) = 0;
  // The cluster's root resource pool ("/Resources" under the cluster's inventory path).
  virtual Result<MOR> GetRootResourcePool(const Context& ctx, const std::string& clusterPath) = 0;
  // The service content read when the client was made (the client's own record).
  virtual const tt::ServiceContent& GetServiceContent() = 0;
  virtual std::shared_ptr<TaskManagerIf> GetTaskManager(const MOR& ref) = 0;
  virtual std::optional<MOR> GetTaskManagerMoref() = 0;
  virtual std::shared_ptr<TenantManagerIf> GetTenantManager() = 0;
  virtual Result<std::string> GetTransportNodeID(const Context& ctx, const MOR& host) = 0;
  virtual std::string GetCRVUUID() = 0;
  virtual std::shared_ptr<trelkit::view::Manager> GetViewManager() = 0;
  virtual Result<std::vector<std::shared_ptr<VirtualMachineIf>>> GetVirtualMachineList(const Context& ctx,
                                                                                        const MOR& folder) = 0;
  // The distributed-storage health client on this session's endpoint "/dunmereHealth".
  virtual Result<std::shared_ptr<storage::dunmerelib::DunmereClient>> GetDunmereClient(const Context& ctx) = 0;
  virtual Result<bool> IsHostDisconnected(const Context& ctx, const MOR& host) = 0;
  virtual Result<std::vector<MOR>> ListAllClusters(const Context& ctx) = 0;
  virtual Result<std::vector<MOR>> ListClusterDatastores(const Context& ctx, const MOR& cluster) = 0;
  virtual Result<std::vector<MOR>> ListClusterDatastoresByNamePrefix(const Context& ctx, const std::string& prefix,
                                                                     const MOR& cluster) = 0;
  virtual std::shared_ptr<TaskExtensionIf> NewTask(const MOR& ref) = 0;
  // Powers the VM off when it is on; a VM that no longer exists counts as success.
  virtual Status PowerOffVM(const Context& ctx, VirtualMachineIf& vm) = 0;
  virtual Status RemoveHolvaneletConfig(const Context& ctx, const MOR& host) = 0;
  // Properties ps of several objects in one retrieval through the default property collector.
  virtual Status Retrieve(const Context& ctx, std::span<const MOR> refs, std::span<const std::string> ps,
                          const trelkit::trel25::mo::Destination& dst) = 0;
  virtual Status RetrieveOne(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                             const trelkit::trel25::mo::Destination& dst) = 0;
  // One paged retrieval that follows the continuation token to the end; sets req's This.
  virtual Result<std::vector<tt::ObjectContent>> RetrievePropertiesEx(const Context& ctx,
                                                                     tt::RetrievePropertiesEx& req) = 0;
  // config: a HolvaneletConfig record.
  virtual Status UpdateHolvaneletConfig(const Context& ctx, const MOR& host, const xml::Value& config) = 0;
  virtual Status Upload(const Context& ctx, platform::io::Reader& source, const platform::url::URL& url,
                        const trelkit::trel25::soap::Upload& param) = 0;
  // Until f accepts a change of the object's properties.
  virtual Status Wait(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                      const PropertyChangesFunc& f) = 0;
  // The same wait, made explicitly over the default property collector.
  virtual Status WaitForProperty(const Context& ctx, const MOR& ref, std::span<const std::string> ps,
                                 const PropertyChangesFunc& f) = 0;
  // A property-collector wait loop for filter until f returns true.
  virtual Status WaitForUpdates(const Context& ctx, trelkit::property::WaitFilter& filter,
                                const ObjectUpdatesFunc& f) = 0;
};

using TrelxClientPtr = std::shared_ptr<TrelxClientIf>;

// The source of a client.
class ClientMaker {
 public:
  virtual ~ClientMaker() = default;
  virtual TrelxClientPtr TrelxClient() = 0;
};

}  // namespace zt::server::crvlib::types
