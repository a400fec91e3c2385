// Starts the built zeltorsvc with a fixture tree under a private root (ZELTORSVC_ROOT) and checks
// what it prints, what it logs and how it ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http/client/client.h"
#include "platform/pg/pg.h"
#include "testing/capture/capture.h"
#include "testing/peers/peers.h"
#include "testing/pg/harness.h"
#include "testing/support/support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The daemon's login role and database in the test server (shared by the tests; made once).
void EnsureServiceDatabase() {
  auto cfg = zt::test::pg::ServerConfig();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  cfg->dbname = "postgres";
  auto pool = zt::platform::pg::Pool::Open(*cfg);
  ASSERT_TRUE(pool);
  auto ctx = zt::Context::Background();
  for (std::string_view stmt :
       {"DO $$ BEGIN CREATE ROLE zeltoruser LOGIN; EXCEPTION WHEN duplicate_object OR unique_violation THEN "
        "NULL; END $$"}) {
    auto r = pool->Exec(ctx, stmt);
    ASSERT_TRUE(r) << r.error().Message();
  }
  auto exists = pool->Query(ctx, "SELECT 1 FROM pg_database WHERE datname = 'CRVDB'");
  ASSERT_TRUE(exists);
  if (exists->size() == 0) {
    auto r = pool->Exec(ctx, "CREATE DATABASE \"CRVDB\" OWNER zeltoruser");
    // Another test may have made it at the same moment.
    ASSERT_TRUE(r || zt::platform::pg::SqlState(r.error()) == "42P04" ||
                zt::platform::pg::SqlState(r.error()) == "23505")
        << r.error().Message();
  }
}

