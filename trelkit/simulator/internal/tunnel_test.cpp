#include "trelkit/simulator/internal/tunnel.h"

#include <gtest/gtest.h>

#include "testing/httptest/wire_client.h"
#include "testing/support/support.h"
#include "trelkit/simulator/internal/server.h"

namespace zt::trelkit::simulator::internal {
namespace tunnel_test {  // own names of this file, apart from the other tests of a unity batch
namespace {

namespace errors = platform::errors;
using httpserver::Request;
using httpserver::ResponseWriter;
using test::httptest::WireClient;

std::unique_ptr<httpserver::Server> Tunnel(std::string target) {
  auto s = std::make_unique<httpserver::Server>(ConnectProxy([target] { return target; }));
  if (auto st = s->Start(); !st) throw std::runtime_error(st.error().Message());
  return s;
}

TEST(ConnectProxy, LeadsEveryTunnelToTheTarget) {
  auto target = Server::New([](const Request& r, ResponseWriter& w) { (void)w.Write("behind " + r.path); });
  ASSERT_TRUE(target);
  ASSERT_TRUE((*target)->StartTLS());
  auto tunnel = Tunnel((*target)->Address());

  // An HTTPS client going through the tunnel as its proxy; the CONNECT names another port, yet the
  // TLS session (end to end) and the request reach the target.
  auto cert = (*target)->Certificate();
  ASSERT_TRUE(cert);
  auto client = platform::http::client::Client::Create(
      {.tls = {.system_roots = false, .ca_pems = {cert->pem}}, .proxy = "http://" + tunnel->Addresses()[0]});
  ASSERT_TRUE(client) << client.error().Message();
  for (const char* path : {"/a", "/b"}) {
    auto res = client->Do(Context::Background(), {.url = std::string("https://127.0.0.1:1") + path});
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::string("behind ") + path);
  }

  // Not CONNECT: 405 with an empty text.
  auto plain = WireClient::Connect(tunnel->Addresses()[0]);
  auto res = plain.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->body, "\n");
}

TEST(ConnectProxy, UnreachableTargetAnswers502) {
  std::string gone;
  {
    auto s = Server::New([](const Request&, ResponseWriter&) {});
    ASSERT_TRUE(s);
    gone = (*s)->Address();
  }
  auto tunnel = Tunnel(gone);
  auto c = WireClient::Connect(tunnel->Addresses()[0]);
  ASSERT_TRUE(c.Send("CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n\r\n"));
  auto res = c.Read();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(res->body, "dial tcp " + gone + ": connect: connection refused\n");
}

TEST(DialTCP, Errors) {
  struct Case {
    std::string address;
    std::string message;
  } cases[] = {
      {"127.0.0.1", "dial tcp 127.0.0.1: missing port in address"},
      {"example.test:80", "dial tcp example.test:80: host is not an IP address"},
  };
  for (const auto& k : cases) {
    auto c = DialTCP(k.address);
    ASSERT_FALSE(c) << k.address;
    EXPECT_EQ(c.error().Message(), k.message);
  }
}

}  // namespace
}  // namespace tunnel_test
}  // namespace zt::trelkit::simulator::internal
