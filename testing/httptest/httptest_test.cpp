#include "testing/httptest/httptest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "testing/httptest/wire_client.h"

namespace zt::test::httptest {

namespace errors = platform::errors;
namespace {

using namespace std::chrono_literals;

TEST(HttpTest, PlainServerAndConnectionCount) {
  auto srv = Server::Start([](const Request& r, ResponseWriter& w) { (void)w.Write("hi " + r.path); });
  ASSERT_TRUE(srv) << srv.error().Message();
  EXPECT_EQ(srv->URL(), "http://" + srv->Address());
  EXPECT_TRUE(srv->Address().starts_with("127.0.0.1:"));
  EXPECT_EQ(srv->URL(), "http://127.0.0.1:" + std::to_string(srv->Port()));
  EXPECT_EQ(srv->CAPem(), "");
  EXPECT_EQ(srv->CA(), nullptr);
  EXPECT_EQ(srv->ConnectionCount(), 0u);

  auto c = WireClient::Connect(srv->Address());
  for (int i = 0; i < 3; i++) {
    auto res = c.Get("/x");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "hi /x");
  }
  EXPECT_EQ(srv->ConnectionCount(), 1u);  // one connection, reused
  auto c2 = WireClient::Connect(srv->Address());
  ASSERT_TRUE(c2.Get("/"));
  EXPECT_EQ(srv->ConnectionCount(), 2u);

  // Servers can be moved, and can listen on other loopback addresses.
  Server moved = std::move(*srv);
  EXPECT_TRUE(moved.URL().starts_with("http://127.0.0.1:"));
  auto other = Server::Start([](const Request&, ResponseWriter&) {},
                             platform::http::server::Options{.addresses = {"127.0.0.7:0"}});
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_TRUE(other->Address().starts_with("127.0.0.7:"));
}

TEST(HttpTest, TlsServerWithFreshCertificate) {
  auto srv =
      Server::StartTLS([](const Request& r, ResponseWriter& w) { (void)w.Write(r.tls ? "tls" : "plain"); });
  ASSERT_TRUE(srv) << srv.error().Message();
  EXPECT_EQ(srv->URL(), "https://" + srv->Address());
  ASSERT_NE(srv->CA(), nullptr);
  EXPECT_EQ(srv->CA()->CertPem(), srv->CAPem());
  EXPECT_TRUE(srv->CertificatePem().starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_NE(srv->CertificatePem(), srv->CAPem());
  const std::string& tp = srv->Thumbprint();  // "AA:BB:..." 20 upper-case hex pairs
  ASSERT_EQ(tp.size(), 59u) << tp;
  for (size_t i = 0; i < tp.size(); i++) {
    EXPECT_TRUE(i % 3 == 2 ? tp[i] == ':' : std::isxdigit(tp[i]) && !std::islower(tp[i])) << tp;
  }
  EXPECT_EQ(srv->Thumbprint(), tls::Sha1Thumbprint(srv->CertificatePem()));

  for (std::string host : {"127.0.0.1", "localhost"}) {
    WireTLS trust{.ca_pem = srv->CAPem(), .verify_host = host};
    auto c = WireClient::Connect(srv->Address(), &trust);
    auto res = c.Get("/");
    ASSERT_TRUE(res) << host << ": " << res.error().Message();
    EXPECT_EQ(res->body, "tls");
  }
  WireTLS wrong_name{.ca_pem = srv->CAPem(), .verify_host = "elsewhere.test"};
  EXPECT_FALSE(WireClient::Connect(srv->Address(), &wrong_name).ConnectStatus());
}

TEST(HttpTest, CustomCertificate) {
  auto ca = tls::TestCA::Create("Custom CA");
  ASSERT_TRUE(ca);
  auto now = std::chrono::system_clock::now();
  auto expired = ca->Issue({.ip_addresses = {"127.0.0.1"}, .not_before = now - 48h, .not_after = now - 24h});
  ASSERT_TRUE(expired);
  auto srv = Server::StartTLS([](const Request&, ResponseWriter& w) { (void)w.Write("old"); },
                              {.certificate = *expired, .ca_pem = ca->CertPem()});
  ASSERT_TRUE(srv) << srv.error().Message();
  EXPECT_EQ(srv->CertificatePem(), expired->cert_pem);
  EXPECT_EQ(srv->CAPem(), ca->CertPem());
  EXPECT_EQ(srv->CA(), nullptr);
  EXPECT_EQ(srv->Thumbprint(), tls::Sha1Thumbprint(expired->cert_pem));

  WireTLS verify{.ca_pem = ca->CertPem()};
  auto refused = WireClient::Connect(srv->Address(), &verify);
  ASSERT_FALSE(refused.ConnectStatus());
  WireTLS no_verify;
  auto c = WireClient::Connect(srv->Address(), &no_verify);
  auto res = c.Get("/");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "old");
}

TEST(HttpTest, ClientCertificates) {
  auto client_ca = tls::TestCA::Create("Client CA");
  auto stranger_ca = tls::TestCA::Create("Stranger CA");
  ASSERT_TRUE(client_ca && stranger_ca);
  auto good = client_ca->Issue({.client = true, .common_name = "good client"});
  auto stranger = stranger_ca->Issue({.client = true, .common_name = "stranger"});
  ASSERT_TRUE(good && stranger);

  std::mutex mu;
  std::string peer;
  Handler handler = [&](const Request& r, ResponseWriter& w) {
    std::lock_guard l(mu);
    peer = r.peer_certificate_pem;
    (void)w.Write(peer.empty() ? "anonymous" : "known");
  };
  // Request one request on a fresh connection; a refused client fails in the handshake or at its
  // first read (TLS 1.3 reports the refusal after the client's side of the handshake).
  auto call = [&](const Server& srv, const tls::KeyPair* cert) -> Result<WireResponse> {
    WireTLS opts{.ca_pem = srv.CAPem()};
    if (cert) {
      opts.cert_pem = cert->cert_pem;
      opts.key_pem = cert->key_pem;
    }
    auto c = WireClient::Connect(srv.Address(), &opts);
    if (!c.ConnectStatus()) return errors::Fail(c.ConnectStatus().error());
    return c.Get("/");
  };

  auto required = Server::StartTLS(handler, {.client_ca_pem = client_ca->CertPem()});
  ASSERT_TRUE(required) << required.error().Message();
  auto ok = call(*required, &*good);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->body, "known");
  {
    std::lock_guard l(mu);
    EXPECT_EQ(tls::Sha1Thumbprint(peer), tls::Sha1Thumbprint(good->cert_pem));
  }
  EXPECT_FALSE(call(*required, nullptr));
  EXPECT_FALSE(call(*required, &*stranger));

