// Roles, permissions and privilege checks over the management server's authorization manager.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/object/authorization_manager.h"
#include "trelkit/trel25/client.h"

namespace zt::server::crvlib {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;

// The endpoint name of the batch operations' management-API errors.
inline constexpr std::string_view kAuthorizationManagerEndpoint = "Authorization Manager (Corveld)";

// One object and the permissions (Permission records) to set or remove on it.
struct EntityPermissions {
  std::vector<trelkit::trel25::xml::Value> Permission;
  MOR Entity;
};

class AuthorizationManagerEx : public trelkit::object::AuthorizationManager {
 public:
  explicit AuthorizationManagerEx(trelkit::object::AuthorizationManager m) : AuthorizationManager(std::move(m)) {}

  // Sets each entry's whole permission list, in order; the first failure ends the batch (entries
  // before it stay set).
  Status BatchSetEntityPermissions(const Context& ctx, std::span<const EntityPermissions> list) const;
  // Removes each permission's principal (as a group when the permission is a group's) from each
  // entry's object; a principal without permission there is skipped, and so is the rest of an
  // entry whose object is gone.
  Status BatchRemoveEntityPermissions(const Context& ctx, std::span<const EntityPermissions> list) const;
  Result<std::int32_t> GetRoleIDByName(const Context& ctx, const std::string& roleName) const;
  Result<std::int32_t> AddCustomRole(const Context& ctx, const std::string& roleName,
                                     std::span<const std::string> privileges) const;
};

// Whether userName holds privilege on each of entities (one answer per object).
Result<std::unordered_map<MOR, bool>> HasPrivilegeOnEntities(const Context& ctx,
                                                             const trelkit::trel25::ClientPtr& client,
                                                             const std::string& userName,
                                                             const std::string& privilege,
                                                             const std::unordered_set<MOR>& entities);

}  // namespace zt::server::crvlib
