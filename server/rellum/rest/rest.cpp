#include "server/rellum/rest/rest.h"

#include <map>
#include <mutex>
#include <shared_mutex>


#include "platform/encoding/base64.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/random/random.h"
#include "platform/strings/strings.h"
#include "platform/url/hostport.h"
#include "platform/url/url.h"
#include "server/crvlib/client.h"
#include "server/crvlib/helper/pnid.h"
#include "server/logger/logger.h"
#include "server/pkg/crvrestlib/crvrestlib.h"
#include "server/pkg/ssolib/keys.h"
#include "server/pkg/ssolib/sso.h"
#include "server/serviceconfig/serviceconfig.h"
#include "trelkit-internal/rest/rest.h"
#include "trelkit/sts/internal/keys.h"

namespace zt::server::rellum::rest {

namespace errors = platform::errors;
namespace http = platform::http::client;
namespace stsin = trelkit::sts::internal;

namespace {

std::string b64NoFill(std::string_view s) {
  return platform::encoding::Base64EncodeNoFill({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

std::string param(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + std::string(value) + "\"";
}

struct Clients {
  platform::sync::RWMutex corveldLock{"rest.corveldRestClientLock"};
  RestClientPtr corveld;
  platform::sync::RWMutex permissionLock{"rest.permissionClientLock"};
  std::shared_ptr<pkg::auth::PermissionClient> permission;
};
Clients& clients() {
  static auto* c = new Clients;
  return *c;
}

}  // namespace

platform::sync::Setting<HOKSignerFn>& hokSignerFn() {
  static auto* s = new platform::sync::Setting<HOKSignerFn>(
      "rest.hokSignerFn", [](const Context& ctx, const std::string& store, const std::string& alias) {
        return pkg::ssolib::GetHOKSigner(ctx, store, alias, true);
      });
  return *s;
}

Result<RestClientPtr> GetRestClient(const Context& ctx, std::string store, std::string alias) {
  if (store.empty()) store = kExtensionSolutionUser;
  if (alias.empty()) alias = kExtensionSolutionUser;
  auto log = logger::CtxLog(ctx);
  auto persistent = std::dynamic_pointer_cast<crvlib::TrelxClient>(crvlib::PersistentCRVClient());
  if (!persistent || !persistent->Client())
    return errors::Failf("the persistent management-server client is not made");
  ZT_TRY(RestClientPtr client, trelkit::rellum::rest::NewClient(*persistent->Client()));
  auto signer = hokSignerFn().Get()(ctx, store, alias);
  if (!signer) {
    log.Errorf("failed to get signer: %v", signer.error());
    return std::unexpected(signer.error());
  }
  trelkit::sts::SignerPtr s = *signer;
  auto restSigner =
      pkg::ssolib::RESTSignerGetter([s](const Context&) { return Result<trelkit::sts::SignerPtr>(s); })(ctx);
  if (!restSigner) return std::unexpected(restSigner.error());
  if (auto st = client->Login(trelkit::rellum::rest::WithSigner(ctx, *restSigner), std::nullopt); !st) {
    log.Errorf("failed to login by Hok Signer: %v", st.error());
    return std::unexpected(st.error());
  }
  return client;
}

platform::sync::Setting<std::function<Result<RestClientPtr>(const Context&)>>& newExtensionClientFn() {
  static auto* s = new platform::sync::Setting<std::function<Result<RestClientPtr>(const Context&)>>(
      "rest.newExtensionClientFn", [](const Context& ctx) {
        return GetRestClient(ctx, std::string(kExtensionSolutionUser), std::string(kExtensionSolutionUser));
      });
  return *s;
}

platform::sync::Setting<std::function<Status(const Context&, const RestClientPtr&)>>& sessionCheckFn() {
  static auto* s = new platform::sync::Setting<std::function<Status(const Context&, const RestClientPtr&)>>(
      "rest.sessionCheckFn",
      [](const Context& ctx, const RestClientPtr& c) { return trelkit_internal::rest::Get(ctx, *c); });
  return *s;
}

Result<RestClientPtr> GetRestClientForCORVELDExtension(const Context& ctx) {
  auto log = logger::CtxLog(ctx);
  auto& c = clients();
  std::unique_lock lock(c.corveldLock);
  if (c.corveld) {
    log.Debugf("Rest client for idlang2 API calls exists, checking session validity");
    if (sessionCheckFn().Get()(ctx, c.corveld)) {
      log.Debugf("Rest client for idlang2 API calls is still valid.");
      return c.corveld;
    }
  }
  log.Debugf("Refreshing rest client for idlang2 API calls.");
  auto fresh = newExtensionClientFn().Get()(ctx);
  if (!fresh) {
    log.Errorf("failed to get rest client for idlang2 API calls: %v", fresh.error());
    return std::unexpected(fresh.error());
  }
  c.corveld = *fresh;
  return c.corveld;
}

const std::shared_ptr<crvlib::zones::CORVELDRest>& CORVELDExtRestClient() {
  static const std::shared_ptr<crvlib::zones::CORVELDRest> c = std::make_shared<corveldRestClientSingleton>();
  return c;
}

std::shared_ptr<pkg::auth::PermissionClient> GetPermissionClient(const Context& ctx) {
  auto log = logger::CtxLog(ctx);
  auto& c = clients();
  std::unique_lock lock(c.permissionLock);
  if (!c.permission) {
    log.Debugf("No exist permission client. Creating new one...");
    auto client = pkg::crvrestlib::NewSessionOrientedClient(
        crvlib::helper::GetCrvPNID(), serviceconfig::GetServiceConfig().CRVPort,
        pkg::ssolib::RESTSignerGetter(pkg::ssolib::FuncGetSolutionSigner("zeltor")));
    c.permission = std::make_shared<pkg::auth::PermissionClient>(std::move(client));
  } else {
    log.Debugf("Permission client already exists, reuse it.");
  }
  return c.permission;
}

void ResetClientsForTest() {
  auto& c = clients();
  {
    std::unique_lock lock(c.corveldLock);
    c.corveld.reset();
  }
  std::unique_lock lock(c.permissionLock);
  c.permission.reset();
}

std::string getCompressedBase64Token(std::string_view token) {
  return b64NoFill(stsin::Gzip(token));
}

std::string getNonce() {
  std::uint32_t r = 0;
  if (!platform::random::Fill(&r, sizeof r)) r = 0;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(ms) + ":" + std::to_string(r & 0x7fffffffu);
}

std::string getRequestPort(std::string_view url) {
  auto u = platform::url::Parse(url);
  if (u) {
    if (auto hp = platform::url::SplitHostPort(u->host)) return std::string(hp->port);
  }
  std::string scheme = u ? platform::strings::ToLower(u->scheme) : "";
  return scheme.empty() || scheme == "http" ? "80" : "443";
}

Result<std::vector<std::string>> signHeaders(const trelkit::sts::Signer& signer, std::string_view method,
                                             std::string_view url, std::string_view body,
                                             std::string_view nonce) {
  if (!signer.Certificate || !stsin::IsRSA(signer.Certificate->PrivateKey.get()))
    return errors::Failf("Error signing data. Err {}", "an RSA private key is required");
  ZT_TRY(auto u, platform::url::Parse(url));
  const std::string digest = stsin::SHA256(body);
  std::string host = platform::strings::ToLower(u.host);
  if (!host.starts_with("["))
    host = host.substr(0, host.find(':'));
  else
    host = host.substr(0, host.find(']') + 1);
  // The request URI as sent: the URL's text from the path on, without a fragment.
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  auto slash = rest.find_first_of("/?");
  std::string uri =
      slash == std::string_view::npos ? "/" : std::string(rest.substr(slash, rest.find('#') - slash));
  if (uri.starts_with("?")) uri = "/" + uri;
  const std::string text = std::string(nonce) + "\n" + std::string(method) + "\n" + uri + "\n" + host + "\n" +
                           getRequestPort(url) + "\n" + digest + "\n";
  auto sig = stsin::SignSHA256(signer.Certificate->PrivateKey.get(), text);
  if (!sig) return errors::Failf("Error signing data. Err {}", sig.error().Message());
  return authorizationHeaders(getCompressedBase64Token(signer.Token), nonce, b64NoFill(digest),
                              b64NoFill(*sig));
}

std::vector<std::string> authorizationHeaders(std::string_view token, std::string_view nonce,
                                              std::string_view bodyhash, std::string_view signature) {
  std::vector<std::string> headers;
  const std::size_t whole = token.size() / kTokenPieceLength;
  for (std::size_t i = 0; i < whole; ++i)
    headers.push_back((i == 0 ? "SIGN " : "") +
                      param("token", token.substr(i * kTokenPieceLength, kTokenPieceLength)));
  std::string last;
  if (token.size() > whole * kTokenPieceLength)
    last = param("token", token.substr(whole * kTokenPieceLength));
  last += ", " + param("nonce", nonce);
  last += ", " + param("bodyhash", bodyhash);
  last += ", " + param("signature_alg", "RSA-SHA256");
  last += ", " + param("signature", signature);
  headers.push_back(std::move(last));
  return headers;
}

Status AuthClient::setAuthHeader(http::Request& req) const {
  if (!UserName.empty()) {
    std::string cred = UserName + ":" + Passwd;
    req.headers.Set("Authorization",
                    "Basic " + platform::encoding::Base64Encode(
                                   {reinterpret_cast<const std::uint8_t*>(cred.data()), cred.size()}));
    return {};
  }
  Context ctx = logger::PutLoggerInContext(Context::Background());
  ZT_TRY(auto signer, hokSignerFn().Get()(ctx, Store, Alias));
  ZT_TRY(auto headers, signHeaders(*signer, req.method, req.url, req.body, getNonce()));
  for (auto& h : headers)
    req.headers.Add("Authorization", std::move(h));
  return {};
}

Result<http::Response> AuthClient::Do(http::Request req) const {
  ZT_CHECK(setAuthHeader(req));
  if (!Client) return errors::Failf("no HTTP client");
  return Client->Do(Context::Background(), req);
}

Result<http::Response> AuthClient::Get(std::string url) const {
  http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  return Do(std::move(req));
}

Result<http::Response> AuthClient::Post(std::string url, std::string contentType, std::string body) const {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.headers.Set("Content-Type", std::move(contentType));
  return Do(std::move(req));
}

Result<std::string> AuthClient::login(const std::string& loginURL) const {
  ZT_TRY(auto resp, Post(loginURL, "application/json", ""));
  if (resp.status < 200 || resp.status > 299)
    return errors::Failf("Session data request returned an error. Status code {}", resp.status);
  ZT_TRY(auto doc, platform::json::Parse(resp.body));
  if (!doc.IsObject()) return errors::Failf("Unexpected session data from rellum-endpoint");
  // The session data: a map of texts.
  std::map<std::string, std::string> data;
  ZT_CHECK(platform::json::Decode(doc, data));
  auto value = data.find("value");
  if (value == data.end())
    return errors::Failf("Unexpected session data from rellum-endpoint (no \"value\")");
  return value->second;
}

std::uint64_t hash(std::string_view user, std::string_view password, std::string_view store,
                   std::string_view alias) {
  // Each part is preceded by its length, so that ("a", "bc") and ("ab", "c") do not share a key
  // (one caller would get the other's session without its password being checked).
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (std::string_view part : {user, password, store, alias}) {
    std::uint64_t n = part.size();
    for (int i = 0; i < 8; ++i)
      mix(static_cast<unsigned char>(n >> (8 * i)));
    for (unsigned char c : part)
      mix(c);
  }
  return h;
}

rellumSessionsManager& rellumSessions() {
  static auto* m = new rellumSessionsManager;
  return *m;
}

Result<std::string> rellumSessionsManager::Get(const Context& ctx, const std::string& user,
                                               const std::string& password, const std::string& store,
                                               const std::string& alias, const std::string& previous) {
  auto log = logger::CtxLog(ctx);
  const std::uint64_t key = hash(user, password, store, alias);
  if (previous.empty()) {
    std::shared_lock lock(mu_);
    if (auto it = sessions_.find(key); it != sessions_.end() && !it->second.empty()) {
      log.Debugf("Got RELLUM session from cache");
      return it->second;
    }
  }
  std::unique_lock lock(mu_);
  std::string cached;
  if (auto it = sessions_.find(key); it != sessions_.end()) cached = it->second;
  if (!cached.empty() && cached != previous) return cached;  // another task renewed it
  http::Options opts = ClientOptions;
  opts.timeout = std::chrono::seconds(60);
  ZT_TRY(auto client, http::Client::Create(opts));
  AuthClient ac{std::make_shared<http::Client>(std::move(client)), user, password, store, alias};
  auto id = ac.login(LoginURL);
  if (!id) {
    log.Errorf("Failed to create RELLUM session: %v", id.error());
    return std::unexpected(id.error());
  }
  sessions_[key] = *id;
  log.Debugf("Updated RELLUM session");
  return *id;
}

}  // namespace zt::server::rellum::rest
