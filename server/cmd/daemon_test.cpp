#include "server/cmd/daemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include "server/crvlib/client.h"
#include "server/pkg/logger/memory_sink.h"
#include "server/pkg/opid/opid.h"
#include "testing/support/support.h"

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

// Records every call; the main log goes to a memory sink. A test can have a SIGTERM arrive in a
// given step (signal_in: the step then waits for its context to end, as a retrying step does, or
// ignores the stop when hang_in names it too), once the daemon serves (signal_when_serving), and
// make a step hang until release.
class FakeComponents : public Components {
 public:
  std::vector<std::string> calls;
  chan::Chan<int> signals{4};
  serviceconfig::ServiceConfig cfg = serviceconfig::DefaultServiceConfig();
  std::shared_ptr<MemorySink> main_log = std::make_shared<MemorySink>();
  std::function<void()> on_init_db;
  bool fail_db = false;
  std::optional<int> signal_when_serving;
  std::string signal_in;  // a prefix of a recorded call
  std::string hang_in;
  std::pair<Context, platform::context::CancelFunc> release = platform::context::WithCancel(Context::Background());
  // Whether the context of the step signal_in names had ended when the step returned.
  std::atomic<bool> step_ctx_ended{false};

  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls;
  }

  std::unique_ptr<SignalSource> SubscribeSignals() override {
    Record("SubscribeSignals");
    return std::make_unique<FakeSignals>(signals);
  }
  void InitCorvelPNIDHelper() override { Record("InitCorvelPNIDHelper"); }
  std::string PNID() override { return "crv.zeltor.test"; }
  void InitializeSSO(const Context& ctx, const std::string& pnid, int port) override {
    Record("InitializeSSO " + pnid + " " + std::to_string(port), &ctx);
  }
  void StartStorageServiceAccount(const Context& ctx) override { Record("StartStorageServiceAccount", &ctx); }
  void StopStorageServiceAccount() override { Record("StopStorageServiceAccount"); }
  void InitGCAuth(const std::string& pnid, int port) override {
    Record("InitGCAuth " + pnid + " " + std::to_string(port));
  }
  void StopManagementClients() override { Record("StopManagementClients"); }
  void InitPersistentCRVClient(const Context& ctx) override { Record("InitPersistentCRVClient", &ctx); }
  void InitSessionOrientedClient() override { Record("InitSessionOrientedClient"); }
  void InitServiceConfig(const std::string& configfile) override { Record("InitServiceConfig " + configfile); }
  const serviceconfig::ServiceConfig& GetServiceConfig() override { return cfg; }
  void InitGlobalLogging(const std::string& logfile, const serviceconfig::LoggingConfig&) override {
    logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = main_log, .level = pkg::logger::Level::kDebug}));
    Record("InitGlobalLogging " + logfile);
  }
  Logger NewLogger(const std::string& path, const std::string& module, const std::string&, int, int backups,
                   int age) override {
    Record("NewLogger " + path + " " + module + " " + std::to_string(backups) + " " + std::to_string(age));
    return pkg::logger::NewLoggerWith({.output = std::make_shared<MemorySink>()});
  }
  std::unique_ptr<Stoppable> StartPprof(const Context&) override {
    Record("StartPprof");
    return std::make_unique<FakeStoppable>(calls);
  }
  void InitDb(const Context& ctx) override {
    Record("InitDb", &ctx);
    if (on_init_db) on_init_db();
    if (fail_db) throw FakeExit{1};
  }
  void CloseDb() override { Record("CloseDb"); }
  void InitMetrics(const Context& ctx) override { Record("InitMetrics", &ctx); }
  void InitStatistics(const Context& ctx) override { Record("InitStatistics", &ctx); }
  void TelemetryInit(const Context&) override { Record("TelemetryInit"); }
  void StopStatistics() override { Record("StopStatistics"); }
  void CreateServiceUpTimeMetric(const Context&) override {
    Record("CreateServiceUpTimeMetric");
    if (signal_when_serving) (void)signals.TryPush(*signal_when_serving);
  }
  Status AttachElasticHook(const serviceconfig::ServiceConfig&) override {
    Record("AttachElasticHook");
    return platform::errors::Failf("the host and port params should not be empty");
  }
  void LoadMsgCatalog(const Logger&) override { Record("LoadMsgCatalog"); }
  void InitializeCryptography() override { Record("InitializeCryptography"); }
  void RefreshKeyMap(const Context& ctx) override { Record("RefreshKeyMap", &ctx); }
  void InitializeAuthz(const Context& ctx) override { Record("InitializeAuthz", &ctx); }
  void InitializeSessionManager() override { Record("InitializeSessionManager"); }
  void CloseSessionManager() override { Record("CloseSessionManager"); }
  void InitNotifications() override { Record("InitNotifications"); }
  void StopNotifications() override { Record("StopNotifications"); }
  void InitEventPublisher() override { Record("InitEventPublisher"); }
  void StopEventPublisher() override { Record("StopEventPublisher"); }
  std::unique_ptr<Stoppable> InitLattixExtensionMonitor(const Context& ctx) override {
    Record("InitLattixExtensionMonitor", &ctx);
    return nullptr;
  }
  void InitializeKubeLifecycle(const Context& ctx) override { Record("InitializeKubeLifecycle", &ctx); }
  platform::http::server::Mux BuildRouter(const Context& ctx, const pkg::logger::Logger&) override {
    Record("BuildRouter", &ctx);
    return {};
  }
  void ExitNow(int status) override { Record("ExitNow " + std::to_string(status)); }

 private:
  void Record(const std::string& call, const Context* ctx = nullptr) {
    {
      std::lock_guard l(mu_);
      calls.push_back(call);
    }
    if (!signal_in.empty() && call.starts_with(signal_in)) {
      ASSERT_TRUE(signals.TryPush(SIGTERM));
      // A retrying step ends with its context (one that ignores the stop hangs below instead); a
      // step without one returns once the shutdown has begun, so that no later step may start.
      if (ctx != nullptr && hang_in.empty()) step_ctx_ended = ctx->Done().WaitFor(10s);
      if (ctx == nullptr && hang_in.empty()) {
        ASSERT_TRUE(main_log->WaitFor("Initiating shutdown...", 10s));
      }
    }
    if (!hang_in.empty() && call.starts_with(hang_in)) release.first.Done().Wait();
  }

  std::mutex mu_;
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

