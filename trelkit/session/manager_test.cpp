// The session manager against the scripted peer on the real wire.
#include "trelkit/session/manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testing/tls/tls.h"
#include "trelkit/trel25/peer_test.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/typereg/typereg.h"

namespace zt::trelkit::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::Must;
using test::MustOk;
namespace peer = test::soappeer;
namespace tp = ::zt::trelkit::trel25::testpeer;

const std::string kLoginPrefix =
    std::string(soap::kXMLDeclaration) +
    "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Login xmlns=\"urn:trel25\">"
    "<_this type=\"SessionManager\">SessionManager</_this>";
const std::string kLoginSuffix = "</Login></Body></Envelope>";

peer::Step Answer(std::string method, std::string xml) { return peer::Call(std::move(method), peer::SoapReply(xml)); }

peer::Step LoginOK(std::string method, std::string key) {
  return Answer(method, tp::UserSessionXML(method + "Response", key, "admin"));
}

peer::Step Fault(std::string method, std::string text) {
  return peer::Call(std::move(method), peer::FaultReply({.string = std::move(text)}));
}

peer::Step IsActive(bool active) {
  return Answer("SessionIsActive", fmt::format("<SessionIsActiveResponse xmlns=\"urn:trel25\"><returnval>{}"
                                               "</returnval></SessionIsActiveResponse>",
                                               active));
}

// Restores TRELKIT_LOCALE and the login locale after a test.
class LocaleGuard {
 public:
  LocaleGuard() {
    if (const char* v = std::getenv("TRELKIT_LOCALE")) saved_ = v;
  }
  ~LocaleGuard() {
    if (saved_) {
      setenv("TRELKIT_LOCALE", saved_->c_str(), 1);
    } else {
      unsetenv("TRELKIT_LOCALE");
    }
    InitLocale();
  }

 private:
  std::optional<std::string> saved_;
};

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(::zt::trelkit::typereg::InitTypeRegistry().has_value()); }
  void SetUp() override { Start({}); }

  void Start(peer::Options o) {
    peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start(std::move(o))));
    peer_->Expect(tp::ServiceContentStep());
    client_ = Must(trel25::NewClient(Context::Background(), tp::NewSoapClient(*peer_, dir_)));
    manager_ = std::make_unique<Manager>(client_);
  }

  // The body of the last request.
  std::string LastBody() const { return peer_->Requests().back().body; }
  // The sessionID the last request sent.
  std::string LastSessionID() const {
    std::string body = LastBody();
    size_t b = body.find("<sessionID>"), e = body.find("</sessionID>");
    return b == std::string::npos || e == std::string::npos ? "" : body.substr(b + 11, e - b - 11);
  }
  void ExpectVerified() { EXPECT_TRUE(peer_->Verify()) << peer_->Verify().error().Message(); }

  Context ctx_ = Context::Background();
  LocaleGuard locale_;
  test::TempDir dir_;
  std::unique_ptr<peer::Peer> peer_;
  trel25::ClientPtr client_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(ManagerTest, LoginBodyCarriesTheLocaleOfTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::string locale_xml;
  } cases[] = {
      {std::nullopt, "<locale>en_US</locale>"},
      {"", "<locale>en_US</locale>"},
      {"_", ""},
      {"de_DE", "<locale>de_DE</locale>"},
      {"en", "<locale>en</locale>"},
  };
  for (const Case& c : cases) {
    if (c.env) {
      setenv("TRELKIT_LOCALE", c.env->c_str(), 1);
    } else {
      unsetenv("TRELKIT_LOCALE");
    }
    InitLocale();
    peer_->Expect(LoginOK("Login", "52a1"));
    MustOk(manager_->Login(ctx_, UserInfo{"admin", "p<w&"}));
    EXPECT_EQ(LastBody(), kLoginPrefix + "<userName>admin</userName><password>p&lt;w&amp;</password>" + c.locale_xml +
                              kLoginSuffix)
        << (c.env ? *c.env : "unset");
  }
  ExpectVerified();
}

