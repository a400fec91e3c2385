// The security context of a call to a hypervisor host's own API endpoint: the user-and-password
// scheme with a host service ticket from the management server as both user name and password.
#pragma once

#include <functional>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"

namespace zt::server::pkg::hostJrpcInvoker::securityContext {

inline constexpr std::string_view kUserPassScheme = "example.brannix.rellum.std.security.user_pass";

// Written as {"schemeId":...,"userName":...,"password":...} (in this order). The ticket is a secret:
// never logged.
struct RellumSecurityContext {
  std::string SchemeId;
  std::string UserName;
  std::string Password;
};

// (context, host managed-object id) -> the host's authentication ticket.
using HostTicketFn = std::function<Result<std::string>(const Context&, const std::string&)>;
// The ticket source; by default the persistent management-server client's
// GetHostAuthenticationTicket. Replaced by tests.
platform::sync::Setting<HostTicketFn>& GetHostAuthenticationTicketFn();

// The context for one host; the ticket source's failure unchanged.
Result<RellumSecurityContext> GetSecurityContext(const Context& ctx, const std::string& host_id);

}  // namespace zt::server::pkg::hostJrpcInvoker::securityContext