// One connection attempt to the loopback address of family.
bool ConnectsAtOnce(int family, uint16_t port) {
  int fd = ::socket(family, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a->sin_addr);
    len = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    len = sizeof(sockaddr_in6);
  }
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  ::close(fd);
  return ok;
}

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
  c.signal_when_serving = SIGTERM;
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
    // Once its line is out, a listener accepts: the first connection succeeds.
    for (int family : {AF_INET6, AF_INET}) {
      const std::string address = family == AF_INET ? "127.0.0.1:" + port : "[::1]:" + port;
      EXPECT_TRUE(startup_log_->WaitFor("Listening for requests on address " + address + "...", 5s)) << address;
      EXPECT_TRUE(ConnectsAtOnce(family, static_cast<uint16_t>(std::stoi(port)))) << address;
    }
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
  // A listener that could not bind never said it listens.
  EXPECT_EQ(text.find("Listening for requests on address 127.0.0.1:" + std::to_string(v4.port)), std::string::npos)
      << text;
}

TEST_F(DaemonTest, SignalsStopIt) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto startup = std::make_shared<MemorySink>();
    logger::SetStdLogForTest(
        pkg::logger::NewLoggerWith({.output = startup, .level = pkg::logger::Level::kDebug}));
    FakeComponents c;
    Daemon d(c);
    std::thread sender([&] {
      // A signal sent at any time is taken, during the start-up too.
      ASSERT_TRUE(c.signals.TryPush(sig));
    });
    EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
    sender.join();
    // Before the main log opens, the shutdown's lines go to the initial logger.
    EXPECT_TRUE(c.main_log->WaitFor("Exiting the process", 0s) || startup->WaitFor("Exiting the process", 0s));
    EXPECT_TRUE(
        startup->WaitFor(sig == SIGTERM ? "Caught signal: terminated" : "Caught signal: interrupt", 0s));
  }
}

