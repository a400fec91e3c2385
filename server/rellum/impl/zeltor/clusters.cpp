#include "server/rellum/impl/zeltor/clusters.h"

#include <typeinfo>

#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/core/context.h"
#include "server/crvlib/authorization.h"
#include "server/crvlib/client.h"
#include "server/crvlib/types/wrappers.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "server/logger/logger.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/errors.h"
#include "server/rellum/impl/zeltor/helper/helper.h"
#include "server/rellum/impl/zeltor/modify_specs.h"

namespace zt::server::rellum::impl::zeltor {

namespace nm = corvel::namespace_management;
namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

namespace {

constexpr const char* kClusterType = "ClusterComputeResource";
constexpr const char* kSystemRead = "System.Read";

// The operations that need the supervisor model answer an error no operation declares, which
// callers receive as internal_server_error.
Error notBuiltYet(std::string_view operation) {
  return platform::errors::New(fmt::format("clusters {}: not built yet", operation));
}

// The user name, with "@" and the domain when the identity has one.
std::string userText(const rellumrt::security::UserIdentity& id) {
  return id.Domain() ? id.UserName() + "@" + *id.Domain() : id.UserName();
}

}  // namespace

Result<std::unordered_map<MOR, bool>> GetClusterAuthzImpl(const Context& ctx, const ExecutionContextPtr& exec,
                                                          const std::unordered_set<MOR>& clusters) {
  crvlib::types::TrelxClientPtr client = crvlib::PersistentCRVClient();
  auto identity = auth::GetIdentity(ctx, exec);
  if (!identity) return std::unexpected(StandardError<stderrors::Unauthenticated>(ctx, "corvel.zeltor.authentication.general"));
  if (!client) return std::unexpected(StandardError<stderrors::Unauthorized>(ctx, "corvel.zeltor.authorization.unauthorized"));
  auto authz = client->GetAuthorizationManager(ctx);
  if (!authz) return std::unexpected(StandardError<stderrors::Unauthorized>(ctx, "corvel.zeltor.authorization.unauthorized"));
  auto granted = crvlib::HasPrivilegeOnEntities(ctx, authz->Client(), userText(*identity), kSystemRead, clusters);
  if (!granted) return std::unexpected(StandardError<stderrors::Unauthorized>(ctx, "corvel.zeltor.authorization.unauthorized"));
  return *granted;
}

platform::sync::Setting<ClusterAuthzFn>& GetClusterAuthzFn() {
  static auto* s = new platform::sync::Setting<ClusterAuthzFn>("zeltor.GetClusterAuthzFn", GetClusterAuthzImpl);
  return *s;
}

void MarkRequestAuthorized(const ExecutionContextPtr& exec) {
  if (exec && exec->SecurityContext()) {
    exec->SecurityContext()->authorized = true;
  }
}

Result<std::vector<nm::ClustersSummary>> ClustersImpl::List(const ExecutionContextPtr& exec) {
  Context ctx = helper::OperationContext(exec->GetContext(), exec);
  ctx = logger::WithMarker(ctx, "operation", "corvel zeltor cluster list");
  auto log = logger::CtxLogWithMarkers(ctx);

  std::vector<kubelifecycle::KubeInstancePtr> supervisors = kubelifecycle::Catalog().List();
  std::vector<nm::ClustersSummary> out;
  if (supervisors.empty()) {
    MarkRequestAuthorized(exec);
    return out;
  }
  std::unordered_set<MOR> refs;
  for (const auto& k : supervisors) refs.insert(MOR{kClusterType, k->GetClusterID()});
  auto granted = GetClusterAuthzFn().Get()(ctx, exec, refs);
  if (!granted) {
    log.Errorf("Unable to get authorization information for clusters: %T:%v", granted.error(), granted.error());
    return std::unexpected(granted.error());
  }
  for (const auto& k : supervisors) {
    MOR ref{kClusterType, k->GetClusterID()};
    auto it = granted->find(ref);
    if (it == granted->end() || !it->second) continue;
    auto info = k->GetClusterInfo(ctx);
    if (!info) {
      log.Errorf("Unable to get cluster info for supervisor %s. Err: %v", k->GetInstanceID(), info.error());
      continue;
    }
    crvlib::types::TrelxClientPtr client = cm_ ? cm_->TrelxClient() : nullptr;
    Result<std::string> name = client ? client->GetNewClusterComputeResource(ref)->ObjectName(ctx)
                                      : Result<std::string>(std::unexpected(platform::errors::New("no management-server client")));
    if (!name) {
      log.Errorf("Unable to fetch the name of the supervisor %s. Err: %v", k->GetInstanceID(), name.error());
      return std::unexpected(stderrors::ToError(InternalServerError(ctx, "corvel.zeltor.cluster.list.cluster.name.error")));
    }
    nm::ClustersSummary summary;
    summary.Cluster = k->GetClusterID();
    summary.ClusterName = *name;
    summary.Stats = info->StatSummary;
    summary.ConfigStatus = info->ConfigStatus;
    summary.KubernetesStatus = info->KubernetesStatus;
    out.push_back(std::move(summary));
  }
  MarkRequestAuthorized(exec);
  modifyClusterSummaryList(out);
  return out;
}

Status ClustersImpl::Disable(const std::string&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("disable"));
}
Status ClustersImpl::Enable(const std::string&, const nm::ClustersEnableSpec&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("enable"));
}
Result<nm::ClustersInfo> ClustersImpl::Get(const std::string&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("get"));
}
Status ClustersImpl::RotatePassword(const std::string&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("rotate_password"));
}
Status ClustersImpl::Set(const std::string&, const nm::ClustersSetSpec&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("set"));
}
Status ClustersImpl::Update(const std::string&, const nm::ClustersUpdateSpec&, const ExecutionContextPtr&) {
  return std::unexpected(notBuiltYet("update"));
}

}  // namespace zt::server::rellum::impl::zeltor
