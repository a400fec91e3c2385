#include "server/crvlib/authorization.h"

#include "platform/fmt/gofmt.h"
#include "server/crvlib/internal.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace soap = trelkit::trel25::soap;
namespace tt = trelkit::trel25::types;
namespace xml = trelkit::trel25::xml;

namespace {

Error authError(const Context& ctx, Error err) {
  auto e = std::make_shared<locerrors::Idlang1ApiError>(std::move(err), std::string(kAuthorizationManagerEndpoint),
                                                         ctx, locerrors::CorveldLocMsgsGetter());
  return locerrors::ToError(e);
}

std::string text(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr ? f->Str() : std::string();
}

bool flag(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr && f->Bool();
}

// The permissions as principals with their role, for log lines.
std::string describe(std::span<const xml::Value> ps) {
  std::vector<std::string> out;
  for (const xml::Value& p : ps) {
    const xml::Value* r = p.FieldByName("RoleId");
    out.push_back(gofmt::Sprintf("{Principal:%s Group:%v RoleId:%d}", text(p, "Principal"), flag(p, "Group"),
                                 r != nullptr ? r->Int() : 0));
  }
  return gofmt::V(out);
}

bool isFault(const Error& err, const xml::TypeDescription& t) {
  return soap::IsSoapFault(err) && soap::IsFault(err, t);
}

}  // namespace

Status AuthorizationManagerEx::BatchSetEntityPermissions(const Context& ctx,
                                                         std::span<const EntityPermissions> list) const {
  auto log = internal::CtxLog(ctx);
  for (const EntityPermissions& e : list) {
    if (Status st = SetEntityPermissions(ctx, e.Entity, e.Permission); !st) {
      log.Errorf("Unable to set permissions %v for entity %v. Err %v", describe(e.Permission), e.Entity.String(),
                 st.error());
      return errors::Fail(authError(ctx, st.error()));
    }
    log.Debugf("Successfully set permissions %v on entity %s", describe(e.Permission), e.Entity.String());
  }
  return {};
}

Status AuthorizationManagerEx::BatchRemoveEntityPermissions(const Context& ctx,
                                                            std::span<const EntityPermissions> list) const {
  auto log = internal::CtxLog(ctx);
  for (const EntityPermissions& e : list) {
    for (const xml::Value& p : e.Permission) {
      const std::string principal = text(p, "Principal");
      // The permission's own group flag: a group's permission is revoked as the group's.
      Status st = RemoveEntityPermission(ctx, e.Entity, principal, flag(p, "Group"));
      if (st) {
        log.Debugf("Successfully removed permissions on entity %s for principal %s", e.Entity.String(), principal);
        continue;
      }
      if (isFault(st.error(), tt::desc::NotFound)) continue;
      if (isFault(st.error(), tt::desc::ManagedObjectNotFound)) break;
      log.Errorf("Unable to remove permissions for principal %s on entity %v. Err %s", principal, e.Entity.String(),
                 st.error());
      return errors::Fail(authError(ctx, st.error()));
    }
  }
  return {};
}

Result<std::int32_t> AuthorizationManagerEx::GetRoleIDByName(const Context& ctx, const std::string& roleName) const {
  auto log = internal::CtxLog(ctx).WithField("roleName", roleName);
  ZT_TRY(auto roles, RoleList(ctx));
  if (roles.Roles.empty()) return errors::Failf("list of roles was found to be empty");
  auto role = roles.ByName(roleName);
  if (!role) return errors::Fail(errors::New(gofmt::Sprintf("role %s was not found", roleName)));
  log.Debugf("Successfully got role id: %d", role->RoleId);
  return role->RoleId;
}

Result<std::int32_t> AuthorizationManagerEx::AddCustomRole(const Context& ctx, const std::string& roleName,
                                                           std::span<const std::string> privileges) const {
  auto log = internal::CtxLog(ctx).WithField("roleName", roleName);
  auto id = AddRole(ctx, roleName, privileges);
  if (!id) {
    log.Errorf("Failed to add role; err: %v", id.error());
    return errors::Fail(id.error());
  }
  log.Debugf("Successfully added role.");
  return *id;
}

Result<std::unordered_map<MOR, bool>> HasPrivilegeOnEntities(const Context& ctx,
                                                             const trelkit::trel25::ClientPtr& client,
                                                             const std::string& userName,
                                                             const std::string& privilege,
                                                             const std::unordered_set<MOR>& entities) {
  auto log = internal::CtxLog(ctx);
  std::vector<MOR> list(entities.begin(), entities.end());
  std::vector<std::string> refs;
  for (const MOR& r : list) refs.push_back(r.String());
  trelkit::object::AuthorizationManager am = trelkit::object::NewAuthorizationManager(client);
  std::vector<std::string> privs{privilege};
  auto answer = am.HasUserPrivilegeOnEntities(ctx, list, userName, privs);
  if (!answer) {
    log.Errorf("Failed to verify user privilege (%v) on entities (%v): %v", privilege, gofmt::V(refs), answer.error());
    return errors::Fail(answer.error());
  }
  std::unordered_map<MOR, const tt::EntityPrivilege*> byRef;
  for (const tt::EntityPrivilege& ep : *answer) {
    if (!byRef.emplace(ep.Entity, &ep).second) {
      Error e = errors::New(gofmt::Sprintf("HasPrivilegeOnEntities returned more than one entry for %v", ep.Entity.String()));
      log.Errorf("Failed to create a map of EntityPrivileges: %v", e);
      return errors::Fail(e);
    }
  }
  std::unordered_map<MOR, bool> out;
  for (const MOR& r : list) {
    auto it = byRef.find(r);
    if (it == byRef.end()) {
      std::vector<std::string> got;
      for (const tt::EntityPrivilege& ep : *answer) got.push_back(ep.Entity.String());
      log.Errorf("HasPrivilegeOnEntities did not return result for %v, returned: %+v", r.String(), gofmt::V(got));
      return errors::Fail(errors::New(gofmt::Sprintf("No privileges for %v", r.String())));
    }
    const auto& avail = it->second->PrivAvailability;
    const xml::Value* one = avail.size() == 1 ? internal::Held(&avail[0]) : nullptr;
    if (one == nullptr || text(*one, "PrivId") != privilege) {
      std::vector<std::string> ids;
      for (const xml::Value& a : avail) {
        if (const xml::Value* h = internal::Held(&a)) ids.push_back(text(*h, "PrivId"));
      }
      log.Errorf("HasPrivilegeOnEntities returned unexpected privilege. Requested: %v, returned: %s", privilege,
                 gofmt::V(ids));
      return errors::Failf("HasPrivilegeOnEntities returned unexpected privilege");
    }
    out[r] = flag(*one, "IsGranted");
  }
  return out;
}

}  // namespace zt::server::crvlib
