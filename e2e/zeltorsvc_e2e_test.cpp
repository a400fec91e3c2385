// Starts the built zeltorsvc with a fixture tree under a private root (ZELTORSVC_ROOT) and checks
// what it prints, what it logs and how it ends.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace {

using namespace zt::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(Daemon, StartsAndShutsDownInOrderOnSigterm) {
  EnsureServiceDatabase();
  StartPeers();
  Start(StandardArgs());
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Initializing Zeltor Service. pid=")) << Stderr();
  // Started in full (a signal earlier would end the start-up where it is).
  ASSERT_TRUE(WaitForText(root_ / "out/stderr",
                          "Listening for requests on address 127.0.0.1:" + std::to_string(port_) + "...", 60s))
      << Stderr();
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
      req.timeout = 10s;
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

// With the management server down the persistent client retries its login every 2 seconds; a
// SIGTERM ends that start-up: status 0 within the shutdown's 25 seconds, "Exiting the process" last,
// no listener opened.
TEST_F(Daemon, SigtermDuringTheLoginRetryEndsTheStartUp) {
  EnsureServiceDatabase();
  StartPeers();
  peers_->REST().Fail("", "/sdk", zt::test::restfake::Status(503));
  Start(StandardArgs());
  ASSERT_TRUE(zt::test::Eventually(
      [&] { return (Stderr() + ReadFile(MainLog())).find("Failed to login to crv. Err: ") != std::string::npos; }, 60s))
      << Stderr() << ReadFile(MainLog());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(WaitExit(25s), 0) << Stderr() << ReadFile(MainLog());

  EXPECT_NE(Stderr().find("Caught signal: terminated"), std::string::npos) << Stderr();
  const std::string log = ReadFile(MainLog());
  std::istringstream lines(log);
  std::string l, last;
  while (std::getline(lines, l))
    if (l.find(" debug zeltor ") == std::string::npos) last = l;
  EXPECT_NE(log.find("] Initiating shutdown..."), std::string::npos) << log;
  EXPECT_NE(last.find("] Exiting the process"), std::string::npos) << last;
  EXPECT_EQ((Stderr() + log).find("Listening for requests"), std::string::npos);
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

// Metrics enabled for the cloud service only: the daemon asks the peers' identity service for the
// deployment type (with the extension's REST client, once) and, told "CLOUD", registers the
// zeltor_* metrics at start-up and the up-time counter once it serves.
TEST_F(Daemon, EnablesThePrometheusMetricsForTheDeploymentTypeOfThePeers) {
  EnsureServiceDatabase();
  StartPeers();
  peers_->Trust().SetDeploymentType("CLOUD");
  const fs::path cfg = root_ / "etc/brannix/zeltor/zeltorsvc.yaml";
  WriteFile(cfg, ReadFile(cfg) + "prometheus_config:\n  is_cloud_supported: true\n  is_onprem_supported: false\n");

  Start(StandardArgs());
  ASSERT_TRUE(WaitForText(root_ / "out/stderr", "Listening for requests on address 127.0.0.1:" + std::to_string(port_) +
                                                    "...", 60s))
      << Stderr() << ReadFile(MainLog());
  ASSERT_TRUE(WaitForText(MainLog(), "Created new Counter Function zeltor_service_up_time", 20s)) << ReadFile(MainLog());
  const std::string log = ReadFile(MainLog());
  EXPECT_EQ(log.find("Error validating if CRV is running on cloud"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error getting REST client"), std::string::npos) << log;
  EXPECT_NE(log.find("Generation of ZELTOR service prometheus metrics is supported"), std::string::npos) << log;
  EXPECT_NE(log.find("prometheus metrics init"), std::string::npos) << log;
  for (std::string_view family : {"counter vector zeltor_cluster_enablement ", "counter vector zeltor_cluster_disablement ",
                                  "counter vector zeltor_cluster_upgrade ", "histogram zeltor_cluster_enablement_time",
                                  "histogram zeltor_cluster_disablement_time", "histogram zeltor_cluster_upgrade_time"}) {
    EXPECT_NE(log.find("Created new " + std::string(family)), std::string::npos) << family << "\n" << log;
  }
  // Asked once behind a REST session of the extension's solution user; the answer is remembered.
  const auto asked = peers_->REST().CallsTo("GET", "/rest/corvel/identity/crv-identity");
  EXPECT_EQ(asked.size(), 1u);
  for (const auto& call : asked) EXPECT_TRUE(call.headers.Get("brannix-api-session-id").has_value());
  auto logins = peers_->SignedLogins();
  EXPECT_NE(std::find(logins.begin(), logins.end(), "corveld-extension@zeltor.test"), logins.end());

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  ASSERT_EQ(WaitExit(), 0) << Stderr();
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
