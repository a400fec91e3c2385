// The request context of the simulator and the simulated sessions.
//
// Every SOAP call runs with a Context: the HTTP exchange (absent for in-process calls), the
// service, the caller's session, the SOAP header, the reference the call is addressed to and the
// registry of the endpoint. The context is also the identity on whose behalf object locks are
// held, so it is shared (std::shared_ptr): a task started by a call keeps it while its body runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/http/server/server.h"
#include "trelkit/simulator/object.h"
#include "trelkit/simulator/registry.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::simulator {

class Service;

// An XML element kept undecoded until its type is known: its start tag and its inner XML as
// received.
struct Element {
  xml::StartElement Start;
  std::string Inner;
  // Decodes the element (start tag and content) into target (a reference to a record), with the
  // simulator's type lookup.
  Status Decode(xml::Value& target) const;
};

// The SOAP header of a request.
struct Header {
  std::string Cookie;  // crvSessionCookie
  std::string ID;      // operationID
  std::optional<Element> Security;
};

// A simulated session: the user session record and the session's private registry, shared by
// every copy of the session.
struct Session {
  types::UserSession User;
  std::shared_ptr<simulator::Registry> Registry;

  // Gives obj a session reference ("session[<key>]<uuid>" when it has no value; its record type
  // when it has no type) and puts it into the private registry.
  ObjectPtr Put(ObjectPtr obj, Context* ctx = nullptr) const;
  void setReference(Object& obj) const;
  // An object for a call made with this session: the private registry's, a view of the session
  // manager, the session's own copy of the service's property collector, or the object of the
  // default registry.
  ObjectPtr Get(const MOR& ref) const;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  // The HTTP exchange; null for in-process calls.
  const platform::http::server::Request* Req = nullptr;
  platform::http::server::ResponseWriter* Res = nullptr;
  Service* Svc = nullptr;
  // Cancellation.
  zt::Context Ctx = zt::Context::Background();
  std::optional<simulator::Session> Session;
  simulator::Header Header;
  MOR Caller;
  Registry* Map = nullptr;

  // A new context for registry reg (the default registry when null).
  static std::shared_ptr<Context> New(Registry* reg = nullptr);

  // Makes s the context's session and records the request in it; with login also sets the cookie,
  // posts the login event and starts the idle watch.
  void SetSession(const simulator::Session& s, bool login);
  // Attaches the session named by the request's session cookie.
  void mapSession();
  // Runs fn holding obj's lock (in the default registry) for this context.
  void WithLock(Object& obj, const std::function<void()>& fn);
  void WithLock(const MOR& ref, const std::function<void()>& fn);
  // Posts events to the event manager of the default registry (nothing while there is none).
  void postEvent(std::vector<xml::Value> events);
  // The session manager this context's requests use (the service's, else the default registry's).
  std::shared_ptr<SessionManager> sessionManager() const;
};

// The value of the named cookie in the request's Cookie headers.
std::optional<std::string> requestCookie(const platform::http::server::Request& req, std::string_view name);

// The fault-only body of dispatch faults and refused logins ("ServerFaultCode").
xml::Value ServerFaultBody(std::string faultString, xml::Value detail);

// The simulated session manager. It is its own lock, which does nothing: its calls never wait
// for one another; its session table is guarded by one process-wide mutex.
class SessionManager : public Object {
 public:
  explicit SessionManager(xml::Value mo);

  const Operations& Ops() const override;
  Lockable* OwnLock() override { return &nop_; }

  // Set when the server starts: its host and port, and the base64 DER of its certificate.
  std::string ServiceHostName;
  std::function<std::string()> TLSCert;

  std::optional<simulator::Session> getSession(const std::string& key) const;
  void putSession(const simulator::Session& s);
  void delSession(const std::string& key);
  // True when the session is gone, or idle for longer than SessionIdleTimeout at now (then removed).
  bool expiredSession(const std::string& key, std::chrono::system_clock::time_point now);
  std::vector<simulator::Session> Sessions() const;
  // True once for a ticket id that AcquireGenericServiceTicket gave (the ticket is then used up).
  bool redeemTicket(const std::string& id);

  xml::Value Login(Context& ctx, const xml::Value& req);
  xml::Value LoginExtensionByCertificate(Context& ctx, const xml::Value& req);
  xml::Value LoginByToken(Context& ctx, const xml::Value& req);
  xml::Value Logout(Context& ctx, const xml::Value& req);
  xml::Value TerminateSession(Context& ctx, const xml::Value& req);
  xml::Value SessionIsActive(Context& ctx, const xml::Value& req);
  xml::Value AcquireCloneTicket(Context& ctx, const xml::Value& req);
  xml::Value CloneSession(Context& ctx, const xml::Value& req);
  xml::Value AcquireGenericServiceTicket(Context& ctx, const xml::Value& req);

 private:
  NopLock nop_;
  friend struct simulator::Session;
  // Shared with the views that sessions get of the manager (Session::Get).
  std::shared_ptr<std::map<std::string, simulator::Session>> sessions_ =
      std::make_shared<std::map<std::string, simulator::Session>>();
  // The generic service tickets given and not used yet (guarded like the sessions).
  std::shared_ptr<std::set<std::string>> tickets_ = std::make_shared<std::set<std::string>>();
};

// A user session record made at login: key, names, times, locale; SetSession'd on ctx with the
// login flag; answers the user session as SetSession left it.
types::UserSession createSession(Context& ctx, std::string_view name, std::string_view locale);

// Starts the idle watch of one session: every SessionIdleTimeout, check(key, now) until it
// answers true or ctx ends. Nothing when the timeout is zero.
void SessionIdleWatch(const zt::Context& ctx, std::string key,
                      std::function<bool(const std::string&, std::chrono::system_clock::time_point)> check);

}  // namespace zt::trelkit::simulator
