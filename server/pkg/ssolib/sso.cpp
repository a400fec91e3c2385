#include "server/pkg/ssolib/sso.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include "platform/sync/mutex.h"
#include "platform/url/url.h"
#include "server/constant/paths.h"
#include "server/logger/logger.h"
#include "server/pkg/ssolib/authfwd.h"
#include "server/pkg/ssolib/command.h"
#include "trelkit/lookup/client.h"
#include "trelkit/ssoadmin/methods/calls.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::server::pkg::ssolib {

namespace errors = ::zt::platform::errors;
namespace sts = ::zt::trelkit::sts;
namespace ssoadmin = ::zt::trelkit::ssoadmin;
namespace lookup = ::zt::trelkit::lookup;
namespace trel25 = ::zt::trelkit::trel25;
namespace soap = ::zt::trelkit::trel25::soap;

namespace {

struct tokenRef {
  std::string store;
  std::string alias;
  auto operator<=>(const tokenRef&) const = default;
};

// The package's state: the side-service clients, made on first success, and the signer cache.
struct State {
  platform::sync::Mutex stsClientLock{"ssolib.stsClientLock"};
  sts::ClientPtr stsClient;  // guarded by stsClientLock
  std::mutex ssoadminClientLock;
  ssoadmin::ClientPtr ssoadminClient;  // guarded by ssoadminClientLock
  platform::sync::RWMutex tokenMapMtx{"ssolib.tokenMapMtx"};
  std::map<tokenRef, sts::SignerPtr> tokenMap;  // guarded by tokenMapMtx
};

State& state() {
  static auto* s = new State();
  return *s;
}

platform::sync::Setting<ManagementEndpoint>& endpoint() {
  static auto* s = new platform::sync::Setting<ManagementEndpoint>("ssolib.managementEndpoint");
  return *s;
}

std::string keyholdCLIPath() { return constant::AppliancePath(constant::kKeyholdCLI); }

// The token service's endpoint as the lookup service names it (fallback when it names none).
std::string stsEndpointFromLookup(const Context& ctx, trel25::Client& c, std::string_view fallback,
                                  const sts::EndpointFilter& f) {
  lookup::LookupServiceRegistrationFilter filter{
      .ServiceType = lookup::types::LookupServiceRegistrationServiceType{f.ServiceProduct, f.ServiceType},
      .EndpointType = lookup::types::LookupServiceRegistrationEndpointType{f.EndpointProtocol, f.EndpointType}};
  return lookup::EndpointURL(ctx, c, fallback, filter);
}

// Runs an administration query; when the service says the session has lapsed, logs in again and
// runs it once more.
template <class F>
auto withRelogin(const Context& ctx, F query) -> decltype(query(std::declval<ssoadmin::Client&>())) {
  ZT_TRY(ssoadmin::ClientPtr c, getAdminClient(ctx));
  auto first = query(*c);
  if (first || !soap::IsFault(first.error(), trel25::types::desc::NotAuthenticated)) return first;
  if (Status st = relogin(ctx, *c); !st) return errors::Fail(st.error());
  return query(*c);
}

}  // namespace

platform::sync::Setting<std::string>& SystemDomainName() {
  static auto* s = new platform::sync::Setting<std::string>("ssolib.SystemDomainName");
  return *s;
}

ManagementEndpoint GetManagementEndpoint() { return endpoint().Get(); }
void SetManagementEndpoint(ManagementEndpoint e) { endpoint().Set(std::move(e)); }

platform::sync::Setting<const platform::timex::Clock*>& ssoClock() {
  static auto* s =
      new platform::sync::Setting<const platform::timex::Clock*>("ssolib.clock", &platform::timex::RealClock());
  return *s;
}

platform::sync::Setting<std::string>& sideServiceRootCAs() {
  static auto* s = new platform::sync::Setting<std::string>("ssolib.sideServiceRootCAs");
  return *s;
}

platform::sync::Setting<std::function<std::vector<std::string>(bool)>>& GetAllAdminGroupNamesFn() {
  static auto* s = new platform::sync::Setting<std::function<std::vector<std::string>(bool)>>(
      "ssolib.GetAllAdminGroupNamesFn", &GetAllAdminGroupNames);
  return *s;
}

// ---- Start-up ----

void Initialize(const Context& ctx, std::string host, int port) {
  init_ssoadmin(ctx);
  SetManagementEndpoint(ManagementEndpoint{.Host = std::move(host), .Port = port});
}

void init_ssoadmin(const Context& ctx) {
  auto domain = getSystemDomainName(ctx);
  if (!domain) {
    if (ctx.IsDone()) return;  // the start-up is being stopped
    server::logger::CtxLog(ctx).Fatalf("Failed to retrieve system domain");
  }
  SystemDomainName().Set(*domain);
}

// ---- The lookup service and the side-service clients ----

