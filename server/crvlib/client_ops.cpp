// The persistent client's operations on VMs, clusters, pools, folders and hosts, and the getters of
// the service's own wrappers.
#include "server/crvlib/client.h"
#include "server/crvlib/cluster.h"
#include "server/crvlib/guest_ops.h"
#include "server/crvlib/holvanelet.h"
#include "server/crvlib/managers.h"
#include "server/crvlib/pools.h"
#include "server/crvlib/virtual_machine.h"

namespace zt::server::crvlib {

Status TrelxClient::PowerOffVM(const Context& ctx, types::VirtualMachineIf& vm) {
  return crvlib::PowerOffVM(ctx, vm);
}

Status TrelxClient::DestroyVM(const Context& ctx, types::VirtualMachineIf& vm) {
  return crvlib::DestroyVM(ctx, vm);
}

std::shared_ptr<types::VirtualMachineIf> TrelxClient::GetNewVirtualMachine(const MOR& ref) {
  return NewVirtualMachine(Client(), ref);
}

std::shared_ptr<types::ClusterComputeResourceIf> TrelxClient::GetNewClusterComputeResource(const MOR& ref) {
  return NewClusterComputeResource(Client(), ref);
}

std::shared_ptr<types::GuestOperationsManagerIf> TrelxClient::GetGuestOperationsManager(const MOR& vm) {
  return std::make_shared<GuestOperationsManagerWithRetry>(trelkit::guest::OperationsManager(Client(), vm),
                                                           defaultGuestOpMaxAttempts);
}

std::shared_ptr<types::GuestOperationsManagerIf> TrelxClient::GetGuestOperationsManagerWithRetry(const MOR& vm) {
  return std::make_shared<GuestOperationsManagerWithRetry>(trelkit::guest::OperationsManager(Client(), vm), 0);
}

std::shared_ptr<types::ResourcePoolIf> TrelxClient::GetNewResourcePool(const MOR& ref) {
  return NewResourcePool(Client(), ref);
}

Status TrelxClient::ApplyValuesToResourcePool(const Context& ctx, const MOR& pool, std::optional<std::int64_t> cpuLimit,
                                              std::optional<std::int64_t> memoryLimit,
                                              std::optional<std::int64_t> cpuReservation,
                                              std::optional<std::int64_t> memoryReservation, bool increment) {
  return crvlib::ApplyValuesToResourcePool(ctx, Client(), pool, cpuLimit, memoryLimit, cpuReservation,
                                           memoryReservation, increment);
}

Result<MOR> TrelxClient::CreateFolderInDatacenter(const Context& ctx, const std::string& dcPath,
                                                  const std::string& folderName) {
  return crvlib::CreateFolderInDatacenter(ctx, Client(), dcPath, folderName);
}

Result<MOR> TrelxClient::CreateNamespaceFolder(const Context& ctx, const MOR& parent, const std::string& workloadID) {
  return crvlib::CreateNamespaceFolder(ctx, Client(), parent, workloadID);
}

Result<MOR> TrelxClient::CreateNamespaceResourcePool(const Context& ctx, const MOR& parent,
                                                     const std::string& workloadID, const xml::Value& spec) {
  return crvlib::CreateNamespaceResourcePool(ctx, Client(), parent, workloadID, spec);
}

Status TrelxClient::DestroyEntity(const Context& ctx, const MOR& ref) {
  return crvlib::DestroyEntity(ctx, Client(), ref);
}

Result<MOR> TrelxClient::CreateTask(const Context& ctx, const std::string& clusterID, const std::string& taskTypeID,
                                    const std::string& initiatedBy, const std::string& parentTaskKey,
                                    const std::string& activationID, bool cancelable) {
  return CreateClusterTask(ctx, Client(), clusterID, taskTypeID, initiatedBy, parentTaskKey, activationID, cancelable);
}

std::shared_ptr<types::EventManagerIf> TrelxClient::GetEventManager() {
  return std::make_shared<EventManager>(trelkit::event::Manager(Client()));
}

Result<std::shared_ptr<types::HostPatchManagerIf>> TrelxClient::GetHostPatchManager(const Context& ctx,
                                                                                   const MOR& host) {
  return crvlib::GetHostPatchManager(ctx, Client(), host);
}

std::shared_ptr<types::TaskManagerIf> TrelxClient::GetTaskManager(const MOR& ref) {
  return std::make_shared<TaskManager>(trelkit::object::Common(Client(), ref));
}

std::shared_ptr<types::TenantManagerIf> TrelxClient::GetTenantManager() {
  return std::make_shared<TenantManager>(trelkit::internal::object::NewTenantManager(Client()));
}

Status TrelxClient::UpdateHolvaneletConfig(const Context& ctx, const MOR& host, const xml::Value& config) {
  return crvlib::UpdateHolvaneletConfig(ctx, Client(), host, config);
}

Status TrelxClient::RemoveHolvaneletConfig(const Context& ctx, const MOR& host) {
  return crvlib::RemoveHolvaneletConfig(ctx, Client(), host);
}

Result<std::string> TrelxClient::GenerateHolvaneletCSR(const Context& ctx, const MOR& host, const xml::Value& spec,
                                                       bool server) {
  return crvlib::GenerateHolvaneletCSR(ctx, Client(), host, spec, server);
}

}  // namespace zt::server::crvlib
