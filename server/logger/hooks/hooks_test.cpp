#include "server/logger/hooks/hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/pkg/logger/memory_sink.h"
#include "testing/httptest/httptest.h"

namespace zt::server::logger::hooks {
namespace {

namespace httptest = ::zt::test::httptest;
namespace plog = ::zt::server::pkg::logger;
using namespace std::chrono_literals;

struct TestLog {
  std::shared_ptr<plog::MemorySink> sink = std::make_shared<plog::MemorySink>();
  plog::Logger log = plog::NewLoggerWith({.output = sink, .level = plog::Level::kDebug});
};

serviceconfig::ServiceConfig WithElastic(std::string host, std::string port) {
  serviceconfig::ServiceConfig c;
  c.ClusterConfig.LoggingElasticConfig.Host = std::move(host);
  c.ClusterConfig.LoggingElasticConfig.Port = std::move(port);
  return c;
}

ESHookOptions Quick(int attempts) {
  ESHookOptions o;
  o.attempts = attempts;
  o.retryDelay = 1ms;
  return o;
}

TEST(AttachElasticHookToLoggerTest, EmptyHostOrPortWarnsAndSendsNothing) {
  int made = 0;
  std::optional clients(pkg::logger::hooks::newESClientFn().Override(
      [&](const std::string&) -> Result<std::shared_ptr<pkg::logger::hooks::ESClient>> {
        ++made;
        return platform::errors::Fail(platform::errors::New("unexpected"));
      }));
  struct Case {
    std::string host, port, warning;
  } cases[] = {
      {"es.local", "", "Require non-empty host and port params. Currently host is: es.local, port is: ."},
      {"", "9200", "Require non-empty host and port params. Currently host is: , port is: 9200."},
      {"", "", "Require non-empty host and port params. Currently host is: , port is: ."},
  };
  for (const auto& c : cases) {
    TestLog t;
    auto st = AttachElasticHookToLogger(WithElastic(c.host, c.port), t.log, "appliance-1", "zeltorsvc");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "the host and port params should not be empty");
    auto lines = t.sink->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" warning "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
  }
  clients.reset();
  EXPECT_EQ(made, 0);
}

TEST(AttachElasticHookToLoggerTest, AttachesToTheConfiguredEndpoint) {
  std::mutex mu;
  std::vector<std::string> targets;
  auto srv = httptest::Server::Start([&](const httptest::Request& r, httptest::ResponseWriter& w) {
    std::lock_guard l(mu);
    targets.push_back(r.method + " " + r.path);
    w.WriteHeader(200);
  });
  ASSERT_TRUE(srv);
  TestLog t;
  ASSERT_TRUE(AttachElasticHookToLogger(WithElastic("127.0.0.1", std::to_string(srv->Port())), t.log,
                                        "appliance-1", "zeltorsvc", Quick(1)));
  std::lock_guard l(mu);
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0], "HEAD /zeltorsvc");
}

TEST(AttachElasticHookToLoggerTest, FailureIsLoggedAndReturned) {
  auto srv = httptest::Server::Start(
      [](const httptest::Request&, httptest::ResponseWriter& w) { w.WriteHeader(500); });
  ASSERT_TRUE(srv);
  TestLog t;
  auto st = AttachElasticHookToLogger(WithElastic("127.0.0.1", std::to_string(srv->Port())), t.log,
                                      "appliance-1", "zeltorsvc", Quick(2));
  ASSERT_FALSE(st);
  EXPECT_NE(t.sink->Text().find("Unable to create a hook to the logger with index zeltorsvc. Error: " +
                                st.error().Message() + "."),
            std::string::npos)
      << t.sink->Text();
}

}  // namespace
}  // namespace zt::server::logger::hooks
