#include "server/pkg/rellumauth/rellumauth.h"

#include <map>

#include "server/logger/logger.h"
#include "server/pkg/crvhelper/crvhelper.h"

namespace zt::server::pkg::rellumauth {

namespace {

std::string requestedText(const rellumrt::security::RequiredPrivileges& r) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [id, privs] : r) {
    out += first ? "" : " ";
    first = false;
    out += "{isOperation:" + std::string(id.IsOperation() ? "true" : "false") + " id:" + id.Id() +
           " resourceType:" + id.ResourceType() + "}:[";
    for (std::size_t i = 0; i < privs.size(); ++i) out += (i ? " " : "") + privs[i];
    out += "]";
  }
  return out + "]";
}

}  // namespace

std::shared_ptr<permissionValidator> NewPermissionValidator(Context ctx, auth::PrivilegeCheckerPtr checker) {
  return std::make_shared<permissionValidator>(std::move(ctx), std::move(checker));
}

Result<bool> permissionValidator::Validate(const std::string& user_name, const std::vector<std::string>& groups,
                                           const rellumrt::security::RequiredPrivileges& required) {
  auto log = server::logger::CtxLog(ctx_);
  std::map<std::string, std::vector<auth::ResourceID>> byPrivilege;
  std::string operation;
  for (const auto& [id, privs] : required) {
    auth::ResourceID r = auth::GlobalPermissionResourceID();
    if (!id.ResourceType().empty()) r = {id.ResourceType(), crvhelper::Client{}.FromIdlang1ID(id.Id()).first};
    for (const auto& p : privs) byPrivilege[p].push_back(r);
    if (id.IsOperation()) operation = id.Id();
  }
  // The map's text is built only when the line is written (most calls run at info).
  if (log.Enabled(server::logger::Level::kDebug))
    log.Debugf("Validating permissions; operation: %s, requested: %+v", operation, requestedText(required));
  for (const auto& [priv, resources] : byPrivilege) {
    ZT_TRY(bool ok, privChecker_->CheckPrivilege(ctx_, user_name, groups, resources, {priv}));
    if (!ok) {
      log.Warningf("Permission validation unsuccessful; operation: %s, requested: %+v", operation,
                   requestedText(required));
      return false;
    }
  }
  return true;
}

}  // namespace zt::server::pkg::rellumauth
