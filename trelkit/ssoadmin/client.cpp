#include "trelkit/ssoadmin/client.h"

#include "platform/path/path.h"
#include "trelkit/lookup/client.h"
#include "trelkit/ssoadmin/methods/calls.h"

namespace zt::trelkit::ssoadmin {
namespace {

namespace methods = ::zt::trelkit::ssoadmin::methods;

const xml::Value* returnval(const std::optional<xml::Value>& res) {
  return res ? res->FieldByName("Returnval") : nullptr;
}

// An optional record answer (absent when the service found nothing).
template <class T>
Result<std::optional<T>> optionalOf(const std::optional<xml::Value>& res) {
  const xml::Value* ret = returnval(res);
  if (ret == nullptr || ret->IsNil()) return std::optional<T>();
  ZT_TRY(T t, T::FromValue(*ret));
  return std::optional<T>(std::move(t));
}

template <class T>
Result<std::vector<T>> listOf(const std::optional<xml::Value>& res) {
  std::vector<T> out;
  const xml::Value* ret = returnval(res);
  if (ret == nullptr) return out;
  for (const xml::Value& item : ret->Items()) {
    ZT_TRY(T t, T::FromValue(item));
    out.push_back(std::move(t));
  }
  return out;
}

Result<bool> boolOf(const std::optional<xml::Value>& res) {
  const xml::Value* ret = returnval(res);
  return ret != nullptr && ret->Bool();
}

template <class Call, class Req>
Status send(const Context& ctx, trel25::soap::RoundTripper& rt, Call call, const Req& req) {
  ZT_TRY(auto res, call(ctx, rt, req.ToValue()));
  (void)res;
  return {};
}

}  // namespace

platform::sync::Setting<std::string>& DefaultSystemDomain() {
  static platform::sync::Setting<std::string> domain("ssoadmin.default-domain", "brannix.local");
  return domain;
}

MOR ServiceInstance() { return MOR{.Type = "SsoAdminServiceInstance", .Value = "SsoAdminServiceInstance"}; }
MOR GroupCheckInstance() { return MOR{.Type = "SsoGroupcheckServiceInstance", .Value = "ServiceInstance"}; }

Status Client::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  return RoundTripper->RoundTrip(ctx, req, res);
}

Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c) {
  if (!c.Client) return std::unexpected(platform::errors::New("ssoadmin: the management-API client has no SOAP client"));
  lookup::LookupServiceRegistrationFilter filter{
      .ServiceType = lookup::types::LookupServiceRegistrationServiceType{"example.brannix.omnex", "cs.identity"},
      .EndpointType = lookup::types::LookupServiceRegistrationEndpointType{"trelwire",
                                                                           "example.brannix.omnex.cs.identity.admin"}};
  std::string url = lookup::EndpointURL(ctx, c, kPath, filter);
  ZT_TRY(trel25::soap::ClientPtr sc, c.Client->NewServiceClient(url, kNamespace));
  sc->Version = std::string(kVersion);
  auto a = std::make_shared<Client>();
  a->Service = sc;
  a->RoundTripper = sc;
  a->Domain = DefaultSystemDomain().Get();
  if (url != kPath) {
    auto u = platform::url::Parse(url);
    a->Domain = platform::path::Base(u ? u->path : url);
  }
  types::SsoAdminServiceInstance content{.This = ServiceInstance()};
  ZT_TRY(auto res, methods::SsoAdminServiceInstance(ctx, *sc, content.ToValue()));
  if (const xml::Value* ret = returnval(res)) {
    ZT_TRY(a->ServiceContent, types::AdminServiceContent::FromValue(*ret));
  }
  types::SsoGroupcheckServiceInstance gc{.This = GroupCheckInstance()};
  ZT_TRY(auto gres, methods::SsoGroupcheckServiceInstance(ctx, *sc, gc.ToValue()));
  if (const xml::Value* ret = returnval(gres)) {
    ZT_TRY(a->GroupCheck, types::GroupcheckServiceContent::FromValue(*ret));
  }
  return a;
}

PrincipalId Client::principal(std::string_view name) const {
  std::size_t at = name.find('@');
  if (at == std::string_view::npos) return PrincipalId{.Name = std::string(name), .Domain = Domain};
  return PrincipalId{.Name = std::string(name.substr(0, at)), .Domain = std::string(name.substr(at + 1))};
}

