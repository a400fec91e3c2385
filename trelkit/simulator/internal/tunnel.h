// CONNECT tunnels that lead every tunnelled connection to one fixed address, and the blocking TCP
// client connection they use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/http/server/server.h"
#include "platform/io/io.h"

namespace zt::trelkit::simulator::internal {

// A TCP client connection with blocking reads and writes. Close may come from another thread and
// ends a read or write in progress.
class TcpConn : public platform::io::Reader {
 public:
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // EndOfInput once the peer closed its side.
  platform::io::ReadResult Read(std::span<char> buf) override;
  Status Write(std::string_view data);
  void Close();

 private:
  friend Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view, std::chrono::milliseconds);
  TcpConn(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  int fd_;
  std::string address_;
};

// Connects to "host:port" ("127.0.0.1:443", "[::1]:443"; host an IP address or "localhost"). Errors
// read "dial tcp 127.0.0.1:1: connect: connection refused".
Result<std::unique_ptr<TcpConn>> DialTCP(std::string_view address,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A handler for a tunnel's HTTP server: a CONNECT request, whatever target it names, is joined to
// target() ("host:port"). Other methods get 405 with an empty error text; a target that cannot be
// reached 502 with the error's text. Otherwise the answer is 200, the connection is taken over and
// bytes are copied both ways until the client's side ends, which closes both connections. The
// copying runs on the handler's own thread and one more that it joins; destroying the tunnel's
// server closes its tunnels.
platform::http::server::Handler ConnectProxy(std::function<std::string()> target);

}  // namespace zt::trelkit::simulator::internal
