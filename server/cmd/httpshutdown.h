// Graceful stop of the API front's HTTP servers within one shared time limit.
#pragma once

#include <chrono>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace zt::platform::http::server {
class Server;
}

namespace zt::server::cmd {

// For each server in order: keep-alives off and idle connections closed, then a graceful shutdown
// under one context whose deadline is timeout from now (so the limit bounds the whole call). A server
// that is not done by the deadline is only warned about ("Shutdown of server listening on address %s
// timedout") and the next one is stopped; any other failure ends the call at once with
// "server listening on address %s did not shut down gracefully: %v\n".
Status shutdownHTTPServers(const Context& parent, const std::vector<platform::http::server::Server*>& servers,
                           std::chrono::milliseconds timeout);

}  // namespace zt::server::cmd
