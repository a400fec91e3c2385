// The object-wrapper interfaces whose operations live with their own wrappers in server/crvlib:
// VMs, clusters, resource pools, and the host patch, task, event and tenant managers. Like
// types.h, the header names the library's records and wrappers by forward declaration only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "server/crvlib/types/types.h"

namespace zt::trelkit::object {
class VirtualMachine;
class Datastore;
}  // namespace zt::trelkit::object
namespace zt::trelkit::trel25::types {
struct VirtualMachineConfigSpec;
struct HostPatchManagerPatchManagerOperationSpec;
}  // namespace zt::trelkit::trel25::types

namespace zt::server::crvlib::types {

class VirtualMachineIf : public virtual CommonObjectIf {
 public:
  // Adds the devices (VirtualDevice records) in one reconfiguration and waits for it.
  virtual Status AddDevice(const Context& ctx, const std::vector<xml::Value>& devices) const = 0;
  // "runtime.connectionState".
  virtual Result<std::string> ConnectionState(const Context& ctx) const = 0;
  // The VM's UUID without its dashes.
  virtual Result<std::string> DNSName(const Context& ctx) const = 0;
  // The values of the extra-configuration keys that keys holds with the flag set (absent keys
  // are left out).
  virtual Result<std::map<std::string, xml::Value>> ExtraConfig(const Context& ctx,
                                                                const std::map<std::string, bool>& keys) const = 0;
  // The wrapped library VM object.
  virtual const trelkit::object::VirtualMachine& GetVirtualMachineObject(const Context& ctx) const = 0;
  // PowerOnVM_Task, not waited for.
  virtual Result<std::shared_ptr<TaskIf>> PowerOn(const Context& ctx) const = 0;
  // "summary.runtime.powerState".
  virtual Result<std::string> PowerState(const Context& ctx) const = 0;
  // ReconfigVM_Task, not waited for.
  virtual Result<std::shared_ptr<TaskIf>> Reconfigure(const Context& ctx,
                                                      const tt::VirtualMachineConfigSpec& spec) const = 0;
  // One reconfiguration with these extra-configuration entries, waited for. The values are typed
  // values of the management API, sent with their own types.
  virtual Status SetExtraConfig(const Context& ctx, const std::map<std::string, xml::Value>& values) const = 0;
  virtual Status ShutdownGuest(const Context& ctx) const = 0;
};

// A cluster's CPU figures from the performance counters, in the server's unit.
struct CPUInfo {
  std::uint64_t Total = 0;
  std::uint64_t Min = 0;
  std::uint64_t Max = 0;
  std::uint64_t Hosts = 0;    // hosts that reported
  std::uint64_t Threads = 0;  // hardware threads of all hosts
};

class ClusterComputeResourceIf : public virtual CommonObjectIf {
 public:
  // The cluster's "datastore" property as library datastore objects.
  virtual Result<std::vector<trelkit::object::Datastore>> Datastores(const Context& ctx) const = 0;
  // Fills out; the counter figures stay in out also when the thread count fails.
  virtual Status GetCPUInfo(const Context& ctx, CPUInfo& out) const = 0;
  virtual Result<std::vector<MOR>> GetHostMoIDs(const Context& ctx) const = 0;
  // The slowest host CPU clock (0 when no host reports hardware).
  virtual Result<std::uint64_t> GetStaticCPUInfo(const Context& ctx) const = 0;
  // ReconfigureComputeResource_Task (spec: a ComputeResourceConfigSpec record), not waited for.
  virtual Result<std::shared_ptr<TaskIf>> Reconfigure(const Context& ctx, const xml::Value& spec,
                                                      bool modify) const = 0;
};

class ResourcePoolIf : public virtual CommonObjectIf {
 public:
  // A child pool (spec: a ResourceConfigSpec record).
  virtual Result<std::shared_ptr<ResourcePoolIf>> Create(const Context& ctx, const std::string& name,
                                                         const xml::Value& spec) const = 0;
};

// Each sends its request and returns the task without waiting; spec may be null.
class HostPatchManagerIf {
 public:
  virtual ~HostPatchManagerIf() = default;
  virtual Result<std::shared_ptr<TaskIf>> InstallHostPatchV2(
      const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
      const std::vector<std::string>& hostpakUrls, const tt::HostPatchManagerPatchManagerOperationSpec* spec) const = 0;
  virtual Result<std::shared_ptr<TaskIf>> ScanHostPatchV2(
      const Context& ctx, const std::vector<std::string>& metaUrls, const std::vector<std::string>& bundleUrls,
      const tt::HostPatchManagerPatchManagerOperationSpec* spec) const = 0;
  virtual Result<std::shared_ptr<TaskIf>> UninstallHostPatch(
      const Context& ctx, const std::vector<std::string>& bulletinIds,
      const tt::HostPatchManagerPatchManagerOperationSpec* spec) const = 0;
};

class TaskManagerIf {
 public:
  virtual ~TaskManagerIf() = default;
  virtual Result<tt::TaskInfo> CreateTask(const Context& ctx, const MOR& obj, const std::string& taskTypeID,
                                          const std::string& initiatedBy, const std::string& parentTaskKey,
                                          const std::string& activationID, bool cancelable) const = 0;
};

class EventManagerIf {
 public:
  virtual ~EventManagerIf() = default;
  // An event history collector for filter (an EventFilterSpec record).
  virtual Result<std::shared_ptr<HistoryCollectorIf>> GetCollectorForEvents(const Context& ctx,
                                                                            const xml::Value& filter) const = 0;
  // Posts an EventEx on the object named by its id and type; args: KeyAnyValue records.
  virtual Status PostEvent(const Context& ctx, const std::string& moID, const std::string& objType,
                           const std::string& eventID, const std::string& message, const std::string& severity,
                           const std::vector<xml::Value>& args) const = 0;
};

class TenantManagerIf : public virtual CommonObjectIf {
 public:
  virtual Status MarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const = 0;
  virtual Result<std::vector<MOR>> RetrieveServiceProviderEntities(const Context& ctx) const = 0;
  virtual Status UnmarkServiceProviderEntities(const Context& ctx, std::span<const MOR> entities) const = 0;
};

}  // namespace zt::server::crvlib::types
