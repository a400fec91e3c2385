// The API front: the request router and one HTTP listener on each loopback address, with the queues
// that report failing listeners.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chan/chan.h"
#include "platform/context/context.h"
#include "platform/http/server/mux.h"
#include "platform/task/task.h"
#include "server/pkg/logger/logger.h"

namespace zt::platform::http::server {
class Server;
}

namespace zt::server::cmd {

// The main endpoint's API services on the local provider "localprovider", the authorization and
// authentication filters before it, and the request router: the JSON-RPC endpoints and the plain
// HTTP handlers. A filter that cannot be built is fatal (start-up logger).
platform::http::server::Mux BuildRouter(const Context& startup_ctx, const pkg::logger::Logger& startup_log);

class ApiFront {
 public:
  explicit ApiFront(platform::http::server::Handler router);
  // Cancels the collector and closes whatever still serves.
  ~ApiFront();
  ApiFront(const ApiFront&) = delete;
  ApiFront& operator=(const ApiFront&) = delete;

  // The listeners' addresses for a port: "127.0.0.1:<port>" and "[::1]:<port>", in that order.
  static std::vector<std::string> Addresses(int64_t port);

  // Starts one listener task per address (IPv4 first) and the collector. Each logs "Listening for
  // requests on address %s..." once its socket is bound and accepts. A listener that ends with
  // an error other than a shutdown logs "Stopped listening on address %s unexpectedly with error: %v"
  // and reports it; once both have failed, both_failed is called once with the list of errors.
  void Start(const Context& startup_ctx, const pkg::logger::Logger& startup_log, int64_t port,
             std::function<void(Error)> both_failed);

  // The servers in the order IPv4, IPv6 (for the shutdown).
  std::vector<platform::http::server::Server*> Servers();

 private:
  platform::http::server::Handler router_;
  std::vector<std::unique_ptr<platform::http::server::Server>> servers_;
  platform::chan::Chan<Error> failures_{2};
  std::unique_ptr<platform::task::TaskGroup> tasks_;
};

}  // namespace zt::server::cmd
