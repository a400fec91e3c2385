// JSON-RPC calls of a no-op operation through the project's HTTP server, the endpoint handler
// ("/zeltor": envelope, contexts, typed input, span, reply) and the local provider, from 1 and 16
// keep-alive clients, beside their anchor in the same run: BM_Echo, the same server with a handler
// that answers the request body (the same call's bytes). The benchmarks run interleaved (random
// interleaving over 3 repetitions unless the command line says otherwise), and the end of the output
// gives each JSON-RPC rate as a fraction of the echo's at the same client count, which carries over
// between machines and builds where the bare rates do not.
//
// BM_Echo: the anchor, platform/http/server with the body echoed (no JSON, no provider).
// BM_JsonRpcNoop: the endpoint straight over the local provider, no security.
// BM_JsonRpcNoopSecured: the daemon's chain for an authenticated call by session id — the endpoint
// with the single sign-on verifier as its request pre-processor, the authentication filter with the
// session-id handler over a session in the process-wide session store (scheme from an
// "authentication" metadata section), the authorization filter as the daemon builds it
// (namespace_::NewAuthorizationFilterOver: the metadata-driven privilege provider, the permission
// validator of pkg/rellumauth over the namespace-aware checker, the always-allowing handler), then
// the local provider. Only the management server's authorization REST service is replaced: the
// innermost privilege checker answers from an in-process map of grants, standing for a warm cache
// (no round trip). Loggers run at the daemon's default level (info) into a sink that drops lines.
// BM_ProviderNoop / BM_ProviderNoopSecured: the local provider alone and the same chain, called
// in-process without HTTP and JSON (the filters' own cost).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/process_usage.h"
#include "platform/http/server/mux.h"
#include "platform/http/server/server.h"
#include "platform/log/sink.h"
#include "rellumrt/core/context.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rpc/msg/handler.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"
#include "rellumrt/security/authn_filter.h"
#include "rellumrt/security/identity.h"
#include "rellumrt/security/sso_verifier.h"
#include "server/logger/logger.h"
#include "server/pkg/auth/auth.h"
#include "server/pkg/logger/logger.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/auth/namespace/namespace.h"
#include "server/rellum/auth/session.h"
#include "server/rellum/logger/logger.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
namespace hs = zt::platform::http::server;
namespace rt = zt::rellumrt;

constexpr std::string_view kCall =
    R"({"jsonrpc":"2.0","method":"invoke","id":"b1","params":{"serviceId":"bench.noop","operationId":"noop",)"
    R"("ctx":{"appCtx":{"opId":"b1"},"securityCtx":{"schemeId":"example.brannix.rellum.std.security.session_id",)"
    R"("sessionId":"s"}},"input":{"STRUCTURE":{"operation-input":{}}}}})";
constexpr std::string_view kReply = R"({"id":"b1","jsonrpc":"2.0","result":{"output":null}})";

constexpr std::string_view kSessionId = "bench-session-0001";
constexpr std::string_view kSecuredCall =
    R"({"jsonrpc":"2.0","method":"invoke","id":"b1","params":{"serviceId":"bench.noop","operationId":"noop",)"
    R"("ctx":{"appCtx":{"opId":"b1"},"securityCtx":{"schemeId":"example.brannix.rellum.std.security.session_id",)"
    R"("sessionId":"bench-session-0001"}},"input":{"STRUCTURE":{"operation-input":{}}}}})";

// The API metadata of the no-op service: the scheme it accepts, its operation and the privileges.
constexpr std::string_view kMetadata = R"({
  "authentication":{"component":{"name":"bench",
    "schemes":{"session":{"type":"SESSION_AUTHENTICATION",
                          "authenticationScheme":"example.brannix.rellum.std.security.session_id"}},
    "packages":{"bench":["session"]}}},
  "metamodel":{"component":{"name":"bench","packages":[{"name":"bench","services":[{"name":"bench.noop",
    "structures":[],"operations":[{"name":"noop","params":[]}]}]}]}},
  "privilege":{"component":{"name":"bench","default":{"bench":["System.Read"]},
    "bench.noop":{"noop":["Bench.Noop"]}}}})";

class DropSink final : public zt::platform::log::Sink {
 public:
  void Write(std::string_view) override {}
};

