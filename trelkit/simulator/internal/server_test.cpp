#include "trelkit/simulator/internal/server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;
namespace {

using namespace std::chrono_literals;
using httpserver::ConnState;
using httpserver::Request;
using httpserver::ResponseWriter;
using test::Eventually;
using test::httptest::WireClient;

// Waits for a flag that another thread sets.
bool Set(const std::atomic<bool>& flag) {
  return Eventually([&] { return flag.load(); });
}

httpserver::Handler Text(std::string body) {
  return [body](const Request&, ResponseWriter& w) { (void)w.Write(body); };
}

std::unique_ptr<Server> Make(httpserver::Handler h, httpserver::Options o = {}) {
  auto s = Server::New(std::move(h), "", std::move(o));
  if (!s) throw std::runtime_error(s.error().Message());
  return std::move(*s);
}

Result<platform::http::client::Response> Get(const Server& s, std::string_view path = "/") {
  return s.Client().Do(Context::Background(), {.url = s.URL() + std::string(path)});
}

TEST(TestServer, ListensOnFreeLoopbackPortsAndStartsOnce) {
  auto a = Make(Text("a"));
  auto b = Make(Text("b"));
  EXPECT_TRUE(a->Address().starts_with("127.0.0.1:")) << a->Address();
  EXPECT_TRUE(b->Address().starts_with("127.0.0.1:")) << b->Address();
  EXPECT_NE(a->Port(), b->Port());
  EXPECT_EQ(a->URL(), "");

  ASSERT_TRUE(a->Start());
  ASSERT_TRUE(b->Start());
  EXPECT_EQ(a->URL(), "http://" + a->Address());
  auto ra = Get(*a);
  auto rb = Get(*b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->body, "a");
  EXPECT_EQ(rb->body, "b");

  for (auto start : {&Server::Start, &Server::StartTLS}) {
    auto again = ((*a).*start)();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message(), "Server already started");
  }
  EXPECT_EQ(a->URL(), "http://" + a->Address());

  // A given address that cannot be listened on.
  auto taken = Server::New(Text(""), a->Address());
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Message().starts_with("httptest: failed to listen on " + a->Address() + ": listen tcp"))
      << taken.error().Message();
}

TEST(TestServer, StartTLSServesTheDefaultCertificateTrustedByClient) {
  auto s = Make(Text("secure"));
  EXPECT_FALSE(s->Certificate());
  ASSERT_TRUE(s->StartTLS());
  EXPECT_EQ(s->URL(), "https://" + s->Address());
  auto res = Get(*s);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "secure");

  auto cert = s->Certificate();
  ASSERT_TRUE(cert);
  auto def = LocalhostKeyPair();
  ASSERT_TRUE(def);
  EXPECT_EQ(test::tls::Sha1Thumbprint(cert->pem), test::tls::Sha1Thumbprint(def->cert_pem));
  EXPECT_FALSE(cert->der.empty());
  EXPECT_EQ(s->TLS()->cert_pem, def->cert_pem);
  // One key per process: a second server serves the same certificate.
  auto s2 = Make(Text(""));
  ASSERT_TRUE(s2->StartTLS());
  EXPECT_EQ(s2->Certificate()->der, cert->der);

  // A client that does not trust it is refused; the plain client of an unstarted server too.
  auto other = platform::http::client::Client::Create({.tls = {.system_roots = false}});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Do(Context::Background(), {.url = s->URL() + "/"}));
}

