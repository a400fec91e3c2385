#include "trelkit/simulator/context.h"

#include <mutex>

#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/session/manager.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

namespace {

// Guards the session tables of every session manager in the process.
platform::sync::Mutex& sessionMutex() {
  static platform::sync::Mutex mu("simulator.sessionMutex");
  return mu;
}

platform::timex::ZonedTime nowUTC() { return platform::timex::ZonedTime(std::chrono::system_clock::now(), 0); }


xml::Value response(const xml::TypeDescription& body, xml::Value res) { return ResponseBody(body, std::move(res)); }

xml::Value emptyResponse(const xml::TypeDescription& body, const xml::TypeDescription& res) {
  return ResponseBody(body, xml::Value::Zero(res));
}

xml::Value loginFault(const xml::TypeDescription& body) {
  xml::Value fault = invalidLogin();
  xml::Value b = xml::Value::Zero(body);
  b.FieldByName("Fault_")->SetElem(std::move(fault));
  return b;
}

xml::Value userSessionResponse(const xml::TypeDescription& body, const xml::TypeDescription& res,
                               const types::UserSession& s) {
  xml::Value r = xml::Value::Zero(res);
  s.WriteSlots(*r.FieldByName("Returnval"));
  return response(body, std::move(r));
}

}  // namespace

std::optional<std::string> requestCookie(const platform::http::server::Request& req, std::string_view name) {
  for (const std::string& header : req.headers.GetAll("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (part.substr(0, eq) == name) {
        std::string_view v = part.substr(eq + 1);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return std::string(v);
      }
    }
  }
  return std::nullopt;
}

// ---- Element ----

Status Element::Decode(xml::Value& target) const {
  xml::Decoder d(Inner);
  d.TypeFunc = [](std::string_view n) { return defaultMapType(n); };
  // The inner XML follows the start tag: decode a synthetic element made of both.
  std::string text = "<" + Start.Name.Local;
  for (const xml::Attr& a : Start.Attr) {
    text += " ";
    if (!a.Name.Space.empty()) text += a.Name.Space + ":";
    text += a.Name.Local + "=\"" + a.Value + "\"";
  }
  text += ">" + Inner + "</" + Start.Name.Local + ">";
  xml::Decoder whole(text);
  whole.TypeFunc = d.TypeFunc;
  return whole.Decode(target);
}

// ---- Session ----

void Session::setReference(Object& obj) const {
  MOR ref = obj.Reference();
  if (ref.Value.empty()) ref.Value = "session[" + User.Key + "]" + NewUUID();
  if (ref.Type.empty()) ref.Type = std::string(obj.TypeName());
  obj.SetReference(ref);
}

ObjectPtr Session::Put(ObjectPtr obj, Context* ctx) const {
  setReference(*obj);
  return Registry->Put(std::move(obj), ctx);
}

ObjectPtr Session::Get(const MOR& ref) const {
  if (Registry) {
    if (ObjectPtr obj = Registry->Get(ref)) return obj;
  }
  simulator::Registry& map = simulator::Map();
  if (ref.Type == "SessionManager") {
    ObjectPtr registered = map.Get(ref);
    auto sm = std::dynamic_pointer_cast<SessionManager>(registered);
    if (!sm) return registered;
    auto view = std::make_shared<SessionManager>(sm->Mo().Clone());
    view->ServiceHostName = sm->ServiceHostName;
    view->TLSCert = sm->TLSCert;
    view->sessions_ = sm->sessions_;
    view->tickets_ = sm->tickets_;
    User.WriteSlots(Field(view->Mo(), "CurrentSession")->Fill());
    xml::Value* list = Field(view->Mo(), "SessionList");
    list->MutableItems().clear();
    for (const simulator::Session& s : sm->Sessions()) s.User.WriteSlots(list->AppendZero());
    return view;
  }
  if (ref.Type == "PropertyCollector" && Registry) {
    ObjectPtr shared = map.Get(ref);
    bool wellKnown = false;
    try {
      wellKnown = shared && map.content().PropertyCollector == ref;
    } catch (const std::logic_error&) {
      wellKnown = false;
    }
    if (wellKnown) {
      ObjectPtr own = shared->NewEmpty();
      own->SetReference(ref);
      Registry->Put(own);
      return own;
    }
  }
  return map.Get(ref);
}