TEST_F(ManagerTest, LoginUserInformation) {
  unsetenv("TRELKIT_LOCALE");
  InitLocale();
  struct Case {
    std::optional<UserInfo> user;
    std::string fields;
  } cases[] = {
      {std::nullopt, "<userName></userName><password></password>"},
      {UserInfo{"admin", std::nullopt}, "<userName>admin</userName><password></password>"},
      {UserInfo{"admin", ""}, "<userName>admin</userName><password></password>"},
      {UserInfoOf(tp::MustURL("https://op%40corp:s%3Acret@mgmt/sdk")),
       "<userName>op@corp</userName><password>s:cret</password>"},
  };
  for (const Case& c : cases) {
    peer_->Expect(LoginOK("Login", "52a1"));
    MustOk(manager_->Login(ctx_, c.user));
    EXPECT_EQ(LastBody(), kLoginPrefix + c.fields + "<locale>en_US</locale>" + kLoginSuffix);
  }
  EXPECT_FALSE(UserInfoOf(tp::MustURL("https://mgmt/sdk")).has_value());
  ExpectVerified();
}

TEST_F(ManagerTest, StoredSessionChangesOnlyOnSuccess) {
  // No session: nothing is asked.
  size_t before = peer_->RequestCount();
  EXPECT_FALSE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(peer_->RequestCount(), before);

  peer_->Expect(LoginOK("Login", "key-1"));
  peer_->Expect(Fault("Login", "Cannot complete login due to an incorrect user name or password."));
  peer_->Expect(IsActive(true));
  peer_->Expect(Fault("Logout", "logout failed"));
  peer_->Expect(IsActive(false));
  peer_->Expect(LoginOK("LoginByToken", "key-2"));
  peer_->Expect(IsActive(true));
  peer_->Expect(Answer("Logout", tp::EmptyXML("LogoutResponse")));

  MustOk(manager_->Login(ctx_, UserInfo{"admin", "right"}));
  auto refused = manager_->Login(ctx_, UserInfo{"admin", "wrong"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), HasSubstr("incorrect user name or password"));
  // The first session is still the stored one.
  EXPECT_TRUE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(LastSessionID(), "key-1");
  EXPECT_THAT(LastBody(), HasSubstr("<userName>admin</userName>"));

  EXPECT_FALSE(manager_->Logout(ctx_).has_value());
  EXPECT_FALSE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(LastSessionID(), "key-1");

  MustOk(manager_->LoginByToken(ctx_));
  EXPECT_THAT(LastBody(), HasSubstr("<LoginByToken xmlns=\"urn:trel25\"><_this type=\"SessionManager\">"
                                    "SessionManager</_this><locale>"));
  EXPECT_TRUE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(LastSessionID(), "key-2");

  MustOk(manager_->Logout(ctx_));
  before = peer_->RequestCount();
  EXPECT_FALSE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(peer_->RequestCount(), before);
  ExpectVerified();
}

