#include "trelkit/simulator/authorization_manager.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string_view>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// ---- built-in data ----

// The privileges the simulated server knows: id and whether it is checked on the parent.
struct PrivilegeData {
  std::string_view id;
  bool onParent;
};
constexpr PrivilegeData kPrivileges[] = {
    {"System.Anonymous", false},
    {"System.View", false},
    {"System.Read", false},
    {"Global.Settings", false},
    {"Global.CancelTask", false},
    {"Global.LogEvent", false},
    {"Global.ManageCustomFields", false},
    {"Global.SetCustomField", false},
    {"Authorization.ModifyPermissions", false},
    {"Authorization.ModifyRoles", false},
    {"Authorization.ReassignRolePermissions", false},
    {"Sessions.TerminateSession", false},
    {"Sessions.ValidateSession", false},
    {"Task.Create", false},
    {"Task.Update", false},
    {"Folder.Create", false},
    {"Folder.Delete", true},
    {"Folder.Rename", false},
    {"Folder.Move", true},
    {"Datacenter.Create", false},
    {"Datacenter.Delete", true},
    {"Datacenter.Rename", false},
    {"Datastore.AllocateSpace", false},
    {"Datastore.Browse", false},
    {"Datastore.FileManagement", false},
    {"Datastore.Config", false},
    {"Datastore.Delete", true},
    {"Network.Assign", false},
    {"Network.Config", false},
    {"Network.Delete", true},
    {"Host.Inventory.AddHostToCluster", false},
    {"Host.Inventory.AddStandaloneHost", false},
    {"Host.Inventory.CreateCluster", false},
    {"Host.Inventory.RemoveHostFromCluster", false},
    {"Host.Config.Maintenance", false},
    {"Host.Config.Network", false},
    {"Host.Config.Storage", false},
    {"Resource.AssignVMToPool", false},
    {"Resource.CreatePool", false},
    {"Resource.DeletePool", true},
    {"Resource.EditPool", false},
    {"VirtualMachine.Inventory.Create", false},
    {"VirtualMachine.Inventory.Delete", true},
    {"VirtualMachine.Inventory.Move", true},
    {"VirtualMachine.Inventory.Register", false},
    {"VirtualMachine.Inventory.Unregister", true},
    {"VirtualMachine.Interact.PowerOn", false},
    {"VirtualMachine.Interact.PowerOff", false},
    {"VirtualMachine.Interact.Reset", false},
    {"VirtualMachine.Interact.Suspend", false},
    {"VirtualMachine.Config.AddNewDisk", false},
    {"VirtualMachine.Config.EditDevice", false},
    {"VirtualMachine.Config.Rename", false},
    {"VirtualMachine.Config.Settings", false},
    {"VirtualMachine.Provisioning.Clone", false},
    {"VirtualMachine.Provisioning.Customize", false},
    {"VirtualMachine.State.CreateSnapshot", false},
    {"VirtualMachine.State.RemoveSnapshot", false},
    {"VirtualMachine.State.RevertToSnapshot", false},
};

// The privileges every role receives.
constexpr std::string_view kSystemPrivileges[] = {"System.Anonymous", "System.View", "System.Read"};

// The built-in roles; an empty privilege list with all set means every privilege.
struct RoleData {
  int32_t id;
  std::string_view name;
  std::string_view summary;
  std::initializer_list<std::string_view> privileges;
  bool all;
};
const RoleData kRoles[] = {
    {-5, "NoAccess", "No access to any object", {}, false},
    {-4, "Anonymous", "Not logged in", {"System.Anonymous"}, false},
    {-3, "View", "Visibility access", {"System.Anonymous", "System.View"}, false},
    {-2, "ReadOnly", "See details of objects, but not make changes", {"System.Anonymous", "System.View", "System.Read"}, false},
    {-1, "Admin", "Full access rights", {}, true},
};

// The first role added through the API.
constexpr int32_t kFirstRoleID = 1;

xml::Value description(std::string_view label, std::string_view summary) {
  xml::Value d = xml::Value::Zero(tdesc::Description);
  d.FieldByName("Label")->SetStr(std::string(label));
  d.FieldByName("Summary")->SetStr(std::string(summary));
  return d;
}

