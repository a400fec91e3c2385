#include "trelkit/simulator/internal/tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/http/server/mux.h"
#include "platform/url/hostport.h"

namespace zt::trelkit::simulator::internal {

namespace errors = platform::errors;
namespace io = platform::io;
namespace httpserver = platform::http::server;

namespace {

// Splits "h:p" or "[h]:p" with a numeric port; "localhost" is 127.0.0.1.
bool SplitHostPort(std::string_view address, std::string& host, int& port) {
  auto hp = platform::url::SplitHostPort(address);
  if (!hp) return false;
  std::string_view p = hp->port;
  if (p.empty() || p.size() > 5) return false;
  port = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return false;
  host = hp->host == "localhost" ? "127.0.0.1" : std::string(hp->host);
  return true;
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Copies from `from` to `to` until a read or write fails.
template <class From, class To>
void Copy(From& from, To& to) {
  std::array<char, 32 * 1024> buf;
  while (true) {
    auto r = from.Read(buf);
    if (r.n > 0 && !to.Write({buf.data(), r.n})) return;
    if (r.err) return;
  }
}

}  // namespace

TcpConn::~TcpConn() {
  Close();
  ::close(fd_);
}

io::ReadResult TcpConn::Read(std::span<char> buf) {
  if (buf.empty()) return {};
  while (true) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return {static_cast<size_t>(n), std::nullopt};
    if (n == 0) return {0, io::EndOfInput()};
    if (errno == EINTR) continue;
    return {0, errors::Errorf("read tcp {}: {}", address_, ErrnoText(errno))};
  }
}

Status TcpConn::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Failf("write tcp {}: {}", address_, ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void TcpConn::Close() {
  // Wakes a blocked read or write on another thread; the descriptor is released by the destructor.
  ::shutdown(fd_, SHUT_RDWR);
}

Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view address, std::chrono::milliseconds timeout) {
  std::string host;
  int port = 0;
  if (!SplitHostPort(address, host, port)) return errors::Failf("dial tcp {}: missing port in address", address);
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else {
    return errors::Failf("dial tcp {}: host is not an IP address", address);
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errors::Failf("dial tcp {}: socket: {}", address, ErrnoText(errno));
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    return errors::Failf("dial tcp {}: {}: {}", address, op, ErrnoText(err));
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return fail("connect", errno);
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0) return fail("connect", ETIMEDOUT);
    if (ready < 0) return fail("connect", errno);
    int err = 0;
    socklen_t el = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) return fail("connect", err);
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<TcpConn>(new TcpConn(fd, std::string(address)));
}

httpserver::Handler ConnectProxy(std::function<std::string()> target) {
  return [target = std::move(target)](const httpserver::Request& r, httpserver::ResponseWriter& w) {
    if (r.method != "CONNECT") return httpserver::WriteError(w, "", 405);
    auto upstream = DialTCP(target());
    if (!upstream) return httpserver::WriteError(w, upstream.error().Message(), 502);
    w.WriteHeader(200);
    auto client = w.Hijack();
    if (!client) return httpserver::WriteError(w, client.error().Message(), 400);
    TcpConn& up = **upstream;
    httpserver::HijackedConn& down = **client;
    std::jthread back([&] { Copy(up, down); });
    Copy(down, up);
    down.Close();
    up.Close();
  };
}

}  // namespace zt::trelkit::simulator::internal
