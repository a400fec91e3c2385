#include "server/cmd/httpshutdown.h"

#include "platform/fmt/gofmt.h"
#include "platform/http/server/server.h"
#include "server/logger/logger.h"

namespace zt::server::cmd {

namespace context = platform::context;
namespace errors = platform::errors;
namespace gofmt = platform::gofmt;

Status shutdownHTTPServers(const Context& parent, const std::vector<platform::http::server::Server*>& servers,
                           std::chrono::milliseconds timeout) {
  auto log = logger::CtxLogWithMarkers(parent);
  auto [ctx, cancel] = context::WithTimeout(parent, timeout);
  for (auto* server : servers) {
    auto addresses = server->Addresses();
    std::string address = addresses.empty() ? std::string() : addresses.front();
    server->SetKeepAlivesEnabled(false);
    Status st = server->Shutdown(ctx);
    if (st) continue;
    if (errors::Is(st.error(), context::DeadlineExceeded())) {
      log.Warningf("Shutdown of server listening on address %s timedout", address);
      continue;
    }
    cancel();
    return errors::Fail(errors::New(gofmt::Sprintf(
        "server listening on address %s did not shut down gracefully: %v\n", address, st.error())));
  }
  cancel();
  return {};
}

}  // namespace zt::server::cmd
