#include "server/pkg/auth/auth.h"

#include "platform/strings/strings.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::auth {

namespace json = platform::json;

namespace {

std::string resourcesText(const std::vector<ResourceID>& rs) {
  std::string out = "[";
  for (std::size_t i = 0; i < rs.size(); ++i) out += (i ? " " : "") + std::string("{Type:") + rs[i].Type + " ID:" + rs[i].ID + "}";
  return out + "]";
}

std::string listText(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
  return out + "]";
}

json::Value strings(const std::vector<std::string>& v) {
  json::Value::Array a;
  for (const auto& s : v) a.emplace_back(s);
  return json::Value(std::move(a));
}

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
  for (const auto& g : groups) (isValidPrincipalName(g) ? kept : dropped).push_back(g);
  if (!dropped.empty())
    server::logger::CtxLog(ctx).Warningf("These group names will be removed: %v, as they don't match the valid principal names",
                                 listText(dropped));
  return kept;
}

std::shared_ptr<privilegeCheckerImpl> NewPrivilegeChecker(std::shared_ptr<crvrestlib::SessionOrientedClient> client) {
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
  json::Value::Array ids;
  for (const auto& r : resources) {
    json::Value id;
    id.Set("id", r.ID);
    id.Set("type", r.Type);
    ids.push_back(std::move(id));
  }
  json::Value spec;
  spec.Set("group_name", groupNames.empty() ? json::Value() : strings(groupNames));
  spec.Set("resource_id", json::Value(std::move(ids)));
  spec.Set("user_name", userName);
  json::Value body;
  body.Set("privilege_ids", strings(privileges));
  body.Set("query_spec", std::move(spec));
  json::Value answer;
  if (!client_) return platform::errors::Failf("no REST client of the management server");
  ZT_CHECK(client_->Do(ctx, "POST", kPrivilegePath, "~action=batch-has-privileges", &body, &answer));
  const json::Value* value = answer.Find("value");
  if (value == nullptr || !value->IsArray()) return platform::errors::Failf("authorization service answered no value list");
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
    log.Warningf("Privilege check returned negative; user: %s, groups: %v, res: %+v, priv: %v, result: %v", userName,
                 listText(groupNames), resourcesText(resources), listText(privileges), result);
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
  (void)client_->WaitForRESTRegistration(ctx, "POST", kPrivilegePath, "~action=list", RegistrationWindow - elapsed);
  return checkPrivilegeImpl(ctx, userName, groups, resources, privileges);
}

Result<std::string> PermissionClient::SetGlobalPermission(const Context& ctx, const std::string& principal,
                                                          const std::string& domain,
                                                          const std::vector<std::string>& roleIDs) {
  json::Value rid;
  rid.Set("id", GlobalPermissionResourceID().ID);
  rid.Set("type", GlobalPermissionResourceID().Type);
  json::Value who;
  who.Set("type", "USER");
  who.Set("user_name", domain + "\\" + principal);
  json::Value spec;
  spec.Set("principal", std::move(who));
  spec.Set("propagate", true);
  spec.Set("resource_id", std::move(rid));
  spec.Set("role_id", strings(roleIDs));
  json::Value body;
  body.Set("create_spec", std::move(spec));
  json::Value answer;
  ZT_CHECK(client_->Do(ctx, "POST", kPermissionPath, "", &body, &answer));
  const json::Value* v = answer.Find("value");
  std::string id = v && v->IsString() ? *v->GetString() : "";
  if (!id.empty()) server::logger::CtxLog(ctx).Debugf("Set global permission ID=%s on principal %s.", id, principal);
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
  server::logger::CtxLog(ctx).Errorf("Unable to remove global permissions for user %s. Error: %v", full, st.error());
  return st;
}

}  // namespace zt::server::pkg::auth
