#include "platform/http/server/server.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/http/server/mux.h"
#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::platform::http::server {
namespace {

using namespace std::chrono_literals;
using test::httptest::ErrTimeout;
using test::httptest::WireClient;
using test::httptest::WireResponse;
using test::httptest::WireTLS;

// A signal set once by one thread and awaited by others with a deadline.
class Event {
 public:
  Event() { std::tie(ctx_, fire_) = context::WithCancel(Context::Background()); }
  void Fire() const { fire_(); }
  bool WaitFor(std::chrono::milliseconds d = 5s) const { return ctx_.Done().WaitFor(d); }
  bool IsSet() const { return ctx_.IsDone(); }

 private:
  Context ctx_ = Context::Background();
  context::CancelFunc fire_;
};

std::unique_ptr<Server> Serve(Handler h, Options o = {}) {
  auto s = std::make_unique<Server>(std::move(h), std::move(o));
  if (auto st = s->Start(); !st) throw std::runtime_error(st.error().Message());
  return s;
}

Handler Text(std::string body) {
  return [body](const Request&, ResponseWriter& w) { (void)w.Write(body); };
}

// Asserts success and yields the response.
#define ZT_OK_RESPONSE(var, expr)                              \
  auto var##_result = (expr);                                  \
  ASSERT_TRUE(var##_result) << var##_result.error().Message(); \
  [[maybe_unused]] const WireResponse& var = *var##_result

TEST(Server, RequestFieldsAndRouting) {
  std::mutex mu;
  Request seen;
  Mux mux;
  mux.Handle("/echo/", [&](const Request& r, ResponseWriter& w) {
    {
      std::lock_guard l(mu);
      seen = r;
    }
    w.Header().Set("X-Path", r.path);
    (void)w.Write(r.body);
  });
  mux.Handle("/echo/exact", Text("exact"));
  auto srv = Serve(mux);
  std::string addr = srv->Addresses()[0];
  EXPECT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  EXPECT_NE(srv->Port(), 0);

  auto c = WireClient::Connect(addr);
  ZT_OK_RESPONSE(res, c.Do("POST", "/echo/a%20b?x=1&y", "payload", {{"X-Custom", "v1"}}));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "payload");
  EXPECT_EQ(res.headers.GetOr("X-Path", ""), "/echo/a b");
  EXPECT_EQ(res.headers.GetOr("Content-Length", ""), "7");
  EXPECT_TRUE(res.headers.Has("Date"));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/echo/a%20b?x=1&y");
    EXPECT_EQ(seen.raw_query, "x=1&y");
    EXPECT_EQ(seen.host, "test");
    EXPECT_EQ(seen.headers.GetOr("x-custom", ""), "v1");
    EXPECT_EQ(seen.proto_major * 10 + seen.proto_minor, 11);
    EXPECT_TRUE(seen.remote_address.starts_with("127.0.0.1:")) << seen.remote_address;
    EXPECT_EQ(seen.local_address, addr);
    EXPECT_FALSE(seen.tls);
  }

  ZT_OK_RESPONSE(exact, c.Get("/echo/exact"));
  EXPECT_EQ(exact.body, "exact");
  ZT_OK_RESPONSE(nf, c.Get("/nothing"));
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "404 page not found\n");
  EXPECT_EQ(nf.headers.GetOr("Content-Type", ""), "text/plain; charset=utf-8");
  EXPECT_EQ(srv->AcceptedConnections(), 1u);
}

// A program the process starts holds none of the server's sockets: the listening ones and the
// accepted connections are close-on-exec from the start.
TEST(Server, SocketsAreCloseOnExec) {
  auto srv = Serve(Text("ok"));
  auto c = WireClient::Connect(srv->Addresses()[0]);
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "ok");
  // The listening socket and the accepted connection share the server's port.
  std::vector<int> own = test::TcpSocketsOnPort(srv->Port(), false);
  EXPECT_EQ(own.size(), 2u);
  for (int fd : own) {
    EXPECT_TRUE(test::CloseOnExec(fd)) << "descriptor " << fd;
  }
}

TEST(Server, ReplyFraming) {
  std::mutex mu;
  std::map<std::string, std::string> write_errors;
  auto record = [&](const std::string& path, const Status& st) {
    std::lock_guard l(mu);
    write_errors[path] = st ? "" : st.error().Message();
  };
  const std::string big(10000, 'x');
  Mux mux;
  mux.Handle("/empty", [](const Request&, ResponseWriter&) {});
  mux.Handle("/small", Text("hello"));
  mux.Handle("/pieces", [](const Request&, ResponseWriter& w) {
    for (int i = 0; i < 3; i++)
      (void)w.Write("ab");
  });
  mux.Handle("/big", Text(big));
  mux.Handle("/declared", [&](const Request&, ResponseWriter& w) {
    w.Header().Set("Content-Length", "10000");
    for (size_t i = 0; i < big.size(); i += 1000)
      (void)w.Write(std::string_view(big).substr(i, 1000));
  });
  mux.Handle("/over", [&](const Request& r, ResponseWriter& w) {
    w.Header().Set("Content-Length", "3");
    (void)w.Write("abc");
    record(r.path, w.Write("d"));
  });
  mux.Handle("/nocontent", [&](const Request& r, ResponseWriter& w) {
    w.WriteHeader(204);
    record(r.path, w.Write("body"));
  });
  mux.Handle("/status", [](const Request&, ResponseWriter& w) {
    w.Header().Set("X-Injected", "a\r\nEvil: 1");
    w.WriteHeader(418);
    w.WriteHeader(500);                // ignored
    w.Header().Set("X-Late", "late");  // after the headers were fixed
    (void)w.Write("teapot");
  });
  auto srv = Serve(mux);
  auto c = WireClient::Connect(srv->Addresses()[0]);

  struct Case {
    std::string method, target;
    int status;
    std::string content_length;  // "" = absent
    bool chunked;
    std::string body;
  } cases[] = {
      {"GET", "/empty", 200, "0", false, ""},         {"GET", "/small", 200, "5", false, "hello"},
      {"GET", "/pieces", 200, "6", false, "ababab"},  {"GET", "/big", 200, "", true, big},
      {"GET", "/declared", 200, "10000", false, big}, {"GET", "/over", 200, "3", false, "abc"},
      {"GET", "/nocontent", 204, "", false, ""},      {"HEAD", "/small", 200, "5", false, ""},
      {"GET", "/status", 418, "6", false, "teapot"},
  };
  for (const auto& k : cases) {
    ZT_OK_RESPONSE(res, c.Do(k.method, k.target));
    EXPECT_EQ(res.status, k.status) << k.target;
    EXPECT_EQ(res.headers.GetOr("Content-Length", ""), k.content_length) << k.target;
    EXPECT_EQ(res.chunked, k.chunked) << k.target;
    EXPECT_EQ(res.body, k.body) << k.target;
    EXPECT_TRUE(res.keep_alive) << k.target;
    if (k.target == "/status") {
      EXPECT_FALSE(res.headers.Has("Evil"));
      EXPECT_EQ(res.headers.GetOr("X-Injected", ""), "a  Evil: 1");
      EXPECT_FALSE(res.headers.Has("X-Late"));
    }
  }
  std::lock_guard l(mu);
  EXPECT_EQ(write_errors["/over"], ErrContentLength().Message());
  EXPECT_EQ(write_errors["/nocontent"], ErrBodyNotAllowed().Message());
  EXPECT_EQ(srv->AcceptedConnections(), 1u);
}

