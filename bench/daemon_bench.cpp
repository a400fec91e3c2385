// The running daemon under load: zeltorsvc started with its local peers the way the e2e tests start it
// (fixture tree under a private root, PostgreSQL from PGHOST/PGPORT, every peer on one loopback
// address), a session made from a bearer token of the peers' token service, then "session get" over
// JSON-RPC (POST /zeltor, the whole security chain) and GET /zeltor/health (the same server with a
// trivial handler: the anchor) from 1 and 16 keep-alive clients. The runs are interleaved, round after
// round (health and session get for each client count in turn), and summed per line; the table gives
// the calls per second, session get against health, the daemon's CPU time per call (utime + stime of
// /proc/PID/stat over the run, divided by the calls) and its system calls per call (counted apart from
// the timed rounds, for a fixed number of calls, by perf's raw_syscalls:sys_enter tracepoint on the
// daemon's threads).
//
//   PGHOST=... PGPORT=... daemon_bench [-level info|debug] [-rounds 3] [-duration 2s] [-clients 1,16]
//                                      [-syscall-calls 20000] [-daemon path/to/zeltorsvc]
//
// The daemon inherits the CPU affinity: under "taskset -c 4,5" it runs (and sizes its event loops)
// on two cores, clients and peers beside it.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "testing/daemonroot/daemon_root.h"
#include "platform/flags/flags.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/pg/pg.h"
#include "testing/peers/peers.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace json = zt::platform::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "daemon_bench: " << what << "\n";
  std::exit(1);
}

