// Who is calling the management API: the three authentication handlers of the API front's
// authentication filter (a session id of the session store; a SAML holder-of-key or bearer token
// exchanged for a JWT at the management server's token exchange and verified with the keys it
// publishes), the process-wide map of those keys, and the identity helpers of the API
// implementations.
//
//   ZT_TRY(auto keys, RefreshKeyMap(ctx));  SetKeyMap(keys);      // start-up, before serving
//   ZT_TRY(auto filter, NewAuthenticationFilter(authzFilter));    // the main endpoint's chain
//
// A holder-of-key call is accepted only when the endpoint's verifier checked its request signature
// (the security context's typed `authenticated` mark). JWTs need an allowed RSA algorithm and a
// string "kid"; a kid the map lacks reads the key set once, and callers that waited for that read
// use its result instead of reading again. Tokens, JWTs and session ids reach no log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/json/value.h"
#include "platform/sync/setting.h"
#include "rellumrt/security/authn_filter.h"
#include "server/crypto/certs.h"
#include "server/rellum/auth/session.h"

namespace zt::server::pkg::swapt {
class Client;
}

namespace zt::server::rellum::auth {

namespace json = ::zt::platform::json;
namespace security = ::zt::rellumrt::security;

inline constexpr std::string_view kSwaptAudience = "brannix-swapt:rellum";
inline constexpr std::string_view kJWKSOperation = "refresh the JSON Web Key Set in store";
inline constexpr std::string_view kAuthGeneralMsg = "corvel.zeltor.authentication.general";
inline constexpr std::string_view kNoSAMLTokenMsg = "corvel.zeltor.authentication.noSAMLToken";
inline constexpr std::string_view kRequestAuthorized = "REQUEST_AUTHORIZED";

using KeyMap = std::map<std::string, crypto::RSAPublicKey>;
using KeySource = std::function<Result<KeyMap>(const Context&)>;

// Where the keys come from: by default the management server's key set (GetJWKS and
// GetPublicKeys for the PNID and the configured CRVPort). Tests replace it.
platform::sync::Setting<KeySource>& keySource();
// The pause between two failed reads (2 s).
platform::sync::Setting<std::chrono::nanoseconds>& keyMapRetryInterval();

// Reads the key set, retrying after each failure until it is read; fails only when ctx ends.
Result<KeyMap> RefreshKeyMap(const Context& ctx);
// Replaces the process-wide key map (start-up).
void SetKeyMap(KeyMap keys);
// How many times the key set was read since the process started (each successful refresh).
std::uint64_t KeyMapRefreshes();

// The claims of a JWT verified with the key map: "error" / "corvel.zeltor.authentication.general"
// for a token that does not verify (unknown key after one refresh, bad signature, expired, not yet
// valid, algorithm not allowed, no string kid); "unauthenticated" for one without "exp".
Result<json::Value> getClaims(const Context& ctx, std::string_view jwt);
// The identity of "sub" (user "@" domain, split at the first "@"; without "@" a user without
// domain) and "group_names" (strings).
Result<std::shared_ptr<security::UserIdentity>> getIdentityFromClaims(const Context& ctx, const json::Value& claims);

class sessionAuthenticationHandler final : public security::AuthenticationHandler {
 public:
  Result<std::shared_ptr<const security::UserIdentity>> Authenticate(rellumrt::core::SecurityContext& sc) override;
  std::string SupportedScheme() const override { return std::string(security::kSessionIdScheme); }
};

class samlAuthenticationHandler : public security::AuthenticationHandler {
 public:
  samlAuthenticationHandler(std::shared_ptr<pkg::swapt::Client> client, bool hok)
      : client_(std::move(client)), hok_(hok) {}
  Result<std::shared_ptr<const security::UserIdentity>> Authenticate(rellumrt::core::SecurityContext& sc) override;
  std::string SupportedScheme() const override {
    return std::string(hok_ ? security::kSamlHokTokenScheme : security::kSamlBearerTokenScheme);
  }

 private:
  std::shared_ptr<pkg::swapt::Client> client_;
  bool hok_;
};

// Session id, holder-of-key, bearer, the SAML handlers sharing one token exchange client (made
// for the PNID, CRVPort and the solution user "zeltor").
Result<std::vector<security::AuthenticationHandlerPtr>> CreateAuthenticationHandlers();
std::vector<security::AuthenticationHandlerPtr> CreateAuthenticationHandlersWith(
    std::shared_ptr<pkg::swapt::Client> client);
// The main endpoint's filter over provider and the four metadata files.
Result<security::AuthenticationFilterPtr> NewAuthenticationFilter(rellumrt::core::APIProviderPtr provider);

// Identity helpers.
std::shared_ptr<const security::UserIdentity> GetIdentity(const Context& ctx, const rellumrt::core::ExecutionContextPtr& ec);
Result<security::UserIdentity> Identity(const rellumrt::core::ExecutionContextPtr& ec);
std::shared_ptr<security::UserIdentity> CopyIdentity(const security::UserIdentity& id);

// The machine id source of IsCORVELD (ssolib::GetMachineID).
platform::sync::Setting<std::function<Result<std::string>(const Context&)>>& getMachineID();
// Admits only "corveld-<machine id>" of the system domain and then marks the call authorized.
Status IsCORVELD(const Context& ctx, rellumrt::core::SecurityContext* sc);

}  // namespace zt::server::rellum::auth
