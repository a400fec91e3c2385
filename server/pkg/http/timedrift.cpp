#include "server/pkg/http/timedrift.h"

#include "platform/fmt/gofmt.h"
#include "platform/http/server/fileserver.h"

namespace zt::server::pkg::http {

namespace client = platform::http::client;
namespace errors = platform::errors;

Result<std::chrono::nanoseconds> CheckTimeDrift(const Context&, const client::Client& client, const std::string& url) {
  // The request is not bound to the caller's context: the client's own time-out applies. The
  // client follows no redirect, so the first answer is the one measured.
  client::Request req{.method = "HEAD", .url = url};
  ZT_TRY(client::Response resp, client.Do(Context::Background(), req));
  auto now = std::chrono::system_clock::now();
  std::string date = resp.headers.GetOr("Date", "");
  auto when = platform::http::server::ParseHTTPDate(date);
  if (!when) return std::unexpected(errors::New(platform::gofmt::Sprintf("parsing time %q: not an HTTP date", date)));
  auto drift = std::chrono::duration_cast<std::chrono::nanoseconds>(*when > now ? *when - now : now - *when);
  return drift;
}

}  // namespace zt::server::pkg::http
