// Sequential GET requests of a small reply over one keep-alive loopback connection: through the
// project's server, and through a minimal single-threaded Beast server as the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "bench/process_usage.h"
#include "platform/http/server/mux.h"
#include "platform/http/server/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
namespace server = zt::platform::http::server;

constexpr std::string_view kReply = "hello, world\n";

// Minimal asynchronous Beast server: one I/O thread, keep-alive, a fixed reply.
class BeastHello {
 public:
  BeastHello() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    thread_ = std::jthread([this] { ioc_.run(); });
  }
  ~BeastHello() {
    ioc_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    void Read() {
      req = {};
      bhttp::async_read(socket, buffer, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return;
        self->Reply();
      });
    }
    void Reply() {
      res = {};
      res.result(bhttp::status::ok);
      res.version(req.version());
      res.set(bhttp::field::content_type, "text/plain");
      res.body() = std::string(kReply);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      bhttp::async_write(socket, res, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec) self->Read();
      });
    }
    tcp::socket socket;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    bhttp::response<bhttp::string_body> res;
  };

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<Session>(std::move(s))->Read();
      Accept();
    });
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::jthread thread_;
};

// Synchronous keep-alive client: one connection, one request after the other.
void RunClient(benchmark::State& state, uint16_t port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/hello", 11};
  req.set(bhttp::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  const zt::bench::UsageCounters usage(state);
  for (auto _ : state) {
    bhttp::write(socket, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    if (res.body() != kReply) throw std::runtime_error("unexpected reply");
    benchmark::DoNotOptimize(res);
  }
  usage.Report(state);
  state.SetItemsProcessed(state.iterations());
}

void BM_ProjectServer(benchmark::State& state) {
  server::Mux mux;
  mux.Handle("/hello", [](const server::Request&, server::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(kReply);
  });
  server::Options options;
  options.io_threads = static_cast<int>(state.range(0));
  server::Server srv(mux, options);
  if (auto st = srv.Start(); !st) {
    state.SkipWithError(st.error().Message().c_str());
    return;
  }
  RunClient(state, srv.Port());
}
// Argument: Options::io_threads.
BENCHMARK(BM_ProjectServer)->Arg(1)->Arg(2)->UseRealTime();

void BM_BeastBaseline(benchmark::State& state) {
  BeastHello srv;
  RunClient(state, srv.Port());
}
BENCHMARK(BM_BeastBaseline)->UseRealTime();

// The same echo server shared by 1 or 16 keep-alive clients (one connection per benchmark thread),
// beside the JSON-RPC benchmark's multi-client cases.
void BM_BeastBaselineShared(benchmark::State& state) {
  static BeastHello* srv = new BeastHello();
  RunClient(state, srv->Port());
}
BENCHMARK(BM_BeastBaselineShared)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