// The authorization REST service answered from memory: (user, privilege) pairs granted on every
// object.
class GrantMap final : public zt::server::pkg::auth::PrivilegeChecker {
 public:
  explicit GrantMap(std::set<std::pair<std::string, std::string>> grants) : grants_(std::move(grants)) {}
  zt::Result<bool> CheckGlobalPrivilege(const zt::platform::context::Context&, const std::string& user,
                                        const std::vector<std::string>&, const std::vector<std::string>& privs) override {
    return all(user, privs);
  }
  zt::Result<bool> CheckPrivilege(const zt::platform::context::Context&, const std::string& user,
                                  const std::vector<std::string>&, const std::vector<zt::server::pkg::auth::ResourceID>&,
                                  const std::vector<std::string>& privs) override {
    return all(user, privs);
  }

 private:
  bool all(const std::string& user, const std::vector<std::string>& privs) const {
    for (const auto& p : privs)
      if (!grants_.contains({user, p})) return false;
    return true;
  }
  const std::set<std::pair<std::string, std::string>> grants_;
};

rt::core::APIProviderPtr NoopProvider() {
  auto svc = std::make_shared<rt::provider::testing::TestService>("bench.noop");
  svc->Op("noop", rt::provider::testing::StructDef("operation-input"), std::make_shared<rt::data::VoidDefinition>());
  auto local = rt::provider::local::NewLocalProvider("", false);
  if (!local || !(*local)->AddInterface(svc)) throw std::runtime_error("provider");
  return *local;
}

uint16_t Serve(rt::protocol::server::rpc::msg::JsonRpcHandlerPtr handler) {
  hs::Mux mux;
  mux.Handle("/zeltor", rt::protocol::server::rpc::msg::AsHTTPHandler(std::move(handler)));
  auto* srv = new hs::Server(mux);
  if (!srv->Start()) throw std::runtime_error("start");
  return srv->Port();
}

// The loggers as the daemon has them, at level info, writing nowhere.
void QuietLogs() {
  static const bool done = [] {
    namespace plog = zt::server::pkg::logger;
    plog::Logger log = plog::NewLoggerWith({.output = std::make_shared<DropSink>(),
                                            .formatter = std::make_shared<plog::LogTextLineFormatter>("zeltor"),
                                            .level = plog::Level::kInfo});
    zt::server::logger::SetStdLogForTest(log);
    zt::server::rellum::logger::Set(log);
    rt::log::SetLogger(std::make_shared<zt::server::rellum::logger::FrameworkLogger>(log));
    return true;
  }();
  (void)done;
}

// The anchor: the same server, answering each request with its body; started on first use.
uint16_t EchoPort() {
  static const uint16_t port = [] {
    auto* srv = new hs::Server([](const hs::Request& r, hs::ResponseWriter& w) {
      w.Header().Set("Content-Type", "application/json");
      (void)w.Write(r.body);
    });
    if (!srv->Start()) throw std::runtime_error("start");
    return srv->Port();
  }();
  return port;
}

// The endpoint over the provider alone, started on first use.
uint16_t EndpointPort() {
  static const uint16_t port = [] {
    QuietLogs();
    return Serve(rt::protocol::server::rpc::msg::NewJsonRpcHandler(NoopProvider()));
  }();
  return port;
}

