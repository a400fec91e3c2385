#include "trelkit/simulator/host_local_account_manager.h"

#include <string>
#include <utility>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/user_directory.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// Whether the directory holds a user (not a group) whose principal is exactly id.
bool accountExists(const UserDirectory& dir, const std::string& id) {
  return !dir.search(true, false, UserDirectory::compareFunc(id, true)).empty();
}

}  // namespace

std::shared_ptr<HostLocalAccountManager> HostLocalAccountManager::New(const MOR& ref) {
  auto m = std::make_shared<HostLocalAccountManager>(xml::Value::Zero(*MirrorType("HostLocalAccountManager")));
  trel25::mo::SetReference(m->Mo(), ref);
  return m;
}

const Operations& HostLocalAccountManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("CreateUser", Op(&HostLocalAccountManager::CreateUser));
    o.Add("RemoveUser", Op(&HostLocalAccountManager::RemoveUser));
    o.Add("UpdateUser", Op(&HostLocalAccountManager::UpdateUser));
    return o;
  }();
  return ops;
}

// The directory's accounts are shared with its own searches and every account manager: they
// change under the directory's lock.
xml::Value HostLocalAccountManager::CreateUser(Context& ctx, const xml::Value& req) {
  const xml::Value* slot = Field(req, "User");
  const xml::Value* spec = slot == nullptr ? nullptr : Held(*slot);
  std::string id = spec == nullptr ? std::string() : Text(*spec, "Id");
  auto dir = std::dynamic_pointer_cast<UserDirectory>(Map().UserDirectory());
  bool exists = false;
  Map().WithLock(ctx, *dir, [&] {
    exists = accountExists(*dir, id);
    if (!exists) dir->addUser(id);
  });
  if (exists) return FaultBody(mdesc::CreateUserBody, "", NewFault(tdesc::AlreadyExists));
  return ResponseBody(mdesc::CreateUserBody, xml::Value::Zero(mdesc::CreateUserResponse));
}

xml::Value HostLocalAccountManager::RemoveUser(Context& ctx, const xml::Value& req) {
  std::string name = Text(req, "UserName");
  auto dir = std::dynamic_pointer_cast<UserDirectory>(Map().UserDirectory());
  bool exists = false;
  Map().WithLock(ctx, *dir, [&] {
    exists = accountExists(*dir, name);
    if (exists) dir->removeUser(name);
  });
  if (!exists) return FaultBody(mdesc::RemoveUserBody, "", NewFault(tdesc::UserNotFound));
  return ResponseBody(mdesc::RemoveUserBody, xml::Value::Zero(mdesc::RemoveUserResponse));
}

xml::Value HostLocalAccountManager::UpdateUser(Context&, const xml::Value&) {
  return ResponseBody(mdesc::UpdateUserBody, xml::Value::Zero(mdesc::UpdateUserResponse));
}

}  // namespace zt::trelkit::simulator
