#include "trelkit/session/manager.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/url/hostport.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::session {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;

// ---- The login locale ----

namespace {

std::string localeFromEnvironment() {
  const char* v = std::getenv("TRELKIT_LOCALE");
  std::string_view value = v == nullptr ? std::string_view() : std::string_view(v);
  if (value == "_") return "";
  if (value.empty()) return "en_US";
  return std::string(value);
}

std::string& localeSetting() {
  static std::string locale = localeFromEnvironment();
  return locale;
}

}  // namespace

void InitLocale() { localeSetting() = localeFromEnvironment(); }

const std::string& Locale() { return localeSetting(); }

// ---- User information ----

std::optional<UserInfo> UserInfoOf(const soap::URL& u) {
  if (!u.has_user) return std::nullopt;
  UserInfo info;
  size_t colon = u.user.find(':');
  info.Username = u.user.substr(0, colon);
  if (colon != std::string::npos) info.Password = u.user.substr(colon + 1);
  return info;
}

// ---- The manager ----

namespace {

template <class T>
Status done(const Result<T>& r) {
  if (!r) return errors::Fail(r.error());
  return {};
}

// The UserSession of a login's response.
Result<std::shared_ptr<const types::UserSession>> sessionOf(const xml::Value& res) {
  ZT_TRY(types::UserSession s, types::UserSession::FromValue(res.Field(0)));
  return std::make_shared<const types::UserSession>(std::move(s));
}

}  // namespace

Manager::Manager(trel25::ClientPtr c) : client(std::move(c)) {}

types::ManagedObjectReference Manager::Reference() const {
  if (!client) return {};
  return client->ServiceContent.SessionManager.value_or(types::ManagedObjectReference{});
}

Result<types::ManagedObjectReference> Manager::target() const {
  if (!client) return errors::Failf("session: no management-API client");
  if (!client->ServiceContent.SessionManager) {
    return errors::Failf("session: the service content names no session manager");
  }
  return *client->ServiceContent.SessionManager;
}

void Manager::store(std::shared_ptr<const types::UserSession> s) {
  std::lock_guard l(mu_);
  userSession = std::move(s);
}

std::shared_ptr<const types::UserSession> Manager::stored() const {
  std::lock_guard l(mu_);
  return userSession;
}

Status Manager::SetLocale(const Context& ctx, std::string_view locale) {
  ZT_TRY(auto ref, target());
  types::SetLocale req{.This = ref, .Locale = std::string(locale)};
  return done(methods::SetLocale(ctx, *client, req.ToValue()));
}

Status Manager::Login(const Context& ctx, const std::optional<UserInfo>& user) {
  ZT_TRY(auto ref, target());
  types::Login req{.This = ref, .UserName = "", .Password = "", .Locale = Locale()};
  if (user) {
    req.UserName = user->Username;
    if (user->Password) req.Password = *user->Password;
  }
  ZT_TRY(xml::Value res, methods::Login(ctx, *client, req.ToValue()));
  ZT_TRY(auto s, sessionOf(res));
  store(std::move(s));
  return {};
}

Status Manager::LoginByToken(const Context& ctx) {
  ZT_TRY(auto ref, target());
  types::LoginByToken req{.This = ref, .Locale = Locale()};
  ZT_TRY(xml::Value res, methods::LoginByToken(ctx, *client, req.ToValue()));
  ZT_TRY(auto s, sessionOf(res));
  store(std::move(s));
  return {};
}

Status Manager::LoginExtensionByCertificate(const Context& ctx, std::string_view key) {
  ZT_TRY(auto ref, target());
  if (!client->Client) return errors::Failf("session: no SOAP client to log the extension in with");
  const soap::URL u = client->Client->URL();
  const std::string host(platform::url::SplitHostOptionalPort(u.host).host);

  trel25::ClientPtr sender = client;
  if (host != soap::kDefaultTunnelHost) {
    ZT_TRY(soap::ClientPtr tunnel, client->Client->Tunnel());
    // The tunnel speaks the management API, as the main client does.
    tunnel->Namespace = client->Client->Namespace;
    tunnel->Version = client->Client->Version;
    // The tunnel's server presents the management server's certificate: the tunnel checks it
    // against the management server's name (and its pinned thumbprint) on settings of its own,
    // leaving those the main client shares with its service clients as they are.
    soap::Transport transport = tunnel->DefaultTransport();
    auto tls = transport.TLSClientConfig()->Clone();
    tls->SetServerName(host);
    transport.SetTLSClientConfig(std::move(tls));
    if (std::string pin = client->Client->Thumbprint(u.host); !pin.empty()) tunnel->SetThumbprint(tunnel->URL().host, pin);

    sender = std::make_shared<trel25::Client>();
    sender->Client = tunnel;
    sender->ServiceContent = client->ServiceContent;
    sender->RoundTripper = tunnel;
  }

  types::LoginExtensionByCertificate req{.This = ref, .ExtensionKey = std::string(key), .Locale = Locale()};
  ZT_TRY(xml::Value res, methods::LoginExtensionByCertificate(ctx, *sender, req.ToValue()));
  ZT_TRY(auto s, sessionOf(res));
  if (sender != client) {
    // The tunnel's cookies belong to its virtual host: they move to the main client's host.
    const soap::ClientPtr& from = sender->Client;
    std::vector<soap::Cookie> cookies = from->Jar().Cookies(from->URLString());
    for (soap::Cookie& c : cookies) {
      c.domain.clear();
      c.host_only = true;
    }
    client->Client->Jar().SetCookies(platform::url::String(u), cookies);
  }
  store(std::move(s));
  return {};
}

