// HTTP/1.1 server for the daemon's listeners and the test peers.
//
// Sockets, parsing and TLS are handled by event loops (Options::io_threads of them, by default one per core the
// process may run on), each with a thread of its own. The listeners hand every accepted connection to the loop
// with the fewest connections; the connection stays there, and a request's handler runs on the loop thread that
// read it, without a hand-off. A handler may still block for a long time (long polls, database calls) without
// stalling the other connections of its loop: a monitor adds a thread to a loop once every thread of that loop
// has sat in the same handler for a whole tick (about a millisecond), and at once when a handler waits for its
// own connection (Flush, Hijack); spare threads leave when their handlers return. At most Options::max_handlers
// handlers run at a time, over all loops; later requests wait in arrival order (their connections stay read and
// timed) and each freed slot goes to the oldest of them, on its connection's loop, so the threads never exceed
// Options::io_threads + max_handlers (and the handlers of hijacked connections).
// There is no write timeout and no overall handler deadline; the read of request headers has a timeout, idle
// keep-alive connections are closed after another, and request header and body sizes are limited. Shutdown
// is graceful with a deadline taken from a Context.
//
// Replies are buffered up to kWriteBufferSize bytes: the status line and headers are fixed by the first
// Write (or WriteHeader), and reach the client with the first Flush, when the buffer fills, or when the
// handler returns. A reply that the handler finishes while it still fits in the buffer gets a
// Content-Length; a longer one without a declared Content-Length is streamed chunked (HTTP/1.1) and
// Flush sends what was written so far as one chunk. The server adds a Date header; it never guesses a
// Content-Type.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/common/headers.h"
#include "platform/io/io.h"