xml::Value role(int32_t id, bool system, std::string_view name, std::string_view summary,
                const std::vector<std::string>& privileges) {
  xml::Value r = xml::Value::Zero(tdesc::AuthorizationRole);
  r.FieldByName("RoleId")->SetInt(id);
  r.FieldByName("System")->SetBool(system);
  r.FieldByName("Name")->SetStr(std::string(name));
  AssignValue(*r.FieldByName("Info"), description(name, summary));
  SetTextList(r, "Privilege", privileges);
  return r;
}

xml::Value privilege(std::string_view id, bool onParent) {
  xml::Value p = xml::Value::Zero(tdesc::AuthorizationPrivilege);
  size_t dot = id.rfind('.');
  p.FieldByName("PrivId")->SetStr(std::string(id));
  p.FieldByName("OnParent")->SetBool(onParent);
  p.FieldByName("Name")->SetStr(std::string(dot == std::string_view::npos ? id : id.substr(dot + 1)));
  p.FieldByName("PrivGroupName")->SetStr(std::string(dot == std::string_view::npos ? id : id.substr(0, dot)));
  return p;
}

std::vector<xml::Value>& roles(Object& self) { return Field(self.Mo(), "RoleList")->MutableItems(); }

int64_t roleID(const xml::Value& r) {
  const xml::Value* f = Field(r, "RoleId");
  return f == nullptr ? 0 : f->Int();
}

xml::Value empty(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value fault(const xml::TypeDescription& body, xml::Value f) { return FaultBody(body, "", std::move(f)); }

xml::Value alreadyExists() { return NewFault(tdesc::AlreadyExists); }
xml::Value notFound() { return NewFault(tdesc::NotFound); }

// One EntityPrivilege per entity, each asked privilege granted as granted(entity, id) says.
xml::Value entityPrivileges(const xml::TypeDescription& body, const xml::TypeDescription& resType,
                            const std::vector<MOR>& entities, const std::vector<std::string>& privIds,
                            const std::function<bool(const MOR&, const std::string&)>& granted) {
  xml::Value res = xml::Value::Zero(resType);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  for (const MOR& e : entities) {
    xml::Value ep = xml::Value::Zero(tdesc::EntityPrivilege);
    SetRefField(ep, "Entity", e);
    std::vector<xml::Value>& avail = ep.FieldByName("PrivAvailability")->MutableItems();
    for (const std::string& id : privIds) {
      xml::Value pa = xml::Value::Zero(tdesc::PrivilegeAvailability);
      pa.FieldByName("PrivId")->SetStr(id);
      pa.FieldByName("IsGranted")->SetBool(granted(e, id));
      avail.push_back(std::move(pa));
    }
    out.push_back(std::move(ep));
  }
  return ResponseBody(body, std::move(res));
}

}  // namespace

std::shared_ptr<AuthorizationManager> AuthorizationManager::New(const MOR& ref) {
  auto am = std::make_shared<AuthorizationManager>(xml::Value::Zero(*MirrorType("AuthorizationManager")));
  trel25::mo::SetReference(am->Mo(), ref);
  std::vector<std::string> all;
  std::vector<xml::Value>& privList = Field(am->Mo(), "PrivilegeList")->MutableItems();
  for (const PrivilegeData& p : kPrivileges) {
    privList.push_back(privilege(p.id, p.onParent));
    am->privileges.emplace(p.id);
    all.emplace_back(p.id);
  }
  for (std::string_view s : kSystemPrivileges) am->system.emplace_back(s);
  for (const RoleData& r : kRoles) {
    std::vector<std::string> privs = r.all ? all : std::vector<std::string>(r.privileges.begin(), r.privileges.end());
    roles(*am).push_back(role(r.id, true, r.name, r.summary, privs));
  }
  am->nextID = kFirstRoleID;
  return am;
}

