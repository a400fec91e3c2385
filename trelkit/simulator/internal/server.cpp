#include "trelkit/simulator/internal/server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/file/file.h"
#include "platform/log/sink.h"
#include "platform/x509/x509.h"
#include "testing/tls/tls.h"

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;

using httpserver::ConnState;
using httpserver::Connection;

void StandardLog(std::string_view entry) {
  platform::log::WriteStderr(entry);
}

Result<KeyPair> LocalhostKeyPair() {
  static const Result<KeyPair> pair = []() -> Result<KeyPair> {
    auto now = std::chrono::system_clock::now();
    ZT_TRY(auto made, test::tls::SelfSigned({.dns_names = {"localhost"},
                                             .ip_addresses = {"127.0.0.1", "::1"},
                                             .not_before = now - std::chrono::hours(1),
                                             .not_after = now + std::chrono::days(365)}));
    return KeyPair{std::move(made.cert_pem), std::move(made.key_pem)};
  }();
  return pair;
}

Result<ParsedCertificate> ParseCertificate(std::string_view pem) {
  auto cert = platform::x509::ParseCertificate(pem);
  if (!cert) return errors::Failf("x509: no certificate in the PEM text");
  auto der = platform::x509::CertificateDER(cert->get());
  if (!der) return errors::Failf("x509: cannot encode the certificate");
  ParsedCertificate out;
  out.der = std::move(*der);
  if (auto text = platform::x509::CertificatePEM(cert->get())) out.pem = std::move(*text);
  return out;
}

struct Server::Impl {
  struct Tracked {
    std::weak_ptr<Connection> conn;
    std::string remote;
    bool tls = false;
    const void* identity = nullptr;
    ConnState state = ConnState::kNew;
  };

  std::unique_ptr<httpserver::Server> http;
  std::string address;
  std::optional<httpserver::TlsConfig> tls;
  httpserver::ConnStateHook earlier_hook;
  platform::context::CancelFunc end_requests;  // ends every request's context (Close)
  LogFn log = StandardLog;
  std::chrono::milliseconds close_report_delay{std::chrono::seconds(5)};

  mutable std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::map<uint64_t, Tracked> conns;
  std::string url;  // under mu
  std::optional<ParsedCertificate> certificate;
  std::optional<platform::http::client::Client> client;

  [[noreturn]] void InvalidTransition() {
    log("invalid state transition\n");
    std::abort();
  }

  // The connection-state hook: keeps `conns` in step with the HTTP server.
  void OnState(const std::shared_ptr<Connection>& c, ConnState state) {
    std::lock_guard l(mu);
    auto it = conns.find(c->Id());
    switch (state) {
      case ConnState::kNew:
        if (it != conns.end()) InvalidTransition();
        conns.emplace(c->Id(), Tracked{c, c->RemoteAddress(), c->Tls(), c.get(), ConnState::kNew});
        if (closed) c->Close();
        break;
      case ConnState::kActive:
        if (it != conns.end()) {
          if (it->second.state != ConnState::kNew && it->second.state != ConnState::kIdle) InvalidTransition();
          it->second.state = ConnState::kActive;
        }
        break;
      case ConnState::kIdle:
        if (it != conns.end()) {
          if (it->second.state != ConnState::kActive) InvalidTransition();
          it->second.state = ConnState::kIdle;
        }
        if (closed) c->Close();
        break;
      case ConnState::kHijacked:
      case ConnState::kClosed:
        if (it != conns.end()) {
          conns.erase(it);
          cv.notify_all();
        }
        break;
    }
    if (earlier_hook) earlier_hook(c, state);
  }

  void LogCloseHang() {
    std::lock_guard l(mu);
    std::string text = "httptest.Server blocked in Close after 5 seconds, waiting for connections:\n";
    for (const auto& [id, t] : conns) {
      text += ::fmt::format("  {} {} {} in state {}\n", t.tls ? "*tls.Conn" : "*tcp.Conn", t.identity, t.remote,
                            httpserver::ConnStateName(t.state));
    }
    log(text);
  }

  Status StartedCheck() {
    std::lock_guard l(mu);
    if (!url.empty()) return errors::Failf("Server already started");
    return {};
  }
};

Result<std::unique_ptr<Server>> Server::New(httpserver::Handler handler, std::string_view address,
                                            httpserver::Options config) {
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  impl->earlier_hook = std::move(config.conn_state);
  config.conn_state = [raw](const std::shared_ptr<Connection>& c, ConnState s) { raw->OnState(c, s); };
  auto [requests, end_requests] = platform::context::WithCancel(config.base_context);
  config.base_context = requests;
  impl->end_requests = std::move(end_requests);
  auto listen = [&](std::string addr) -> Status {
    config.addresses = {std::move(addr)};
    impl->http = std::make_unique<httpserver::Server>(handler, config);
    return impl->http->Listen();
  };
  if (!address.empty()) {
    if (auto st = listen(std::string(address)); !st) {
      return errors::Failf("httptest: failed to listen on {}: {}", address, st.error().Message());
    }
  } else if (auto st = listen("127.0.0.1:0"); !st) {
    if (auto st6 = listen("[::1]:0"); !st6) {
      return errors::Failf("httptest: failed to listen on a port: {}", st6.error().Message());
    }
  }
  impl->address = impl->http->Addresses().at(0);
  ZT_TRY(auto client, platform::http::client::Client::Create({}));
  impl->client = std::move(client);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Close();
  impl_->http.reset();  // its last connection reports still reach the tracking above
}

