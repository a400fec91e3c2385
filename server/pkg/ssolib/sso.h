// The service's access to the management server's single sign-on side services: the lookup
// service (found through the local authentication framework tool), one token service client and
// one single sign-on administration client for the life of the process, holder-of-key signers of
// solution users cached per certificate-store entry, the solution users' certificates and keys
// from the local certificate store tool, and the system single sign-on domain.
//
//   ssolib::Initialize(ctx, pnid, cfg.CRVPort);                  // at start-up; fatal without a domain
//   auto getter = ssolib::FuncGetSolutionSigner("corveld-extension");
//   ZT_TRY(trelkit::sts::SignerPtr s, getter(ctx));             // a freshly issued token
//   ZT_TRY(auto groups, ssolib::FindParentGroups(ctx, "devops", ssolib::SystemDomainName().Get()));
//
// The side-service clients are made on first success and never rebuilt; a failure is not kept, so
// the next call tries again. Administration queries log in again once when the service answers
// that the session has lapsed. Tokens and keys never reach a log line or an error text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "platform/timex/clock.h"
#include "trelkit/ssoadmin/client.h"
#include "trelkit/sts/client.h"
#include "trelkit/sts/signer.h"
#include "trelkit/trel25/client.h"

namespace zt::server::pkg::ssolib {

// The store and alias whose signer logs in to the single sign-on administration service: the
// management daemon's extension user (SOAP and REST logins, administration).
inline constexpr std::string_view KEYHOLDStore = "corveld-extension";
inline constexpr std::string_view KEYHOLDAlias = "corveld-extension";
// The service's own solution user (tokens exchanged for JWTs).
inline constexpr std::string_view kZeltorSolutionUser = "zeltor";

// The path of the lookup service's SOAP endpoint on the host the authentication framework names.
inline constexpr std::string_view kLookupServiceSDKPath = "/lookupservice/sdk";
// The groups of the system domain that administer the management server.
inline constexpr std::string_view kAdministratorsGroup = "Administrators";
inline constexpr std::string_view kCloudAdminGroup = "CloudAdminGroup";

// The system single sign-on domain (of the built-in users and groups); set once by Initialize.
platform::sync::Setting<std::string>& SystemDomainName();

// The management server's primary network name and reverse-proxy port, as Initialize recorded
// them, for the REST calls of the management server's keys and trusted roots.
struct ManagementEndpoint {
  std::string Host{};
  int Port = 0;
};
ManagementEndpoint GetManagementEndpoint();
// Records the endpoint (Initialize does; tests of the keys and trusted roots call it alone).
void SetManagementEndpoint(ManagementEndpoint e);

// Start-up, right after the service secret is opened: init_ssoadmin, then records host and port
// (GetManagementEndpoint).
void Initialize(const Context& ctx, std::string host, int port);
// Sets SystemDomainName from the administration service; without it logs "Failed to retrieve
// system domain" at fatal level, which ends the process (unless ctx has ended: the start-up is
// being stopped, and SystemDomainName stays unset).
void init_ssoadmin(const Context& ctx);

// ---- Signers and keys ----

using SolutionSignerGetter = std::function<Result<trelkit::sts::SignerPtr>(const Context&)>;

// A getter whose every call issues a fresh token for the solution user (GetHOKSigner with the
// name as store and alias, forced).
SolutionSignerGetter FuncGetSolutionSigner(std::string user);

// The holder-of-key signer of the certificate-store entry. Unforced, a cached signer is returned
// while the clock is before its token's expiry; otherwise a token is issued (5 minutes, renewable,
// delegatable) with the entry's certificate and key, and cached in place of the earlier one.
Result<trelkit::sts::SignerPtr> GetHOKSigner(const Context& ctx, std::string_view store, std::string_view alias,
                                             bool forceRefresh);

// The URL of the token service endpoint the token service client uses.
Result<std::string> GetSTSURL(const Context& ctx);

struct PemKeyPair {
  std::string Cert{};  // PEM, NormalizePem'd
  std::string Key{};   // PEM, NormalizePem'd; a secret
};
// The certificate and private key of a store entry, from the local certificate store tool:
//   keyhold-cli entry getcert --store <store> --alias <alias>
//   keyhold-cli entry getkey --store <store> --alias <alias>
// (the key is not asked for when the certificate fails; the key tool's outputs never reach a log).
Result<PemKeyPair> KEYHOLDGetKeyPair(const Context& ctx, std::string_view store, std::string_view alias);

// ---- Single sign-on administration ----

// The groups the principal belongs to (no group filter).
Result<std::vector<trelkit::ssoadmin::PrincipalId>> FindParentGroups(const Context& ctx, std::string_view name,
                                                                     std::string_view domain);
// The user of that name ("name@domain", or a name of the administration client's domain), if any.
Result<std::optional<trelkit::ssoadmin::AdminUser>> VerifyIfUserExists(const Context& ctx, std::string_view user);
Result<trelkit::ssoadmin::IdentitySources> GetIdentitySources(const Context& ctx);

// "Administrators@<domain>", and with cloud set "CloudAdminGroup@<domain>" after it.
std::vector<std::string> GetAllAdminGroupNames(bool cloud);
// The function through which other packages call GetAllAdminGroupNames; replaceable.
platform::sync::Setting<std::function<std::vector<std::string>(bool)>>& GetAllAdminGroupNamesFn();

// "name@domain" split at the first "@"; without one the error "Unable to parse passed string as
// principal ID for user: <user>".
Result<std::pair<std::string, std::string>> CreatePrincipalIDForUsername(std::string_view user);

// ---- Utilities ----

// The text with a final "\n" (added unless there), every "\r\n" then replaced by "\n".
std::string NormalizePem(std::string_view pem);

// ---- Settings (start-up, tests) ----

// The time source of the signer cache's expiry test.
platform::sync::Setting<const platform::timex::Clock*>& ssoClock();
// The certificate authorities (a ":"-separated list of PEM files) the side-service clients trust;
// empty: the system's roots.
platform::sync::Setting<std::string>& sideServiceRootCAs();

// ---- Internal, declared for the tests ----

// The lookup service's SOAP endpoint: scheme and host of the tool's "get-ls-location" answer,
// path kLookupServiceSDKPath.
Result<std::string> getLookupServiceURL(const Context& ctx);
// A management-API client of the lookup service's endpoint (certificates verified), made without
// asking for the service content; made afresh for every side-service client.
Result<trelkit::trel25::ClientPtr> getTrelxClient(const Context& ctx);
Result<trelkit::trel25::ClientPtr> newClient(std::string_view url);
Result<trelkit::sts::ClientPtr> getSTSClient(const Context& ctx);
Result<trelkit::ssoadmin::ClientPtr> getAdminClient(const Context& ctx);
Result<std::string> getSystemDomainName(const Context& ctx);
// Logs the administration client in again with a fresh signer of KEYHOLDStore/KEYHOLDAlias.
Status relogin(const Context& ctx, trelkit::ssoadmin::Client& c);

// Tests only: forgets the clients, the signers, the domain and the endpoint.
void ResetSsoForTest();

}  // namespace zt::server::pkg::ssolib
