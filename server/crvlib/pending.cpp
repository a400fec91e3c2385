// The operations of the client that belong to the VM, host, cluster, task, event, folder and pool
// wrappers and to the network and guest helpers: each answers "not built yet: <operation>" (or no
// wrapper) until its own file replaces it here.
#include "server/crvlib/client.h"
#include "platform/errors/errors.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace zt::server::crvlib {

namespace {
std::unexpected<Error> notBuilt(const char* op) {
  return platform::errors::Failf("not built yet: {}", op);
}
}  // namespace

Status TrelxClient::ApplyValuesToResourcePool(const Context& ctx, const MOR& pool, std::optional<std::int64_t> cpuLimit, std::optional<std::int64_t> memoryLimit, std::optional<std::int64_t> cpuReservation, std::optional<std::int64_t> memoryReservation, bool increment) {
  return notBuilt("ApplyValuesToResourcePool");
}

Result<MOR> TrelxClient::CreateFolderInDatacenter(const Context& ctx, const std::string& dcPath, const std::string& folderName) {
  return notBuilt("CreateFolderInDatacenter");
}

Result<MOR> TrelxClient::CreateNamespaceFolder(const Context& ctx, const MOR& parent, const std::string& workloadID) {
  return notBuilt("CreateNamespaceFolder");
}

Result<MOR> TrelxClient::CreateNamespaceResourcePool(const Context& ctx, const MOR& parent, const std::string& workloadID, const xml::Value& spec) {
  return notBuilt("CreateNamespaceResourcePool");
}

Result<MOR> TrelxClient::CreateTask(const Context& ctx, const std::string& clusterID, const std::string& taskTypeID, const std::string& initiatedBy, const std::string& parentTaskKey, const std::string& activationID, bool cancelable) {
  return notBuilt("CreateTask");
}

Status TrelxClient::DestroyEntity(const Context& ctx, const MOR& ref) {
  return notBuilt("DestroyEntity");
}

Status TrelxClient::DestroyVM(const Context& ctx, types::VirtualMachineIf& vm) {
  return notBuilt("DestroyVM");
}

Result<types::NetworkReferencePtr> TrelxClient::FindLattixLogicalSwitchByID(const Context& ctx, const std::string& switchID, const MOR& cluster) {
  return notBuilt("FindLattixLogicalSwitchByID");
}

Result<std::string> TrelxClient::GenerateHolvaneletCSR(const Context& ctx, const MOR& host, const xml::Value& spec, bool server) {
  return notBuilt("GenerateHolvaneletCSR");
}

std::shared_ptr<types::DistributedVirtualSwitchManagerIf> TrelxClient::GetDistributedVirtualSwitchManager() {
  return nullptr;
}

std::shared_ptr<quxamlib::QuxamClient> TrelxClient::GetQuxamClient() {
  return nullptr;
}

std::shared_ptr<types::EventManagerIf> TrelxClient::GetEventManager() {
  return nullptr;
}

std::shared_ptr<types::GuestOperationsManagerIf> TrelxClient::GetGuestOperationsManager(const MOR& vm) {
  return nullptr;
}

std::shared_ptr<types::GuestOperationsManagerIf> TrelxClient::GetGuestOperationsManagerWithRetry(const MOR& vm) {
  return nullptr;
}

Result<std::string> TrelxClient::GetHostAuthenticationTicket(const Context& ctx, const std::string& hostID) {
  return notBuilt("GetHostAuthenticationTicket");
}

Result<std::shared_ptr<types::HostPatchManagerIf>> TrelxClient::GetHostPatchManager(const Context& ctx, const MOR& host) {
  return notBuilt("GetHostPatchManager");
}

std::shared_ptr<types::ClusterComputeResourceIf> TrelxClient::GetNewClusterComputeResource(const MOR& ref) {
  return nullptr;
}

std::shared_ptr<types::DatacenterIf> TrelxClient::GetNewDatacenter(const MOR& ref) {
  return nullptr;
}

std::shared_ptr<types::DistributedVirtualSwitchIf> TrelxClient::GetNewDistributedVirtualSwitch(const MOR& ref) {
  return nullptr;
}

std::shared_ptr<types::ResourcePoolIf> TrelxClient::GetNewResourcePool(const MOR& ref) {
  return nullptr;
}

std::shared_ptr<types::VirtualMachineIf> TrelxClient::GetNewVirtualMachine(const MOR& ref) {
  return nullptr;
}

Result<std::shared_ptr<polmlib::PolmClient>> TrelxClient::GetPolmClient(const Context& ctx) {
  return notBuilt("GetPolmClient");
}

std::shared_ptr<types::TaskManagerIf> TrelxClient::GetTaskManager(const MOR& ref) {
  return nullptr;
}

std::shared_ptr<types::TenantManagerIf> TrelxClient::GetTenantManager() {
  return nullptr;
}

Result<std::string> TrelxClient::GetTransportNodeID(const Context& ctx, const MOR& host) {
  return notBuilt("GetTransportNodeID");
}

Result<std::vector<std::shared_ptr<types::VirtualMachineIf>>> TrelxClient::GetVirtualMachineList(const Context& ctx, const MOR& folder) {
  return notBuilt("GetVirtualMachineList");
}

Result<std::shared_ptr<storage::dunmerelib::DunmereClient>> TrelxClient::GetDunmereClient(const Context& ctx) {
  return notBuilt("GetDunmereClient");
}

Status TrelxClient::PowerOffVM(const Context& ctx, types::VirtualMachineIf& vm) {
  return notBuilt("PowerOffVM");
}

Status TrelxClient::RemoveHolvaneletConfig(const Context& ctx, const MOR& host) {
  return notBuilt("RemoveHolvaneletConfig");
}

Status TrelxClient::UpdateHolvaneletConfig(const Context& ctx, const MOR& host, const xml::Value& config) {
  return notBuilt("UpdateHolvaneletConfig");
}
Result<std::vector<std::shared_ptr<types::DistributedVirtualSwitchIf>>> TrelxClient::GetDistributedVirtualSwitchList(
    const Context& ctx, const MOR& container) {
  return notBuilt("GetDistributedVirtualSwitchList");
}

}  // namespace zt::server::crvlib
