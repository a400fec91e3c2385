#include "platform/http/server/server.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/defer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/strings/strings.h"
#include "platform/url/hostport.h"
#include "platform/x509/x509.h"

namespace zt::platform::http::server {

PanicHook CurrentPanicHook();  // request.cpp

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// How long a closing connection waits for the client to take the last reply and hang up, and how
// much it reads (and drops) meanwhile, so that the reply is not lost to a reset.
constexpr auto kLingerTime = 500ms;
constexpr size_t kLingerBytes = size_t{1} << 20;
constexpr size_t kReadChunk = 16 * 1024;
// The monitor's tick: a handler that has run this long counts as blocked.
constexpr auto kMonitorTick = 1ms;
// Ticks without any handler after which the monitor sleeps until the next handler starts.
constexpr int kMonitorQuietTicks = 200;
// A handler that keeps its thread running (computing, or waiting for a processor on a busy machine)
// counts as blocked only after this many ticks; one that sleeps after one tick.
constexpr int kBusyHandlerTicks = 20;

// Whether a thread of this process is running or ready to run ('R' in /proc), rather than waiting.
bool ThreadRunnable(pid_t tid) {
  if (tid == 0) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = 0;
  // "tid (name) S ...": the state follows the last ')'.
  const char* paren = std::strrchr(buf, ')');
  return paren == nullptr || paren[1] == 0 || paren[2] == 'R';
}

std::string_view SV(boost::beast::string_view s) {
  return {s.data(), s.size()};
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = strings::ToLowerASCII(s[0]);
  return s;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return ::fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return ::fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// "Mon, 02 Jan 2006 15:04:05 GMT", cached per thread for the current second.
const std::string& HttpDate() {
  thread_local std::time_t cached_at = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cached_at || text.empty()) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&now, &tm);
    text = ::fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                         kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_at = now;
  }
  return text;
}

// Header values go on the wire on one line.
std::string SanitizeValue(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// A TCP or TLS stream behind one interface for Beast and Asio's composed operations.

class Stream {
 public:
  using executor_type = tcp::socket::executor_type;
  using SslStream = asio::ssl::stream<tcp::socket>;

  Stream(tcp::socket s, asio::ssl::context* ctx) {
    if (ctx != nullptr) {
      ssl_.emplace(std::move(s), *ctx);
    } else {
      plain_.emplace(std::move(s));
    }
  }

  executor_type get_executor() { return Lowest().get_executor(); }
  tcp::socket& Lowest() { return ssl_ ? ssl_->next_layer() : *plain_; }
  SslStream* Ssl() { return ssl_ ? &*ssl_ : nullptr; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& b, Handler&& h) {
    if (ssl_) {
      ssl_->async_read_some(b, std::forward<Handler>(h));
    } else {
      plain_->async_read_some(b, std::forward<Handler>(h));
    }
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& b, Handler&& h) {
    if (ssl_) {
      ssl_->async_write_some(b, std::forward<Handler>(h));
    } else {
      plain_->async_write_some(b, std::forward<Handler>(h));
    }
  }

 private:
  std::optional<tcp::socket> plain_;
  std::optional<SslStream> ssl_;
};

std::string PeerCertificatePem(SSL* ssl) {
  x509::CertPtr cert(SSL_get1_peer_certificate(ssl));
  if (!cert) return "";
  auto pem = x509::CertificatePEM(cert.get());
  return pem ? std::move(*pem) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

class Conn;

struct Listener {
  explicit Listener(asio::io_context& ioc)
      : acceptor(asio::make_strand(ioc)), retry(acceptor.get_executor()) {}
  std::string address;  // bound address
  tcp protocol = tcp::v4();
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::chrono::milliseconds backoff{0};
  bool stopped = false;  // on the acceptor's strand
  bool paused = false;   // guarded by Impl::mu
};

struct Server::Impl {
  struct Loop;
  Impl(Handler h, Options o) : handler(std::move(h)), opts(std::move(o)) {
    std::tie(stopped_ctx, stop_serving) = context::WithCancel(Context::Background());
    std::tie(draining_ctx, start_draining) = context::WithCancel(Context::Background());
    if (opts.io_threads <= 0) opts.io_threads = DefaultIoThreads();
    for (int i = 0; i < opts.io_threads; i++)
      loops.push_back(std::make_unique<Loop>());
  }

  Status Start(std::optional<TlsConfig> tls);
  bool Started() const {
    std::lock_guard l(mu);
    return started;
  }
  void Accept(Listener* l);
  // sock was made on loop, the loop it is to belong to.
  void OnAccept(Listener* l, const error_code& ec, tcp::socket sock, Loop* loop);
  void StopListeners();
  void ListenerStopped(std::optional<Error> err);
  void RemoveConn(Conn* c);
  void MoveToHijacked(const std::shared_ptr<Conn>& c);
  void ForgetHijacked(Conn* c);
  void HandlerDetached();
  // Runs a request's handler on this loop thread, or queues it when max_handlers run already.
  void RunRequest(std::shared_ptr<Conn> conn, std::shared_ptr<Request> req, bool keep_alive);
  // Before a handler on a loop thread waits for its own connection: makes sure a loop thread is free.
  void BeforeBlocking();
  Status Listen();
  Status Fail(Error e);
  void ForEachConn(void (Conn::*fn)());
  void Teardown();
  // Before Start: closes what Listen bound and ends Done(); the caller holds start_mu.
  void CloseUnservedListeners() {
    for (auto& l : listeners) {
      error_code ignored;
      l->acceptor.close(ignored);
    }
    stop_serving();
  }

  // One event loop: its own io_context, run by its base thread and by the spare threads the monitor adds
  // while the loop's threads sit in handlers. Every connection belongs to one loop: its strand, its
  // timer and its handlers run there.
  struct Loop {
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Under mu:
    size_t threads = 0;     // loop threads of this loop that have not left
    size_t in_handler = 0;  // of those, the threads inside a handler (hijacked ones included)
    size_t conns = 0;       // open connections of this loop (not hijacked)
  };

  Handler handler;
  Options opts;
  // Declared before the loops: streams destroyed with pending handlers still use it.
  std::optional<asio::ssl::context> ssl;
  std::vector<std::unique_ptr<Loop>> loops;  // Options::io_threads of them; the listeners accept on the first
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::string> addresses;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<Conn*, std::shared_ptr<Conn>> conns;
  std::map<Conn*, std::weak_ptr<Conn>> hijacked;
  bool bound = false;  // under start_mu
  size_t open_listeners = 0;
  std::optional<Error> listener_error;
  bool started = false;

  std::atomic<bool> keep_alives{true};
  std::atomic<bool> shutting_down{false};
  // Orders Start against Close and Shutdown: a stop that comes while the listeners are being
  // opened is applied to them once they are open.
  std::mutex start_mu;
  std::atomic<uint64_t> accepted{0};
  Context stopped_ctx = Context::Background();
  context::CancelFunc stop_serving;
  // The drain signal of every request's context: ends when Shutdown or Close begins.
  Context draining_ctx = Context::Background();
  context::CancelFunc start_draining;

  // --- loop threads, all under mu ---
  struct LoopThread {
    Loop* loop = nullptr;
    std::jthread thread;
    Conn* conn = nullptr;  // the connection whose handler runs on the thread
    uint64_t seq = 0;      // handlers begun on the thread
    uint64_t seen = 0;     // seq at the monitor's last tick
    bool watched = false;  // the monitor had the connection watch for the client going away
    bool detached = false;  // the running handler hijacked its connection
    bool done = false;      // the thread left the loop
    int busy_ticks = 0;     // ticks the current handler has run
    std::atomic<pid_t> tid{0};
  };
  struct Pending {
    std::shared_ptr<Conn> conn;
    std::shared_ptr<Request> req;
    bool keep_alive;
  };
  void AddLoopThread(Loop* loop);
  void LoopMain(LoopThread* self);
  // The loop of the fewest connections for a new one; the caller holds mu.
  Loop* PickLoop();
  // Gives p a handler slot counted already (running_handlers) and runs it on a thread of its
  // connection's loop.
  void PostPending(Pending p);
  void MonitorMain();
  // Counts a handler in on self; the caller holds mu.
  void BeginHandler(LoopThread* self, Conn* conn);
  // Serves p and then the queued requests this thread takes over; may leave the loop (LeaveLoop).
  void Serve(LoopThread* self, Pending p);

  std::list<LoopThread> loop_threads;
  size_t loop_count = 0;       // threads of loop_threads that have not left
  size_t running_handlers = 0;  // handlers counted against max_handlers (and waited for by Shutdown)
  size_t detached_handlers = 0;  // handlers still running after hijacking their connection
  std::deque<Pending> queued;    // requests waiting for a handler slot, in arrival order
  uint64_t handlers_begun = 0;
  bool monitor_sleeping = false;
  bool stopping = false;
  std::condition_variable monitor_cv;
  std::jthread monitor;
};

namespace {
// The server and the slot of the loop thread this thread is, if it is one.
thread_local Server::Impl* tl_server = nullptr;
thread_local Server::Impl::LoopThread* tl_loop = nullptr;
// Thrown by a spare loop thread to leave the loop; caught by LoopMain.
struct LeaveLoop {};
}  // namespace

// Completion of an operation that a worker thread waits for while the strand carries it out.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  error_code ec;
  size_t n = 0;
  void Complete(const error_code& e, size_t count = 0) {
    // Notified under the lock: the waiter destroys this object as soon as it sees done.
    std::lock_guard l(mu);
    ec = e;
    n = count;
    done = true;
    cv.notify_one();
  }
  void Wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done; });
  }
};

