#include "rellumrt/protocol/server/server.h"

#include <array>
#include <utility>

#include "platform/strings/strings.h"

namespace zt::rellumrt::protocol::server {
namespace {

constexpr std::string_view kCtxPrefix = "rellum-ctx-";
constexpr std::string_view kSessionScheme = "example.brannix.rellum.std.security.session_id";

std::string EntryName(std::string lower) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kNames = {{
      {"opid", "opId"},
      {"actid", "actId"},
      {"$showunreleasedapis", "$showUnreleasedAPIs"},
      {"$useragent", "$userAgent"},
      {"$donotroute", "$doNotRoute"},
      {"brannixsessionid", "brannixSessionId"},
      {"activationid", "ActivationId"},
  }};
  for (const auto& [from, to] : kNames)
    if (lower == from) return std::string(to);
  return lower;
}

}  // namespace

void CopyHeadersToContexts(core::ExecutionContext& ec, const platform::http::server::Request& request) {
  auto& app = *ec.ApplicationContext();
  std::vector<std::string> seen;
  for (const auto& [name, value_unused] : request.headers.Entries()) {
    (void)value_unused;
    std::string lower = platform::strings::ToLower(name);
    // One pass per header name, with its first value.
    bool dup = false;
    for (const auto& s : seen) dup = dup || s == lower;
    if (dup) continue;
    seen.push_back(lower);
    const std::string value = request.headers.GetOr(name, "");
    if (auto at = lower.find(kCtxPrefix); at != std::string::npos) {
      std::string rest = lower.substr(at + kCtxPrefix.size());
      if (auto again = rest.find(kCtxPrefix); again != std::string::npos) rest.resize(again);
      app.SetProperty(EntryName(std::move(rest)), value);
    } else if (lower == "accept-language") {
      app.SetProperty("accept-language", value);
    } else if (lower == "brannix-api-session-id") {
      if (ec.SecurityContext() == nullptr) ec.SetSecurityContext(core::NewSecurityContextImpl());
      ec.SecurityContext()->SetProperty("sessionId", std::string(value));
      ec.SecurityContext()->SetProperty("schemeId", std::string(kSessionScheme));
    }
  }
  if (auto ua = request.headers.Get("User-Agent")) app.SetProperty("$userAgent", *ua);
}

tracing::StartSpan DefaultTracer() {
  return tracing::NewWithTracer(tracing::GlobalTracer());
}

}  // namespace zt::rellumrt::protocol::server
