#include "server/crvlib/checker/checker.h"

#include "rellumlib/rellum/std/errors/errors.h"
#include "server/crvlib/authorization.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "trelkit/object/authorization_manager.h"

namespace zt::server::crvlib::checker {

namespace stderrors = ::zt::rellumlib::rellum::std_::errors;

std::string Principal(const UserIdentity& who) {
  return who.Domain ? who.UserName + "@" + *who.Domain : who.UserName;
}

platform::sync::Setting<HasPrivilegeOnEntitiesFunc>& hasPrivilegeOnEntitiesFunc() {
  static auto* s = new platform::sync::Setting<HasPrivilegeOnEntitiesFunc>(
      "checker.hasPrivilegeOnEntitiesFunc",
      [](const Context& ctx, types::TrelxClientIf& client, const std::string& principal, const std::string& privilege,
         const std::unordered_set<MOR>& entities) -> Result<std::unordered_map<MOR, bool>> {
        std::shared_ptr<trelkit::object::AuthorizationManager> am = client.GetAuthorizationManager(ctx);
        if (!am) return platform::errors::Fail(platform::errors::New("no authorization manager"));
        return crvlib::HasPrivilegeOnEntities(ctx, am->Client(), principal, privilege, entities);
      });
  return *s;
}

Result<EntityMap*> privilegeCheckerImpl::GetPrivilegeInfo(const Context& ctx, const UserIdentity& who,
                                                          types::TrelxClientIf& client, EntityMap& entities,
                                                          std::span<const std::string> privileges) const {
  auto log = logger::CtxLog(ctx);
  std::unordered_set<MOR> refs;
  for (auto& [ref, ok] : entities) {
    ok = true;
    refs.insert(ref);
  }
  const std::string principal = Principal(who);
  HasPrivilegeOnEntitiesFunc query = hasPrivilegeOnEntitiesFunc().Get();
  for (const std::string& privilege : privileges) {
    auto answer = query(ctx, client, principal, privilege, refs);
    if (!answer) {
      log.Errorf("Unable to get authorization information on privilege %v for clusters: %v", privilege, answer.error());
      stderrors::Unauthorized e;
      e.ErrorType = stderrors::ErrorTypeEnum{stderrors::Unauthorized::kErrorType};
      e.Messages.push_back(
          pkg::locerror::CreateSingleLocMsgCtx(ctx, *locerrors::ErrMsgMap(), "corvel.zeltor.authorization.unauthorized"));
      return std::unexpected(stderrors::ToError(e));
    }
    for (auto& [ref, ok] : entities) {
      if (!ok) continue;
      auto it = answer->find(ref);
      ok = it != answer->end() && it->second;
    }
  }
  return &entities;
}

Result<bool> privilegeCheckerImpl::HasPrivilegesOnAllEntities(const Context& ctx, const UserIdentity& who,
                                                              types::TrelxClientIf& client,
                                                              std::span<const MOR> entities,
                                                              std::span<const std::string> privileges) const {
  EntityMap m;
  for (const MOR& r : entities)
    m.emplace(r, false);
  ZT_TRY(EntityMap * got, GetPrivilegeInfo(ctx, who, client, m, privileges));
  std::size_t granted = 0;
  for (const auto& [ref, ok] : *got)
    granted += ok ? 1 : 0;
  return granted == entities.size();
}

}  // namespace zt::server::crvlib::checker
