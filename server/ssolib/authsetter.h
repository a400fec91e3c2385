// Authorization setters for the service's own solution user "zeltor": each puts a JWT of the
// management server's token exchange (for a named audience) on outgoing HTTP requests, and the
// token service's trusted certificates that the trust bundle of control-plane VMs carries.
//
//   ZT_TRY(auto setter, ssolib::GetRequestAuthorizationSetter(ctx, "brannix-swapt:crv:lattixd:lattix"));
//   ZT_CHECK(setter->SetRequestAuthorization(ctx, req));   // keep the setter: it caches its JWT
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/sync/setting.h"
#include "server/pkg/swapt/swapt.h"
#include "trelkit/sts/signer.h"

namespace zt::server::ssolib {

using platform::context::Context;

class JWTAuthorizationSetter {
 public:
  virtual ~JWTAuthorizationSetter() = default;
  virtual Status SetRequestAuthorization(const Context& ctx, platform::http::client::Request& req) = 0;
};
using JWTAuthorizationSetterPtr = std::shared_ptr<JWTAuthorizationSetter>;

// A new setter with an empty cache: a token exchange client for the management server's primary
// network name and reverse-proxy port (from the service configuration) whose sessions are signed
// by solution user "zeltor", and SAML tokens freshly issued for "zeltor" for every new JWT.
Result<JWTAuthorizationSetterPtr> GetRequestAuthorizationSetter(const Context& ctx, std::string_view audience);

// The SAML token of a forced holder-of-key signer of store and alias "zeltor" (getHOKSigner);
// a failure is logged "Error getting SAML token. Err: %v".
Result<std::string> getSAMLToken(const Context& ctx);

// The whole file (its one caller passes constant::kStsTrustedCertsFile under the path root); a
// failure is logged "Failed to read STS trusted certificates from %s: %v".
Result<std::string> getStsTrustedCertificates(const Context& ctx, std::string_view path);

// ---- Replaceable (tests) ----

using NewSwaptClientFn = std::function<Result<std::shared_ptr<pkg::swapt::Client>>(
    std::string_view host, int port, pkg::swapt::SignerGetter getter)>;
using NewJWTAuthSetterFn = std::function<JWTAuthorizationSetterPtr(
    pkg::swapt::GetSAMLTokenFunc, std::shared_ptr<pkg::swapt::Client>, std::string audience)>;
using GetHOKSignerFn = std::function<Result<trelkit::sts::SignerPtr>(const Context&, std::string_view store,
                                                                     std::string_view alias, bool forceRefresh)>;
// Default swapt::NewClient.
platform::sync::Setting<NewSwaptClientFn>& getNewSwaptClient();
// Default swapt::NewJWTAuthorizationSetter.
platform::sync::Setting<NewJWTAuthSetterFn>& getNewJWTAuthSetter();
// Default pkg::ssolib::GetHOKSigner.
platform::sync::Setting<GetHOKSignerFn>& getHOKSigner();

}  // namespace zt::server::ssolib