TEST_F(ManagerTest, TicketsAndOtherRequests) {
  peer_->Expect(Answer("AcquireGenericServiceTicket",
                       "<AcquireGenericServiceTicketResponse xmlns=\"urn:trel25\"><returnval><id>cst-52</id>"
                       "<hostName>host-1</hostName><sslThumbprint>AA:BB</sslThumbprint><ticketType>HttpXferlinkServiceTicket"
                       "</ticketType></returnval></AcquireGenericServiceTicketResponse>"));
  peer_->Expect(Answer("AcquireLocalTicket", "<AcquireLocalTicketResponse xmlns=\"urn:trel25\"><returnval>"
                                             "<userName>console</userName><passwordFilePath>/var/run/t-1</passwordFilePath>"
                                             "</returnval></AcquireLocalTicketResponse>"));
  peer_->Expect(Answer("AcquireCloneTicket", "<AcquireCloneTicketResponse xmlns=\"urn:trel25\"><returnval>clone-7"
                                             "</returnval></AcquireCloneTicketResponse>"));
  peer_->Expect(Answer("TerminateSession", tp::EmptyXML("TerminateSessionResponse")));
  peer_->Expect(Answer("SetLocale", tp::EmptyXML("SetLocaleResponse")));
  peer_->Expect(Answer("UpdateServiceMessage", tp::EmptyXML("UpdateServiceMessageResponse")));

  xml::Value spec = xml::Value::Zero(types::desc::SessionManagerHttpServiceRequestSpec);
  spec.FieldByName("Method")->SetStr("httpGet");
  spec.FieldByName("Url")->SetStr("https://host-1/host/bundle");
  auto ticket = Must(manager_->AcquireGenericServiceTicket(ctx_, spec));
  EXPECT_EQ(ticket.Id, "cst-52");
  EXPECT_EQ(ticket.HostName, "host-1");
  EXPECT_EQ(ticket.SslThumbprint, "AA:BB");
  EXPECT_EQ(ticket.TicketType, "HttpXferlinkServiceTicket");
  EXPECT_THAT(LastBody(), HasSubstr("<spec xmlns:XMLSchema-instance=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                    "XMLSchema-instance:type=\"SessionManagerHttpServiceRequestSpec\">"
                                    "<method>httpGet</method><url>https://host-1/host/bundle</url></spec>"));
  // A record outside the family is refused before anything is sent.
  size_t before = peer_->RequestCount();
  EXPECT_FALSE(manager_->AcquireGenericServiceTicket(ctx_, xml::Value::Zero(types::desc::AboutInfo)).has_value());
  EXPECT_EQ(peer_->RequestCount(), before);

  auto local = Must(manager_->AcquireLocalTicket(ctx_, "console"));
  EXPECT_EQ(local.UserName, "console");
  EXPECT_EQ(local.PasswordFilePath, "/var/run/t-1");
  EXPECT_EQ(Must(manager_->AcquireCloneTicket(ctx_)), "clone-7");

  MustOk(manager_->TerminateSession(ctx_, {"s-1", "s-2"}));
  EXPECT_THAT(LastBody(), HasSubstr("</_this><sessionId>s-1</sessionId><sessionId>s-2</sessionId></TerminateSession>"));
  MustOk(manager_->SetLocale(ctx_, "ja_JP"));
  EXPECT_THAT(LastBody(), HasSubstr("</_this><locale>ja_JP</locale></SetLocale>"));
  EXPECT_EQ(Locale(), "en_US");  // the login locale is not changed by it
  MustOk(manager_->UpdateServiceMessage(ctx_, "maintenance at 10"));
  EXPECT_THAT(LastBody(), HasSubstr("</_this><message>maintenance at 10</message></UpdateServiceMessage>"));
  ExpectVerified();
}

TEST_F(ManagerTest, NoSessionManagerReferenceSendsNothing) {
  client_->ServiceContent.SessionManager.reset();
  size_t before = peer_->RequestCount();
  EXPECT_EQ(manager_->Reference(), types::ManagedObjectReference{});
  EXPECT_FALSE(manager_->Login(ctx_, std::nullopt).has_value());
  EXPECT_FALSE(manager_->Logout(ctx_).has_value());
  EXPECT_FALSE(manager_->AcquireCloneTicket(ctx_).has_value());
  EXPECT_EQ(peer_->RequestCount(), before);
}

TEST_F(ManagerTest, KeepAliveSeesLoginsButNotClones) {
  std::atomic<int> probes{0};
  auto ka = KeepAliveHandler(client_->RoundTripper, 1h, [&](const Context&, soap::RoundTripper& rt) -> Status {
    probes++;
    EXPECT_EQ(&rt, client_->Client.get());  // the probe is given the wrapped round tripper
    return {};
  });
  client_->RoundTripper = ka;

  peer_->Expect(LoginOK("CloneSession", "clone-key"));
  peer_->Expect(IsActive(true));
  MustOk(manager_->CloneSession(ctx_, "clone-7"));
  EXPECT_FALSE(ka->Running());
  EXPECT_TRUE(Must(manager_->SessionIsActive(ctx_)));
  EXPECT_EQ(LastSessionID(), "clone-key");

  peer_->Expect(LoginOK("Login", "key-1"));
  peer_->Expect(Answer("Logout", tp::EmptyXML("LogoutResponse")));
  MustOk(manager_->Login(ctx_, UserInfo{"admin", "pw"}));
  EXPECT_TRUE(ka->Running());
  ka->Start();  // already running; the probe is not run by it
  MustOk(manager_->Logout(ctx_));
  EXPECT_FALSE(ka->Running());
  EXPECT_EQ(probes, 0);

  // Period 0 is the default period.
  EXPECT_EQ(KeepAliveHandler(client_->Client, keepalive::Clock::duration::zero())->Idle(), keepalive::Clock::duration::zero());
  auto defaulted = KeepAliveHandler(client_->Client, keepalive::Clock::duration::zero());
  defaulted->Start();
  EXPECT_EQ(defaulted->Idle(), keepalive::kDefaultIdle);
  ExpectVerified();
}

