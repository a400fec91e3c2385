#include "trelkit/object/authorization_manager.h"

#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/call.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::object {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

void SetTextList(xml::Value& req, std::string_view field, std::span<const std::string> texts) {
  std::vector<xml::Value>& items = RequestField(req, field).MutableItems();
  for (const std::string& t : texts)
    items.push_back(xml::Value::OfStr(xml::stringType, t));
}

// The list a response holds in Returnval (copies of its items; empty when absent).
std::vector<xml::Value> ReturnedList(const xml::Value& res) {
  const xml::Value* f = res.FieldByName("Returnval");
  return f != nullptr ? f->Items() : std::vector<xml::Value>();
}

template <class T>
std::optional<T> FirstOf(const std::vector<T>& list, auto match) {
  for (const T& item : list) {
    if (match(item)) return item;
  }
  return std::nullopt;
}

}  // namespace

std::optional<types::AuthorizationRole> AuthorizationRoleList::ById(std::int32_t id) const {
  return FirstOf(Roles, [&](const types::AuthorizationRole& r) { return r.RoleId == id; });
}

std::optional<types::AuthorizationRole> AuthorizationRoleList::ByName(std::string_view name) const {
  return FirstOf(Roles, [&](const types::AuthorizationRole& r) { return r.Name == name; });
}

Result<AuthorizationRoleList> AuthorizationManager::RoleList(const Context& ctx) const {
  xml::Value am = xml::Value::Zero(mo::desc::AuthorizationManager);
  const std::string prop = "roleList";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(am)));
  AuthorizationRoleList list;
  for (const xml::Value& role : RequestField(am, "RoleList").Items())
    list.Roles.push_back(types::AuthorizationRole::ReadSlots(role));
  return list;
}

Result<std::vector<xml::Value>> AuthorizationManager::RetrieveEntityPermissions(const Context& ctx,
                                                                                const MOR& entity,
                                                                                bool inherited) const {
  xml::Value req = NewRequest(tdesc::RetrieveEntityPermissions, r);
  SetRefArg(req, "Entity", entity);
  RequestField(req, "Inherited").SetBool(inherited);
  ZT_TRY(xml::Value res, methods::RetrieveEntityPermissions(ctx, *c, req));
  return ReturnedList(res);
}

Status AuthorizationManager::RemoveEntityPermission(const Context& ctx, const MOR& entity,
                                                    const std::string& user, bool isGroup) const {
  xml::Value req = NewRequest(tdesc::RemoveEntityPermission, r);
  SetRefArg(req, "Entity", entity);
  RequestField(req, "User").SetStr(user);
  RequestField(req, "IsGroup").SetBool(isGroup);
  ZT_TRY(xml::Value res, methods::RemoveEntityPermission(ctx, *c, req));
  (void)res;
  return {};
}

Status AuthorizationManager::SetEntityPermissions(const Context& ctx, const MOR& entity,
                                                  std::span<const xml::Value> permission) const {
  xml::Value req = NewRequest(tdesc::SetEntityPermissions, r);
  SetRefArg(req, "Entity", entity);
  ZT_CHECK(SetRecordListArg(req, "Permission", permission));
  ZT_TRY(xml::Value res, methods::SetEntityPermissions(ctx, *c, req));
  (void)res;
  return {};
}

Result<std::vector<xml::Value>> AuthorizationManager::RetrieveRolePermissions(const Context& ctx,
                                                                              std::int32_t id) const {
  xml::Value req = NewRequest(tdesc::RetrieveRolePermissions, r);
  RequestField(req, "RoleId").SetInt(id);
  ZT_TRY(xml::Value res, methods::RetrieveRolePermissions(ctx, *c, req));
  return ReturnedList(res);
}

Result<std::vector<xml::Value>> AuthorizationManager::RetrieveAllPermissions(const Context& ctx) const {
  ZT_TRY(xml::Value res,
         methods::RetrieveAllPermissions(ctx, *c, NewRequest(tdesc::RetrieveAllPermissions, r)));
  return ReturnedList(res);
}

Result<std::int32_t> AuthorizationManager::AddRole(const Context& ctx, const std::string& name,
                                                   std::span<const std::string> ids) const {
  xml::Value req = NewRequest(tdesc::AddAuthorizationRole, r);
  RequestField(req, "Name").SetStr(name);
  SetTextList(req, "PrivIds", ids);
  ZT_TRY(xml::Value res, methods::AddAuthorizationRole(ctx, *c, req));
  return static_cast<std::int32_t>(RequestField(res, "Returnval").Int());
}

