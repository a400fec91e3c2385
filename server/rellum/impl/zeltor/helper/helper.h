// What every API operation of the service shares: its operation context, the mapping of domain
// failures to the standard errors the operations declare, and the supervisor pre-checks.
//
//   Context ctx = helper::OperationContext(exec->GetContext(), exec);
//   ZT_TRY(auto kube, helper::GetKubeInstanceOrNotFound(ctx, cluster));
//   ZT_CHECK(helper::RestoreReconcileCheck(ctx, *kube, cluster));
//   if (auto st = kube->SetConfig(...); !st) return std::unexpected(*helper::GetRellumError(ctx, st.error()));
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/kubelifecycle/kube_instance.h"
#include "server/locerrors/locerrors.h"

namespace zt::rellumrt::core {
class ExecutionContext;
}

namespace zt::server::rellum::impl::zeltor::helper {

// The context an operation works in: base with the logger and a fresh child operation id, and the
// caller's accept-language.
Context OperationContext(const Context& base, const std::shared_ptr<rellumrt::core::ExecutionContext>& exec);

// A domain failure as the standard error a caller may see (nullopt for none). Localized errors
// keep their messages (already-exists, invalid-argument and not-found kinds become their standard
// errors, every other kind "error"); standard already_exists, invalid_argument,
// not_allowed_in_current_state, not_found, resource_in_use, unauthorized and unsupported errors
// pass unchanged; anything else becomes "error" with "corvel.zeltor.systemerror". Only the
// error's own kind counts: wrapped errors are not unwrapped.
std::optional<Error> GetRellumError(const Context& ctx, const std::optional<Error>& err);

// A localized error as internal_server_error (a system error, or one whose chain holds one) or
// error, with the error type marked and the error's messages.
Error LocerrorToRellumError(const locerrors::LocErrorPtr& err);

// not_allowed_in_current_state "corvel.zeltor.cluster.restoring" while the supervisor reconciles
// after a restore of the management server.
Status RestoreReconcileCheck(const Context& ctx, const kubelifecycle::KubeInstance& kube, const std::string& cluster);
Status RestoreReconcileCheckSupervisor(const Context& ctx, const kubelifecycle::KubeInstance& kube,
                                       const std::string& supervisor);

// The supervisor of a compute cluster (bare id) from the process-wide catalog; not_found (or
// unsupported) "corvel.zeltor.cluster.notfound" when there is none.
Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrNotFound(const Context& ctx, const std::string& cluster);
Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrUnsupported(const Context& ctx, const std::string& cluster);
Result<kubelifecycle::KubeInstancePtr> GetKubeInstanceOrUnsupportedSupervisor(const Context& ctx,
                                                                               const std::string& supervisor);

}  // namespace zt::server::rellum::impl::zeltor::helper
