// The session manager of the management API: logins (user name and password, signed token,
// extension certificate), logout, questions about the current session, tickets and session
// clones. It remembers the session that the last successful login returned.
//
// Every request goes through the management-API client's RoundTrip, so the wrappers in its round
// tripper (keep-alive, re-login) see the session requests; the only exception is a certificate
// login through the server's tunnel.
//
//   session::Manager sm(client);
//   ZT_CHECK(sm.Login(ctx, session::UserInfoOf(url)));
//   client->RoundTripper = session::KeepAliveHandler(client->RoundTripper, std::chrono::minutes(10));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/mutex.h"
#include "trelkit/session/keepalive/keepalive.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::session {

namespace soap = ::zt::trelkit::trel25::soap;
namespace types = ::zt::trelkit::trel25::types;
namespace xml = ::zt::trelkit::trel25::xml;
using platform::context::Context;

// ---- The login locale ----

// Reads TRELKIT_LOCALE into the locale of every login: "_" means none (the locale element is
// left out), unset or empty means "en_US", anything else is taken as it is. Call from main before
// any task runs (tests may call it again after changing the variable); until then the variable is
// read on first use.
void InitLocale();
// The locale every login sends.
const std::string& Locale();

// ---- User information ----

// The user information of a URL: a user name and, when one is set, a password (a secret).
struct UserInfo {
  std::string Username;
  std::optional<std::string> Password;
};
// The user information of u (its `user` text, "name" or "name:password"), or none.
std::optional<UserInfo> UserInfoOf(const soap::URL& u);

// ---- The manager ----

class Manager {
 public:
  // A manager with no session, sending through client.
  explicit Manager(trel25::ClientPtr client);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The session manager's reference from the client's service content (empty when it has none;
  // every request then fails without sending).
  types::ManagedObjectReference Reference() const;

  // SetLocale {locale}; the login locale stays as it is.
  Status SetLocale(const Context& ctx, std::string_view locale);
  // Login {userName, password, locale}: the user name and, when set, the password of user; both
  // elements are sent empty without user information. Stores the returned session.
  Status Login(const Context& ctx, const std::optional<UserInfo>& user);
  // LoginByToken {locale}: the credential is the signed token of the SOAP header that the caller
  // put into ctx (soap::WithHeader). Stores the returned session.
  Status LoginByToken(const Context& ctx);
  // LoginExtensionByCertificate {extensionKey, locale}, through the server's tunnel with the SOAP
  // client's client certificate unless the client's URL names the tunnel host already (then
  // through the client, and its wrappers). On success the sending client's cookies move into the
  // main client's jar and the session is stored.
  Status LoginExtensionByCertificate(const Context& ctx, std::string_view key);
  // Logout; clears the stored session on success.
  Status Logout(const Context& ctx);
  // TerminateSession {sessionId...}.
  Status TerminateSession(const Context& ctx, const std::vector<std::string>& ids);
  // SessionIsActive {sessionID, userName} of the stored session; false without asking the server
  // when none is stored.
  Result<bool> SessionIsActive(const Context& ctx);
  // AcquireGenericServiceTicket {spec}: spec is a record of the service-request family
  // (SessionManagerServiceRequestSpec, or a reference to one), sent with its type attribute.
  Result<types::SessionManagerGenericServiceTicket> AcquireGenericServiceTicket(const Context& ctx,
                                                                                const xml::Value& spec);
  // AcquireLocalTicket {userName}.
  Result<types::SessionManagerLocalTicket> AcquireLocalTicket(const Context& ctx, std::string_view user_name);
  // AcquireCloneTicket: the ticket text (a secret).
  Result<std::string> AcquireCloneTicket(const Context& ctx);
  // CloneSession {cloneTicket}; stores the returned session.
  Status CloneSession(const Context& ctx, std::string_view ticket);
  // UpdateServiceMessage {message}.
  Status UpdateServiceMessage(const Context& ctx, std::string_view message);

 private:
  // The `_this` of every request: Reference(), or an error when the service content has none.
  Result<types::ManagedObjectReference> target() const;
  void store(std::shared_ptr<const types::UserSession> s);
  std::shared_ptr<const types::UserSession> stored() const;

  const trel25::ClientPtr client;
  mutable platform::sync::Mutex mu_{"session.Manager"};
  std::shared_ptr<const types::UserSession> userSession;  // guarded by mu_
};

// The keep-alive round tripper over rt (see keepalive::HandlerSOAP): a period of 0 means 600
// seconds; a given probe is called with rt itself (and a context with the probe's deadline),
// without one the server's current time is asked through rt.
std::shared_ptr<keepalive::HandlerSOAP> KeepAliveHandler(std::shared_ptr<soap::RoundTripper> rt,
                                                         keepalive::Clock::duration period,
                                                         keepalive::ProbeFn probe = {});

}  // namespace zt::trelkit::session
