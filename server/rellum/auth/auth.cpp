#include "server/rellum/auth/auth.h"

#include <mutex>

#include "platform/task/task.h"
#include "rellumlib/rellum/std/errors/errors.h"
#include "server/crvlib/helper/pnid.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/async/global_operation.h"
#include "server/pkg/ssolib/authfwd.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "server/pkg/swapt/swapt.h"
#include "server/rellum/auth/jwt.h"
#include "server/rellum/auth/metadata/metadata.h"
#include "server/rellum/errors.h"
#include "server/serviceconfig/serviceconfig.h"

namespace zt::server::rellum::auth {

namespace {

namespace core = rellumrt::core;
using IdentityResult = Result<std::shared_ptr<const security::UserIdentity>>;

struct KeyStore {
  std::mutex mu;
  std::shared_ptr<const KeyMap> keys = std::make_shared<const KeyMap>();
  std::uint64_t generation = 0;
};
KeyStore& keyStore() {
  static auto* s = new KeyStore;
  return *s;
}

std::shared_ptr<const KeyMap> currentKeys(std::uint64_t* generation = nullptr) {
  std::lock_guard lock(keyStore().mu);
  if (generation) *generation = keyStore().generation;
  return keyStore().keys;
}

Error authGeneral(const Context& ctx) { return stderrors::ToError(*NewError(ctx, kAuthGeneralMsg)); }
Error unauthenticated(const Context& ctx, std::string_view msg = kAuthGeneralMsg) {
  return stderrors::ToError(*NewUnauthenticatedArgs(ctx, msg, {}));
}

const std::string* stringProperty(const core::SecurityContext& sc, std::string_view name, bool* present = nullptr) {
  const std::any* v = sc.Property(std::string(name));
  if (present) *present = v != nullptr && v->has_value();
  return v ? std::any_cast<std::string>(v) : nullptr;
}

// The key of kid, reading the key set once when the map lacks it. Callers that waited while
// another one read the set look in that set and do not read again.
Result<crypto::RSAPublicKey> keyFor(const Context& ctx, const std::string& kid) {
  auto& op = pkg::async::GetGlobalOperationHandle(kJWKSOperation);
  std::uint64_t before = 0;
  (void)currentKeys(&before);
  if (auto st = op.Begin(ctx); !st)
    return std::unexpected(stderrors::ToError(*NewError(ctx, "corvel.zeltor.globaloperation.timeout", "", kJWKSOperation)));
  struct End {
    pkg::async::ZELTORGlobalOperation& op;
    const Context& ctx;
    ~End() { op.End(ctx); }
  } end{op, ctx};
  auto log = logger::CtxLog(ctx);
  std::uint64_t now = 0;
  auto keys = currentKeys(&now);
  if (auto it = keys->find(kid); it != keys->end()) return it->second;
  if (now == before) {
    log.Warningf("Failed to get corresponding kid for keyMap.");
    ZT_TRY(KeyMap fresh, RefreshKeyMap(ctx));
    SetKeyMap(std::move(fresh));
    keys = currentKeys();
    if (auto it = keys->find(kid); it != keys->end()) {
      log.Infof("New JWT kid is %s", kid);
      return it->second;
    }
  }
  log.Warningf("After refreshing the keyMap, still failed to get kid: %s", kid);
  return std::unexpected(authGeneral(ctx));
}

}  // namespace

platform::sync::Setting<KeySource>& keySource() {
  static auto* s = new platform::sync::Setting<KeySource>("auth.keySource", KeySource([](const Context& ctx) -> Result<KeyMap> {
    const int port = serviceconfig::GetServiceConfig().CRVPort;
    auto jwks = pkg::ssolib::GetJWKS(ctx, crvlib::helper::GetCrvPNID(), port);
    if (!jwks) {
      logger::CtxLog(ctx).Errorf("Failed to get certificates from OIDC configuration. Err: %v. Retrying.", jwks.error());
      return std::unexpected(jwks.error());
    }
    auto keys = pkg::ssolib::GetPublicKeys(ctx, *jwks);
    if (!keys) {
      logger::CtxLog(ctx).Errorf("Failed to get public keys from OIDC configuration. Err: %v. Retrying.", keys.error());
      return std::unexpected(keys.error());
    }
    return *keys;
  }));
  return *s;
}

platform::sync::Setting<std::chrono::nanoseconds>& keyMapRetryInterval() {
  static auto* s = new platform::sync::Setting<std::chrono::nanoseconds>("auth.keyMapRetryInterval", std::chrono::seconds(2));
  return *s;
}

std::uint64_t KeyMapRefreshes() {
  std::uint64_t g = 0;
  (void)currentKeys(&g);
  return g;
}

Result<KeyMap> RefreshKeyMap(const Context& ctx) {
  while (true) {
    auto keys = keySource().Get()(ctx);
    if (keys) {
      for (const auto& [kid, key] : *keys)
        logger::CtxLog(ctx).Infof("Parsed public key from JWKS: %v", kid + " (" + std::to_string(key.Size() * 8) + "-bit RSA)");
      return *keys;
    }
    if (!platform::task::Sleep(ctx, keyMapRetryInterval().Get()))
      return std::unexpected(ctx.Err().value_or(platform::errors::New("context ended")));
  }
}

void SetKeyMap(KeyMap keys) {
  auto next = std::make_shared<const KeyMap>(std::move(keys));
  std::lock_guard lock(keyStore().mu);
  keyStore().keys = std::move(next);
  ++keyStore().generation;
}

Result<json::Value> getClaims(const Context& ctx, std::string_view jwt) {
  auto log = logger::CtxLog(ctx);
  auto claims = ParseAndVerifyJWT(
      jwt, [&](const std::string& kid) { return keyFor(ctx, kid); }, std::chrono::system_clock::now());
  if (!claims) {
    log.Errorf("Failed to parse the JWT token: %v", claims.error());
    return std::unexpected(authGeneral(ctx));
  }
  const json::Value* exp = claims->Find("exp");
  auto secs = exp && exp->GetNumber() ? exp->GetNumber()->Double() : Result<double>(0.0);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!secs || *secs == 0 || std::floor(now) > *secs) {
    log.Errorf("JWT token has expired.");
    return std::unexpected(unauthenticated(ctx));
  }
  return claims;
}

