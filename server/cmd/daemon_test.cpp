#include "server/cmd/daemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "server/crvlib/client.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"

namespace zt::server::cmd {
namespace {

using namespace std::chrono_literals;
namespace chan = platform::chan;
using pkg::logger::MemorySink;

struct FakeExit {
  int status;
};

class FakeSignals final : public SignalSource {
 public:
  explicit FakeSignals(chan::Chan<int>& c) : c_(c) {}
  chan::Chan<int>& Signals() override { return c_; }

 private:
  chan::Chan<int>& c_;
};

class FakeStoppable final : public Stoppable {
 public:
  explicit FakeStoppable(std::vector<std::string>& calls) : calls_(calls) {}
  void Stop() override { calls_.push_back("pprof.Stop"); }

 private:
  std::vector<std::string>& calls_;
};

// Records every call; the main log goes to a memory sink.
class FakeComponents : public Components {
 public:
  std::vector<std::string> calls;
  chan::Chan<int> signals{4};
  serviceconfig::ServiceConfig cfg = serviceconfig::DefaultServiceConfig();
  std::shared_ptr<MemorySink> main_log = std::make_shared<MemorySink>();
  std::function<void()> on_init_db;
  bool fail_db = false;

  std::unique_ptr<SignalSource> SubscribeSignals() override {
    calls.push_back("SubscribeSignals");
    return std::make_unique<FakeSignals>(signals);
  }
  void InitCorvelPNIDHelper() override { calls.push_back("InitCorvelPNIDHelper"); }
  std::string PNID() override { return "crv.zeltor.test"; }
  void InitializeSSO(const Context&, const std::string& pnid, int port) override {
    calls.push_back("InitializeSSO " + pnid + " " + std::to_string(port));
  }
  void StartStorageServiceAccount(const Context&) override { calls.push_back("StartStorageServiceAccount"); }
  void StopStorageServiceAccount() override { calls.push_back("StopStorageServiceAccount"); }
  void InitGCAuth(const std::string& pnid, int port) override {
    calls.push_back("InitGCAuth " + pnid + " " + std::to_string(port));
  }
  void StopManagementClients() override { calls.push_back("StopManagementClients"); }
  void InitPersistentCRVClient(const Context&) override { calls.push_back("InitPersistentCRVClient"); }
  void InitSessionOrientedClient() override { calls.push_back("InitSessionOrientedClient"); }
  void InitServiceConfig(const std::string& configfile) override {
    calls.push_back("InitServiceConfig " + configfile);
  }
  const serviceconfig::ServiceConfig& GetServiceConfig() override { return cfg; }
  void InitGlobalLogging(const std::string& logfile, const serviceconfig::LoggingConfig&) override {
    calls.push_back("InitGlobalLogging " + logfile);
    logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = main_log, .level = pkg::logger::Level::kDebug}));
  }
  Logger NewLogger(const std::string& path, const std::string& module, const std::string&, int, int backups,
                   int age) override {
    calls.push_back("NewLogger " + path + " " + module + " " + std::to_string(backups) + " " +
                    std::to_string(age));
    return pkg::logger::NewLoggerWith({.output = std::make_shared<MemorySink>()});
  }
  std::unique_ptr<Stoppable> StartPprof(const Context&) override {
    calls.push_back("StartPprof");
    return std::make_unique<FakeStoppable>(calls);
  }
  void InitDb(const Context&) override {
    calls.push_back("InitDb");
    if (on_init_db) on_init_db();
    if (fail_db) throw FakeExit{1};
  }
  void CloseDb() override { calls.push_back("CloseDb"); }
  void InitMetrics(const Context&) override { calls.push_back("InitMetrics"); }
  void InitStatistics(const Context&) override { calls.push_back("InitStatistics"); }
  void TelemetryInit(const Context&) override { calls.push_back("TelemetryInit"); }
  void StopStatistics() override { calls.push_back("StopStatistics"); }
  void CreateServiceUpTimeMetric(const Context&) override { calls.push_back("CreateServiceUpTimeMetric"); }
  Status AttachElasticHook(const serviceconfig::ServiceConfig&) override {
    calls.push_back("AttachElasticHook");
    return platform::errors::Failf("the host and port params should not be empty");
  }
  void LoadMsgCatalog(const Logger&) override { calls.push_back("LoadMsgCatalog"); }
  void InitializeCryptography() override { calls.push_back("InitializeCryptography"); }
  void RefreshKeyMap(const Context&) override { calls.push_back("RefreshKeyMap"); }
  void InitializeAuthz(const Context&) override { calls.push_back("InitializeAuthz"); }
  void InitializeSessionManager() override { calls.push_back("InitializeSessionManager"); }
  void CloseSessionManager() override { calls.push_back("CloseSessionManager"); }
  void InitNotifications() override { calls.push_back("InitNotifications"); }
  void StopNotifications() override { calls.push_back("StopNotifications"); }
  void InitEventPublisher() override { calls.push_back("InitEventPublisher"); }
  void StopEventPublisher() override { calls.push_back("StopEventPublisher"); }
  std::unique_ptr<Stoppable> InitLattixExtensionMonitor(const Context&) override {
    calls.push_back("InitLattixExtensionMonitor");
    return nullptr;
  }
  void InitializeKubeLifecycle(const Context&) override { calls.push_back("InitializeKubeLifecycle"); }
  platform::http::server::Mux BuildRouter(const Context&, const pkg::logger::Logger&) override {
    calls.push_back("BuildRouter");
    return {};
  }
};