std::atomic<uint64_t> g_next_conn_id{1};

// One client connection. Everything but Send/Finish/Abort/Hijack and the Hj* entry points runs on the
// connection's strand.
class Conn : public Connection, public std::enable_shared_from_this<Conn> {
 public:
  Conn(Server::Impl* srv, Server::Impl::Loop* loop, tcp::socket sock, asio::ssl::context* ssl)
      : srv_(srv),
        loop_(loop),
        stream_(std::move(sock), ssl),
        buffer_(srv->opts.max_header_bytes + 64 * 1024),
        timer_(stream_.get_executor()),
        id_(g_next_conn_id++),
        tls_(ssl != nullptr) {
    error_code ec;
    auto remote = stream_.Lowest().remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(remote);
    auto local = stream_.Lowest().local_endpoint(ec);
    if (!ec) local_ = FormatEndpoint(local);
    // Replies are first written without waiting (OnFinish); a full socket buffer says would_block.
    stream_.Lowest().non_blocking(true, ec);
  }

  void Post(void (Conn::*fn)()) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), fn] { ((*self).*fn)(); });
  }

  uint64_t Id() const override { return id_; }
  const std::string& RemoteAddress() const override { return remote_; }
  const std::string& LocalAddress() const override { return local_; }
  bool Tls() const override { return tls_; }
  void Close() override { Post(&Conn::CloseNow); }

  void Start() {
    Report(ConnState::kNew);
    if (srv_->shutting_down) return CloseNow();
    SetDeadline(srv_->opts.read_header_timeout);
    if (auto* ssl = stream_.Ssl()) {
      state_ = State::kHandshake;
      ssl->async_handshake(asio::ssl::stream_base::server,
                           [self = shared_from_this()](const error_code& ec) { self->OnHandshake(ec); });
      return;
    }
    WaitForRequest();
  }

  // Closes the connection if it waits for a request (Shutdown).
  void CloseIfWaiting() {
    if (state_ == State::kIdle || state_ == State::kHandshake) CloseNow();
  }
  // Closes the connection if it waits for a request after a first one (keep-alives turned off).
  void CloseIfIdle() {
    if (state_ == State::kIdle && !first_request_) CloseNow();
  }

  void CloseNow() {
    if (state_ == State::kClosed || state_ == State::kHijacked) return;
    state_ = State::kClosed;
    StopTimer();
    error_code ignored;
    stream_.Lowest().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.Lowest().close(ignored);
    EndRequestContext();
    Report(ConnState::kClosed);
    srv_->RemoveConn(this);
  }

  // --- hijacking (called from the handler's worker thread) ---

  // Takes the connection away from the server; prefix is written first.
  Result<std::unique_ptr<HijackedConn>> Hijack(std::string prefix);

  io::ReadResult HjRead(std::span<char> buf) {
    if (buf.empty()) return {};
    srv_->BeforeBlocking();
    Waiter wait;
    asio::post(stream_.get_executor(), [self = shared_from_this(), buf, &wait] { self->HjStartRead(buf, &wait); });
    wait.Wait();
    if (wait.n > 0 || !wait.ec) return {wait.n, std::nullopt};
    return {0, HjError("read", wait.ec)};
  }

  Status HjWrite(std::string_view data) {
    if (data.empty()) return {};
    srv_->BeforeBlocking();
    Waiter wait;
    asio::post(stream_.get_executor(), [self = shared_from_this(), data, &wait] {
      if (self->state_ != State::kHijacked) return wait.Complete(asio::error::bad_descriptor);
      asio::async_write(self->stream_, asio::buffer(data.data(), data.size()),
                        [self, &wait](const error_code& ec, size_t n) { wait.Complete(ec, n); });
    });
    wait.Wait();
    if (wait.ec) return errors::Fail(HjError("write", wait.ec));
    return {};
  }

  void HjClose() { Post(&Conn::HjCloseNow); }

  // --- called from the handler's worker thread ---

  // Writes the buffers and waits until they are written or the connection broke.
  error_code Send(const std::array<asio::const_buffer, 3>& buffers) {
    srv_->BeforeBlocking();
    Waiter wait;
    asio::post(stream_.get_executor(), [self = shared_from_this(), &wait, buffers] {
      if (self->state_ == State::kClosed) return wait.Complete(asio::error::not_connected);
      asio::async_write(self->stream_, buffers, [self, &wait](const error_code& ec, size_t) {
        if (ec) self->CloseNow();
        wait.Complete(ec);
      });
    });
    wait.Wait();
    return wait.ec;
  }

  // Writes the rest of the reply, then reads the next request or closes. Called on the handler's loop
  // thread as its handler ends: deferred, the write runs on this thread next, without waking another;
  // posted (post) when the thread is about to leave the loop.
  void Finish(std::string bytes, bool keep_alive, bool post) {
    auto fn = [self = shared_from_this(), bytes = std::move(bytes), keep_alive]() mutable {
      self->OnFinish(std::move(bytes), keep_alive);
    };
    if (post) {
      asio::post(stream_.get_executor(), std::move(fn));
    } else {
      asio::defer(stream_.get_executor(), std::move(fn));
    }
  }

  // Starts reading while the handler runs, to notice the client going away (the monitor asks for it
  // once a handler has run for a tick; a queued request asks at once).
  void WatchClient() {
    if (state_ == State::kHandling && !read_pending_) StartRawRead();
  }

  // Drops the connection without completing the reply.
  void Abort() { Post(&Conn::CloseNow); }

  bool ClientGone() const { return client_gone_.load(); }
  const std::string& Remote() const { return remote_; }
  Server::Impl::Loop* Loop() const { return loop_; }

 private:
  enum class State { kHandshake, kIdle, kReadingRequest, kHandling, kWritingFinal, kClosing, kHijacked, kClosed };

  // Tells the hook; the first report of a connection is always "new".
  void Report(ConnState s) {
    const auto& hook = srv_->opts.conn_state;
    if (!hook) return;
    std::shared_ptr<Connection> self = shared_from_this();
    if (!announced_) {
      announced_ = true;
      hook(self, ConnState::kNew);
      if (s == ConnState::kNew) return;
    }
    hook(self, s);
  }

  Error HjError(std::string_view op, const error_code& ec) const {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return io::EndOfInput();
    if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
      return errors::Errorf("{} {}: use of closed network connection", op, remote_);
    }
    return errors::Errorf("{} {}: {}", op, remote_, LowerFirst(ec.message()));
  }

  void HjStartRead(std::span<char> buf, Waiter* wait) {
    if (state_ != State::kHijacked) return wait->Complete(asio::error::bad_descriptor);
    hj_buf_ = buf;
    hj_wait_ = wait;
    HjServeRead();
  }

  // Completes the pending read of the hijacked connection from the buffer, or reads more.
  void HjServeRead() {
    if (hj_wait_ == nullptr) return;
    if (buffer_.size() > 0) {
      size_t n = asio::buffer_copy(asio::buffer(hj_buf_.data(), hj_buf_.size()), buffer_.data());
      buffer_.consume(n);
      return std::exchange(hj_wait_, nullptr)->Complete({}, n);
    }
    if (read_ec_) return std::exchange(hj_wait_, nullptr)->Complete(read_ec_);
    if (!read_pending_) StartRawRead();
  }

  void HjCloseNow() {
    if (state_ != State::kHijacked) return;
    state_ = State::kClosed;
    error_code ignored;
    stream_.Lowest().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.Lowest().close(ignored);
    EndRequestContext();
    if (hj_wait_ != nullptr) std::exchange(hj_wait_, nullptr)->Complete(asio::error::bad_descriptor);
    srv_->ForgetHijacked(this);
  }

  // One timer per connection. A new deadline only re-arms it when it comes before the time the timer
  // is set for; otherwise the timer fires first and waits again for the rest.
  void SetDeadline(std::chrono::steady_clock::duration d) {
    deadline_ = std::chrono::steady_clock::now() + d;
    if (deadline_ < timer_at_) ArmTimerAt(deadline_);
  }
  void ClearDeadline() { deadline_ = kNever; }
  void ArmTimerAt(std::chrono::steady_clock::time_point at) {
    timer_at_ = at;
    uint64_t gen = ++timer_gen_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](const error_code& ec) {
      if (ec || gen != self->timer_gen_) return;
      self->OnTimer();
    });
  }
  void OnTimer() {
    timer_at_ = kNever;
    if (state_ == State::kClosed || state_ == State::kHijacked || deadline_ == kNever) return;
    if (std::chrono::steady_clock::now() < deadline_) return ArmTimerAt(deadline_);
    deadline_ = kNever;
    OnTimeout();
  }
  // Drops the timer's wait (and the reference it holds to the connection).
  void StopTimer() {
    deadline_ = kNever;
    timer_at_ = kNever;
    ++timer_gen_;
    timer_.cancel();
  }

  void OnTimeout() {
    switch (state_) {
      case State::kHandshake:
      case State::kIdle:
      case State::kReadingRequest:
      case State::kClosing:
        CloseNow();
        return;
      default:
        return;
    }
  }

  void OnHandshake(const error_code& ec) {
    if (state_ == State::kClosed) return;
    if (ec) return CloseNow();
    peer_cert_ = PeerCertificatePem(stream_.Ssl()->native_handle());
    WaitForRequest();
  }

  // Waits for the first byte of a request; the timer runs already.
  void WaitForRequest() {
    state_ = State::kIdle;
    if (buffer_.size() > 0) return BeginRequest();
    if (!read_pending_) StartRawRead();
  }

  // A plain read into the request buffer: waiting for the next request, noticing that the client
  // went away while a handler runs, or draining a closing connection.
  void StartRawRead() {
    size_t room = std::min(kReadChunk, buffer_.max_size() - buffer_.size());
    if (room == 0) return;  // a full buffer (ReadMore answers that while a request is read)
    read_pending_ = true;
    stream_.async_read_some(
        buffer_.prepare(room),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->OnRawRead(ec, n); });
  }

  void OnRawRead(const error_code& ec, size_t n) {
    read_pending_ = false;
    if (state_ == State::kClosed) return;
    if (!ec) buffer_.commit(n);
    switch (state_) {
      case State::kIdle:
        if (ec) return CloseNow();
        return BeginRequest();
      case State::kReadingRequest:
        if (ec) return CloseNow();
        return ParseBuffered();
      case State::kHandling:
      case State::kWritingFinal:
        if (ec) {
          read_ec_ = ec;
          client_gone_ = true;
          EndRequestContext();
        }
        return;
      case State::kHijacked:
        if (ec) read_ec_ = ec;
        return HjServeRead();
      case State::kClosing:
        if (ec) return CloseNow();
        drained_ += n;
        buffer_.consume(buffer_.size());
        if (drained_ > kLingerBytes) return CloseNow();
        return StartRawRead();
      default:
        return;
    }
  }

  // A request begins with bytes in the buffer; it is parsed where it lies, read on as needed.
  void BeginRequest() {
    if (!first_request_) SetDeadline(srv_->opts.read_header_timeout);
    state_ = State::kReadingRequest;
    Report(ConnState::kActive);
    parser_.emplace();
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<size_t>(srv_->opts.max_header_bytes, UINT32_MAX)));
    parser_->body_limit(srv_->opts.max_body_bytes);
    header_seen_ = false;
    ParseBuffered();
  }

  void ParseBuffered() {
    while (true) {
      if (buffer_.size() == 0) return ReadMore();
      error_code ec;
      size_t n = parser_->put(buffer_.data(), ec);
      buffer_.consume(n);
      if (ec == bhttp::error::need_more) return ReadMore();
      if (ec) return OnReadError(ec);
      if (!header_seen_ && parser_->is_header_done()) {
        header_seen_ = true;
        if (!OnHeader()) return;  // answering "100 Continue" first
      }
      if (parser_->is_done()) return Dispatch();
      if (n == 0) return ReadMore();
    }
  }

  void ReadMore() {
    if (buffer_.size() >= buffer_.max_size()) return ReplyAndClose(431, "431 Request Header Fields Too Large");
    if (!read_pending_) StartRawRead();
  }

  // Replies to a request the server refuses on its own, then closes.
  void OnReadError(const error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      return ReplyAndClose(431, "431 Request Header Fields Too Large");
    }
    if (ec == bhttp::error::body_limit) return ReplyAndClose(413, "413 Request Entity Too Large");
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return ReplyAndClose(400, "400 Bad Request");
    }
    CloseNow();
  }

  // The headers are in: their deadline ends. False while "100 Continue" is written first.
  bool OnHeader() {
    ClearDeadline();
    auto& msg = parser_->get();
    if (msg.version() >= 11 && !parser_->is_done()) {
      auto it = msg.find(bhttp::field::expect);
      if (it != msg.end() && strings::EqualFold(SV(it->value()), "100-continue")) {
        out_ = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(out_),
                          [self = shared_from_this()](const error_code& ec, size_t) {
                            if (self->state_ == State::kClosed) return;
                            if (ec) return self->CloseNow();
                            self->ParseBuffered();
                          });
        return false;
      }
    }
    return true;
  }

  void Dispatch() {
    auto& msg = parser_->get();
    auto req = std::make_shared<Request>();
    req->method = std::string(SV(msg.method_string()));
    if (auto it = msg.find(bhttp::field::host); it != msg.end()) req->host = std::string(SV(it->value()));
    if (!ParseRequestTarget(SV(msg.target()), *req)) return ReplyAndClose(400, "400 Bad Request");
    req->proto_major = static_cast<int>(msg.version() / 10);
    req->proto_minor = static_cast<int>(msg.version() % 10);
    for (const auto& f : msg)
      req->headers.Add(std::string(SV(f.name_string())), std::string(SV(f.value())));
    req->body = std::move(msg.body());
    req->remote_address = remote_;
    req->local_address = local_;
    req->tls = stream_.Ssl() != nullptr;
    req->peer_certificate_pem = peer_cert_;
    bool keep_alive = msg.keep_alive();
    parser_.reset();

    auto [ctx, cancel] = context::WithCancel(srv_->opts.base_context);
    req->context = context::WithDrain(ctx, srv_->draining_ctx.Done());
    cancel_ = std::move(cancel);
    state_ = State::kHandling;
    // The handler runs on this loop thread next, outside the connection's strand (so that it can
    // wait for its own connection), without waking another thread.
    asio::defer(loop_->ioc.get_executor(), [srv = srv_, self = shared_from_this(), req, keep_alive] {
      srv->RunRequest(self, req, keep_alive);
    });
  }

  void OnFinish(std::string bytes, bool keep_alive) {
    if (state_ == State::kClosed) return;
    state_ = State::kWritingFinal;
    out_ = std::move(bytes);
    size_t sent = 0;
    if (stream_.Ssl() == nullptr) {
      // As a rule the socket takes the whole reply at once: one call, no completion to wait for.
      error_code ec;
      sent = stream_.Lowest().write_some(asio::buffer(out_), ec);
      if (!ec && sent == out_.size()) return AfterReply(keep_alive, {});
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return AfterReply(keep_alive, ec);
      if (ec) sent = 0;
    }
    asio::async_write(stream_, asio::buffer(out_.data() + sent, out_.size() - sent),
                      [self = shared_from_this(), keep_alive](const error_code& ec, size_t) {
                        self->AfterReply(keep_alive, ec);
                      });
  }

  void AfterReply(bool keep_alive, const error_code& ec) {
    if (state_ == State::kClosed) return;
    EndRequestContext();
    if (ec) return CloseNow();
    if (!keep_alive || client_gone_ || srv_->shutting_down || !srv_->keep_alives) return GracefulClose();
    NextRequest();
  }

  void NextRequest() {
    first_request_ = false;
    out_.clear();
    state_ = State::kIdle;
    Report(ConnState::kIdle);
    if (buffer_.size() > 0) return BeginRequest();
    SetDeadline(srv_->opts.idle_timeout);
    if (!read_pending_) StartRawRead();
  }

  void ReplyAndClose(int code, std::string_view text) {
    ClearDeadline();
    state_ = State::kWritingFinal;
    std::string body = ::fmt::format("{}\n", text);
    out_ = ::fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: {}\r\n\r\n{}",
        code, StatusText(code), body.size(), body);
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](const error_code& ec, size_t) {
      if (self->state_ == State::kClosed) return;
      if (ec) return self->CloseNow();
      self->GracefulClose();
    });
  }

  // Closes after the last reply without losing it: the write side is shut, and what the client
  // still sends is read and dropped until it hangs up (or for a short while).
  void GracefulClose() {
    state_ = State::kClosing;
    SetDeadline(kLingerTime);
    if (auto* ssl = stream_.Ssl()) {
      if (read_pending_) return CloseNow();
      ssl->async_shutdown([self = shared_from_this()](const error_code&) { self->CloseNow(); });
      return;
    }
    error_code ignored;
    stream_.Lowest().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.consume(buffer_.size());
    if (!read_pending_) StartRawRead();
  }

  void EndRequestContext() {
    if (cancel_) {
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      cancel();
    }
  }

  Server::Impl* srv_;
  Server::Impl::Loop* const loop_;
  Stream stream_;
  beast::flat_buffer buffer_;
  asio::steady_timer timer_;
  static constexpr auto kNever = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline_ = kNever;  // when the connection times out
  std::chrono::steady_clock::time_point timer_at_ = kNever;  // when the timer fires
  uint64_t timer_gen_ = 0;
  State state_ = State::kIdle;
  bool read_pending_ = false;
  bool first_request_ = true;
  size_t drained_ = 0;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool header_seen_ = false;
  std::string out_;
  context::CancelFunc cancel_;
  std::atomic<bool> client_gone_{false};
  std::string remote_;
  std::string local_;
  std::string peer_cert_;
  const uint64_t id_;
  const bool tls_;
  bool announced_ = false;
  error_code read_ec_;  // the raw read's failure while a handler runs or after hijacking
  std::span<char> hj_buf_;
  Waiter* hj_wait_ = nullptr;

  friend class HijackedImpl;
};

