#include "testing/httptest/wire_client.h"

#include <openssl/ssl.h>

#include <limits>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace zt::test::httptest {

namespace errors = platform::errors;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string S(beast::string_view v) {
  return std::string(v.data(), v.size());
}

Result<tcp::endpoint> ParseEndpoint(std::string_view address, std::string* host_out) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return errors::Failf("wire client: bad address {}", address);
  std::string host(address.substr(0, colon));
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  error_code ec;
  auto ip = asio::ip::make_address(host == "localhost" ? std::string("127.0.0.1") : host, ec);
  if (ec) return errors::Failf("wire client: bad address {}", address);
  int port = 0;
  try {
    port = std::stoi(std::string(address.substr(colon + 1)));
  } catch (...) {
    return errors::Failf("wire client: bad address {}", address);
  }
  *host_out = host;
  return tcp::endpoint(ip, static_cast<uint16_t>(port));
}

}  // namespace

const Error& ErrTimeout() {
  static const Error e = errors::New("i/o timeout");
  return e;
}

struct WireClient::Impl {
  using Parser = bhttp::response_parser<bhttp::string_body>;

  asio::io_context ioc;
  asio::steady_timer timer{ioc};
  std::optional<asio::ssl::context> ctx;
  std::optional<tcp::socket> sock;
  std::optional<asio::ssl::stream<tcp::socket>> ssl;
  beast::flat_buffer buf;
  std::optional<Parser> parser;
  Status connect_status;
  bool ended = false;

  Error ToError(const error_code& ec) const {
    if (ec == asio::error::timed_out) return ErrTimeout();
    return errors::New(ec.message());
  }

  // Runs one asynchronous operation to its end; at the deadline the socket is closed and the
  // result is timed_out.
  template <class Start>
  error_code Run(Start start, Millis timeout) {
    error_code result = asio::error::would_block;
    bool timed_out = false;
    auto done = [&result](const error_code& ec, auto&&...) { result = ec; };
    timer.expires_after(timeout);
    timer.async_wait([&](const error_code& ec) {
      if (ec) return;
      timed_out = true;
      error_code ignored;
      if (ssl) ssl->next_layer().close(ignored);
      if (sock) sock->close(ignored);
    });
    if (ssl) {
      start(*ssl, done);
    } else {
      start(*sock, done);
    }
    ioc.restart();
    while (result == asio::error::would_block && ioc.run_one() > 0) {
    }
    timer.cancel();
    ioc.run();
    if (timed_out) return asio::error::timed_out;
    // Asio does not report the end of a stream a second time; remember it.
    if (result == asio::error::eof || result == bhttp::error::partial_message ||
        result == bhttp::error::end_of_stream || result == asio::ssl::error::stream_truncated ||
        result == asio::error::connection_reset) {
      ended = true;
    }
    return result;
  }

  tcp::socket& Lowest() { return ssl ? ssl->next_layer() : *sock; }

  void NewParser(bool head) {
    parser.emplace();
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser->skip(head);
  }

  WireResponse Snapshot() const {
    WireResponse out;
    const auto& m = parser->get();
    out.status = m.result_int();
    for (const auto& f : m)
      out.headers.Add(S(f.name_string()), S(f.value()));
    out.body = m.body();
    out.chunked = parser->chunked();
    out.keep_alive = m.keep_alive();
    out.complete = parser->is_done();
    return out;
  }
};

WireClient::WireClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WireClient::WireClient(WireClient&&) noexcept = default;
WireClient& WireClient::operator=(WireClient&&) noexcept = default;
WireClient::~WireClient() = default;