TEST_F(DaemonTest, SwitchesGateTheirSteps) {
  FakeComponents c;
  c.cfg.EnableDebug = true;
  c.cfg.ZeltorFeatures.ZELTOR_Observability_Logging = true;
  c.signal_when_serving = SIGTERM;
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

// The full start-up order, as StartsInOrderAndShutsDownOnSignal checks it.
const std::vector<std::string> kStartUp = {
    "SubscribeSignals", "InitCorvelPNIDHelper", "InitServiceConfig c.yaml", "InitGlobalLogging m.log",
    "NewLogger a.log zeltor 100 365", "NewLogger i.log zeltor 100 365", "LoadMsgCatalog", "InitializeCryptography",
    "InitializeSSO crv.zeltor.test 443", "InitPersistentCRVClient", "InitSessionOrientedClient",
    "StartStorageServiceAccount", "InitGCAuth crv.zeltor.test 443", "RefreshKeyMap", "InitializeAuthz",
    "InitializeSessionManager", "InitNotifications", "InitEventPublisher", "InitMetrics", "InitDb",
    "InitLattixExtensionMonitor", "InitializeKubeLifecycle", "InitStatistics", "TelemetryInit", "BuildRouter"};

// The start-up up to and with the call that starts with step.
std::vector<std::string> StartUpTo(std::string_view step) {
  std::vector<std::string> out;
  for (const auto& c : kStartUp) {
    out.push_back(c);
    if (c.starts_with(step)) break;
  }
  return out;
}

// Main-log lines above debug level.
std::vector<std::string> InfoLines(const MemorySink& sink) {
  std::vector<std::string> lines;
  for (const auto& l : sink.Lines())
    if (l.find(" debug ") == std::string::npos) lines.push_back(l);
  return lines;
}

// A stop signal in a start-up step: the start-up context ends (a retrying step returns), no later
// step runs, and only the stops of the steps that began run; the process ends with status 0 and
// "Exiting the process" last.
TEST_F(DaemonTest, SignalDuringStartUpStopsOnlyWhatStarted) {
  struct Case {
    std::string step;
    bool step_has_ctx;
    std::vector<std::string> stops;
  };
  const Case cases[] = {
      // Before the management server nothing needs a stop.
      {"InitGlobalLogging", false, {}},
      // The persistent client's login retry.
      {"InitPersistentCRVClient", true, {"StopManagementClients"}},
      {"InitDb", true,
       {"CloseDb", "StopNotifications", "StopEventPublisher", "StopManagementClients", "CloseSessionManager",
        "StopStorageServiceAccount"}},
      {"InitStatistics", true,
       {"StopStatistics", "CloseDb", "StopNotifications", "StopEventPublisher", "StopManagementClients",
        "CloseSessionManager", "StopStorageServiceAccount"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step);
    auto startup = std::make_shared<MemorySink>();
    logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = startup, .level = pkg::logger::Level::kDebug}));
    FakeComponents c;
    c.signal_in = k.step;
    Daemon d(c);
    EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
    std::vector<std::string> want = StartUpTo(k.step);
    if (k.step == "InitStatistics") want.push_back("TelemetryInit");  // the same step
    want.insert(want.end(), k.stops.begin(), k.stops.end());
    EXPECT_EQ(c.Calls(), want);
    if (k.step_has_ctx) {
      EXPECT_TRUE(c.step_ctx_ended.load()) << "the step's context did not end";
    }
    EXPECT_TRUE(startup->WaitFor("Caught signal: terminated", 0s));
    auto lines = InfoLines(*c.main_log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("Initiating shutdown..."), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("Exiting the process"), std::string::npos) << lines.back();
    EXPECT_EQ(startup->Text().find("Listening for requests"), std::string::npos);
  }
}