const Operations& AuthorizationManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RetrieveEntityPermissions", Op(&AuthorizationManager::RetrieveEntityPermissions));
    o.Add("RetrieveAllPermissions", Op(&AuthorizationManager::RetrieveAllPermissions));
    o.Add("RetrieveRolePermissions", Op(&AuthorizationManager::RetrieveRolePermissions));
    o.Add("SetEntityPermissions", Op(&AuthorizationManager::SetEntityPermissions));
    o.Add("RemoveEntityPermission", Op(&AuthorizationManager::RemoveEntityPermission));
    o.Add("HasPrivilegeOnEntities", Op(&AuthorizationManager::HasPrivilegeOnEntities));
    o.Add("HasUserPrivilegeOnEntities", Op(&AuthorizationManager::HasUserPrivilegeOnEntities));
    o.Add("HasPrivilegeOnEntity", Op(&AuthorizationManager::HasPrivilegeOnEntity));
    o.Add("FetchUserPrivilegeOnEntities", Op(&AuthorizationManager::FetchUserPrivilegeOnEntities));
    o.Add("AddAuthorizationRole", Op(&AuthorizationManager::AddAuthorizationRole));
    o.Add("UpdateAuthorizationRole", Op(&AuthorizationManager::UpdateAuthorizationRole));
    o.Add("RemoveAuthorizationRole", Op(&AuthorizationManager::RemoveAuthorizationRole));
    return o;
  }();
  return ops;
}

AuthorizationManager::PrivilegeList AuthorizationManager::privIDs(const std::vector<std::string>& requested) const {
  PrivilegeList out;
  std::set<std::string, std::less<>> noted;
  for (const std::string& id : requested) {
    if (!privileges.contains(id)) {
      xml::Value f = NewFault(tdesc::InvalidArgument);
      f.FieldByName("InvalidProperty")->SetStr("privIds");
      out.fault = std::move(f);
      return out;
    }
    if (id.starts_with("System.")) noted.insert(id);
    out.ids.push_back(id);
  }
  for (const std::string& s : system) {
    if (!noted.contains(s)) out.ids.push_back(s);
  }
  return out;
}

xml::Value AuthorizationManager::RetrieveEntityPermissions(Context&, const xml::Value& req) {
  MOR entity = RefField(req, "Entity");
  ObjectPtr obj = Map().Get(entity);
  if (!obj || !obj->IsEntity()) {
    xml::Value nf = NewFault(tdesc::ManagedObjectNotFound);
    SetRefField(nf, "Obj", entity);
    return fault(mdesc::RetrieveEntityPermissionsBody, std::move(nf));
  }
  xml::Value res = xml::Value::Zero(mdesc::RetrieveEntityPermissionsResponse);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  auto append = [&](const MOR& ref) {
    if (auto it = permissions_.find(ref); it != permissions_.end()) {
      for (const xml::Value& p : it->second) out.push_back(p.Clone());
    }
  };
  append(entity);
  const xml::Value* inherited = Field(req, "Inherited");
  if (inherited != nullptr && inherited->Bool()) {
    // The chain ends at the root, or at an ancestor that is no longer registered.
    for (std::optional<MOR> up = Parent(*obj); up;) {
      ObjectPtr ancestor = Map().Get(*up);
      if (!ancestor) break;
      append(*up);
      up = Parent(*ancestor);
    }
  }
  return ResponseBody(mdesc::RetrieveEntityPermissionsBody, std::move(res));
}

xml::Value AuthorizationManager::RetrieveAllPermissions(Context&, const xml::Value&) {
  xml::Value res = xml::Value::Zero(mdesc::RetrieveAllPermissionsResponse);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  for (const auto& [ref, list] : permissions_) {
    for (const xml::Value& p : list) out.push_back(p.Clone());
  }
  return ResponseBody(mdesc::RetrieveAllPermissionsBody, std::move(res));
}

xml::Value AuthorizationManager::RetrieveRolePermissions(Context&, const xml::Value& req) {
  int64_t id = Field(req, "RoleId")->Int();
  xml::Value res = xml::Value::Zero(mdesc::RetrieveRolePermissionsResponse);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  for (const auto& [ref, list] : permissions_) {
    for (const xml::Value& p : list) {
      if (roleID(p) == id) out.push_back(p.Clone());
    }
  }
  return ResponseBody(mdesc::RetrieveRolePermissionsBody, std::move(res));
}

