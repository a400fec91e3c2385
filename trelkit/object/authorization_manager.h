// The authorization manager: roles, privileges and permissions, and the in-house switch that
// disables and enables management-API methods on entities.
//
// Permissions (Permission: Entity, Principal, Group, RoleId, Propagate) and privilege results
// (UserPrivilegeResult) travel as generic records; every server error comes back unchanged, so
// callers can tell faults apart (ManagedObjectNotFound of an entity that is gone, AlreadyExists
// of a role name that is taken).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trelkit/object/internal_records.h"
#include "trelkit/object/task.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::object {

// The server's roles, in its order.
class AuthorizationRoleList {
 public:
  std::vector<types::AuthorizationRole> Roles;

  // A copy of the first role with that id, or none.
  std::optional<types::AuthorizationRole> ById(std::int32_t id) const;
  // A copy of the first role named exactly name (letter case counts), or none.
  std::optional<types::AuthorizationRole> ByName(std::string_view name) const;
};

// The authorization manager.
class AuthorizationManager : public Common {
 public:
  using Common::Common;

  // The "roleList" property, as the server holds it (empty when unset).
  Result<AuthorizationRoleList> RoleList(const Context& ctx) const;
  // RetrieveEntityPermissions: the Permission records set on entity, with those it inherits from
  // its ancestors when inherited.
  Result<std::vector<xml::Value>> RetrieveEntityPermissions(const Context& ctx, const MOR& entity,
                                                            bool inherited) const;
  // RemoveEntityPermission of user (a group when isGroup) on entity.
  Status RemoveEntityPermission(const Context& ctx, const MOR& entity, const std::string& user,
                                bool isGroup) const;
  // SetEntityPermissions: the Permission records on entity (any other record is an error and
  // nothing is sent).
  Status SetEntityPermissions(const Context& ctx, const MOR& entity,
                              std::span<const xml::Value> permission) const;
  // RetrieveRolePermissions: the Permission records that use the role id.
  Result<std::vector<xml::Value>> RetrieveRolePermissions(const Context& ctx, std::int32_t id) const;
  // RetrieveAllPermissions.
  Result<std::vector<xml::Value>> RetrieveAllPermissions(const Context& ctx) const;
  // AddAuthorizationRole: the new role's id, or the call's error (and no id).
  Result<std::int32_t> AddRole(const Context& ctx, const std::string& name,
                               std::span<const std::string> ids) const;
  // RemoveAuthorizationRole.
  Status RemoveRole(const Context& ctx, std::int32_t id, bool failIfUsed) const;
  // UpdateAuthorizationRole: the role's new name and privileges.
  Status UpdateRole(const Context& ctx, std::int32_t id, const std::string& name,
                    std::span<const std::string> ids) const;
  // HasUserPrivilegeOnEntities: per entity, whether userName holds each privilege of privID.
  Result<std::vector<types::EntityPrivilege>> HasUserPrivilegeOnEntities(
      const Context& ctx, std::span<const MOR> entities, const std::string& userName,
      std::span<const std::string> privID) const;
  // HasPrivilegeOnEntity: one answer per privilege id, for the session sessionID.
  Result<std::vector<bool>> HasPrivilegeOnEntity(const Context& ctx, const MOR& entity,
                                                 const std::string& sessionID,
                                                 std::span<const std::string> privID) const;
  // FetchUserPrivilegeOnEntities: the UserPrivilegeResult records (Entity, Privileges) of userName.
  Result<std::vector<xml::Value>> FetchUserPrivilegeOnEntities(const Context& ctx,
                                                               std::span<const MOR> entities,
                                                               const std::string& userName) const;

  // The in-house DisableMethods: the methods (with their reasons) are refused on the entities,
  // for every session ("sessionScope" is never sent), on behalf of source. The answer is not read.
  Status DisableMethods(const Context& ctx, std::span<const MOR> entity,
                        std::span<const DisabledMethodRequest> method, const std::string& source) const;
  // The in-house EnableMethods: the named methods are allowed again on the entities.
  Status EnableMethods(const Context& ctx, std::span<const MOR> entity, std::span<const std::string> method,
                       const std::string& source) const;
};

// The service content's authorizationManager.
inline AuthorizationManager NewAuthorizationManager(const trel25::ClientPtr& c) {
  return AuthorizationManager(c, ServiceContentRef(c->ServiceContent.AuthorizationManager));
}

}  // namespace zt::trelkit::object
