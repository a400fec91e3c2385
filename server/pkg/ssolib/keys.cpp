#include "server/pkg/ssolib/keys.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/http/common/escape.h"
#include "platform/json/reader.h"
#include "platform/strings/strings.h"
#include "platform/url/url.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/sso.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::server::pkg::ssolib {

namespace hc = ::zt::platform::http::client;
namespace errors = ::zt::platform::errors;

namespace {

constexpr std::chrono::seconds kOIDCTimeout{30};

struct ClientHolder {
  std::mutex mu;  // the run-once gate
  std::shared_ptr<crvrestlib::SessionOrientedClient> client;
};
ClientHolder& clientHolder() {
  static auto* h = new ClientHolder;
  return *h;
}

// One kept value behind its own lock, held across the fetch.
template <class T>
struct Cache {
  std::mutex mu;
  std::optional<T> value;
};
Cache<std::map<std::string, std::vector<std::string>>>& trustedRootChains() {
  static auto* c = new Cache<std::map<std::string, std::vector<std::string>>>;
  return *c;
}
Cache<std::string>& rootCAData() {
  static auto* c = new Cache<std::string>;
  return *c;
}
Cache<std::string>& revpxTLSData() {
  static auto* c = new Cache<std::string>;
  return *c;
}
Cache<crypto::X509Certificate>& rootCACertificate() {
  static auto* c = new Cache<crypto::X509Certificate>;
  return *c;
}

zt::Error authenticationError(const Context& ctx) {
  return locerrors::ToError(
      std::make_shared<locerrors::baseError>(locerrors::newBaseError(ctx, kAuthenticationGeneralMsg)));
}

// The member of an object whose name equals key without regard to case.
const json::Value* findFold(const json::Value& v, std::string_view key) {
  const json::Value::Object* o = v.GetObject();
  if (o == nullptr) return nullptr;
  for (const auto& [name, value] : *o) {
    if (platform::strings::EqualFold(name, key)) return &value;
  }
  return nullptr;
}

Status stringMember(const json::Value& v, std::string_view key, std::string& out) {
  const json::Value* m = v.Find(key);
  if (m == nullptr || m->IsNull()) return {};
  if (const std::string* s = m->GetString()) {
    out = *s;
    return {};
  }
  return errors::Failf("json: cannot unmarshal {} into field \"{}\" of type string",
                       json::KindName(m->kind()), key);
}

Status stringList(const json::Value* m, std::string_view key, std::vector<std::string>& out) {
  const json::Value::Array* a = m->GetArray();
  if (a == nullptr)
    return errors::Failf("json: cannot unmarshal {} into field \"{}\" of type []string",
                         json::KindName(m->kind()), key);
  for (const json::Value& e : *a) {
    const std::string* s = e.GetString();
    if (s == nullptr)
      return errors::Failf("json: cannot unmarshal {} into field \"{}\" of type string",
                           json::KindName(e.kind()), key);
    out.push_back(*s);
  }
  return {};
}

Result<hc::Client> oidcHTTPClient() {
  hc::Options o;
  o.tls = oidcTLSOptions().Get();
  o.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kOIDCTimeout);
  return hc::Client::Create(std::move(o));
}

Status restGet(const Context& ctx, std::string_view path, json::Value& out) {
  ZT_TRY(std::shared_ptr<crvrestlib::SessionOrientedClient> c, client());
  return c->Do(ctx, "GET", path, "", nullptr, &out);
}

}  // namespace

// ---- The REST endpoint ----

namespace {

// A token service signer as the REST layer's signer.
class restSigner final : public trelkit::rellum::rest::Signer {
 public:
  explicit restSigner(trelkit::sts::SignerPtr s) : s_(std::move(s)) {}
  Status SignRequest(trelkit::rellum::rest::HTTPRequest& req) override { return s_->SignRequest(req); }

 private:
  trelkit::sts::SignerPtr s_;
};

}  // namespace

crvrestlib::GetSignerFunc RESTSignerGetter(
    std::function<Result<trelkit::sts::SignerPtr>(const Context&)> get) {
  return [get = std::move(get)](const Context& ctx) -> Result<std::shared_ptr<crvrestlib::Signer>> {
    if (!get) return errors::Failf("no signer getter for the REST session");
    ZT_TRY(trelkit::sts::SignerPtr signer, get(ctx));
    return std::make_shared<restSigner>(std::move(signer));
  };
}

platform::sync::Setting<crvrestlib::GetSignerFunc>& solutionSignerGetter() {
  static auto* s = new platform::sync::Setting<crvrestlib::GetSignerFunc>(
      "ssolib.fnGetSigner", RESTSignerGetter(FuncGetSolutionSigner(std::string(KEYHOLDStore))));
  return *s;
}

