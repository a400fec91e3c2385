// HTTP/1.1 client over libcurl with OpenSSL: connection reuse, per-request deadline and cancellation
// from the Context, SHA-1 thumbprint pinning, client certificates and the project's own cookie jar.
//
// Errors name the request the way Go's net/http does, with the URL redacted (no user info, query or
// fragment): `Post "https://127.0.0.1:4443/sdk": context deadline exceeded`. The outermost link carries
// a RequestError payload; typed payloads further down tell the causes apart (ThumbprintMismatch,
// TlsError, TlsHandshakeTimeout, ReadIdleTimeout, ResponseTooLarge, InvalidRequest), and a cancelled
// or expired Context is in the chain, so errors::Is(err, context::Canceled()) /
// errors::Is(err, context::DeadlineExceeded()) hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/cookiejar.h"
#include "platform/http/common/headers.h"
#include "platform/io/io.h"

namespace zt::platform::http::client {

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};   // names and values are checked: CR, LF and NUL are refused before sending
  std::string body{};  // sent with Content-Length; POST, PUT and PATCH always send one
  // A streamed body instead of `body` (which must then be empty): read while the request is sent,
  // announced with Content-Length when body_length is not negative, else sent chunked. The source
  // must outlive the call. rewind_body, when set, restarts it (a request resent on a new
  // connection); without it such a resend fails.
  io::Reader* body_source = nullptr;
  int64_t body_length = -1;
  std::function<bool()> rewind_body{};
  // Overall time limit of this request; the Context's deadline applies as well (the earlier wins).
  std::optional<std::chrono::milliseconds> timeout{};
  // Overrides Options::max_response_bytes (Do) or Options::max_stream_bytes (Stream) for this request.
  std::optional<uint64_t> max_response_bytes{};
};

struct Response {
  int status = 0;
  std::string reason{};  // the status line's reason phrase as sent ("Bad Gateway"), may be empty
  Headers headers{};     // of the final response, in wire order
  std::string body{};
};

struct TlsOptions {
  // Trust the system's roots (Debian: /etc/ssl/certs) besides the CAs below.
  bool system_roots = true;
  std::vector<std::string> ca_files{};  // PEM files of further trusted CAs
  std::vector<std::string> ca_pems{};   // PEM text of further trusted CAs
  // Client certificate and its private key, as PEM text or as files (text wins when both are set).
  std::string client_cert_pem{};
  std::string client_key_pem{};  // secret
  std::string client_cert_file{};
  std::string client_key_file{};
  // SHA-1 thumbprint of the server's certificate ("AA:BB:...", any case, colons optional). When set, a
  // leaf with this thumbprint is accepted without a trusted chain or a matching host name (the appliance's
  // self-signed peers), but it must still be within its validity period; any other leaf is refused with
  // a ThumbprintMismatch error.
  std::string thumbprint{};
  // No certificate check at all (endpoints the operator marked insecure). Wins over the rest.
  bool insecure = false;
  // Fallback pins per address (used when `thumbprint` is empty): the server's chain and host name
  // are verified as usual; when that fails only because the chain's authority is not trusted or the
  // certificate does not name the host, fallback_thumbprint("host:port") gives the pinned SHA-1
  // thumbprint ("" for none) and the leaf is accepted when its thumbprint ("AA:BB:..", upper case)
  // equals it as exact text. No pin: the verification error; another pin: a ThumbprintMismatch
  // error `host "h:p" thumbprint does not match "pin"`. Other failures (expiry, ...) never fall
  // back. Called on the transfer's thread during handshakes.
  std::function<std::string(std::string_view address)> fallback_thumbprint{};
  // The name the server's certificate must carry instead of the request URL's host (a server
  // reached under another name, such as a tunnel's virtual host). Pins are still looked up under
  // the request's "host:port". Empty: the URL's host.
  std::string server_name{};
  // Refuse TLS versions below 1.2 on https connections (the library's default range otherwise).
  bool min_tls12 = false;
};

