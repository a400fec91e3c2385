#include "server/pkg/ssolib/authfwd.h"

#include "platform/strings/strings.h"
#include "platform/sync/setting.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/command.h"

namespace zt::server::pkg::ssolib {

namespace {

platform::sync::Setting<std::string>& MachineID() {
  static auto* s = new platform::sync::Setting<std::string>("ssolib.machineID");
  return *s;
}

platform::sync::Setting<std::string>& DirunitID() {
  static auto* s = new platform::sync::Setting<std::string>("ssolib.dirunitID");
  return *s;
}

// The kept value, or the tool's answer kept from now on.
Result<std::string> Cached(const Context& ctx, platform::sync::Setting<std::string>& holder, std::string_view command,
                           std::string_view what) {
  const auto log = server::logger::CtxLog(ctx);
  if (std::string v = holder.Get(); !v.empty()) {
    log.Debugf("Got cached %s: %s", what, v);
    return v;
  }
  ZT_TRY(std::string v, getFromAuthfwd(ctx, command));
  log.Debugf("Cache %s: %s", what, v);
  holder.Set(v);
  return v;
}

}  // namespace

std::string authfwdCLIPath() {
  return constant::AppliancePath(constant::kAuthfwdCLI);
}

Result<std::string> getFromAuthfwd(const Context& ctx, std::string_view command) {
  ZT_TRY(std::string out,
         runCommand(ctx, authfwdCLIPath(), {std::string(command), "--server-name", std::string(kLoopbackHostName)}));
  return std::string(platform::strings::TrimSpace(out));
}

Result<std::string> GetMachineID(const Context& ctx) {
  return Cached(ctx, MachineID(), kAuthfwdGetMachineID, "machine ID");
}

Result<std::string> GetDirunitID(const Context& ctx) {
  return Cached(ctx, DirunitID(), kAuthfwdGetDirunit, "dirunit ID");
}

void ResetAuthfwdCacheForTest() {
  MachineID().Set("");
  DirunitID().Set("");
}

}  // namespace zt::server::pkg::ssolib