Result<std::shared_ptr<security::UserIdentity>> getIdentityFromClaims(const Context& ctx, const json::Value& claims) {
  auto log = logger::CtxLog(ctx);
  const json::Value* sub = claims.Find("sub");
  if (sub == nullptr || !sub->IsString()) {
    log.Errorf("Subject (sub) claim not found in JWT token payload.");
    return std::unexpected(unauthenticated(ctx));
  }
  const json::Value* groups = claims.Find("group_names");
  if (groups == nullptr || !groups->IsArray()) {
    log.Errorf("group_names claim is not found in JWT token payload.");
    return std::unexpected(unauthenticated(ctx));
  }
  std::vector<std::string> names;
  for (const auto& g : *groups->GetArray()) {
    if (!g.IsString()) {
      log.Errorf("group_name in group_names claim is not with string type.");
      return std::unexpected(unauthenticated(ctx));
    }
    names.push_back(*g.GetString());
  }
  const std::string& s = *sub->GetString();
  auto at = s.find('@');
  std::optional<std::string> domain;
  std::string user = s;
  if (at != std::string::npos) {
    user = s.substr(0, at);
    domain = s.substr(at + 1);
  }
  return std::make_shared<security::UserIdentity>(std::move(user), std::move(domain), std::move(names));
}

IdentityResult sessionAuthenticationHandler::Authenticate(core::SecurityContext& sc) {
  const std::string* scheme = stringProperty(sc, security::kSchemeIdKey);
  if (scheme == nullptr || *scheme != security::kSessionIdScheme) return std::shared_ptr<const security::UserIdentity>{};
  Context ctx = Context::Background();
  auto log = logger::CtxLog(ctx);
  bool present = false;
  const std::string* id = stringProperty(sc, security::kSessionIdKey, &present);
  if (!present) {
    log.Errorf("Session token missing from security context");
    return std::unexpected(unauthenticated(ctx));
  }
  if (id == nullptr) {
    log.Errorf("Session token is not a string.");
    return std::unexpected(unauthenticated(ctx));
  }
  auto store = GetSessionManager();
  std::optional<Session> s = store ? store->Get(ctx, *id) : std::nullopt;
  if (!s || !s->IsValid()) {
    log.Errorf("Session not found.");
    return std::unexpected(unauthenticated(ctx));
  }
  log.Debugf("Successfully validated session token.");
  return std::shared_ptr<const security::UserIdentity>(CopyIdentity(s->Identity));
}

