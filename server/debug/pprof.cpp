#include "server/debug/pprof.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file/file.h"
#include "platform/http/server/server.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "server/logger/logger.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::debug {
namespace {

namespace http = platform::http::server;

struct ThreadInfo {
  int tid = 0;
  std::string name;
  char state = '?';
};

// The threads of this process from /proc/self/task, by id.
std::vector<ThreadInfo> ListThreads() {
  std::vector<ThreadInfo> threads;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ThreadInfo t;
    t.tid = std::atoi(e->d_name);
    // "<tid> (<comm>) <state> ...": the name may hold blanks and parentheses, so it ends at the last ')'.
    const std::string stat =
        platform::file::ReadFile(std::string("/proc/self/task/") + e->d_name + "/stat").value_or("");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;  // ended
    t.name = stat.substr(open + 1, close - open - 1);
    if (close + 2 < stat.size()) t.state = stat[close + 2];
    threads.push_back(std::move(t));
  }
  ::closedir(dir);
  std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.tid < b.tid; });
  return threads;
}

std::string_view StateText(char state) {
  switch (state) {
    case 'R':
      return "running";
    case 'S':
      return "sleeping";
    case 'D':
      return "disk sleep";
    case 'T':
      return "stopped";
    case 't':
      return "tracing stop";
    case 'Z':
      return "zombie";
    case 'X':
      return "dead";
    case 'I':
      return "idle";
    default:
      return "unknown";
  }
}