xml::Value AuthorizationManager::SetEntityPermissions(Context&, const xml::Value& req) {
  std::vector<xml::Value> list;
  if (const xml::Value* given = Field(req, "Permission")) {
    for (const xml::Value& p : given->Items()) list.push_back(p.Clone());
  }
  permissions_[RefField(req, "Entity")] = std::move(list);
  return empty(mdesc::SetEntityPermissionsBody, mdesc::SetEntityPermissionsResponse);
}

xml::Value AuthorizationManager::RemoveEntityPermission(Context&, const xml::Value& req) {
  std::string user = Text(req, "User");
  bool isGroup = Field(req, "IsGroup")->Bool();
  std::vector<xml::Value>& list = permissions_[RefField(req, "Entity")];
  std::erase_if(list, [&](const xml::Value& p) { return Field(p, "Group")->Bool() == isGroup && Text(p, "Principal") == user; });
  return empty(mdesc::RemoveEntityPermissionBody, mdesc::RemoveEntityPermissionResponse);
}

// ---- the privilege table ----

void AuthorizationManager::SetPrivileges(const std::string& principal, const MOR& entity,
                                         std::vector<std::string> privileges) {
  std::lock_guard lock(tableMu_);
  table_[{principal, entity.Type, entity.Value}] = std::move(privileges);
}

void AuthorizationManager::ClearPrivileges(const std::string& principal, const MOR& entity) {
  std::lock_guard lock(tableMu_);
  std::erase_if(table_, [&](const auto& entry) {
    const auto& [who, type, value] = entry.first;
    return who == principal && (entity.Value.empty() || (type == entity.Type && value == entity.Value));
  });
}

void AuthorizationManager::ResetPrivileges() {
  std::lock_guard lock(tableMu_);
  table_.clear();
}

std::optional<std::vector<std::string>> AuthorizationManager::PrivilegesOf(std::string_view principal,
                                                                            const MOR& entity) const {
  std::lock_guard lock(tableMu_);
  std::string who(principal);
  if (auto it = table_.find({who, entity.Type, entity.Value}); it != table_.end()) return it->second;
  if (auto it = table_.find({who, "", ""}); it != table_.end()) return it->second;
  return std::nullopt;
}

bool AuthorizationManager::Granted(std::string_view principal, const MOR& entity, std::string_view privilege) const {
  std::optional<std::vector<std::string>> held = PrivilegesOf(principal, entity);
  return !held || std::ranges::find(*held, privilege) != held->end();
}

std::string AuthorizationManager::principalOf(const Context& ctx, std::string_view userName) {
  if (!userName.empty()) return std::string(userName);
  return ctx.Session ? ctx.Session->User.UserName : std::string();
}

std::shared_ptr<AuthorizationManager> DefaultAuthorizationManager() {
  MOR ref = Map().content().AuthorizationManager.value_or(MOR{});
  return std::dynamic_pointer_cast<AuthorizationManager>(Map().Get(ref));
}

xml::Value AuthorizationManager::HasPrivilegeOnEntities(Context& ctx, const xml::Value& req) {
  // The session asked about is the caller's: the simulator keeps no other session's rights.
  std::string who = principalOf(ctx, "");
  return entityPrivileges(mdesc::HasPrivilegeOnEntitiesBody, mdesc::HasPrivilegeOnEntitiesResponse,
                          RefList(req, "Entity"), TextList(req, "PrivId"),
                          [&](const MOR& e, const std::string& id) { return Granted(who, e, id); });
}

xml::Value AuthorizationManager::HasUserPrivilegeOnEntities(Context& ctx, const xml::Value& req) {
  std::string who = principalOf(ctx, Text(req, "UserName"));
  return entityPrivileges(mdesc::HasUserPrivilegeOnEntitiesBody, mdesc::HasUserPrivilegeOnEntitiesResponse,
                          RefList(req, "Entities"), TextList(req, "PrivId"),
                          [&](const MOR& e, const std::string& id) { return Granted(who, e, id); });
}

