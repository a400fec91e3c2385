#include "platform/http/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/strings/strings.h"
#include "testing/httptest/httptest.h"
#include "testing/support/support.h"
#include "testing/tls/tls.h"

namespace zt::platform::http::client {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace tls = zt::test::tls;
namespace srv = zt::platform::http::server;

const tls::TestCA& CA() {
  static const tls::TestCA ca = [] {
    auto c = tls::TestCA::Create();
    if (!c) throw std::runtime_error(c.error().Message());
    return std::move(*c);
  }();
  return ca;
}

tls::KeyPair Issue(tls::IssueOptions o) {
  auto kp = CA().Issue(o);
  if (!kp) throw std::runtime_error(kp.error().Message());
  return std::move(*kp);
}

using Peer = zt::test::httptest::Server;

Peer StartPeer(srv::Handler handler) {
  auto p = Peer::Start(std::move(handler));
  if (!p) throw std::runtime_error(p.error().Message());
  return std::move(*p);
}

// An HTTPS peer; its certificate comes from the peer's own CA unless the options give one.
Peer StartTlsPeer(srv::Handler handler, zt::test::httptest::TLSOptions o = {}) {
  auto p = Peer::StartTLS(std::move(handler), std::move(o));
  if (!p) throw std::runtime_error(p.error().Message());
  return std::move(*p);
}

// A peer serving a certificate of CA().
Peer StartTlsPeer(srv::Handler handler, tls::KeyPair cert) {
  return StartTlsPeer(std::move(handler), {.certificate = std::move(cert), .ca_pem = CA().CertPem()});
}

tls::KeyPair LoopbackCert() {
  return Issue({.dns_names = {"localhost"}, .ip_addresses = {"127.0.0.1"}});
}

void Echo(const srv::Request& r, srv::ResponseWriter& w) {
  w.Header().Set("X-Method", r.method);
  w.Header().Set("X-Target", r.target);
  w.Header().Set("X-Got-Header", r.headers.GetOr("X-Test", "-"));
  w.Header().Add("X-Multi", "one");
  w.Header().Add("X-Multi", "two");
  w.WriteHeader(201);
  (void)w.Write(r.body);
}

Client MustClient(Options o) {
  auto c = Client::Create(std::move(o));
  if (!c) throw std::runtime_error(c.error().Message());
  return std::move(*c);
}

Options Pinned(std::string thumbprint) {
  Options o;
  o.tls.system_roots = false;
  o.tls.thumbprint = std::move(thumbprint);
  return o;
}

const Context kBg = Context::Background();

TEST(ClientTest, HttpsRoundTripWithPinnedThumbprint) {
  Peer peer = StartTlsPeer(Echo);
  // The pin alone is enough: the peer's CA is not trusted here.
  Client c = MustClient(Pinned(peer.Thumbprint()));
  Request req{.method = "POST", .url = peer.URL() + "/sdk?x=1", .body = "<Envelope/>"};
  req.headers.Set("X-Test", "hello");
  auto resp = c.Do(kBg, req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "<Envelope/>");
  EXPECT_EQ(resp->headers.GetOr("X-Method", ""), "POST");
  EXPECT_EQ(resp->headers.GetOr("X-Target", ""), "/sdk?x=1");
  EXPECT_EQ(resp->headers.GetOr("X-Got-Header", ""), "hello");
  EXPECT_EQ(resp->headers.GetAll("X-Multi"), (std::vector<std::string>{"one", "two"}));

  // Lower case and no colons is the same pin.
  std::string bare = peer.Thumbprint();
  std::erase(bare, ':');
  bare = strings::ToLower(bare);
  auto again = MustClient(Pinned(bare)).Do(kBg, {.url = peer.URL() + "/"});
  ASSERT_TRUE(again) << again.error().Message();
}

TEST(ClientTest, WrongPinNamesHostAndThumbprints) {
  bool called = false;
  Peer peer = StartTlsPeer([&](const srv::Request&, srv::ResponseWriter&) { called = true; });
  std::string other = tls::Sha1Thumbprint(LoopbackCert().cert_pem);
  // Trusting the peer's CA does not help: the pin decides.
  Options o = Pinned(other);
  o.tls.ca_pems = {peer.CAPem()};
  auto resp = MustClient(o).Do(kBg, {.url = peer.URL() + "/sdk?secret=1"});
  ASSERT_FALSE(resp);
  const auto* mm = errors::As<ThumbprintMismatch>(resp.error());
  ASSERT_NE(mm, nullptr) << resp.error().Message();
  EXPECT_EQ(mm->host, "127.0.0.1");
  EXPECT_EQ(mm->expected, other);
  EXPECT_EQ(mm->actual, peer.Thumbprint());
  EXPECT_EQ(errors::As<TlsError>(resp.error()), nullptr);
  EXPECT_EQ(resp.error().Message(),
            ::fmt::format(
                "Get \"{}/sdk\": certificate of 127.0.0.1 does not match the expected thumbprint {}: got {}",
                peer.URL(), other, peer.Thumbprint()));
  EXPECT_FALSE(called);
}

TEST(ClientTest, PinnedCertificateMustBeWithinItsValidity) {
  auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    tls::KeyPair cert;
    bool ok;
    const char* want;
  } cases[] = {
      {"expired", Issue({.ip_addresses = {"127.0.0.1"}, .not_before = now - 48h, .not_after = now - 1h}),
       false, "expired"},
      {"not yet valid",
       Issue({.ip_addresses = {"127.0.0.1"}, .not_before = now + 1h, .not_after = now + 48h}), false,
       "not yet valid"},
      {"expired self-signed",
       *tls::SelfSigned({.ip_addresses = {"127.0.0.1"}, .not_before = now - 48h, .not_after = now - 1h}),
       false, "expired"},
      {"self-signed", *tls::SelfSigned({.ip_addresses = {"127.0.0.1"}}), true, ""},
      {"other host name", Issue({.dns_names = {"crv.example.test"}}), true, ""},
  };
  for (const auto& c : cases) {
    Peer peer = StartTlsPeer(Echo, c.cert);
    auto resp = MustClient(Pinned(peer.Thumbprint())).Do(kBg, {.url = peer.URL() + "/"});
    if (c.ok) {
      EXPECT_TRUE(resp) << c.name << ": " << resp.error().Message();
      continue;
    }
    ASSERT_FALSE(resp) << c.name;
    EXPECT_EQ(errors::As<ThumbprintMismatch>(resp.error()), nullptr) << c.name;
    ASSERT_NE(errors::As<TlsError>(resp.error()), nullptr) << c.name << ": " << resp.error().Message();
    EXPECT_THAT(resp.error().Message(), HasSubstr(c.want)) << c.name;
  }
}