// A loopback port nobody listens on right now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("zt-e2e-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    WriteFile(root_ / "etc/brannix/systemname_info.json", R"({"PNID":"crv.zeltor.test"})");
    WriteFile(root_ / "etc/brannix/zeltor/zeltorsvc.yaml",
              "logging:\n  level: debug\nclusterconfig:\n  minmasters: 1\n");
    WriteFile(root_ / "etc/brannix/zeltor/features.yaml", "zeltorfeatures:\n  ZELTOR_VMService: true\n");
    WriteFile(root_ / "etc/brannix/zeltor/zeltor_versions.yaml",
              "zeltor_versions:\n  - zeltor_version: 1.0.0\n    supported_k8s_versions:\n      - version: "
              "1.28.3\n");
    WriteFile(root_ / "storage/lifecycle/brannix-zeltor/holvanelet/holvane-zeltor-solution.json",
              R"({"nameSpec":{"name":"zeltor"},"versionSpec":{"version":"1.0.0"}})");
    fs::copy_file(ZT_RESOURCE_BUNDLE, root_ / "etc/brannix/zeltor/zeltorsvcResourceBundle.zip",
                  fs::copy_options::overwrite_existing);
    // The API metadata files the build writes, where BRANNIX_CFG_DIR points the daemon.
    fs::copy(ZT_API_METADATA_DIR, root_ / "etc/brannix/zeltor/metadata", fs::copy_options::recursive);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    peers_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Every local peer on one address, with their stub tools, CA bundle and storage account under the
  // root; the daemon's PNID and reverse-proxy port name that address.
  void StartPeers() {
    auto p = zt::test::peers::Peers::Start({.root = root_.string()});
    ASSERT_TRUE(p) << p.error().Message();
    peers_ = std::move(*p);
    const auto& s = peers_->State();
    WriteFile(root_ / "etc/brannix/systemname_info.json", "{\"PNID\":\"" + s.host + "\"}");
    WriteFile(root_ / "etc/brannix/zeltor/zeltorsvc.yaml", "logging:\n  level: debug\nrevproxyd_port: " +
                                                               std::to_string(s.port) +
                                                               "\nclusterconfig:\n  minmasters: 1\n");
  }

  std::vector<std::string> StandardArgs() const {
    return {"-configfile",
            (root_ / "etc/brannix/zeltor/zeltorsvc.yaml").string(),
            "-logfile",
            MainLog().string(),
            "-audit-logfile",
            (root_ / "var/log/zeltor/audit.log").string(),
            "-incident-logfile",
            (root_ / "var/log/zeltor/incident.log").string(),
            "-port",
            std::to_string(port_)};
  }
  fs::path MainLog() const { return root_ / "var/log/zeltor/zeltorsvc.log"; }

  void Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {ZELTORSVC_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
      argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; e++)
      env_s.emplace_back(*e);
    env_s.push_back("ZELTORSVC_ROOT=" + root_.string());
    env_s.push_back("BRANNIX_CFG_DIR=" + (root_ / "etc/brannix").string());
    env_s.insert(env_s.end(), extra_env_.begin(), extra_env_.end());
    std::vector<char*> envp;
    for (auto& e : env_s)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    fs::create_directories(root_ / "out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (root_ / "out/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, (root_ / "out/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  // Exit status, or -1 when it did not end in time.
  int WaitExit(std::chrono::seconds timeout = 30s) {
    int code = -1;
    zt::test::Eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          pid_ = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return code;
  }

  bool WaitForText(const fs::path& file, std::string_view text, std::chrono::seconds timeout = 30s) {
    return zt::test::Eventually([&] { return ReadFile(file).find(text) != std::string::npos; }, timeout);
  }

  std::string Stdout() const { return ReadFile(root_ / "out/stdout"); }
  std::string Stderr() const { return ReadFile(root_ / "out/stderr"); }

  fs::path root_;
  std::vector<std::string> extra_env_;  // NAME=value entries added to the daemon's environment
  int port_ = FreePort();
  pid_t pid_ = -1;
  std::unique_ptr<zt::test::peers::Peers> peers_;
};

TEST_F(Daemon, StartsAndShutsDownInOrderOnSigterm) {
  EnsureServiceDatabase();
  StartPeers();
  Start(StandardArgs());
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Initializing Zeltor Service. pid=")) << Stderr();
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(WaitExit(), 0) << Stderr();

  const std::string err = Stderr();
  EXPECT_NE(err.find("info  [cmd/daemon.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("Caught signal: terminated"), std::string::npos) << err;

  // The main log: one line per entry in the service's format; the shutdown's lines in order.
  const std::string log = ReadFile(MainLog());
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?Z (info|debug|warning|error) zeltor )"
                        R"(\[[^/\]]+/[^\]]+:\d+\] (\[[^\]]*\] )?.*)");
  std::istringstream lines(log);
  std::string l, last;
  int n = 0;
  while (std::getline(lines, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    // The trace of main ends after the last message, at debug level.
    if (l.find(" debug zeltor ") == std::string::npos) last = l;
    n++;
  }
  EXPECT_GE(n, 2);
  auto shutdown = log.find("] Initiating shutdown...");
  ASSERT_NE(shutdown, std::string::npos) << log;
  EXPECT_NE(last.find("info zeltor [cmd/daemon.cpp:"), std::string::npos) << last;
  EXPECT_NE(last.find("] Exiting the process"), std::string::npos) << last;

  // The first start made the service secret: 32 bytes, owner-only.
  const fs::path key = root_ / "etc/brannix/zeltor/keyForCryptography.dat";
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Daemon, ServesHealthBundleAndFileTrees) {
  EnsureServiceDatabase();
  StartPeers();
  WriteFile(root_ / "storage/core/brannix-zeltor/zeltoragent/cpvm.ovf", "<ovf/>");
  WriteFile(root_ / "storage/core/brannix-zeltor/zeltoragent/notes.txt", "no");
  WriteFile(root_ / "storage/core/brannix-zeltor/holvanelet/a/b.json", "{}");
  WriteFile(root_ / "etc/brannix/secret.json", "{\"secret\":1}");
  Start(StandardArgs());
  const std::string port = std::to_string(port_);
  ASSERT_TRUE(
      WaitForText(root_ / "out/stderr", "Listening for requests on address 127.0.0.1:" + port + "..."))
      << Stderr();
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Listening for requests on address [::1]:" + port + "..."));

  auto client = zt::platform::http::client::Client::Create({});
  ASSERT_TRUE(client) << client.error().Message();
  auto get = [&](const std::string& path) -> int {
    // The listener may still be binding right after its line: retry briefly on connection errors.
    for (int i = 0; i < 200; i++) {
      zt::platform::http::client::Request req;
      req.url = "http://127.0.0.1:" + port + path;
      auto r = client->Do(zt::Context::Background(), req);
      if (r) return r->status;
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  };
  EXPECT_EQ(get("/zeltor/health"), 200);
  EXPECT_EQ(get("/zeltor/other"), 404);
  EXPECT_EQ(get("/zeltoragent/cpvm.ovf"), 200);
  EXPECT_EQ(get("/zeltoragent/notes.txt"), 403);
  EXPECT_EQ(get("/zeltor/holvanelet/a/b.json"), 200);
  EXPECT_EQ(get("/zeltor/resourcebundle/zeltorsvcResourceBundle.zip"), 200);
  for (std::string bad : {"/zeltor/holvanelet/../../../etc/brannix/secret.json",
                          "/zeltor/holvanelet/%2e%2e/%2e%2e/%2e%2e/etc/brannix/secret.json"}) {
    // Refused outright, or redirected to the cleaned path outside the tree (never followed here).
    int st = get(bad);
    EXPECT_TRUE(st == 400 || st == 403 || st == 404 || st == 301) << bad << " -> " << st;
  }

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Stderr();
}

TEST_F(Daemon, SigintBehavesAsSigterm) {
  EnsureServiceDatabase();
  StartPeers();
  Start(StandardArgs());
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Initializing Zeltor Service."));
  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  ASSERT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_NE(Stderr().find("Caught signal: interrupt"), std::string::npos);
  EXPECT_TRUE(WaitForText(MainLog(), "Exiting the process", 1s));
}

TEST_F(Daemon, PushesTelemetryOnSigusr1) {
  EnsureServiceDatabase();
  auto cap = zt::test::capture::CaptureServer::Start();
  ASSERT_TRUE(cap) << cap.error().Message();
  const std::string url = (*cap)->URL() + "/analytics/telemetry/ph/api/hyper/send";
  extra_env_.push_back("ZELTORSVC_TELEMETRY_URL=" + url);
  fs::create_directories(root_ / "var/log/brannix/zeltor");
  StartPeers();
  Start(StandardArgs());
  // Signals are blocked once the banner is out; a SIGUSR1 before the push loop waits for it.
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Initializing Zeltor Service.")) << Stderr();
  ASSERT_EQ(::kill(pid_, SIGUSR1), 0);
  // The pushes of the two collectors; the start-up event goes to the same address on its own.
  const std::string zeltor_target = "/analytics/telemetry/ph/api/hyper/send?_c=SVC.1_0_U1&_i=";
  const std::string kelvo_target = "/analytics/telemetry/ph/api/hyper/send?_c=holvane.gcm.1_0_0&_i=";
  auto pushes = [&](const std::string& prefix) {
    std::vector<zt::test::capture::CapturedRequest> out;
    for (const auto& r : (*cap)->Requests()) {
      if (r.target.rfind(prefix, 0) == 0 && r.body.find(R"("@type":"zeltor_events")") == std::string::npos) {
        out.push_back(r);
      }
    }
    return out;
  };
  auto waitPushes = [&](std::size_t n) {
    for (std::size_t total = 1; total < 16; ++total) {
      if (!(*cap)->WaitFor(total, 30s)) return false;
      if (pushes(zeltor_target).size() >= n && pushes(kelvo_target).size() >= n) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitPushes(1)) << Stderr();
  const auto zeltor = pushes(zeltor_target).front();
  const auto kelvo = pushes(kelvo_target).front();
  // Each under the management server's instance id.
  EXPECT_GT(zeltor.target.size(), zeltor_target.size()) << zeltor.target;
  EXPECT_EQ(zeltor.content_type, "application/json");
  EXPECT_NE(zeltor.body.find(R"("@type":"zeltorsvc.version",)"), std::string::npos) << zeltor.body;
  EXPECT_NE(zeltor.body.find(R"("@type":"stats.db.update.duration")"), std::string::npos) << zeltor.body;
  EXPECT_NE(zeltor.body.find(R"({"@type":"memory.glibc.memstats",)"), std::string::npos) << zeltor.body;
  EXPECT_EQ(kelvo.body, "[]");
  const fs::path copy = root_ / "var/log/brannix/zeltor/zeltor-telemetry";
  EXPECT_EQ(ReadFile(copy), zeltor.body);
  EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A second signal, a second pair; the daemon still stops in order.
  ASSERT_EQ(::kill(pid_, SIGUSR1), 0);
  ASSERT_TRUE(waitPushes(2)) << Stderr();
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(WaitExit(), 0) << Stderr();
}

// The persistent client logs in to the simulator with a holder-of-key token of the token service
// (the simulator checks it against the token service's CA), the storage account is rotated into a
// new owner-only file, and no password reaches a log.
TEST_F(Daemon, LogsInToTheSimulatorWithATokenOfTheTokenService) {
  EnsureServiceDatabase();
  StartPeers();
  const auto& s = peers_->State();
  const fs::path account = s.storage_account_file;
  const std::string firstPassword = peers_->Accounts().Password(s.storage_account).value_or("");
  ASSERT_FALSE(firstPassword.empty());
  struct stat before{};
  ASSERT_EQ(::stat(account.c_str(), &before), 0);

  Start(StandardArgs());
  const std::string port = std::to_string(port_);
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Listening for requests on address 127.0.0.1:" + port + "...", 60s))
      << Stderr() << ReadFile(MainLog());

  // The listeners start only after the persistent client has logged in; its token came from the
  // token service for the extension's solution user.
  bool issued = false;
  for (const auto& r : peers_->STS().Requests()) issued = issued || r.subject == "corveld-extension@zeltor.test";
  EXPECT_TRUE(issued);
  // One token login reached the simulator through the one address, signed as the token service
  // vouches (the check the simulator made itself), and none was refused.
  int logins_by_token = 0;
  auto verifier = zt::platform::xmldsig::Verifier::New(peers_->TokenServiceCAPem());
  ASSERT_TRUE(verifier);
  for (const auto& call : peers_->REST().CallsTo("POST", "/sdk")) {
    if (call.body.find(":LoginByToken>") == std::string::npos && call.body.find("<LoginByToken") == std::string::npos)
      continue;
    logins_by_token++;
    auto a = verifier->VerifyRequest(call.body);
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_EQ(a->subject, "corveld-extension@zeltor.test");
    EXPECT_TRUE(a->holder_of_key);
  }
  EXPECT_EQ(logins_by_token, 1);
  EXPECT_EQ(ReadFile(root_ / "var/run/peers/crvsim.log").find("LoginByToken refused"), std::string::npos);
  const std::string log = ReadFile(MainLog());
  EXPECT_NE(log.find("Using trelx.version hash: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to login to crv"), std::string::npos) << log;
  auto logins = peers_->SignedLogins();
  EXPECT_NE(std::find(logins.begin(), logins.end(), "corveld-extension@zeltor.test"), logins.end())
      << "the REST session of the rotation is signed by the solution user";

  // The storage account: rotated at start, the new password in a new 0600 file.
  const std::string newPassword = peers_->Accounts().Password(s.storage_account).value_or("");
  EXPECT_NE(newPassword, firstPassword);
  std::string text = ReadFile(account);
  EXPECT_EQ(text.substr(0, text.find('\n')), s.storage_account);
  EXPECT_NE(text.find("\n" + newPassword + "\n"), std::string::npos);
  struct stat after{};
  ASSERT_EQ(::stat(account.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written to a new file and renamed into place";
  EXPECT_EQ(after.st_mode & 0777, 0600u);

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(WaitExit(), 0) << Stderr();
  EXPECT_TRUE(WaitForText(MainLog(), "Exiting the process", 1s));
  for (const fs::path& f : {MainLog(), root_ / "out/stderr", root_ / "out/stdout", root_ / "var/log/zeltor/audit.log",
                            root_ / "var/log/zeltor/incident.log"}) {
    const std::string t = ReadFile(f);
    EXPECT_EQ(t.find(firstPassword), std::string::npos) << f;
    EXPECT_EQ(t.find(newPassword), std::string::npos) << f;
    EXPECT_EQ(t.find(s.password), std::string::npos) << f;
    EXPECT_EQ(t.find("PRIVATE KEY"), std::string::npos) << f;
  }
}

TEST_F(Daemon, CommandLineTexts) {
  Start({});
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_EQ(Stdout(), "configfile option not specified\n");

  Start({"-port", "x"});
  EXPECT_EQ(WaitExit(), 2);
  EXPECT_NE(Stderr().find("invalid value \"x\" for flag -port: parse error"), std::string::npos) << Stderr();

  Start({"-h"});
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_NE(Stderr().find("Port on which RELLUM requests are served"), std::string::npos);
}

// Each configuration failure ends the start-up with its message on standard error and status 1.
TEST_F(Daemon, ConfigurationErrorTexts) {
  struct Case {
    std::string file, content, message;
  };
  const fs::path cfg = root_ / "etc/brannix/zeltor/zeltorsvc.yaml";
  const fs::path versions = root_ / "etc/brannix/zeltor/zeltor_versions.yaml";
  const Case cases[] = {
      {cfg.string(), "clusterconfig:\n  etcd_heartbeat_interval: 6s\n",
       "invalid etcd heartbeat interval 6s. Min allowed value is 1ms and max of 5s"},
      {cfg.string(), "logging:\n  level: loud\n", "Invalid log level loud"},
      {cfg.string(), "per_cluster_config_overrides:\n  domain-c8:\n    etcd_heartbeat_interval: 0s\n",
       "Invalid cluster domain-c8 config. Details: invalid etcd heartbeat interval 0s."},
      {versions.string(), "zeltor_versions: []\n", "Should have at least one zeltor version available."},
      {(root_ / "etc/brannix/systemname_info.json").string(), "{}",
       "Failed to read Corvel Primary Network ID (PNID) from "},
  };
  for (const auto& c : cases) {
    SetUp();
    WriteFile(c.file, c.content);
    Start(StandardArgs());
    EXPECT_EQ(WaitExit(), 1) << c.message;
    EXPECT_NE(Stderr().find(c.message), std::string::npos) << c.message << "\n" << Stderr();
  }
  SetUp();
  fs::remove(root_ / "etc/brannix/zeltor/zeltorsvcResourceBundle.zip");
  Start(StandardArgs());
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_NE(Stderr().find("Failed to load message catalog: "), std::string::npos) << Stderr();

  // A service secret file open to others refuses the start.
  SetUp();
  const fs::path key = root_ / "etc/brannix/zeltor/keyForCryptography.dat";
  WriteFile(key, std::string(32, 'k'));
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  Start(StandardArgs());
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_NE(ReadFile(MainLog()).find("Cannot load secret key from file: " + key.string() + " is open to group or others"),
            std::string::npos)
      << ReadFile(MainLog()) << Stderr();

  SetUp();
  fs::remove(root_ / "etc/brannix/zeltor/features.yaml");
  Start(StandardArgs());
  EXPECT_EQ(WaitExit(), 1);
  EXPECT_NE(Stderr().find("Failed to open " + (root_ / "etc/brannix/zeltor/features.yaml").string()),
            std::string::npos)
      << Stderr();
}

}  // namespace