// A step that does not end within the shutdown's bounds is named in two warnings and left running;
// the shutdown goes on without it, logs "Exiting the process" last and ends the process at once.
TEST_F(DaemonTest, StepPastTheBudgetIsLeftRunningAndTheProcessEnds) {
  struct Case {
    std::string hang_in;
    bool signal_in_step;  // else once the daemon serves
    std::string what;
    std::vector<std::string> after;  // the calls after the hanging one
  };
  const Case cases[] = {
      {"CloseDb", false, "the database",
       {"StopNotifications", "StopEventPublisher", "StopManagementClients", "CloseSessionManager",
        "StopStorageServiceAccount", "ExitNow 0"}},
      // A start-up step that ignores the stop: nothing it may still use is stopped.
      {"InitGCAuth", true, "the start-up step InitGCAuth", {"ExitNow 0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hang_in);
    FakeComponents c;
    c.hang_in = k.hang_in;
    if (k.signal_in_step) {
      c.signal_in = k.hang_in;
    } else {
      c.signal_when_serving = SIGTERM;
    }
    // Wide enough for the steps before the hanging one on a loaded machine.
    auto d = std::make_unique<Daemon>(c, ShutdownTimes{.overall = 2s, .http = 500ms, .late_step = 300ms});
    auto run = std::async(std::launch::async, [&] { return d->Run("zeltorsvc", Args()); });
    const bool returned = run.wait_for(20s) == std::future_status::ready;
    c.release.second();  // lets the step end, so that the daemon can be destroyed
    ASSERT_TRUE(returned) << "the shutdown waits for the hanging step";
    EXPECT_EQ(run.get(), 0);
    d.reset();

    std::vector<std::string> calls = c.Calls();
    auto hung = std::find_if(calls.begin(), calls.end(), [&](const std::string& s) { return s.starts_with(k.hang_in); });
    ASSERT_NE(hung, calls.end());
    EXPECT_EQ(std::vector<std::string>(hung + 1, calls.end()), k.after);
    const std::string text = c.main_log->Text();
    auto still = text.find("Shutdown is past its time limit; still waiting for " + k.what);
    auto without = text.find("Shutdown is past its time limit; going on without waiting for " + k.what);
    ASSERT_NE(still, std::string::npos) << text;
    ASSERT_NE(without, std::string::npos) << text;
    EXPECT_LT(still, without);
    auto lines = InfoLines(*c.main_log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Exiting the process"), std::string::npos) << lines.back();
  }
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

// A step still running at the deadline is warned about and, when it ends within late_step, awaited.
TEST_F(DaemonTest, SlowShutdownWaitIsWarnedAboutAndStillAwaited) {
  FakeComponents c;
  // The budget is wide enough for the HTTP servers' stop before the tasks' wait on a loaded machine.
  Daemon d(c, ShutdownTimes{.overall = 500ms, .late_step = 10s});
  std::atomic<bool> finished{false};
  c.on_init_db = [&] {
    d.Tasks().Go("slow-member", [&](const Context& ctx) {
      ctx.Done().Wait();
      // A member that takes long to stop: past the warning.
      finished = c.main_log->WaitFor("Shutdown is past its time limit; still waiting for the background tasks", 10s);
    });
  };
  c.signal_when_serving = SIGTERM;
  EXPECT_EQ(d.Run("zeltorsvc", Args()), 0);
  EXPECT_TRUE(finished);
  std::string text = c.main_log->Text();
  auto warn = text.find("Shutdown is past its time limit; still waiting for the background tasks");
  ASSERT_NE(warn, std::string::npos) << text;
  EXPECT_LT(warn, text.find("Exiting the process"));
}

// The way out of a shutdown that left a step running: nothing runs on the way out (no destructor,
// no std::atexit), so the logs' gathered entries are written out first.
TEST(ComponentsDeathTest, ExitNowWritesOutTheLogs) {
  test::TempDir dir;
  const std::string path = (dir.path() / "main.log").string();
  auto log = pkg::logger::NewLogger(path, "zeltor", "info", 0, 0, 0);
  ASSERT_TRUE(log.has_value());
  EXPECT_EXIT(
      {
        log->Infof("Shutdown is past its time limit; going on without waiting for %s", "the database");
        Components().ExitNow(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_NE(test::ReadFile(path).find("going on without waiting for the database"), std::string::npos)
      << test::ReadFile(path);
}

}  // namespace
}  // namespace zt::server::cmd