TEST(ClientTest, ChainAndHostVerificationWithoutPin) {
  auto dir = test::TempDir::Create();
  ASSERT_TRUE(dir);
  auto ca_file = dir->Write("ca.pem", CA().CertPem());
  ASSERT_TRUE(ca_file);
  Peer good = StartTlsPeer(Echo, LoopbackCert());
  Peer wrong_host = StartTlsPeer(Echo, Issue({.dns_names = {"crv.example.test"}}));
  Peer self = StartTlsPeer(Echo, *tls::SelfSigned({.ip_addresses = {"127.0.0.1"}}));

  Options by_pem;
  by_pem.tls.ca_pems = {CA().CertPem()};
  Options by_file;
  by_file.tls.ca_files = {*ca_file};
  Options system_only;  // the test CA is not among the system's roots

  struct Case {
    const char* name;
    const Options& opts;
    const Peer& peer;
    const char* fails_with;  // nullptr: succeeds
  } cases[] = {
      {"CA as PEM", by_pem, good, nullptr},
      {"CA as file", by_file, good, nullptr},
      {"system roots only", system_only, good, "certificate"},
      {"host name mismatch", by_pem, wrong_host, "127.0.0.1"},
      {"self-signed", by_pem, self, "certificate"},
  };
  for (const auto& c : cases) {
    auto resp = MustClient(c.opts).Do(kBg, {.url = c.peer.URL() + "/x"});
    if (c.fails_with == nullptr) {
      ASSERT_TRUE(resp) << c.name << ": " << resp.error().Message();
      EXPECT_EQ(resp->status, 201);
      continue;
    }
    ASSERT_FALSE(resp) << c.name;
    ASSERT_NE(errors::As<TlsError>(resp.error()), nullptr) << c.name << ": " << resp.error().Message();
    EXPECT_THAT(resp.error().Message(), HasSubstr(c.fails_with)) << c.name;
    EXPECT_THAT(resp.error().Message(), ::testing::StartsWith("Get \"" + c.peer.URL() + "/x\": ")) << c.name;
  }
}

