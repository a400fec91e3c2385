#include "server/cmd/apifront.h"

#include "platform/fmt/gofmt.h"
#include "platform/http/server/server.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/http/handlers/handlers.h"
#include "server/restapi/restapi.h"

namespace zt::server::cmd {

namespace chan = platform::chan;
namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace http = platform::http::server;
namespace task = platform::task;

namespace handlers = pkg::http::handlers;

http::Mux BuildRouter() {
  http::Mux mux;
  auto guarded = [](http::Handler h) -> http::Handler { return handlers::ExitOnPanicHandler(std::move(h)); };
  // The JSON-RPC endpoints ("/zeltor", "/zeltor/quarnhp") and the support-bundle downloads
  // ("/zeltor/namespace_management/rest/") join here with the API framework.
  mux.Handle("/zeltor/resourcebundle/", guarded(restapi::ResourceBundleHandler{}));
  mux.Handle("/zeltor/health", guarded(restapi::Health{}));
  mux.Handle("/zeltoragent/",
             handlers::FileTree("/zeltoragent/", constant::AppliancePath(constant::kAgentFilesDir),
                                "/[^/]+\\.(mf|ovf|plattimg)$"));
  mux.Handle("/zeltor/holvanelet/",
             handlers::FileTree("/zeltor/holvanelet/", constant::AppliancePath(constant::kHolvaneletFilesDir),
                                "/[^/]+\\.(hostpak|json)$"));
  return mux;
}

ApiFront::ApiFront(http::Handler router) : router_(std::move(router)) {}

ApiFront::~ApiFront() {
  if (tasks_) tasks_->Cancel();
  for (auto& s : servers_)
    s->Close();
  tasks_.reset();
}

std::vector<std::string> ApiFront::Addresses(int64_t port) {
  return {gofmt::Sprintf("127.0.0.1:%d", port), gofmt::Sprintf("[::1]:%d", port)};
}

void ApiFront::Start(const Context& startup_ctx, const pkg::logger::Logger& startup_log, int64_t port,
                     std::function<void(Error)> both_failed) {
  tasks_ = std::make_unique<task::TaskGroup>(Context::Background());
  for (const std::string& address : Addresses(port)) {
    http::Options opts;
    opts.addresses = {address};
    // No read, write or idle limits of the listener's own beyond the server's defaults for headers.
    servers_.push_back(std::make_unique<http::Server>(router_, opts));
    http::Server* server = servers_.back().get();
    tasks_->Go("http-listener", [this, server, address, startup_ctx, startup_log](const Context&) {
      auto trace = logger::BeginScope(startup_ctx, "http server=" + address);
      startup_log.Infof("Listening for requests on address %s...", address);
      Status st = server->Start();
      if (st) st = server->Wait();  // success after Shutdown or Close
      if (!st) {
        startup_log.Warningf("Stopped listening on address %s unexpectedly with error: %v", address,
                             st.error());
        (void)failures_.TryPush(st.error());
      }
    });
  }
  tasks_->Go("http-listener-collector", [this, both_failed = std::move(both_failed)](const Context& ctx) {
    std::vector<Error> errs;
    while (errs.size() < failures_.Capacity()) {
      auto e = failures_.Pop(ctx);
      if (!e) return;  // the front is going away
      errs.push_back(*e);
    }
    failures_.Close();
    both_failed(errors::New(gofmt::Sprintf("%+v", errs)));
  });
}

std::vector<http::Server*> ApiFront::Servers() {
  std::vector<http::Server*> out;
  for (auto& s : servers_)
    out.push_back(s.get());
  return out;
}

}  // namespace zt::server::cmd
