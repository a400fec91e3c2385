// The permission validator of the API's authorization filters: the required privileges of a call
// grouped by privilege (an entry without resource type stands for the global permission folder, a
// global id is cut to its managed-object id) and asked of the privilege checker, one query per
// privilege, under the validator's own context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "rellumrt/security/authz_filter.h"
#include "server/pkg/auth/auth.h"

namespace zt::server::pkg::rellumauth {

using platform::context::Context;

class permissionValidator final : public rellumrt::security::PermissionValidator {
 public:
  permissionValidator(Context ctx, auth::PrivilegeCheckerPtr checker) : ctx_(std::move(ctx)), privChecker_(std::move(checker)) {}
  Result<bool> Validate(const std::string& user_name, const std::vector<std::string>& groups,
                        const rellumrt::security::RequiredPrivileges& required) override;

 private:
  Context ctx_;
  auth::PrivilegeCheckerPtr privChecker_;
};

std::shared_ptr<permissionValidator> NewPermissionValidator(Context ctx, auth::PrivilegeCheckerPtr checker);

}  // namespace zt::server::pkg::rellumauth