class HijackedImpl final : public HijackedConn {
 public:
  explicit HijackedImpl(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
  ~HijackedImpl() override { conn_->HjClose(); }
  io::ReadResult Read(std::span<char> buf) override { return conn_->HjRead(buf); }
  Status Write(std::string_view data) override { return conn_->HjWrite(data); }
  void Close() override { conn_->HjClose(); }
  const std::string& RemoteAddress() const override { return conn_->Remote(); }

 private:
  std::shared_ptr<Conn> conn_;
};

Result<std::unique_ptr<HijackedConn>> Conn::Hijack(std::string prefix) {
  srv_->BeforeBlocking();
  Waiter wait;
  asio::post(stream_.get_executor(), [self = shared_from_this(), &wait] {
    if (self->state_ != State::kHandling) return wait.Complete(asio::error::not_connected);
    self->state_ = State::kHijacked;
    self->StopTimer();
    self->Report(ConnState::kHijacked);
    self->srv_->MoveToHijacked(self);
    wait.Complete({});
  });
  wait.Wait();
  if (wait.ec) return errors::Failf("http: hijack {}: the connection is closed", remote_);
  auto h = std::make_unique<HijackedImpl>(shared_from_this());
  if (auto st = h->Write(prefix); !st) return errors::Fail(st.error());
  return std::unique_ptr<HijackedConn>(std::move(h));
}

// ---------------------------------------------------------------------------------------------

namespace {

class Writer final : public ResponseWriter {
 public:
  Writer(Server::Impl* srv, std::shared_ptr<Conn> conn, const Request& req, bool keep_alive)
      : srv_(srv),
        conn_(std::move(conn)),
        req_(req),
        request_keep_alive_(keep_alive),
        is_head_(req.method == "HEAD") {}

