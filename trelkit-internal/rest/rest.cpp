#include "trelkit-internal/rest/rest.h"

#include "platform/http/common/escape.h"

namespace zt::trelkit_internal::rest {

namespace http = ::zt::platform::http;

Resource& Resource::WithAction(std::string_view action) {
  return WithParameter("~action", action);
}

Resource& Resource::WithParameter(std::string_view name, std::string_view value) {
  platform::url::URL& u = MutableURL();
  u.raw_query = http::QueryEscape(name) + "=" + http::QueryEscape(value);
  u.has_query = true;
  return *this;
}

Resource URL(platform::url::URL endpoint, std::string_view path) {
  endpoint.path = std::string(kPath) + std::string(path);
  return Resource(std::move(endpoint));
}

Status Get(const Context& ctx, librest::Client& c) {
  auto req = URL(*c.SoapClient(), "/omnex/session").WithAction("get").Request("POST");
  return c.Do(ctx, std::move(req));
}

}  // namespace zt::trelkit_internal::rest
