// A bare HTTP/1.1 client connection for tests that check the wire itself: raw bytes, pipelining,
// partial requests, chunk-by-chunk reads, whether the server closed the connection. Every operation
// has a deadline; a missed deadline closes the connection and fails with ErrTimeout().
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"

namespace zt::test::httptest {

struct WireTLS {
  std::string ca_pem{};       // trusted issuers; empty: do not verify the server
  std::string verify_host{};  // name or IP the certificate must match; empty: the connect host
  std::string cert_pem{};     // client certificate and key, optional
  std::string key_pem{};
};

struct WireResponse {
  int status = 0;
  platform::http::Headers headers{};
  std::string body{};  // so far, for a response read in pieces
  bool chunked = false;
  bool keep_alive = true;
  bool complete = false;
};

const Error& ErrTimeout();  // "i/o timeout"

class WireClient {
 public:
  using Millis = std::chrono::milliseconds;
  static constexpr Millis kDefaultTimeout{5000};

  // Connects to "127.0.0.1:8080" or "[::1]:8080" (TLS handshake included when tls is given). A failed
  // connection is kept; its operations fail and ConnectStatus() holds the reason.
  static WireClient Connect(std::string_view address, const WireTLS* tls = nullptr);
  WireClient(WireClient&&) noexcept;
  WireClient& operator=(WireClient&&) noexcept;
  ~WireClient();

  const Status& ConnectStatus() const;

  Status Send(std::string_view raw);
  // Sends a request (Host: test added, Content-Length set when there is a body or for POST) and reads
  // its response; a HEAD response is read without a body.
  Result<WireResponse> Do(std::string_view method, std::string_view target, std::string_view body = "",
                          const std::vector<std::pair<std::string, std::string>>& headers = {});
  Result<WireResponse> Get(std::string_view target) { return Do("GET", target); }

  // Reads one response (or finishes the one begun with ReadHeader). head: no body follows.
  Result<WireResponse> Read(Millis timeout = kDefaultTimeout, bool head = false);
  // Reads the status line and headers of a response; ReadMore then reads as much of the body as
  // arrives with the next read, returning the body so far.
  Result<WireResponse> ReadHeader(Millis timeout = kDefaultTimeout);
  Result<WireResponse> ReadMore(Millis timeout = kDefaultTimeout);

  // True when the server closes the connection within the time; bytes arriving meanwhile are dropped.
  bool ClosedWithin(Millis timeout);

 private:
  struct Impl;
  explicit WireClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::test::httptest