Result<std::string> getLookupServiceURL(const Context& ctx) {
  ZT_TRY(std::string answer, getFromAuthfwd(ctx, kAuthfwdGetLsLocation));
  ZT_TRY(platform::url::URL u, platform::url::Parse(answer));
  // A relative answer would leave the client without a server to call.
  if (u.scheme.empty() || u.host.empty()) {
    return errors::Failf("the lookup service location \"{}\" names no scheme and host", answer);
  }
  return u.scheme + "://" + u.host + std::string(kLookupServiceSDKPath);
}

Result<trel25::ClientPtr> newClient(std::string_view url) {
  ZT_TRY(platform::url::URL u, platform::url::Parse(url));
  soap::ClientPtr sc = soap::NewClient(u, /*insecure=*/false);
  if (std::string cas = sideServiceRootCAs().Get(); !cas.empty()) {
    ZT_CHECK(sc->SetRootCAs(cas));
  }
  // A management-API client record over it, without asking for the service content.
  if (sc->Namespace.empty()) {
    sc->Namespace = std::string(trel25::kNamespace);
  } else if (sc->Namespace.find(':') == std::string::npos) {
    sc->Namespace = "urn:" + sc->Namespace;
  }
  if (sc->Version.empty()) sc->Version = std::string(trel25::kVersion);
  auto c = std::make_shared<trel25::Client>();
  c->Client = sc;
  c->RoundTripper = sc;
  return c;
}

Result<trel25::ClientPtr> getTrelxClient(const Context& ctx) {
  ZT_TRY(std::string url, getLookupServiceURL(ctx));
  auto c = newClient(url);
  if (!c) {
    server::logger::CtxLog(ctx).Errorf("Failed to get TRELX client; url: %s, err: %+v", url, c.error());
    return errors::Fail(c.error());
  }
  return *c;
}

namespace {

// The side-service client kept in slot, or one made from a fresh lookup-service client and kept;
// held under lock while it is made, so concurrent first callers wait for one build. A failure is
// logged "Failed to create <what> client; TRELX url: <lookup endpoint>, err: <error>" and not kept.
template <class Lock, class Ptr, class Make>
Result<Ptr> keptClient(const Context& ctx, Lock& lock, Ptr& slot, std::string_view what, Make make) {
  std::lock_guard l(lock);
  if (slot) return slot;
  ZT_TRY(trel25::ClientPtr lc, getTrelxClient(ctx));
  auto c = make(*lc);
  if (!c) {
    server::logger::CtxLog(ctx).Errorf("Failed to create %s client; TRELX url: %s, err: %+v", what,
                                       lc->Client->URLString(), c.error());
    return errors::Fail(c.error());
  }
  slot = *c;
  return slot;
}

}  // namespace

Result<sts::ClientPtr> getSTSClient(const Context& ctx) {
  State& s = state();
  return keptClient(ctx, s.stsClientLock, s.stsClient, "STS",
                    [&](trel25::Client& lc) { return sts::NewClient(ctx, lc, &stsEndpointFromLookup); });
}

Result<ssoadmin::ClientPtr> getAdminClient(const Context& ctx) {
  State& s = state();
  return keptClient(ctx, s.ssoadminClientLock, s.ssoadminClient, "ssoadmin",
                    [&](trel25::Client& lc) { return ssoadmin::NewClient(ctx, lc); });
}

Result<std::string> GetSTSURL(const Context& ctx) {
  ZT_TRY(sts::ClientPtr c, getSTSClient(ctx));
  return c->SoapClient->URLString();
}

// ---- Signers and keys ----

SolutionSignerGetter FuncGetSolutionSigner(std::string user) {
  return [user = std::move(user)](const Context& ctx) { return GetHOKSigner(ctx, user, user, true); };
}

Result<sts::SignerPtr> GetHOKSigner(const Context& ctx, std::string_view store, std::string_view alias,
                                    bool forceRefresh) {
  const auto log = server::logger::CtxLog(ctx);
  log.Debugf("Getting HOK signer; store: %s, alias: %s", store, alias);
  State& s = state();
  const tokenRef ref{std::string(store), std::string(alias)};
  if (!forceRefresh) {
    std::shared_lock l(s.tokenMapMtx);
    auto it = s.tokenMap.find(ref);
    if (it != s.tokenMap.end() && it->second && ssoClock().Get()->Now() < it->second->Lifetime.Expires) {
      return it->second;
    }
  }
  ZT_TRY(sts::ClientPtr c, getSTSClient(ctx));
  ZT_TRY(PemKeyPair pair, KEYHOLDGetKeyPair(ctx, store, alias));
  auto cert = sts::X509KeyPair(pair.Cert, pair.Key);
  if (!cert) {
    log.Errorf("Failed to create x509 cert from cert/key pair; store: %s, alias: %s, err: %+v", store, alias,
               cert.error());
    return errors::Fail(cert.error());
  }
  auto signer = c->Issue(ctx, sts::TokenRequest{.Certificate = std::move(*cert), .Renewable = true, .Delegatable = true});
  if (!signer) {
    log.Errorf("STS Issue HOK request failed; err: %+v", signer.error());
    return errors::Fail(signer.error());
  }
  {
    std::lock_guard l(s.tokenMapMtx);
    s.tokenMap[ref] = *signer;
  }
  return *signer;
}