// A socket bound (and listening) on a loopback address; port 0 picks one.
struct BoundSocket {
  int fd = -1;
  uint16_t port = 0;
  BoundSocket(int family, uint16_t want) {
    fd = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(want);
      ::inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(want);
      a->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~BoundSocket() {
    if (fd >= 0) ::close(fd);
  }
};

uint16_t FreePort() {
  return BoundSocket(AF_INET, 0).port;
}

const std::vector<std::string> kPaths = {"-configfile",    "c.yaml", "-logfile",          "m.log",
                                         "-audit-logfile", "a.log",  "-incident-logfile", "i.log"};
// The paths and a free port, so tests running at once do not share listeners.
std::vector<std::string> Args() {
  auto v = kPaths;
  v.insert(v.end(), {"-port", std::to_string(FreePort())});
  return v;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = startup_log_, .level = pkg::logger::Level::kDebug}));
  }
  void TearDown() override { logger::SetStdLogForTest(previous_); }

  std::shared_ptr<MemorySink> startup_log_ = std::make_shared<MemorySink>();
  Logger previous_;
};

TEST_F(DaemonTest, StartsInOrderAndShutsDownOnSignal) {
  FakeComponents c;
  ASSERT_TRUE(c.signals.TryPush(SIGTERM));  // arrives during the start-up: waits in the queue
  Daemon d(c);
  std::vector<std::string> args = Args();
  args.insert(args.end(), {"one", "two"});
  EXPECT_EQ(d.Run("zeltorsvc", args), 0);

  EXPECT_EQ(c.calls,
            (std::vector<std::string>{"SubscribeSignals", "InitCorvelPNIDHelper", "InitServiceConfig c.yaml",
                                      "InitGlobalLogging m.log", "NewLogger a.log zeltor 100 365",
                                      "NewLogger i.log zeltor 100 365", "LoadMsgCatalog", "InitializeCryptography",
                                      "InitializeSSO crv.zeltor.test 443", "InitPersistentCRVClient",
                                      "InitSessionOrientedClient", "StartStorageServiceAccount",
                                      "InitGCAuth crv.zeltor.test 443", "RefreshKeyMap", "InitializeAuthz", "InitializeSessionManager",
                                      "InitNotifications", "InitEventPublisher", "InitMetrics",
                                      "InitDb", "InitLattixExtensionMonitor", "InitializeKubeLifecycle", "InitStatistics", "TelemetryInit", "BuildRouter",
                                      "CreateServiceUpTimeMetric", "StopStatistics", "CloseDb", "StopNotifications",
                                      "StopEventPublisher", "StopManagementClients", "CloseSessionManager",
                                      "StopStorageServiceAccount"}));

  // Start-up lines go to the initial logger, the shutdown lines to the main log.
  std::string startup = startup_log_->Text();
  EXPECT_NE(
      startup.find("Initializing Zeltor Service. pid=" + std::to_string(::getpid()) + " build= change="),
      std::string::npos)
      << startup;
  EXPECT_NE(startup.find("warning  [cmd/daemon.cpp:"), std::string::npos) << startup;
  EXPECT_NE(startup.find("Trailing arguments specified: [one two]"), std::string::npos);
  EXPECT_NE(startup.find("Caught signal: terminated"), std::string::npos);
  EXPECT_EQ(startup.find("Initiating shutdown..."), std::string::npos);

  // Above debug level, "Exiting the process" is the last line (the trace of main ends after it).
  std::vector<std::string> lines;
  for (const auto& l : c.main_log->Lines())
    if (l.find(" debug ") == std::string::npos) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find("Initiating shutdown..."), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("Exiting the process"), std::string::npos) << lines.back();
  const std::string main_text = c.main_log->Text();
  EXPECT_GT(main_text.find("[ END ] [cmd::Daemon::Run:"), main_text.find("Exiting the process"));
  EXPECT_EQ(pkg::opid::OpID(d.RellumContext()), "rellum");
}