TEST(ClientTest, ClientCertificates) {
  std::string seen;
  Peer peer = StartTlsPeer(
      [&](const srv::Request& r, srv::ResponseWriter& w) {
        seen = r.peer_certificate_pem;
        (void)w.Write("ok");
      },
      {.client_ca_pem = CA().CertPem(), .require_client_cert = true});
  tls::KeyPair client_cert = Issue({.client = true, .common_name = "zeltor operator"});
  auto dir = test::TempDir::Create();
  ASSERT_TRUE(dir);
  auto cert_file = dir->Write("client.pem", client_cert.cert_pem);
  auto key_file = dir->Write("client.key", client_cert.key_pem);
  ASSERT_TRUE(cert_file && key_file);

  Options text = Pinned(peer.Thumbprint());
  text.tls.client_cert_pem = client_cert.cert_pem;
  text.tls.client_key_pem = client_cert.key_pem;
  auto resp = MustClient(text).Do(kBg, {.url = peer.URL() + "/"});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(tls::Sha1Thumbprint(seen), tls::Sha1Thumbprint(client_cert.cert_pem));

  Options files = Pinned(peer.Thumbprint());
  files.tls.client_cert_file = *cert_file;
  files.tls.client_key_file = *key_file;
  resp = MustClient(files).Do(kBg, {.url = peer.URL() + "/"});
  ASSERT_TRUE(resp) << resp.error().Message();

  auto none = MustClient(Pinned(peer.Thumbprint())).Do(kBg, {.url = peer.URL() + "/"});
  ASSERT_FALSE(none);
  EXPECT_NE(errors::As<TlsError>(none.error()), nullptr) << none.error().Message();

  // A certificate from another CA is refused by the server.
  auto other_ca = tls::TestCA::Create("Other CA");
  ASSERT_TRUE(other_ca);
  auto foreign = other_ca->Issue({.client = true});
  ASSERT_TRUE(foreign);
  Options wrong = Pinned(peer.Thumbprint());
  wrong.tls.client_cert_pem = foreign->cert_pem;
  wrong.tls.client_key_pem = foreign->key_pem;
  auto refused = MustClient(wrong).Do(kBg, {.url = peer.URL() + "/"});
  ASSERT_FALSE(refused);
  EXPECT_NE(errors::As<TlsError>(refused.error()), nullptr) << refused.error().Message();
}

TEST(ClientTest, CreateChecksTlsMaterial) {
  tls::KeyPair a = LoopbackCert(), b = LoopbackCert();
  struct Case {
    const char* name;
    TlsOptions tls;
    const char* want;
  } cases[] = {
      {"bad pin", {.thumbprint = "AA:BB"}, "thumbprint"},
      {"pin not hex", {.thumbprint = std::string(40, 'Z')}, "thumbprint"},
      {"CA not PEM", {.ca_pems = {"garbage"}}, "CA"},
      {"missing CA file", {.ca_files = {"/nonexistent/ca.pem"}}, "/nonexistent/ca.pem"},
      {"cert without key", {.client_cert_pem = a.cert_pem}, "together"},
      {"key of another cert", {.client_cert_pem = a.cert_pem, .client_key_pem = b.key_pem}, "do not belong"},
  };
  for (const auto& c : cases) {
    auto cl = Client::Create({.tls = c.tls});
    ASSERT_FALSE(cl) << c.name;
    EXPECT_THAT(cl.error().Message(), HasSubstr(c.want)) << c.name;
    // A key must never be quoted in an error.
    EXPECT_THAT(cl.error().Message(), Not(HasSubstr("PRIVATE KEY"))) << c.name;
  }
}