WireClient WireClient::Connect(std::string_view address, const WireTLS* tls) {
  auto impl = std::make_unique<Impl>();
  Impl& d = *impl;
  auto fail = [&](Error e) {
    d.connect_status = errors::Fail(std::move(e));
    if (!d.sock && !d.ssl) d.sock.emplace(d.ioc);
    return WireClient(std::move(impl));
  };
  std::string host;
  auto ep = ParseEndpoint(address, &host);
  if (!ep) return fail(ep.error());
  if (tls) {
    d.ctx.emplace(asio::ssl::context::tls_client);
    error_code ec;
    if (!tls->ca_pem.empty()) {
      d.ctx->add_certificate_authority(asio::buffer(tls->ca_pem), ec);
      if (ec) return fail(errors::Errorf("wire client: CA: {}", ec.message()));
      d.ctx->set_verify_mode(asio::ssl::verify_peer);
      d.ctx->set_verify_callback(
          asio::ssl::host_name_verification(tls->verify_host.empty() ? host : tls->verify_host));
    } else {
      d.ctx->set_verify_mode(asio::ssl::verify_none);
    }
    if (!tls->cert_pem.empty()) {
      d.ctx->use_certificate_chain(asio::buffer(tls->cert_pem), ec);
      if (!ec) d.ctx->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem, ec);
      if (ec) return fail(errors::Errorf("wire client: client certificate: {}", ec.message()));
    }
    d.ssl.emplace(d.ioc, *d.ctx);
    error_code not_ip;
    asio::ip::make_address(host, not_ip);
    if (not_ip) SSL_set_tlsext_host_name(d.ssl->native_handle(), host.c_str());  // a name: send it as SNI
  } else {
    d.sock.emplace(d.ioc);
  }
  auto target = *ep;
  if (auto ec = d.Run([&](auto&, auto done) { d.Lowest().async_connect(target, done); }, kDefaultTimeout)) {
    return fail(d.ToError(ec));
  }
  if (d.ssl) {
    auto ec = d.Run([&](auto&, auto done) { d.ssl->async_handshake(asio::ssl::stream_base::client, done); },
                    kDefaultTimeout);
    if (ec) return fail(d.ToError(ec));
  }
  return WireClient(std::move(impl));
}

const Status& WireClient::ConnectStatus() const {
  return impl_->connect_status;
}

Status WireClient::Send(std::string_view raw) {
  if (!impl_->connect_status) return impl_->connect_status;
  auto ec = impl_->Run(
      [&](auto& s, auto done) { asio::async_write(s, asio::buffer(raw.data(), raw.size()), done); },
      kDefaultTimeout);
  if (ec) return errors::Fail(impl_->ToError(ec));
  return {};
}

Result<WireResponse> WireClient::Do(std::string_view method, std::string_view target, std::string_view body,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!impl_->connect_status) return errors::Fail(impl_->connect_status.error());
  bhttp::request<bhttp::string_body> req;
  req.method_string(beast::string_view(method.data(), method.size()));
  req.target(beast::string_view(target.data(), target.size()));
  req.version(11);
  req.set(bhttp::field::host, "test");
  for (const auto& [k, v] : headers)
    req.set(k, v);
  if (!body.empty() || method == "POST") {
    req.body() = std::string(body);
    req.prepare_payload();
  }
  auto ec = impl_->Run([&](auto& s, auto done) { bhttp::async_write(s, req, done); }, kDefaultTimeout);
  if (ec) return errors::Fail(impl_->ToError(ec));
  return Read(kDefaultTimeout, method == "HEAD");
}

Result<WireResponse> WireClient::Read(Millis timeout, bool head) {
  if (!impl_->connect_status) return errors::Fail(impl_->connect_status.error());
  if (!impl_->parser) impl_->NewParser(head);
  auto ec = impl_->Run([&](auto& s, auto done) { bhttp::async_read(s, impl_->buf, *impl_->parser, done); },
                       timeout);
  if (ec) {
    impl_->parser.reset();
    return errors::Fail(impl_->ToError(ec));
  }
  WireResponse out = impl_->Snapshot();
  impl_->parser.reset();
  return out;
}

Result<WireResponse> WireClient::ReadHeader(Millis timeout) {
  if (!impl_->connect_status) return errors::Fail(impl_->connect_status.error());
  impl_->NewParser(false);
  auto ec = impl_->Run(
      [&](auto& s, auto done) { bhttp::async_read_header(s, impl_->buf, *impl_->parser, done); }, timeout);
  if (ec) {
    impl_->parser.reset();
    return errors::Fail(impl_->ToError(ec));
  }
  return impl_->Snapshot();
}

Result<WireResponse> WireClient::ReadMore(Millis timeout) {
  if (!impl_->parser) return errors::Fail(errors::New("wire client: no response in progress"));
  auto ec = impl_->Run(
      [&](auto& s, auto done) { bhttp::async_read_some(s, impl_->buf, *impl_->parser, done); }, timeout);
  if (ec) {
    impl_->parser.reset();
    return errors::Fail(impl_->ToError(ec));
  }
  WireResponse out = impl_->Snapshot();
  if (out.complete) impl_->parser.reset();
  return out;
}

bool WireClient::ClosedWithin(Millis timeout) {
  if (!impl_->connect_status) return true;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->ended) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left <= Millis(0)) return false;
    char byte;
    auto ec = impl_->Run([&](auto& s, auto done) { s.async_read_some(asio::buffer(&byte, 1), done); }, left);
    if (ec == asio::error::timed_out) return false;
    if (ec) return true;
  }
  return true;
}

}  // namespace zt::test::httptest