xml::Value AuthorizationManager::HasPrivilegeOnEntity(Context& ctx, const xml::Value& req) {
  std::string who = principalOf(ctx, "");
  MOR entity = RefField(req, "Entity");
  xml::Value res = xml::Value::Zero(mdesc::HasPrivilegeOnEntityResponse);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  for (const std::string& id : TextList(req, "PrivId")) out.push_back(xml::Value::OfBool(xml::boolType, Granted(who, entity, id)));
  return ResponseBody(mdesc::HasPrivilegeOnEntityBody, std::move(res));
}

xml::Value AuthorizationManager::FetchUserPrivilegeOnEntities(Context& ctx, const xml::Value& req) {
  // Without an entry of the table: the privileges of the first role named "Admin" (none without one).
  std::vector<std::string> admin;
  for (const xml::Value& r : roles(*this)) {
    if (Text(r, "Name") == "Admin") {
      admin = TextList(r, "Privilege");
      break;
    }
  }
  std::string who = principalOf(ctx, Text(req, "UserName"));
  xml::Value res = xml::Value::Zero(mdesc::FetchUserPrivilegeOnEntitiesResponse);
  std::vector<xml::Value>& out = res.FieldByName("Returnval")->MutableItems();
  for (const MOR& e : RefList(req, "Entities")) {
    xml::Value u = xml::Value::Zero(tdesc::UserPrivilegeResult);
    SetRefField(u, "Entity", e);
    SetTextList(u, "Privileges", PrivilegesOf(who, e).value_or(admin));
    out.push_back(std::move(u));
  }
  return ResponseBody(mdesc::FetchUserPrivilegeOnEntitiesBody, std::move(res));
}

xml::Value AuthorizationManager::AddAuthorizationRole(Context&, const xml::Value& req) {
  std::string name = Text(req, "Name");
  for (const xml::Value& r : roles(*this)) {
    if (Text(r, "Name") == name) return fault(mdesc::AddAuthorizationRoleBody, alreadyExists());
  }
  PrivilegeList privs = privIDs(TextList(req, "PrivIds"));
  if (privs.fault) return fault(mdesc::AddAuthorizationRoleBody, std::move(*privs.fault));
  int32_t id = nextID++;
  roles(*this).push_back(role(id, false, name, name, privs.ids));
  xml::Value res = xml::Value::Zero(mdesc::AddAuthorizationRoleResponse);
  res.FieldByName("Returnval")->SetInt(id);
  return ResponseBody(mdesc::AddAuthorizationRoleBody, std::move(res));
}

xml::Value AuthorizationManager::UpdateAuthorizationRole(Context&, const xml::Value& req) {
  int64_t id = Field(req, "RoleId")->Int();
  std::string newName = Text(req, "NewName");
  xml::Value* target = nullptr;
  for (xml::Value& r : roles(*this)) {
    if (roleID(r) != id && Text(r, "Name") == newName) return fault(mdesc::UpdateAuthorizationRoleBody, alreadyExists());
  }
  for (xml::Value& r : roles(*this)) {
    if (roleID(r) == id) {
      target = &r;
      break;
    }
  }
  if (target == nullptr) return fault(mdesc::UpdateAuthorizationRoleBody, notFound());
  std::vector<std::string> requested = TextList(req, "PrivIds");
  if (!requested.empty()) {
    PrivilegeList privs = privIDs(requested);
    if (privs.fault) return fault(mdesc::UpdateAuthorizationRoleBody, std::move(*privs.fault));
    SetTextList(*target, "Privilege", privs.ids);
  }
  target->FieldByName("Name")->SetStr(newName);
  return empty(mdesc::UpdateAuthorizationRoleBody, mdesc::UpdateAuthorizationRoleResponse);
}

xml::Value AuthorizationManager::RemoveAuthorizationRole(Context&, const xml::Value& req) {
  int64_t id = Field(req, "RoleId")->Int();
  std::vector<xml::Value>& list = roles(*this);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (roleID(*it) == id) {
      list.erase(it);
      return empty(mdesc::RemoveAuthorizationRoleBody, mdesc::RemoveAuthorizationRoleResponse);
    }
  }
  return fault(mdesc::RemoveAuthorizationRoleBody, notFound());
}

}  // namespace zt::trelkit::simulator