TEST(ClientTest, CookieJarRoundTrip) {
  std::vector<std::string> cookies_seen;
  std::mutex mu;
  auto handler = [&](const srv::Request& r, srv::ResponseWriter& w) {
    {
      std::lock_guard l(mu);
      cookies_seen.push_back(r.headers.GetOr("Cookie", ""));
    }
    if (r.path == "/login") {
      w.Header().Add("Set-Cookie", "session=s3cr3t; Path=/; HttpOnly");
      w.Header().Add("Set-Cookie", "tls_only=1; Secure");
    }
    if (r.path == "/logout") w.Header().Add("Set-Cookie", "session=; Max-Age=0; Path=/");
    w.WriteHeader(200);
  };
  Peer plain = StartPeer(handler);
  Peer secure = StartTlsPeer(handler);

  auto jar = std::make_shared<CookieJar>();
  Options o = Pinned(secure.Thumbprint());
  o.cookies = jar;
  Client c = MustClient(o);
  ASSERT_EQ(c.Cookies(), jar);

  ASSERT_TRUE(c.Do(kBg, {.url = secure.URL() + "/login"}));
  ASSERT_EQ(jar->All().size(), 2u);
  Request with_own{.url = secure.URL() + "/api"};
  with_own.headers.Set("Cookie", "own=1");
  ASSERT_TRUE(c.Do(kBg, with_own));
  // Same host, other port and plain http: cookies ignore ports, but Secure ones stay on https.
  ASSERT_TRUE(c.Do(kBg, {.url = plain.URL() + "/api"}));
  ASSERT_TRUE(c.Do(kBg, {.url = secure.URL() + "/logout"}));
  ASSERT_TRUE(c.Do(kBg, {.url = secure.URL() + "/api"}));
  EXPECT_EQ(cookies_seen, (std::vector<std::string>{"", "own=1; session=s3cr3t; tls_only=1", "session=s3cr3t",
                                                    "session=s3cr3t; tls_only=1", "tls_only=1"}));

  // Without a jar nothing is stored or sent.
  Client no_jar = MustClient(Pinned(secure.Thumbprint()));
  ASSERT_TRUE(no_jar.Do(kBg, {.url = secure.URL() + "/login"}));
  ASSERT_TRUE(no_jar.Do(kBg, {.url = secure.URL() + "/api"}));
  EXPECT_EQ(cookies_seen.back(), "");
}

TEST(ClientTest, SequentialRequestsReuseOneConnection) {
  Peer peer = StartTlsPeer(Echo);
  Client c = MustClient(Pinned(peer.Thumbprint()));
  for (int i = 0; i < 5; i++) {
    auto resp = c.Do(kBg, {.method = i % 2 ? "PUT" : "GET",
                           .url = peer.URL() + "/" + std::to_string(i),
                           .body = i % 2 ? "body" : ""});
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->headers.GetOr("X-Target", ""), "/" + std::to_string(i));
  }
  // A copy shares the connection cache.
  Client copy = c;
  ASSERT_TRUE(copy.Do(kBg, {.url = peer.URL() + "/copy"}));
  EXPECT_EQ(peer.ConnectionCount(), 1u);
}

// A program the process starts holds none of the client's connections.
TEST(ClientTest, ConnectionsAreCloseOnExec) {
  Peer peer = StartTlsPeer(Echo);
  Client c = MustClient(Pinned(peer.Thumbprint()));
  ASSERT_TRUE(c.Do(kBg, {.url = peer.URL() + "/"}));
  // The connection stays open for reuse: the socket connected to the peer's port is the client's.
  std::vector<int> conns = zt::test::TcpSocketsOnPort(peer.Port(), true);
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_TRUE(zt::test::CloseOnExec(conns[0]));
}

TEST(ClientTest, ConcurrentRequests) {
  Peer peer = StartPeer(Echo);
  Client c = MustClient({});
  constexpr int kThreads = 6, kEach = 10;
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; i++) {
          std::string body = ::fmt::format("{}-{}", t, i);
          auto resp = c.Do(kBg, {.method = "POST", .url = peer.URL() + "/", .body = body});
          if (resp && resp->body == body) ok++;
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(peer.ConnectionCount(), static_cast<size_t>(kThreads));
}

