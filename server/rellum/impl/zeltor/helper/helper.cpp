#include "server/rellum/impl/zeltor/helper/helper.h"

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "server/logger/logger.h"
#include "server/rellum/errors.h"

namespace zt::server::rellum::impl::zeltor::helper {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

namespace {

// The standard record of type R that err itself carries (not one of its causes).
template <class R>
bool ownRecordIs(const Error& err) {
  const auto* s = err.Payload<rellumrt::bindings::StructurePtr>();
  return s != nullptr && dynamic_cast<const ::zt::rellumlib::rellum::std_::StructureOf<R>*>(s->get()) != nullptr;
}

template <class R>
Error withMessages(std::vector<LocalizableMessage> msgs) {
  R record;
  record.Messages = std::move(msgs);
  return stderrors::ToError(record);
}

template <class R>
Error withOneMessage(const Context& ctx, std::string_view msg_id, std::vector<std::string> args) {
  return withMessages<R>(SingleMessage(ctx, msg_id, std::move(args)));
}

bool holdsSystemError(const locerrors::LocErrorPtr& err) {
  if (dynamic_cast<const locerrors::SystemError*>(err.get()) != nullptr) return true;
  const auto* transient = dynamic_cast<const locerrors::TransientError*>(err.get());
  if (transient == nullptr) return false;
  for (const Error* e = &transient->Unwrap(); e != nullptr; e = e->Cause()) {
    if (const auto* loc = e->Payload<locerrors::LocErrorPtr>(); loc != nullptr && holdsSystemError(*loc)) return true;
  }
  return false;
}

Result<kubelifecycle::KubeInstancePtr> lookup(const Context& ctx, const std::string& cluster, bool unsupported) {
  if (auto kube = kubelifecycle::Catalog().Get(cluster)) return *kube;
  logger::CtxLog(ctx).Warnf("Supervisor cluster %s is not ZELTOR-enabled", cluster);
  if (unsupported) return std::unexpected(withOneMessage<stderrors::Unsupported>(ctx, "corvel.zeltor.cluster.notfound", {cluster}));
  return std::unexpected(withOneMessage<stderrors::NotFound>(ctx, "corvel.zeltor.cluster.notfound", {cluster}));
}

}  // namespace

Context OperationContext(const Context& base, const std::shared_ptr<rellumrt::core::ExecutionContext>& exec) {
  return locerrors::ContextWithAcceptLanguage(logger::WithContext(base, ""), exec);
}

std::optional<Error> GetRellumError(const Context& ctx, const std::optional<Error>& err) {
  if (!err) return std::nullopt;
  if (const auto* loc = err->Payload<locerrors::LocErrorPtr>(); loc != nullptr && *loc) {
    const locerrors::Error* e = loc->get();
    std::vector<LocalizableMessage> msgs = e->GetLocMsgs();
    if (dynamic_cast<const locerrors::LBAlreadyExistsError*>(e) != nullptr ||
        dynamic_cast<const locerrors::AlreadyExistsError*>(e) != nullptr) {
      return withMessages<stderrors::AlreadyExists>(std::move(msgs));
    }
    if (dynamic_cast<const locerrors::InvalidArgumentError*>(e) != nullptr) {
      return withMessages<stderrors::InvalidArgument>(std::move(msgs));
    }
    if (dynamic_cast<const locerrors::ResourceNotFoundError*>(e) != nullptr) {
      return withMessages<stderrors::NotFound>(std::move(msgs));
    }
    return withMessages<stderrors::Error>(std::move(msgs));
  }
  if (ownRecordIs<stderrors::AlreadyExists>(*err) || ownRecordIs<stderrors::InvalidArgument>(*err) ||
      ownRecordIs<stderrors::NotAllowedInCurrentState>(*err) || ownRecordIs<stderrors::NotFound>(*err) ||
      ownRecordIs<stderrors::ResourceInUse>(*err) || ownRecordIs<stderrors::Unauthorized>(*err) ||
      ownRecordIs<stderrors::Unsupported>(*err)) {
    return *err;
  }
  return withOneMessage<stderrors::Error>(ctx, "corvel.zeltor.systemerror", {});
}

Error LocerrorToRellumError(const locerrors::LocErrorPtr& err) {
  if (holdsSystemError(err)) {
    stderrors::InternalServerError record;
    record.Messages = err->GetLocMsgs();
    record.ErrorType = stderrors::ErrorTypeEnum{stderrors::InternalServerError::kErrorType};
    return stderrors::ToError(record);
  }
  stderrors::Error record;
  record.Messages = err->GetLocMsgs();
  record.ErrorType = stderrors::ErrorTypeEnum{stderrors::Error::kErrorType};
  return stderrors::ToError(record);
}

Status RestoreReconcileCheck(const Context& ctx, const kubelifecycle::KubeInstance& kube, const std::string& cluster) {
  if (!kube.IsRestoreReconcile()) return {};
  logger::CtxLog(ctx).Warnf(
      "Supervisor cluster %s is in post-CRV-restore reconciliation stage. This operation is not allowed until "
      "reconciliation finishes.",
      cluster);
  return std::unexpected(withOneMessage<stderrors::NotAllowedInCurrentState>(ctx, "corvel.zeltor.cluster.restoring", {cluster}));
}

Status RestoreReconcileCheckSupervisor(const Context& ctx, const kubelifecycle::KubeInstance& kube,
                                       const std::string& supervisor) {
  if (!kube.IsRestoreReconcile()) return {};
  logger::CtxLog(ctx).Warnf(
      "Supervisor %s is in post-CRV-restore reconciliation stage. This operation is not allowed until "
      "reconciliation finishes.",
      supervisor);
  return std::unexpected(
      withOneMessage<stderrors::NotAllowedInCurrentState>(ctx, "corvel.zeltor.cluster.restoring", {supervisor}));
}

Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrNotFound(const Context& ctx, const std::string& cluster) {
  return lookup(ctx, cluster, false);
}

Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrUnsupported(const Context& ctx, const std::string& cluster) {
  return lookup(ctx, cluster, true);
}

Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrUnsupportedSupervisor(const Context& ctx,
                                                                               const std::string& supervisor) {
  if (auto kube = kubelifecycle::Catalog().GetBySupervisorID(supervisor)) return *kube;
  logger::CtxLog(ctx).Warnf("Supervisor %s is not ZELTOR-enabled", supervisor);
  return std::unexpected(withOneMessage<stderrors::Unsupported>(ctx, "corvel.zeltor.cluster.notfound", {supervisor}));
}

}  // namespace zt::server::rellum::impl::zeltor::helper
