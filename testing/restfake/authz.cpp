#include "testing/restfake/authz.h"

#include <mutex>
#include <thread>

namespace zt::test::restfake {

void Authz::Grant(std::string principal, std::string privilege, std::string type, std::string id) {
  std::lock_guard l(mu_);
  grants_.emplace(std::move(principal), std::move(privilege), std::move(type), std::move(id));
}

void Authz::SetDecider(Decider d) {
  std::lock_guard l(mu_);
  decider_ = std::move(d);
}

void Authz::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard l(mu_);
  delay_ = d;
}

std::vector<Authz::Query> Authz::Queries() const {
  std::lock_guard l(mu_);
  return queries_;
}

void Authz::ClearQueries() {
  std::lock_guard l(mu_);
  queries_.clear();
}

int Authz::ListCalls() const {
  std::lock_guard l(mu_);
  return listCalls_;
}

std::vector<Authz::Permission> Authz::Permissions() const {
  std::lock_guard l(mu_);
  std::vector<Permission> out;
  for (const auto& [_, p] : permissions_) out.push_back(p);
  return out;
}

bool Authz::decide(const Query& q, const Resource& r, const std::string& privilege) const {
  if (decider_) return decider_(q, r, privilege);
  std::vector<std::string> principals = q.groups;
  principals.push_back(q.user);
  for (const auto& p : principals)
    if (grants_.contains({p, privilege, r.type, r.id}) || grants_.contains({p, privilege, r.type, "*"})) return true;
  return false;
}

void Authz::Register(Server& s) {
  const std::string priv(kAuthzPrivilegePath);
  s.Handle({"POST", priv, "batch-has-privileges"}, [this](Exchange& x) {
    auto body = x.Body();
    if (!body || !body->IsObject()) return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    const json::Value* spec = Find(*body, "query_spec");
    if (spec == nullptr) return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    Query q;
    q.user = Text(*spec, "user_name");
    const json::Value* groups = Find(*spec, "group_name");
    q.groups_null = groups == nullptr || groups->IsNull();
    q.groups = Texts(*spec, "group_name");
    q.privileges = Texts(*body, "privilege_ids");
    if (const json::Value* ids = Find(*spec, "resource_id"); ids && ids->IsArray())
      for (const auto& r : *ids->GetArray()) q.resources.push_back({Text(r, "type"), Text(r, "id")});
    std::chrono::milliseconds delay;
    json::Value::Array answer;
    {
      std::lock_guard l(mu_);
      queries_.push_back(q);
      delay = delay_;
      for (const auto& r : q.resources) {
        bool all = true;
        for (const auto& p : q.privileges) all = all && decide(q, r, p);
        answer.emplace_back(all);
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return Value(json::Value(std::move(answer)));
  });
  s.Handle({"POST", priv, "list"}, [this](Exchange&) {
    std::lock_guard l(mu_);
    ++listCalls_;
    std::set<std::string> names;
    for (const auto& g : grants_) names.insert(std::get<1>(g));
    json::Value::Array out;
    for (const auto& n : names) out.emplace_back(n);
    return Value(json::Value(std::move(out)));
  });
  const std::string perm(kAuthzPermissionPath);
  s.Handle({"POST", perm}, [this](Exchange& x) {
    auto body = x.Body();
    const json::Value* spec = body ? Find(*body, "create_spec") : nullptr;
    if (spec == nullptr) return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    std::lock_guard l(mu_);
    const json::Value* principal = Find(*spec, "principal");
    std::string key = "username=" + (principal ? Text(*principal, "user_name") : "") + ";doc=urn:acl:global:permissions";
    Permission p{"perm-" + std::to_string(nextPermission_++), *spec};
    permissions_[key] = p;
    return Value(json::Value(p.id));
  });
  s.Handle({"DELETE", perm + "/id:{id}"}, [this](Exchange& x) {
    std::lock_guard l(mu_);
    if (permissions_.erase(x.params["id"]) == 0) return Error(404, "{\"error_type\":\"NOT_FOUND\"}");
    return Status(200);
  });
}

}  // namespace zt::test::restfake
