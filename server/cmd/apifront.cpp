#include "server/cmd/apifront.h"

#include "platform/fmt/gofmt.h"
#include "platform/http/server/server.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/http/handlers/handlers.h"
#include "server/crvlib/client.h"
#include "server/kubelifecycle/kube_instance_catalog.h"
#include "rellumrt/protocol/server/rpc/msg/handler.h"
#include "rellumrt/provider/local/local.h"
#include "rellumrt/security/sso_verifier.h"
#include "server/quarnhpapi/quarnhpapi.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/auth/namespace/namespace.h"
#include "server/rellum/cdc/change_log_api.h"
#include "server/rellum/corvel/namespace_management/capabilities_api.h"
#include "server/rellum/corvel/namespace_management/clusters_api.h"
#include "server/rellum/impl/zeltor/capabilities.h"
#include "server/rellum/impl/zeltor/change_log.h"
#include "server/rellum/impl/zeltor/clusters.h"
#include "server/rellum/impl/zeltor/session.h"
#include "server/rellum/omnex/session_api.h"
#include "server/restapi/restapi.h"

namespace zt::server::cmd {

namespace chan = platform::chan;
namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace http = platform::http::server;
namespace task = platform::task;

namespace handlers = pkg::http::handlers;

namespace {

namespace rpc = rellumrt::protocol::server::rpc::msg;
namespace impl = rellum::impl::zeltor;

// Support-bundle download tickets are made by the support-bundle operations; until a ticket exists
// every claim is refused.
class NoTickets final : public restapi::SupportBundleTickets {
 public:
  restapi::TicketClaim ClaimTicket(const Context&, std::string_view, std::string_view cluster_moid) override {
    return {401, gofmt::Sprintf("No download ticket was found for cluster with identifier %s.", cluster_moid)};
  }
  void DeleteTicket(std::string_view) override {}
};

// The main endpoint's services in their registration order.
std::vector<rellumrt::provider::local::ApiInterfacePtr> mainServices() {
  return {
      rellum::omnex::NewSessionApiInterface(std::make_shared<impl::SessionImpl>()),
      rellum::corvel::namespace_management::NewClustersApiInterface(
          std::make_shared<impl::ClustersImpl>(std::make_shared<crvlib::DefaultClientGetter>())),
      rellum::cdc::NewChangeLogApiInterface(std::make_shared<impl::ChangeLogImpl>()),
      rellum::corvel::namespace_management::NewCapabilitiesApiInterface(std::make_shared<impl::CapabilitiesProviderImpl>()),
  };
}

// An endpoint over the head of a filter chain, with the single sign-on verifier before dispatch.
http::Handler jsonRpcEndpoint(rellumrt::core::APIProviderPtr chain) {
  auto handler = rpc::NewJsonRpcHandler(std::move(chain));
  handler->AddRequestPreProcessor(std::make_shared<rellumrt::security::JSONSsoVerifier>());
  return rpc::AsHTTPHandler(std::move(handler));
}

}  // namespace

http::Mux BuildRouter(const Context& startup_ctx, const pkg::logger::Logger& startup_log) {
  auto local = rellumrt::provider::local::NewLocalProvider("localprovider", true);
  if (!local) startup_log.Fatalf("Failed to create the local provider: %v", local.error());
  // Every identifier is distinct, so an addition does not fail.
  for (auto& service : mainServices()) (void)(*local)->AddInterface(std::move(service));
  auto authz = rellum::auth::namespace_::NewAuthorizationFilter(startup_ctx, crvlib::GetSessionOrientedClient(), *local);
  if (!authz) startup_log.Fatalf("Failed to create authorization filter: %v", authz.error());
  auto authn = rellum::auth::NewAuthenticationFilter(*authz);
  if (!authn) startup_log.Fatalf("Failed to create authentication filter: %v", authn.error());

  http::Mux mux;
  auto guarded = [](http::Handler h) -> http::Handler { return handlers::ExitOnPanicHandler(std::move(h)); };
  mux.Handle("/zeltor", guarded(jsonRpcEndpoint(*authn)));
  mux.Handle("/zeltor/quarnhp", guarded(jsonRpcEndpoint(quarnhpapi::NewQuarnhpProvider(startup_ctx))));
  restapi::SupportBundleSources bundles;
  bundles.find_supervisor = [](std::string_view cluster) -> std::optional<restapi::Supervisor> {
    auto k = kubelifecycle::Catalog().Get(std::string(cluster));
    if (!k) return std::nullopt;
    return restapi::Supervisor(*k);
  };
  bundles.tickets = std::make_shared<NoTickets>();
  bundles.new_support_bundler = [] { return std::unique_ptr<restapi::SupportBundler>(); };
  mux.Handle("/zeltor/namespace_management/rest/", guarded(restapi::SupportBundleHandler(std::move(bundles))));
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
    // One event loop per core the daemon may run on: the JSON-RPC handlers of different connections run
    // side by side.
    opts.io_threads = http::DefaultIoThreads();
    // No read, write or idle limits of the listener's own beyond the server's defaults for headers.
    servers_.push_back(std::make_unique<http::Server>(router_, opts));
    http::Server* server = servers_.back().get();
    tasks_->Go("http-listener", [this, server, address, startup_ctx, startup_log](const Context&) {
      auto trace = logger::BeginScope(startup_ctx, "http server=" + address);
      Status st = server->Start();
      if (st) {
        // Bound and accepting: a client may connect from this line on.
        startup_log.Infof("Listening for requests on address %s...", address);
        st = server->Wait();  // success after Shutdown or Close
      }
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
