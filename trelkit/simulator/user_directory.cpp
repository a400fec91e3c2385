#include "trelkit/simulator/user_directory.h"

#include <algorithm>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The accounts and domain of a new directory: the default login and an administrator, each with
// a group of their own kind.
constexpr std::string_view kDomains[] = {"crvsim.local"};
struct AccountData {
  std::string_view principal;
  bool group;
};
constexpr AccountData kAccounts[] = {
    {"root", false},
    {"user", false},
    {"Administrators", true},
    {"Users", true},
};

}  // namespace

std::shared_ptr<UserDirectory> UserDirectory::New(const MOR& ref) {
  auto d = std::make_shared<UserDirectory>(xml::Value::Zero(*MirrorType("UserDirectory")));
  trel25::mo::SetReference(d->Mo(), ref);
  SetTextList(d->Mo(), "DomainList", std::vector<std::string>(std::begin(kDomains), std::end(kDomains)));
  for (const AccountData& a : kAccounts) d->add(a.principal, a.group);
  return d;
}

const Operations& UserDirectory::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RetrieveUserGroups", Op(&UserDirectory::RetrieveUserGroups));
    return o;
  }();
  return ops;
}

std::vector<UserDirectory::Account> UserDirectory::search(bool findUsers, bool findGroups, const Matcher& match) const {
  std::vector<Account> out;
  for (const Account& a : userGroup_) {
    if (a.group ? !findGroups : !findUsers) continue;
    if (match(a.principal)) out.push_back(a);
  }
  return out;
}

UserDirectory::Matcher UserDirectory::compareFunc(std::string searchStr, bool exact) {
  if (exact) return [s = std::move(searchStr)](std::string_view p) { return p == s; };
  return [s = lower(searchStr)](std::string_view p) { return lower(p).find(s) != std::string::npos; };
}

void UserDirectory::add(std::string_view id, bool group) { userGroup_.push_back({std::string(id), std::string(id), group}); }

void UserDirectory::remove(std::string_view id, bool group) {
  auto it = std::find_if(userGroup_.begin(), userGroup_.end(),
                         [&](const Account& a) { return a.group == group && a.principal == id; });
  if (it != userGroup_.end()) userGroup_.erase(it);
}

xml::Value UserDirectory::RetrieveUserGroups(Context&, const xml::Value& req) {
  auto bit = [&](std::string_view name) {
    const xml::Value* f = Field(req, name);
    return f != nullptr && f->Bool();
  };
  std::vector<Account> found = search(bit("FindUsers"), bit("FindGroups"), compareFunc(Text(req, "SearchStr"), bit("ExactMatch")));
  xml::Value res = xml::Value::Zero(mdesc::RetrieveUserGroupsResponse);
  xml::Value& out = *res.FieldByName("Returnval");
  for (const Account& a : found) {
    xml::Value r = xml::Value::Zero(tdesc::UserSearchResult);
    r.FieldByName("Principal")->SetStr(a.principal);
    r.FieldByName("FullName")->SetStr(a.fullName);
    r.FieldByName("Group")->SetBool(a.group);
    AssignValue(out.AppendZero(), r);
  }
  return ResponseBody(mdesc::RetrieveUserGroupsBody, std::move(res));
}

}  // namespace zt::trelkit::simulator