namespace zt::platform::http::server {

inline constexpr size_t kWriteBufferSize = 4096;

struct Request {
  std::string method{};     // "GET"
  std::string target{};     // as sent: "/a/b%20c?x=1"
  std::string path{};       // decoded path of the target: "/a/b c"; empty for CONNECT "host:port"
  std::string raw_query{};  // "x=1", without the '?'
  std::string host{};       // Host header (or the authority of an absolute or CONNECT target)
  int proto_major = 1;      // HTTP/1.1 -> 1, 1
  int proto_minor = 1;
  Headers headers{};
  std::string body{};
  std::string remote_address{};  // "127.0.0.1:54321", "[::1]:54321"
  std::string local_address{};   // address of the listener's socket
  bool tls = false;
  std::string peer_certificate_pem{};  // client certificate of a TLS connection, if one was presented
  // Cancelled when the handler's connection is closed: the client went away (noticed once the handler has
  // run for a tick of the monitor, or while the request waits for a handler slot), Close(), or Shutdown's
  // deadline passed. Also cancelled with Options::base_context. Graceful shutdown does not cancel it, but
  // it ends the context's drain signal (context::Draining) at once, so that a wait under
  // context::UntilDrained (a long poll) ends and its handler answers while the reply can still be sent.
  Context context = Context::Background();
};

// Fills target, path and raw_query from a request target ("/p?q", "http://h/p?q" or "*"); with
// request.method "CONNECT", an authority target ("h:443") fills host instead.
Status ParseRequestTarget(std::string_view target, Request& request);

// A connection taken over from the server by its handler (ResponseWriter::Hijack): a blocking byte
// stream over the socket, TLS included when the listener is TLS. One thread may read while another
// writes; Close from any thread ends both. The server no longer tracks, times or closes it, except
// when the server itself is destroyed: the object must not outlive its server.
class HijackedConn : public io::Reader {
 public:
  // Delivers what arrives (bytes the client sent after the request first); EndOfInput once the
  // peer closed its side, another error once the connection broke or was closed.
  io::ReadResult Read(std::span<char> buf) override = 0;
  // Writes all of data or fails.
  virtual Status Write(std::string_view data) = 0;
  // Closes the connection; pending and later reads and writes fail. Also done by the destructor.
  virtual void Close() = 0;
  virtual const std::string& RemoteAddress() const = 0;
};

const Error& ErrHijacked();  // "http: connection has been hijacked"

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers of the reply; changes after the first Write or WriteHeader have no effect.
  virtual Headers& Header() = 0;
  // Fixes the status (200..999) and the headers; later calls are ignored. Informational (1xx)
  // statuses are not supported and throw std::invalid_argument.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (WriteHeader(200) first if needed). Fails with ErrBodyNotAllowed() for 204/304,
  // ErrContentLength() past a declared Content-Length, or the connection's error once it broke.
  // Bytes written for a HEAD request are counted but not sent.
  virtual Status Write(std::string_view data) = 0;
  // Sends the headers and the buffered bytes now and waits until the socket took them.
  virtual Status Flush() = 0;
  // Takes the connection over from the server. A status and headers fixed before (WriteHeader or
  // Write) are sent first as they stand, without framing headers, followed by the bytes buffered so
  // far; so a handler answering CONNECT writes WriteHeader(200), then hijacks. Afterwards Write and
  // Flush fail with ErrHijacked(), nothing more is sent for the request, and Shutdown no longer waits
  // for this handler. The request's context ends when the hijacked connection is closed.
  // Writers without a connection answer an error.
  virtual Result<std::unique_ptr<HijackedConn>> Hijack();
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

const Error& ErrBodyNotAllowed();  // "http: request method or response status code does not allow body"
const Error& ErrContentLength();   // "http: wrote more than the declared Content-Length"

// Reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view StatusText(int code);

// Called on the handler's thread when an exception escapes a handler. Afterwards the server
// replies 500 if nothing was sent yet, and closes the connection.
using PanicHook = std::function<void(const Request&, std::exception_ptr)>;
// Replaces the process-wide hook used by servers without Options::panic_hook; returns the previous one.
// An empty hook restores the default, which prints one line to stderr.
PanicHook SetPanicHook(PanicHook hook);
// "what()" of an exception, or "unknown exception".
std::string DescribeException(std::exception_ptr e);

// States of a client connection, reported to Options::conn_state in this order: new (accepted), then
// active (a request is being read or handled) and idle (waiting for the next request) in turn, and
// last hijacked (taken over by a handler) or closed. A connection that closes before its first
// request goes from new to closed.
enum class ConnState { kNew, kActive, kIdle, kHijacked, kClosed };
// "new", "active", "idle", "hijacked", "closed"
std::string_view ConnStateName(ConnState state);

// A client connection as the connection-state hook sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Unique within the process, increasing in accept order.
  virtual uint64_t Id() const = 0;
  virtual const std::string& RemoteAddress() const = 0;  // "127.0.0.1:54321"
  virtual const std::string& LocalAddress() const = 0;
  virtual bool Tls() const = 0;
  // Closes the connection soon; callable from any thread, the hook included. A handler running on it
  // sees its request context cancelled. No effect once hijacked or closed.
  virtual void Close() = 0;
};

// Called on the connection's I/O thread, one call at a time per connection and in the order of
// ConnState; it must return quickly and must not wait for the server.
using ConnStateHook = std::function<void(const std::shared_ptr<Connection>& conn, ConnState state)>;

struct TlsConfig {
  // Certificate chain (leaf first) and private key, as PEM text or as file names.
  std::string cert_pem{};
  std::string key_pem{};
  std::string cert_file{};
  std::string key_file{};
  // With client_ca_pem set, client certificates are verified against these CAs; require_client_cert
  // then also refuses clients that present none.
  std::string client_ca_pem{};
  bool require_client_cert = false;
  // Without client_ca_pem: ask clients for a certificate but neither require nor verify one; what a
  // client presents still reaches Request::peer_certificate_pem.
  bool request_client_cert = false;
  // The server speaks HTTP/1.1 only: a client offering ALPN protocols gets "http/1.1" when it offers
  // it, and no protocol otherwise.
};