// ---- Context ----

std::shared_ptr<Context> Context::New(Registry* reg) {
  auto c = std::make_shared<Context>();
  c->Map = reg != nullptr ? reg : &simulator::Map();
  return c;
}

std::shared_ptr<SessionManager> Context::sessionManager() const {
  if (Svc != nullptr && Svc->sm) return Svc->sm;
  try {
    return simulator::Map().SessionManager();
  } catch (const std::logic_error&) {
    return nullptr;
  }
}

void Context::SetSession(const simulator::Session& s, bool login) {
  simulator::Session session = s;
  if (Req != nullptr) {
    session.User.UserAgent = Req->headers.GetOr("User-Agent", "");
    std::string_view addr = Req->remote_address;
    // An IPv6 peer's address is written without its brackets and port.
    if (addr.starts_with("[")) {
      size_t end = addr.find(']');
      session.User.IpAddress = std::string(addr.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    } else {
      session.User.IpAddress = std::string(addr.substr(0, addr.find(':')));
    }
  } else {
    session.User.UserAgent.clear();
  }
  session.User.LastActiveTime = nowUTC();
  session.User.CallCount++;
  std::shared_ptr<SessionManager> sm = sessionManager();
  if (sm) sm->putSession(session);
  Session = session;
  if (!login) return;
  if (Res != nullptr) {
    std::string cookie = std::string(trel25::soap::kSessionCookieName) + "=" + session.User.Key + "; HttpOnly";
    if (SecureCookies()) cookie += "; Secure";
    Res->Header().Add("Set-Cookie", std::move(cookie));
  }
  xml::Value ev = xml::Value::Zero(tdesc::UserLoginSessionEvent);
  if (xml::Value* f = ev.FieldByName("IpAddress")) f->SetStr(session.User.IpAddress);
  if (xml::Value* f = ev.FieldByName("UserAgent")) f->SetStr(session.User.UserAgent);
  if (xml::Value* f = ev.FieldByName("Locale")) f->SetStr(session.User.Locale);
  if (xml::Value* f = ev.FieldByName("SessionId")) f->SetStr(session.User.Key);
  postEvent({std::move(ev)});
  if (sm) {
    std::weak_ptr<SessionManager> weak = sm;
    // An HTTP request's context ends with the request; the watch of its session must not.
    SessionIdleWatch(Req != nullptr ? zt::Context::Background() : Ctx, session.User.Key, [weak](const std::string& key, std::chrono::system_clock::time_point now) {
      auto m = weak.lock();
      return !m || m->expiredSession(key, now);
    });
  }
}

void Context::mapSession() {
  if (Req == nullptr) return;
  std::optional<std::string> key = requestCookie(*Req, trel25::soap::kSessionCookieName);
  if (!key) return;
  std::shared_ptr<SessionManager> sm = sessionManager();
  if (!sm) return;
  std::optional<simulator::Session> s = sm->getSession(*key);
  if (!s) return;
  SetSession(*s, false);
}

void Context::WithLock(Object& obj, const std::function<void()>& fn) { simulator::Map().WithLock(*this, obj, fn); }

void Context::WithLock(const MOR& ref, const std::function<void()>& fn) { simulator::Map().WithLock(*this, ref, fn); }

void Context::postEvent(std::vector<xml::Value> events) {
  ObjectPtr em;
  try {
    em = simulator::Map().EventManager();
  } catch (const std::logic_error&) {
    return;  // no event manager in this inventory
  }
  const Operation* post = em->Ops().Find("PostEvent");
  if (post == nullptr) return;
  WithLock(*em, [&] {
    for (xml::Value& ev : events) {
      xml::Value req = xml::Value::Zero(tdesc::PostEvent);
      RefValue(em->Reference());
      SetRefField(req, "This", em->Reference());
      AssignValue(*req.FieldByName("EventToPost"), ev);
      (*post)(*em, *this, req);
    }
  });
}

xml::Value ServerFaultBody(std::string faultString, xml::Value detail) {
  return FaultBody(ServerFaultBodyType(), std::move(faultString), std::move(detail));
}

// ---- SessionManager ----

SessionManager::SessionManager(xml::Value mo) : Object(std::move(mo)) {}

const Operations& SessionManager::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("Login", Op(&SessionManager::Login));
    o.Add("LoginExtensionByCertificate", Op(&SessionManager::LoginExtensionByCertificate));
    o.Add("LoginByToken", Op(&SessionManager::LoginByToken));
    o.Add("Logout", Op(&SessionManager::Logout));
    o.Add("TerminateSession", Op(&SessionManager::TerminateSession));
    o.Add("SessionIsActive", Op(&SessionManager::SessionIsActive));
    o.Add("AcquireCloneTicket", Op(&SessionManager::AcquireCloneTicket));
    o.Add("CloneSession", Op(&SessionManager::CloneSession));
    o.Add("AcquireGenericServiceTicket", Op(&SessionManager::AcquireGenericServiceTicket));
    return o;
  }();
  return ops;
}

