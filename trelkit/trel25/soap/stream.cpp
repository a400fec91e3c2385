// Responses read while they arrive: the transfer runs on a task of its own that hands the body on
// in chunks, and the caller reads them at its own pace (at most kMaxBuffered bytes wait).
#include <arpa/inet.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "platform/strings/strings.h"
#include "platform/url/url.h"
#include "trelkit/trel25/soap/internal.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
namespace io = platform::io;

namespace {

constexpr size_t kMaxBuffered = 256 * 1024;

struct pipeState {
  std::mutex mu;
  std::condition_variable cv;
  bool head = false;
  hc::Response head_resp;
  std::deque<std::string> chunks;
  size_t buffered = 0;
  bool finished = false;
  std::optional<Error> err;
  bool closed = false;
};

class pipeBody final : public ResponseBody {
 public:
  pipeBody(std::shared_ptr<pipeState> st, platform::context::CancelFunc cancel, std::jthread worker)
      : st_(std::move(st)), cancel_(std::move(cancel)), worker_(std::move(worker)) {}
  ~pipeBody() override { (void)Close(); }

  io::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {};
    std::unique_lock l(st_->mu);
    if (st_->closed) return {0, errors::New("read on a closed response body")};
    st_->cv.wait(l, [&] { return !st_->chunks.empty() || st_->finished; });
    if (st_->chunks.empty()) {
      if (st_->err) return {0, *st_->err};
      return {0, io::EndOfInput()};
    }
    size_t n = 0;
    while (n < buf.size() && !st_->chunks.empty()) {
      std::string& front = st_->chunks.front();
      size_t take = std::min(buf.size() - n, front.size() - off_);
      std::memcpy(buf.data() + n, front.data() + off_, take);
      n += take;
      off_ += take;
      if (off_ == front.size()) {
        st_->buffered -= front.size();
        st_->chunks.pop_front();
        off_ = 0;
      }
    }
    l.unlock();
    st_->cv.notify_all();
    return {n, std::nullopt};
  }

  Status Close() override {
    {
      std::lock_guard l(st_->mu);
      if (st_->closed && !worker_.joinable()) return {};
      st_->closed = true;
    }
    st_->cv.notify_all();
    if (cancel_) cancel_();
    if (worker_.joinable()) worker_.join();
    return {};
  }

 private:
  std::shared_ptr<pipeState> st_;
  platform::context::CancelFunc cancel_;
  std::jthread worker_;
  size_t off_ = 0;
};

int64_t contentLength(const http::Headers& h) {
  auto v = h.Get("Content-Length");
  if (!v || v->empty()) return -1;
  int64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return -1;
    if (n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string StatusLine(int code, std::string_view reason) {
  if (reason.empty()) return std::to_string(code);
  return fmt::format("{} {}", code, reason);
}

Result<Response> OpenStream(const hc::Client& http, const Context& ctx, hc::Request req) {
  auto st = std::make_shared<pipeState>();
  auto [child, cancel] = platform::context::WithCancel(ctx);
  std::jthread worker([st, http, child = child, req = std::move(req)] {
    hc::BodySink sink = [st](const hc::Response& head, std::string_view chunk) -> Status {
      std::unique_lock l(st->mu);
      if (!st->head) {
        st->head = true;
        st->head_resp = head;
        st->cv.notify_all();
      }
      st->cv.wait(l, [&] { return st->buffered < kMaxBuffered || st->closed; });
      if (st->closed) return errors::Fail(errors::New("response body closed"));
      st->buffered += chunk.size();
      st->chunks.emplace_back(chunk);
      l.unlock();
      st->cv.notify_all();
      return {};
    };
    Result<hc::Response> r = http.Stream(child, req, sink);
    {
      std::lock_guard l(st->mu);
      if (r) {
        if (!st->head) {
          st->head = true;
          st->head_resp = std::move(*r);
        }
      } else {
        st->err = r.error();
      }
      st->finished = true;
    }
    st->cv.notify_all();
  });
  {
    std::unique_lock l(st->mu);
    st->cv.wait(l, [&] { return st->head || st->finished; });
    if (!st->head) {
      Error e = *st->err;
      l.unlock();
      cancel();
      worker.join();
      return errors::Fail(std::move(e));
    }
  }
  Response res;
  {
    std::lock_guard l(st->mu);
    res.StatusCode = st->head_resp.status;
    res.Status = StatusLine(st->head_resp.status, st->head_resp.reason);
    res.Header = st->head_resp.headers;
  }
  res.ContentLength = contentLength(res.Header);
  res.Body = std::make_unique<pipeBody>(st, std::move(cancel), std::move(worker));
  return res;
}

io::ReadResult TwoPartReader::Read(std::span<char> buf) {
  size_t total = a_.size() + b_.size();
  if (pos_ >= total) return {0, io::EndOfInput()};
  size_t n = 0;
  while (n < buf.size() && pos_ < total) {
    std::string_view part = pos_ < a_.size() ? a_.substr(pos_) : b_.substr(pos_ - a_.size());
    size_t take = std::min(buf.size() - n, part.size());
    std::memcpy(buf.data() + n, part.data(), take);
    n += take;
    pos_ += take;
  }
  return {n, std::nullopt};
}

std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return {hostport, {}};
  size_t bracket = hostport.rfind(']');
  if (bracket != std::string_view::npos && bracket > colon) return {hostport, {}};
  return {hostport.substr(0, colon), hostport.substr(colon + 1)};
}

// ---- Proxies from the environment -----------------------------------------------------------

namespace {

std::string getenvEither(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr) return v;
  return "";
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  unsigned char ip[16];
  if (inet_pton(AF_INET, h.c_str(), ip) == 1) return ip[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), ip) == 1) {
    static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip, kOne, 16) == 0;
  }
  return false;
}

