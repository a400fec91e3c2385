#include "testing/httptest/httptest.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zt::test::httptest {

namespace errors = platform::errors;

namespace server = platform::http::server;

struct Server::Impl {
  std::unique_ptr<server::Server> server;
  std::optional<tls::TestCA> ca;
  std::string ca_pem;
  std::string cert_pem;
  std::string thumbprint;
  bool tls = false;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() {
  if (impl_ && impl_->server) impl_->server->Close();
}

namespace {

Status StartServer(std::unique_ptr<server::Server>& out, Handler handler, server::Options options) {
  out = std::make_unique<server::Server>(std::move(handler), std::move(options));
  if (auto st = out->Start(); !st) return errors::Fail(errors::Wrap(st.error(), "httptest"));
  return {};
}

// The host part of "127.0.0.5:0" or "[::1]:0".
std::string HostOf(std::string_view address) {
  std::string_view host = address.substr(0, address.rfind(':'));
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

Result<Server> Server::Start(Handler handler, server::Options options) {
  auto impl = std::make_unique<Impl>();
  ZT_CHECK(StartServer(impl->server, std::move(handler), std::move(options)));
  return Server(std::move(impl));
}

Result<Server> Server::StartTLS(Handler handler, TLSOptions tls, server::Options options) {
  auto impl = std::make_unique<Impl>();
  impl->tls = true;
  tls::KeyPair pair;
  if (tls.certificate) {
    pair = *tls.certificate;
    impl->ca_pem = tls.ca_pem;
  } else {
    auto ca = tls::TestCA::Create();
    if (!ca) return errors::Fail(errors::Wrap(ca.error(), "httptest: test CA"));
    tls::IssueOptions issue;
    issue.dns_names = {"localhost"};
    issue.ip_addresses = {"127.0.0.1", "::1"};
    for (const auto& a : options.addresses) {
      std::string host = HostOf(a);
      if (host.empty() || host == "localhost") continue;
      if (std::find(issue.ip_addresses.begin(), issue.ip_addresses.end(), host) == issue.ip_addresses.end()) {
        issue.ip_addresses.push_back(host);
      }
    }
    auto issued = ca->Issue(issue);
    if (!issued) return errors::Fail(errors::Wrap(issued.error(), "httptest: server certificate"));
    pair = std::move(*issued);
    impl->ca_pem = ca->CertPem();
    impl->ca = std::move(*ca);
  }
  impl->cert_pem = pair.cert_pem;
  impl->thumbprint = tls::Sha1Thumbprint(pair.cert_pem);
  server::TlsConfig cfg;
  cfg.cert_pem = std::move(pair.cert_pem);
  cfg.key_pem = std::move(pair.key_pem);
  cfg.client_ca_pem = tls.client_ca_pem;
  cfg.require_client_cert = !tls.client_ca_pem.empty() && tls.require_client_cert;
  options.tls = std::move(cfg);
  ZT_CHECK(StartServer(impl->server, std::move(handler), std::move(options)));
  return Server(std::move(impl));
}

std::string Server::URL() const {
  return (impl_->tls ? "https://" : "http://") + Address();
}
std::string Server::Address() const {
  return impl_->server->Addresses().at(0);
}
uint16_t Server::Port() const {
  return impl_->server->Port(0);
}
const std::string& Server::CAPem() const {
  return impl_->ca_pem;
}
const std::string& Server::CertificatePem() const {
  return impl_->cert_pem;
}
const std::string& Server::Thumbprint() const {
  return impl_->thumbprint;
}
const tls::TestCA* Server::CA() const {
  return impl_->ca ? &*impl_->ca : nullptr;
}
uint64_t Server::ConnectionCount() const {
  return impl_->server->AcceptedConnections();
}
server::Server& Server::Raw() {
  return *impl_->server;
}
Status Server::Shutdown(const Context& ctx) {
  return impl_->server->Shutdown(ctx);
}
void Server::Close() {
  impl_->server->Close();
}

// ---------------------------------------------------------------------------------------------

void Recorder::WriteHeader(int status) {
  if (written_) return;
  if (status < 200 || status > 999) {
    throw std::invalid_argument("http: invalid WriteHeader code " + std::to_string(status));
  }
  written_ = true;
  code_ = status;
  sent_ = header_;
}

Status Recorder::Write(std::string_view data) {
  WriteHeader(200);
  if (code_ == 204 || code_ == 304) return errors::Fail(server::ErrBodyNotAllowed());
  body_.append(data);
  return {};
}

Status Recorder::Flush() {
  WriteHeader(200);
  flushes_++;
  return {};
}

Request NewRequest(std::string method, std::string_view target, std::string body) {
  Request r;
  r.method = std::move(method);
  if (!server::ParseRequestTarget(target, r)) {
    r.target = std::string(target);
    r.path = std::string(target);
  }
  r.host = "example.test";
  r.body = std::move(body);
  r.remote_address = "192.0.2.1:1234";
  r.local_address = "127.0.0.1:80";
  return r;
}

}  // namespace zt::test::httptest