std::string Server::URL() const {
  std::lock_guard l(impl_->mu);
  return impl_->url;
}

std::string Server::Address() const {
  return impl_->address;
}

uint16_t Server::Port() const {
  return impl_->http->Port();
}

void Server::SetTLS(httpserver::TlsConfig tls) {
  impl_->tls = std::move(tls);
}

const std::optional<httpserver::TlsConfig>& Server::TLS() const {
  return impl_->tls;
}

void Server::SetLog(LogFn log) {
  impl_->log = log ? std::move(log) : LogFn(StandardLog);
}

void Server::SetCloseReportDelay(std::chrono::milliseconds delay) {
  impl_->close_report_delay = delay;
}

Status Server::Start() {
  ZT_CHECK(impl_->StartedCheck());
  {
    std::lock_guard l(impl_->mu);
    impl_->url = "http://" + impl_->address;
  }
  if (auto st = impl_->http->Start(); !st) {
    std::lock_guard l(impl_->mu);
    impl_->url.clear();
    return st;
  }
  return {};
}

Status Server::StartTLS() {
  ZT_CHECK(impl_->StartedCheck());
  httpserver::TlsConfig tls = impl_->tls.value_or(httpserver::TlsConfig{});
  if (tls.cert_pem.empty() && tls.cert_file.empty()) {
    auto pair = LocalhostKeyPair();
    if (!pair) return errors::Failf("httptest: NewTLSServer: {}", pair.error().Message());
    tls.cert_pem = pair->cert_pem;
    tls.key_pem = pair->key_pem;
    tls.key_file.clear();
  }
  std::string chain = tls.cert_pem;
  if (chain.empty()) {
    auto read = platform::file::ReadFile(tls.cert_file);
    if (!read) return errors::Failf("httptest: NewTLSServer: {}", read.error().Message());
    chain = std::move(*read);
  }
  auto cert = ParseCertificate(chain);
  if (!cert) return errors::Failf("httptest: NewTLSServer: {}", cert.error().Message());
  platform::http::client::Options copts;
  copts.tls.system_roots = false;
  copts.tls.ca_pems = {cert->pem};
  auto client = platform::http::client::Client::Create(copts);
  if (!client) return errors::Failf("httptest: NewTLSServer: {}", client.error().Message());
  {
    std::lock_guard l(impl_->mu);
    impl_->url = "https://" + impl_->address;
  }
  if (auto st = impl_->http->StartTLS(tls); !st) {
    std::lock_guard l(impl_->mu);
    impl_->url.clear();
    return errors::Failf("httptest: NewTLSServer: {}", st.error().Message());
  }
  impl_->tls = std::move(tls);
  impl_->certificate = std::move(*cert);
  impl_->client = std::move(*client);
  return {};
}

void Server::Close() {
  bool first = false;
  {
    std::lock_guard l(impl_->mu);
    if (!impl_->closed) {
      first = true;
      impl_->closed = true;
      for (auto& [id, t] : impl_->conns) {
        if (t.state != ConnState::kNew && t.state != ConnState::kIdle) continue;
        if (auto c = t.conn.lock()) c->Close();
      }
    }
  }
  std::jthread report;
  if (first) {
    impl_->end_requests();
    impl_->http->SetKeepAlivesEnabled(false);
    report = std::jthread([impl = impl_.get()](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      if (!cv.wait_for(l, stop, impl->close_report_delay, [] { return false; }) && !stop.stop_requested()) {
        impl->LogCloseHang();
      }
    });
  }
  // Stops the listener and waits for the requests in progress; hijacked connections are not waited for.
  (void)impl_->http->Shutdown(Context::Background());
  std::unique_lock l(impl_->mu);
  impl_->cv.wait(l, [&] { return impl_->conns.empty(); });
  // `report` is stopped and joined on leaving.
}

void Server::CloseClientConnections() {
  std::vector<uint64_t> ids;
  {
    std::lock_guard l(impl_->mu);
    for (auto& [id, t] : impl_->conns) {
      ids.push_back(id);
      if (auto c = t.conn.lock()) c->Close();
    }
  }
  std::unique_lock l(impl_->mu);
  impl_->cv.wait_for(l, std::chrono::seconds(5), [&] {
    for (uint64_t id : ids) {
      if (impl_->conns.contains(id)) return false;
    }
    return true;
  });
}

std::optional<ParsedCertificate> Server::Certificate() const {
  return impl_->certificate;
}

const platform::http::client::Client& Server::Client() const {
  return *impl_->client;
}

std::vector<Server::TrackedConn> Server::Connections() const {
  std::lock_guard l(impl_->mu);
  std::vector<TrackedConn> out;
  for (const auto& [id, t] : impl_->conns)
    out.push_back({id, t.remote, t.state});
  return out;
}

}  // namespace zt::trelkit::simulator::internal
