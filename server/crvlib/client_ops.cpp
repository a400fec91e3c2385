// The persistent client's operations on VMs and clusters and its guest-operations getters.
#include "server/crvlib/client.h"
#include "server/crvlib/cluster.h"
#include "server/crvlib/guest_ops.h"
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

}  // namespace zt::server::crvlib