// ---- Certificate logins and the tunnel ----

// A forward proxy on loopback that opens every CONNECT tunnel to one fixed address, whatever the
// request names, and records the targets asked for.
class ConnectProxy {
 public:
  explicit ConnectProxy(uint16_t target_port) : target_port_(target_port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    accept_ = std::jthread([this] { acceptLoop(); });
  }
  ~ConnectProxy() {
    {
      std::lock_guard l(mu_);
      closing_ = true;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    std::vector<std::jthread> conns;
    {
      std::lock_guard l(mu_);
      conns = std::move(conns_);
    }
    conns.clear();  // joins
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Targets() const {
    std::lock_guard l(mu_);
    return targets_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard l(mu_);
      if (closing_) {
        ::close(c);
        return;
      }
      open_.push_back(c);
      conns_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    std::string head;
    char ch;
    while (head.size() < 8192 && !head.ends_with("\r\n\r\n") && ::read(c, &ch, 1) == 1) head.push_back(ch);
    std::string line = head.substr(0, head.find("\r\n"));
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_port_);
    bool ok = line.starts_with("CONNECT ") && ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    {
      std::lock_guard l(mu_);
      targets_.push_back(line);
      open_.push_back(up);
    }
    std::string_view answer = ok ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size()) && ok) pump(c, up);
    std::lock_guard l(mu_);
    std::erase(open_, c);
    std::erase(open_, up);
    ::close(c);
    ::close(up);
  }

  static void pump(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
      if (::poll(fds, 2, -1) < 0) return;
      for (int i = 0; i < 2; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t target_port_;
  std::jthread accept_;
  mutable std::mutex mu_;
  bool closing_ = false;
  std::vector<int> open_;
  std::vector<std::jthread> conns_;
  std::vector<std::string> targets_;
};

uint16_t PortOf(const std::string& address) { return static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))); }

const test::tls::TestCA& ClientCA() {
  static const test::tls::TestCA ca = Must(test::tls::TestCA::Create("Extension CA"));
  return ca;
}

soap::Certificate ExtensionCertificate() {
  auto kp = Must(ClientCA().Issue({.client = true, .common_name = "com.example.ext"}));
  return soap::Certificate{kp.cert_pem, kp.key_pem};
}

peer::Options ClientCertPeer() {
  peer::Options o;
  o.tls.client_ca_pem = ClientCA().CertPem();
  o.tls.require_client_cert = false;
  return o;
}

class TunnelTest : public ManagerTest {
 protected:
  void SetUp() override {}

  // A management-API client on the peer's 127.0.0.1 address without fetching anything.
  trel25::ClientPtr ClientOn(soap::ClientPtr sc) {
    auto c = std::make_shared<trel25::Client>();
    c->Client = sc;
    c->RoundTripper = sc;
    c->ServiceContent.SessionManager = types::ManagedObjectReference{"SessionManager", "SessionManager"};
    sc->Namespace = "urn:trel25";
    sc->Version = "8.0.2.0";
    return c;
  }
};

