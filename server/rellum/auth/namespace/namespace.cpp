#include "server/rellum/auth/namespace/namespace.h"


#include "rellumlib/rellum/std/errors/errors.h"
#include "rellumrt/metadata/metadata.h"
#include "server/crvlib/session_client.h"
#include "server/logger/logger.h"
#include "server/pkg/rellumauth/rellumauth.h"
#include "server/rellum/auth/metadata/metadata.h"
#include "server/rellum/errors.h"

namespace zt::server::rellum::auth::namespace_ {

namespace {

using pkg::auth::ResourceID;

platform::sync::Setting<std::shared_ptr<security::PermissionValidator>>& validatorSlot() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<security::PermissionValidator>>("namespace.validator");
  return *s;
}

std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}
std::string resourcesText(const std::vector<ResourceID>& rs) {
  std::string out = "[";
  for (std::size_t i = 0; i < rs.size(); ++i) {
    if (i) out += ' ';
    out += '{';
    out += rs[i].Type;
    out += ' ';
    out += rs[i].ID;
    out += '}';
  }
  return out + "]";
}

}  // namespace

const std::set<std::string, std::less<>>& singleInstanceResources() {
  static const std::set<std::string, std::less<>> s = {
      "example.brannix.corvel.namespace_management.SupervisorService",
      "example.brannix.corvel.namespace_management.supervisor_services.Version",
      "example.brannix.corvel.namespace_management.VirtualMachineClass",
      "example.brannix.corvel.namespaces.NamespaceTemplate",
      "example.brannix.corvel.namespaces.NamespaceSelfService",
  };
  return s;
}

platform::sync::Setting<NamespaceClusterFunc>& namespaceCluster() {
  static auto* s = new platform::sync::Setting<NamespaceClusterFunc>(
      "namespace.namespaceCluster", [](const std::string&) { return std::optional<std::string>(); });
  return *s;
}

Result<bool> PrivilegeChecker::runCheck(const Context& ctx, const std::string& userName,
                                        const std::vector<std::string>& groupNames, const std::vector<ResourceID>& resources,
                                        const std::vector<std::string>& privileges) {
  auto r = inner_->CheckPrivilege(ctx, userName, groupNames, resources, privileges);
  if (r) return r;
  logger::CtxLog(ctx).Errorf("Failed to check privileges for user:  %s, groupnames: %v, resources: %v, privileges: %v: %v",
                             userName, listText(groupNames), resourcesText(resources), listText(privileges), r.error());
  return std::unexpected(stderrors::ToError(InternalServerError(ctx, kAuthorizationGeneralMsg)));
}

Result<bool> PrivilegeChecker::CheckPrivilege(const Context& ctx, const std::string& userName,
                                              const std::vector<std::string>& groupNames,
                                              const std::vector<ResourceID>& resources,
                                              const std::vector<std::string>& privileges) {
  auto log = logger::CtxLog(ctx);
  // The list texts are built only when the line is written (most calls run at info).
  if (log.Enabled(logger::Level::kDebug))
    log.Debugf("Checking privileges for username: %v, groupnames: %v, resIDs: %v, privs: %s", userName,
               listText(groupNames), resourcesText(resources), listText(privileges));
  std::vector<ResourceID> rewritten;
  for (const auto& r : resources) {
    if (r.Type == kNamespaceInstanceType) {
      auto cluster = namespaceCluster().Get()(r.ID);
      if (!cluster) {
        log.Warningf("Cluster for namespace %s not found", r.ID);
        return std::unexpected(stderrors::ToError(NotFound(ctx, kNamespaceInstanceType, r.ID)));
      }
      log.Debugf("Namespace %s belongs to cluster %s", r.ID, *cluster);
      ResourceID c{"ClusterComputeResource", *cluster};
      ZT_TRY(bool ok, runCheck(ctx, userName, groupNames, {c}, {"System.Read"}));
      if (!ok) return std::unexpected(stderrors::ToError(NotFound(ctx, kNamespaceInstanceType, r.ID)));
      rewritten.push_back(c);
    } else if (singleInstanceResources().contains(r.Type)) {
      continue;
    } else if (r == pkg::auth::GlobalPermissionResourceID()) {
      rewritten.push_back(r);
    } else {
      ZT_TRY(bool ok, runCheck(ctx, userName, groupNames, {r}, {"System.Read"}));
      if (!ok) return std::unexpected(stderrors::ToError(NotFound(ctx, r.Type, r.ID)));
      rewritten.push_back(r);
    }
  }
  if (rewritten.empty()) return true;
  return runCheck(ctx, userName, groupNames, rewritten, privileges);
}

void InitializeAuthzWith(const Context& ctx, pkg::auth::PrivilegeCheckerPtr restChecker) {
  auto checker = std::make_shared<PrivilegeChecker>(std::move(restChecker));
  auto v = pkg::rellumauth::NewPermissionValidator(logger::WithContext(ctx, "zeltor-AuthzFilter"), std::move(checker));
  validatorSlot().Set(std::move(v));
}

void InitializeAuthz(const Context& ctx) {
  InitializeAuthzWith(ctx, pkg::auth::NewPrivilegeChecker(crvlib::GetSessionOrientedClient()));
}

std::shared_ptr<security::PermissionValidator> PermissionValidator() {
  return validatorSlot().Get();
}

Result<security::AuthorizationFilterPtr> NewAuthorizationFilterOver(const std::vector<std::string>& files,
                                                                    std::shared_ptr<security::PermissionValidator> validator,
                                                                    rellumrt::core::APIProviderPtr next) {
  auto md = rellumrt::metadata::NewApiMetadata(files, files);
  if (!md) {
    logger::StdLog().Errorf("Failed to load RELLUM metadata; files: %v, err: %v", listText(files), md.error());
    return std::unexpected(md.error());
  }
  if (!validator) return platform::errors::Failf("the authorization checker is not initialised");
  auto filter = security::NewAuthorizationFilter(std::move(next), security::NewPrivilegeProviderImpl(*md), std::move(validator));
  filter->AddHandler(std::make_shared<noopAuthorizationHandler>());
  return filter;
}

Result<security::AuthorizationFilterPtr> NewAuthorizationFilter(const Context&,
                                                                std::shared_ptr<pkg::crvrestlib::SessionOrientedClient>,
                                                                rellumrt::core::APIProviderPtr next) {
  return NewAuthorizationFilterOver(metadata::GetAPIMetadataPaths(), PermissionValidator(), std::move(next));
}

bool IsAuthorized(const Context& ctx, const security::UserIdentity& identity, const std::vector<std::string>& privileges,
                  const std::vector<security::ResourceIdentifier>& entities) {
  const std::string user = security::RetrieveUserName(identity);
  auto log = logger::CtxLog(ctx);
  log.Debugf("Verifying if user %s (groups: %v) has %v on %+v", user, listText(identity.Groups()), listText(privileges),
             std::to_string(entities.size()) + " entities");
  security::RequiredPrivileges required;
  for (const auto& e : entities) required[e] = privileges;
  auto v = PermissionValidator();
  if (!v) {
    log.Errorf("Failed to get authorization information for user=%s, groups=%v, privileges=%v, err=%v", user,
               listText(identity.Groups()), listText(privileges), "the authorization checker is not initialised");
    return false;
  }
  auto ok = v->Validate(user, identity.Groups(), required);
  if (!ok) {
    log.Errorf("Failed to get authorization information for user=%s, groups=%v, privileges=%v, err=%v", user,
               listText(identity.Groups()), listText(privileges), ok.error());
    return false;
  }
  return *ok;
}

}  // namespace zt::server::rellum::auth::namespace_
