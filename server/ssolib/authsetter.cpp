#include "server/ssolib/authsetter.h"

#include "platform/file/file.h"
#include "server/crvlib/helper/pnid.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/sso.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::ssolib {

namespace errors = ::zt::platform::errors;
namespace swapt = ::zt::server::pkg::swapt;

namespace {

// The token exchange's setter behind the interface.
class swaptSetter final : public JWTAuthorizationSetter {
 public:
  explicit swaptSetter(std::shared_ptr<swapt::JWTAuthorizationSetter> s) : s_(std::move(s)) {}
  Status SetRequestAuthorization(const Context& ctx, platform::http::client::Request& req) override {
    return s_->SetRequestAuthorization(ctx, req);
  }

 private:
  std::shared_ptr<swapt::JWTAuthorizationSetter> s_;
};

}  // namespace

platform::sync::Setting<NewSwaptClientFn>& getNewSwaptClient() {
  static auto* s = new platform::sync::Setting<NewSwaptClientFn>("ssolib.getNewSwaptClient", &swapt::NewClient);
  return *s;
}

platform::sync::Setting<NewJWTAuthSetterFn>& getNewJWTAuthSetter() {
  static auto* s = new platform::sync::Setting<NewJWTAuthSetterFn>(
      "ssolib.getNewJWTAuthSetter",
      [](swapt::GetSAMLTokenFunc fn, std::shared_ptr<swapt::Client> c, std::string audience) -> JWTAuthorizationSetterPtr {
        return std::make_shared<swaptSetter>(swapt::NewJWTAuthorizationSetter(std::move(fn), std::move(c), std::move(audience)));
      });
  return *s;
}

platform::sync::Setting<GetHOKSignerFn>& getHOKSigner() {
  static auto* s = new platform::sync::Setting<GetHOKSignerFn>("ssolib.getHOKSigner", &pkg::ssolib::GetHOKSigner);
  return *s;
}

Result<std::string> getSAMLToken(const Context& ctx) {
  const std::string user(pkg::ssolib::kZeltorSolutionUser);
  auto signer = getHOKSigner().Get()(ctx, user, user, true);
  if (!signer) {
    server::logger::CtxLog(ctx).Errorf("Error getting SAML token. Err: %v", signer.error());
    return errors::Fail(signer.error());
  }
  return (*signer)->Token;
}

Result<JWTAuthorizationSetterPtr> GetRequestAuthorizationSetter(const Context& ctx, std::string_view audience) {
  (void)ctx;
  ZT_TRY(std::shared_ptr<swapt::Client> c,
         getNewSwaptClient().Get()(crvlib::helper::GetCrvPNID(), serviceconfig::GetServiceConfig().CRVPort,
                                   pkg::ssolib::FuncGetSolutionSigner(std::string(pkg::ssolib::kZeltorSolutionUser))));
  return getNewJWTAuthSetter().Get()(&getSAMLToken, std::move(c), std::string(audience));
}

Result<std::string> getStsTrustedCertificates(const Context& ctx, std::string_view path) {
  auto bytes = platform::file::ReadFile(std::string(path));
  if (!bytes) {
    server::logger::CtxLog(ctx).Errorf("Failed to read STS trusted certificates from %s: %v", path, bytes.error());
    return errors::Fail(bytes.error());
  }
  return std::move(*bytes);
}

}  // namespace zt::server::ssolib