TEST(TestServer, StartTLSWithAGivenCertificate) {
  auto ca = test::tls::TestCA::Create();
  ASSERT_TRUE(ca);
  auto leaf = ca->Issue({.ip_addresses = {"127.0.0.1"}});
  ASSERT_TRUE(leaf);
  std::mutex mu;
  std::string peer;
  auto s = Make([&](const Request& r, ResponseWriter& w) {
    std::lock_guard l(mu);
    peer = r.peer_certificate_pem;
    (void)w.Write("given");
  });
  s->SetTLS({.cert_pem = leaf->cert_pem, .key_pem = leaf->key_pem, .request_client_cert = true});
  ASSERT_TRUE(s->StartTLS());
  EXPECT_EQ(test::tls::Sha1Thumbprint(s->Certificate()->pem), test::tls::Sha1Thumbprint(leaf->cert_pem));
  auto res = Get(*s);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "given");

  // A client certificate is asked for and taken unverified.
  auto mine = test::tls::SelfSigned({.client = true, .common_name = "anyone"});
  ASSERT_TRUE(mine);
  auto with_cert = platform::http::client::Client::Create(
      {.tls = {.system_roots = false,
               .ca_pems = {s->Certificate()->pem},
               .client_cert_pem = mine->cert_pem,
               .client_key_pem = mine->key_pem}});
  ASSERT_TRUE(with_cert);
  auto r2 = with_cert->Do(Context::Background(), {.url = s->URL() + "/"});
  ASSERT_TRUE(r2) << r2.error().Message();
  std::lock_guard l(mu);
  EXPECT_EQ(test::tls::Sha1Thumbprint(peer), test::tls::Sha1Thumbprint(mine->cert_pem));

  // A certificate that does not parse is an error of StartTLS.
  auto bad = Make(Text(""));
  bad->SetTLS({.cert_pem = "junk", .key_pem = "junk"});
  auto st = bad->StartTLS();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("httptest: NewTLSServer: ")) << st.error().Message();
  EXPECT_EQ(bad->URL(), "");
}

TEST(TestServer, TracksConnectionStatesAndCallsTheEarlierHook) {
  std::mutex mu;
  std::vector<std::string> seen;
  httpserver::Options o;
  o.conn_state = [&](const std::shared_ptr<httpserver::Connection>&, ConnState st) {
    std::lock_guard l(mu);
    seen.push_back(std::string(httpserver::ConnStateName(st)));
  };
  auto s = Make(Text("ok"), o);
  ASSERT_TRUE(s->Start());
  auto state_is = [&](ConnState want) {
    return Eventually([&] {
      auto c = s->Connections();
      return c.size() == 1 && c[0].state == want;
    });
  };
  {
    auto c = WireClient::Connect(s->Address());
    EXPECT_TRUE(state_is(ConnState::kNew));
    ASSERT_TRUE(c.Get("/"));
    EXPECT_TRUE(state_is(ConnState::kIdle));
    ASSERT_TRUE(c.Get("/"));
  }
  EXPECT_TRUE(Eventually([&] { return s->Connections().empty(); }));
  std::lock_guard l(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"new", "active", "idle", "active", "idle", "closed"}));
}

TEST(TestServer, CloseWithAnIdleConnectionReturnsAtOnce) {
  auto s = Make(Text("ok"));
  ASSERT_TRUE(s->Start());
  auto res = Get(*s);  // the client keeps its connection for reuse
  ASSERT_TRUE(res);
  auto idle = WireClient::Connect(s->Address());
  ASSERT_TRUE(idle.Get("/"));
  ASSERT_TRUE(Eventually([&] { return s->Connections().size() == 2; }));
  auto begun = std::chrono::steady_clock::now();
  s->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);  // far below the idle timeout
  EXPECT_TRUE(s->Connections().empty());
  EXPECT_TRUE(idle.ClosedWithin(5s));
  s->Close();  // the second returns as well
  EXPECT_FALSE(WireClient::Connect(s->Address()).ConnectStatus());
}

