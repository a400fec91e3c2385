#include "testing/cpvmemu/etcd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <set>

#include <fmt/format.h>

#include "platform/file/file.h"
#include "platform/strings/numbers.h"
#include "platform/strings/strings.h"
#include "platform/task/task.h"

namespace zt::test::cpvmemu {

namespace errors = ::zt::platform::errors;

namespace fs = std::filesystem;
namespace proc = platform::proc;
using namespace std::chrono_literals;

namespace {
// Runs of etcdctl see only the v3 API switch and a plain path.
proc::Options EtcdctlEnv() {
  proc::Options o;
  o.env = std::vector<std::string>{"ETCDCTL_API=3", "PATH=/usr/bin:/bin"};
  return o;
}
}  // namespace

int FreePort(const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    ::close(fd);
    return 0;
  }
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool PortFree(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

uint64_t InitialMemberID(std::vector<std::string> peer_urls, std::string_view cluster_token) {
  std::sort(peer_urls.begin(), peer_urls.end());
  std::string b;
  for (const auto& u : peer_urls) b += u;
  b += cluster_token;
  unsigned char sum[SHA_DIGEST_LENGTH];
  ::SHA1(reinterpret_cast<const unsigned char*>(b.data()), b.size(), sum);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | sum[i];
  return id;
}

std::string TokenForHighMemberID(std::string_view peer_url, std::string_view base) {
  for (int n = 0;; ++n) {
    std::string token = fmt::format("{}-{}", base, n);
    if (InitialMemberID({std::string(peer_url)}, token) >> 63) return token;
  }
}

Status CheckEtcdctlArgs(const std::vector<std::string>& args) {
  auto refuse = [&] {
    return errors::Fail(errors::New(fmt::format(
        "etcdctl: only \"member list|add|remove\" and \"endpoint health|status\" are served here, not \"{}\"",
        platform::strings::Join(args, " "))));
  };
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-w" || a == "--write-out") {
      if (i + 1 >= args.size()) return refuse();
      const std::string& f = args[++i];
      if (f != "json" && f != "table" && f != "simple") return refuse();
      continue;
    }
    if (a.starts_with("--write-out=") || a.starts_with("-w=")) {
      std::string f = a.substr(a.find('=') + 1);
      if (f != "json" && f != "table" && f != "simple") return refuse();
      continue;
    }
    words.push_back(a);
  }
  if (words.size() < 2) return refuse();
  const std::string cmd = words[0] + " " + words[1];
  if ((cmd == "member list" || cmd == "endpoint health" || cmd == "endpoint status") && words.size() == 2) return {};
  if (cmd == "member remove" && words.size() == 3 && !words[2].empty() &&
      words[2].find_first_not_of("0123456789abcdef") == std::string::npos)
    return {};
  if (cmd == "member add" && words.size() == 4 && !words[2].starts_with("-") &&
      words[3].starts_with("--peer-urls=http://"))
    return {};
  return refuse();
}