TEST_F(TunnelTest, CertificateLoginThroughTheTunnelMovesTheSession) {
  enum class Trust { kAuthority, kPinnedThumbprint };
  for (Trust trust : {Trust::kAuthority, Trust::kPinnedThumbprint}) {
    peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start(ClientCertPeer())));
    ConnectProxy proxy(PortOf(peer_->Address()));
    soap::ClientPtr sc = soap::NewClient(
        tp::MustURL(peer_->URL(fmt::format("/sdk?TRELKIT_TUNNEL_PROXY_PORT={}", proxy.Port()))), false);
    if (trust == Trust::kAuthority) {
      MustOk(sc->SetRootCAs(Must(dir_.Write("ca.pem", peer_->CAPem()))));
    } else {
      sc->SetThumbprint(peer_->Address(), peer_->Thumbprint());
    }
    MustOk(sc->SetCertificate(ExtensionCertificate()));
    client_ = ClientOn(sc);
    auto ka = KeepAliveHandler(client_->RoundTripper, 1h);
    client_->RoundTripper = ka;
    Manager m(client_);

    peer::Step login = LoginOK("LoginExtensionByCertificate", "ext-key");
    login.reply.SetCookie(peer::SessionCookie("ext-cookie"));
    peer_->Expect(login);
    peer_->Expect(IsActive(true));
    MustOk(m.LoginExtensionByCertificate(ctx_, "com.example.ext"));

    EXPECT_THAT(proxy.Targets(), ElementsAre("CONNECT sdk.tunnel:8089 HTTP/1.1"));
    auto sent = peer_->Requests().back();
    EXPECT_EQ(sent.headers.Get("Host"), "sdk.tunnel:8089");
    EXPECT_EQ(sent.SoapAction(), "urn:trel25/8.0.2.0");
    EXPECT_THAT(sent.body, HasSubstr("</_this><extensionKey>com.example.ext</extensionKey><locale>en_US</locale>"
                                     "</LoginExtensionByCertificate>"));
    // The tunnel sent past the wrappers.
    EXPECT_FALSE(ka->Running());
    // The main client goes on with the extension's session; its own TLS settings are as before.
    EXPECT_EQ(sc->DefaultTransport().TLSClientConfig()->ServerName(), "");
    EXPECT_TRUE(Must(m.SessionIsActive(ctx_)));
    auto direct = peer_->Requests().back();
    EXPECT_EQ(direct.headers.Get("Host"), peer_->Address());
    EXPECT_EQ(direct.Cookie("brannix_soap_session"), "ext-cookie");
    EXPECT_EQ(LastSessionID(), "ext-key");
    ExpectVerified();
  }
}

TEST_F(TunnelTest, TunnelStillChecksTheServersCertificate) {
  // The certificate names another host than the management server's: the tunnel refuses it.
  auto ca = Must(test::tls::TestCA::Create());
  peer::Options o;
  o.tls.certificate = Must(ca.Issue({.dns_names = {"mgmt.example"}}));
  o.tls.ca_pem = ca.CertPem();
  peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start(o)));
  ConnectProxy proxy(PortOf(peer_->Address()));
  soap::ClientPtr sc = soap::NewClient(
      tp::MustURL(peer_->URL(fmt::format("/sdk?TRELKIT_TUNNEL_PROXY_PORT={}", proxy.Port()))), false);
  MustOk(sc->SetRootCAs(Must(dir_.Write("ca.pem", ca.CertPem()))));
  client_ = ClientOn(sc);
  Manager m(client_);
  auto refused = m.LoginExtensionByCertificate(ctx_, "com.example.ext");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(peer_->RequestCount(), 0u);
  EXPECT_EQ(sc->Jar().CookieHeader(sc->URLString()), "");
  EXPECT_FALSE(Must(m.SessionIsActive(ctx_)));  // nothing stored, nothing sent
}

TEST_F(TunnelTest, OnTheTunnelHostTheMainClientSends) {
  peer_ = std::make_unique<peer::Peer>(Must(peer::Peer::Start()));
  ConnectProxy proxy(PortOf(peer_->Address()));
  // The main client reaches "sdk.tunnel" through the environment's proxy and pins the peer.
  setenv("https_proxy", fmt::format("http://127.0.0.1:{}", proxy.Port()).c_str(), 1);
  soap::ClientPtr sc = soap::NewClient(tp::MustURL("https://sdk.tunnel:8089/sdk"), false);
  unsetenv("https_proxy");
  sc->SetThumbprint("sdk.tunnel:8089", peer_->Thumbprint());
  client_ = ClientOn(sc);
  auto ka = KeepAliveHandler(client_->RoundTripper, 1h);
  client_->RoundTripper = ka;
  Manager m(client_);

  peer::Step login = LoginOK("LoginExtensionByCertificate", "ext-key");
  login.reply.SetCookie(peer::SessionCookie("ext-cookie"));
  peer_->Expect(login);
  MustOk(m.LoginExtensionByCertificate(ctx_, "com.example.ext"));
  EXPECT_TRUE(ka->Running());
  EXPECT_THAT(proxy.Targets(), ElementsAre("CONNECT sdk.tunnel:8089 HTTP/1.1"));
  EXPECT_EQ(sc->Jar().CookieHeader(sc->URLString()), "brannix_soap_session=ext-cookie");
  ka->Stop();
  ExpectVerified();
}

}  // namespace
}  // namespace zt::trelkit::session
