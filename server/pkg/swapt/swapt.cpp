#include "server/pkg/swapt/swapt.h"

#include <algorithm>
#include <cmath>

#include "platform/encoding/base64.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "platform/url/url.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "trelkit/trel25/soap/client.h"

namespace zt::server::pkg::swapt {

namespace errors = ::zt::platform::errors;
namespace soap = ::zt::trelkit::trel25::soap;
namespace encoding = ::zt::platform::encoding;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The exchange request {"spec": {...}}; the subject token is a secret.
struct exchangeSpec {
  std::string Audience;
  std::string GrantType;
  std::string RequestedTokenType;
  std::string SubjectToken;
  std::string SubjectTokenType;
  static constexpr auto JSONFields() {
    return json::Fields("swapt.exchangeSpec", json::Field("audience", &exchangeSpec::Audience),
                        json::Field("grant_type", &exchangeSpec::GrantType),
                        json::Field("requested_token_type", &exchangeSpec::RequestedTokenType),
                        json::Field("subject_token", &exchangeSpec::SubjectToken, json::kSecret),
                        json::Field("subject_token_type", &exchangeSpec::SubjectTokenType));
  }
};

struct exchangeRequest {
  exchangeSpec Spec;
  static constexpr auto JSONFields() {
    return json::Fields("swapt.exchangeRequest", json::Field("spec", &exchangeRequest::Spec));
  }
};

}  // namespace

Result<std::string> Client::IssueJWT(const Context& ctx, std::string_view samlToken,
                                     std::string_view audience) {
  const auto log = server::logger::CtxLog(ctx);
  const exchangeRequest request{exchangeSpec{
      std::string(audience), std::string(kGrantTypeTokenExchange), std::string(kTokenTypeIDToken),
      encoding::Base64Encode(bytes(samlToken)), std::string(kTokenTypeSAML2)}};
  ZT_TRY(json::Value body, json::EncodeValue(request));

  json::Value res;
  if (Status st = Do(ctx, "POST", kTokenExchangePath, "", &body, &res); !st) {
    log.Errorf("SWAPT token exchange failed; audience: %s, err: %v", audience, st.error());
    const crvrestlib::ErrHTTPFailure* f = crvrestlib::AsHTTPFailure(st.error());
    if (f != nullptr && f->Code == 500) return errors::Fail(errors::New(std::string(kErrTokenNotExchanged)));
    return errors::Fail(errors::New(std::string(kErrGeneralExchange)));
  }
  static const json::Value kNone;
  const json::Value* found = res.Find("value");
  const json::Value& value = found != nullptr ? *found : kNone;
  const json::Value* token = value.Find("access_token");
  if (token == nullptr || !token->IsString()) {
    // The answer's other members may be tokens too: only their names are logged.
    std::vector<std::string> names;
    if (const json::Value::Object* o = value.GetObject()) {
      for (const auto& [name, v] : *o)
        names.push_back(name);
    }
    log.Errorf("SWAPT response is missing string entry 'access_token'; res: %v", names);
    return errors::Fail(errors::New(std::string(kErrGeneralExchange)));
  }
  return *token->GetString();
}

Result<std::shared_ptr<Client>> NewClient(std::string_view host, int port, SignerGetter getter) {
  std::string h(host);
  if (h.find(':') != std::string::npos && !h.starts_with('[')) h = "[" + h + "]";
  ZT_TRY(platform::url::URL u, platform::url::Parse("https://" + h + ":" + std::to_string(port) + "/sdk"));
  soap::ClientPtr sc = soap::NewClient(u, /*insecure=*/false);
  if (std::string cas = ssolib::sideServiceRootCAs().Get(); !cas.empty()) ZT_CHECK(sc->SetRootCAs(cas));
  return std::make_shared<Client>(std::move(sc), ssolib::RESTSignerGetter(std::move(getter)));
}

// ---- The authorization setter ----