Result<std::unique_ptr<EtcdMember>> EtcdMember::Start(const Context& ctx, EtcdMemberOptions opts) {
  if (opts.name.empty() || opts.host.empty() || opts.data_dir.empty())
    return errors::Fail(errors::New("etcd member: name, host and data folder are needed"));
  std::error_code ec;
  const bool resume = fs::exists(fs::path(opts.data_dir) / "member", ec);
  fs::create_directories(opts.data_dir, ec);
  if (ec) return errors::Failf("etcd member: {}: {}", opts.data_dir, ec.message());
  fs::permissions(opts.data_dir, fs::perms::owner_all, ec);

  // A resumed member keeps its ports: they are part of its identity in the cluster.
  const fs::path portsFile = fs::path(opts.data_dir) / "ports";
  int clientPort = 0, peerPort = 0;
  if (resume) {
    if (auto text = platform::file::ReadFile(portsFile.string())) {
      auto words = platform::strings::Split(platform::strings::TrimSpace(*text), ' ');
      if (words.size() == 2) {
        clientPort = static_cast<int>(platform::strings::ParseUint(words[0], 10, 16).value_or(0));
        peerPort = static_cast<int>(platform::strings::ParseUint(words[1], 10, 16).value_or(0));
      }
    }
  }
  if (clientPort == 0 || peerPort == 0) {
    clientPort = FreePort(opts.host);
    peerPort = FreePort(opts.host);
    if (clientPort == 0 || peerPort == 0 || clientPort == peerPort)
      return errors::Failf("etcd member: no free ports on {}", opts.host);
    if (Status st = platform::file::WriteFileAtomic(portsFile.string(), fmt::format("{} {}\n", clientPort, peerPort), 0600);
        !st)
      return std::unexpected(st.error());
  }
  std::string clientURL = fmt::format("http://{}:{}", opts.host, clientPort);
  std::string peerURL = fmt::format("http://{}:{}", opts.host, peerPort);
  if (opts.cluster_token.empty()) opts.cluster_token = TokenForHighMemberID(peerURL, "zeltor-cpvm");
  std::unique_ptr<EtcdMember> m(new EtcdMember(std::move(opts), clientURL, peerURL));
  const EtcdMemberOptions& o = m->opts_;

  std::string initialCluster = fmt::format("{}={}", o.name, peerURL);
  std::string state = "new";
  if (!resume && !o.join_endpoint.empty()) {
    // Join: announce the member through a running one, then start with the cluster it answers.
    auto add = proc::Run(ctx, {o.etcdctl, "--endpoints=" + o.join_endpoint, "--command-timeout=10s", "member", "add",
                               o.name, "--peer-urls=" + peerURL},
                         EtcdctlEnv());
    if (!add) return errors::Fail(errors::Wrap(add.error(), "etcd member add"));
    if (!add->Success())
      return errors::Failf("etcd member add {}: {}: {}", o.name, add->Describe(), add->err);
    const std::string key = "ETCD_INITIAL_CLUSTER=\"";
    auto at = add->out.find(key);
    if (at == std::string::npos) return errors::Failf("etcd member add {}: no initial cluster in {}", o.name, add->out);
    at += key.size();
    initialCluster = add->out.substr(at, add->out.find('"', at) - at);
    state = "existing";
  }
  std::vector<std::string> argv = {o.etcd,
                                   "--name=" + o.name,
                                   "--data-dir=" + o.data_dir,
                                   "--listen-client-urls=" + clientURL,
                                   "--advertise-client-urls=" + clientURL,
                                   "--listen-peer-urls=" + peerURL,
                                   "--initial-advertise-peer-urls=" + peerURL,
                                   "--initial-cluster=" + initialCluster,
                                   "--initial-cluster-state=" + state,
                                   "--initial-cluster-token=" + o.cluster_token,
                                   "--heartbeat-interval=50",
                                   "--election-timeout=500",
                                   "--log-outputs=stderr"};
  auto p = proc::Start(argv, proc::StartOptions{.stdout_path = o.data_dir + "/etcd.log",
                                                .stderr_path = o.data_dir + "/etcd.log",
                                                .env = std::vector<std::string>{"PATH=/usr/bin:/bin"}});
  if (!p) return errors::Fail(errors::Wrap(p.error(), "etcd member"));
  m->proc_.emplace(std::move(*p));
  ZT_CHECK(m->waitHealthy(ctx));
  return m;
}

Status EtcdMember::waitHealthy(const Context& ctx) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto ended = proc_->TryWait()) {
      proc_.reset();
      return errors::Failf("etcd member {} ended at start ({}); its log is {}/etcd.log", opts_.name, ended->Describe(),
                           opts_.data_dir);
    }
    auto r = Etcdctl(ctx, {"endpoint", "health"});
    if (r && r->Success()) return {};
    last = r ? r->err : r.error().Message();
    if (!platform::task::Sleep(ctx, 100ms)) return errors::Fail(errors::New("etcd member: start cancelled"));
  }
  return errors::Failf("etcd member {} not healthy after 30 s: {}", opts_.name, last);
}

bool EtcdMember::Running() { return proc_.has_value() && !proc_->TryWait().has_value(); }

Result<proc::Outcome> EtcdMember::Etcdctl(const Context& ctx, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {opts_.etcdctl, "--endpoints=" + client_url_, "--command-timeout=10s"};
  argv.insert(argv.end(), args.begin(), args.end());
  return proc::Run(ctx, argv, EtcdctlEnv());
}

EtcdMember::~EtcdMember() {
  if (!proc_) return;
  if (proc_->TryWait()) return;
  (void)proc_->Signal(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (proc_->TryWait()) return;
    std::this_thread::sleep_for(20ms);
  }
  // The Process kills what is left when it goes.
}

}  // namespace zt::test::cpvmemu