TEST(Server, StreamedReplyArrivesIncrementally) {
  Event release;
  auto srv = Serve([&](const Request&, ResponseWriter& w) {
    w.Header().Set("Content-Type", "text/event-stream");
    (void)w.Write("first;");
    if (auto st = w.Flush(); !st) return;
    release.WaitFor();
    (void)w.Write("second");
  });
  auto c = WireClient::Connect(srv->Addresses()[0]);
  ASSERT_TRUE(c.Send("GET /stream HTTP/1.1\r\nHost: t\r\n\r\n"));
  ZT_OK_RESPONSE(head, c.ReadHeader());
  EXPECT_TRUE(head.chunked);
  EXPECT_EQ(head.headers.GetOr("Content-Type", ""), "text/event-stream");
  // The first part is readable while the handler still waits.
  std::string body;
  while (body != "first;") {
    auto part = c.ReadMore();
    ASSERT_TRUE(part) << part.error().Message();
    body = part->body;
  }
  EXPECT_FALSE(release.IsSet());
  release.Fire();
  ZT_OK_RESPONSE(rest, c.Read());
  EXPECT_EQ(rest.body, "first;second");
  // The connection stays usable.
  ZT_OK_RESPONSE(again, c.Get("/again"));
  EXPECT_EQ(again.status, 200);
}

TEST(Server, RequestLimits) {
  Options o;
  o.max_body_bytes = 1024;
  o.max_header_bytes = 2048;
  auto srv =
      Serve([](const Request& r, ResponseWriter& w) { (void)w.Write(std::to_string(r.body.size())); }, o);
  const std::string addr = srv->Addresses()[0];

  struct Case {
    std::string name;
    std::string raw;  // what the client sends
    int status;
    std::string body;
    bool closes;
  } cases[] = {
      {"body at the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b'), 200, "1024",
       false},
      {"declared body over the limit", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1025\r\n\r\n", 413,
       "413 Request Entity Too Large\n", true},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'b') +
           "\r\n1\r\nb\r\n0\r\n\r\n",
       413, "413 Request Entity Too Large\n", true},
      {"headers over the limit", "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(3000, 'h') + "\r\n\r\n",
       431, "431 Request Header Fields Too Large\n", true},
      {"malformed request line", "GET\r\n\r\n", 400, "400 Bad Request\n", true},
      {"malformed target", "GET /a%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400, "400 Bad Request\n", true},
  };
  for (const auto& k : cases) {
    auto c = WireClient::Connect(addr);
    ASSERT_TRUE(c.Send(k.raw)) << k.name;
    ZT_OK_RESPONSE(res, c.Read());
    EXPECT_EQ(res.status, k.status) << k.name;
    EXPECT_EQ(res.body, k.body) << k.name;
    EXPECT_EQ(!res.keep_alive, k.closes) << k.name;
    if (k.closes) {
      EXPECT_TRUE(c.ClosedWithin(5s)) << k.name;
    }
  }

  // A client that waits for "100 Continue" before it sends the body.
  auto c = WireClient::Connect(addr);
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n"));
  ZT_OK_RESPONSE(interim, c.Read());
  EXPECT_EQ(interim.status, 100);
  ASSERT_TRUE(c.Send("0123456789"));
  ZT_OK_RESPONSE(res, c.Read());
  EXPECT_EQ(res.body, "10");
}

TEST(Server, TimeoutsCloseConnections) {
  Options o;
  o.read_header_timeout = 200ms;
  o.idle_timeout = 300ms;
  auto srv = Serve(
      [](const Request& r, ResponseWriter& w) {
        // A handler that takes longer than both timeouts is not cut short.
        if (r.path == "/slow") std::this_thread::sleep_for(500ms);
        (void)w.Write("ok");
      },
      o);
  const std::string addr = srv->Addresses()[0];

  auto silent = WireClient::Connect(addr);  // sends nothing at all
  auto partial = WireClient::Connect(addr);
  ASSERT_TRUE(partial.Send("GET / HTTP/1.1\r\nHost: t\r\n"));  // headers never complete
  auto slow = WireClient::Connect(addr);
  ZT_OK_RESPONSE(res, slow.Get("/slow"));
  EXPECT_EQ(res.body, "ok");

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedWithin(5s));
  EXPECT_TRUE(partial.ClosedWithin(5s));
  EXPECT_TRUE(slow.ClosedWithin(5s));  // idle after its reply
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  // A keep-alive connection that sends its next request in time is served.
  auto busy = WireClient::Connect(addr);
  for (int i = 0; i < 3; i++) {
    ZT_OK_RESPONSE(r, busy.Get("/"));
    EXPECT_EQ(r.body, "ok");
  }
}

TEST(Server, KeepAliveAndConnectionClose) {
  auto srv = Serve(Text("ok"));
  const std::string addr = srv->Addresses()[0];
  {
    auto c = WireClient::Connect(addr);
    for (int i = 0; i < 3; i++) {
      ZT_OK_RESPONSE(res, c.Get("/"));
      EXPECT_TRUE(res.keep_alive);
    }
    // Pipelined requests are answered in order.
    ASSERT_TRUE(c.Send("GET /1 HTTP/1.1\r\nHost: t\r\n\r\nGET /2 HTTP/1.1\r\nHost: t\r\n\r\n"));
    ZT_OK_RESPONSE(r1, c.Read());
    ZT_OK_RESPONSE(r2, c.Read());
    EXPECT_EQ(r1.body, "ok");
    EXPECT_EQ(r2.body, "ok");
    // The client asks to close.
    ZT_OK_RESPONSE(res, c.Do("GET", "/", "", {{"Connection", "close"}}));
    EXPECT_EQ(res.headers.GetOr("Connection", ""), "close");
    EXPECT_TRUE(c.ClosedWithin(5s));
  }
  EXPECT_EQ(srv->AcceptedConnections(), 1u);

  // HTTP/1.0 keeps the connection only when asked to.
  {
    auto c = WireClient::Connect(addr);
    ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ZT_OK_RESPONSE(kept, c.Read());
    EXPECT_EQ(kept.headers.GetOr("Connection", ""), "keep-alive");
    ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
    ZT_OK_RESPONSE(closed, c.Read());
    EXPECT_EQ(closed.headers.GetOr("Connection", ""), "close");
    EXPECT_TRUE(c.ClosedWithin(5s));
  }

  auto idle = WireClient::Connect(addr);
  ZT_OK_RESPONSE(first, idle.Get("/"));
  srv->SetKeepAlivesEnabled(false);
  EXPECT_TRUE(idle.ClosedWithin(5s));  // idle connections are closed at once
  auto c = WireClient::Connect(addr);
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "ok");
  EXPECT_EQ(res.headers.GetOr("Connection", ""), "close");
  EXPECT_TRUE(c.ClosedWithin(5s));
  srv->SetKeepAlivesEnabled(true);
  auto again = WireClient::Connect(addr);
  ZT_OK_RESPONSE(res2, again.Get("/"));
  EXPECT_TRUE(res2.keep_alive);
}