Status Manager::Logout(const Context& ctx) {
  ZT_TRY(auto ref, target());
  ZT_CHECK(done(methods::Logout(ctx, *client, types::Logout{.This = ref}.ToValue())));
  store(nullptr);
  return {};
}

Status Manager::TerminateSession(const Context& ctx, const std::vector<std::string>& ids) {
  ZT_TRY(auto ref, target());
  types::TerminateSession req{.This = ref, .SessionId = ids};
  return done(methods::TerminateSession(ctx, *client, req.ToValue()));
}

Result<bool> Manager::SessionIsActive(const Context& ctx) {
  std::shared_ptr<const types::UserSession> s = stored();
  if (!s) return false;
  ZT_TRY(auto ref, target());
  types::SessionIsActive req{.This = ref, .SessionID = s->Key, .UserName = s->UserName};
  ZT_TRY(xml::Value res, methods::SessionIsActive(ctx, *client, req.ToValue()));
  return res.Field(0).Bool();
}

Result<types::SessionManagerGenericServiceTicket> Manager::AcquireGenericServiceTicket(const Context& ctx,
                                                                                       const xml::Value& spec) {
  ZT_TRY(auto ref, target());
  if (!types::IsInFamily(spec, types::desc::SessionManagerServiceRequestSpec)) {
    return errors::Failf("session: the ticket's spec is no service request specification");
  }
  types::AcquireGenericServiceTicket req{
      .This = ref, .Spec = types::MakeHandle(types::desc::BaseSessionManagerServiceRequestSpec, spec)};
  ZT_TRY(xml::Value res, methods::AcquireGenericServiceTicket(ctx, *client, req.ToValue()));
  return types::SessionManagerGenericServiceTicket::FromValue(res.Field(0));
}

Result<types::SessionManagerLocalTicket> Manager::AcquireLocalTicket(const Context& ctx, std::string_view user_name) {
  ZT_TRY(auto ref, target());
  types::AcquireLocalTicket req{.This = ref, .UserName = std::string(user_name)};
  ZT_TRY(xml::Value res, methods::AcquireLocalTicket(ctx, *client, req.ToValue()));
  return types::SessionManagerLocalTicket::FromValue(res.Field(0));
}

Result<std::string> Manager::AcquireCloneTicket(const Context& ctx) {
  ZT_TRY(auto ref, target());
  ZT_TRY(xml::Value res, methods::AcquireCloneTicket(ctx, *client, types::AcquireCloneTicket{.This = ref}.ToValue()));
  return res.Field(0).Str();
}

Status Manager::CloneSession(const Context& ctx, std::string_view ticket) {
  ZT_TRY(auto ref, target());
  types::CloneSession req{.This = ref, .CloneTicket = std::string(ticket)};
  ZT_TRY(xml::Value res, methods::CloneSession(ctx, *client, req.ToValue()));
  ZT_TRY(auto s, sessionOf(res));
  store(std::move(s));
  return {};
}

Status Manager::UpdateServiceMessage(const Context& ctx, std::string_view message) {
  ZT_TRY(auto ref, target());
  types::UpdateServiceMessage req{.This = ref, .Message = std::string(message)};
  return done(methods::UpdateServiceMessage(ctx, *client, req.ToValue()));
}

std::shared_ptr<keepalive::HandlerSOAP> KeepAliveHandler(std::shared_ptr<soap::RoundTripper> rt,
                                                         keepalive::Clock::duration period, keepalive::ProbeFn probe) {
  return keepalive::NewHandlerSOAP(std::move(rt), period, std::move(probe));
}

}  // namespace zt::trelkit::session