Status AuthorizationManager::RemoveRole(const Context& ctx, std::int32_t id, bool failIfUsed) const {
  xml::Value req = NewRequest(tdesc::RemoveAuthorizationRole, r);
  RequestField(req, "RoleId").SetInt(id);
  RequestField(req, "FailIfUsed").SetBool(failIfUsed);
  ZT_TRY(xml::Value res, methods::RemoveAuthorizationRole(ctx, *c, req));
  (void)res;
  return {};
}

Status AuthorizationManager::UpdateRole(const Context& ctx, std::int32_t id, const std::string& name,
                                        std::span<const std::string> ids) const {
  xml::Value req = NewRequest(tdesc::UpdateAuthorizationRole, r);
  RequestField(req, "RoleId").SetInt(id);
  RequestField(req, "NewName").SetStr(name);
  SetTextList(req, "PrivIds", ids);
  ZT_TRY(xml::Value res, methods::UpdateAuthorizationRole(ctx, *c, req));
  (void)res;
  return {};
}

Result<std::vector<types::EntityPrivilege>> AuthorizationManager::HasUserPrivilegeOnEntities(
    const Context& ctx, std::span<const MOR> entities, const std::string& userName,
    std::span<const std::string> privID) const {
  xml::Value req = NewRequest(tdesc::HasUserPrivilegeOnEntities, r);
  SetRefListArg(req, "Entities", entities);
  RequestField(req, "UserName").SetStr(userName);
  SetTextList(req, "PrivId", privID);
  ZT_TRY(xml::Value res, methods::HasUserPrivilegeOnEntities(ctx, *c, req));
  std::vector<types::EntityPrivilege> out;
  for (const xml::Value& item : ReturnedList(res))
    out.push_back(types::EntityPrivilege::ReadSlots(item));
  return out;
}

Result<std::vector<bool>> AuthorizationManager::HasPrivilegeOnEntity(
    const Context& ctx, const MOR& entity, const std::string& sessionID,
    std::span<const std::string> privID) const {
  xml::Value req = NewRequest(tdesc::HasPrivilegeOnEntity, r);
  SetRefArg(req, "Entity", entity);
  RequestField(req, "SessionId").SetStr(sessionID);
  SetTextList(req, "PrivId", privID);
  ZT_TRY(xml::Value res, methods::HasPrivilegeOnEntity(ctx, *c, req));
  std::vector<bool> out;
  for (const xml::Value& item : ReturnedList(res))
    out.push_back(item.Bool());
  return out;
}

Result<std::vector<xml::Value>> AuthorizationManager::FetchUserPrivilegeOnEntities(
    const Context& ctx, std::span<const MOR> entities, const std::string& userName) const {
  xml::Value req = NewRequest(tdesc::FetchUserPrivilegeOnEntities, r);
  SetRefListArg(req, "Entities", entities);
  RequestField(req, "UserName").SetStr(userName);
  ZT_TRY(xml::Value res, methods::FetchUserPrivilegeOnEntities(ctx, *c, req));
  return ReturnedList(res);
}

Status AuthorizationManager::DisableMethods(const Context& ctx, std::span<const MOR> entity,
                                            std::span<const DisabledMethodRequest> method,
                                            const std::string& source) const {
  xml::Value req = NewRequest(desc::disableMethodsRequest, r);
  SetRefListArg(req, "Entity", entity);
  std::vector<xml::Value>& items = RequestField(req, "Method").MutableItems();
  for (const DisabledMethodRequest& m : method) {
    xml::Value& item = items.emplace_back(xml::Value::Zero(desc::DisabledMethodRequest));
    RequestField(item, "Method").SetStr(m.Method);
    RequestField(item, "Reason").SetStr(m.Reason);
  }
  RequestField(req, "Source").SetStr(source);
  // Scope stays false: the switch holds for every session.
  ZT_TRY(std::optional<xml::Value> res, methods::CallMethodOptional(ctx, *c, desc::disableMethodsBody, req));
  (void)res;
  return {};
}

Status AuthorizationManager::EnableMethods(const Context& ctx, std::span<const MOR> entity,
                                           std::span<const std::string> method,
                                           const std::string& source) const {
  xml::Value req = NewRequest(desc::enableMethodsRequest, r);
  SetRefListArg(req, "Entity", entity);
  SetTextList(req, "Method", method);
  RequestField(req, "Source").SetStr(source);
  ZT_TRY(std::optional<xml::Value> res, methods::CallMethodOptional(ctx, *c, desc::enableMethodsBody, req));
  (void)res;
  return {};
}

}  // namespace zt::trelkit::object