TEST(TestServer, CloseWaitsForTheRequestInFlightAndReportsWhatHoldsItUp) {
  std::mutex mu;
  std::string logged;
  std::atomic<bool> close_returned{false};
  std::atomic<bool> returned_early{false};
  std::atomic<bool> entered{false};
  std::unique_ptr<Server> s;
  s = Make([&](const Request&, ResponseWriter& w) {
    entered = true;
    // Held until Close has waited past its report delay and logged this connection.
    Eventually([&] {
      std::lock_guard l(mu);
      return !logged.empty();
    });
    if (close_returned) returned_early = true;
    (void)w.Write("late");
  });
  s->SetLog([&](std::string_view entry) {
    std::lock_guard l(mu);
    logged += entry;
  });
  s->SetCloseReportDelay(100ms);
  ASSERT_TRUE(s->Start());

  auto c = WireClient::Connect(s->Address());
  ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(Set(entered));
  std::thread closer([&] {
    s->Close();
    close_returned = true;
  });
  std::thread second([&] { s->Close(); });  // waits as long as the first
  auto res = c.Read(30s);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "late");
  closer.join();
  second.join();
  EXPECT_FALSE(returned_early);
  EXPECT_TRUE(s->Connections().empty());
  std::lock_guard l(mu);
  const std::string head = "httptest.Server blocked in Close after 5 seconds, waiting for connections:\n  *tcp.Conn 0x";
  EXPECT_TRUE(logged.starts_with(head)) << logged;
  EXPECT_NE(logged.find(" 127.0.0.1:"), std::string::npos) << logged;
  EXPECT_TRUE(logged.ends_with(" in state active\n")) << logged;
}

TEST(TestServer, CloseEndsLongPolls) {
  std::atomic<bool> entered{false};
  auto s = Make([&](const Request& r, ResponseWriter& w) {
    entered = true;
    bool ended = r.context.Done().WaitFor(60s);
    (void)w.Write(ended ? "ended" : "timed out");
  });
  ASSERT_TRUE(s->Start());
  auto c = WireClient::Connect(s->Address());
  ASSERT_TRUE(c.Send("GET /poll HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(Set(entered));
  s->Close();
  auto res = c.Read();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "ended");
}

TEST(TestServer, CloseClientConnections) {
  std::atomic<bool> entered{false}, cancelled{false};
  auto s = Make([&](const Request& r, ResponseWriter& w) {
    if (r.path != "/block") return (void)w.Write("ok");
    entered = true;
    if (r.context.Done().WaitFor(10s)) cancelled = true;
  });
  ASSERT_TRUE(s->Start());
  auto idle = WireClient::Connect(s->Address());
  auto busy = WireClient::Connect(s->Address());
  ASSERT_TRUE(busy.Send("GET /block HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(Set(entered));
  ASSERT_TRUE(Eventually([&] { return s->Connections().size() == 2; }));
  s->CloseClientConnections();
  EXPECT_TRUE(s->Connections().empty());
  EXPECT_TRUE(Set(cancelled));
  EXPECT_TRUE(idle.ClosedWithin(5s));
  EXPECT_TRUE(busy.ClosedWithin(5s));
  // Still serving.
  auto res = WireClient::Connect(s->Address()).Get("/");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "ok");
}

TEST(TestServer, HijackedConnectEchoIsForgottenAndOutlivesClose) {
  std::atomic<bool> hijacked{false}, ended{false};
  auto s = Make([&](const Request& r, ResponseWriter& w) {
    if (r.method != "CONNECT") return w.WriteHeader(405);
    w.WriteHeader(200);
    auto conn = w.Hijack();
    if (!conn) return;
    hijacked = true;
    std::array<char, 1024> buf;
    while (true) {
      auto rr = (*conn)->Read(buf);
      if (rr.n > 0 && !(*conn)->Write({buf.data(), rr.n})) break;
      if (rr.err) break;
    }
    ended = true;
  });
  ASSERT_TRUE(s->Start());
  auto c = WireClient::Connect(s->Address());
  ASSERT_TRUE(c.Send("CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\n\r\n"));
  auto head = c.ReadHeader();
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->status, 200);
  ASSERT_TRUE(Set(hijacked));
  EXPECT_TRUE(Eventually([&] { return s->Connections().empty(); }));
  s->Close();  // does not wait for the tunnel
  ASSERT_TRUE(c.Send("echo"));
  std::string got;
  while (got.size() < 4) {
    auto more = c.ReadMore();
    ASSERT_TRUE(more) << more.error().Message();
    got = more->body;
  }
  EXPECT_EQ(got, "echo");
  EXPECT_FALSE(ended.load());
}

}  // namespace
}  // namespace zt::trelkit::simulator::internal
