#include "server/crvlib/holvanelet.h"

#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "trelkit-internal/trel25/methods/calls.h"
#include "trelkit-internal/trel25/types/desc.h"
#include "trelkit/internal/object/host/host_system.h"
#include "trelkit/object/task.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace xmethods = ::zt::trelkit_internal::trel25::methods;
namespace xdesc = ::zt::trelkit_internal::trel25::types::desc;

namespace {

Error ConfigManagerError(const Context& ctx) {
  return locerrors::ToError(std::make_shared<locerrors::baseError>(
      locerrors::newBaseError(ctx, "corvel.zeltor.cluster.internal.configmanager.error")));
}

// A request of the node-agent manager m of that type, with a record in field (none when empty).
xml::Value Request(const xml::TypeDescription& type, const MOR& m, std::string_view field = {},
                   const xml::Value* arg = nullptr) {
  xml::Value req = xml::Value::Zero(type);
  m.WriteSlots(*req.FieldByName("This"));
  if (arg != nullptr) *req.FieldByName(field) = arg->Clone();
  return req;
}

// The task of an answer, waited for; its final info.
Result<trelkit::trel25::types::TaskInfo> WaitTask(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                                  const std::optional<xml::Value>& res) {
  MOR t = res ? trelkit::object::ReturnedReference(*res) : MOR{};
  if (t.Value.empty()) return errors::Fail(errors::New("the request returned no task"));
  return trelkit::object::NewTask(c, t).WaitForResult(ctx);
}

}  // namespace

Result<MOR> getHostHolvaneletManager(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host) {
  auto log = logger::CtxLog(ctx);
  auto m = trelkit::internal::object::host::NewHostSystem(c, host).RetrieveInternalConfigManager(ctx);
  if (!m) {
    log.Errorf("Failed to get host internalConfigManager.holvaneletManager: %v", m.error());
    return std::unexpected(ConfigManagerError(ctx));
  }
  if (!m->has_value() || !(*m)->HolvaneletManager) {
    log.Errorf("Failed to get internalConfigManager.HolvaneletManager: nil");
    return std::unexpected(ConfigManagerError(ctx));
  }
  return *(*m)->HolvaneletManager;
}

Status UpdateHolvaneletConfig(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host,
                              const xml::Value& config) {
  ZT_TRY(MOR m, getHostHolvaneletManager(ctx, c, host));
  ZT_TRY(auto res, xmethods::UpdateHolvaneletConfig_Task(ctx, *c, Request(xdesc::UpdateHolvaneletConfig_Task, m,
                                                                          "Config", &config)));
  ZT_CHECK(WaitTask(ctx, c, res));
  return {};
}

Status RemoveHolvaneletConfig(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host) {
  ZT_TRY(MOR m, getHostHolvaneletManager(ctx, c, host));
  ZT_TRY(auto res, xmethods::RemoveHolvaneletConfig_Task(ctx, *c, Request(xdesc::RemoveHolvaneletConfig_Task, m)));
  ZT_CHECK(WaitTask(ctx, c, res));
  return {};
}

Result<std::string> GenerateHolvaneletCSR(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& host,
                                          const xml::Value& spec, bool server) {
  ZT_TRY(MOR m, getHostHolvaneletManager(ctx, c, host));
  std::optional<xml::Value> res;
  if (server) {
    ZT_TRY(res, xmethods::GenerateHolvaneletServerCSR_Task(
                    ctx, *c, Request(xdesc::GenerateHolvaneletServerCSR_Task, m, "CsrSpec", &spec)));
  } else {
    ZT_TRY(res, xmethods::GenerateHolvaneletClientCSR_Task(
                    ctx, *c, Request(xdesc::GenerateHolvaneletClientCSR_Task, m, "CsrSpec", &spec)));
  }
  ZT_TRY(trelkit::trel25::types::TaskInfo info, WaitTask(ctx, c, res));
  const xml::Value* r = trelkit::object::HeldValue(info.Result);
  if (r == nullptr || !r->IsValid() || trelkit::trel25::soap::RecordTypeName(*r) != "StringExpression")
    return errors::Fail(errors::New("the certificate request task returned no text"));
  const xml::Value* v = r->FieldByName("Value");
  return v != nullptr ? v->Str() : std::string();
}

}  // namespace zt::server::crvlib
