// The questions the service asks the appliance's local authentication framework tool
// (constant::kAuthfwdCLI under the path root). Each is one run of the tool through runCommand:
// <command> "--server-name" "localhost"; the answer is the standard output without surrounding
// white space.
#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::server::pkg::ssolib {

// The lookup service URL (only its scheme and host with port are used).
inline constexpr std::string_view kAuthfwdGetLsLocation = "get-ls-location";
// The appliance's machine identifier.
inline constexpr std::string_view kAuthfwdGetMachineID = "get-machine-id";
// The directory unit's identifier.
inline constexpr std::string_view kAuthfwdGetDirunit = "get-dirunit";
// The directory server the certificate authority tool is told to use.
inline constexpr std::string_view kAuthfwdGetDcName = "get-dc-name";

// The local machine's loopback host name, passed with "--server-name".
inline constexpr std::string_view kLoopbackHostName = "localhost";

// The tool's path: constant::kAuthfwdCLI under the current path root.
std::string authfwdCLIPath();

// The trimmed answer to command. A failed run is logged by runCommand and returned; nothing is
// kept and nothing retried.
Result<std::string> getFromAuthfwd(const Context& ctx, std::string_view command);

// The machine and directory-unit identifiers, asked once: the first success is kept for the life
// of the process ("Cache machine ID: %s" / "Got cached machine ID: %s" at debug level, and the
// same with "dirunit ID"); failures are returned and not kept.
Result<std::string> GetMachineID(const Context& ctx);
Result<std::string> GetDirunitID(const Context& ctx);

// Tests only: forgets the kept identifiers.
void ResetAuthfwdCacheForTest();

}  // namespace zt::server::pkg::ssolib