std::optional<simulator::Session> SessionManager::getSession(const std::string& key) const {
  std::lock_guard lk(sessionMutex());
  auto it = sessions_->find(key);
  if (it == sessions_->end()) return std::nullopt;
  return it->second;
}

void SessionManager::putSession(const simulator::Session& s) {
  std::lock_guard lk(sessionMutex());
  (*sessions_)[s.User.Key] = s;
}

void SessionManager::delSession(const std::string& key) {
  std::lock_guard lk(sessionMutex());
  sessions_->erase(key);
}

bool SessionManager::redeemTicket(const std::string& id) {
  std::lock_guard lk(sessionMutex());
  return tickets_->erase(id) > 0;
}

std::vector<simulator::Session> SessionManager::Sessions() const {
  std::lock_guard lk(sessionMutex());
  std::vector<simulator::Session> out;
  for (const auto& [k, s] : *sessions_) out.push_back(s);
  return out;
}

bool SessionManager::expiredSession(const std::string& key, std::chrono::system_clock::time_point now) {
  std::lock_guard lk(sessionMutex());
  auto it = sessions_->find(key);
  if (it == sessions_->end()) return true;
  const auto& last = it->second.User.LastActiveTime;
  std::optional<platform::timex::SysTime> t = last ? last->ToSysTime() : std::nullopt;
  if (t && now - *t > SessionIdleTimeout()) {
    sessions_->erase(it);
    return true;
  }
  return false;
}

types::UserSession createSession(Context& ctx, std::string_view name, std::string_view locale) {
  simulator::Session s;
  auto now = nowUTC();
  s.User.Key = NewUUID();
  s.User.UserName = std::string(name);
  s.User.FullName = std::string(name);
  s.User.LoginTime = now;
  s.User.LastActiveTime = now;
  std::string loc = locale.empty() ? std::string(session::Locale()) : std::string(locale);
  s.User.Locale = loc;
  s.User.MessageLocale = loc;
  s.User.ExtensionSession = false;
  s.User.CallCount = 0;
  s.Registry = std::make_shared<simulator::Registry>();
  ctx.SetSession(s, true);
  return ctx.Session->User;
}

xml::Value SessionManager::Login(Context& ctx, const xml::Value& req) {
  types::Login r = types::Login::ReadSlots(req);
  if (ctx.Session) return loginFault(mdesc::LoginBody);
  simulator::Login want = DefaultLogin();
  if (ctx.Svc != nullptr) want = ctx.Svc->Credentials();
  if (r.UserName != want.Username || r.Password != want.Password || want.Password.empty()) {
    return loginFault(mdesc::LoginBody);
  }
  return userSessionResponse(mdesc::LoginBody, mdesc::LoginResponse, createSession(ctx, r.UserName, r.Locale));
}