TEST(Server, HandlerExceptionGives500AndCallsHook) {
  std::mutex mu;
  std::vector<std::string> panics;
  Options o;
  o.panic_hook = [&](const Request& r, std::exception_ptr e) {
    std::lock_guard l(mu);
    panics.push_back(r.path + ": " + DescribeException(e));
  };
  Mux mux;
  mux.Handle("/throw", [](const Request&, ResponseWriter& w) {
    w.Header().Set("X-Partial", "1");
    (void)w.Write("buffered, never sent");
    throw std::runtime_error("boom");
  });
  mux.Handle("/throw-late", [](const Request&, ResponseWriter& w) {
    (void)w.Write("sent");
    (void)w.Flush();
    throw 42;
  });
  mux.Handle("/bad-status", [](const Request&, ResponseWriter& w) { w.WriteHeader(99); });
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];
  {
    auto c = WireClient::Connect(addr);
    ZT_OK_RESPONSE(res, c.Get("/throw"));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "500 Internal Server Error\n");
    EXPECT_FALSE(res.headers.Has("X-Partial"));
    EXPECT_FALSE(res.keep_alive);
    EXPECT_TRUE(c.ClosedWithin(5s));
  }
  {
    // Headers and part of the body went out: the reply is cut off.
    auto c = WireClient::Connect(addr);
    EXPECT_FALSE(c.Get("/throw-late"));
    EXPECT_TRUE(c.ClosedWithin(5s));
  }
  {
    auto c = WireClient::Connect(addr);
    ZT_OK_RESPONSE(res, c.Get("/bad-status"));
    EXPECT_EQ(res.status, 500);
  }
  std::lock_guard l(mu);
  ASSERT_EQ(panics.size(), 3u);
  EXPECT_EQ(panics[0], "/throw: boom");
  EXPECT_EQ(panics[1], "/throw-late: unknown exception");
  EXPECT_EQ(panics[2], "/bad-status: http: invalid WriteHeader code 99");
}

TEST(Server, ProcessPanicHookIsReplaceable) {
  std::atomic<int> calls{0};
  PanicHook old = SetPanicHook([&](const Request&, std::exception_ptr) { calls++; });
  {
    auto srv = Serve([](const Request&, ResponseWriter&) { throw std::logic_error("x"); });
    auto c = WireClient::Connect(srv->Addresses()[0]);
    ZT_OK_RESPONSE(res, c.Get("/"));
    EXPECT_EQ(res.status, 500);
  }
  SetPanicHook(std::move(old));
  EXPECT_EQ(calls.load(), 1);
}

TEST(Server, IPv6Loopback) {
  Server probe(Text(""), Options{.addresses = {"[::1]:0"}});
  if (auto st = probe.Start(); !st) GTEST_SKIP() << "no IPv6 loopback: " << st.error().Message();
  std::string remote;
  std::mutex mu;
  Options o;
  o.addresses = {"127.0.0.1:0", "[::1]:0"};
  auto srv = Serve(
      [&](const Request& r, ResponseWriter& w) {
        std::lock_guard l(mu);
        remote = r.remote_address;
        (void)w.Write("v6");
      },
      o);
  auto addrs = srv->Addresses();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_TRUE(addrs[1].starts_with("[::1]:")) << addrs[1];
  EXPECT_EQ(srv->Port(1), std::stoi(addrs[1].substr(addrs[1].rfind(':') + 1)));
  auto c = WireClient::Connect(addrs[1]);
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "v6");
  std::lock_guard l(mu);
  EXPECT_TRUE(remote.starts_with("[::1]:")) << remote;
}

TEST(Server, ListenErrors) {
  auto first = Serve(Text(""));
  const std::string taken = first->Addresses()[0];
  struct Case {
    std::vector<std::string> addresses;
    std::string error;
  } cases[] = {
      {{taken}, "listen tcp " + taken + ": bind: address already in use"},
      {{"127.0.0.1:0", taken}, "listen tcp " + taken + ": bind: address already in use"},
      {{"0.0.0.0:0"}, "listen tcp 0.0.0.0:0: not a loopback address"},
      {{"[::]:8080"}, "listen tcp [::]:8080: not a loopback address"},
      {{":8080"}, "listen tcp 0.0.0.0:8080: not a loopback address"},
      {{"127.0.0.1"}, "listen tcp 127.0.0.1: missing port in address"},
      {{"127.0.0.1:http"}, "listen tcp 127.0.0.1:http: invalid port"},
      {{"127.0.0.1:70000"}, "listen tcp 127.0.0.1:70000: invalid port"},
      {{"example.test:80"}, "listen tcp example.test:80: host is not an IP address"},
      {{"::1:80"}, "listen tcp ::1:80: too many colons in address"},
  };
  for (const auto& k : cases) {
    Server s(Text(""), Options{.addresses = k.addresses});
    auto st = s.Start();
    ASSERT_FALSE(st) << k.error;
    EXPECT_EQ(st.error().Message(), k.error);
    // A server that failed to start reports that it is not serving.
    EXPECT_TRUE(s.Done().IsDone());
    EXPECT_FALSE(s.Wait());
  }
  Server loc(Text(""), Options{.addresses = {"localhost:0"}});
  ASSERT_TRUE(loc.Start());
  EXPECT_TRUE(loc.Addresses()[0].starts_with("127.0.0.1:"));
  if (geteuid() != 0) {
    Server priv(Text(""), Options{.addresses = {"127.0.0.1:1"}});
    auto st = priv.Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "listen tcp 127.0.0.1:1: bind: permission denied");
  }
}

TEST(Server, GracefulShutdownWaitsForRequestsInProgress) {
  Event entered, release;
  Mux mux;
  mux.Handle("/slow", [&](const Request&, ResponseWriter& w) {
    entered.Fire();
    release.WaitFor();
    (void)w.Write("finished");
  });
  mux.Handle("/fast", Text("fast"));
  auto srv = Serve(mux);
  const std::string addr = srv->Addresses()[0];

  auto idle = WireClient::Connect(addr);
  ZT_OK_RESPONSE(r0, idle.Get("/fast"));
  auto fresh = WireClient::Connect(addr);  // connected, nothing sent yet
  auto busy = std::make_unique<WireClient>(WireClient::Connect(addr));
  ASSERT_TRUE(busy->Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());

  std::promise<Status> result;
  auto done = result.get_future();
  std::jthread shutdown([&] {
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), 10s);
    result.set_value(srv->Shutdown(ctx));
  });
  EXPECT_TRUE(srv->Done().WaitFor(5s));  // stopped serving at once
  EXPECT_TRUE(srv->Wait());
  EXPECT_TRUE(idle.ClosedWithin(5s));  // idle connections are closed at once
  EXPECT_TRUE(fresh.ClosedWithin(5s));
  auto late = WireClient::Connect(addr);
  EXPECT_TRUE(!late.ConnectStatus() || late.ClosedWithin(5s));
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);  // still waiting for /slow

  release.Fire();
  ZT_OK_RESPONSE(res, busy->Read());
  EXPECT_EQ(res.body, "finished");
  EXPECT_EQ(res.headers.GetOr("Connection", ""), "close");
  busy.reset();  // the server waits for the client to hang up after the last reply
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(srv->OpenConnections(), 0u);
}

