// JSON-RPC calls of a no-op operation through the project's HTTP server, the endpoint handler
// ("/zeltor": envelope, contexts, typed input, span, reply) and the local provider, from 1 and 16
// keep-alive clients. Compare with BM_BeastBaseline of http_server_bench (the bare echo server).
// The security filters go between the handler and the provider once they exist.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/server/mux.h"
#include "platform/http/server/server.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rpc/msg/handler.h"
#include "rellumrt/provider/introspection/test_service.h"
#include "rellumrt/provider/local/local.h"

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

// The framework writes every line it is given (it has no level filter); the run discards them.
class Quiet final : public rt::log::Logger {
 public:
  void Write(rt::log::Level, std::string_view) override {}
};

// One endpoint for the whole run, started on first use.
uint16_t EndpointPort() {
  static const auto* server = [] {
    rt::log::SetLogger(std::make_shared<Quiet>());
    auto svc = std::make_shared<rt::provider::testing::TestService>("bench.noop");
    svc->Op("noop", rt::provider::testing::StructDef("operation-input"), std::make_shared<rt::data::VoidDefinition>());
    auto local = rt::provider::local::NewLocalProvider("", false);
    if (!local || !(*local)->AddInterface(svc)) throw std::runtime_error("provider");
    hs::Mux mux;
    mux.Handle("/zeltor", rt::protocol::server::rpc::msg::AsHTTPHandler(rt::protocol::server::rpc::msg::NewJsonRpcHandler(*local)));
    auto* srv = new hs::Server(mux);
    if (!srv->Start()) throw std::runtime_error("start");
    return srv;
  }();
  return server->Port();
}

void BM_JsonRpcNoop(benchmark::State& state) {
  const uint16_t port = EndpointPort();
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::string_body> call{bhttp::verb::post, "/zeltor", 11};
  call.set(bhttp::field::host, "127.0.0.1");
  call.set(bhttp::field::content_type, "application/json");
  call.body() = std::string(kCall);
  call.prepare_payload();
  beast::flat_buffer buffer;
  for (auto _ : state) {
    bhttp::write(socket, call);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    if (res.body() != kReply) {
      state.SkipWithError(("unexpected reply " + res.body()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonRpcNoop)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
