// The management server's authorization REST service: the privilege check of an API caller on a
// list of objects (PrivilegeChecker, one batch query per privilege) and global permissions
// (PermissionClient), both over the session-oriented REST client.
//
//   auto checker = auth::NewPrivilegeChecker(crvlib::GetSessionOrientedClient());
//   ZT_TRY(bool ok, checker->CheckPrivilege(ctx, "D\\u", groups, {{"ClusterComputeResource", "domain-c8"}},
//                                           {"System.Read"}));
//
// Inside the registration window after the first query (300 s; tests shorten it), an HTTP 404 or
// 503 answer is waited out with WaitForRESTRegistration and the query sent once more.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "server/pkg/crvrestlib/crvrestlib.h"

namespace zt::server::pkg::auth {

using platform::context::Context;

inline constexpr std::string_view kPrivilegePath = "/rest/com/brannix/omnex/authz/privilege";
inline constexpr std::string_view kPermissionPath = "/rest/com/brannix/omnex/authz/permission";

struct ResourceID {
  std::string Type;  // "type"
  std::string ID;    // "id"
  bool operator==(const ResourceID&) const = default;
  auto operator<=>(const ResourceID&) const = default;
};

// The global permission folder.
const ResourceID& GlobalPermissionResourceID();

class PrivilegeChecker {
 public:
  virtual ~PrivilegeChecker() = default;
  virtual Result<bool> CheckGlobalPrivilege(const Context& ctx, const std::string& userName,
                                            const std::vector<std::string>& groupNames,
                                            const std::vector<std::string>& privileges) = 0;
  // Whether the principal holds every privilege on every resource.
  virtual Result<bool> CheckPrivilege(const Context& ctx, const std::string& userName,
                                      const std::vector<std::string>& groupNames,
                                      const std::vector<ResourceID>& resources,
                                      const std::vector<std::string>& privileges) = 0;
};
using PrivilegeCheckerPtr = std::shared_ptr<PrivilegeChecker>;

// A name with exactly one "\" is valid; two or more are not; without "\", at most one "@".
bool isValidPrincipalName(std::string_view name);
// The valid names in order; one warning lists the dropped ones.
std::vector<std::string> removeInvalidGroupNames(const Context& ctx, const std::vector<std::string>& groups);

class privilegeCheckerImpl final : public PrivilegeChecker {
 public:
  explicit privilegeCheckerImpl(std::shared_ptr<crvrestlib::SessionOrientedClient> client)
      : client_(std::move(client)) {}
  Result<bool> CheckGlobalPrivilege(const Context& ctx, const std::string& userName,
                                    const std::vector<std::string>& groupNames,
                                    const std::vector<std::string>& privileges) override;
  Result<bool> CheckPrivilege(const Context& ctx, const std::string& userName, const std::vector<std::string>& groupNames,
                              const std::vector<ResourceID>& resources,
                              const std::vector<std::string>& privileges) override;

  // The window after the first query in which 404 and 503 are waited out (tests shorten it).
  std::chrono::steady_clock::duration RegistrationWindow = crvrestlib::defaultRESTRegistrationWaitTime;

 private:
  Result<bool> checkPrivilegeImpl(const Context& ctx, const std::string& userName,
                                  const std::vector<std::string>& groupNames, const std::vector<ResourceID>& resources,
                                  const std::vector<std::string>& privileges);
  std::shared_ptr<crvrestlib::SessionOrientedClient> client_;
  std::once_flag firstReqOnce_;
  std::chrono::steady_clock::time_point firstReqTime_{};
};

std::shared_ptr<privilegeCheckerImpl> NewPrivilegeChecker(std::shared_ptr<crvrestlib::SessionOrientedClient> client);

class PermissionClient {
 public:
  explicit PermissionClient(std::shared_ptr<crvrestlib::SessionOrientedClient> client) : client_(std::move(client)) {}
  // A global permission for "domain\principal" with the roles, propagating; the new permission's id.
  Result<std::string> SetGlobalPermission(const Context& ctx, const std::string& principal, const std::string& domain,
                                          const std::vector<std::string>& roleIDs);
  // Removes it; a 404 (no such permission) counts as done.
  Status RemoveGlobalPermission(const Context& ctx, const std::string& principal, const std::string& domain);

 private:
  std::shared_ptr<crvrestlib::SessionOrientedClient> client_;
};

}  // namespace zt::server::pkg::auth
