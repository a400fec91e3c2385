// A small HTTP(S) server for local use by the simulator: it listens on a loopback address at a free
// port unless told otherwise, starts plain or with TLS on a test certificate made for this process,
// hands out an HTTP client that trusts that certificate, tracks every client connection by its
// state, and on Close waits until all outstanding requests are done, logging the connections that
// hold it up for more than five seconds.
//
// Failures that would leave the server unusable (no address to listen on, a second start, an
// unusable certificate) are returned as errors. Connection states that arrive out of order are a
// fault of the HTTP server underneath: they are logged ("invalid state transition") and end the
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/http/server/server.h"

namespace zt::trelkit::simulator::internal {

namespace httpserver = platform::http::server;

// Writes one whole log entry (text with its line feed).
using LogFn = std::function<void(std::string_view entry)>;
// The process's log: standard error.
void StandardLog(std::string_view entry);

// A certificate and its private key, PEM text.
struct KeyPair {
  std::string cert_pem;
  std::string key_pem;  // secret
};

// The default certificate of servers started with TLS: a self-signed P-256 certificate for
// "localhost", 127.0.0.1 and ::1, made once per process on first use (never a built-in key).
Result<KeyPair> LocalhostKeyPair();

// A parsed X.509 certificate: its PEM text and DER bytes.
struct ParsedCertificate {
  std::string pem;
  std::string der;
};
// The first certificate of a PEM text.
Result<ParsedCertificate> ParseCertificate(std::string_view pem);

class Server {
 public:
  // An unstarted server around handler, listening already. An empty address is a free port of
  // 127.0.0.1, else of [::1]; failing both: "httptest: failed to listen on a port: %v". A given
  // address failing: "httptest: failed to listen on %v: %v". config holds the HTTP server's
  // settings; its addresses are replaced and its connection-state hook is called after the
  // server's own tracking (under the server's lock, so it must not call back into the server).
  static Result<std::unique_ptr<Server>> New(httpserver::Handler handler, std::string_view address = "",
                                             httpserver::Options config = {});
  // Closes the server (as Close).
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:41234", "https://[::1]:41234"; empty until started.
  std::string URL() const;
  // The listener's address: "127.0.0.1:41234", "[::1]:41234".
  std::string Address() const;
  uint16_t Port() const;

  // TLS settings used by StartTLS; set before it. Without a certificate the default one
  // (LocalhostKeyPair) is served. The server offers "http/1.1" alone.
  void SetTLS(httpserver::TlsConfig tls);
  // The settings given, or after StartTLS those in use.
  const std::optional<httpserver::TlsConfig>& TLS() const;
  // Where log entries go; standard error by default. Set before starting.
  void SetLog(LogFn log);
  // How long Close waits before it logs the connections that hold it up (5 seconds).
  void SetCloseReportDelay(std::chrono::milliseconds delay);

  // Starts serving plain HTTP. A second start fails with "Server already started".
  Status Start();
  // Starts serving HTTPS; the certificate or key not usable: "httptest: NewTLSServer: %v".
  Status StartTLS();

  // Stops accepting, closes connections that wait for a request, lets requests in progress finish
  // (their connections close then) and returns when every tracked connection is closed or
  // hijacked. The contexts of all requests end at once, so that long polls and other waits on them
  // return instead of holding Close up. A handler of this server must not call it. A second call
  // only waits.
  void Close();
  // Closes every tracked connection and waits up to 5 seconds for them to go.
  void CloseClientConnections();

  // The certificate served; none before StartTLS.
  std::optional<ParsedCertificate> Certificate() const;
  // An HTTP client for this server (no proxy); after StartTLS it trusts exactly the certificate
  // served.
  const platform::http::client::Client& Client() const;

  // The tracked connections and their last states, in accept order.
  struct TrackedConn {
    uint64_t id;
    std::string remote_address;
    httpserver::ConnState state;
  };
  std::vector<TrackedConn> Connections() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::trelkit::simulator::internal
