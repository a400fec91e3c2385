#include "server/cmd/httpshutdown.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/http/server/server.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/memory_sink.h"
#include "testing/support/support.h"

namespace zt::server::cmd {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http::server;

// Sends one request and keeps the connection open; returns the socket.
int SendRequest(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string req = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  return fd;
}

TEST(ShutdownHTTPServers, DeadlineIsSharedAndOnlyWarned) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto previous = logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink}));

  std::atomic<int> in_handler{0};
  auto slow = [&](const http::Request& req, http::ResponseWriter& w) {
    in_handler++;
    req.context.Done().WaitFor(2s);  // a request still running when the shutdown starts
    (void)w.Write("late");
  };
  http::Server first(slow), second(slow);
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  int c1 = SendRequest(first.Port());
  int c2 = SendRequest(second.Port());
  ASSERT_TRUE(zt::test::Eventually([&] { return in_handler == 2; }));
  ASSERT_EQ(in_handler.load(), 2);

  auto start = std::chrono::steady_clock::now();
  Status st = shutdownHTTPServers(Context::Background(), {&first, &second}, 100ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_LT(took, 1500ms);  // one limit for both servers, not one each
  std::string text = sink->Text();
  EXPECT_NE(text.find("Shutdown of server listening on address " + first.Addresses()[0] + " timedout"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Shutdown of server listening on address " + second.Addresses()[0] + " timedout"),
            std::string::npos)
      << text;
  ::close(c1);
  ::close(c2);
  logger::SetStdLogForTest(previous);
}

TEST(ShutdownHTTPServers, IdleServersStopWithoutWarning) {
  auto sink = std::make_shared<pkg::logger::MemorySink>();
  auto previous = logger::SetStdLogForTest(pkg::logger::NewLoggerWith({.output = sink}));
  http::Server a([](const http::Request&, http::ResponseWriter&) {});
  ASSERT_TRUE(a.Start());
  EXPECT_TRUE(shutdownHTTPServers(Context::Background(), {&a}, 5s));
  EXPECT_TRUE(a.Done().WaitFor(1s));
  EXPECT_EQ(sink->Text().find("timedout"), std::string::npos);
  logger::SetStdLogForTest(previous);
}

}  // namespace
}  // namespace zt::server::cmd