  Headers& Header() override { return headers_; }

  void WriteHeader(int status) override {
    if (committed_) return;
    if (status < 200 || status > 999) {
      throw std::invalid_argument(::fmt::format("http: invalid WriteHeader code {}", status));
    }
    committed_ = true;
    body_allowed_ = status != 204 && status != 304;
    keep_alive_ = request_keep_alive_ && srv_->keep_alives && !srv_->shutting_down && !conn_->ClientGone();
    if (auto cl = headers_.Get("Content-Length")) {
      uint64_t n = 0;
      auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      if (ec == std::errc() && p == cl->data() + cl->size() && !cl->empty()) declared_ = n;
    }
    for (const auto& v : headers_.GetAll("Connection")) {
      if (strings::EqualFold(v, "close")) keep_alive_ = false;
    }
    std::string_view text = StatusText(status);
    head_ = text.empty() ? ::fmt::format("HTTP/1.1 {} status code {}\r\n", status, status)
                         : ::fmt::format("HTTP/1.1 {} {}\r\n", status, text);
    bool has_date = false;
    for (const auto& [name, value] : headers_.Entries()) {
      if (!ValidHeaderName(name) || strings::EqualFold(name, "Content-Length") ||
          strings::EqualFold(name, "Transfer-Encoding") || strings::EqualFold(name, "Connection")) {
        continue;
      }
      if (strings::EqualFold(name, "Date")) has_date = true;
      head_.append(name).append(": ").append(SanitizeValue(value)).append("\r\n");
    }
    if (!has_date) head_.append("Date: ").append(HttpDate()).append("\r\n");
  }

