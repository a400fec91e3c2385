// Authorization of the main endpoint: the filter over the API metadata with the process-wide
// permission validator, whose checker judges a namespace of this service on the cluster that hosts
// it, never queries resources that exist only inside this service, reports an inventory object the
// caller may not read as not found, and asks the management server's authorization service.
//
//   InitializeAuthz(ctx);                                      // start-up, after the REST client
//   ZT_TRY(auto authz, NewAuthorizationFilter(ctx, nullptr, localProvider));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/sync/setting.h"
#include "rellumrt/security/authz_filter.h"
#include "rellumrt/security/identity.h"
#include "server/pkg/auth/auth.h"
#include "server/pkg/crvrestlib/crvrestlib.h"

namespace zt::server::rellum::auth::namespace_ {

using platform::context::Context;
namespace security = ::zt::rellumrt::security;

inline constexpr std::string_view kNamespaceInstanceType = "example.brannix.corvel.namespaces.Instance";
inline constexpr std::string_view kAuthorizationGeneralMsg = "corvel.zeltor.authorization.general";

// Resource types that exist only inside this service and are never queried.
const std::set<std::string, std::less<>>& singleInstanceResources();

// The cluster (managed-object id) that hosts a namespace, none for a namespace the catalog does
// not hold. The namespace catalog plugs in here; until then every namespace is unknown (refused as
// not found).
using NamespaceClusterFunc = std::function<std::optional<std::string>(const std::string& namespaceName)>;
platform::sync::Setting<NamespaceClusterFunc>& namespaceCluster();

// The namespace-aware checker over the REST checker.
class PrivilegeChecker final : public pkg::auth::PrivilegeChecker {
 public:
  explicit PrivilegeChecker(pkg::auth::PrivilegeCheckerPtr inner) : inner_(std::move(inner)) {}
  Result<bool> CheckGlobalPrivilege(const Context& ctx, const std::string& userName,
                                    const std::vector<std::string>& groupNames,
                                    const std::vector<std::string>& privileges) override {
    return inner_->CheckGlobalPrivilege(ctx, userName, groupNames, privileges);
  }
  Result<bool> CheckPrivilege(const Context& ctx, const std::string& userName, const std::vector<std::string>& groupNames,
                              const std::vector<pkg::auth::ResourceID>& resources,
                              const std::vector<std::string>& privileges) override;

 private:
  Result<bool> runCheck(const Context& ctx, const std::string& userName, const std::vector<std::string>& groupNames,
                        const std::vector<pkg::auth::ResourceID>& resources, const std::vector<std::string>& privileges);
  pkg::auth::PrivilegeCheckerPtr inner_;
};

// The process-wide validator over the session-oriented client of the management server (it must
// exist); InitializeAuthzWith takes the REST checker to use (tests, other clients).
void InitializeAuthz(const Context& ctx);
void InitializeAuthzWith(const Context& ctx, pkg::auth::PrivilegeCheckerPtr restChecker);
std::shared_ptr<security::PermissionValidator> PermissionValidator();

// The main endpoint's filter over the four metadata files, the current validator and one handler
// that always allows. The client argument is not used.
Result<security::AuthorizationFilterPtr> NewAuthorizationFilter(
    const Context& ctx, std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client, rellumrt::core::APIProviderPtr next);
// The same over other metadata files and a validator (the host-health endpoint).
Result<security::AuthorizationFilterPtr> NewAuthorizationFilterOver(
    const std::vector<std::string>& files, std::shared_ptr<security::PermissionValidator> validator,
    rellumrt::core::APIProviderPtr next);

class noopAuthorizationHandler final : public security::AuthorizationHandler {
 public:
  Result<bool> Authorize(std::string_view, std::string_view, const rellumrt::core::SecurityContext&) override {
    return true;
  }
};

// The same decision inside an operation: whether the identity holds the privileges on the entities.
bool IsAuthorized(const Context& ctx, const security::UserIdentity& identity, const std::vector<std::string>& privileges,
                  const std::vector<security::ResourceIdentifier>& entities);

}  // namespace zt::server::rellum::auth::namespace_
