// Shared internals of the SOAP client's translation units.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trelkit/trel25/debug/debug.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::trelkit::trel25::soap {

namespace http = platform::http;
namespace hc = platform::http::client;

// Pinned thumbprints by "host:port".
struct Hosts {
  mutable platform::sync::Mutex mu{"soap.hostsMu"};
  std::map<std::string, std::string> m;
};

// The proxy variables of the environment, read when a transport is made.
struct ProxyEnv {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;

  static ProxyEnv FromEnvironment();
  // The proxy URL for a request to url ("" for a direct connection).
  std::string For(std::string_view url) const;
};

struct Transport::State {
  std::shared_ptr<TLSConfig> tls;
  std::shared_ptr<CookieJar> jar;
  std::shared_ptr<Hosts> hosts;
  bool dial_fallback = true;  // the thumbprint fallback of the client (off for insecure clients)
  std::string proxy;          // a fixed proxy (the tunnel), else the environment decides
  ProxyEnv env;

  struct Built {
    uint64_t generation;
    std::string proxy;
    hc::Client client;
  };
  mutable platform::sync::Mutex mu{"soap.Transport"};
  mutable std::vector<Built> built;
};

// The trace state of a traced client.
struct DebugContainer {
  uint64_t cn = 0;
  std::atomic<uint64_t> rn{0};
  platform::sync::Mutex log_mu{"soap.debugContainer"};
  std::unique_ptr<debug::WriteCloser> log;
};

struct Client::State {
  soap::URL u;
  bool k = false;
  std::unique_ptr<DebugContainer> d;
  std::shared_ptr<Transport::State> t;
  std::shared_ptr<Hosts> hosts;
  std::shared_ptr<CookieJar> jar;
  std::string cookie;
  bool insecure_cookies = false;
};

// The trace container of a new client: the process-wide client counter advances for every client;
// null unless a trace provider is installed.
std::unique_ptr<DebugContainer> newDebug();

// Sends req and returns the response as soon as its head has arrived; the body is read from the
// transfer while it runs (closing it ends the transfer). A failure before the head is returned.
Result<Response> OpenStream(const hc::Client& http, const Context& ctx, hc::Request req);

// The status line of a response without the protocol ("200 OK", or "200" without a reason).
std::string StatusLine(int code, std::string_view reason);

// A reader over two texts one after the other, which can start again.
class TwoPartReader final : public platform::io::Reader {
 public:
  TwoPartReader(std::string_view a, std::string_view b) : a_(a), b_(b) {}
  platform::io::ReadResult Read(std::span<char> buf) override;
  void Rewind() { pos_ = 0; }
  int64_t Size() const { return static_cast<int64_t>(a_.size() + b_.size()); }

 private:
  std::string_view a_, b_;
  size_t pos_ = 0;
};

// A reader that hands on another one without owning it.
class RefReader final : public platform::io::Reader {
 public:
  explicit RefReader(platform::io::Reader& r) : r_(r) {}
  platform::io::ReadResult Read(std::span<char> buf) override { return r_.Read(buf); }

 private:
  platform::io::Reader& r_;
};

// The whole request URL text of a URL.
inline std::string URLText(const soap::URL& u) {
  return platform::url::String(u);
}

}  // namespace zt::trelkit::trel25::soap