IdentityResult samlAuthenticationHandler::Authenticate(core::SecurityContext& sc) {
  const std::string* scheme = stringProperty(sc, security::kSchemeIdKey);
  const std::string_view mine = hok_ ? security::kSamlHokTokenScheme : security::kSamlBearerTokenScheme;
  if (scheme == nullptr || *scheme != mine) return std::shared_ptr<const security::UserIdentity>{};
  Context ctx = logger::WithContext(Context::Background(), hok_ ? "hok-auth-handler" : "bearer-auth-handler");
  auto log = logger::CtxLog(ctx);
  // A holder-of-key token counts only with the request signature the endpoint's verifier checked.
  if (hok_ && !sc.authenticated) {
    log.Errorf("Holder-of-key request without a verified request signature");
    return std::unexpected(unauthenticated(ctx));
  }
  const std::string* token = stringProperty(sc, security::kSamlTokenKey);
  if (token == nullptr) {
    log.Errorf("Got unexpected value of SAML token property; %v", "<not a string>");
    return std::unexpected(unauthenticated(ctx, kNoSAMLTokenMsg));
  }
  if (!client_) return std::unexpected(platform::errors::New(std::string(pkg::swapt::kErrGeneralExchange)));
  ZT_TRY(std::string jwt, client_->IssueJWT(ctx, *token, kSwaptAudience));
  auto claims = getClaims(ctx, jwt);
  if (!claims) {
    log.Errorf("Failed to get claims from JWT: %v", claims.error());
    return std::unexpected(claims.error());
  }
  sc.token_claims = std::make_shared<const json::Value>(*claims);
  auto identity = getIdentityFromClaims(ctx, *claims);
  if (!identity) {
    log.Errorf("Failed to get identity from JWT token with error: %v", identity.error());
    return std::unexpected(identity.error());
  }
  sc.SetProperty(std::string(security::kSessionIdKey), jwt);
  return std::shared_ptr<const security::UserIdentity>(*identity);
}

std::vector<security::AuthenticationHandlerPtr> CreateAuthenticationHandlersWith(std::shared_ptr<pkg::swapt::Client> client) {
  return {std::make_shared<sessionAuthenticationHandler>(),
          std::make_shared<samlAuthenticationHandler>(client, true),
          std::make_shared<samlAuthenticationHandler>(client, false)};
}

Result<std::vector<security::AuthenticationHandlerPtr>> CreateAuthenticationHandlers() {
  ZT_TRY(auto client, pkg::swapt::NewClient(crvlib::helper::GetCrvPNID(), serviceconfig::GetServiceConfig().CRVPort,
                                            pkg::ssolib::FuncGetSolutionSigner("zeltor")));
  return CreateAuthenticationHandlersWith(std::move(client));
}

Result<security::AuthenticationFilterPtr> NewAuthenticationFilter(core::APIProviderPtr provider) {
  ZT_TRY(auto handlers, CreateAuthenticationHandlers());
  return security::NewAuthenticationFilter(std::move(handlers), std::move(provider), metadata::GetAPIMetadataPaths());
}

std::shared_ptr<const security::UserIdentity> GetIdentity(const Context& ctx, const core::ExecutionContextPtr& ec) {
  const core::SecurityContext* sc = ec ? ec->SecurityContext().get() : nullptr;
  if (sc == nullptr || !sc->identity) {
    logger::CtxLog(ctx).Errorf("Unexpected object stored as identity.");
    return nullptr;
  }
  return sc->identity;
}

Result<security::UserIdentity> Identity(const core::ExecutionContextPtr& ec) {
  const core::SecurityContext* sc = ec ? ec->SecurityContext().get() : nullptr;
  if (sc == nullptr || !sc->identity)
    return std::unexpected(locerrors::ToError(
        locerrors::NewSystemError(Context::Background(), platform::errors::New("unexpected user identity"))));
  return *sc->identity;
}

std::shared_ptr<security::UserIdentity> CopyIdentity(const security::UserIdentity& id) {
  return std::make_shared<security::UserIdentity>(id.UserName(), id.Domain(), id.Groups());
}

platform::sync::Setting<std::function<Result<std::string>(const Context&)>>& getMachineID() {
  static auto* s = new platform::sync::Setting<std::function<Result<std::string>(const Context&)>>(
      "auth.getMachineID", [](const Context& ctx) { return pkg::ssolib::GetMachineID(ctx); });
  return *s;
}

Status IsCORVELD(const Context& ctx, core::SecurityContext* sc) {
  if (sc == nullptr || !sc->identity)
    return std::unexpected(stderrors::ToError(*NewUnauthenticatedArgs(
        ctx, "corvel.zeltor.authentication.unauthenticated", {"Could not retrieve identity from context"})));
  auto machine = getMachineID().Get()(ctx);
  if (!machine)
    return std::unexpected(stderrors::ToError(*NewUnauthenticatedArgs(
        ctx, "corvel.zeltor.authentication.unauthenticated", {"Could not retrieve username from machine Id"})));
  const auto& id = *sc->identity;
  if (id.UserName() == "corveld-" + *machine && id.Domain() && *id.Domain() == pkg::ssolib::SystemDomainName().Get()) {
    sc->authorized = true;
    return {};
  }
  return std::unexpected(stderrors::ToError(*NewUnauthorizedArgs(ctx, "corvel.zeltor.authorization.unauthorized", {})));
}

}  // namespace zt::server::rellum::auth
