#include "server/crvlib/datacenter.h"

#include "platform/errors/errors.h"
#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"
#include "trelkit/task/wait.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

std::shared_ptr<Datacenter> NewDatacenter(trelkit::trel25::ClientPtr c, MOR ref) {
  return std::make_shared<Datacenter>(trelkit::object::NewDatacenter(std::move(c), std::move(ref)));
}

Result<std::shared_ptr<types::TaskIf>> Datacenter::PowerOnVM(const Context& ctx, std::span<const MOR> vms,
                                                             std::span<const xml::Value> options) const {
  ZT_TRY(std::optional<trelkit::object::Task> t, Object.PowerOnVM(ctx, vms, options));
  if (!t) return std::shared_ptr<types::TaskIf>();
  return NewTaskIf(std::move(*t));
}

Status Datacenter::PowerOnVMWait(const Context& ctx, const MOR& vm) const {
  ZT_TRY(std::optional<trelkit::object::Task> t, Object.PowerOnVM(ctx, std::span<const MOR>(&vm, 1), {}));
  if (!t) return platform::errors::Failf("Unexpected result type <nil> returned for VM PowerOn operation");
  ZT_TRY(tt::TaskInfo info, t->WaitForResult(ctx, nullptr));
  const xml::Value* held = internal::Held(&info.Result);
  Result<tt::ClusterPowerOnVmResult> res = std::unexpected(platform::errors::New("no result"));
  if (held != nullptr && held->IsValid() && held->Type() != nullptr && held->Type()->name == "ClusterPowerOnVmResult")
    res = tt::ClusterPowerOnVmResult::FromValue(*held);
  if (!res) {
    std::string typeName = held != nullptr && held->IsValid() && held->Type() != nullptr
                               ? "*types." + std::string(held->Type()->name)
                               : "<nil>";
    return platform::errors::Failf("Unexpected result type {} returned for VM PowerOn operation", typeName);
  }
  if (res->Attempted.size() == 1) {
    const auto& attempt = res->Attempted.front();
    if (!attempt.Task) return platform::errors::Failf("Task information not set for VM power on");
    return Task(trelkit::object::NewTask(Object.Client(), *attempt.Task)).Wait(ctx);
  }
  if (!res->NotAttempted.empty()) {
    tt::TaskInfo failed;
    failed.State = "error";
    failed.Error = res->NotAttempted.front().Fault;
    return std::unexpected(trelkit::task::NewError(failed));
  }
  if (res->Recommendations.empty())
    return platform::errors::Failf("Unexpected error for VM powerOn. Check Corvel server logs");
  // The recommendation named by its key (its reasons and actions stay out of the error text).
  const xml::Value* rec = internal::Held(&res->Recommendations.front());
  const xml::Value* key = rec != nullptr && rec->IsValid() ? rec->FieldByName("Key") : nullptr;
  return platform::errors::Failf("Manual approval of recommendation {} is required for PowerOn",
                                 key != nullptr && key->IsValid() ? key->Str() : std::string("<unknown>"));
}

Result<MOR> DistributedVirtualSwitchManager::LookupPortGroup(const Context& ctx, const std::string& switchUuid,
                                                             const std::string& portgroupKey) const {
  tt::DVSManagerLookupDvPortGroup req;
  req.This = ref;
  req.SwitchUuid = switchUuid;
  req.PortgroupKey = portgroupKey;
  auto res = trelkit::trel25::methods::DVSManagerLookupDvPortGroup(ctx, *c, req.ToValue());
  const xml::Value* ret = res ? res->FieldByName("Returnval") : nullptr;
  if (!res) {
    internal::CtxLog(ctx).Errorf("failed to find port group given switch uuid %s and port group key %s err %+v",
                                 switchUuid, portgroupKey, res.error());
    return std::unexpected(res.error());
  }
  ret = internal::Held(ret);
  if (ret == nullptr || !ret->IsValid()) return MOR{};
  return MOR::ReadSlots(*ret);
}

std::shared_ptr<types::DatacenterIf> TrelxClient::GetNewDatacenter(const MOR& ref) {
  return NewDatacenter(Client(), ref);
}

std::shared_ptr<types::DistributedVirtualSwitchManagerIf> TrelxClient::GetDistributedVirtualSwitchManager() {
  const auto& m = Client()->ServiceContent.DvSwitchManager;
  if (!m) return nullptr;
  return std::make_shared<DistributedVirtualSwitchManager>(Client(), *m);
}

}  // namespace zt::server::crvlib
