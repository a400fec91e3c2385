// Responses read while they arrive: the transfer runs on a task of its own that hands the body on
// in chunks through a bounded channel, and the caller reads them at its own pace (at most
// kMaxChunks chunks, about kMaxBuffered bytes, wait).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "platform/chan/chan.h"
#include "platform/netip/netip.h"
#include "platform/strings/strings.h"
#include "platform/task/task.h"
#include "platform/url/hostport.h"
#include "platform/url/url.h"
#include "trelkit/trel25/soap/internal.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
namespace io = platform::io;
namespace chan = platform::chan;
namespace task = platform::task;

namespace {

constexpr size_t kMaxBuffered = 256 * 1024;
// The HTTP client hands a body on in pieces of at most 16 KiB.
constexpr size_t kMaxChunks = kMaxBuffered / (16 * 1024);

// What the transfer task reports, in this order: the head once, body chunks, then the end (with
// the transfer's error, if any). A transfer that fails before its head reports only its end.
struct headEvent {
  hc::Response head;
};
struct endEvent {
  std::optional<Error> err;
};
using streamEvent = std::variant<headEvent, std::string, endEvent>;
using streamChan = chan::Chan<streamEvent>;

class pipeBody final : public ResponseBody {
 public:
  pipeBody(std::shared_ptr<streamChan> events, std::unique_ptr<task::TaskGroup> worker)
      : events_(std::move(events)), worker_(std::move(worker)) {}
  ~pipeBody() override { (void)Close(); }

  io::ReadResult Read(std::span<char> buf) override {
    if (buf.empty()) return {};
    if (closed_) return {0, errors::New("read on a closed response body")};
    if (end_) return {0, end_->err ? *end_->err : io::EndOfInput()};
    size_t n = 0;
    // Wait for the first chunk; take more only as far as they are there already.
    while (n < buf.size()) {
      if (off_ == chunk_.size()) {
        std::optional<streamEvent> ev;
        if (n == 0) {
          auto popped = events_->Pop(Context::Background());
          if (!popped) return {0, errors::New("read on a closed response body")};
          ev = std::move(*popped);
        } else {
          ev = events_->TryPop();
          if (!ev) break;
        }
        if (auto* end = std::get_if<endEvent>(&*ev)) {
          end_ = std::move(*end);
          break;
        }
        if (auto* chunk = std::get_if<std::string>(&*ev)) {
          chunk_ = std::move(*chunk);
          off_ = 0;
        }
        continue;
      }
      size_t take = std::min(buf.size() - n, chunk_.size() - off_);
      std::memcpy(buf.data() + n, chunk_.data() + off_, take);
      n += take;
      off_ += take;
    }
    if (n == 0 && end_) return {0, end_->err ? *end_->err : io::EndOfInput()};
    return {n, std::nullopt};
  }

  Status Close() override {
    if (closed_ && !worker_) return {};
    closed_ = true;
    // The task's next hand-on fails, which stops the transfer; the cancellation wakes it as well.
    events_->Close();
    if (worker_) {
      worker_->Cancel();
      worker_->Wait();
      worker_.reset();
    }
    return {};
  }

 private:
  std::shared_ptr<streamChan> events_;
  std::unique_ptr<task::TaskGroup> worker_;
  std::string chunk_;  // the chunk being read, from off_ on
  size_t off_ = 0;
  std::optional<endEvent> end_;      // once the end has been read
  std::atomic<bool> closed_{false};  // Close may come from another thread than a blocked Read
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
  // Room for the head and the end besides the chunks.
  auto events = std::make_shared<streamChan>(kMaxChunks + 2);
  auto worker = std::make_unique<task::TaskGroup>(ctx);
  worker->Go("soap stream", [events, http, req = std::move(req)](const Context& tctx) {
    bool head_sent = false;
    // A refused push means the reader closed the body or the caller's context ended; in the
    // second case the context's own error is the reason the transfer stopped.
    auto refused = [&tctx]() {
      std::optional<Error> why = tctx.Err();
      return errors::Fail(why ? *why : errors::New("response body closed"));
    };
    hc::BodySink sink = [&](const hc::Response& head, std::string_view chunk) -> Status {
      if (!head_sent) {
        head_sent = true;
        if (!events->Push(tctx, headEvent{head})) return refused();
      }
      if (!events->Push(tctx, std::string(chunk))) return refused();
      return {};
    };
    Result<hc::Response> r = http.Stream(tctx, req, sink);
    // The outcome is handed on also when the context has ended (that may be why the transfer
    // failed); only closing the body drops it.
    const Context bg = Context::Background();
    if (r && !head_sent) (void)events->Push(bg, headEvent{std::move(*r)});
    (void)events->Push(bg, endEvent{r ? std::nullopt : std::optional<Error>(r.error())});
  });
  auto first = events->Pop(Context::Background());
  if (!first || !std::holds_alternative<headEvent>(*first)) {
    Error e = first && std::holds_alternative<endEvent>(*first) && std::get<endEvent>(*first).err
                  ? *std::get<endEvent>(*first).err
                  : errors::New("response body closed");
    worker->Cancel();
    worker->Wait();
    return errors::Fail(std::move(e));
  }
  const hc::Response& head = std::get<headEvent>(*first).head;
  Response res;
  res.StatusCode = head.status;
  res.Status = StatusLine(head.status, head.reason);
  res.Header = head.headers;
  res.ContentLength = contentLength(res.Header);
  res.Body = std::make_unique<pipeBody>(std::move(events), std::move(worker));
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

// ---- Proxies from the environment -----------------------------------------------------------

namespace {

std::string getenvEither(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr) return v;
  return "";
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  // 127.0.0.0/8 and ::1; an IPv4-mapped address is not taken for its IPv4 address here.
  auto ip = platform::netip::Addr::Parse(host);
  return ip && !ip->Is4In6() && ip->IsLoopback();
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
    if (e.find('/') != std::string::npos) {
      auto net = platform::netip::ParsePrefix(e);
      auto ip = platform::netip::Addr::Parse(host);
      if (net && ip && net->Contains(*ip)) return true;
      continue;
    }
    // host[:port], with an optional leading "." or "*.".
    std::string ehost = e;
    int eport = 0;
    if (auto [h, p] = platform::url::SplitHostOptionalPort(e); !p.empty()) {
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
