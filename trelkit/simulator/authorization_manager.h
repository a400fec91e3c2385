// The simulated authorization manager: roles and per-entity permissions kept in memory, and
// privilege queries answered from a privilege table. The table starts empty, and an empty table
// grants every privilege asked about; a test (or a control file) narrows it per principal and
// entity with SetPrivileges. Nothing else is enforced: the other methods answer whoever calls.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <tuple>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "trelkit/simulator/context.h"
#include "trelkit/simulator/object.h"

namespace zt::trelkit::simulator {

class AuthorizationManager : public Object {
 public:
  explicit AuthorizationManager(xml::Value mo) : Object(std::move(mo)) {}
  // The manager with the built-in privileges and roles under ref.
  static std::shared_ptr<AuthorizationManager> New(const MOR& ref);

  const Operations& Ops() const override;

  xml::Value RetrieveEntityPermissions(Context& ctx, const xml::Value& req);
  xml::Value RetrieveAllPermissions(Context& ctx, const xml::Value& req);
  xml::Value RetrieveRolePermissions(Context& ctx, const xml::Value& req);
  xml::Value SetEntityPermissions(Context& ctx, const xml::Value& req);
  xml::Value RemoveEntityPermission(Context& ctx, const xml::Value& req);
  xml::Value HasPrivilegeOnEntities(Context& ctx, const xml::Value& req);
  xml::Value HasUserPrivilegeOnEntities(Context& ctx, const xml::Value& req);
  xml::Value HasPrivilegeOnEntity(Context& ctx, const xml::Value& req);
  xml::Value FetchUserPrivilegeOnEntities(Context& ctx, const xml::Value& req);
  xml::Value AddAuthorizationRole(Context& ctx, const xml::Value& req);
  xml::Value UpdateAuthorizationRole(Context& ctx, const xml::Value& req);
  xml::Value RemoveAuthorizationRole(Context& ctx, const xml::Value& req);

  // The privilege list of a role given the requested ids: the ids in order (duplicates kept),
  // then every system privilege the request did not name with a "System." id. An id outside the
  // known privileges gives the InvalidArgument fault record ("privIds").
  struct PrivilegeList {
    std::vector<std::string> ids;
    std::optional<xml::Value> fault;
  };
  PrivilegeList privIDs(const std::vector<std::string>& requested) const;

  // ---- the privilege table ----
  // From now on principal holds exactly privileges on entity (an empty entity: on every entity
  // without an entry of its own). The queries look for (principal, entity), then (principal, any
  // entity); a principal without either holds every privilege. Safe to call while requests run.
  void SetPrivileges(const std::string& principal, const MOR& entity, std::vector<std::string> privileges);
  // Forgets the principal's entries (all of them for an empty entity, else that entity's).
  void ClearPrivileges(const std::string& principal, const MOR& entity = {});
  // Forgets every entry: every privilege granted again.
  void ResetPrivileges();
  // The privileges principal holds on entity by the table; none when the table does not narrow it.
  std::optional<std::vector<std::string>> PrivilegesOf(std::string_view principal, const MOR& entity) const;
  bool Granted(std::string_view principal, const MOR& entity, std::string_view privilege) const;

  // The state the initial inventory sets (tests may replace it before the manager is shared).
  std::set<std::string, std::less<>> privileges;
  std::vector<std::string> system;
  int32_t nextID = 1;

 private:
  // The principal a query is about: userName when given, else the calling session's user.
  static std::string principalOf(const Context& ctx, std::string_view userName);

  std::unordered_map<MOR, std::vector<xml::Value>> permissions_;  // Permission records, in the order set
  mutable platform::sync::Mutex tableMu_{"simulator.AuthorizationManager.table"};
  // (principal, entity type, entity value) -> the privileges held.
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::string>> table_;
};

// The authorization manager of the default registry (null when it has none).
std::shared_ptr<AuthorizationManager> DefaultAuthorizationManager();

}  // namespace zt::trelkit::simulator
