// The simulated authorization manager: roles and per-entity permissions kept in memory, and
// privilege queries that grant every privilege asked about (nothing is enforced).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

  // The state the initial inventory sets (tests may replace it before the manager is shared).
  std::set<std::string, std::less<>> privileges;
  std::vector<std::string> system;
  int32_t nextID = 1;

 private:
  std::unordered_map<MOR, std::vector<xml::Value>> permissions_;  // Permission records, in the order set
};

}  // namespace zt::trelkit::simulator