Result<std::shared_ptr<crvrestlib::SessionOrientedClient>> client() {
  ClientHolder& h = clientHolder();
  std::lock_guard l(h.mu);
  if (h.client) return h.client;
  ManagementEndpoint e = GetManagementEndpoint();
  if (e.Host.empty()) return errors::Failf("the management server's REST endpoint is not set");
  // The getter is read at each login, so that one set after the client was made still counts.
  h.client = crvrestlib::NewSessionOrientedClient(
      e.Host, e.Port, [](const Context& ctx) -> Result<std::shared_ptr<crvrestlib::Signer>> {
        crvrestlib::GetSignerFunc g = solutionSignerGetter().Get();
        if (!g) return errors::Failf("no signer getter for solution user {}", KEYHOLDStore);
        return g(ctx);
      });
  if (!h.client) return errors::Failf("cannot make the management server's REST client");
  return h.client;
}

// ---- OpenID Connect ----

platform::sync::Setting<hc::TlsOptions>& oidcTLSOptions() {
  static auto* s = new platform::sync::Setting<hc::TlsOptions>("ssolib.oidcTLSOptions");
  return *s;
}

Result<WellKnownConfig> readCRVOIDCConfiguration(std::string_view body) {
  ZT_TRY(json::Value v, json::Parse(body));
  if (!v.IsObject())
    return errors::Failf("json: cannot unmarshal {} into the OIDC configuration", json::KindName(v.kind()));
  WellKnownConfig c;
  ZT_CHECK(json::Decode(v, c));
  return c;
}

Result<std::pair<std::string, std::string>> GetCRVOIDCConfiguration(std::string_view pnid, int port) {
  const auto log = server::logger::StdLog();
  const Context ctx = Context::Background();
  hc::Request req;
  // An IPv6 address is put in brackets.
  req.url = (pnid.find(':') != std::string_view::npos ? fmt::format("https://[{}]:{}", pnid, port)
                                                      : fmt::format("https://{}:{}", pnid, port)) +
            std::string(kOIDCConfigurationPath);
  auto http = oidcHTTPClient();
  if (!http) {
    log.Errorf("Unable to create request to get OIDC configuration: %+v", http.error());
    return errors::Fail(http.error());
  }
  auto res = http->Do(ctx, req);
  if (!res) {
    log.Errorf("Failed to make request to get CRV OIDC configuration: %+v", res.error());
    return errors::Fail(res.error());
  }
  // Only a document the server answered with 200 is taken.
  if (res->status != 200) {
    auto err = errors::New(fmt::format("OIDC configuration request answered status {}", res->status));
    log.Errorf("Unable to parse CRV OIDC configuration: %+v", err);
    return errors::Fail(err);
  }
  auto c = readCRVOIDCConfiguration(res->body);
  if (!c) {
    log.Errorf("Unable to parse CRV OIDC configuration: %+v", c.error());
    return errors::Fail(c.error());
  }
  // The keys must come over TLS.
  auto u = platform::url::Parse(c->JwksUri);
  if (!u || u->scheme != "https" || u->host.empty()) {
    auto err = errors::New(fmt::format("OIDC configuration names no https jwks_uri: \"{}\"", c->JwksUri));
    log.Errorf("Unable to parse CRV OIDC configuration: %+v", err);
    return errors::Fail(err);
  }
  return std::pair{c->IssuerURL, c->JwksUri};
}

Result<std::vector<JSONWebKeys>> GetJWKS(const Context& ctx, std::string_view pnid, int port) {
  const auto log = server::logger::CtxLog(ctx);
  auto conf = GetCRVOIDCConfiguration(pnid, port);
  if (!conf) {
    log.Errorf("Failed to to get the CRV OIDC Configuration: %v", conf.error());
    return errors::Fail(authenticationError(ctx));
  }
  hc::Request req;
  req.url = conf->second;
  auto http = oidcHTTPClient();
  if (!http) {
    log.Errorf("Failed to create new request to get the certificate: %v", http.error());
    return errors::Fail(authenticationError(ctx));
  }
  ZT_TRY(hc::Response res, http->Do(Context::Background(), req));
  if (res.status != 200) {
    return errors::Failf("key set request {} answered status {}",
                         platform::url::StripUserInfoAndQuery(conf->second), res.status);
  }
  ZT_TRY(Jwks set, json::DecodeText<Jwks>(res.body));
  return set.Keys;
}