// A number of /proc/self/status ("VmRSS:  1234 kB" -> 1234), nullopt when absent.
std::optional<long long> StatusValue(const std::string& status, std::string_view key) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      return std::atoll(line.c_str() + key.size() + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> CommandLine() {
  std::vector<std::string> args;
  const std::string raw = platform::file::ReadFile("/proc/self/cmdline").value_or("");
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void WriteText(http::ResponseWriter& w, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  (void)w.Write(text);
}

void ServeThreads(const http::Request&, http::ResponseWriter& w) {
  const std::vector<ThreadInfo> threads = ListThreads();
  std::string out = "thread profile: total " + std::to_string(threads.size()) + "\n";
  for (const ThreadInfo& t : threads) {
    out +=
        std::to_string(t.tid) + " " + t.state + " (" + std::string(StateText(t.state)) + ") " + t.name + "\n";
  }
  WriteText(w, out);
}

void ServeCmdline(const http::Request&, http::ResponseWriter& w) {
  std::string out;
  for (const std::string& arg : CommandLine()) {
    if (!out.empty()) out += '\0';
    out += arg;
  }
  WriteText(w, out);
}

struct Page {
  const char* name;
  const char* description;
  http::Handler handler;
};

const std::vector<Page>& Pages() {
  static const std::vector<Page>* pages = new std::vector<Page>{
      {"cmdline", "The command line of the process, arguments separated by NUL bytes.", ServeCmdline},
      {"goroutine", "The threads of the process: id, state and name.", ServeThreads},
      {"threadcreate", "The threads of the process (as goroutine).", ServeThreads},
  };
  return *pages;
}

void ServeIndex(const http::Request& r, http::ResponseWriter& w) {
  const std::string_view prefix = "/debug/pprof/";
  const std::string_view name = std::string_view(r.path).substr(prefix.size());
  if (!name.empty()) {
    for (const Page& p : Pages()) {
      if (name == p.name) {
        p.handler(r, w);
        return;
      }
    }
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(404);
    (void)w.Write("Unknown profile\n");
    return;
  }
  std::string out = "/debug/pprof/\n\nThere is no sampling profiler in this process. Pages:\n\n";
  for (const Page& p : Pages()) {
    out += ::fmt::format("  /debug/pprof/{}\n      {}\n", p.name, p.description);
  }
  out += "  /debug/vars\n      Published variables as JSON: process figures, lock detector reports.\n";
  WriteText(w, out);
}

struct VarTable {
  platform::sync::Mutex mu{"debug vars"};
  std::map<std::string, std::function<std::string()>> vars;  // guarded by mu
};

VarTable& Vars() {
  static VarTable* table = [] {
    auto* t = new VarTable;
    t->vars["cmdline"] = [] { return nlohmann::json(CommandLine()).dump(); };
    t->vars["process"] = [] {
      const std::string status = platform::file::ReadFile("/proc/self/status").value_or("");
      nlohmann::json j = nlohmann::json::object();
      j["threads"] = StatusValue(status, "Threads").value_or(0);
      j["rss_bytes"] = StatusValue(status, "VmRSS").value_or(0) * 1024;
      j["vm_size_bytes"] = StatusValue(status, "VmSize").value_or(0) * 1024;
      return j.dump();
    };
    t->vars["lockdetector"] = [] {
      const platform::sync::DetectorCounters c = platform::sync::GetDetectorCounters();
      const platform::sync::DetectorOptions o = platform::sync::GetDetectorOptions();
      nlohmann::json j = nlohmann::json::object();
      j["lock_wait_reports"] = c.lock_wait_reports;
      j["lock_order_reports"] = c.lock_order_reports;
      j["recursive_lock_reports"] = c.recursive_lock_reports;
      j["enabled"] = !o.disable;
      j["lock_order_detection"] = !o.disable && !o.disable_lock_order_detection;
      j["deadlock_timeout_seconds"] = std::chrono::duration<double>(o.deadlock_timeout).count();
      return j.dump();
    };
    return t;
  }();
  return *table;
}

void ServeVars(const http::Request&, http::ResponseWriter& w) {
  std::vector<std::pair<std::string, std::function<std::string()>>> vars;
  {
    std::lock_guard lock(Vars().mu);
    vars.assign(Vars().vars.begin(), Vars().vars.end());
  }
  // Values are computed outside the table's lock: they may take locks of their own.
  std::string out = "{\n";
  bool first = true;
  for (const auto& [name, value] : vars) {
    if (!first) out += ",\n";
    first = false;
    out += nlohmann::json(name).dump() + ": " + value();
  }
  out += "\n}\n";
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  (void)w.Write(out);
}

}  // namespace

struct DebugListener::Impl {
  pkg::logger::Logger log;
  std::unique_ptr<http::Server> server;  // null when it could not start
  std::string address;
  int port = 0;
  std::atomic<bool> stopping{false};
  // Its one task logs the end of serving. After server: joined before the server goes away.
  platform::task::TaskGroup watcher{platform::context::Context::Background()};
};

DebugListener::DebugListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DebugListener::~DebugListener() {
  Stop();
}

std::string DebugListener::Address() const {
  return impl_->address;
}
int DebugListener::Port() const {
  return impl_->port;
}

bool DebugListener::Serving() const {
  return impl_->server != nullptr && !impl_->server->Done().IsDone();
}

void DebugListener::Stop() {
  if (impl_->server == nullptr) return;
  impl_->stopping = true;
  impl_->server->Close();
  impl_->watcher.Wait();
}

std::unique_ptr<DebugListener> StartDebugListener(int port, pkg::logger::Logger log) {
  auto impl = std::make_unique<DebugListener::Impl>();
  impl->log = log;
  const std::string address = ::fmt::format("127.0.0.1:{}", port);
  log.Infof("starting pprof at %s", address);
  http::Options options;
  options.addresses = {address};
  auto server = std::make_unique<http::Server>(DefaultServeMux(), std::move(options));
  if (Status started = server->Start(); !started) {
    log.Infof("%v", started.error());
    return std::unique_ptr<DebugListener>(new DebugListener(std::move(impl)));
  }
  impl->address = server->Addresses().at(0);
  impl->port = server->Port();
  impl->server = std::move(server);
  DebugListener::Impl* raw = impl.get();
  impl->watcher.Go("pprof-watch", [raw](const platform::context::Context&) {
    Status served = raw->server->Wait();
    if (!served && !raw->stopping) raw->log.Infof("%v", served.error());
  });
  return std::unique_ptr<DebugListener>(new DebugListener(std::move(impl)));
}

std::unique_ptr<DebugListener> startPprof() {
  return StartDebugListener(pprofPort, logger::StdLog());
}

std::unique_ptr<DebugListener> EnableDebug() {
  if (!serviceconfig::GetServiceConfig().EnableDebug) return nullptr;
  return startPprof();
}

http::Mux& DefaultServeMux() {
  static http::Mux* mux = [] {
    auto* m = new http::Mux;
    m->Handle("/debug/pprof/", ServeIndex);
    m->Handle("/debug/vars", ServeVars);
    return m;
  }();
  return *mux;
}

Status PublishVar(std::string name, std::function<std::string()> value) {
  VarTable& table = Vars();
  std::lock_guard lock(table.mu);
  if (table.vars.contains(name))
    return platform::errors::Fail(platform::errors::New("Reuse of exported var name: " + name));
  table.vars.emplace(std::move(name), std::move(value));
  return {};
}

}  // namespace zt::server::debug