// Whether the host (lower case, no brackets) at port is listed in a NO_PROXY text.
bool noProxyMatch(std::string_view list, const std::string& host, int port) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view entry = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string e = platform::strings::ToLower(entry);
    // CIDR.
    if (auto slash = e.find('/'); slash != std::string::npos) {
      unsigned char net[16], ip[16];
      int bits = std::atoi(e.c_str() + slash + 1);
      std::string base = e.substr(0, slash);
      int fam = base.find(':') != std::string::npos ? AF_INET6 : AF_INET;
      int len = fam == AF_INET6 ? 16 : 4;
      if (inet_pton(fam, base.c_str(), net) != 1 || inet_pton(fam, host.c_str(), ip) != 1) continue;
      if (bits < 0 || bits > len * 8) continue;
      bool match = true;
      for (int b = 0; b < bits && match; b++) {
        int byte = b / 8, bit = 7 - b % 8;
        match = ((net[byte] >> bit) & 1) == ((ip[byte] >> bit) & 1);
      }
      if (match) return true;
      continue;
    }
    // host[:port], with an optional leading "." or "*.".
    std::string ehost = e;
    int eport = 0;
    if (auto [h, p] = splitHostPort(e); !p.empty()) {
      ehost = std::string(h);
      eport = std::atoi(std::string(p).c_str());
    }
    if (ehost.size() >= 2 && ehost.front() == '[' && ehost.back() == ']') ehost = ehost.substr(1, ehost.size() - 2);
    if (eport != 0 && eport != port) continue;
    if (ehost.starts_with("*.")) ehost = ehost.substr(1);
    if (ehost.starts_with(".")) {
      if (host.ends_with(ehost) || host == ehost.substr(1)) return true;
      continue;
    }
    if (host == ehost || (host.size() > ehost.size() && host.ends_with("." + ehost))) return true;
  }
  return false;
}

}  // namespace

ProxyEnv ProxyEnv::FromEnvironment() {
  ProxyEnv e;
  e.http_proxy = getenvEither("HTTP_PROXY", "http_proxy");
  e.https_proxy = getenvEither("HTTPS_PROXY", "https_proxy");
  e.no_proxy = getenvEither("NO_PROXY", "no_proxy");
  return e;
}

std::string ProxyEnv::For(std::string_view url) const {
  auto u = platform::url::ParseHTTP(url);
  if (!u) return "";
  const std::string& proxy = u->scheme == "https" ? https_proxy : http_proxy;
  if (proxy.empty() || isLoopback(u->host)) return "";
  if (noProxyMatch(no_proxy, u->host, u->port)) return "";
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

}  // namespace zt::trelkit::trel25::soap
