// Whether the caller of an API operation holds privileges on inventory entities (as a rule
// compute clusters): the management server's authorization manager is asked once per privilege
// about all entities at once.
//
//   checker::privilegeCheckerImpl pc;
//   ZT_TRY(bool ok, pc.HasPrivilegesOnAllEntities(ctx, who, client, clusters, {"System.Read"}));
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "server/crvlib/types/types.h"

namespace zt::server::crvlib::checker {

using platform::context::Context;
using MOR = trelkit::trel25::types::ManagedObjectReference;

// The caller as the checker sees it: user name and, when known, its domain. Group membership is
// the server's to resolve.
struct UserIdentity {
  std::string UserName;
  std::optional<std::string> Domain;
};

// The entities to examine, and the answer: true where every privilege is held.
using EntityMap = std::unordered_map<MOR, bool>;

class PrivilegeChecker {
 public:
  virtual ~PrivilegeChecker() = default;
  // Sets every entry of entities; an error is the API error unauthorized.
  virtual Result<EntityMap*> GetPrivilegeInfo(const Context& ctx, const UserIdentity& who,
                                              types::TrelxClientIf& client, EntityMap& entities,
                                              std::span<const std::string> privileges) const = 0;
  virtual Result<bool> HasPrivilegesOnAllEntities(const Context& ctx, const UserIdentity& who,
                                                  types::TrelxClientIf& client, std::span<const MOR> entities,
                                                  std::span<const std::string> privileges) const = 0;
};

class privilegeCheckerImpl final : public PrivilegeChecker {
 public:
  Result<EntityMap*> GetPrivilegeInfo(const Context& ctx, const UserIdentity& who, types::TrelxClientIf& client,
                                      EntityMap& entities, std::span<const std::string> privileges) const override;
  Result<bool> HasPrivilegesOnAllEntities(const Context& ctx, const UserIdentity& who, types::TrelxClientIf& client,
                                          std::span<const MOR> entities,
                                          std::span<const std::string> privileges) const override;
};

// The per-privilege query: which of the entities the principal holds the privilege on (one answer
// per entity). By default the authorization manager's HasUserPrivilegeOnEntities over the client.
using HasPrivilegeOnEntitiesFunc = std::function<Result<std::unordered_map<MOR, bool>>(
    const Context& ctx, types::TrelxClientIf& client, const std::string& principal, const std::string& privilege,
    const std::unordered_set<MOR>& entities)>;
platform::sync::Setting<HasPrivilegeOnEntitiesFunc>& hasPrivilegeOnEntitiesFunc();

// The principal the server is asked about: the user name, "@" and the domain when there is one.
std::string Principal(const UserIdentity& who);

}  // namespace zt::server::crvlib::checker
