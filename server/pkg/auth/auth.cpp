#include "server/pkg/auth/auth.h"

#include "platform/json/record.h"
#include "platform/strings/strings.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::auth {

namespace json = platform::json;

namespace {

std::string resourcesText(const std::vector<ResourceID>& rs) {
  std::string out = "[";
  for (std::size_t i = 0; i < rs.size(); ++i)
    out += (i ? " " : "") + std::string("{Type:") + rs[i].Type + " ID:" + rs[i].ID + "}";
  return out + "]";
}

std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i)
    out += (i ? " " : "") + v[i];
  return out + "]";
}

// The request bodies of the authorization and permission services.
struct resourceRef {
  std::string ID, Type;
  static constexpr auto JSONFields() {
    return json::Fields("auth.resourceRef", json::Field("id", &resourceRef::ID),
                        json::Field("type", &resourceRef::Type));
  }
};

struct privilegeQuery {
  std::vector<std::string> GroupNames;  // null when empty
  std::vector<resourceRef> Resources;
  std::string UserName;
  static constexpr auto JSONFields() {
    return json::Fields("auth.privilegeQuery",
                        json::Field("group_name", &privilegeQuery::GroupNames, json::kNullIfEmpty),
                        json::Field("resource_id", &privilegeQuery::Resources),
                        json::Field("user_name", &privilegeQuery::UserName));
  }
};

struct privilegeRequest {
  std::vector<std::string> PrivilegeIDs;
  privilegeQuery QuerySpec;
  static constexpr auto JSONFields() {
    return json::Fields("auth.privilegeRequest",
                        json::Field("privilege_ids", &privilegeRequest::PrivilegeIDs),
                        json::Field("query_spec", &privilegeRequest::QuerySpec));
  }
};

struct principalRef {
  std::string Type, UserName;
  static constexpr auto JSONFields() {
    return json::Fields("auth.principalRef", json::Field("type", &principalRef::Type),
                        json::Field("user_name", &principalRef::UserName));
  }
};

struct permissionSpec {
  principalRef Principal;
  bool Propagate = false;
  resourceRef Resource;
  std::vector<std::string> RoleIDs;
  static constexpr auto JSONFields() {
    return json::Fields("auth.permissionSpec", json::Field("principal", &permissionSpec::Principal),
                        json::Field("propagate", &permissionSpec::Propagate),
                        json::Field("resource_id", &permissionSpec::Resource),
                        json::Field("role_id", &permissionSpec::RoleIDs));
  }
};

struct permissionCreate {
  permissionSpec CreateSpec;
  static constexpr auto JSONFields() {
    return json::Fields("auth.permissionCreate", json::Field("create_spec", &permissionCreate::CreateSpec));
  }
};

}  // namespace

const ResourceID& GlobalPermissionResourceID() {
  static const ResourceID r{"PermissionFolder", "global-permission"};
  return r;
}

bool isValidPrincipalName(std::string_view name) {
  auto backslashes = std::count(name.begin(), name.end(), '\\');
  if (backslashes > 1) return false;
  if (backslashes == 1) return true;
  return std::count(name.begin(), name.end(), '@') <= 1;
}

std::vector<std::string> removeInvalidGroupNames(const Context& ctx, const std::vector<std::string>& groups) {
  std::vector<std::string> kept, dropped;
  for (const auto& g : groups)
    (isValidPrincipalName(g) ? kept : dropped).push_back(g);
  if (!dropped.empty())
    server::logger::CtxLog(ctx).Warningf(
        "These group names will be removed: %v, as they don't match the valid principal names",
        listText(dropped));
  return kept;
}

std::shared_ptr<privilegeCheckerImpl> NewPrivilegeChecker(
    std::shared_ptr<crvrestlib::SessionOrientedClient> client) {
  return std::make_shared<privilegeCheckerImpl>(std::move(client));
}

Result<bool> privilegeCheckerImpl::CheckGlobalPrivilege(const Context& ctx, const std::string& userName,
                                                        const std::vector<std::string>& groupNames,
                                                        const std::vector<std::string>& privileges) {
  return CheckPrivilege(ctx, userName, groupNames, {GlobalPermissionResourceID()}, privileges);
}

