#include "server/pkg/auth/thumbprint.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/url/url.h"
#include "server/logger/logger.h"
#include "trelkit/object/host_certificate_info.h"

namespace zt::server::pkg::auth {

namespace errors = platform::errors;

namespace {

std::string sslError() {
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return e ? buf : "unknown TLS error";
}

// The secure suites of the TLS library by standard name.
std::map<std::string, const SSL_CIPHER*> supportedSuites() {
  std::map<std::string, const SSL_CIPHER*> out;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return out;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  STACK_OF(SSL_CIPHER)* list = ssl ? SSL_get1_supported_ciphers(ssl.get()) : nullptr;
  for (int i = 0; list && i < sk_SSL_CIPHER_num(list); ++i) {
    const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
    if (const char* name = SSL_CIPHER_standard_name(c)) out[name] = c;
  }
  sk_SSL_CIPHER_free(list);
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status dialTCP(Fd& out, const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
    return errors::Failf("dial tcp {}:{}: {}", host, port, gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
  std::string last = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    Fd s{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) continue;
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    pollfd p{s.fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
      last = "i/o timeout";
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = std::strerror(err);
      continue;
    }
    out.fd = s.fd;
    s.fd = -1;
    return {};
  }
  return errors::Failf("dial tcp {}:{}: {}", host, port, last);
}

}  // namespace

const std::vector<std::uint16_t>& defaultTLSCiphers() {
  static const std::vector<std::uint16_t> d = {0xC030, 0xC014, 0x009D, 0x0035};
  return d;
}

std::vector<std::uint16_t> DefaultThumbprinter::GenerateTLSCipherSuites(const platform::context::Context& ctx) const {
  auto table = supportedSuites();
  std::vector<std::uint16_t> out;
  for (const auto& name : tlsCipherSuites) {
    auto it = table.find(name);
    if (it == table.end()) {
      server::logger::CtxLog(ctx).Warningf("Skipping unsupported TLS cipher suite %s", name);
      continue;
    }
    out.push_back(SSL_CIPHER_get_protocol_id(it->second));
  }
  if (out.empty()) {
    server::logger::CtxLog(ctx).Debugf("Using default cipher suites");
    return defaultTLSCiphers();
  }
  return out;
}

Result<std::string> DefaultThumbprinter::SHA1(const platform::context::Context& ctx, std::string_view uri) {
  ZT_TRY(auto u, platform::url::Parse(uri));
  auto suites = GenerateTLSCipherSuites(ctx);
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!sctx) return errors::Failf("tls: {}", sslError());
  SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
  SSL_CTX_set1_groups_list(sctx.get(), "P-521:P-384:P-256");
  // The suites by their numbers, as the TLS 1.2 cipher list (TLS 1.3 has its own fixed suites).
  std::string list;
  auto table = supportedSuites();
  for (auto id : suites)
    for (const auto& [name, c] : table)
      if (SSL_CIPHER_get_protocol_id(c) == id) list += (list.empty() ? "" : ":") + std::string(SSL_CIPHER_get_name(c));
  if (!list.empty() && SSL_CTX_set_cipher_list(sctx.get(), list.c_str()) != 1) return errors::Failf("tls: {}", sslError());
  if (rootCAFile) {
    server::logger::CtxLog(ctx).Infof("Using CA file %s to validate remote endpoint", *rootCAFile);
    if (SSL_CTX_load_verify_locations(sctx.get(), rootCAFile->c_str(), nullptr) != 1)
      return errors::Failf("open {}: cannot read certificates", *rootCAFile);
  } else {
    SSL_CTX_set_default_verify_paths(sctx.get());
  }
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER, nullptr);

  const std::string address = trelkit::object::CertificateDialAddress(u.host);
  std::string host = address.substr(0, address.rfind(':'));
  const std::string port = address.substr(address.rfind(':') + 1);
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  const auto deadline = std::chrono::steady_clock::now() + dialTimeout;
  Fd fd;
  trelkit::object::HostCertificateInfo info;
  ZT_CHECK(dialTCP(fd, host, port, deadline));
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sctx.get()), &SSL_free);
  SSL_set_fd(ssl.get(), fd.fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    SSL_set1_host(ssl.get(), host.c_str());
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  }
  while (true) {
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    int e = SSL_get_error(ssl.get(), rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      long v = SSL_get_verify_result(ssl.get());
      std::string why = v != X509_V_OK ? X509_verify_cert_error_string(v) : sslError();
      return errors::Failf("tls: failed to verify certificate of {}: {}", address, why);
    }
    pollfd p{fd.fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
      return errors::Failf("failed to complete handshake for connection to {}", address);
  }
  X509* leaf = SSL_get1_peer_certificate(ssl.get());
  if (leaf == nullptr) return errors::Failf("failed to complete handshake for connection to {}", address);
  info.FromCertificate(trelkit::object::X509Ptr(leaf, &X509_free));
  SSL_shutdown(ssl.get());
  return info.ThumbprintSHA1;
}

}  // namespace zt::server::pkg::auth