struct Options {
  // "127.0.0.1:8443", "[::1]:0", "localhost:0" (127.0.0.1); port 0 picks a free port.
  std::vector<std::string> addresses = {"127.0.0.1:0"};
  // Listeners bind loopback addresses only unless this is set.
  bool allow_non_loopback = false;
  std::optional<TlsConfig> tls{};
  size_t max_header_bytes = size_t{1} << 20;  // request line and headers; larger -> 431 and close
  size_t max_body_bytes = size_t{32} << 20;   // larger -> 413 and close
  // A client must send complete request headers within this time (counted from the connection's
  // accept for its first request, and from the first byte of each later one).
  std::chrono::milliseconds read_header_timeout{std::chrono::seconds(10)};
  // A keep-alive connection that waits this long for its next request is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Accepting pauses while this many connections are open.
  size_t max_connections = 4096;
  // Event loops, each with one thread at the least, that do socket I/O, parsing and TLS and run the
  // handlers; more threads come and go while handlers block. 0 (or less): DefaultIoThreads().
  int io_threads = 0;
  // Handlers that run at the same time; later requests wait in arrival order until one returns. A handler
  // whose connection was hijacked no longer counts.
  size_t max_handlers = 256;
  // Parent of every request's context.
  Context base_context = Context::Background();
  // Replaces the process-wide panic hook for this server.
  PanicHook panic_hook{};
  // Told of every change of a connection's state (see ConnState).
  ConnStateHook conn_state{};
};

// The number of cores the process may run on (its CPU affinity mask), at least 1.
int DefaultIoThreads();

class Server {
 public:
  explicit Server(Handler handler, Options options = {});
  // Closes everything (as Close, hijacked connections included) and waits for running handlers to
  // return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every listener and starts serving. Errors name the address:
  // "listen tcp 127.0.0.1:80: bind: permission denied". Call once.
  Status Start();
  // Start with tls in place of Options::tls.
  Status StartTLS(TlsConfig tls);
  // Binds every listener without serving yet, so that Addresses() and Port() answer before Start;
  // connections wait in the listen backlog. Start (or StartTLS) then serves. Call at most once,
  // before Start.
  Status Listen();

  // Bound addresses in the order of Options::addresses ("127.0.0.1:41234", "[::1]:8443").
  std::vector<std::string> Addresses() const;
  uint16_t Port(size_t listener = 0) const;

  // With false, later replies carry "Connection: close" and idle connections are closed.
  void SetKeepAlivesEnabled(bool enabled);

  // Closes the connections that wait for a request (new ones and idle keep-alive ones).
  void CloseIdleConnections();
  // Closes every client connection at once (not hijacked ones); the listeners stay open. Running
  // handlers see their context cancelled.
  void CloseClientConnections();

  // Stops accepting, ends the drain signal of the requests' contexts, closes idle connections, lets
  // requests in progress finish (their connections close after the reply) and returns once all
  // connections are closed and all handlers returned (handlers that hijacked their connection are not
  // waited for).
  // When ctx ends first, closes the remaining connections and returns ctx's error.
  Status Shutdown(const Context& ctx);
  // Closes listeners and connections at once; running handlers see their context cancelled.
  // Hijacked connections are left to their handlers (the destructor closes them).
  void Close();

  // Ends when the server stopped serving: every listener was closed or failed.
  context::DoneSignal Done() const;
  // Waits for Done(); returns the first listener's failure ("accept tcp 127.0.0.1:8443: ..."), or
  // success when the server was stopped by Shutdown or Close.
  Status Wait() const;

  uint64_t AcceptedConnections() const;
  size_t OpenConnections() const;
  // Requests read and waiting for a handler slot (Options::max_handlers).
  size_t QueuedRequests() const;

  struct Impl;  // public only for the connection code in server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::platform::http::server