// Shutdown drains at once: a long poll that waits under UntilDrained answers and its reply is sent,
// while an ordinary request in progress keeps a live context and is still waited for.
TEST(Server, ShutdownEndsLongPollsAndWaitsForOtherRequests) {
  Event poll_entered, slow_entered, release;
  std::atomic<bool> slow_context_live{false};
  Mux mux;
  mux.Handle("/poll", [&](const Request& r, ResponseWriter& w) {
    poll_entered.Fire();
    auto [wait, stop_waiting] = context::UntilDrained(r.context);
    (void)wait.Done().WaitFor(30s);
    (void)w.Write(context::Draining(r.context) ? "drained" : "timed out");
  });
  mux.Handle("/slow", [&](const Request& r, ResponseWriter& w) {
    slow_entered.Fire();
    release.WaitFor(10s);
    slow_context_live = !r.context.IsDone();
    (void)w.Write("finished");
  });
  auto srv = Serve(mux);
  const std::string addr = srv->Addresses()[0];
  auto poll = WireClient::Connect(addr);
  auto slow = WireClient::Connect(addr);
  ASSERT_TRUE(poll.Send("GET /poll HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(poll_entered.WaitFor());
  ASSERT_TRUE(slow_entered.WaitFor());

  std::promise<Status> result;
  auto done = result.get_future();
  std::jthread shutdown([&] {
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), 20s);
    result.set_value(srv->Shutdown(ctx));
  });
  ZT_OK_RESPONSE(answer, poll.Read(10s));
  EXPECT_EQ(answer.body, "drained");
  EXPECT_EQ(answer.headers.GetOr("Connection", ""), "close");
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "still waiting for /slow";

  release.Fire();
  ZT_OK_RESPONSE(finished, slow.Read(10s));
  EXPECT_EQ(finished.body, "finished");
  EXPECT_TRUE(slow_context_live.load());
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(Server, ShutdownDeadlineClosesWhatIsLeft) {
  Event entered;
  std::atomic<bool> cancelled{false};
  auto srv = Serve([&](const Request& r, ResponseWriter& w) {
    entered.Fire();
    // A long poll that only ends with its context.
    cancelled = r.context.Done().WaitFor(30s);
    (void)w.Write("too late");
  });
  auto c = WireClient::Connect(srv->Addresses()[0]);
  ASSERT_TRUE(c.Send("GET /poll HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());

  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 100ms);
  auto start = std::chrono::steady_clock::now();
  auto st = srv->Shutdown(ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(errors::Is(st.error(), context::DeadlineExceeded()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(c.ClosedWithin(5s));
  srv.reset();  // waits for the handler, which its cancelled context released
  EXPECT_TRUE(cancelled.load());
}

TEST(Server, BlockedHandlerDoesNotStallOthers) {
  Event entered, release;
  Mux mux;
  mux.Handle("/block", [&](const Request&, ResponseWriter& w) {
    entered.Fire();
    release.WaitFor(10s);
    (void)w.Write("unblocked");
  });
  mux.Handle("/fast", Text("fast"));
  Options o;
  o.io_threads = 1;
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];

  auto blocked = WireClient::Connect(addr);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());
  for (int i = 0; i < 3; i++) {
    auto other = WireClient::Connect(addr);
    ZT_OK_RESPONSE(res, other.Get("/fast"));
    EXPECT_EQ(res.body, "fast");
  }
  EXPECT_FALSE(release.IsSet());
  release.Fire();
  ZT_OK_RESPONSE(res, blocked.Read());
  EXPECT_EQ(res.body, "unblocked");
}

// Blocked handlers fill part of the handler slots; short requests are served beside them, and a
// request beyond the cap waits until a slot frees.
TEST(Server, HandlerCapServesShortRequestsBesideBlockedOnes) {
  std::atomic<int> inside{0};
  Event release;
  Mux mux;
  mux.Handle("/block", [&](const Request&, ResponseWriter& w) {
    inside++;
    release.WaitFor(10s);
    (void)w.Write("unblocked");
  });
  mux.Handle("/fast", Text("fast"));
  Options o;
  o.max_handlers = 3;
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];

  std::vector<WireClient> blocked;
  for (int i = 0; i < 2; i++) {
    blocked.push_back(WireClient::Connect(addr));
    ASSERT_TRUE(blocked.back().Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  ASSERT_TRUE(test::Eventually([&] { return inside == 2; }));
  auto fast = WireClient::Connect(addr);
  for (int i = 0; i < 20; i++) {
    ZT_OK_RESPONSE(res, fast.Get("/fast"));
    EXPECT_EQ(res.body, "fast");
  }
  // The third blocked request takes the last slot; a fourth request waits for one.
  blocked.push_back(WireClient::Connect(addr));
  ASSERT_TRUE(blocked.back().Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(test::Eventually([&] { return inside == 3; }));
  auto waiting = WireClient::Connect(addr);
  ASSERT_TRUE(waiting.Send("GET /fast HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(test::Eventually([&] { return srv->QueuedRequests() == 1; }));
  EXPECT_FALSE(release.IsSet());
  release.Fire();
  ZT_OK_RESPONSE(res, waiting.Read());
  EXPECT_EQ(res.body, "fast");
  for (size_t i = 0; i < blocked.size(); i++) {
    SCOPED_TRACE(i);
    ZT_OK_RESPONSE(r, blocked[i].Read());
    EXPECT_EQ(r.body, "unblocked");
  }
}

// With one slot, waiting requests are served in the order they arrived, whichever loop their
// connection is on, and a graceful shutdown waits for them.
TEST(Server, QueuedRequestsRunInOrderAndShutdownWaitsForThem) {
  for (int loops : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << loops << " loop(s)");
    Event entered, release;
    std::mutex mu;
    std::vector<std::string> order;
    Mux mux;
    mux.Handle("/block", [&](const Request&, ResponseWriter& w) {
      entered.Fire();
      release.WaitFor(10s);
      (void)w.Write("unblocked");
    });
    mux.Handle("/q/", [&](const Request& r, ResponseWriter& w) {
      std::lock_guard l(mu);
      order.push_back(r.path);
      (void)w.Write(r.path);
    });
    Options o;
    o.io_threads = loops;
    o.max_handlers = 1;
    auto srv = Serve(mux, o);
    const std::string addr = srv->Addresses()[0];

    auto blocked = WireClient::Connect(addr);
    ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(entered.WaitFor());
    std::vector<WireClient> clients;
    for (int i = 0; i < 5; i++) {
      clients.push_back(WireClient::Connect(addr));
      ASSERT_TRUE(clients.back().Send("GET /q/" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
      ASSERT_TRUE(test::Eventually([&] { return srv->QueuedRequests() == static_cast<size_t>(i + 1); }));
    }
    auto shutdown = std::async(std::launch::async, [&] {
      auto [ctx, cancel] = context::WithTimeout(Context::Background(), 20s);
      return srv->Shutdown(ctx);
    });
    // Shutdown cannot end while the blocked handler runs and requests wait.
    EXPECT_EQ(shutdown.wait_for(0s), std::future_status::timeout);
    release.Fire();
    ZT_OK_RESPONSE(b, blocked.Read());
    EXPECT_EQ(b.body, "unblocked");
    for (int i = 0; i < 5; i++) {
      ZT_OK_RESPONSE(r, clients[i].Read());
      EXPECT_EQ(r.body, "/q/" + std::to_string(i));
    }
    auto st = shutdown.get();
    EXPECT_TRUE(st) << st.error().Message();
    std::lock_guard l(mu);
    EXPECT_EQ(order, (std::vector<std::string>{"/q/0", "/q/1", "/q/2", "/q/3", "/q/4"}));
  }
}

// The header timeout holds for a later request of a keep-alive connection (the connection's one timer
// is not armed anew for it) and for new connections while every handler slot is taken.
TEST(Server, HeaderTimeoutOfALaterRequest) {
  Event entered, release;
  Mux mux;
  mux.Handle("/block", [&](const Request&, ResponseWriter& w) {
    entered.Fire();
    release.WaitFor(20s);
    (void)w.Write("unblocked");
  });
  mux.Handle("/", Text("ok"));
  Options o;
  o.read_header_timeout = 300ms;
  o.idle_timeout = 60s;
  o.max_handlers = 1;
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];

  auto keep = WireClient::Connect(addr);
  for (int i = 0; i < 3; i++) {
    ZT_OK_RESPONSE(r, keep.Get("/"));
    EXPECT_EQ(r.body, "ok");
  }
  ASSERT_TRUE(keep.Send("GET / HTTP/1.1\r\nHost: t\r\n"));  // never completes
  EXPECT_TRUE(keep.ClosedWithin(10s));

  auto blocked = WireClient::Connect(addr);
  ASSERT_TRUE(blocked.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());
  auto partial = WireClient::Connect(addr);
  ASSERT_TRUE(partial.Send("GET / HTTP/1.1\r\nHost: t\r\n"));
  EXPECT_TRUE(partial.ClosedWithin(10s));
  release.Fire();
  ZT_OK_RESPONSE(b, blocked.Read());
  EXPECT_EQ(b.body, "unblocked");
}

// Many clients with handlers that block for a while: loop threads are added and leave again all the
// time, and every request is answered (two threads deciding to leave at once must never leave the
// loop without a thread).
TEST(Server, LoopThreadsComingAndGoingKeepServing) {
  Mux mux;
  mux.Handle("/slow", [](const Request&, ResponseWriter& w) {
    std::this_thread::sleep_for(3ms);  // a handler that takes a while
    (void)w.Write("slow");
  });
  mux.Handle("/fast", Text("fast"));
  auto srv = Serve(mux);
  const std::string addr = srv->Addresses()[0];
  constexpr int kClients = 16;
  constexpr int kRequests = 60;
  std::atomic<int> answered{0};
  std::vector<std::jthread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&, c] {
      auto client = WireClient::Connect(addr);
      for (int i = 0; i < kRequests; i++) {
        bool slow = (i + c) % 3 == 0;
        auto res = client.Get(slow ? "/slow" : "/fast");
        if (res && res->body == (slow ? "slow" : "fast")) answered++;
      }
    });
  }
  clients.clear();
  EXPECT_EQ(answered, kClients * kRequests);
}

TEST(Server, ClientGoingAwayCancelsRequestContext) {
  Event entered, cancelled;
  auto srv = Serve([&](const Request& r, ResponseWriter&) {
    entered.Fire();
    if (r.context.Done().WaitFor(10s)) cancelled.Fire();
  });
  {
    auto c = WireClient::Connect(srv->Addresses()[0]);
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(entered.WaitFor());
  }
  EXPECT_TRUE(cancelled.WaitFor());
}

TEST(Server, MaxConnectionsPausesAccepting) {
  Options o;
  o.max_connections = 1;
  auto srv = Serve(Text("ok"), o);
  const std::string addr = srv->Addresses()[0];
  auto first = std::make_unique<WireClient>(WireClient::Connect(addr));
  ZT_OK_RESPONSE(res, first->Get("/"));
  auto second = WireClient::Connect(addr);  // completes in the listen backlog
  ASSERT_TRUE(second.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto waiting = second.Read(200ms);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(errors::Is(waiting.error(), ErrTimeout()));
  // The timed-out read closed the second client; a third one is served once the first leaves.
  first.reset();
  auto third = WireClient::Connect(addr);
  ZT_OK_RESPONSE(r3, third.Get("/"));
  EXPECT_EQ(r3.body, "ok");
}

TEST(Server, Https) {
  auto ca = test::tls::TestCA::Create();
  ASSERT_TRUE(ca) << ca.error().Message();
  auto leaf = ca->Issue({.dns_names = {"localhost"}, .ip_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(leaf) << leaf.error().Message();

  std::mutex mu;
  bool saw_tls = false;
  Options o;
  o.tls = TlsConfig{.cert_pem = leaf->cert_pem, .key_pem = leaf->key_pem};
  auto srv = Serve(
      [&](const Request& r, ResponseWriter& w) {
        {
          std::lock_guard l(mu);
          saw_tls = r.tls;
        }
        (void)w.Write(r.body.empty() ? std::string("secure") : r.body);
      },
      o);

  WireTLS trusting{.ca_pem = ca->CertPem()};
  auto c = WireClient::Connect(srv->Addresses()[0], &trusting);
  ASSERT_TRUE(c.ConnectStatus()) << c.ConnectStatus().error().Message();
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "secure");
  const std::string big(100000, 'z');  // several TLS records both ways
  ZT_OK_RESPONSE(res2, c.Do("POST", "/", big));
  EXPECT_EQ(res2.body, big);
  EXPECT_EQ(srv->AcceptedConnections(), 1u);
  {
    std::lock_guard l(mu);
    EXPECT_TRUE(saw_tls);
  }
  // The certificate also names localhost.
  WireTLS by_name{.ca_pem = ca->CertPem(), .verify_host = "localhost"};
  auto named = WireClient::Connect(srv->Addresses()[0], &by_name);
  ZT_OK_RESPONSE(res3, named.Get("/"));

  // A client that trusts another CA fails the handshake.
  auto other_ca = test::tls::TestCA::Create();
  ASSERT_TRUE(other_ca);
  WireTLS strict{.ca_pem = other_ca->CertPem()};
  auto untrusting = WireClient::Connect(srv->Addresses()[0], &strict);
  EXPECT_FALSE(untrusting.ConnectStatus());
}

TEST(Server, TlsConfigErrors) {
  auto ca = test::tls::TestCA::Create();
  ASSERT_TRUE(ca);
  auto leaf = ca->Issue({.ip_addresses = {"127.0.0.1"}});
  auto other = ca->Issue({.ip_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(leaf && other);
  struct Case {
    TlsConfig cfg;
    std::string prefix;
  } cases[] = {
      {{.cert_pem = "not a certificate", .key_pem = leaf->key_pem}, "http server: load TLS certificate: "},
      {{.cert_pem = leaf->cert_pem, .key_pem = "garbage"}, "http server: load TLS private key: "},
      {{.cert_pem = leaf->cert_pem, .key_pem = other->key_pem}, "http server: load TLS private key: "},
      {{.cert_pem = leaf->cert_pem}, "http server: TLS needs a private key"},
      {{.cert_file = "/nonexistent/cert.pem", .key_file = "/nonexistent/key.pem"},
       "http server: load TLS certificate: "},
      {{.cert_pem = leaf->cert_pem, .key_pem = leaf->key_pem, .require_client_cert = true},
       "http server: requiring client certificates needs a client CA"},
  };
  for (const auto& k : cases) {
    Server s(Text(""), Options{.tls = k.cfg});
    auto st = s.Start();
    ASSERT_FALSE(st) << k.prefix;
    EXPECT_TRUE(st.error().Message().starts_with(k.prefix)) << st.error().Message();
    EXPECT_EQ(st.error().Message().find("PRIVATE KEY"), std::string::npos);
  }

  // Certificate and key from files.
  auto dir = test::TempDir::Create();
  ASSERT_TRUE(dir);
  auto cert_file = dir->Write("cert.pem", leaf->cert_pem);
  auto key_file = dir->Write("key.pem", leaf->key_pem);
  ASSERT_TRUE(cert_file && key_file);
  auto srv =
      Serve(Text("from files"), Options{.tls = TlsConfig{.cert_file = *cert_file, .key_file = *key_file}});
  WireTLS trusting{.ca_pem = ca->CertPem()};
  auto c = WireClient::Connect(srv->Addresses()[0], &trusting);
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "from files");
}

// Records every state change per connection id.
class StateLog {
 public:
  ConnStateHook Hook() {
    return [this](const std::shared_ptr<Connection>& c, ConnState s) {
      std::lock_guard l(mu_);
      seen_[c->Id()].push_back(std::string(ConnStateName(s)));
      last_ = c;
    };
  }
  std::vector<std::string> For(uint64_t id) const {
    std::lock_guard l(mu_);
    auto it = seen_.find(id);
    return it == seen_.end() ? std::vector<std::string>{} : it->second;
  }
  // The states of the only connection seen so far, once its last state is `last`.
  std::vector<std::string> WaitOnly(std::string_view last) const {
    std::vector<std::string> out;
    test::Eventually([&] {
      std::lock_guard l(mu_);
      if (seen_.size() != 1) return false;
      out = seen_.begin()->second;
      return !out.empty() && out.back() == last;
    });
    return out;
  }
  std::shared_ptr<Connection> Last() const {
    std::lock_guard l(mu_);
    return last_;
  }
  size_t Count() const {
    std::lock_guard l(mu_);
    return seen_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<uint64_t, std::vector<std::string>> seen_;
  std::shared_ptr<Connection> last_;
};

using States = std::vector<std::string>;

TEST(Server, ConnectionStatesInOrder) {
  StateLog log;
  Options o;
  o.conn_state = log.Hook();
  auto srv = Serve(Text("ok"), o);
  const std::string addr = srv->Addresses()[0];
  {
    auto c = WireClient::Connect(addr);
    ZT_OK_RESPONSE(r1, c.Get("/"));
    ZT_OK_RESPONSE(r2, c.Get("/"));
    // Pipelined requests go idle and active again between them.
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    ZT_OK_RESPONSE(r3, c.Read());
    ZT_OK_RESPONSE(r4, c.Read());
  }
  EXPECT_EQ(log.WaitOnly("closed"),
            (States{"new", "active", "idle", "active", "idle", "active", "idle", "active", "idle", "closed"}));

  // A connection that never sends a request goes from new to closed; the hook's Close works.
  StateLog quiet;
  o.conn_state = quiet.Hook();
  auto srv2 = Serve(Text("ok"), o);
  auto idle = WireClient::Connect(srv2->Addresses()[0]);
  ASSERT_TRUE(test::Eventually([&] { return quiet.Count() == 1; }));
  quiet.Last()->Close();
  EXPECT_EQ(quiet.WaitOnly("closed"), (States{"new", "closed"}));
  EXPECT_TRUE(idle.ClosedWithin(5s));
}

TEST(Server, CloseIdleAndClientConnections) {
  Event entered, release;
  Event cancelled;
  Mux mux;
  mux.Handle("/fast", Text("ok"));
  mux.Handle("/slow", [&](const Request& r, ResponseWriter& w) {
    entered.Fire();
    if (r.context.Done().WaitFor(10s)) cancelled.Fire();
    (void)w.Write("late");
  });
  auto srv = Serve(mux);
  const std::string addr = srv->Addresses()[0];
  auto idle = WireClient::Connect(addr);
  ZT_OK_RESPONSE(r1, idle.Get("/fast"));
  auto fresh = WireClient::Connect(addr);
  auto busy = WireClient::Connect(addr);
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());
  ASSERT_TRUE(test::Eventually([&] { return srv->OpenConnections() == 3; }));

  srv->CloseIdleConnections();
  EXPECT_TRUE(idle.ClosedWithin(5s));
  EXPECT_TRUE(fresh.ClosedWithin(5s));
  EXPECT_TRUE(test::Eventually([&] { return srv->OpenConnections() == 1; }));
  EXPECT_FALSE(cancelled.IsSet());

  srv->CloseClientConnections();
  EXPECT_TRUE(cancelled.WaitFor());
  EXPECT_TRUE(busy.ClosedWithin(5s));
  // The listener still serves.
  auto again = WireClient::Connect(addr);
  ZT_OK_RESPONSE(r2, again.Get("/fast"));
  EXPECT_EQ(r2.body, "ok");
}

TEST(Server, LongPollEndsOnServerClose) {
  Event entered, cancelled;
  auto srv = Serve([&](const Request& r, ResponseWriter& w) {
    entered.Fire();
    if (r.context.Done().WaitFor(10s)) cancelled.Fire();
    (void)w.Write("done");
  });
  auto c = WireClient::Connect(srv->Addresses()[0]);
  ASSERT_TRUE(c.Send("GET /wait HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor());
  srv->Close();
  EXPECT_TRUE(cancelled.WaitFor());
  EXPECT_TRUE(c.ClosedWithin(5s));
}

TEST(Server, ListenBeforeStart) {
  Server s(Text("bound early"));
  ASSERT_TRUE(s.Listen());
  ASSERT_NE(s.Port(), 0);
  const std::string addr = s.Addresses()[0];
  auto c = WireClient::Connect(addr);  // waits in the backlog until Start
  ASSERT_TRUE(c.ConnectStatus());
  ASSERT_TRUE(s.Start());
  EXPECT_EQ(s.Addresses()[0], addr);
  ZT_OK_RESPONSE(res, c.Get("/"));
  EXPECT_EQ(res.body, "bound early");
  EXPECT_FALSE(s.Listen());

  // Closed before it ever served: the bound port is released.
  Server unserved(Text(""));
  ASSERT_TRUE(unserved.Listen());
  const std::string gone = unserved.Addresses()[0];
  unserved.Close();
  EXPECT_TRUE(unserved.Done().WaitFor(5s));
  EXPECT_FALSE(WireClient::Connect(gone).ConnectStatus());
}

// A CONNECT handler that answers 200, takes the connection over and echoes until the client leaves.
struct EchoTunnel {
  Event hijacked, ended;
  std::mutex mu;
  std::string error;

  Handler Make() {
    return [this](const Request& r, ResponseWriter& w) {
      if (r.method != "CONNECT") return WriteError(w, "not CONNECT", 405);
      w.WriteHeader(200);
      auto conn = w.Hijack();
      if (!conn) {
        std::lock_guard l(mu);
        error = conn.error().Message();
        return;
      }
      auto again = w.Hijack();
      if (again || !errors::Is(again.error(), ErrHijacked()) || w.Write("x")) {
        std::lock_guard l(mu);
        error = "writer still usable after Hijack";
      }
      hijacked.Fire();
      int live_context_seen = -1;  // 1: not ended while bytes flowed
      std::array<char, 4096> buf;
      while (true) {
        auto rr = (*conn)->Read(buf);
        if (rr.n > 0 && live_context_seen < 0) live_context_seen = r.context.IsDone() ? 0 : 1;
        if (rr.n > 0 && !(*conn)->Write({buf.data(), rr.n})) break;
        if (rr.err) break;
      }
      // The request's context lasts as long as the taken-over connection.
      (*conn)->Close();
      if (live_context_seen != 1 || !r.context.Done().WaitFor(5s)) {
        std::lock_guard l(mu);
        error = "request context not tied to the hijacked connection";
      }
      ended.Fire();
    };
  }
};

// c is connected to srv; it stays open afterwards.
void CheckEcho(WireClient& c, EchoTunnel& tunnel, Server& srv) {
  ASSERT_TRUE(c.ConnectStatus()) << c.ConnectStatus().error().Message();
  // Bytes sent right behind the request reach the tunnel too.
  ASSERT_TRUE(c.Send("CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\nearly-"));
  ZT_OK_RESPONSE(head, c.ReadHeader());
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.headers.Has("Content-Length"));
  EXPECT_FALSE(head.headers.Has("Transfer-Encoding"));
  ASSERT_TRUE(tunnel.hijacked.WaitFor());
  {
    std::lock_guard l(tunnel.mu);
    EXPECT_EQ(tunnel.error, "");
  }
  EXPECT_EQ(srv.OpenConnections(), 0u);  // the server forgot it
  std::string got = head.body;
  ASSERT_TRUE(c.Send("ping"));
  while (got.size() < std::string("early-ping").size()) {
    auto more = c.ReadMore();
    ASSERT_TRUE(more) << more.error().Message();
    got = more->body;
  }
  EXPECT_EQ(got, "early-ping");
  // Shutdown does not wait for the tunnel's handler, and the tunnel outlives it.
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), 5s);
  EXPECT_TRUE(srv.Shutdown(ctx));
  ASSERT_TRUE(c.Send("!"));
  auto last = c.ReadMore();
  ASSERT_TRUE(last) << last.error().Message();
  EXPECT_EQ(last->body, "early-ping!");
  cancel();
}

TEST(Server, HijackedConnectEcho) {
  {
    StateLog log;
    EchoTunnel tunnel;
    auto srv = Serve(tunnel.Make(), Options{.conn_state = log.Hook()});
    auto c = WireClient::Connect(srv->Addresses()[0]);
    CheckEcho(c, tunnel, *srv);
    EXPECT_EQ(log.WaitOnly("hijacked"), (States{"new", "active", "hijacked"}));
    EXPECT_FALSE(tunnel.ended.IsSet());
    srv.reset();  // destroying the server closes the tunnel
    EXPECT_TRUE(tunnel.ended.IsSet());
    EXPECT_TRUE(c.ClosedWithin(5s));
    std::lock_guard l(tunnel.mu);
    EXPECT_EQ(tunnel.error, "");
  }
  {
    auto ca = test::tls::TestCA::Create();
    ASSERT_TRUE(ca);
    auto leaf = ca->Issue({.ip_addresses = {"127.0.0.1"}});
    ASSERT_TRUE(leaf);
    EchoTunnel tunnel;
    Options o;
    o.tls = TlsConfig{.cert_pem = leaf->cert_pem, .key_pem = leaf->key_pem};
    auto srv = Serve(tunnel.Make(), o);
    WireTLS trusting{.ca_pem = ca->CertPem()};
    auto c = WireClient::Connect(srv->Addresses()[0], &trusting);
    CheckEcho(c, tunnel, *srv);
  }
  {
    // The client leaving ends the tunnel's reads.
    EchoTunnel tunnel;
    auto srv = Serve(tunnel.Make());
    {
      auto c = WireClient::Connect(srv->Addresses()[0]);
      ASSERT_TRUE(c.Send("CONNECT h:1 HTTP/1.1\r\nHost: h:1\r\n\r\nx"));
      ASSERT_TRUE(tunnel.hijacked.WaitFor());
      auto head = c.ReadHeader();
      ASSERT_TRUE(head) << head.error().Message();
      std::string got = head->body;
      while (got.empty()) {
        auto more = c.ReadMore();
        ASSERT_TRUE(more) << more.error().Message();
        got = more->body;
      }
      EXPECT_EQ(got, "x");
    }
    EXPECT_TRUE(tunnel.ended.WaitFor());
    std::lock_guard l(tunnel.mu);
    EXPECT_EQ(tunnel.error, "");
  }
}

// Connects with raw OpenSSL offering the given ALPN protocols (wire format) and, optionally, a client
// certificate; answers the protocol the server chose ("" for none) or the handshake's failure.
Result<std::string> AlpnHandshake(const std::string& addr, std::string_view protos,
                                  const test::tls::KeyPair* client_cert) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  if (client_cert != nullptr) {
    BIO* cb = BIO_new_mem_buf(client_cert->cert_pem.data(), static_cast<int>(client_cert->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(client_cert->key_pem.data(), static_cast<int>(client_cert->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  BIO* bio = BIO_new_ssl_connect(ctx);
  BIO_set_conn_hostname(bio, addr.c_str());
  SSL* ssl = nullptr;
  BIO_get_ssl(bio, &ssl);
  SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char*>(protos.data()),
                      static_cast<unsigned>(protos.size()));
  Result<std::string> out = errors::Failf("handshake failed");
  if (BIO_do_handshake(bio) == 1) {
    const unsigned char* p = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &p, &len);
    out = std::string(reinterpret_cast<const char*>(p), len);
    // A request, so that the server's handler sees the certificate.
    static constexpr std::string_view kReq = "GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    BIO_write(bio, kReq.data(), static_cast<int>(kReq.size()));
    char buf[512];
    while (BIO_read(bio, buf, sizeof buf) > 0) {
    }
  }
  ERR_clear_error();
  BIO_free_all(bio);
  SSL_CTX_free(ctx);
  return out;
}

TEST(Server, TlsRequestsUnverifiedClientCertificateAndOffersHttp11) {
  auto ca = test::tls::TestCA::Create();
  auto stranger_ca = test::tls::TestCA::Create();  // the server knows nothing of it
  ASSERT_TRUE(ca && stranger_ca);
  auto leaf = ca->Issue({.ip_addresses = {"127.0.0.1"}});
  auto client = stranger_ca->Issue({.client = true, .common_name = "some client"});
  ASSERT_TRUE(leaf && client);
  std::mutex mu;
  std::vector<std::string> peers;
  Options o;
  o.tls = TlsConfig{.cert_pem = leaf->cert_pem, .key_pem = leaf->key_pem, .request_client_cert = true};
  auto srv = Serve(
      [&](const Request& r, ResponseWriter& w) {
        {
          std::lock_guard l(mu);
          peers.push_back(r.peer_certificate_pem);
        }
        (void)w.Write("ok");
      },
      o);
  const std::string addr = srv->Addresses()[0];

  WireTLS with_cert{.ca_pem = ca->CertPem(), .cert_pem = client->cert_pem, .key_pem = client->key_pem};
  auto c = WireClient::Connect(addr, &with_cert);
  ZT_OK_RESPONSE(r1, c.Get("/"));
  WireTLS without{.ca_pem = ca->CertPem()};
  auto c2 = WireClient::Connect(addr, &without);
  ZT_OK_RESPONSE(r2, c2.Get("/"));
  {
    std::lock_guard l(mu);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(test::tls::Sha1Thumbprint(peers[0]), test::tls::Sha1Thumbprint(client->cert_pem));
    EXPECT_EQ(peers[1], "");
  }

  struct Case {
    std::string offered;
    std::string chosen;
  } cases[] = {
      {std::string("\x02h2\x08http/1.1", 12), "http/1.1"},
      {std::string("\x08http/1.1", 9), "http/1.1"},
      {std::string("\x02h2", 3), ""},
  };
  for (const auto& k : cases) {
    auto chosen = AlpnHandshake(addr, k.offered, client ? &*client : nullptr);
    ASSERT_TRUE(chosen) << chosen.error().Message();
    EXPECT_EQ(*chosen, k.chosen);
  }
}

}  // namespace
}  // namespace zt::platform::http::server

namespace zt::platform::http::server {
namespace {

// Addresses and Port asked on one thread while Start binds on another (a shutdown that begins
// during the start): each answer is empty or whole, never a list caught half-written.
TEST(Server, AddressesWhileStartingOnAnotherThread) {
  for (int round = 0; round < 200; round++) {
    Options o;
    o.addresses = {"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0"};
    Server s(Text("x"), o);
    std::atomic<bool> done{false};
    std::thread starter([&] {
      EXPECT_TRUE(s.Start());
      done = true;
    });
    std::vector<std::string> seen;
    while (seen.size() < 4 && !done) {
      seen = s.Addresses();
      for (const auto& a : seen) ASSERT_TRUE(a.starts_with("127.0.0.1:")) << a;
      (void)s.Port(3);
    }
    starter.join();
    EXPECT_EQ(s.Addresses().size(), 4u);
    EXPECT_NE(s.Port(3), 0);
    ASSERT_TRUE(s.Shutdown(Context::Background()));
  }
}

}  // namespace
// ---- Event loops (Options::io_threads) ----

// Threads of this process right now.
size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// Each loop has its thread from the start (beside the monitor), and the default is one loop per core
// the process may run on.
TEST(Server, IoThreadsSetsTheLoops) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(DefaultIoThreads(), CPU_COUNT(&set));
  // On a thread bound to one core the default is one loop.
  int first_cpu = 0;
  while (!CPU_ISSET(first_cpu, &set)) first_cpu++;
  int pinned_default = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first_cpu, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned_default = DefaultIoThreads();
  }).join();
  EXPECT_EQ(pinned_default, 1);

  for (int io_threads : {1, 3, 0}) {
    SCOPED_TRACE(io_threads);
    const size_t before = ProcessThreads();
    Options o;
    o.io_threads = io_threads;
    auto srv = Serve(Text("ok"), o);
    const int loops = io_threads > 0 ? io_threads : DefaultIoThreads();
    EXPECT_EQ(ProcessThreads(), before + static_cast<size_t>(loops) + 1);  // the monitor
    auto c = WireClient::Connect(srv->Addresses()[0]);
    ZT_OK_RESPONSE(res, c.Get("/"));
    EXPECT_EQ(res.body, "ok");
  }
}

// Connections are spread over the loops and stay on theirs: requests one after the other on as many
// connections as there are loops run on that many threads, and each connection's requests on the
// thread of its first (no handler blocks, so no spare thread comes in).
TEST(Server, ConnectionsSpreadOverLoopsAndStayOnTheirs) {
  constexpr int kLoops = 3;
  Options o;
  o.io_threads = kLoops;
  auto srv = Serve([](const Request&, ResponseWriter& w) { (void)w.Write(std::to_string(::gettid())); }, o);
  const std::string addr = srv->Addresses()[0];
  std::vector<WireClient> clients;
  for (int i = 0; i < kLoops; i++) clients.push_back(WireClient::Connect(addr));
  ASSERT_TRUE(test::Eventually([&] { return srv->OpenConnections() == kLoops; }));
  std::vector<std::string> first;
  for (auto& c : clients) {
    ZT_OK_RESPONSE(res, c.Get("/"));
    first.push_back(res.body);
  }
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), static_cast<size_t>(kLoops));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < clients.size(); i++) {
      ZT_OK_RESPONSE(res, clients[i].Get("/"));
      EXPECT_EQ(res.body, first[i]) << "connection " << i;
    }
  }
}