// A handler that blocks until its connection goes away (or a long safety limit).
struct Blocker {
  std::promise<void> entered;
  std::atomic<bool> returned{false};
  srv::Handler Handler() {
    return [this](const srv::Request& r, srv::ResponseWriter&) {
      entered.set_value();
      r.context.Done().WaitFor(10s);
      returned = true;
    };
  }
};

TEST(ClientTest, CancellationEndsABlockedRequest) {
  Blocker b;
  Peer peer = StartPeer(b.Handler());
  Client c = MustClient({});
  auto [ctx, cancel] = context::WithCancel(kBg);
  std::jthread canceller([&, cancel = cancel] {
    if (b.entered.get_future().wait_for(5s) == std::future_status::ready) cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = c.Do(ctx, {.url = peer.URL() + "/wait?token=secret"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errors::Is(resp.error(), context::Canceled())) << resp.error().Message();
  EXPECT_EQ(resp.error().Message(), "Get \"" + peer.URL() + "/wait\": context canceled");
  const auto* re = errors::As<RequestError>(resp.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->method, "GET");
  EXPECT_EQ(re->url, peer.URL() + "/wait");
  EXPECT_LT(took, 5s);  // well before the blocked handler's own limit of 10 s

  // An already cancelled context sends nothing.
  auto again = c.Do(ctx, {.url = peer.URL() + "/wait"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), context::Canceled()));
}

TEST(ClientTest, DeadlinesFromContextAndRequest) {
  Blocker b1, b2;
  Peer p1 = StartPeer(b1.Handler());
  Peer p2 = StartPeer(b2.Handler());
  Client c = MustClient({});

  // Started before the deadline is set, so that the time taken cannot come out short.
  auto start = std::chrono::steady_clock::now();
  auto [ctx, cancel] = context::WithTimeout(kBg, 100ms);
  auto resp = c.Do(ctx, {.method = "POST", .url = p1.URL() + "/sdk", .body = "x"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errors::Is(resp.error(), context::DeadlineExceeded())) << resp.error().Message();
  EXPECT_EQ(resp.error().Message(), "Post \"" + p1.URL() + "/sdk\": context deadline exceeded");
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 5s);  // well before the blocked handler's own limit of 10 s

  resp = c.Do(kBg, {.url = p2.URL() + "/", .timeout = 100ms});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(errors::Is(resp.error(), context::DeadlineExceeded())) << resp.error().Message();
}

TEST(ClientTest, RefusesBadRequestsBeforeSending) {
  Peer peer = StartPeer(Echo);
  Client c = MustClient({});
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::string header;
    std::string value;
  } cases[] = {
      {"CRLF in value", "GET", "/", "X-Test", "a\r\nInjected: yes"},
      {"LF in value", "GET", "/", "X-Test", "a\nb"},
      {"CR in name", "GET", "/", "X-Te\rst", "v"},
      {"space in name", "GET", "/", "X Test", "v"},
      {"colon in name", "GET", "/", "X:Test", "v"},
      {"bad method", "GE T", "/", "X-Test", "v"},
      {"bad scheme", "GET", "ftp://127.0.0.1/", "X-Test", "v"},
  };
  for (const auto& cs : cases) {
    Request req{.method = cs.method, .url = cs.url.starts_with("/") ? peer.URL() + cs.url : cs.url};
    req.headers.Add(cs.header, cs.value);
    auto resp = c.Do(kBg, req);
    ASSERT_FALSE(resp) << cs.name;
    EXPECT_NE(errors::As<InvalidRequest>(resp.error()), nullptr) << cs.name << ": " << resp.error().Message();
    EXPECT_THAT(resp.error().Message(), Not(HasSubstr("Injected"))) << cs.name;
  }
  EXPECT_EQ(peer.ConnectionCount(), 0u);
}

TEST(ClientTest, ResponseSizeLimit) {
  std::string big(10000, 'b');
  Peer peer = StartPeer([&](const srv::Request& r, srv::ResponseWriter& w) {
    if (r.path == "/fixed") w.Header().Set("Content-Length", std::to_string(big.size()));
    (void)w.Write(big);
  });
  Options o;
  o.max_response_bytes = 4000;
  Client c = MustClient(o);
  for (const char* path : {"/fixed", "/chunked"}) {
    auto resp = c.Do(kBg, {.url = peer.URL() + path});
    ASSERT_FALSE(resp) << path;
    const auto* tl = errors::As<ResponseTooLarge>(resp.error());
    ASSERT_NE(tl, nullptr) << path << ": " << resp.error().Message();
    EXPECT_EQ(tl->limit, 4000u);
    EXPECT_THAT(resp.error().Message(), HasSubstr("limit of 4000 bytes"));
  }
  auto raised = c.Do(kBg, {.url = peer.URL() + "/chunked", .max_response_bytes = 10000});
  ASSERT_TRUE(raised) << raised.error().Message();
  EXPECT_EQ(raised->body, big);
  auto head = c.Do(kBg, {.method = "HEAD", .url = peer.URL() + "/fixed"});
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->body, "");
}

