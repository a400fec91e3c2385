#include "testing/restfake/restfake.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/http/common/escape.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/random/random.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "testing/httptest/httptest.h"

namespace zt::test::restfake {

namespace http = ::zt::platform::http;

namespace {

constexpr std::string_view kSessionPath = "/rest/com/brannix/omnex/session";
constexpr std::string_view kSessionHeader = "brannix-api-session-id";

std::vector<std::string> splitPath(std::string_view raw) {
  std::vector<std::string> out;
  size_t q = raw.find('?');
  raw = raw.substr(0, q);
  while (!raw.empty()) {
    if (raw.front() == '/') raw.remove_prefix(1);
    size_t slash = raw.find('/');
    std::string_view seg = raw.substr(0, slash);
    out.push_back(http::PathUnescape(seg).value_or(std::string(seg)));
    raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash);
  }
  return out;
}

}  // namespace

namespace internal {

struct Pattern {
  struct Segment {
    std::string prefix;
    std::string name;  // empty: literal
    std::string suffix;
  };
  std::vector<Segment> segs;

  static Pattern Parse(std::string_view p) {
    Pattern out;
    for (std::string& s : splitPath(p)) {
      Segment seg;
      size_t open = s.find('{');
      size_t close = s.find('}');
      if (open != std::string::npos && close != std::string::npos && close > open) {
        seg.prefix = s.substr(0, open);
        seg.name = s.substr(open + 1, close - open - 1);
        seg.suffix = s.substr(close + 1);
      } else {
        seg.prefix = s;
      }
      out.segs.push_back(std::move(seg));
    }
    return out;
  }

  bool Match(const std::vector<std::string>& path, std::map<std::string, std::string>& params) const {
    if (path.size() != segs.size()) return false;
    for (size_t i = 0; i < segs.size(); ++i) {
      const Segment& s = segs[i];
      const std::string& p = path[i];
      if (s.name.empty()) {
        if (p != s.prefix) return false;
        continue;
      }
      if (p.size() < s.prefix.size() + s.suffix.size() || !p.starts_with(s.prefix) ||
          !p.ends_with(s.suffix)) {
        return false;
      }
      params[s.name] = p.substr(s.prefix.size(), p.size() - s.prefix.size() - s.suffix.size());
    }
    return true;
  }
};

struct Entry {
  Route route;
  Pattern pattern;
  Handler handler;
};

struct Failure {
  std::string method;
  Reply reply;
  int remaining;
};

}  // namespace internal

namespace {

using internal::Entry;
using internal::Failure;
using internal::Pattern;

std::string nowText() {
  return platform::timex::FormatRFC3339(std::chrono::system_clock::now());
}

void send(http::server::ResponseWriter& w, const Reply& r) {
  for (const auto& [n, v] : r.headers.Entries())
    w.Header().Add(n, v);
  if (!r.body.empty()) w.Header().Set("Content-Type", r.content_type);
  w.WriteHeader(r.status);
  if (!r.body.empty()) (void)w.Write(r.body);
}

std::string queryValue(std::string_view raw, std::string_view name, std::vector<std::string>* all) {
  std::string first;
  bool found = false;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    size_t eq = pair.find('=');
    auto n = http::QueryUnescape(pair.substr(0, eq));
    if (!n || *n != name) continue;
    auto v = http::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!v) continue;
    if (!found) first = *v;
    found = true;
    if (all) all->push_back(*v);
  }
  return first;
}

}  // namespace

// ---- Replies and exchanges -----------------------------------------------------------------------

Reply Value(const json::Value& v) {
  json::Value w;
  w.Set("value", v);
  return Reply{200, json::Encode(w)};
}

Reply JSON(const json::Value& v) {
  return Reply{200, json::Encode(v)};
}

Reply Status(int status) {
  return Reply{status};
}

Reply Error(int status, std::string body) {
  return Reply{status, std::move(body), "text/plain"};
}

Result<json::Value> Exchange::Body() const {
  if (platform::strings::TrimSpace(request.body).empty()) return json::Value();
  return json::Parse(request.body, json::ReadOptions{.max_depth = 64, .max_bytes = 1 << 20});
}