  auto optional =
      Server::StartTLS(handler, {.client_ca_pem = client_ca->CertPem(), .require_client_cert = false});
  ASSERT_TRUE(optional) << optional.error().Message();
  auto anon = call(*optional, nullptr);
  ASSERT_TRUE(anon) << anon.error().Message();
  EXPECT_EQ(anon->body, "anonymous");
  auto known = call(*optional, &*good);
  ASSERT_TRUE(known) << known.error().Message();
  EXPECT_EQ(known->body, "known");
  EXPECT_FALSE(call(*optional, &*stranger));
}

TEST(HttpTest, RecorderMirrorsTheServer) {
  Recorder w;
  Request r = NewRequest("POST", "/api/v1/items?limit=5", "{}");
  EXPECT_EQ(r.path, "/api/v1/items");
  EXPECT_EQ(r.raw_query, "limit=5");
  EXPECT_EQ(r.body, "{}");
  EXPECT_FALSE(r.context.IsDone());

  w.Header().Set("Content-Type", "application/json");
  ASSERT_TRUE(w.Write("{\"ok\":"));
  w.Header().Set("X-After", "1");
  w.WriteHeader(500);  // too late: the first Write fixed 200
  ASSERT_TRUE(w.Write("true}"));
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true}");
  EXPECT_EQ(w.SentHeaders().GetOr("Content-Type", ""), "application/json");
  EXPECT_FALSE(w.SentHeaders().Has("X-After"));
  EXPECT_EQ(w.Flushes(), 1);

  Recorder empty;
  empty.WriteHeader(204);
  EXPECT_TRUE(errors::Is(empty.Write("x").error(), platform::http::server::ErrBodyNotAllowed()));
  EXPECT_EQ(empty.Code(), 204);
}

}  // namespace
}  // namespace zt::test::httptest
