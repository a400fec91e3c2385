// Request router by longest path prefix.
//
// A pattern without a trailing slash ("/a/b") matches exactly that path; one with a trailing slash
// ("/a/") matches the whole subtree. The longest matching pattern wins. Requests for a path that is not
// in clean form ("//a", "/a/../b") are redirected (301) to the clean path, and "/a" is redirected to
// "/a/" when only the subtree pattern is registered. Other requests get 404 "404 page not found".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/http/server/server.h"

namespace zt::platform::http::server {

class Mux {
 public:
  Mux();
  // Copies share the routing table, so a Mux converts to a Handler that sees later registrations.
  Mux(const Mux&) = default;
  Mux& operator=(const Mux&) = default;

  // Registers a handler. Empty patterns, patterns not starting with '/', empty handlers and duplicate
  // patterns are programming faults (std::invalid_argument).
  void Handle(std::string pattern, Handler handler);

  void operator()(const Request& request, ResponseWriter& w) const;

  // The pattern that would serve the path, empty when none does (no redirects considered).
  std::string Match(std::string_view path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Replies with a plain-text error: the text plus a newline, "text/plain; charset=utf-8".
void WriteError(ResponseWriter& w, std::string_view text, int code);
// 404 "404 page not found\n".
void NotFound(const Request& request, ResponseWriter& w);
// Replies with a redirect to url (301, 302, 307, 308).
void Redirect(const Request& request, ResponseWriter& w, std::string_view url, int code);

// The clean form of a URL path: a leading '/', no "//", "." or ".." elements; a trailing slash kept.
std::string CleanPath(std::string_view path);

}  // namespace zt::platform::http::server
