#include "trelkit/rellum/rest/resttest/resttest.h"

#include <string>

#include "platform/url/url.h"

namespace zt::trelkit::rellum::rest::resttest {

Result<ClientPtr> NewClient(const test::restfake::Server& srv, const std::optional<UserInfo>& login,
                            std::string_view endpoint) {
  ZT_TRY(platform::url::URL u, platform::url::Parse(srv.URL() + std::string(endpoint)));
  auto sc = soap::NewClient(u, false);
  sc->DefaultTransport().TLSClientConfig()->SetRootCAs({srv.CAPem()});
  ZT_TRY(ClientPtr c, rest::NewClient(*sc));
  if (login) ZT_CHECK(c->Login(Context::Background(), *login));
  return c;
}

}  // namespace zt::trelkit::rellum::rest::resttest
