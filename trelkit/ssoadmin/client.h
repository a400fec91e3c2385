// The client of the single sign-on administration service (namespace "sso", version "version2"):
// solution users, person users, groups, their roles and the identity sources of the domain. Its
// endpoint comes from the lookup service (fallback "/sso-adminserver/sdk").
//
//   ZT_TRY(ssoadmin::ClientPtr a, ssoadmin::NewClient(ctx, *lookupServiceClient));
//   ZT_TRY(auto user, a->FindUser(ctx, "zeltor-1@brannix.local"));
//
// Login sends no credentials: the caller's request context carries the signer that signs it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "trelkit/ssoadmin/types/typed.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::ssoadmin {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using types::AdminGroup;
using types::AdminGroupDetails;
using types::AdminPersonDetails;
using types::AdminPersonUser;
using types::AdminSolutionDetails;
using types::AdminSolutionUser;
using types::AdminUser;
using types::IdentitySources;
using types::PrincipalId;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kPath = "/sso-adminserver/sdk";
inline constexpr std::string_view kNamespace = "sso";
inline constexpr std::string_view kVersion = "version2";
inline constexpr int32_t kLimit = 100;

// The single sign-on system domain a principal name without "@" belongs to (a setting of the
// deployment; "brannix.local" unless changed).
platform::sync::Setting<std::string>& DefaultSystemDomain();

MOR ServiceInstance();
MOR GroupCheckInstance();

class Client : public trel25::soap::RoundTripper {
 public:
  trel25::soap::ClientPtr Service;
  types::AdminServiceContent ServiceContent;
  types::GroupcheckServiceContent GroupCheck;
  std::string Domain;
  int32_t Limit = kLimit;
  std::shared_ptr<trel25::soap::RoundTripper> RoundTripper;

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  Status CreateSolutionUser(const Context& ctx, std::string_view name, const AdminSolutionDetails& details);
  Status UpdateSolutionUser(const Context& ctx, std::string_view name, const AdminSolutionDetails& details);
  Status DeletePrincipal(const Context& ctx, std::string_view name);
  Status AddUsersToGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids);
  Status RemoveUsersFromGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids);
  Status AddGroupsToGroup(const Context& ctx, std::string_view group, const std::vector<PrincipalId>& ids);
  Status CreateGroup(const Context& ctx, std::string_view name, const AdminGroupDetails& details);
  Status UpdateGroup(const Context& ctx, std::string_view name, const AdminGroupDetails& details);
  Status CreatePersonUser(const Context& ctx, std::string_view name, const AdminPersonDetails& details,
                          std::string_view password);
  Status UpdatePersonUser(const Context& ctx, std::string_view name, const AdminPersonDetails& details);
  Status ResetPersonPassword(const Context& ctx, std::string_view name, std::string_view password);

  Result<std::optional<AdminSolutionUser>> FindSolutionUser(const Context& ctx, std::string_view name);
  // name: "user@domain" (the domain is everything after the first "@") or "user" (the client's Domain).
  Result<std::optional<AdminPersonUser>> FindPersonUser(const Context& ctx, std::string_view name);
  Result<std::optional<AdminUser>> FindUser(const Context& ctx, std::string_view name);
  Result<std::vector<AdminSolutionUser>> FindSolutionUsers(const Context& ctx, std::string_view search);
  Result<std::vector<AdminPersonUser>> FindPersonUsers(const Context& ctx, std::string_view search);
  Result<std::optional<AdminGroup>> FindGroup(const Context& ctx, std::string_view name);
  Result<std::vector<AdminGroup>> FindGroups(const Context& ctx, std::string_view search);
  // With groups given, nothing is asked and the answer is empty.
  Result<std::vector<PrincipalId>> FindParentGroups(const Context& ctx, const PrincipalId& id,
                                                    const std::vector<std::string>& groups = {});

  Status Login(const Context& ctx);
  Status Logout(const Context& ctx);
  Result<bool> SetRole(const Context& ctx, const PrincipalId& id, std::string_view role);
  Result<bool> GrantWSTrustRole(const Context& ctx, const PrincipalId& id, std::string_view role);
  Result<bool> RevokeWSTrustRole(const Context& ctx, const PrincipalId& id, std::string_view role);
  Result<IdentitySources> IdentitySourcesOf(const Context& ctx);

  // The name split at its first "@"; without one, the client's Domain.
  PrincipalId principal(std::string_view name) const;
};

using ClientPtr = std::shared_ptr<Client>;

// The client on the endpoint the lookup service of c names for the administration service.
Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c);

}  // namespace zt::trelkit::ssoadmin