Result<PemKeyPair> KEYHOLDGetKeyPair(const Context& ctx, std::string_view store, std::string_view alias) {
  const std::string tool = keyholdCLIPath();
  ZT_TRY(std::string cert, runCommand(ctx, tool, {"entry", "getcert", "--store", std::string(store), "--alias",
                                                  std::string(alias)}));
  ZT_TRY(std::string key, runCommand(ctx, tool,
                                     {"entry", "getkey", "--store", std::string(store), "--alias", std::string(alias)},
                                     Output::kHidden));
  return PemKeyPair{.Cert = NormalizePem(cert), .Key = NormalizePem(key)};
}

// ---- Single sign-on administration ----

Status relogin(const Context& ctx, ssoadmin::Client& c) {
  const auto log = server::logger::CtxLog(ctx);
  auto signer = GetHOKSigner(ctx, KEYHOLDStore, KEYHOLDAlias, true);
  if (!signer) {
    log.Errorf("Failed to get HOK signer: %v", signer.error());
    return errors::Fail(signer.error());
  }
  soap::Header h;
  if (const soap::Header* given = soap::HeaderFromContext(ctx)) h = *given;
  h.SecuritySigner = *signer;
  if (Status st = c.Login(soap::WithHeader(ctx, std::move(h))); !st) {
    log.Errorf("ssoAdminClient.Login failed: %+v", st.error());
    return st;
  }
  return {};
}

Result<std::string> getSystemDomainName(const Context& ctx) {
  ZT_TRY(ssoadmin::ClientPtr c, getAdminClient(ctx));
  ssoadmin::types::GetSystemDomainName req{.This = c->ServiceContent.DomainManagementService};
  auto res = ssoadmin::methods::GetSystemDomainName(ctx, *c, req.ToValue());
  if (!res) {
    server::logger::CtxLog(ctx).Errorf("Call GetSystemDomainName failed; err: %+v", res.error());
    return errors::Fail(res.error());
  }
  const trel25::xml::Value* ret = *res ? (*res)->FieldByName("Returnval") : nullptr;
  return ret != nullptr ? ret->Str() : std::string();
}

Result<std::vector<ssoadmin::PrincipalId>> FindParentGroups(const Context& ctx, std::string_view name,
                                                            std::string_view domain) {
  const ssoadmin::PrincipalId id{.Name = std::string(name), .Domain = std::string(domain)};
  return withRelogin(ctx, [&](ssoadmin::Client& c) { return c.FindParentGroups(ctx, id); });
}

Result<std::optional<ssoadmin::AdminUser>> VerifyIfUserExists(const Context& ctx, std::string_view user) {
  return withRelogin(ctx, [&](ssoadmin::Client& c) { return c.FindUser(ctx, user); });
}

Result<ssoadmin::IdentitySources> GetIdentitySources(const Context& ctx) {
  return withRelogin(ctx, [&](ssoadmin::Client& c) { return c.IdentitySourcesOf(ctx); });
}

std::vector<std::string> GetAllAdminGroupNames(bool cloud) {
  const std::string domain = SystemDomainName().Get();
  std::vector<std::string> out{std::string(kAdministratorsGroup) + "@" + domain};
  if (cloud) out.push_back(std::string(kCloudAdminGroup) + "@" + domain);
  return out;
}

Result<std::pair<std::string, std::string>> CreatePrincipalIDForUsername(std::string_view user) {
  const auto at = user.find('@');
  if (at == std::string_view::npos) {
    return errors::Fail(errors::New("Unable to parse passed string as principal ID for user: " + std::string(user)));
  }
  return std::pair{std::string(user.substr(0, at)), std::string(user.substr(at + 1))};
}

// ---- Utilities ----

std::string NormalizePem(std::string_view pem) {
  std::string text(pem);
  if (!text.ends_with('\n')) text.push_back('\n');
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

void ResetSsoForTest() {
  State& s = state();
  {
    std::lock_guard l(s.stsClientLock);
    s.stsClient.reset();
  }
  {
    std::lock_guard l(s.ssoadminClientLock);
    s.ssoadminClient.reset();
  }
  {
    std::lock_guard l(s.tokenMapMtx);
    s.tokenMap.clear();
  }
  SystemDomainName().Set("");
  endpoint().Set(ManagementEndpoint{});
}

}  // namespace zt::server::pkg::ssolib