TEST(ClientTest, StreamSendsTheBodyToTheSink) {
  std::string big(50000, 'x');
  Peer peer = StartPeer([&](const srv::Request&, srv::ResponseWriter& w) {
    w.Header().Set("Content-Type", "application/octet-stream");
    w.WriteHeader(200);
    for (size_t i = 0; i < big.size(); i += 5000) {
      (void)w.Write(std::string_view(big).substr(i, 5000));
      (void)w.Flush();
    }
  });
  Client c = MustClient({});
  std::string got;
  int calls = 0;
  auto resp =
      c.Stream(kBg, {.url = peer.URL() + "/download"}, [&](const Response& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.headers.GetOr("Content-Type", ""), "application/octet-stream");
        got.append(chunk);
        calls++;
        return Status{};
      });
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(got, big);
  EXPECT_GT(calls, 1);

  // The sink's error stops the transfer and is the cause.
  Error stop = errors::New("disk full");
  auto failed = c.Stream(kBg, {.url = peer.URL() + "/download"},
                         [&](const Response&, std::string_view) -> Status { return errors::Fail(stop); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errors::Is(failed.error(), stop));
  EXPECT_EQ(failed.error().Message(), "Get \"" + peer.URL() + "/download\": disk full");

  // A stream limit applies when set.
  auto limited = c.Stream(kBg, {.url = peer.URL() + "/download", .max_response_bytes = 1000},
                          [](const Response&, std::string_view) { return Status{}; });
  ASSERT_FALSE(limited);
  EXPECT_NE(errors::As<ResponseTooLarge>(limited.error()), nullptr);
}

TEST(ClientTest, TransportErrorsNameTheRequestWithoutSecrets) {
  // A port that was just in use and is now closed.
  std::string url;
  {
    Peer gone = StartPeer(Echo);
    url = gone.URL();
  }
  auto resp = MustClient({}).Do(
      kBg, {.method = "DELETE", .url = "http://user:pw@" + url.substr(7) + "/x?token=t0ps3cret"});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Message(), ::testing::StartsWith("Delete \"" + url + "/x\": "));
  EXPECT_THAT(resp.error().Message(), Not(HasSubstr("t0ps3cret")));
  EXPECT_THAT(resp.error().Message(), Not(HasSubstr("pw")));
  EXPECT_EQ(errors::As<TlsError>(resp.error()), nullptr);
}

TEST(ClientTest, EnvironmentProxiesAreIgnored) {
  Peer peer = StartPeer(Echo);
  // Nothing listens on port 9 of loopback: a request through this proxy would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto resp = MustClient({}).Do(kBg, {.url = peer.URL() + "/"});
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(resp) << resp.error().Message();

  Options via;
  via.proxy = "http://127.0.0.1:9";
  auto proxied = MustClient(via).Do(kBg, {.url = peer.URL() + "/"});
  EXPECT_FALSE(proxied);
}