// The daemon's security chain over the no-op service (the authentication filter in front), built
// once.
rt::core::APIProviderPtr SecuredProvider() {
  static const rt::core::APIProviderPtr chain = [] {
    QuietLogs();
    namespace auth = zt::server::rellum::auth;
    namespace security = rt::security;
    const auto dir = std::filesystem::temp_directory_path() / ("jsonrpc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "bench.json").string();
    std::ofstream(file) << kMetadata;

    const security::UserIdentity who("bench", "example.test", {"example.test\\admins"});
    auto store = std::make_shared<auth::SessionManager>(16);
    if (!store->Create(zt::platform::context::Context::Background(), std::string(kSessionId), who,
                       std::chrono::system_clock::now() + std::chrono::hours(24)))
      throw std::runtime_error("session");
    auth::SetSessionManagerForTest(store);

    const std::string user = security::RetrieveUserName(who);
    auth::namespace_::InitializeAuthzWith(zt::platform::context::Context::Background(),
                                          std::make_shared<GrantMap>(std::set<std::pair<std::string, std::string>>{
                                              {user, "System.Read"}, {user, "Bench.Noop"}}));
    auto authz = auth::namespace_::NewAuthorizationFilterOver({file}, auth::namespace_::PermissionValidator(),
                                                              NoopProvider());
    if (!authz) throw std::runtime_error("authorization filter: " + authz.error().Message());
    auto authn = security::NewAuthenticationFilter({std::make_shared<auth::sessionAuthenticationHandler>()}, *authz,
                                                   {file});
    if (!authn) throw std::runtime_error("authentication filter: " + authn.error().Message());
    std::filesystem::remove_all(dir);
    return rt::core::APIProviderPtr(*authn);
  }();
  return chain;
}

// The endpoint over the daemon's security chain, started on first use.
uint16_t SecuredEndpointPort() {
  static const uint16_t port = [] {
    auto handler = rt::protocol::server::rpc::msg::NewJsonRpcHandler(SecuredProvider());
    handler->AddRequestPreProcessor(std::make_shared<rt::security::JSONSsoVerifier>());
    return Serve(handler);
  }();
  return port;
}

// One keep-alive connection per benchmark thread, one call after the other.
void RunCalls(benchmark::State& state, uint16_t port, std::string_view body, std::string_view reply = kReply) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::string_body> call{bhttp::verb::post, "/zeltor", 11};
  call.set(bhttp::field::host, "127.0.0.1");
  call.set(bhttp::field::content_type, "application/json");
  call.body() = std::string(body);
  call.prepare_payload();
  beast::flat_buffer buffer;
  const zt::bench::UsageCounters usage(state);
  for (auto _ : state) {
    bhttp::write(socket, call);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    if (res.body() != reply) {
      state.SkipWithError(("unexpected reply " + res.body()).c_str());
      break;
    }
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_Echo(benchmark::State& state) { RunCalls(state, EchoPort(), kCall, kCall); }
BENCHMARK(BM_Echo)->Threads(1)->Threads(16)->UseRealTime();

void BM_JsonRpcNoop(benchmark::State& state) { RunCalls(state, EndpointPort(), kCall); }
BENCHMARK(BM_JsonRpcNoop)->Threads(1)->Threads(16)->UseRealTime();

void BM_JsonRpcNoopSecured(benchmark::State& state) { RunCalls(state, SecuredEndpointPort(), kSecuredCall); }
BENCHMARK(BM_JsonRpcNoopSecured)->Threads(1)->Threads(16)->UseRealTime();

// The provider chain alone, called in-process as the endpoint calls it (a new security context
// with the caller's scheme and session id per call): what the filters cost without HTTP and JSON.
void InvokeNoop(benchmark::State& state, const rt::core::APIProviderPtr& provider) {
  for (auto _ : state) {
    auto sc = std::make_shared<rt::core::SecurityContextImpl>();
    sc->SetProperty("schemeId", std::string(rt::security::kSessionIdScheme));
    sc->SetProperty("sessionId", std::string(kSessionId));
    auto r = provider->Invoke("bench.noop", "noop", rt::data::NewStructValue("operation-input"),
                              rt::core::NewExecutionContext(nullptr, sc));
    if (!r->IsSuccess()) {
      state.SkipWithError("the call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_ProviderNoop(benchmark::State& state) {
  static const rt::core::APIProviderPtr local = [] {
    QuietLogs();
    return NoopProvider();
  }();
  InvokeNoop(state, local);
}
BENCHMARK(BM_ProviderNoop);
void BM_ProviderNoopSecured(benchmark::State& state) { InvokeNoop(state, SecuredProvider()); }
BENCHMARK(BM_ProviderNoopSecured);

// The console output, and at its end each HTTP benchmark's rate (the mean over its repetitions) as a
// fraction of BM_Echo's at the same client count.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // The repetitions themselves, or only their mean (--benchmark_report_aggregates_only).
      bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type != Run::RT_Iteration && !mean) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      auto& [sum, n] = rates_[{run.run_name.function_name, run.threads}];
      if (mean) {
        sum = it->second.value;  // replaces the repetitions' sum, when they were reported too
        n = 1;
        means_.insert({run.run_name.function_name, run.threads});
      } else if (!means_.contains({run.run_name.function_name, run.threads})) {
        sum += it->second.value;
        n++;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::cout << "\nRatios to the anchor (BM_Echo, the same server echoing the body), mean rates:\n";
    for (const auto& [key, value] : rates_) {
      const auto& [name, threads] = key;
      auto anchor = rates_.find({"BM_Echo", threads});
      if (name == "BM_Echo" || anchor == rates_.end()) continue;
      const double rate = value.first / value.second;
      const double echo = anchor->second.first / anchor->second.second;
      std::cout << "  " << name << "/threads:" << threads << " / BM_Echo/threads:" << threads << " = "
                << std::to_string(rate / echo).substr(0, 4) << "  (" << static_cast<long>(rate) << " / "
                << static_cast<long>(echo) << " calls/s)\n";
    }
  }

 private:
  std::map<std::pair<std::string, int64_t>, std::pair<double, int>> rates_;
  std::set<std::pair<std::string, int64_t>> means_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved by default; flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, {interleave, repetitions});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