Result<std::map<std::string, crypto::RSAPublicKey>> GetPublicKeys(const Context& ctx,
                                                                  const std::vector<JSONWebKeys>& keys) {
  const auto log = server::logger::CtxLog(ctx);
  std::map<std::string, crypto::RSAPublicKey> out;
  for (const JSONWebKeys& k : keys) {
    if (k.N.empty()) {
      log.Errorf("Got empty Public Key from jwks.");
      return errors::Fail(authenticationError(ctx));
    }
    if (k.Kid.empty()) {
      log.Errorf("Got empty Key Id (kid) from jwks.");
      return errors::Fail(authenticationError(ctx));
    }
    if (k.Kty != "RSA") {
      log.Errorf("Got invalid Key type: %s", k.Kty);
      return errors::Fail(authenticationError(ctx));
    }
    auto n = platform::encoding::Base64URLDecodeNoFill(k.N);
    if (!n) {
      log.Errorf("Failed to base64 decode n: %v", n.error());
      return errors::Fail(authenticationError(ctx));
    }
    if (k.E != "AQAB" && k.E != "AAEAAQ") {
      log.Warnf("Failed to decode e: %s", k.E);
      return errors::Fail(authenticationError(ctx));
    }
    auto key = crypto::RSAPublicKey::FromModulus(
        std::string_view(reinterpret_cast<const char*>(n->data()), n->size()), 65537);
    if (!key) {
      log.Errorf("Failed to base64 decode n: %v", key.error());
      return errors::Fail(authenticationError(ctx));
    }
    out.insert_or_assign(k.Kid, std::move(*key));
  }
  return out;
}

// ---- Trusted roots and certificates ----

namespace {

Result<std::vector<std::string>> listTrustedRootChains(const Context& ctx) {
  json::Value reply;
  if (auto st = restGet(ctx, kTrustedRootChainsPath, reply); !st) {
    server::logger::CtxLog(ctx).Errorf("Failed to list trusted root chains: %v", st.error());
    return errors::Fail(st.error());
  }
  std::vector<std::string> aliases;
  const json::Value* value = reply.Find("value");
  const json::Value::Array* items = value != nullptr ? value->GetArray() : nullptr;
  if (items == nullptr) return aliases;
  for (const json::Value& item : *items) {
    const json::Value* chain = findFold(item, "chain");
    if (chain != nullptr && chain->GetString() != nullptr) aliases.push_back(*chain->GetString());
  }
  return aliases;
}

Result<std::vector<std::string>> fetchTrustedRootChain(const Context& ctx, const std::string& alias,
                                                       const std::string& host) {
  const auto log = server::logger::CtxLog(ctx);
  log.Debugf("Getting trusted root chain %s from %s", alias, host);
  // The alias comes from the server: it may name one path segment and nothing else.
  ZT_CHECK(trelkit::rellum::rest::CheckSegment(alias));
  json::Value reply;
  if (auto st =
          restGet(ctx, std::string(kTrustedRootChainsPath) + "/" + platform::http::PathEscape(alias), reply);
      !st) {
    log.Errorf("Failed to get trusted root chain for %s: %v", alias, st.error());
    return errors::Fail(st.error());
  }
  log.Debugf("Trusted root chain: %+v", json::Encode(reply));
  std::vector<std::string> certs;
  const json::Value* value = reply.Find("value");
  const json::Value* outer = value != nullptr ? value->Find("cert_chain") : nullptr;
  const json::Value* inner = outer != nullptr ? outer->Find("cert_chain") : nullptr;
  if (inner != nullptr && !inner->IsNull()) {
    std::vector<std::string> raw;
    ZT_CHECK(stringList(inner, "cert_chain", raw));
    for (const std::string& pem : raw)
      certs.push_back(NormalizePem(pem));
  }
  return certs;
}

Result<std::map<std::string, std::vector<std::string>>> fetchTrustedRootChains(const Context& ctx,
                                                                               const std::string& host) {
  ZT_TRY(std::vector<std::string> aliases, listTrustedRootChains(ctx));
  std::map<std::string, std::vector<std::string>> chains;
  for (const std::string& alias : aliases) {
    auto chain = fetchTrustedRootChain(ctx, alias, host);
    if (!chain) {
      server::logger::CtxLog(ctx).Errorf("Failed to retrieve trusted root chain %s: %v", alias,
                                         chain.error());
      return errors::Fail(chain.error());
    }
    chains[alias] = std::move(*chain);
  }
  return chains;
}

// The "value" text of a reply (the member name matched without regard to case).
Result<std::string> valueText(const json::Value& reply) {
  const json::Value* v = findFold(reply, "value");
  if (v == nullptr || v->IsNull()) return std::string();
  if (const std::string* s = v->GetString()) return *s;
  return errors::Failf("json: cannot unmarshal {} into field \"value\" of type string",
                       json::KindName(v->kind()));
}

Result<std::string> fetchRootCACertificate(const Context& ctx) {
  json::Value reply;
  auto st = restGet(ctx, kRootCAPath, reply);
  Result<std::string> pem = st ? valueText(reply) : Result<std::string>(errors::Fail(st.error()));
  if (!pem) server::logger::CtxLog(ctx).Errorf("Failed to obtain root CA certificate: %v", pem.error());
  return pem;
}

Result<std::string> fetchREVPXCertificate(const Context& ctx) {
  json::Value reply;
  auto st = restGet(ctx, kREVPXTLSPath, reply);
  Result<std::string> pem = std::string();
  if (!st) {
    pem = errors::Fail(st.error());
  } else if (const json::Value* v = reply.Find("value"); v != nullptr && v->IsObject()) {
    std::string cert;
    if (auto got = stringMember(*v, "cert", cert); got) {
      pem = std::move(cert);
    } else {
      pem = errors::Fail(got.error());
    }
  }
  if (!pem) server::logger::CtxLog(ctx).Errorf("Failed to obtain REVPX TLS certificate: %v", pem.error());
  return pem;
}

}  // namespace

