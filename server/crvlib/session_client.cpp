#include "server/crvlib/session_client.h"

#include <mutex>

#include "server/crvlib/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::crvlib {

namespace {

std::mutex& signerMu() {
  static std::mutex mu;
  return mu;
}
GetSolutionSignerFunc& signerSource() {
  static GetSolutionSignerFunc f;
  return f;
}
std::shared_ptr<pkg::crvrestlib::SessionOrientedClient>& sessionOrientedClient() {
  static std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> c;
  return c;
}

}  // namespace

void SetSolutionSignerSource(GetSolutionSignerFunc f) {
  std::lock_guard lock(signerMu());
  signerSource() = std::move(f);
}

void InitSessionOrientedClient() {
  const std::string user(kSolutionUser);
  sessionOrientedClient() = pkg::crvrestlib::NewSessionOrientedClient(
      helper::GetCrvPNID(), serviceconfig::GetServiceConfig().CRVPort,
      [user](const platform::context::Context& ctx) -> Result<std::shared_ptr<pkg::crvrestlib::Signer>> {
        GetSolutionSignerFunc f;
        {
          std::lock_guard lock(signerMu());
          f = signerSource();
        }
        if (!f) return platform::errors::Failf("no token signer source");
        return f(ctx, user);
      });
}

std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> GetSessionOrientedClient() {
  return sessionOrientedClient();
}

}  // namespace zt::server::crvlib