Result<bool> privilegeCheckerImpl::checkPrivilegeImpl(const Context& ctx, const std::string& userName,
                                                      const std::vector<std::string>& groupNames,
                                                      const std::vector<ResourceID>& resources,
                                                      const std::vector<std::string>& privileges) {
  auto log = server::logger::CtxLog(ctx);
  log.Debugf("Requesting authz svc; user: %s, groups: %v, res: %+v, priv: %v", userName, listText(groupNames),
             resourcesText(resources), listText(privileges));
  privilegeRequest request{privileges, privilegeQuery{groupNames, {}, userName}};
  for (const auto& r : resources)
    request.QuerySpec.Resources.push_back(resourceRef{r.ID, r.Type});
  ZT_TRY(json::Value body, json::EncodeValue(request));
  json::Value answer;
  if (!client_) return platform::errors::Failf("no REST client of the management server");
  ZT_CHECK(client_->Do(ctx, "POST", kPrivilegePath, "~action=batch-has-privileges", &body, &answer));
  const json::Value* value = answer.Find("value");
  if (value == nullptr || !value->IsArray())
    return platform::errors::Failf("authorization service answered no value list");
  std::string result = "[";
  bool allowed = true;
  for (const auto& v : *value->GetArray()) {
    auto b = v.GetBool();
    result += std::string(result.size() > 1 ? " " : "") + (b && *b ? "true" : "false");
    if (!b || !*b) allowed = false;
  }
  result += "]";
  // Fewer answers than resources is no "yes" either.
  if (value->GetArray()->size() != resources.size()) allowed = false;
  if (!allowed) {
    log.Warningf("Privilege check returned negative; user: %s, groups: %v, res: %+v, priv: %v, result: %v",
                 userName, listText(groupNames), resourcesText(resources), listText(privileges), result);
    return false;
  }
  return true;
}

Result<bool> privilegeCheckerImpl::CheckPrivilege(const Context& ctx, const std::string& userName,
                                                  const std::vector<std::string>& groupNames,
                                                  const std::vector<ResourceID>& resources,
                                                  const std::vector<std::string>& privileges) {
  auto groups = removeInvalidGroupNames(ctx, groupNames);
  auto first = checkPrivilegeImpl(ctx, userName, groups, resources, privileges);
  std::call_once(firstReqOnce_, [&] { firstReqTime_ = std::chrono::steady_clock::now(); });
  if (first) return first;
  const auto* http = crvrestlib::AsHTTPFailure(first.error());
  if (http == nullptr || (http->Code != 404 && http->Code != 503)) return first;
  auto elapsed = std::chrono::steady_clock::now() - firstReqTime_;
  if (elapsed >= RegistrationWindow) return first;
  (void)client_->WaitForRESTRegistration(ctx, "POST", kPrivilegePath, "~action=list",
                                         RegistrationWindow - elapsed);
  return checkPrivilegeImpl(ctx, userName, groups, resources, privileges);
}

Result<std::string> PermissionClient::SetGlobalPermission(const Context& ctx, const std::string& principal,
                                                          const std::string& domain,
                                                          const std::vector<std::string>& roleIDs) {
  const permissionCreate request{permissionSpec{
      principalRef{"USER", domain + "\\" + principal}, true,
      resourceRef{GlobalPermissionResourceID().ID, GlobalPermissionResourceID().Type}, roleIDs}};
  ZT_TRY(json::Value body, json::EncodeValue(request));
  json::Value answer;
  ZT_CHECK(client_->Do(ctx, "POST", kPermissionPath, "", &body, &answer));
  const json::Value* v = answer.Find("value");
  std::string id = v && v->IsString() ? *v->GetString() : "";
  if (!id.empty())
    server::logger::CtxLog(ctx).Debugf("Set global permission ID=%s on principal %s.", id, principal);
  return id;
}

Status PermissionClient::RemoveGlobalPermission(const Context& ctx, const std::string& principal,
                                                const std::string& domain) {
  const std::string full = domain + "\\" + principal;
  const std::string id = "username=" + full + ";doc=urn:acl:global:permissions";
  const std::string path = std::string(kPermissionPath) + "/id:" + id;
  auto st = client_->Do(ctx, "DELETE", path, "", nullptr, nullptr);
  if (st) {
    server::logger::CtxLog(ctx).Debugf("Removed global permission ID %s.", id);
    return {};
  }
  if (const auto* http = crvrestlib::AsHTTPFailure(st.error()); http && http->Code == 404) return {};
  server::logger::CtxLog(ctx).Errorf("Unable to remove global permissions for user %s. Error: %v", full,
                                     st.error());
  return st;
}

}  // namespace zt::server::pkg::auth
