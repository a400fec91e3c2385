// Loopback HTTP(S) test servers in one call, and a recorder for calling handlers without a socket.
//
//   auto srv = httptest::Server::StartTLS([](const Request& r, ResponseWriter& w) { ... });
//   client.Get(srv->URL() + "/path") ... trusting srv->CAPem() or pinning srv->Thumbprint().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"
#include "platform/http/server/server.h"
#include "testing/tls/tls.h"

namespace zt::test::httptest {

using platform::http::Headers;
using platform::http::server::Handler;
using platform::http::server::Request;
using platform::http::server::ResponseWriter;

struct TLSOptions {
  // Certificate and key to serve instead of a fresh one from a new TestCA (for instance an expired
  // one, or one for other names). ca_pem is then what CAPem() reports (the issuer), possibly empty.
  std::optional<tls::KeyPair> certificate{};
  std::string ca_pem{};
  // With a CA here, the server asks for client certificates and verifies them against it;
  // require_client_cert then also refuses clients that present none.
  std::string client_ca_pem{};
  bool require_client_cert = true;
};

class Server {
 public:
  // A plain HTTP server. options.addresses defaults to "127.0.0.1:0"; other loopback addresses
  // (127.0.0.N:0) may be given.
  static Result<Server> Start(Handler handler, platform::http::server::Options options = {});
  // An HTTPS server; by default its certificate comes from a new TestCA and names 127.0.0.1, ::1,
  // the listen host and "localhost".
  static Result<Server> StartTLS(Handler handler, TLSOptions tls = {},
                                 platform::http::server::Options options = {});

  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  // Closes connections at once and waits for running handlers.
  ~Server();

  // "http://127.0.0.1:41234" or "https://127.0.0.1:41234" (no trailing slash).
  std::string URL() const;
  // "127.0.0.1:41234"
  std::string Address() const;
  uint16_t Port() const;

  // PEM of the CA that issued the server certificate (empty for plain HTTP).
  const std::string& CAPem() const;
  // PEM of the server's leaf certificate and its SHA-1 thumbprint ("AA:BB:...").
  const std::string& CertificatePem() const;
  const std::string& Thumbprint() const;
  // The CA that made the default certificate, to issue more certificates (nullptr otherwise).
  const tls::TestCA* CA() const;

  // Connections accepted so far (a client reusing one connection adds one).
  uint64_t ConnectionCount() const;

  platform::http::server::Server& Raw();
  Status Shutdown(const Context& ctx);
  void Close();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A ResponseWriter that keeps the reply, for handler tests without a socket. Mirrors the server:
// the first Write or WriteHeader fixes status and headers; Write fails for 204 and 304.
class Recorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view data) override;
  Status Flush() override;

  int Code() const { return code_; }  // 200 until WriteHeader
  bool HeaderWritten() const { return written_; }
  const Headers& SentHeaders() const { return sent_; }  // headers at the time they were fixed
  const std::string& Body() const { return body_; }
  int Flushes() const { return flushes_; }

 private:
  Headers header_;
  Headers sent_;
  int code_ = 200;
  bool written_ = false;
  std::string body_;
  int flushes_ = 0;
};

// A request as a handler would see it: method, target (path and query parsed), body, and a remote
// address of 192.0.2.1:1234.
Request NewRequest(std::string method, std::string_view target, std::string body = "");

}  // namespace zt::test::httptest
