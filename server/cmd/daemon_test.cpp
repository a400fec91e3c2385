#include "server/cmd/daemon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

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
};

const std::vector<std::string> kArgs = {"-configfile",    "c.yaml", "-logfile",          "m.log",
                                        "-audit-logfile", "a.log",  "-incident-logfile", "i.log"};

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
  std::vector<std::string> args = kArgs;
  args.insert(args.end(), {"one", "two"});
  EXPECT_EQ(d.Run("zeltorsvc", args), 0);

  EXPECT_EQ(c.calls,
            (std::vector<std::string>{"SubscribeSignals", "InitCorvelPNIDHelper", "InitServiceConfig c.yaml",
                                      "InitGlobalLogging m.log", "NewLogger a.log zeltor 100 365",
                                      "NewLogger i.log zeltor 100 365", "InitDb", "CloseDb"}));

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
  EXPECT_NE(c.main_log->Lines().back().find("[ END ] [cmd::Daemon::Run:"), std::string::npos);
  EXPECT_EQ(pkg::opid::OpID(d.RellumContext()), "rellum");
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
    EXPECT_EQ(d.Run("zeltorsvc", kArgs), 0);
    sender.join();
    EXPECT_TRUE(c.main_log->WaitFor("Exiting the process", 1s));
    EXPECT_TRUE(
        startup->WaitFor(sig == SIGTERM ? "Caught signal: terminated" : "Caught signal: interrupt", 0s));
  }
}

TEST_F(DaemonTest, DebugListenerOnlyWithEnableDebug) {
  FakeComponents c;
  c.cfg.EnableDebug = true;
  ASSERT_TRUE(c.signals.TryPush(SIGTERM));
  Daemon d(c);
  EXPECT_EQ(d.Run("zeltorsvc", kArgs), 0);
  EXPECT_EQ(c.calls, (std::vector<std::string>{
                         "SubscribeSignals", "InitCorvelPNIDHelper", "InitServiceConfig c.yaml",
                         "InitGlobalLogging m.log", "NewLogger a.log zeltor 100 365",
                         "NewLogger i.log zeltor 100 365", "StartPprof", "InitDb", "CloseDb", "pprof.Stop"}));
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
  EXPECT_THROW(d.Run("zeltorsvc", kArgs), FakeExit);
  EXPECT_EQ(c.calls.back(), "InitDb");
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
  EXPECT_EQ(d.Run("zeltorsvc", kArgs), 0);
  EXPECT_TRUE(finished);
  std::string text = c.main_log->Text();
  auto warn = text.find("Shutdown is past its time limit; still waiting for the background tasks");
  ASSERT_NE(warn, std::string::npos) << text;
  EXPECT_LT(warn, text.find("Exiting the process"));
}

}  // namespace
}  // namespace zt::server::cmd