  Status Write(std::string_view data) override {
    if (hijacked_) return errors::Fail(ErrHijacked());
    if (!committed_) WriteHeader(200);
    if (failed_) return errors::Fail(*failed_);
    if (!body_allowed_) return errors::Fail(ErrBodyNotAllowed());
    if (declared_ && written_ + data.size() > *declared_) return errors::Fail(ErrContentLength());
    written_ += data.size();
    if (is_head_) return {};
    if (pending_.size() + data.size() < kWriteBufferSize) {
      pending_.append(data);
      return {};
    }
    return SendPending(data);
  }

  Status Flush() override {
    if (hijacked_) return errors::Fail(ErrHijacked());
    if (!committed_) WriteHeader(200);
    if (failed_) return errors::Fail(*failed_);
    if (head_sent_ && pending_.empty()) return {};
    return SendPending({});
  }

  Result<std::unique_ptr<HijackedConn>> Hijack() override {
    if (hijacked_) return errors::Fail(ErrHijacked());
    if (failed_) return errors::Fail(*failed_);
    std::string prefix;
    if (committed_ && !head_sent_) prefix = head_ + "\r\n";
    if (!is_head_ && body_allowed_) prefix.append(pending_);
    ZT_TRY(auto conn, conn_->Hijack(std::move(prefix)));
    head_sent_ = true;
    pending_.clear();
    hijacked_ = true;
    srv_->HandlerDetached();
    return conn;
  }

  bool Hijacked() const { return hijacked_; }

  // After the handler returned: the rest of the reply goes out without waiting for it (post: see
  // Conn::Finish).
  void Finish(bool post) {
    if (hijacked_) return;
    if (!committed_) WriteHeader(200);
    if (failed_) return conn_->Abort();
    std::string out;
    if (!head_sent_) {
      out = Head(true);
      out.append(pending_);
    } else if (chunked_) {
      AppendChunk(out, pending_.size());
      out.append(pending_);
      if (!pending_.empty()) out.append("\r\n");
      out.append("0\r\n\r\n");
    } else {
      out = std::move(pending_);
    }
    bool truncated = declared_ && written_ < *declared_ && body_allowed_ && !is_head_;
    conn_->Finish(std::move(out), keep_alive_ && !truncated, post);
  }

  // After the handler threw: 500 when nothing went out yet; the connection closes either way.
  void FinishAfterPanic(bool post) {
    if (hijacked_) return;
    if (head_sent_ || failed_) return conn_->Abort();
    static constexpr std::string_view kBody = "500 Internal Server Error\n";
    conn_->Finish(
        ::fmt::format("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Date: {}\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
                      HttpDate(), kBody.size(), is_head_ ? "" : kBody),
        false, post);
  }

 private:
  // The committed head plus the framing headers.
  std::string Head(bool finished) {
    std::string h = head_;
    if (!body_allowed_) {
      // no body, no framing
    } else if (declared_) {
      h.append(::fmt::format("Content-Length: {}\r\n", *declared_));
    } else if (finished) {
      h.append(::fmt::format("Content-Length: {}\r\n", written_));
    } else if (is_head_) {
      // the length is unknown and no body follows
    } else if (req_.proto_major > 1 || (req_.proto_major == 1 && req_.proto_minor >= 1)) {
      h.append("Transfer-Encoding: chunked\r\n");
      chunked_ = true;
    } else {
      keep_alive_ = false;  // HTTP/1.0: the body ends with the connection
    }
    bool http10 = req_.proto_major == 1 && req_.proto_minor == 0;
    if (!keep_alive_) {
      h.append("Connection: close\r\n");
    } else if (http10) {
      h.append("Connection: keep-alive\r\n");
    }
    h.append("\r\n");
    return h;
  }

  static void AppendChunk(std::string& out, size_t n) {
    if (n > 0) out.append(::fmt::format("{:x}\r\n", n));
  }

  Status SendPending(std::string_view extra) {
    std::string prefix;
    if (!head_sent_) {
      prefix = Head(false);
      head_sent_ = true;
    }
    size_t n = pending_.size() + extra.size();
    std::string_view suffix;
    if (!is_head_ && body_allowed_) {
      if (chunked_) AppendChunk(prefix, n);
      prefix.append(pending_);
      if (chunked_ && n > 0) suffix = "\r\n";
    }
    pending_.clear();
    if (is_head_) extra = {};
    std::array<boost::asio::const_buffer, 3> buffers = {boost::asio::buffer(prefix.data(), prefix.size()),
                                                        boost::asio::buffer(extra.data(), extra.size()),
                                                        boost::asio::buffer(suffix.data(), suffix.size())};
    if (auto ec = conn_->Send(buffers)) {
      failed_ = errors::Errorf("write to {}: {}", conn_->Remote(), LowerFirst(ec.message()));
      return errors::Fail(*failed_);
    }
    return {};
  }

  Server::Impl* srv_;
  std::shared_ptr<Conn> conn_;
  const Request& req_;
  bool request_keep_alive_;
  bool is_head_;
  Headers headers_;
  bool committed_ = false;
  bool body_allowed_ = true;
  bool keep_alive_ = true;
  std::optional<uint64_t> declared_;
  std::string head_;
  bool head_sent_ = false;
  bool chunked_ = false;
  uint64_t written_ = 0;
  std::string pending_;
  std::optional<Error> failed_;
  bool hijacked_ = false;
};

struct ListenAddress {
  tcp::endpoint endpoint;
  std::string text;  // normalised "127.0.0.1:80" / "[::1]:80"
};

Result<ListenAddress> ParseListenAddress(std::string_view addr, bool allow_non_loopback) {
  auto split = url::SplitHostPort(addr);
  if (!split) return errors::Failf("listen tcp {}: {}", addr, split.error().Message());
  auto [host, port] = *split;
  unsigned port_num = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), port_num);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || port_num > 65535) {
    return errors::Failf("listen tcp {}: invalid port", addr);
  }
  asio::ip::address ip;
  if (host == "localhost") {
    ip = asio::ip::address_v4::loopback();
  } else if (host.empty()) {
    ip = asio::ip::address_v4::any();
  } else {
    error_code aec;
    ip = asio::ip::make_address(std::string(host), aec);
    if (aec) return errors::Failf("listen tcp {}: host is not an IP address", addr);
  }
  tcp::endpoint ep(ip, static_cast<uint16_t>(port_num));
  if (!allow_non_loopback && !ip.is_loopback()) {
    return errors::Failf("listen tcp {}: not a loopback address", FormatEndpoint(ep));
  }
  return ListenAddress{ep, FormatEndpoint(ep)};
}

// Picks "http/1.1" when the client offers it; no protocol otherwise.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof(kHttp11), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