TEST_F(DaemonTest, ListensOnBothLoopbackAddresses) {
  FakeComponents c;
  Daemon d(c);
  std::vector<std::string> args = kPaths;
  const std::string port = std::to_string(FreePort());
  args.insert(args.end(), {"-port", port});
  std::thread stopper([&] {
    ASSERT_TRUE(startup_log_->WaitFor("Listening for requests on address [::1]:" + port + "...", 5s));
    ASSERT_TRUE(startup_log_->WaitFor("Listening for requests on address 127.0.0.1:" + port + "...", 5s));
    ASSERT_TRUE(c.signals.TryPush(SIGTERM));
  });
  EXPECT_EQ(d.Run("zeltorsvc", args), 0);
  stopper.join();
  EXPECT_NE(startup_log_->Text().find("Configuring the API handlers..."), std::string::npos);
  // A shut-down server is not a failure.
  EXPECT_EQ(startup_log_->Text().find("Stopped listening on address 127.0.0.1"), std::string::npos);
}

TEST_F(DaemonTest, BothListenersFailingShutsDownAndReportsIt) {
  BoundSocket v4(AF_INET, 0);
  ASSERT_GE(v4.fd, 0);
  BoundSocket v6(AF_INET6, v4.port);  // on a machine without IPv6 loopback that listener fails anyway
  FakeComponents c;
  Daemon d(c);
  std::vector<std::string> args = kPaths;
  args.insert(args.end(), {"-port", std::to_string(v4.port)});
  EXPECT_EQ(d.Run("zeltorsvc", args), 1);
  std::string text = startup_log_->Text();
  EXPECT_NE(text.find("Stopped listening on address 127.0.0.1:" + std::to_string(v4.port) + " unexpectedly"),
            std::string::npos)
      << text;
  // Both errors, in the order the listeners failed.
  auto both = text.find("Both TCP servers failed unexpectedly with errors: [listen tcp ");
  ASSERT_NE(both, std::string::npos) << text;
  EXPECT_NE(
      text.find("listen tcp 127.0.0.1:" + std::to_string(v4.port) + ": bind: address already in use", both),
      std::string::npos)
      << text;
  EXPECT_TRUE(c.main_log->WaitFor("Exiting the process", 1s));
  EXPECT_EQ(c.calls.back(), "StopStorageServiceAccount") << "the account's timer stops last";
}

TEST_F(DaemonTest, SignalsStopIt) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto startup = std::make_shared<MemorySink>();
    logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = startup, .level = pkg::logger::Level::kDebug}));
    FakeComponents c;
    Daemon d(c);
    std::thread sender([&] {
      // The daemon waits only once it has started; a signal sent at any time is taken.
      ASSERT_TRUE(c.signals.TryPush(sig));
    });
    EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
    sender.join();
    EXPECT_TRUE(c.main_log->WaitFor("Exiting the process", 1s));
    EXPECT_TRUE(
        startup->WaitFor(sig == SIGTERM ? "Caught signal: terminated" : "Caught signal: interrupt", 0s));
  }
}

