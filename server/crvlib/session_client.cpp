#include "server/crvlib/session_client.h"

#include "platform/sync/setting.h"
#include "server/crvlib/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::crvlib {

namespace {

platform::sync::Setting<GetSolutionSignerFunc>& signerSource() {
  static auto* s = new platform::sync::Setting<GetSolutionSignerFunc>("crvlib.solutionSignerSource");
  return *s;
}
// Read by handlers and monitors while the start-up (or a test) replaces it.
platform::sync::Setting<std::shared_ptr<pkg::crvrestlib::SessionOrientedClient>>& sessionOrientedClient() {
  static auto* s = new platform::sync::Setting<std::shared_ptr<pkg::crvrestlib::SessionOrientedClient>>(
      "crvlib.sessionOrientedClient");
  return *s;
}

}  // namespace

void SetSolutionSignerSource(GetSolutionSignerFunc f) {
  signerSource().Set(std::move(f));
}

void InitSessionOrientedClient() {
  const std::string user(kSolutionUser);
  sessionOrientedClient().Set(pkg::crvrestlib::NewSessionOrientedClient(
      helper::GetCrvPNID(), serviceconfig::GetServiceConfig().CRVPort,
      [user](const platform::context::Context& ctx) -> Result<std::shared_ptr<pkg::crvrestlib::Signer>> {
        GetSolutionSignerFunc f = signerSource().Get();
        if (!f) return platform::errors::Failf("no token signer source");
        return f(ctx, user);
      }));
}

std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> GetSessionOrientedClient() {
  return sessionOrientedClient().Get();
}

}  // namespace zt::server::crvlib