Status LoadTls(asio::ssl::context& ctx, const TlsConfig& cfg) {
  error_code ec;
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use,
                  ec);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  static constexpr unsigned char kSessionContext[] = "zt-http-server";
  SSL_CTX_set_session_id_context(ctx.native_handle(), kSessionContext, sizeof(kSessionContext) - 1);
  if (!cfg.cert_pem.empty()) {
    ctx.use_certificate_chain(asio::buffer(cfg.cert_pem), ec);
  } else if (!cfg.cert_file.empty()) {
    ctx.use_certificate_chain_file(cfg.cert_file, ec);
  } else {
    return errors::Failf("http server: TLS needs a certificate");
  }
  if (ec) return errors::Failf("http server: load TLS certificate: {}", ec.message());
  if (!cfg.key_pem.empty()) {
    ctx.use_private_key(asio::buffer(cfg.key_pem), asio::ssl::context::pem, ec);
  } else if (!cfg.key_file.empty()) {
    ctx.use_private_key_file(cfg.key_file, asio::ssl::context::pem, ec);
  } else {
    return errors::Failf("http server: TLS needs a private key");
  }
  if (ec) return errors::Failf("http server: load TLS private key: {}", ec.message());
  if (!cfg.client_ca_pem.empty()) {
    ctx.add_certificate_authority(asio::buffer(cfg.client_ca_pem), ec);
    if (ec) return errors::Failf("http server: load client CA: {}", ec.message());
    // Announce the acceptable issuers in the certificate request.
    for (const x509::CertPtr& cert : x509::ReadCertificates(cfg.client_ca_pem)) {
      SSL_CTX_add_client_CA(ctx.native_handle(), cert.get());
    }
    auto mode = asio::ssl::verify_peer;
    if (cfg.require_client_cert) mode |= asio::ssl::verify_fail_if_no_peer_cert;
    ctx.set_verify_mode(mode, ec);
  } else if (cfg.require_client_cert) {
    return errors::Failf("http server: requiring client certificates needs a client CA");
  } else if (cfg.request_client_cert) {
    // Asked for, never checked: whatever the client presents is accepted (and handed to handlers).
    SSL_CTX_set_verify(ctx.native_handle(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  }
  SSL_CTX_set_alpn_select_cb(ctx.native_handle(), SelectAlpn, nullptr);
  return {};
}

bool TemporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::try_again || ec == asio::error::interrupted || ec.value() == ENFILE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Status Server::Impl::Fail(Error e) {
  for (auto& l : listeners) {
    error_code ignored;
    l->acceptor.close(ignored);
  }
  listeners.clear();
  addresses.clear();
  {
    std::lock_guard l(mu);
    listener_error = e;
  }
  stop_serving();
  return errors::Fail(std::move(e));
}

// Binds the listeners; the caller holds start_mu.
Status Server::Impl::Listen() {
  if (bound) {
    std::lock_guard l(mu);
    if (listener_error) return errors::Fail(*listener_error);
    return {};
  }
  bound = true;
  if (opts.addresses.empty()) return Fail(errors::New("http server: no listen address"));
  for (const auto& a : opts.addresses) {
    auto parsed = ParseListenAddress(a, opts.allow_non_loopback);
    if (!parsed) return Fail(parsed.error());
    auto l = std::make_unique<Listener>(loops.front()->ioc);
    error_code ec;
    const auto& ep = parsed->endpoint;
    auto failed = [&](std::string_view op) {
      return Fail(errors::Errorf("listen tcp {}: {}: {}", parsed->text, op, LowerFirst(ec.message())));
    };
    // Opened close-on-exec (asio's own open is not): a program the process starts must not hold
    // its listening sockets.
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
      ec = error_code(errno, boost::system::system_category());
      return failed("socket");
    }
    if (l->acceptor.assign(ep.protocol(), fd, ec); ec) {
      ::close(fd);
      return failed("socket");
    }
    l->acceptor.non_blocking(true, ec);
    l->protocol = ep.protocol();
    l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6()) l->acceptor.set_option(asio::ip::v6_only(true), ec);
    if (l->acceptor.bind(ep, ec); ec) return failed("bind");
    if (l->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listen");
    auto bound_ep = l->acceptor.local_endpoint(ec);
    if (ec) return failed("getsockname");
    l->address = FormatEndpoint(bound_ep);
    addresses.push_back(l->address);
    listeners.push_back(std::move(l));
  }
  return {};
}

Status Server::Impl::Start(std::optional<TlsConfig> tls) {
  std::lock_guard start_lock(start_mu);
  {
    std::lock_guard l(mu);
    if (started) return errors::Failf("http server: already started");
    started = true;
  }
  if (tls) opts.tls = std::move(tls);
  if (!handler) return Fail(errors::New("http server: no handler"));
  if (opts.tls) {
    ssl.emplace(asio::ssl::context::tls_server);
    if (auto st = LoadTls(*ssl, *opts.tls); !st) return Fail(st.error());
  }
  if (auto st = Listen(); !st) return st;
  open_listeners = listeners.size();
  opts.max_handlers = std::max<size_t>(1, opts.max_handlers);
  {
    std::lock_guard l(mu);
    for (auto& loop : loops) {
      loop->work.emplace(loop->ioc.get_executor());
      AddLoopThread(loop.get());
    }
  }
  monitor = std::jthread([this] { MonitorMain(); });
  for (auto& l : listeners) {
    Listener* lp = l.get();
    asio::post(lp->acceptor.get_executor(), [this, lp] { Accept(lp); });
  }
  // Closed or shut down while the listeners were being opened.
  if (shutting_down) StopListeners();
  return {};
}

void Server::Impl::Accept(Listener* l) {
  if (l->stopped) return;
  // Waits for a connection, then takes it with accept4, so that the connection's socket is
  // close-on-exec from its first moment (asio's own accept leaves it inheritable).
  l->acceptor.async_wait(tcp::acceptor::wait_read, [this, l](const error_code& ec) {
    Loop* loop;
    {
      std::lock_guard lk(mu);
      loop = PickLoop();
    }
    tcp::socket sock(asio::make_strand(loop->ioc));
    if (ec) return OnAccept(l, ec, std::move(sock), loop);
    int fd = ::accept4(l->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      // Gone again before it was taken: wait for the next one.
      if (err == EAGAIN || err == EWOULDBLOCK) return Accept(l);
      return OnAccept(l, error_code(err, boost::system::system_category()), std::move(sock), loop);
    }
    error_code aec;
    if (sock.assign(l->protocol, fd, aec); aec) ::close(fd);
    OnAccept(l, aec, std::move(sock), loop);
  });
}

void Server::Impl::OnAccept(Listener* l, const error_code& ec, tcp::socket sock, Loop* loop) {
  if (l->stopped) return;
  if (ec) {
    if (TemporaryAcceptError(ec)) {
      l->backoff = l->backoff == 0ms ? 5ms : std::min<std::chrono::milliseconds>(l->backoff * 2, 1s);
      l->retry.expires_after(l->backoff);
      l->retry.async_wait([this, l](const error_code& e) {
        if (!e) Accept(l);
      });
      return;
    }
    l->stopped = true;
    error_code ignored;
    l->acceptor.close(ignored);
    ListenerStopped(errors::Errorf("accept tcp {}: {}", l->address, LowerFirst(ec.message())));
    return;
  }
  l->backoff = 0ms;
  accepted++;
  error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  if (shutting_down) {
    sock.close(ignored);
    return Accept(l);
  }
  auto conn = std::make_shared<Conn>(this, loop, std::move(sock), ssl ? &*ssl : nullptr);
  bool full;
  {
    std::lock_guard lk(mu);
    conns.emplace(conn.get(), conn);
    loop->conns++;
    full = conns.size() >= opts.max_connections;
    if (full) l->paused = true;
  }
  conn->Post(&Conn::Start);
  if (!full) Accept(l);
}