xml::Value SessionManager::LoginExtensionByCertificate(Context& ctx, const xml::Value& req) {
  types::LoginExtensionByCertificate r = types::LoginExtensionByCertificate::ReadSlots(req);
  if (ctx.Req == nullptr || !ctx.Req->tls || ctx.Req->peer_certificate_pem.empty()) {
    return FaultBody(mdesc::LoginExtensionByCertificateBody, "", NewFault(tdesc::NoClientCertificate));
  }
  if (r.ExtensionKey.empty() || ctx.Session) return loginFault(mdesc::LoginExtensionByCertificateBody);
  if (const platform::xmldsig::Verifier* trust = ctx.Svc != nullptr ? ctx.Svc->Trust() : nullptr) {
    if (Status st = trust->VerifyCertificate(ctx.Req->peer_certificate_pem, true); !st) {
      Logf(fmt::format("LoginExtensionByCertificate refused: {}", st.error().Message()));
      return loginFault(mdesc::LoginExtensionByCertificateBody);
    }
  }
  return userSessionResponse(mdesc::LoginExtensionByCertificateBody, mdesc::LoginExtensionByCertificateResponse,
                             createSession(ctx, r.ExtensionKey, r.Locale));
}

namespace {

// The record of a token's subject: Assertion>Subject>NameID.
constexpr xml::FieldDescription kSubjectFields[] = {
    {.name = "NameID", .type = &xml::stringType, .tag = "Assertion>Subject>NameID"},
};
extern const xml::TypeDescription kSubjectPtr;
const xml::TypeDescription kSubject{.kind = xml::Kind::kStruct,
                                    .name = "tokenSubject",
                                    .display = "simulator.tokenSubject",
                                    .fields = kSubjectFields,
                                    .pointer = &kSubjectPtr};
const xml::TypeDescription kSubjectPtr{.kind = xml::Kind::kPtr, .name = "", .display = "*simulator.tokenSubject", .elem = &kSubject};

}  // namespace

xml::Value SessionManager::LoginByToken(Context& ctx, const xml::Value& req) {
  types::LoginByToken r = types::LoginByToken::ReadSlots(req);
  if (ctx.Session) return loginFault(mdesc::LoginByTokenBody);
  std::string subject;
  if (const platform::xmldsig::Verifier* trust = ctx.Svc != nullptr ? ctx.Svc->Trust() : nullptr) {
    // The signatures cover the request's header and body, so the request is checked as received;
    // the subject is read from the assertion that passed.
    if (ctx.Req == nullptr) return loginFault(mdesc::LoginByTokenBody);
    Result<platform::xmldsig::Assertion> a = trust->VerifyRequest(ctx.Req->body);
    if (!a) {
      Logf(fmt::format("LoginByToken refused: {}", a.error().Message()));
      return loginFault(mdesc::LoginByTokenBody);
    }
    subject = a->subject;
  } else if (ctx.Header.Security) {
    xml::Value target = xml::Value::NewPtr(kSubjectPtr);
    if (ctx.Header.Security->Decode(target)) subject = target.Elem()->Field(0).Str();
  }
  if (subject.empty()) return loginFault(mdesc::LoginByTokenBody);
  return userSessionResponse(mdesc::LoginByTokenBody, mdesc::LoginByTokenResponse, createSession(ctx, subject, r.Locale));
}

xml::Value SessionManager::Logout(Context& ctx, const xml::Value&) {
  if (ctx.Session) {
    delSession(ctx.Session->User.Key);
    MOR pc;
    try {
      pc = simulator::Map().content().PropertyCollector;
    } catch (const std::logic_error&) {
    }
    std::vector<MOR> observers;
    for (const ObjectPtr& obj : ctx.Session->Registry->AllReference("")) {
      MOR ref = obj->Reference();
      if (ref == pc) continue;
      if (obj->AsChangeHandler()) observers.push_back(ref);
    }
    for (const MOR& ref : observers) ctx.Map->Remove(&ctx, ref);
    xml::Value ev = xml::Value::Zero(tdesc::UserLogoutSessionEvent);
    if (xml::Value* f = ev.FieldByName("IpAddress")) f->SetStr(ctx.Session->User.IpAddress);
    if (xml::Value* f = ev.FieldByName("UserAgent")) f->SetStr(ctx.Session->User.UserAgent);
    if (xml::Value* f = ev.FieldByName("SessionId")) f->SetStr(ctx.Session->User.Key);
    if (xml::Value* f = ev.FieldByName("CallCount")) f->SetInt(ctx.Session->User.CallCount);
    if (xml::Value* f = ev.FieldByName("LoginTime")) {
      if (f->kind() == xml::Kind::kPtr) {
        f->Fill().SetTime(ctx.Session->User.LoginTime);
      } else {
        f->SetTime(ctx.Session->User.LoginTime);
      }
    }
    ctx.postEvent({std::move(ev)});
  }
  return emptyResponse(mdesc::LogoutBody, mdesc::LogoutResponse);
}

