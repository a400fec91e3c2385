#include "server/trustmanagement/trustmanagement.h"

#include "server/logger/logger.h"

namespace zt::server::trustmanagement {

namespace errors = ::zt::platform::errors;

platform::sync::Setting<RestClientGetter>& getRestClientForCORVELDExtension() {
  static auto* s = new platform::sync::Setting<RestClientGetter>("trustmanagement.getRestClient");
  return *s;
}

Result<Info> Get(const Context& ctx) {
  const auto log = server::logger::CtxLog(ctx);
  RestClientGetter getter = getRestClientForCORVELDExtension().Get();
  auto c = getter ? getter(ctx)
                  : Result<rest::ClientPtr>(
                        errors::Fail(errors::New("no REST client of solution user corveld-extension")));
  if (!c) {
    log.Errorf("Error getting REST client: %v", c.error());
    return errors::Fail(c.error());
  }
  rest::Resource r = (*c)->Resource("");
  platform::url::URL u = r.URL();
  u.path = std::string(kIdentityPath);
  u.raw_query.clear();
  u.has_query = false;
  rest::RESTRequest req = rest::Resource(u).Request("GET");
  Info info;
  std::string shown = req.method + " " + req.url;
  if (auto st = (*c)->Do(ctx, std::move(req), info); !st) {
    log.Errorf("Error fulfilling request %v. Error: %v", shown, st.error());
    return errors::Fail(st.error());
  }
  return info;
}

}  // namespace zt::server::trustmanagement