using zt::test::daemonroot::FreePort;
using zt::test::daemonroot::ReadFile;
using zt::test::daemonroot::WriteFile;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const fs::path& out,
            const fs::path& err) {
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; e++) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die("spawn " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid));
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) Die("no /proc/PID/stat for the daemon");
  std::istringstream in(stat.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One call of the load: a request written whole, its reply read and checked.
struct Call {
  std::string name;
  bhttp::request<bhttp::string_body> request;
  std::string expect;  // in every reply body
};

// A keep-alive connection to the daemon.
class Client {
 public:
  explicit Client(int port) : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    socket_.set_option(tcp::no_delay(true));
  }
  // The reply body; dies on a failure.
  std::string Do(const Call& call) {
    boost::beast::error_code ec;
    bhttp::write(socket_, call.request, ec);
    bhttp::response<bhttp::string_body> res;
    if (!ec) bhttp::read(socket_, buffer_, res, ec);
    if (ec) Die(call.name + ": " + ec.message());
    if (res.result_int() != 200 || res.body().find(call.expect) == std::string::npos) {
      Die(fmt::format("{}: status {}: {}", call.name, res.result_int(), res.body()));
    }
    return std::move(res.body());
  }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

Call Post(std::string name, std::string body, std::string expect) {
  Call c{std::move(name), {bhttp::verb::post, "/zeltor", 11}, std::move(expect)};
  c.request.set(bhttp::field::host, "127.0.0.1");
  c.request.set(bhttp::field::content_type, "application/json");
  c.request.body() = std::move(body);
  c.request.prepare_payload();
  return c;
}

Call Get(std::string name, std::string target, std::string expect) {
  Call c{std::move(name), {bhttp::verb::get, target, 11}, std::move(expect)};
  c.request.set(bhttp::field::host, "127.0.0.1");
  return c;
}

std::string Quote(std::string_view s) { return json::Encode(json::Value(std::string(s))); }

std::string Invoke(std::string_view service, std::string_view op, std::string_view security_ctx) {
  return R"({"jsonrpc":"2.0","method":"invoke","id":1,"params":{"serviceId":)" + Quote(service) +
         R"(,"operationId":)" + Quote(op) + R"(,"ctx":{"appCtx":{},"securityCtx":)" + std::string(security_ctx) +
         R"(},"input":{"STRUCTURE":{"operation-input":{}}}}})";
}

// Calls from `clients` connections at once, each one after the other: the calls made in total.
// With a duration, until it has passed; otherwise `count` calls split over the clients.
struct Load {
  uint64_t calls = 0;
  double seconds = 0;
};

template <class Window>
Load RunLoad(int port, const Call& call, int clients, std::chrono::nanoseconds duration, uint64_t count,
             Window&& window) {
  std::vector<std::unique_ptr<Client>> conns;
  for (int i = 0; i < clients; i++) conns.push_back(std::make_unique<Client>(port));
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> ready{0};
  std::atomic<uint64_t> calls{0};
  std::vector<std::jthread> threads;
  const uint64_t per_client = count / static_cast<uint64_t>(clients);
  for (int i = 0; i < clients; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      uint64_t n = 0;
      while (duration > 0ns ? !stop.load(std::memory_order_relaxed) : n < per_client) {
        (void)conns[i]->Do(call);
        n++;
      }
      calls += n;
    });
  }
  while (ready.load() < clients) std::this_thread::yield();
  Load out;
  window([&] {
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    if (duration > 0ns) {
      std::this_thread::sleep_for(duration);  // the measured window itself
      stop = true;
    }
    threads.clear();  // joins
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  out.calls = calls.load();
  return out;
}

// perf stat on the daemon's threads, its events switched on and off through control FIFOs, so that
// exactly the calls in between are counted.
class SyscallCounter {
 public:
  SyscallCounter(pid_t daemon, const fs::path& dir) : dir_(dir) {
    const fs::path ctl = dir / "perf.ctl", ack = dir / "perf.ack";
    fs::remove(ctl);
    fs::remove(ack);
    if (::mkfifo(ctl.c_str(), 0600) != 0 || ::mkfifo(ack.c_str(), 0600) != 0) return;
    // O_RDWR: opening does not wait for perf, and a perf that never starts only leaves the ack unread.
    ctl_ = ::open(ctl.c_str(), O_RDWR | O_CLOEXEC);
    ack_ = ::open(ack.c_str(), O_RDWR | O_CLOEXEC);
    if (ctl_ < 0 || ack_ < 0 || !fs::exists("/usr/bin/perf")) return;
    pid_ = Spawn({"/usr/bin/perf", "stat", "-e", "raw_syscalls:sys_enter", "-x,", "-o", (dir / "perf.out").string(),
                  "-D", "-1", "--control", "fifo:" + ctl.string() + "," + ack.string(), "-p", std::to_string(daemon)},
                 {}, dir / "perf.stdout", dir / "perf.stderr");
  }
  ~SyscallCounter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (ctl_ >= 0) ::close(ctl_);
    if (ack_ >= 0) ::close(ack_);
  }
  bool Enable() { return Command("enable\n"); }
  bool Disable() { return Command("disable\n"); }
  // Ends perf; the system calls counted while enabled, or -1.
  double Finish() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::istringstream in(ReadFile(dir_ / "perf.out"));
    for (std::string line; std::getline(in, line);) {
      auto at = line.find(",,raw_syscalls:sys_enter");
      if (at != std::string::npos && at > 0 && std::isdigit(static_cast<unsigned char>(line[0]))) {
        return std::stod(line.substr(0, at));
      }
    }
    return -1;
  }

 private:
  bool Command(std::string_view cmd) {
    if (pid_ <= 0 || ::write(ctl_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return false;
    pollfd p{ack_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return false;
    char buf[16];
    return ::read(ack_, buf, sizeof buf) > 0;
  }

  fs::path dir_;
  int ctl_ = -1;
  int ack_ = -1;
  pid_t pid_ = -1;
};

struct Line {
  uint64_t calls = 0;
  double seconds = 0;
  double cpu = 0;
  double syscalls = -1;
};

}  // namespace

int main(int argc, char** argv) {
  zt::platform::flags::FlagSet flags("daemon_bench");
  std::string* daemon = flags.String("daemon", ZELTORSVC_BINARY, "the zeltorsvc `program` to start");
  std::string* level = flags.String("level", "info", "the daemon's logging `level` (info, debug)");
  int64_t* rounds = flags.Int("rounds", 3, "interleaved `rounds` of every line");
  auto* duration = flags.Duration("duration", 2s, "the length of one timed run");
  std::string* clients_flag = flags.String("clients", "1,16", "client `counts`, comma-separated");
  int64_t* syscall_calls = flags.Int("syscall-calls", 20000, "calls per line while system calls are counted (0: skip)");
  flags.ParseOrExit(argc, argv);
  std::vector<int> client_counts;
  for (std::stringstream in(*clients_flag); in.good();) {
    std::string item;
    std::getline(in, item, ',');
    if (!item.empty()) client_counts.push_back(std::stoi(item));
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ::sched_getaffinity(0, sizeof cpus, &cpus);

  if (auto st = zt::test::daemonroot::PrepareServiceDatabase(); !st) Die("postgres: " + st.error().Message());
  const fs::path root = fs::temp_directory_path() / ("zt-daemon-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  zt::test::daemonroot::WriteDaemonRoot(root, ZT_RESOURCE_BUNDLE, ZT_API_METADATA_DIR);

  auto peers = zt::test::peers::Peers::Start({.root = root.string()});
  if (!peers) Die("peers: " + peers.error().Message());
  const auto& state = (*peers)->State();
  const fs::path state_file = root / "var/run/peers.json";
  fs::create_directories(state_file.parent_path());
  if (auto st = (*peers)->WriteStateFile(state_file.string()); !st) Die(st.error().Message());
  WriteFile(root / "etc/brannix/systemname_info.json", "{\"PNID\":\"" + state.host + "\"}");
  WriteFile(root / "etc/brannix/zeltor/zeltorsvc.yaml", "logging:\n  level: " + *level + "\nrevproxyd_port: " +
                                                           std::to_string(state.port) +
                                                           "\nclusterconfig:\n  minmasters: 1\n");

  const int port = FreePort();
  fs::create_directories(root / "out");
  const pid_t pid = Spawn(
      {*daemon, "-configfile", (root / "etc/brannix/zeltor/zeltorsvc.yaml").string(), "-logfile",
       (root / "var/log/zeltor/zeltorsvc.log").string(), "-audit-logfile", (root / "var/log/zeltor/audit.log").string(),
       "-incident-logfile", (root / "var/log/zeltor/incident.log").string(), "-port", std::to_string(port)},
      {"ZELTORSVC_ROOT=" + root.string(), "BRANNIX_CFG_DIR=" + (root / "etc/brannix").string()}, root / "out/stdout",
      root / "out/stderr");
  auto stop_daemon = [&] {
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!zt::test::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  };
  const std::string listening = "Listening for requests on address 127.0.0.1:" + std::to_string(port) + "...";
  if (!zt::test::Eventually([&] { return ReadFile(root / "out/stderr").find(listening) != std::string::npos; }, 90s)) {
    ::kill(pid, SIGKILL);
    Die("the daemon did not start listening: " + ReadFile(root / "out/stderr"));
  }
  const Call health = Get("health", "/zeltor/health", "");
  if (!zt::test::Eventually([&] {
        try {
          Client(port).Do(health);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      })) {
    Die("no answer from /zeltor/health");
  }

  // A session from a bearer token of the peers' token service.
  std::string token;
  {
    const std::string cmd = std::string(ZT_BEARER_TOKEN_BINARY) + " -json -state-file " + state_file.string();
    FILE* f = ::popen(cmd.c_str(), "r");
    if (f == nullptr) Die("zt-bearer-token");
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) token.append(buf, n);
    if (::pclose(f) != 0) Die("zt-bearer-token: " + token);
    auto v = json::Parse(token);
    if (!v || !v->GetString()) Die("zt-bearer-token: " + token);
    token = *v->GetString();
  }
  constexpr std::string_view kSession = "example.brannix.omnex.session";
  const std::string created =
      Client(port).Do(Post("session create",
                           Invoke(kSession, "create",
                                  R"({"schemeId":"example.brannix.rellum.std.security.saml_bearer_token","samlToken":)" +
                                      Quote(token) + "}"),
                           "SECRET"));
  auto reply = json::Parse(created);
  const json::Value* secret = nullptr;
  if (reply && reply->IsObject()) {
    const json::Value* v = &*reply;
    for (const char* k : {"result", "output", "SECRET"}) v = v && v->IsObject() ? v->Find(k) : nullptr;
    secret = v;
  }
  if (secret == nullptr || !secret->GetString()) Die("session create: " + created);
  const Call session_get =
      Post("session get",
           Invoke(kSession, "get",
                  R"({"schemeId":"example.brannix.rellum.std.security.session_id","sessionId":)" +
                      Quote(*secret->GetString()) + "}"),
           "example.brannix.omnex.session.info");

  const std::vector<const Call*> calls = {&health, &session_get};
  for (const Call* c : calls) RunLoad(port, *c, 4, 0ns, 2000, [](auto run) { run(); });  // warm-up

  std::map<std::pair<int, std::string>, Line> lines;
  for (int64_t r = 0; r < *rounds; r++) {
    for (int clients : client_counts) {
      for (const Call* c : calls) {
        double cpu = 0;
        Load l = RunLoad(port, *c, clients, *duration, 0, [&](auto run) {
          const double before = ProcessCpuSeconds(pid);
          run();
          cpu = ProcessCpuSeconds(pid) - before;
        });
        Line& line = lines[{clients, c->name}];
        line.calls += l.calls;
        line.seconds += l.seconds;
        line.cpu += cpu;
      }
    }
  }
  bool perf_ok = *syscall_calls > 0;
  if (perf_ok) {
    for (int clients : client_counts) {
      for (const Call* c : calls) {
        SyscallCounter counter(pid, root);
        Load l = RunLoad(port, *c, clients, 0ns, static_cast<uint64_t>(*syscall_calls), [&](auto run) {
          perf_ok = counter.Enable() && perf_ok;
          run();
          perf_ok = counter.Disable() && perf_ok;
        });
        const double n = counter.Finish();
        if (n < 0) perf_ok = false;
        if (perf_ok && l.calls > 0) lines[{clients, c->name}].syscalls = n / static_cast<double>(l.calls);
      }
    }
  }
  stop_daemon();
  peers->reset();
  fs::remove_all(root);

  std::cout << fmt::format(
      "daemon_bench: {} (logging level {}), {} cores allowed (sched_getaffinity), {} interleaved rounds of {}s\n",
      *daemon, *level, CPU_COUNT(&cpus), *rounds, std::chrono::duration<double>(*duration).count());
  std::cout << fmt::format("{:>7}  {:<12} {:>10} {:>14} {:>16} {:>14}\n", "clients", "call", "calls/s",
                           "session/health", "daemon cpu us/call", "syscalls/call");
  for (int clients : client_counts) {
    const Line& h = lines[{clients, "health"}];
    for (const Call* c : calls) {
      const Line& line = lines[{clients, c->name}];
      const double rate = line.seconds > 0 ? static_cast<double>(line.calls) / line.seconds : 0;
      const double health_rate = h.seconds > 0 ? static_cast<double>(h.calls) / h.seconds : 0;
      const std::string ratio = c == &session_get && health_rate > 0 ? fmt::format("{:.2f}", rate / health_rate) : "";
      const std::string sys = line.syscalls >= 0 ? fmt::format("{:.1f}", line.syscalls) : "n/a";
      std::cout << fmt::format("{:>7}  {:<12} {:>10.0f} {:>14} {:>18.1f} {:>14}\n", clients, c->name, rate, ratio,
                               line.calls > 0 ? line.cpu * 1e6 / static_cast<double>(line.calls) : 0.0, sys);
    }
  }
  if (*syscall_calls <= 0) {
    std::cout << "system calls: not counted (-syscall-calls 0)\n";
  } else if (perf_ok) {
    std::cout << fmt::format("system calls: perf stat -e raw_syscalls:sys_enter -p <daemon> (its threads at attach), "
                             "{} calls per line, apart from the timed rounds\n",
                             *syscall_calls);
  } else {
    std::cout << "system calls: not counted (perf missing or refused)\n";
  }
  return 0;
}