std::string Exchange::Query(std::string_view name) const {
  return queryValue(request.raw_query, name, nullptr);
}

std::vector<std::string> Exchange::QueryAll(std::string_view name) const {
  std::vector<std::string> all;
  queryValue(request.raw_query, name, &all);
  return all;
}

const json::Value* Find(const json::Value& v, std::string_view key) {
  return v.Find(key);
}

std::string Text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (m == nullptr || !m->IsString()) return "";
  return *m->GetString();
}

std::vector<std::string> Texts(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* m = v.Find(key);
  if (m == nullptr || !m->IsArray()) return out;
  for (const json::Value& e : *m->GetArray()) {
    if (e.IsString()) out.push_back(*e.GetString());
  }
  return out;
}

std::string RandomID() {
  const std::uint64_t high = platform::random::pseudo::Uint64();
  return fmt::format("{:016x}{:016x}", high, platform::random::pseudo::Uint64());
}

// ---- Server --------------------------------------------------------------------------------------

struct Server::Impl {
  Options opts;
  std::optional<httptest::Server> http;
  mutable platform::sync::Mutex mu{"restfake.Server"};
  std::vector<Entry> routes;
  std::map<std::string, Failure> failures;
  std::vector<Call> calls;
  std::map<std::string, SessionInfo> sessions;
  std::vector<std::shared_ptr<Service>> services;
  std::vector<std::pair<std::string, http::server::Handler>> mounts;
  Interceptor intercept;