Result<std::map<std::string, std::vector<std::string>>> GetTrustedRootChains(const Context& ctx) {
  auto& c = trustedRootChains();
  std::lock_guard l(c.mu);
  if (c.value) return *c.value;
  auto chains = fetchTrustedRootChains(ctx, GetManagementEndpoint().Host);
  if (!chains) {
    server::logger::CtxLog(ctx).Errorf("Failed to fetch trusted root certificate chains: %v", chains.error());
    return errors::Fail(chains.error());
  }
  c.value = *chains;
  return chains;
}

Result<std::string> GetCRVTrustBundle(const Context& ctx) {
  ZT_TRY(auto chains, GetTrustedRootChains(ctx));
  std::string bundle;
  for (const auto& [alias, certs] : chains) {
    for (const std::string& cert : certs) {
      bundle += cert;
      bundle += '\n';
    }
  }
  return bundle;
}

namespace {

// The kept PEM of c, or fetch's normalised answer kept from now on; an empty answer fails with
// empty and is not kept.
Result<std::string> keptPem(const Context& ctx, Cache<std::string>& c,
                            Result<std::string> (*fetch)(const Context&), std::string_view failure,
                            std::string_view empty) {
  std::lock_guard l(c.mu);
  if (c.value && !c.value->empty()) return *c.value;
  auto pem = fetch(ctx);
  if (!pem) {
    server::logger::CtxLog(ctx).Errorf("%s: %v", failure, pem.error());
    return errors::Fail(pem.error());
  }
  if (pem->empty()) return errors::Fail(errors::New(std::string(empty)));
  c.value = NormalizePem(*pem);
  return *c.value;
}

}  // namespace

Result<std::string> GetRootCACertificate(const Context& ctx) {
  return keptPem(ctx, rootCAData(), fetchRootCACertificate, "Failed to obtain QUILCA root certificate",
                 "no QUILCA CA certs found");
}

platform::sync::Setting<std::function<Result<std::string>(const Context&)>>& getRootCACertificateFunc() {
  static auto* s = new platform::sync::Setting<std::function<Result<std::string>(const Context&)>>(
      "ssolib.getRootCACertificateFunc", GetRootCACertificate);
  return *s;
}

Result<crypto::X509Certificate> GetCachedRootCACertificate(const Context& ctx) {
  auto& c = rootCACertificate();
  std::lock_guard l(c.mu);
  if (c.value) return *c.value;
  ZT_TRY(std::string pem, getRootCACertificateFunc().Get()(ctx));
  ZT_TRY(crypto::X509Certificate cert, crypto::PemToCertificate(pem));
  c.value = cert;
  return cert;
}

Result<std::string> GetREVPXCertificate(const Context& ctx) {
  return keptPem(ctx, revpxTLSData(), fetchREVPXCertificate, "Failed to obtain REVPX TLS certificate",
                 "no REVPX certs found");
}

void ResetKeysForTest() {
  {
    std::lock_guard l(trustedRootChains().mu);
    trustedRootChains().value.reset();
  }
  {
    std::lock_guard l(rootCAData().mu);
    rootCAData().value.reset();
  }
  {
    std::lock_guard l(revpxTLSData().mu);
    revpxTLSData().value.reset();
  }
  {
    std::lock_guard l(rootCACertificate().mu);
    rootCACertificate().value.reset();
  }
  std::lock_guard l(clientHolder().mu);
  clientHolder().client.reset();
}

}  // namespace zt::server::pkg::ssolib