// A TCP listener on loopback that accepts connections and reads whatever they send, but never
// writes a byte: a server that hangs after the request, or in the middle of a TLS handshake.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("silent listener: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~SilentListener() {
    thread_.request_stop();
    thread_.join();
    for (int c : conns_)
      ::close(c);
    ::close(fd_);
  }

  int Port() const { return port_; }
  // Bytes received so far on all connections.
  size_t Received() const {
    std::lock_guard l(mu_);
    return received_;
  }
  // The client ports of the accepted connections.
  std::vector<int> PeerPorts() const {
    std::lock_guard l(mu_);
    return peer_ports_;
  }

 private:
  void Serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (int c : conns_)
        fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int c = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &len);
        if (c >= 0) {
          conns_.push_back(c);
          std::lock_guard l(mu_);
          peer_ports_.push_back(ntohs(peer.sin_port));
        }
      }
      for (size_t i = 1; i < fds.size(); i++) {
        if (fds[i].revents & POLLIN) {
          char buf[4096];
          ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          std::lock_guard l(mu_);
          if (n > 0) received_ += static_cast<size_t>(n);
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::vector<int> conns_;  // owned by the serving thread until it has ended
  mutable std::mutex mu_;
  size_t received_ = 0;
  std::vector<int> peer_ports_;
  std::jthread thread_;
};

// Generous bounds for the limits below: CI machines are busy, and the point is only that the limit,
// not the Context's deadline of a minute, ended the request.
constexpr auto kLongDeadline = 60s;
constexpr auto kWellBeforeTheDeadline = 30s;

TEST(ClientTest, ASilentServerEndsTheRequestAfterTheIdleLimit) {
  // Both servers read the request and then answer nothing (the blocking handler would answer after
  // its own safety limit of 10 s, so a request that waited for it succeeds and fails the test).
  Blocker plain_blocker, tls_blocker;
  Peer plain = StartPeer(plain_blocker.Handler());
  Peer secure = StartTlsPeer(tls_blocker.Handler());
  struct Case {
    const char* name;
    std::string url;
    Options options;
  } cases[] = {
      {"http", plain.URL() + "/poll", {}},
      {"https", secure.URL() + "/poll", Pinned(secure.Thumbprint())},
  };
  for (auto& cs : cases) {
    cs.options.read_idle_timeout = 300ms;
    auto [ctx, cancel] = context::WithTimeout(kBg, kLongDeadline);
    auto start = std::chrono::steady_clock::now();
    auto resp =
        MustClient(cs.options).Do(ctx, {.method = "POST", .url = cs.url, .body = "<WaitForUpdatesEx/>"});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(resp) << cs.name;
    const auto* idle = errors::As<ReadIdleTimeout>(resp.error());
    ASSERT_NE(idle, nullptr) << cs.name << ": " << resp.error().Message();
    EXPECT_EQ(idle->limit, 300ms);
    EXPECT_FALSE(errors::Is(resp.error(), context::DeadlineExceeded())) << cs.name;
    EXPECT_EQ(resp.error().Message(), "Post \"" + cs.url + "\": no data from the server for 300ms");
    EXPECT_GE(took, 300ms) << cs.name;
    EXPECT_LT(took, kWellBeforeTheDeadline) << cs.name;
  }
}

TEST(ClientTest, TheIdleLimitIsAboutSilenceNotLength) {
  // A body that trickles in for longer than the limit, a little at a time, is read to its end.
  Peer peer = StartPeer([](const srv::Request&, srv::ResponseWriter& w) {
    w.WriteHeader(200);
    for (int i = 0; i < 30; i++) {
      (void)w.Write("x");
      (void)w.Flush();
      std::this_thread::sleep_for(40ms);  // the server's pace, not a wait in the test
    }
  });
  Options o;
  o.read_idle_timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  auto resp = MustClient(o).Do(kBg, {.url = peer.URL() + "/trickle"});
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, std::string(30, 'x'));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ClientTest, AHandshakeThatNeverFinishesEndsAfterItsLimit) {
  SilentListener server;
  Options o = Pinned(tls::Sha1Thumbprint(LoopbackCert().cert_pem));
  o.tls_handshake_timeout = 300ms;
  auto [ctx, cancel] = context::WithTimeout(kBg, kLongDeadline);
  std::string url = ::fmt::format("https://127.0.0.1:{}/sdk", server.Port());
  auto start = std::chrono::steady_clock::now();
  auto resp = MustClient(o).Do(ctx, {.url = url});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  const auto* hs = errors::As<TlsHandshakeTimeout>(resp.error());
  ASSERT_NE(hs, nullptr) << resp.error().Message();
  EXPECT_EQ(hs->host, "127.0.0.1");
  EXPECT_EQ(hs->limit, 300ms);
  EXPECT_FALSE(errors::Is(resp.error(), context::DeadlineExceeded()));
  EXPECT_EQ(resp.error().Message(), "Get \"" + url + "\": TLS handshake timeout after 300ms");
  EXPECT_GT(server.Received(), 0u);  // the client hello arrived
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, kWellBeforeTheDeadline);

  // A plain request to the same server is not in a handshake: only the idle limit (when set) ends it.
  o.read_idle_timeout = 300ms;
  auto plain = MustClient(o).Do(ctx, {.url = ::fmt::format("http://127.0.0.1:{}/sdk", server.Port())});
  ASSERT_FALSE(plain);
  EXPECT_NE(errors::As<ReadIdleTimeout>(plain.error()), nullptr) << plain.error().Message();
}