xml::Value SessionManager::TerminateSession(Context& ctx, const xml::Value& req) {
  types::TerminateSession r = types::TerminateSession::ReadSlots(req);
  for (const std::string& id : r.SessionId) {
    if (ctx.Session && id == ctx.Session->User.Key) {
      return FaultBody(mdesc::TerminateSessionBody, "", NewFault(tdesc::InvalidArgument));
    }
    if (!getSession(id)) return FaultBody(mdesc::TerminateSessionBody, "", NewFault(tdesc::NotFound));
    delSession(id);
  }
  return emptyResponse(mdesc::TerminateSessionBody, mdesc::TerminateSessionResponse);
}

xml::Value SessionManager::SessionIsActive(Context& ctx, const xml::Value& req) {
  types::SessionIsActive r = types::SessionIsActive::ReadSlots(req);
  bool host = false;
  try {
    host = ctx.Map->IsQuarn();
  } catch (const std::logic_error&) {
  }
  if (host) return FaultBody(mdesc::SessionIsActiveBody, "", NewFault(tdesc::NotImplemented));
  std::optional<simulator::Session> s = getSession(r.SessionID);
  xml::Value res = xml::Value::Zero(mdesc::SessionIsActiveResponse);
  res.FieldByName("Returnval")->SetBool(s && s->User.UserName == r.UserName);
  return response(mdesc::SessionIsActiveBody, std::move(res));
}

xml::Value SessionManager::AcquireCloneTicket(Context& ctx, const xml::Value&) {
  std::string ticket = NewUUID();
  if (ctx.Session) {
    simulator::Session copy = *ctx.Session;
    copy.User.Key = ticket;
    putSession(copy);
  }
  xml::Value res = xml::Value::Zero(mdesc::AcquireCloneTicketResponse);
  res.FieldByName("Returnval")->SetStr(ticket);
  return response(mdesc::AcquireCloneTicketBody, std::move(res));
}

xml::Value SessionManager::CloneSession(Context& ctx, const xml::Value& req) {
  types::CloneSession r = types::CloneSession::ReadSlots(req);
  std::optional<simulator::Session> s = getSession(r.CloneTicket);
  if (!s) return loginFault(mdesc::CloneSessionBody);
  delSession(r.CloneTicket);
  s->User.Key = NewUUID();
  ctx.SetSession(*s, true);
  return userSessionResponse(mdesc::CloneSessionBody, mdesc::CloneSessionResponse, s->User);
}

xml::Value SessionManager::AcquireGenericServiceTicket(Context&, const xml::Value&) {
  types::SessionManagerGenericServiceTicket t;
  t.Id = NewUUID();
  t.HostName = ServiceHostName;
  {
    std::lock_guard lk(sessionMutex());
    tickets_->insert(t.Id);
  }
  xml::Value res = xml::Value::Zero(mdesc::AcquireGenericServiceTicketResponse);
  t.WriteSlots(*res.FieldByName("Returnval"));
  return response(mdesc::AcquireGenericServiceTicketBody, std::move(res));
}

// ---- idle watch ----

void SessionIdleWatch(const zt::Context& ctx, std::string key,
                      std::function<bool(const std::string&, std::chrono::system_clock::time_point)> check) {
  auto timeout = SessionIdleTimeout();
  if (timeout.count() == 0) return;
  Background().Go("session idle watch", [ctx, key = std::move(key), check = std::move(check), timeout](const zt::Context& group) {
    for (;;) {
      // Ends with the group (process end) or the request's context.
      auto [both, cancel] = zt::platform::context::WithCancel(group);
      auto cb = ctx.Done().OnDone([c = cancel] { c(); });
      bool slept = platform::task::Sleep(both, timeout);
      cancel();
      if (!slept) return;
      if (check(key, std::chrono::system_clock::now())) return;
    }
  });
}

}  // namespace zt::trelkit::simulator
