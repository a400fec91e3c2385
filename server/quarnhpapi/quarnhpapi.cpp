#include "server/quarnhpapi/quarnhpapi.h"

#include "platform/path/path.h"
#include "rellumrt/provider/local/local.h"
#include "server/logger/logger.h"
#include "server/pkg/auth/auth.h"
#include "server/pkg/rellumauth/rellumauth.h"
#include "server/crvlib/session_client.h"
#include "server/rellum/auth/auth.h"
#include "server/rellum/auth/metadata/metadata.h"
#include "server/rellum/auth/namespace/namespace.h"

namespace zt::server::quarnhpapi {

platform::sync::Setting<StatusInterfaceFunc>& newStatusInterface() {
  static auto* s = new platform::sync::Setting<StatusInterfaceFunc>("quarnhpapi.newStatusInterface");
  return *s;
}

std::vector<std::string> getAPIMetadataPath() {
  return {platform::path::Join(
      {rellum::auth::metadata::getAPIMetadataDir(), "zeltorsvc-provider/example.brannix.quarn.health_metadata.json"})};
}

Result<security::AuthorizationFilterPtr> getAuthorizationFilter(
    const Context& ctx, rellumrt::core::APIProviderPtr provider,
    std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client) {
  if (!client) return platform::errors::Failf("the management server's REST client is not initialised");
  auto validator = pkg::rellumauth::NewPermissionValidator(logger::WithContext(ctx, "quarnhp-AuthzFilter"),
                                                           pkg::auth::NewPrivilegeChecker(std::move(client)));
  // The main endpoint's construction over this endpoint's file and validator (it adds the no-op handler).
  return rellum::auth::namespace_::NewAuthorizationFilterOver(getAPIMetadataPath(), std::move(validator),
                                                               std::move(provider));
}

Result<security::AuthenticationFilterPtr> getAuthenticationFilter(rellumrt::core::APIProviderPtr provider) {
  ZT_TRY(auto handlers, rellum::auth::CreateAuthenticationHandlers());
  return security::NewAuthenticationFilter(std::move(handlers), std::move(provider), getAPIMetadataPath());
}

Result<rellumrt::core::APIProviderPtr> NewQuarnhpProviderWith(
    const Context& ctx, std::shared_ptr<pkg::crvrestlib::SessionOrientedClient> client) {
  StatusInterfaceFunc make = newStatusInterface().Get();
  ZT_TRY(auto lp, rellumrt::provider::local::NewLocalProvider("localprovider_quarnhp", true));
  // Without the services' bindings the endpoint serves only the introspection services.
  if (make) {
    for (const auto& p : kPerspectives) ZT_CHECK(lp->AddInterface(make(p.serviceId, p.perspective)));
  }
  auto authz = getAuthorizationFilter(ctx, lp, std::move(client));
  if (!authz) return platform::errors::Fail(platform::errors::Wrap(authz.error(), "Failed to create authorization filter"));
  auto authn = getAuthenticationFilter(*authz);
  if (!authn) return platform::errors::Fail(platform::errors::Wrap(authn.error(), "Failed to create authentication filter"));
  return rellumrt::core::APIProviderPtr(*authn);
}

rellumrt::core::APIProviderPtr NewQuarnhpProvider(const Context& ctx) {
  auto p = NewQuarnhpProviderWith(ctx, crvlib::GetSessionOrientedClient());
  if (!p) logger::StdLog().Fatalf("%v", p.error());
  return *p;
}

}  // namespace zt::server::quarnhpapi
