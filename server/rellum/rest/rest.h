// Ready REST clients of the management server for the other subsystems:
//   - the shared client of the REST library logged in as the extension solution user
//     "corveld-extension" with a holder-of-key token (CORVELDExtRestClient()), its session asked
//     about before each hand-out and logged in afresh when it no longer answers;
//   - the process-wide global-permission client (GetPermissionClient), over a session-oriented
//     client of its own signed as the solution user "zeltor";
//   - AuthClient: an HTTP client that logs in to the management server's local API endpoint with a
//     signed ("SIGN") or basic login, and rellumSessions, the cache of the session ids it returns.
// The service-account client getter lives with the service accounts (server/ssolib).
// Session ids, tokens and passwords are never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"
#include "platform/sync/mutex.h"
#include "platform/sync/setting.h"
#include "server/crvlib/zones/zones.h"
#include "server/pkg/auth/auth.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/sts/signer.h"

namespace zt::server::rellum::rest {

using platform::context::Context;
using RestClientPtr = trelkit::rellum::rest::ClientPtr;

inline constexpr std::string_view kExtensionSolutionUser = "corveld-extension";
inline constexpr std::string_view kLocalSessionURL = "http://localhost:12346/rest/com/brannix/omnex/session";
// Pieces of the token in the "SIGN" headers.
inline constexpr std::size_t kTokenPieceLength = 4064;

// A logged-in client for the certificate-store entry (store, alias); "" means "corveld-extension".
Result<RestClientPtr> GetRestClient(const Context& ctx, std::string store, std::string alias);
// The shared extension client: a kept client whose session still answers, else a new login.
Result<RestClientPtr> GetRestClientForCORVELDExtension(const Context& ctx);

class corveldRestClientSingleton final : public crvlib::zones::CORVELDRest {
 public:
  Result<RestClientPtr> GetRestClientForCORVELDExtension(const Context& ctx) override {
    return rest::GetRestClientForCORVELDExtension(ctx);
  }
};
// The process-wide holder the API implementations keep.
const std::shared_ptr<crvlib::zones::CORVELDRest>& CORVELDExtRestClient();

// Replaceable steps of the extension client (tests): the login of a new client, and the question
// whether a kept client's session still answers.
platform::sync::Setting<std::function<Result<RestClientPtr>(const Context&)>>& newExtensionClientFn();
platform::sync::Setting<std::function<Status(const Context&, const RestClientPtr&)>>& sessionCheckFn();
// Tests: forgets the kept extension and permission clients.
void ResetClientsForTest();

// The process-wide permission client, made on first use.
std::shared_ptr<pkg::auth::PermissionClient> GetPermissionClient(const Context& ctx);

// The source of the holder-of-key signer of a signed login (ssolib::GetHOKSigner with forced
// renewal by default).
using HOKSignerFn = std::function<Result<trelkit::sts::SignerPtr>(const Context&, const std::string& store,
                                                                    const std::string& alias)>;
platform::sync::Setting<HOKSignerFn>& hokSignerFn();

// The gzip of the token in standard base64 without fill.
std::string getCompressedBase64Token(std::string_view token);
// "<milliseconds>:<random 31-bit number>", the number from the cryptographic generator.
std::string getNonce();
// The URL's port, else "80" for an empty or "http" scheme, else "443".
std::string getRequestPort(std::string_view url);
// The "Authorization" header values of a signed request (pieces of the token, then the last one
// with nonce, bodyhash, signature_alg and signature).
Result<std::vector<std::string>> signHeaders(const trelkit::sts::Signer& signer, std::string_view method,
                                             std::string_view url, std::string_view body, std::string_view nonce);

// The same from the parts: whole pieces of kTokenPieceLength characters each in a header of its
// own (the first beginning "SIGN "), then the last header with the rest of the token (when any) and
// the four parameters, each after ", ".
std::vector<std::string> authorizationHeaders(std::string_view token, std::string_view nonce, std::string_view bodyhash,
                                              std::string_view signature);

class AuthClient {
 public:
  std::shared_ptr<platform::http::client::Client> Client;
  std::string UserName;
  std::string Passwd;  // a secret
  std::string Store;
  std::string Alias;

  Result<platform::http::client::Response> Do(platform::http::client::Request req) const;
  Result<platform::http::client::Response> Get(std::string url) const;
  Result<platform::http::client::Response> Post(std::string url, std::string contentType, std::string body) const;
  // The session id of a login at the local API endpoint (loginURL, by default kLocalSessionURL).
  Result<std::string> login(const std::string& loginURL = std::string(kLocalSessionURL)) const;

 private:
  Status setAuthHeader(platform::http::client::Request& req) const;
};

class rellumSessionsManager {
 public:
  // The cached session id of the credentials, or a new login when none is cached or the cached one
  // is the previous id the caller reports as refused.
  Result<std::string> Get(const Context& ctx, const std::string& user, const std::string& password,
                          const std::string& store, const std::string& alias, const std::string& previous);
  // Where logins go and how their HTTP client is made (tests).
  std::string LoginURL = std::string(kLocalSessionURL);
  platform::http::client::Options ClientOptions{};

 private:
  mutable platform::sync::RWMutex mu_{"rest.rellumSessions"};
  std::map<std::uint64_t, std::string> sessions_;
};
rellumSessionsManager& rellumSessions();

// 64-bit FNV-1a over the four texts one after the other, each preceded by its length (8 bytes).
std::uint64_t hash(std::string_view user, std::string_view password, std::string_view store, std::string_view alias);

}  // namespace zt::server::rellum::rest