Status Client::CreateSolutionUser(const Context& ctx, std::string_view name, const AdminSolutionDetails& details) {
  return send(ctx, *this, methods::CreateLocalSolutionUser,
              types::CreateLocalSolutionUser{.This = ServiceContent.PrincipalManagementService,
                                             .UserName = std::string(name),
                                             .UserDetails = details});
}

Status Client::UpdateSolutionUser(const Context& ctx, std::string_view name, const AdminSolutionDetails& details) {
  return send(ctx, *this, methods::UpdateLocalSolutionUserDetails,
              types::UpdateLocalSolutionUserDetails{.This = ServiceContent.PrincipalManagementService,
                                                    .UserName = std::string(name),
                                                    .UserDetails = details});
}

Status Client::DeletePrincipal(const Context& ctx, std::string_view name) {
  return send(ctx, *this, methods::DeleteLocalPrincipal,
              types::DeleteLocalPrincipal{.This = ServiceContent.PrincipalManagementService,
                                          .PrincipalName = std::string(name)});
}

Status Client::AddUsersToGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids) {
  return send(ctx, *this, methods::AddUsersToLocalGroup,
              types::AddUsersToLocalGroup{
                  .This = ServiceContent.PrincipalManagementService, .UserIds = ids, .GroupName = std::string(group)});
}

Status Client::RemoveUsersFromGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids) {
  return send(ctx, *this, methods::RemovePrincipalsFromLocalGroup,
              types::RemovePrincipalsFromLocalGroup{.This = ServiceContent.PrincipalManagementService,
                                                    .PrincipalsIds = ids,
                                                    .GroupName = std::string(group)});
}

Status Client::AddGroupsToGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids) {
  return send(ctx, *this, methods::AddGroupsToLocalGroup,
              types::AddGroupsToLocalGroup{
                  .This = ServiceContent.PrincipalManagementService, .GroupIds = ids, .GroupName = std::string(group)});
}

Status Client::CreateGroup(const Context& ctx, std::string_view name, const AdminGroupDetails& details) {
  return send(ctx, *this, methods::CreateLocalGroup,
              types::CreateLocalGroup{.This = ServiceContent.PrincipalManagementService,
                                      .GroupName = std::string(name),
                                      .GroupDetails = details});
}

Status Client::UpdateGroup(const Context& ctx, std::string_view name, const AdminGroupDetails& details) {
  return send(ctx, *this, methods::UpdateLocalGroupDetails,
              types::UpdateLocalGroupDetails{.This = ServiceContent.PrincipalManagementService,
                                             .GroupName = std::string(name),
                                             .GroupDetails = details});
}

Status Client::CreatePersonUser(const Context& ctx, std::string_view name, const AdminPersonDetails& details,
                                std::string_view password) {
  return send(ctx, *this, methods::CreateLocalPersonUser,
              types::CreateLocalPersonUser{.This = ServiceContent.PrincipalManagementService,
                                           .UserName = std::string(name),
                                           .UserDetails = details,
                                           .Password = std::string(password)});
}

Status Client::UpdatePersonUser(const Context& ctx, std::string_view name, const AdminPersonDetails& details) {
  return send(ctx, *this, methods::UpdateLocalPersonUserDetails,
              types::UpdateLocalPersonUserDetails{.This = ServiceContent.PrincipalManagementService,
                                                  .UserName = std::string(name),
                                                  .UserDetails = details});
}

Status Client::ResetPersonPassword(const Context& ctx, std::string_view name, std::string_view password) {
  return send(ctx, *this, methods::ResetLocalPersonUserPassword,
              types::ResetLocalPersonUserPassword{.This = ServiceContent.PrincipalManagementService,
                                                  .UserName = std::string(name),
                                                  .NewPassword = std::string(password)});
}

Result<std::optional<AdminSolutionUser>> Client::FindSolutionUser(const Context& ctx, std::string_view name) {
  types::FindSolutionUser req{.This = ServiceContent.PrincipalDiscoveryService, .UserName = std::string(name)};
  ZT_TRY(auto res, methods::FindSolutionUser(ctx, *this, req.ToValue()));
  return optionalOf<AdminSolutionUser>(res);
}

Result<std::optional<AdminPersonUser>> Client::FindPersonUser(const Context& ctx, std::string_view name) {
  types::FindPersonUser req{.This = ServiceContent.PrincipalDiscoveryService, .UserId = principal(name)};
  ZT_TRY(auto res, methods::FindPersonUser(ctx, *this, req.ToValue()));
  return optionalOf<AdminPersonUser>(res);
}

