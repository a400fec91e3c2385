// The client of the management server's service-account management service: create and delete
// accounts of the single sign-on domain, reset and change their passwords. Passwords are always
// made by the server.
//
//   crvsam::SvcAccountClient c(sessionClient);
//   auto pw = c.CreateServiceAccount(ctx, "zor-1234");     // ErrAlreadyExists: it is there
//   ZT_CHECK(c.DeleteServiceAccount(ctx, "zor-1234"));     // a missing account counts as deleted
//
// Passwords never reach a log line or an error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/pkg/crvrestlib/crvrestlib.h"

namespace zt::server::pkg::crvsam {

namespace errors = ::zt::platform::errors;

using platform::context::Context;

inline constexpr std::string_view kServiceAccountPath = "/rest/corvel/svc-account-mgmt/service-account/";
inline constexpr std::string_view kPasswordPath = "/rest/corvel/svc-account-mgmt/password/";

// Payloads of a create that found the account (400) and of a reset of a missing one (404); each
// holds the HTTP failure and the error's text is the failure's.
struct ErrAlreadyExists {
  crvrestlib::ErrHTTPFailure ErrHTTPFailure;
};
struct ErrNotFound {
  crvrestlib::ErrHTTPFailure ErrHTTPFailure;
};

class SvcAccountClientIf {
 public:
  virtual ~SvcAccountClientIf() = default;
  // The new password. The change goes without a session, authorized by the old password.
  virtual Result<std::string> ChangeSvcAccountPassword(const Context& ctx, std::string_view user,
                                                       std::string_view oldPassword) = 0;
  // The new account's password.
  virtual Result<std::string> CreateServiceAccount(const Context& ctx, std::string_view user) = 0;
  virtual Status DeleteServiceAccount(const Context& ctx, std::string_view user) = 0;
  // The new password.
  virtual Result<std::string> ResetServiceAccountPassword(const Context& ctx, std::string_view user) = 0;
};

class SvcAccountClient final : public SvcAccountClientIf {
 public:
  explicit SvcAccountClient(std::shared_ptr<crvrestlib::SessionOrientedClient> c) : client_(std::move(c)) {}

  Result<std::string> ChangeSvcAccountPassword(const Context& ctx, std::string_view user,
                                               std::string_view oldPassword) override;
  Result<std::string> CreateServiceAccount(const Context& ctx, std::string_view user) override;
  Status DeleteServiceAccount(const Context& ctx, std::string_view user) override;
  Result<std::string> ResetServiceAccountPassword(const Context& ctx, std::string_view user) override;

 private:
  // POST of body through the session; the string entry passwordKey of the reply's "value".
  Result<std::string> postServiceAccountRequest(const Context& ctx, std::string_view path, std::string_view query,
                                                const platform::json::Value& body, std::string_view passwordKey);

  std::shared_ptr<crvrestlib::SessionOrientedClient> client_;
};

}  // namespace zt::server::pkg::crvsam
