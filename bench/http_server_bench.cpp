// GET requests of a small reply over keep-alive loopback connections, one after the other on each
// connection, from 1 or 16 client threads at once: through the project's server, and through a
// minimal single-threaded Beast server as the baseline. items_per_second is the rate of all clients
// together.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Synchronous keep-alive client: one connection, one request after the other. Besides the rate, the
// counters give the CPU time per request of the whole process and of the clients (as the sum over
// the client threads); their difference is the server's.
void RunClient(benchmark::State& state, uint16_t port) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket.set_option(tcp::no_delay(true));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/hello", 11};
  req.set(bhttp::field::host, "127.0.0.1");
  beast::flat_buffer buffer;
  double process_start = 0, thread_start = 0;
  for (auto _ : state) {
    if (process_start == 0) {
      process_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      thread_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
    bhttp::write(socket, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    if (res.body() != kReply) throw std::runtime_error("unexpected reply");
    benchmark::DoNotOptimize(res);
  }
  double all = static_cast<double>(state.iterations()) * state.threads();
  double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  double client = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
  state.counters["process_us_per_req"] = state.thread_index() == 0 ? process * 1e6 / all : 0;
  state.counters["client_us_per_req"] = client * 1e6 / all;
  state.SetItemsProcessed(state.iterations());
}

// The server under test, made before the client threads start and dropped after they ended.
std::unique_ptr<server::Server> g_project;
std::unique_ptr<BeastHello> g_beast;

void StartProject(const benchmark::State& state) {
  server::Mux mux;
  mux.Handle("/hello", [](const server::Request&, server::ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(kReply);
  });
  server::Options options;
  options.io_threads = static_cast<int>(state.range(0));
  g_project = std::make_unique<server::Server>(mux, options);
  if (auto st = g_project->Start(); !st) throw std::runtime_error(st.error().Message());
}
void StopProject(const benchmark::State&) { g_project.reset(); }
void StartBeast(const benchmark::State&) { g_beast = std::make_unique<BeastHello>(); }
void StopBeast(const benchmark::State&) { g_beast.reset(); }

void BM_ProjectServer(benchmark::State& state) { RunClient(state, g_project->Port()); }
// Argument: Options::io_threads; threads: the clients.
BENCHMARK(BM_ProjectServer)->Setup(StartProject)->Teardown(StopProject)->Arg(1)->Arg(2)->Threads(1)->Threads(16)->UseRealTime();

void BM_BeastBaseline(benchmark::State& state) { RunClient(state, g_beast->Port()); }
BENCHMARK(BM_BeastBaseline)->Setup(StartBeast)->Teardown(StopBeast)->Threads(1)->Threads(16)->UseRealTime();


}  // namespace

BENCHMARK_MAIN();