Result<std::optional<AdminUser>> Client::FindUser(const Context& ctx, std::string_view name) {
  types::FindUser req{.This = ServiceContent.PrincipalDiscoveryService, .UserId = principal(name)};
  ZT_TRY(auto res, methods::FindUser(ctx, *this, req.ToValue()));
  return optionalOf<AdminUser>(res);
}

Result<std::vector<AdminSolutionUser>> Client::FindSolutionUsers(const Context& ctx, std::string_view search) {
  types::FindSolutionUsers req{
      .This = ServiceContent.PrincipalDiscoveryService, .SearchString = std::string(search), .Limit = Limit};
  ZT_TRY(auto res, methods::FindSolutionUsers(ctx, *this, req.ToValue()));
  return listOf<AdminSolutionUser>(res);
}

Result<std::vector<AdminPersonUser>> Client::FindPersonUsers(const Context& ctx, std::string_view search) {
  types::FindPersonUsers req{.This = ServiceContent.PrincipalDiscoveryService,
                             .Criteria = {.SearchString = std::string(search), .Domain = Domain},
                             .Limit = Limit};
  ZT_TRY(auto res, methods::FindPersonUsers(ctx, *this, req.ToValue()));
  return listOf<AdminPersonUser>(res);
}

Result<std::optional<AdminGroup>> Client::FindGroup(const Context& ctx, std::string_view name) {
  types::FindGroup req{.This = ServiceContent.PrincipalDiscoveryService, .GroupId = principal(name)};
  ZT_TRY(auto res, methods::FindGroup(ctx, *this, req.ToValue()));
  return optionalOf<AdminGroup>(res);
}

Result<std::vector<AdminGroup>> Client::FindGroups(const Context& ctx, std::string_view search) {
  types::FindGroups req{.This = ServiceContent.PrincipalDiscoveryService,
                        .Criteria = {.SearchString = std::string(search), .Domain = Domain},
                        .Limit = Limit};
  ZT_TRY(auto res, methods::FindGroups(ctx, *this, req.ToValue()));
  return listOf<AdminGroup>(res);
}

Result<std::vector<PrincipalId>> Client::FindParentGroups(const Context& ctx, const PrincipalId& id,
                                                          const std::vector<std::string>& groups) {
  if (!groups.empty()) return std::vector<PrincipalId>{};
  types::FindAllParentGroups req{.This = GroupCheck.GroupCheckService, .UserId = id};
  ZT_TRY(auto res, methods::FindAllParentGroups(ctx, *this, req.ToValue()));
  return listOf<PrincipalId>(res);
}

Status Client::Login(const Context& ctx) {
  return send(ctx, *this, methods::Login, types::Login{.This = ServiceContent.SessionManager});
}

Status Client::Logout(const Context& ctx) {
  return send(ctx, *this, methods::Logout, types::Logout{.This = ServiceContent.SessionManager});
}

Result<bool> Client::SetRole(const Context& ctx, const PrincipalId& id, std::string_view role) {
  types::SetRole req{.This = ServiceContent.RoleManagementService, .UserId = id, .Role = std::string(role)};
  ZT_TRY(auto res, methods::SetRole(ctx, *this, req.ToValue()));
  return boolOf(res);
}

Result<bool> Client::GrantWSTrustRole(const Context& ctx, const PrincipalId& id, std::string_view role) {
  types::GrantWSTrustRole req{.This = ServiceContent.RoleManagementService, .UserId = id, .Role = std::string(role)};
  ZT_TRY(auto res, methods::GrantWSTrustRole(ctx, *this, req.ToValue()));
  return boolOf(res);
}

Result<bool> Client::RevokeWSTrustRole(const Context& ctx, const PrincipalId& id, std::string_view role) {
  types::RevokeWSTrustRole req{.This = ServiceContent.RoleManagementService, .UserId = id, .Role = std::string(role)};
  ZT_TRY(auto res, methods::RevokeWSTrustRole(ctx, *this, req.ToValue()));
  return boolOf(res);
}

Result<IdentitySources> Client::IdentitySourcesOf(const Context& ctx) {
  types::Get req{.This = ServiceContent.IdentitySourceManagementService};
  ZT_TRY(auto res, methods::Get(ctx, *this, req.ToValue()));
  const xml::Value* ret = returnval(res);
  if (ret == nullptr) return IdentitySources{};
  return IdentitySources::FromValue(*ret);
}

}  // namespace zt::trelkit::ssoadmin