struct Options {
  TlsOptions tls{};
  // When set, matching cookies are sent and Set-Cookie replies stored. Shared between clients as needed.
  std::shared_ptr<CookieJar> cookies{};
  // Limit of connecting, TLS handshake included.
  std::chrono::milliseconds connect_timeout{30'000};
  // Limit of the TLS handshake of a new connection, counted from its first message (0: only
  // connect_timeout). A server that accepts the connection but never finishes the handshake fails
  // the request with TlsHandshakeTimeout.
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  // TCP keep-alive: the first probe after this long without traffic on a connection, then one
  // every such interval until the system's probe count is used up (0: off). This is what ends a
  // half-open connection (a peer that vanished without closing), also one that waits on a long
  // poll: the transfer fails with a connection error instead of waiting for the Context's deadline.
  std::chrono::seconds tcp_keepalive{30};
  // Idle connections are closed instead of being reused once they have been idle this long (0: no
  // limit). The pool is checked whenever the client is used, and curl refuses an older connection
  // of its cache as well.
  std::chrono::milliseconds idle_connection_timeout{90'000};
  // When set, a request fails with ReadIdleTimeout once no byte has moved on its connection (request
  // sent, response received) for this long after the connection was set up: a peer that is alive
  // but silent then ends the request early. Off by default, because a healthy long poll is silent
  // for as long as there is nothing to report; keep-alive (above) covers vanished peers there.
  std::optional<std::chrono::milliseconds> read_idle_timeout{};
  // Default overall limit of each request (none: only the Context's deadline).
  std::optional<std::chrono::milliseconds> timeout{};
  uint64_t max_response_bytes = 64ull << 20;  // buffered bodies of Do
  uint64_t max_stream_bytes = 0;              // bodies of Stream; 0: no limit
  // Proxy URL; empty means no proxy at all (environment variables such as https_proxy are ignored).
  std::string proxy{};
  std::string user_agent = "zeltorsvc";
  // Idle connections kept for reuse; more concurrent requests than this open extra connections that
  // are closed when they finish.
  size_t max_idle_connections = 8;
};

// Payload of the outermost link of every error from Do and Stream.
struct RequestError {
  std::string method{};
  std::string url{};  // redacted
};

// The server's certificate does not have the pinned thumbprint.
struct ThumbprintMismatch {
  std::string host{};
  std::string expected{};  // "AA:BB:..." upper case
  std::string actual{};
};

// TLS handshake or certificate verification failed for another reason than a thumbprint mismatch
// (untrusted chain, host name mismatch, expired certificate, client certificate refused, ...).
struct TlsError {
  std::string host{};
  std::string detail{};
};

// The TLS handshake of a new connection took longer than Options::tls_handshake_timeout.
struct TlsHandshakeTimeout {
  std::string host{};
  std::chrono::milliseconds limit{};
};

// Nothing moved on the request's connection for Options::read_idle_timeout.
struct ReadIdleTimeout {
  std::chrono::milliseconds limit{};
};

// The response body was longer than the limit.
struct ResponseTooLarge {
  uint64_t limit = 0;
};

// The request was refused before anything was sent (bad URL, method or header).
struct InvalidRequest {};

// Receives the body of a streamed response chunk by chunk; head holds the status and headers (its
// body stays empty). An error stops the transfer and becomes the cause of Stream's error.
using BodySink = std::function<Status(const Response& head, std::string_view chunk)>;

// Copies share one connection cache. Safe for concurrent use; the last copy must outlive the calls.
class Client {
 public:
  // Checks and loads the TLS material (CA files, client certificate and key, thumbprint).
  static Result<Client> Create(Options options = {});

  // Sends the request and reads the whole response (up to the size limit). Any status is a response,
  // not an error; redirects are not followed (a 3xx comes back as it is).
  Result<Response> Do(const Context& ctx, const Request& req) const;
  // Like Do, but the body goes to sink instead of Response::body.
  Result<Response> Stream(const Context& ctx, const Request& req, const BodySink& sink) const;

  // The jar of the options (may be null).
  const std::shared_ptr<CookieJar>& Cookies() const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// "aa:bb" / "AABB" -> "AA:BB"; error when the text is not 20 hexadecimal bytes.
Result<std::string> NormalizeThumbprint(std::string_view text);

}  // namespace zt::platform::http::client