JWTAuthorizationSetter::JWTAuthorizationSetter(GetSAMLTokenFunc fnGetSAMLToken,
                                               std::shared_ptr<Client> swaptClient, std::string swaptAudience)
    : fnGetSAMLToken_(std::move(fnGetSAMLToken)),
      swaptClient_(std::move(swaptClient)),
      swaptAudience_(std::move(swaptAudience)) {}

std::shared_ptr<JWTAuthorizationSetter> NewJWTAuthorizationSetter(GetSAMLTokenFunc fnGetSAMLToken,
                                                                  std::shared_ptr<Client> swaptClient,
                                                                  std::string swaptAudience) {
  return std::make_shared<JWTAuthorizationSetter>(std::move(fnGetSAMLToken), std::move(swaptClient),
                                                  std::move(swaptAudience));
}

std::optional<std::string> JWTAuthorizationSetter::getCachedJWT() {
  std::lock_guard l(muLock_);
  if (!jwtStr_.empty() && Clock->Now() + kJWTExpiryMargin < jwtExp_) return jwtStr_;
  return std::nullopt;
}

Result<std::string> JWTAuthorizationSetter::getNewJWT(const Context& ctx) {
  const auto log = server::logger::CtxLog(ctx);
  auto saml = fnGetSAMLToken_(ctx);
  if (!saml) {
    log.Errorf("Authorization setter failed to get SAML token; err: %v", saml.error());
    return errors::Fail(saml.error());
  }
  auto jwt = swaptClient_->IssueJWT(ctx, *saml, swaptAudience_);
  if (!jwt) {
    log.Errorf("Authorization setter failed to request JWT; err: %v", jwt.error());
    return errors::Fail(jwt.error());
  }
  return std::move(*jwt);
}

Result<std::string> JWTAuthorizationSetter::updateCachedJWT(std::string jwt) {
  ZT_TRY(platform::timex::SysTime exp, jwtExpiry(jwt));
  std::lock_guard l(muLock_);
  if (jwtStr_.empty() || jwtExp_ < exp) {
    jwtStr_ = std::move(jwt);
    jwtExp_ = exp;
  }
  return jwtStr_;
}

Status JWTAuthorizationSetter::SetRequestAuthorization(const Context& ctx,
                                                       platform::http::client::Request& req) {
  std::optional<std::string> jwt = getCachedJWT();
  if (!jwt) {
    ZT_TRY(std::string fresh, getNewJWT(ctx));
    ZT_TRY(jwt, updateCachedJWT(std::move(fresh)));
  }
  req.headers.Set("Authorization", "Bearer " + *jwt);
  return {};
}

Result<platform::timex::SysTime> jwtExpiry(std::string_view jwt) {
  const auto first = jwt.find('.');
  const auto second = first == std::string_view::npos ? first : jwt.find('.', first + 1);
  if (second == std::string_view::npos) return errors::Failf("swapt: the token is not a JWT");
  std::string payload(jwt.substr(first + 1, second - first - 1));
  while (payload.size() % 4 != 0)
    payload.push_back('=');
  auto decoded = encoding::Base64URLDecode(payload);
  if (!decoded) return errors::Failf("swapt: the token is not a JWT");
  auto claims =
      json::Parse(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  if (!claims || !claims->IsObject()) return errors::Failf("swapt: the token is not a JWT");
  const json::Value* exp = claims->Find("exp");
  std::optional<double> seconds;
  if (exp != nullptr && exp->IsNumber()) {
    if (auto d = exp->GetNumber()->Double(); d && std::isfinite(*d)) seconds = *d;
  }
  if (!seconds) {
    return errors::Fail(
        errors::New("JWT doesn't have claim 'exp' of type 'float64'; claims: " + json::Encode(*claims)));
  }
  // Far beyond any real expiry; kept in the range of the time type.
  constexpr double kLimit = 1e11;
  const double whole = std::trunc(std::clamp(*seconds, -kLimit, kLimit));
  return platform::timex::SysTime(std::chrono::seconds(static_cast<std::int64_t>(whole)));
}

}  // namespace zt::server::pkg::swapt
