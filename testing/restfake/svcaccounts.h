// The management server's service-account management service in the REST fake, under
// "/rest/corvel/svc-account-mgmt" (paths with their final "/", as the client sends them): create and delete ("service-account/?action=create|delete"),
// reset and change of passwords ("password/?action=reset|change"). Every new password is a fresh
// random text. Create of an existing account answers 400, reset and delete of a missing one 404.
// The change takes no session: it is authorized by the account's current password (401 when
// "old_password" does not match).
//
//   auto accounts = std::make_shared<restfake::ServiceAccounts>();
//   srv->Install(accounts);
//   accounts->Put("storage-user", "old-password");
//   ... rotate ...; EXPECT_EQ(accounts->Password("storage-user"), newPassword);
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/sync/mutex.h"
#include "testing/restfake/restfake.h"

namespace zt::test::restfake {

class ServiceAccounts : public Service {
 public:
  void Register(Server& s) override;

  void Put(std::string account, std::string password);
  // The account's current password; none when it does not exist.
  std::optional<std::string> Password(const std::string& account) const;
  // Replaces the next replies' "value" object of the password calls (malformed replies).
  void SetPasswordValue(std::optional<json::Value> value);

 private:
  mutable platform::sync::Mutex mu_{"restfake.ServiceAccounts"};
  std::map<std::string, std::string> accounts_;
  std::optional<json::Value> value_;
};

}  // namespace zt::test::restfake