void Server::Impl::StopListeners() {
  for (auto& l : listeners) {
    Listener* lp = l.get();
    asio::post(lp->acceptor.get_executor(), [this, lp] {
      if (lp->stopped) return;
      lp->stopped = true;
      error_code ignored;
      lp->acceptor.close(ignored);
      lp->retry.cancel();
      ListenerStopped(std::nullopt);
    });
  }
}

void Server::Impl::ListenerStopped(std::optional<Error> err) {
  bool all;
  {
    std::lock_guard l(mu);
    if (err && !listener_error) listener_error = std::move(err);
    all = --open_listeners == 0;
  }
  if (all) stop_serving();
}

void Server::Impl::RemoveConn(Conn* c) {
  std::shared_ptr<Conn> keep;  // released outside the lock
  std::vector<Listener*> resume;
  {
    std::lock_guard l(mu);
    auto it = conns.find(c);
    if (it == conns.end()) return;
    keep = std::move(it->second);
    conns.erase(it);
    c->Loop()->conns--;
    if (conns.size() < opts.max_connections) {
      for (auto& lis : listeners) {
        if (lis->paused) {
          lis->paused = false;
          resume.push_back(lis.get());
        }
      }
    }
  }
  cv.notify_all();
  for (Listener* lp : resume)
    asio::post(lp->acceptor.get_executor(), [this, lp] { Accept(lp); });
}

void Server::Impl::ForEachConn(void (Conn::*fn)()) {
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard l(mu);
    for (auto& [p, c] : conns)
      all.push_back(c);
  }
  for (auto& c : all)
    c->Post(fn);
}

void Server::Impl::AddLoopThread(Loop* loop) {
  LoopThread& t = loop_threads.emplace_back();
  t.loop = loop;
  loop->threads++;
  loop_count++;
  t.thread = std::jthread([this, self = &t] { LoopMain(self); });
}

Server::Impl::Loop* Server::Impl::PickLoop() {
  Loop* best = loops.front().get();
  for (auto& loop : loops) {
    if (loop->conns < best->conns) best = loop.get();
  }
  return best;
}

void Server::Impl::PostPending(Pending p) {
  Loop* loop = p.conn->Loop();
  asio::post(loop->ioc.get_executor(), [this, p = std::make_shared<Pending>(std::move(p))]() mutable {
    LoopThread* self = tl_loop;
    {
      std::lock_guard l(mu);
      running_handlers--;  // BeginHandler counts it again
      BeginHandler(self, p->conn.get());
    }
    Serve(self, std::move(*p));
  });
}

void Server::Impl::LoopMain(LoopThread* self) {
  tl_server = this;
  tl_loop = self;
  self->tid = static_cast<pid_t>(::gettid());
  while (true) {
    try {
      self->loop->ioc.run();
      return;  // stopped
    } catch (const LeaveLoop&) {
      return;
    } catch (...) {
      // Nothing else escapes the server's own operations; go on serving.
    }
  }
}

void Server::Impl::BeginHandler(LoopThread* self, Conn* conn) {
  running_handlers++;
  handlers_begun++;
  self->loop->in_handler++;
  self->conn = conn;
  self->seq++;
  self->watched = false;
  if (monitor_sleeping) {
    monitor_sleeping = false;
    monitor_cv.notify_one();
  }
}

void Server::Impl::RunRequest(std::shared_ptr<Conn> conn, std::shared_ptr<Request> req, bool keep_alive) {
  LoopThread* self = tl_loop;
  {
    std::lock_guard l(mu);
    if (running_handlers >= opts.max_handlers || !queued.empty()) {
      conn->Post(&Conn::WatchClient);
      queued.push_back(Pending{std::move(conn), std::move(req), keep_alive});
      return;
    }
    BeginHandler(self, conn.get());
  }
  Serve(self, Pending{std::move(conn), std::move(req), keep_alive});
}

void Server::Impl::Serve(LoopThread* self, Pending p) {
  while (true) {
    std::optional<Pending> next;
    bool leave = false;
    {
      Writer w(this, p.conn, *p.req, p.keep_alive);
      std::exception_ptr panic;
      try {
        handler(*p.req, w);
      } catch (...) {
        panic = std::current_exception();
      }
      if (panic) {
        PanicHook hook = opts.panic_hook ? opts.panic_hook : CurrentPanicHook();
        if (hook) {
          hook(*p.req, panic);
        } else {
          std::fprintf(stderr, "http: panic serving %s: %s\n", p.req->remote_address.c_str(),
                       DescribeException(panic).c_str());
        }
      }
      {
        // Counting off, taking over the next queued request and leaving the loop are decided together,
        // so that two threads never both leave while the other threads sit in handlers.
        std::lock_guard l(mu);
        if (w.Hijacked()) {
          detached_handlers--;  // counted off running_handlers when it hijacked
        } else {
          running_handlers--;
        }
        self->conn = nullptr;
        self->detached = false;
        Loop* loop = self->loop;
        loop->in_handler--;
        std::optional<Pending> elsewhere;
        if (!queued.empty() && running_handlers < opts.max_handlers && !stopping) {
          // The oldest waiting request takes the slot: here when its connection is of this loop,
          // otherwise on its own loop (a handler waits for its connection on the connection's loop).
          if (queued.front().conn->Loop() == loop) {
            next = std::move(queued.front());
            BeginHandler(self, next->conn.get());
          } else {
            elsewhere = std::move(queued.front());
            running_handlers++;  // counted in by the thread that takes it
          }
          queued.pop_front();
        }
        // A spare thread leaves once its loop has another free thread.
        if (!next && loop->threads > 1 && loop->threads - loop->in_handler > 1) {
          leave = true;
          loop->threads--;
          loop_count--;
          self->done = true;
        }
        if (elsewhere) PostPending(std::move(*elsewhere));
      }
      cv.notify_all();
      // Deferred, the reply would wait in this thread's own queue behind the next handler, or be left
      // there without a thread to wake when this one leaves: then it is posted.
      bool post = leave || next.has_value();
      if (panic) {
        w.FinishAfterPanic(post);
      } else {
        w.Finish(post);
      }
    }
    p = Pending{};
    if (!next) break;
    p = std::move(*next);
  }
  if (self->done) throw LeaveLoop{};
}

void Server::Impl::BeforeBlocking() {
  if (tl_server != this || tl_loop == nullptr) return;
  std::lock_guard l(mu);
  Loop* loop = tl_loop->loop;
  if (loop->in_handler >= loop->threads && !stopping) AddLoopThread(loop);
}