  std::optional<SessionInfo> session(const HTTPRequest& r) {
    auto id = r.headers.Get(kSessionHeader);
    if (!id) return std::nullopt;
    std::lock_guard l(mu);
    auto it = sessions.find(*id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> passwordLogin(const HTTPRequest& r) {
    auto auth = r.headers.Get("Authorization");
    if (!auth || !auth->starts_with("Basic ")) return std::nullopt;
    auto raw = platform::encoding::Base64Decode(std::string_view(*auth).substr(6));
    if (!raw) return std::nullopt;
    std::string pair(raw->begin(), raw->end());
    size_t colon = pair.find(':');
    if (colon == std::string::npos || opts.password.empty()) return std::nullopt;
    if (pair.substr(0, colon) != opts.username || pair.substr(colon + 1) != opts.password)
      return std::nullopt;
    return opts.username;
  }

  Reply sessions_(const HTTPRequest& r, Exchange& x) {
    std::string action = x.Query("~action");
    if (r.method == "POST" && action.empty()) {
      std::optional<std::string> user = passwordLogin(r);
      if (!user && opts.token_login) user = opts.token_login(r);
      if (!user) return Status(401);
      SessionInfo s{RandomID(), *user, nowText()};
      {
        std::lock_guard l(mu);
        sessions[s.id] = s;
      }
      return Value(json::Value(s.id));
    }
    if (r.method == "POST" && action == "get") {
      if (!x.session) return Status(401);
      json::Value v;
      v.Set("user", x.session->user);
      v.Set("created_time", x.session->created);
      v.Set("last_accessed_time", nowText());
      return Value(v);
    }
    if (r.method == "DELETE" || (r.method == "POST" && action == "delete")) {
      if (!x.session) return Status(401);
      std::lock_guard l(mu);
      sessions.erase(x.session->id);
      return Status(200);
    }
    return Status(405);
  }

  void serve(const HTTPRequest& r, http::server::ResponseWriter& w) {
    std::string target_path = r.target.substr(0, r.target.find('?'));
    std::vector<std::string> segs = splitPath(target_path);
    std::string path;
    for (const std::string& s : segs)
      path += "/" + s;
    std::optional<Reply> failed;
    Interceptor ask;
    {
      std::lock_guard l(mu);
      calls.push_back(Call{r.method, path, r.target, r.raw_query, r.headers, r.body});
      ask = intercept;
    }
    if (ask) {
      if (auto instead = ask(r, path)) return send(w, *instead);
    }
    {
      std::lock_guard l(mu);
      if (auto it = failures.find(path); it != failures.end() &&
                                         (it->second.method.empty() || it->second.method == r.method) &&
                                         it->second.remaining != 0) {
        failed = it->second.reply;
        if (it->second.remaining > 0) --it->second.remaining;
      }
    }
    if (failed) return send(w, *failed);
    http::server::Handler mounted;
    {
      std::lock_guard l(mu);
      std::size_t best = 0;
      for (const auto& [prefix, h] : mounts) {
        if ((path == prefix || path.starts_with(prefix + "/")) && prefix.size() >= best) {
          best = prefix.size();
          mounted = h;
        }
      }
    }
    if (mounted) return mounted(r, w);

    Exchange x{r, {}, session(r)};
    if (path == kSessionPath) return send(w, sessions_(r, x));

    std::string action = x.Query("~action");
    if (action.empty()) action = x.Query("action");
    Handler handler;
    bool auth = true;
    std::map<std::string, std::string> params;
    {
      std::lock_guard l(mu);
      const Entry* best = nullptr;
      for (const Entry& e : routes) {
        if (e.route.method != r.method) continue;
        if (!e.route.action.empty() && e.route.action != action) continue;
        std::map<std::string, std::string> p;
        if (!e.pattern.Match(segs, p)) continue;
        if (best == nullptr || (best->route.action.empty() && !e.route.action.empty())) {
          best = &e;
          params = std::move(p);
        }
      }
      if (best != nullptr) {
        handler = best->handler;
        auth = best->route.auth;
      }
    }
    if (!handler) return send(w, Status(404));
    if (auth && !x.session) return send(w, Status(401));
    x.params = std::move(params);
    send(w, handler(x));
  }
};

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  Impl* p = impl.get();
  http::server::Options so;
  so.addresses = {p->opts.address};
  ZT_TRY(httptest::Server srv,
         httptest::Server::StartTLS(
             [p](const HTTPRequest& r, http::server::ResponseWriter& w) { p->serve(r, w); },
             httptest::TLSOptions{}, so));
  impl->http.emplace(std::move(srv));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  if (impl_->http) impl_->http->Close();
}

std::string Server::URL() const {
  return impl_->http->URL();
}

const std::string& Server::CAPem() const {
  return impl_->http->CAPem();
}

const std::string& Server::CertificatePem() const {
  return impl_->http->CertificatePem();
}

const std::string& Server::Thumbprint() const {
  return impl_->http->Thumbprint();
}

void Server::Handle(Route route, Handler handler) {
  Pattern p = Pattern::Parse(route.pattern);
  std::lock_guard l(impl_->mu);
  impl_->routes.push_back(Entry{std::move(route), std::move(p), std::move(handler)});
}

void Server::Mount(std::string prefix, http::server::Handler handler) {
  std::lock_guard l(impl_->mu);
  impl_->mounts.emplace_back(std::move(prefix), std::move(handler));
}

void Server::Install(std::shared_ptr<Service> service) {
  service->Register(*this);
  std::lock_guard l(impl_->mu);
  impl_->services.push_back(std::move(service));
}

void Server::Fail(std::string method, std::string path, Reply reply, int times) {
  std::lock_guard l(impl_->mu);
  impl_->failures[std::move(path)] = Failure{std::move(method), std::move(reply), times};
}

void Server::Intercept(Interceptor fn) {
  std::lock_guard l(impl_->mu);
  impl_->intercept = std::move(fn);
}

void Server::ClearFailures() {
  std::lock_guard l(impl_->mu);
  impl_->failures.clear();
}

std::vector<Call> Server::Calls() const {
  std::lock_guard l(impl_->mu);
  return impl_->calls;
}

void Server::ClearCalls() {
  std::lock_guard l(impl_->mu);
  impl_->calls.clear();
}

std::vector<Call> Server::CallsTo(std::string_view method, std::string_view path) const {
  std::vector<Call> out;
  std::lock_guard l(impl_->mu);
  for (const Call& c : impl_->calls) {
    if (c.method == method && c.path == path) out.push_back(c);
  }
  return out;
}

void Server::DropSessions() {
  std::lock_guard l(impl_->mu);
  impl_->sessions.clear();
}

std::vector<SessionInfo> Server::Sessions() const {
  std::vector<SessionInfo> out;
  std::lock_guard l(impl_->mu);
  for (const auto& [id, s] : impl_->sessions)
    out.push_back(s);
  return out;
}

}  // namespace zt::test::restfake
