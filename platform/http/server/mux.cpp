#include "platform/http/server/mux.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/path/path.h"

namespace zt::platform::http::server {

struct Mux::State {
  mutable std::shared_mutex mu;
  std::map<std::string, Handler, std::less<>> exact;
  // Subtree patterns, longest first.
  std::vector<std::pair<std::string, Handler>> subtree;

  // Handler and pattern for a clean path; nullptr when none matches.
  const std::pair<const std::string, Handler>* FindExact(std::string_view path) const {
    auto it = exact.find(path);
    return it == exact.end() ? nullptr : &*it;
  }
  const std::pair<std::string, Handler>* FindSubtree(std::string_view path) const {
    for (const auto& entry : subtree) {
      if (path.starts_with(entry.first)) return &entry;
    }
    return nullptr;
  }
  bool HasSubtree(std::string_view pattern) const {
    return std::any_of(subtree.begin(), subtree.end(), [&](const auto& e) { return e.first == pattern; });
  }
};

Mux::Mux() : state_(std::make_shared<State>()) {}

void Mux::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern[0] != '/') {
    throw std::invalid_argument(::fmt::format("http: invalid pattern \"{}\"", pattern));
  }
  if (!handler) throw std::invalid_argument(::fmt::format("http: nil handler for pattern \"{}\"", pattern));
  std::unique_lock l(state_->mu);
  if (state_->FindExact(pattern) != nullptr || state_->HasSubtree(pattern)) {
    throw std::invalid_argument(::fmt::format("http: multiple registrations for {}", pattern));
  }
  if (pattern.back() == '/') {
    auto& v = state_->subtree;
    auto pos =
        std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.first.size() < pattern.size(); });
    v.emplace(pos, std::move(pattern), std::move(handler));
  } else {
    state_->exact.emplace(std::move(pattern), std::move(handler));
  }
}

std::string Mux::Match(std::string_view path) const {
  std::shared_lock l(state_->mu);
  if (const auto* e = state_->FindExact(path)) return e->first;
  if (const auto* e = state_->FindSubtree(path)) return e->first;
  return "";
}

namespace {

// Percent-encodes what cannot stand in a URL path as it is.
std::string EscapePath(std::string_view path) {
  static constexpr std::string_view kKeep = "-._~/:@!$&'()*+,;=";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        kKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += ::fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string WithQuery(std::string path, const Request& r) {
  std::string url = EscapePath(path);
  if (!r.raw_query.empty()) url.append("?").append(r.raw_query);
  return url;
}

}  // namespace

void Mux::operator()(const Request& r, ResponseWriter& w) const {
  static const std::string kRoot = "/";
  Handler handler;
  {
    std::shared_lock l(state_->mu);
    if (r.method != "CONNECT" && r.path != "*") {
      std::string clean = CleanPath(r.path);
      if (clean != r.path) {
        l.unlock();
        Redirect(r, w, WithQuery(std::move(clean), r), 301);
        return;
      }
    }
    // A CONNECT naming "host:port" has no path: it goes to the handler of "/", never redirected.
    const bool tunnel = r.method == "CONNECT" && r.path.empty();
    const std::string& path = tunnel ? kRoot : r.path;
    if (const auto* e = state_->FindExact(path)) {
      handler = e->second;
    } else if (!tunnel && !path.ends_with('/') && state_->HasSubtree(path + "/")) {
      l.unlock();
      Redirect(r, w, WithQuery(path + "/", r), 301);
      return;
    } else if (const auto* e = state_->FindSubtree(path)) {
      handler = e->second;
    }
  }
  if (!handler) {
    NotFound(r, w);
    return;
  }
  handler(r, w);
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(const Request&, ResponseWriter& w) {
  WriteError(w, "404 page not found", 404);
}

void Redirect(const Request& r, ResponseWriter& w, std::string_view url, int code) {
  w.Header().Set("Location", std::string(url));
  if (r.method == "GET" || r.method == "HEAD") w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(code);
  if (r.method == "GET") {
    (void)w.Write(::fmt::format("<a href=\"{}\">{}</a>.\n\n", url, StatusText(code)));
  }
}

std::string CleanPath(std::string_view path) {
  std::string out = platform::path::CleanRooted(path);
  // A trailing slash stays: "/a/" names a subtree.
  if (!path.empty() && path.back() == '/' && out != "/") out.push_back('/');
  return out;
}

}  // namespace zt::platform::http::server