// The keep-alive timer of the loopback TCP socket from local_port to remote_port, in seconds, as
// the kernel lists it ("tr" 2 in /proc/net/tcp); nullopt while it has none.
std::optional<double> KeepAliveTimer(int local_port, int remote_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer;
    f >> sl >> local >> remote >> st >> queues >> timer;
    auto port = [](const std::string& addr) {
      return std::stoi(addr.substr(addr.find(':') + 1), nullptr, 16);
    };
    if (port(local) != local_port || port(remote) != remote_port) continue;
    if (!timer.starts_with("02:")) return std::nullopt;
    return static_cast<double>(std::stoul(timer.substr(3), nullptr, 16)) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}

TEST(ClientTest, ConnectionsProbeTheirPeerWithTcpKeepAlive) {
  // While a request waits on a silent server, its connection carries the keep-alive timer: the
  // kernel would end it once the peer stopped answering probes (the system's default is none, and
  // two hours when switched on without an interval).
  SilentListener server;
  Options o;
  o.tcp_keepalive = 7s;
  Client c = MustClient(o);
  auto [ctx, cancel] = context::WithTimeout(kBg, kLongDeadline);
  std::jthread waiting(
      [&, ctx = ctx] { (void)c.Do(ctx, {.url = ::fmt::format("http://127.0.0.1:{}/poll", server.Port())}); });
  struct CancelFirst {  // ends the request before the thread is joined, also after a failed assertion
    context::CancelFunc f;
    ~CancelFirst() { f(); }
  } end_request{cancel};
  std::optional<double> timer;
  EXPECT_TRUE(zt::test::Eventually([&] {
    auto ports = server.PeerPorts();
    if (ports.empty()) return false;
    timer = KeepAliveTimer(ports.front(), server.Port());
    return timer.has_value();
  }));
  ASSERT_TRUE(timer.has_value());
  EXPECT_LE(*timer, 7.5);
}

TEST(ClientTest, IdleConnectionsAreClosedAfterTheIdleLimit) {
  Peer peer = StartPeer(Echo);
  Options o;
  o.idle_connection_timeout = 200ms;
  Client short_idle = MustClient(o);
  ASSERT_TRUE(short_idle.Do(kBg, {.url = peer.URL() + "/1"}));
  // Let the connection's idle time pass the limit (time passing is the point, not work).
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(short_idle.Do(kBg, {.url = peer.URL() + "/2"}));
  EXPECT_EQ(peer.ConnectionCount(), 2u);

  // The default limit keeps it for reuse.
  Client usual = MustClient({});
  ASSERT_TRUE(usual.Do(kBg, {.url = peer.URL() + "/3"}));
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(usual.Do(kBg, {.url = peer.URL() + "/4"}));
  EXPECT_EQ(peer.ConnectionCount(), 3u);
}

}  // namespace
}  // namespace zt::platform::http::client