void Server::Impl::MonitorMain() {
  std::unique_lock l(mu);
  int quiet = 0;
  uint64_t begun = handlers_begun;
  while (!stopping) {
    if (quiet >= kMonitorQuietTicks) {
      monitor_sleeping = true;
      monitor_cv.wait(l, [&] { return stopping || !monitor_sleeping; });
      monitor_sleeping = false;
      quiet = 0;
      continue;
    }
    monitor_cv.wait_for(l, kMonitorTick, [&] { return stopping; });
    if (stopping) break;
    // Every thread of a loop sits in a handler that blocks (it waits, after a tick; or it has run
    // for kBusyHandlerTicks): one more thread for that loop.
    struct Check {
      bool stuck = true;
      std::vector<LoopThread*> busy;
    };
    std::map<Loop*, Check> checks;
    std::list<LoopThread> finished;
    for (auto it = loop_threads.begin(); it != loop_threads.end();) {
      auto next = std::next(it);
      LoopThread& t = *it;
      if (t.done) {
        finished.splice(finished.end(), loop_threads, it);
      } else {
        Check& check = checks[t.loop];
        bool same = t.seq == t.seen;
        bool in_handler = t.conn != nullptr || t.detached;
        t.busy_ticks = in_handler && same ? t.busy_ticks + 1 : 0;
        if (!in_handler || !same) {
          check.stuck = false;
        } else if (t.busy_ticks < kBusyHandlerTicks) {
          check.busy.push_back(&t);
        }
        // A handler that has run for a tick learns when its client goes away.
        if (t.conn != nullptr && same && !t.watched) {
          t.conn->Post(&Conn::WatchClient);
          t.watched = true;
        }
        t.seen = t.seq;
      }
      it = next;
    }
    size_t limit = static_cast<size_t>(opts.io_threads) + opts.max_handlers + detached_handlers;
    bool ask = false;
    for (auto& [loop, check] : checks) ask = ask || (check.stuck && !check.busy.empty());
    if (ask) {
      // Only the monitor removes loop threads, so the pointers stay good while the lock is let go.
      l.unlock();
      for (auto& [loop, check] : checks) {
        if (!check.stuck) continue;
        for (LoopThread* t : check.busy) {
          if (ThreadRunnable(t->tid.load())) {
            check.stuck = false;
            break;
          }
        }
      }
      l.lock();
    }
    for (auto& [loop, check] : checks) {
      if (check.stuck && loop_count < limit) AddLoopThread(loop);
    }
    bool idle = handlers_begun == begun && running_handlers + detached_handlers == 0;
    quiet = idle ? quiet + 1 : 0;
    begun = handlers_begun;
    if (!finished.empty()) {
      l.unlock();
      finished.clear();  // joins the threads that left
      l.lock();
    }
  }
}

void Server::Impl::MoveToHijacked(const std::shared_ptr<Conn>& c) {
  {
    std::lock_guard l(mu);
    hijacked.emplace(c.get(), c);
  }
  RemoveConn(c.get());
}

void Server::Impl::ForgetHijacked(Conn* c) {
  std::lock_guard l(mu);
  hijacked.erase(c);
}

void Server::Impl::HandlerDetached() {
  std::optional<Pending> next;
  {
    std::lock_guard l(mu);
    running_handlers--;
    detached_handlers++;  // counted off when the handler returns
    if (tl_server == this && tl_loop != nullptr && tl_loop->conn != nullptr) {
      tl_loop->detached = true;
      tl_loop->conn = nullptr;
    }
    if (!queued.empty() && running_handlers < opts.max_handlers && !stopping) {
      next = std::move(queued.front());
      queued.pop_front();
      running_handlers++;  // counted in by the thread that takes it
    }
  }
  cv.notify_all();
  // The freed slot goes to the oldest waiting request, on a thread of its connection's loop.
  if (next) PostPending(std::move(*next));
}

void Server::Impl::Teardown() {
  shutting_down = true;
  start_draining();
  StopListeners();
  ForEachConn(&Conn::CloseNow);
  std::vector<std::shared_ptr<Conn>> taken;
  {
    std::lock_guard l(mu);
    for (auto& [p, w] : hijacked) {
      if (auto c = w.lock()) taken.push_back(std::move(c));
    }
  }
  for (auto& c : taken)
    c->HjClose();
  taken.clear();
  std::deque<Pending> dropped;
  {
    // Requests still waiting for a slot are not served; running handlers are waited for while the
    // loop (and the monitor, which adds threads for handlers that wait) still runs.
    std::unique_lock l(mu);
    dropped.swap(queued);
    l.unlock();
    dropped.clear();
    l.lock();
    cv.wait(l, [&] { return running_handlers + detached_handlers == 0; });
    stopping = true;
    monitor_cv.notify_all();
  }
  if (monitor.joinable()) monitor.join();
  for (auto& loop : loops) {
    loop->work.reset();
    loop->ioc.stop();
  }
  std::list<LoopThread> all;
  {
    std::lock_guard l(mu);
    all.swap(loop_threads);
  }
  all.clear();  // joins
}

// ---------------------------------------------------------------------------------------------

int DefaultIoThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return n;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Server::Server(Handler handler, Options options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
  impl_->Teardown();
}

Status Server::Start() {
  return impl_->Start(std::nullopt);
}

Status Server::StartTLS(TlsConfig tls) {
  return impl_->Start(std::move(tls));
}

Status Server::Listen() {
  std::lock_guard start_lock(impl_->start_mu);
  if (impl_->Started()) return errors::Failf("http server: already started");
  if (impl_->bound) return errors::Failf("http server: already listening");
  return impl_->Listen();
}

void Server::CloseIdleConnections() {
  impl_->ForEachConn(&Conn::CloseIfWaiting);
}

void Server::CloseClientConnections() {
  impl_->ForEachConn(&Conn::CloseNow);
}

// Under start_mu: Start fills the list on its own thread while others may already ask (a shutdown
// that begins during the start).
std::vector<std::string> Server::Addresses() const {
  std::lock_guard start_lock(impl_->start_mu);
  return impl_->addresses;
}

uint16_t Server::Port(size_t listener) const {
  std::string a;
  {
    std::lock_guard start_lock(impl_->start_mu);
    if (listener >= impl_->addresses.size()) return 0;
    a = impl_->addresses[listener];
  }
  unsigned port = 0;
  auto colon = a.rfind(':');
  std::from_chars(a.data() + colon + 1, a.data() + a.size(), port);
  return static_cast<uint16_t>(port);
}

void Server::SetKeepAlivesEnabled(bool enabled) {
  impl_->keep_alives = enabled;
  if (!enabled) impl_->ForEachConn(&Conn::CloseIfIdle);
}

Status Server::Shutdown(const Context& ctx) {
  {
    std::lock_guard start_lock(impl_->start_mu);
    impl_->shutting_down = true;
    if (!impl_->Started()) {
      impl_->CloseUnservedListeners();
      return {};
    }
    impl_->StopListeners();
  }
  // Long polls answer now; other requests go on until they are done or the deadline passes.
  impl_->start_draining();
  impl_->ForEachConn(&Conn::CloseIfWaiting);
  auto wake = ctx.Done().OnDone([this] {
    std::lock_guard l(impl_->mu);
    impl_->cv.notify_all();
  });
  std::unique_lock l(impl_->mu);
  auto drained = [&] { return impl_->conns.empty() && impl_->running_handlers == 0; };
  impl_->cv.wait(l, [&] { return drained() || ctx.IsDone(); });
  if (drained()) return {};
  l.unlock();
  impl_->ForEachConn(&Conn::CloseNow);
  return errors::Fail(ctx.Err().value_or(context::Canceled()));
}

void Server::Close() {
  {
    std::lock_guard start_lock(impl_->start_mu);
    impl_->shutting_down = true;
    if (!impl_->Started()) {
      impl_->CloseUnservedListeners();
      return;
    }
    impl_->StopListeners();
  }
  impl_->start_draining();
  impl_->ForEachConn(&Conn::CloseNow);
}

context::DoneSignal Server::Done() const {
  return impl_->stopped_ctx.Done();
}

Status Server::Wait() const {
  impl_->stopped_ctx.Done().Wait();
  std::lock_guard l(impl_->mu);
  if (impl_->listener_error) return errors::Fail(*impl_->listener_error);
  return {};
}

uint64_t Server::AcceptedConnections() const {
  return impl_->accepted.load();
}

size_t Server::OpenConnections() const {
  std::lock_guard l(impl_->mu);
  return impl_->conns.size();
}

size_t Server::QueuedRequests() const {
  std::lock_guard l(impl_->mu);
  return impl_->queued.size();
}

}  // namespace zt::platform::http::server
