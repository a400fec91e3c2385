#include "testing/restfake/svcaccounts.h"

#include <mutex>

namespace zt::test::restfake {

namespace {

constexpr std::string_view kBase = "/rest/corvel/svc-account-mgmt";

// The "account_name" of the body's spec member, "" when missing.
std::string accountOf(const Exchange& x, std::string_view spec) {
  auto body = x.Body();
  if (!body) return "";
  const json::Value* s = Find(*body, spec);
  return s != nullptr ? Text(*s, "account_name") : "";
}

json::Value passwordValue(std::string_view key, const std::string& password) {
  json::Value v;
  v.Set(std::string(key), password);
  return v;
}

}  // namespace

void ServiceAccounts::Put(std::string account, std::string password) {
  std::lock_guard l(mu_);
  accounts_[std::move(account)] = std::move(password);
}

std::optional<std::string> ServiceAccounts::Password(const std::string& account) const {
  std::lock_guard l(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

void ServiceAccounts::SetPasswordValue(std::optional<json::Value> value) {
  std::lock_guard l(mu_);
  value_ = std::move(value);
}

void ServiceAccounts::Register(Server& s) {
  const std::string accounts = std::string(kBase) + "/service-account/";
  const std::string passwords = std::string(kBase) + "/password/";
  s.Handle({"POST", accounts, "create"}, [this](Exchange& x) {
    std::string name = accountOf(x, "create_spec");
    if (name.empty()) return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    std::lock_guard l(mu_);
    if (accounts_.contains(name)) return Error(400, "{\"error_type\":\"ALREADY_EXISTS\"}");
    std::string pw = RandomID();
    accounts_[name] = pw;
    return Value(value_ ? *value_ : passwordValue("account_password", pw));
  });
  s.Handle({"POST", accounts, "delete"}, [this](Exchange& x) {
    std::string name = accountOf(x, "delete_spec");
    std::lock_guard l(mu_);
    if (accounts_.erase(name) == 0) return Error(404, "{\"error_type\":\"NOT_FOUND\"}");
    return Status(200);
  });
  s.Handle({"POST", passwords, "reset"}, [this](Exchange& x) {
    std::string name = accountOf(x, "reset_spec");
    std::lock_guard l(mu_);
    auto it = accounts_.find(name);
    if (it == accounts_.end()) return Error(404, "{\"error_type\":\"NOT_FOUND\"}");
    if (value_) return Value(*value_);
    it->second = RandomID();
    return Value(passwordValue("new_password", it->second));
  });
  s.Handle({"POST", passwords, "change", false}, [this](Exchange& x) {
    auto body = x.Body();
    const json::Value* spec = body ? Find(*body, "change_spec") : nullptr;
    if (spec == nullptr) return Error(400, "{\"error_type\":\"INVALID_ARGUMENT\"}");
    std::lock_guard l(mu_);
    auto it = accounts_.find(Text(*spec, "account_name"));
    if (it == accounts_.end()) return Error(404, "{\"error_type\":\"NOT_FOUND\"}");
    if (it->second != Text(*spec, "old_password")) return Status(401);
    if (value_) return Value(*value_);
    it->second = RandomID();
    return Value(passwordValue("new_password", it->second));
  });
}

}  // namespace zt::test::restfake