TEST_F(DaemonTest, SwitchesGateTheirSteps) {
  FakeComponents c;
  c.cfg.EnableDebug = true;
  c.cfg.ZeltorFeatures.ZELTOR_Observability_Logging = true;
  ASSERT_TRUE(c.signals.TryPush(SIGTERM));
  Daemon d(c);
  EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
  EXPECT_EQ(c.calls,
            (std::vector<std::string>{"SubscribeSignals", "InitCorvelPNIDHelper", "InitServiceConfig c.yaml",
                                      "InitGlobalLogging m.log", "AttachElasticHook",
                                      "NewLogger a.log zeltor 100 365", "NewLogger i.log zeltor 100 365",
                                      "StartPprof", "LoadMsgCatalog", "InitializeCryptography",
                                      "InitializeSSO crv.zeltor.test 443", "InitPersistentCRVClient",
                                      "InitSessionOrientedClient", "StartStorageServiceAccount",
                                      "InitGCAuth crv.zeltor.test 443", "RefreshKeyMap", "InitializeAuthz", "InitializeSessionManager",
                                      "InitNotifications", "InitEventPublisher", "InitMetrics",
                                      "InitDb", "InitLattixExtensionMonitor", "InitializeKubeLifecycle", "InitStatistics", "TelemetryInit", "BuildRouter",
                                      "CreateServiceUpTimeMetric", "StopStatistics", "CloseDb", "StopNotifications",
                                      "StopEventPublisher", "StopManagementClients", "CloseSessionManager",
                                      "StopStorageServiceAccount", "pprof.Stop"}));
  EXPECT_TRUE(c.main_log->WaitFor(
      "No logs will be sent to Elasticsearch endpoint, since the params are invalid.", 0s));
}

// The real steps of the management server, with no persistent client (none was started).
TEST(RealComponents, WithoutAPersistentClientTheManagementStepsWarnAndSkip) {
  auto sink = std::make_shared<MemorySink>();
  Logger previous =
      logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink, .level = pkg::logger::Level::kDebug}));
  crvlib::SetPersistentCRVClientForTest(nullptr);
  Components real;
  real.InitEventPublisher();
  EXPECT_EQ(real.InitLattixExtensionMonitor(Context::Background()), nullptr);
  real.StopEventPublisher();
  logger::SetStdLogForTest(previous);
  EXPECT_NE(sink->Text().find("No event manager of the management server; events are not posted"), std::string::npos)
      << sink->Text();
  EXPECT_NE(sink->Text().find("the LATTIX extension monitor is not started"), std::string::npos) << sink->Text();
}

TEST_F(DaemonTest, CommandLineFailuresStopBeforeAnyStep) {
  FakeComponents c;
  Daemon d(c);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.Run("zeltorsvc", {"-configfile", "c.yaml"}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "logfile option not specified\n");
  EXPECT_EQ(c.calls, (std::vector<std::string>{"SubscribeSignals"}));
}

TEST_F(DaemonTest, FatalStepRunsNothingFurther) {
  FakeComponents c;
  c.fail_db = true;
  Daemon d(c);
  EXPECT_THROW(d.Run("zeltorsvc", Args()), FakeExit);
  EXPECT_EQ(c.calls.back(), "InitDb");
  EXPECT_EQ(std::count(c.calls.begin(), c.calls.end(), "StopManagementClients"), 0);
  EXPECT_FALSE(c.main_log->WaitFor("Initiating shutdown...", 0s));
}

TEST_F(DaemonTest, SlowShutdownWaitIsWarnedAboutAndStillAwaited) {
  FakeComponents c;
  Daemon d(c, ShutdownTimes{.overall = 20ms});
  std::atomic<bool> finished{false};
  c.on_init_db = [&] {
    d.Tasks().Go("slow-member", [&](const Context& ctx) {
      ctx.Done().Wait();
      std::this_thread::sleep_for(150ms);  // a member that takes long to stop
      finished = true;
    });
  };
  ASSERT_TRUE(c.signals.TryPush(SIGTERM));
  EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
  EXPECT_TRUE(finished);
  std::string text = c.main_log->Text();
  auto warn = text.find("Shutdown is past its time limit; still waiting for the background tasks");
  ASSERT_NE(warn, std::string::npos) << text;
  EXPECT_LT(warn, text.find("Exiting the process"));
}

}  // namespace
}  // namespace zt::server::cmd