// Handlers of connections on different loops run at the same time without any of them blocking; and
// long polls that wait on every loop leave each loop a thread for its other connections.
TEST(Server, LongPollsOnEveryLoopDoNotStallOthers) {
  constexpr int kLoops = 3;
  constexpr int kPolls = 2 * kLoops;
  std::atomic<int> inside{0};
  Event release;
  Mux mux;
  mux.Handle("/poll", [&](const Request&, ResponseWriter& w) {
    inside++;
    (void)release.WaitFor(20s);
    (void)w.Write("polled");
  });
  mux.Handle("/fast", Text("fast"));
  Options o;
  o.io_threads = kLoops;
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];
  std::vector<WireClient> polls;
  for (int i = 0; i < kPolls; i++) {
    polls.push_back(WireClient::Connect(addr));
    ASSERT_TRUE(polls.back().Send("GET /poll HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  ASSERT_TRUE(test::Eventually([&] { return inside == kPolls; }));
  // New connections go to every loop in turn.
  std::vector<WireClient> others;
  for (int i = 0; i < kLoops; i++) others.push_back(WireClient::Connect(addr));
  for (int round = 0; round < 3; round++) {
    for (auto& c : others) {
      ZT_OK_RESPONSE(res, c.Get("/fast"));
      EXPECT_EQ(res.body, "fast");
    }
  }
  EXPECT_FALSE(release.IsSet());
  release.Fire();
  for (auto& p : polls) {
    ZT_OK_RESPONSE(res, p.Read());
    EXPECT_EQ(res.body, "polled");
  }
}

// A graceful shutdown with requests in progress on several loops: long polls on each answer at
// once, the other handlers are waited for on each, and idle connections of every loop close.
TEST(Server, ShutdownWithRequestsOnSeveralLoops) {
  constexpr int kLoops = 3;
  Event release;
  std::atomic<int> slow_inside{0}, polls_inside{0};
  Mux mux;
  mux.Handle("/poll", [&](const Request& r, ResponseWriter& w) {
    polls_inside++;
    auto [wait, stop_waiting] = context::UntilDrained(r.context);
    (void)wait.Done().WaitFor(30s);
    (void)w.Write(context::Draining(r.context) ? "drained" : "timed out");
  });
  mux.Handle("/slow", [&](const Request&, ResponseWriter& w) {
    slow_inside++;
    release.WaitFor(20s);
    (void)w.Write("finished");
  });
  mux.Handle("/fast", Text("fast"));
  Options o;
  o.io_threads = kLoops;
  auto srv = Serve(mux, o);
  const std::string addr = srv->Addresses()[0];
  // One long poll and one slow request per loop (connections go to the loop with the fewest).
  std::vector<WireClient> polls, slows;
  for (int i = 0; i < kLoops; i++) polls.push_back(WireClient::Connect(addr));
  for (int i = 0; i < kLoops; i++) slows.push_back(WireClient::Connect(addr));
  for (auto& p : polls) ASSERT_TRUE(p.Send("GET /poll HTTP/1.1\r\nHost: t\r\n\r\n"));
  for (auto& s : slows) ASSERT_TRUE(s.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(test::Eventually([&] { return polls_inside == kLoops && slow_inside == kLoops; }));
  std::vector<WireClient> idle;
  for (int i = 0; i < kLoops; i++) {
    idle.push_back(WireClient::Connect(addr));
    ZT_OK_RESPONSE(r, idle.back().Get("/fast"));
  }

  std::promise<Status> result;
  auto done = result.get_future();
  std::jthread shutdown([&] {
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), 20s);
    result.set_value(srv->Shutdown(ctx));
  });
  for (auto& p : polls) {
    ZT_OK_RESPONSE(answer, p.Read(10s));
    EXPECT_EQ(answer.body, "drained");
    EXPECT_EQ(answer.headers.GetOr("Connection", ""), "close");
  }
  for (auto& c : idle) EXPECT_TRUE(c.ClosedWithin(5s));
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "still waiting for /slow";
  release.Fire();
  for (auto& s : slows) {
    ZT_OK_RESPONSE(finished, s.Read(10s));
    EXPECT_EQ(finished.body, "finished");
    EXPECT_EQ(finished.headers.GetOr("Connection", ""), "close");
  }
  polls.clear();
  slows.clear();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(srv->OpenConnections(), 0u);
}

}  // namespace zt::platform::http::server
