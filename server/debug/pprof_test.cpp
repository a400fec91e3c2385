#include "server/debug/pprof.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/pkg/logger/memory_sink.h"
#include "server/serviceconfig/serviceconfig.h"
#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"

namespace zt::server::debug {
namespace {

using namespace std::chrono_literals;
namespace plog = pkg::logger;
using test::httptest::WireClient;

class DebugListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<plog::MemorySink>();
    log_ = plog::NewLoggerWith({.output = sink_, .level = plog::Level::kDebug});
  }

  test::httptest::WireResponse Get(const DebugListener& l, std::string_view target) {
    auto client = WireClient::Connect(l.Address());
    auto r = client.Get(target);
    EXPECT_TRUE(r.has_value()) << target << ": " << r.error().Message();
    return r.value_or(test::httptest::WireResponse{});
  }

  std::shared_ptr<plog::MemorySink> sink_;
  plog::Logger log_;
};

TEST_F(DebugListenerTest, ServesThreadsAndCountersOnLoopbackAndStops) {
  auto l = StartDebugListener(0, log_);
  ASSERT_TRUE(l->Serving());
  EXPECT_TRUE(l->Address().starts_with("127.0.0.1:")) << l->Address();
  EXPECT_NE(l->Port(), 0);
  EXPECT_TRUE(sink_->WaitFor("starting pprof at 127.0.0.1:0\n", 1s)) << sink_->Text();

  auto index = Get(*l, "/debug/pprof/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("/debug/pprof/goroutine"), std::string::npos) << index.body;
  EXPECT_NE(index.body.find("/debug/vars"), std::string::npos) << index.body;

  // A named thread of the test is in the list, with its id and state.
  std::mutex mu;
  std::condition_variable cv;
  bool named = false, done = false;
  int probe_tid = 0;
  std::jthread probe([&] {
    pthread_setname_np(pthread_self(), "dbg probe (1)");
    std::unique_lock lock(mu);
    probe_tid = gettid();
    named = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return done; });
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return named; }));
  }
  // On a busy machine the probe may still be on its way into the wait.
  ASSERT_TRUE(zt::test::Eventually([&] {
    std::ifstream in("/proc/self/task/" + std::to_string(probe_tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
  }));
  auto threads = Get(*l, "/debug/pprof/goroutine");
  {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  probe.join();
  EXPECT_EQ(threads.status, 200);
  EXPECT_EQ(threads.headers.GetOr("Content-Type", ""), "text/plain; charset=utf-8");
  EXPECT_TRUE(threads.body.starts_with("thread profile: total ")) << threads.body;
  EXPECT_NE(threads.body.find(std::to_string(probe_tid) + " S (sleeping) dbg probe (1)\n"), std::string::npos)
      << threads.body;
  EXPECT_NE(threads.body.find("\n" + std::to_string(getpid()) + " "), std::string::npos) << threads.body;

  EXPECT_EQ(Get(*l, "/debug/pprof/heap").status, 404);

  auto vars = Get(*l, "/debug/vars");
  EXPECT_EQ(vars.status, 200);
  auto json = nlohmann::json::parse(vars.body, nullptr, false);
  ASSERT_TRUE(json.is_object()) << vars.body;
  EXPECT_GE(json["process"]["threads"].get<int>(), 2);
  EXPECT_GT(json["process"]["rss_bytes"].get<long long>(), 0);
  EXPECT_TRUE(json["lockdetector"].contains("lock_wait_reports"));
  EXPECT_TRUE(json["lockdetector"].contains("lock_order_reports"));
  EXPECT_TRUE(json["cmdline"].is_array());
  EXPECT_FALSE(json["cmdline"].empty());

  const std::string address = l->Address();
  l->Stop();
  EXPECT_FALSE(l->Serving());
  auto after = WireClient::Connect(address);
  EXPECT_FALSE(after.ConnectStatus().has_value()) << "still listening after Stop";
  l->Stop();  // again: harmless
  EXPECT_EQ(sink_->Lines().size(), 1u) << sink_->Text();
}

// The end of serving is watched by a task of the listener that Stop joins: no thread of it is
// left once Stop has returned.
TEST_F(DebugListenerTest, StopJoinsTheWatcherTask) {
  auto watchers = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream in(e.path() / "comm");
      std::string name;
      std::getline(in, name);
      n += name == "pprof-watch" ? 1 : 0;
    }
    return n;
  };
  auto l = StartDebugListener(0, log_);
  ASSERT_TRUE(l->Serving());
  ASSERT_TRUE(zt::test::Eventually([&] { return watchers() == 1; }));
  l->Stop();
  EXPECT_EQ(watchers(), 0);
}

TEST_F(DebugListenerTest, PublishedVariablesAppear) {
  // The table is process-wide: a fresh name for each run of the test in one process.
  static int run = 0;
  const std::string name = "pprof_test_value" + std::to_string(++run);
  ASSERT_TRUE(PublishVar(name, [] { return std::string("{\"n\": 7}"); }));
  auto again = PublishVar(name, [] { return std::string("1"); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Reuse of exported var name: " + name);
  EXPECT_FALSE(PublishVar("cmdline", [] { return std::string("1"); }));

  auto l = StartDebugListener(0, log_);
  auto json = nlohmann::json::parse(Get(*l, "/debug/vars").body, nullptr, false);
  EXPECT_EQ(json[name]["n"], 7);
}

TEST_F(DebugListenerTest, TakenPortIsLoggedAndTheServiceGoesOn) {
  auto first = StartDebugListener(0, log_);
  ASSERT_TRUE(first->Serving());
  const int port = first->Port();

  auto second = StartDebugListener(port, log_);
  EXPECT_FALSE(second->Serving());
  EXPECT_EQ(second->Address(), "");
  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 3u) << sink_->Text();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(lines[1].find(" info "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("starting pprof at " + where + "\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" info "), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("listen tcp " + where + ": bind: address already in use"), std::string::npos)
      << lines[2];
  second->Stop();

  EXPECT_TRUE(first->Serving());
  EXPECT_EQ(Get(*first, "/debug/pprof/").status, 200);
}

TEST_F(DebugListenerTest, EnableDebugOffStartsNothing) {
  auto config = serviceconfig::DefaultServiceConfig();
  config.EnableDebug = false;
  serviceconfig::SetServiceConfigForTest(config);
  EXPECT_EQ(EnableDebug(), nullptr);
  EXPECT_TRUE(sink_->Lines().empty());
}

}  // namespace
}  // namespace zt::server::debug
