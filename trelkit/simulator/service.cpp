#include "trelkit/simulator/service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file/file.h"
#include "platform/http/server/fileserver.h"
#include "platform/strings/strings.h"
#include "platform/log/sink.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "platform/encoding/base64.h"
#include "trelkit/simulator/internal/defaultip.h"
#include "trelkit/simulator/internal/tunnel.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/debug/debug.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {

namespace http = ::zt::platform::http::server;
namespace soap = ::zt::trelkit::trel25::soap;

namespace {

// Texts of the request and reply traces, with passwords, tokens, cookies and session keys masked.
std::string scrub(std::string_view text, std::string_view method = {}) {
  static const std::vector<std::string> extra = {"key", "sessionId", "cloneTicket", "sessionID"};
  // A clone ticket travels as the answer's returnval.
  static const std::vector<std::string> ticket = {"key", "sessionId", "cloneTicket", "sessionID", "returnval"};
  return trel25::debug::Scrub(text, method == "AcquireCloneTicket" ? ticket : extra);
}

}  // namespace

Service::Service() {
  try {
    sm = Map().SessionManager();
  } catch (const std::logic_error&) {
    sm = nullptr;
  }
}

Service::~Service() = default;

Login Service::Credentials() const {
  if (Listen && Listen->has_user) {
    const std::string& u = Listen->user;
    size_t colon = u.find(':');
    if (colon == std::string::npos) return Login{u, ""};
    return Login{u.substr(0, colon), u.substr(colon + 1)};
  }
  return DefaultLogin();
}

void Service::RegisterSDK(std::shared_ptr<Registry> r) {
  auto it = sdk.find(r->Path);
  if (it != sdk.end()) {
    for (const ObjectPtr& obj : r->AllReference("")) it->second->Put(obj);
    return;
  }
  std::string path = r->Path;
  sdk.emplace(path, std::move(r));
  ServeMux.Handle(path, [this](const http::Request& req, http::ResponseWriter& w) { ServeSDK(req, w); });
}

void Service::Handle(std::string pattern, http::Handler h) { ServeMux.Handle(std::move(pattern), std::move(h)); }

void Service::HandleFunc(std::string pattern, http::Handler h) { funcs_.emplace_back(std::move(pattern), std::move(h)); }

void Service::ServeSDK(const http::Request& r, http::ResponseWriter& w) {
  if (r.method != "POST") {
    w.WriteHeader(405);
    return;
  }
  if (int injected = StatusSDK.exchange(200); injected != 200) {
    w.WriteHeader(injected);
    return;
  }
  if (Trace) platform::log::WriteStderr(fmt::format("Request: {}\n", scrub(r.body)));
  auto it = sdk.find(r.path);
  if (it == sdk.end()) it = sdk.find(Map().Path);
  auto ctx = Context::New(it != sdk.end() ? it->second.get() : &Map());
  ctx->Req = &r;
  ctx->Res = &w;
  ctx->Svc = this;
  // Ends when the client goes away or the server closes, so long polls return then.
  ctx->Ctx = r.context;
  if (sm) ctx->Map->WithLock(*ctx, *sm, [&] { ctx->mapSession(); });

  Registry* reg = ctx->Map;
  types::Func typeFunc = [reg](std::string_view n) { return reg->typeFunc(n); };
  xml::Value body;
  std::string method;
  Result<Method> m = UnmarshalBody(typeFunc, r.body);
  if (!m) {
    body = ServerFaultBody(m.error().Message(), NewFault(types::desc::InvalidRequest));
  } else {
    ctx->Header = m->Header;
    method = m->Name;
    if (m->Name == "Fetch") {
      try {
        m->This = reg->content().PropertyCollector;
      } catch (const std::logic_error&) {
      }
    }
    try {
      body = Call(*ctx, *m);
    } catch (const std::exception& e) {
      // A fault of the simulator itself, not of the request: answered as a fault, not a crash.
      Logf(fmt::format("{} failed: {}", m->Name, e.what()));
      body = ServerFaultBody(e.what(), NewFault(types::desc::RuntimeFault));
    }
  }
  // Tasks the call started may keep the context (it owns their locks) past this request: they must
  // not reach the exchange once it is answered.
  ctx->Req = nullptr;
  ctx->Res = nullptr;
  int status = soap::BodyFault(body) != nullptr ? 500 : 200;
  w.WriteHeader(status);
  Result<std::string> reply = MarshalReply(body, reg->Namespace);
  if (!reply) {
    Logf(fmt::format("error encoding {} response: {}", method, reply.error().Message()));
    return;
  }
  if (Trace) platform::log::WriteStderr(fmt::format("Response: {}\n", scrub(*reply, method)));
  (void)w.Write(*reply);
}

void Service::ServiceVersions(const http::Request&, http::ResponseWriter& w) {
  std::string version;
  try {
    version = Map().content().About.ApiVersion;
  } catch (const std::logic_error&) {
  }
  std::string doc = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<namespaces version=\"1.0\">\n"
      " <namespace>\n"
      "  <name>urn:trel25</name>\n"
      "  <version>{}</version>\n"
      "  <priorVersions>\n"
      "   <version>6.0</version>\n"
      "   <version>5.5</version>\n"
      "  </priorVersions>\n"
      " </namespace>\n"
      "</namespaces>\n",
      version);
  w.WriteHeader(200);
  (void)w.Write(doc);
}

void Service::About(const http::Request&, http::ResponseWriter& w) {
  std::set<std::string> seen;
  std::vector<std::string> methods, kinds;
  for (const auto& [path, reg] : sdk) {
    for (const ObjectPtr& obj : reg->AllReference("")) {
      std::string kind = obj->Reference().Type;
      if (seen.insert(kind).second) kinds.push_back(kind);
      for (const auto& [name, op] : obj->Ops().List()) {
        if (!seen.insert(name).second) continue;
        std::string m = name;
        if (size_t pos = m.find("Task"); pos != std::string::npos) m.replace(pos, 4, "_Task");
        methods.push_back(m);
      }
    }
  }
  std::sort(methods.begin(), methods.end());
  std::sort(kinds.begin(), kinds.end());
  nlohmann::ordered_json j;
  j["Methods"] = methods.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(methods);
  j["Types"] = kinds.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(kinds);
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(j.dump(2) + "\n");
}

Status Service::RoundTrip(const zt::Context& cctx, const xml::Value& req, xml::Value& res) {
  const xml::Value* body = &req;
  if (body->kind() == xml::Kind::kPtr) body = body->Elem();
  const xml::Value* reqField = body != nullptr ? body->FieldByName("Req") : nullptr;
  if (reqField == nullptr || reqField->IsNil()) return errors::Failf("simulator: {} holds no request", req.Type()->display);
  Method m;
  m.Body = *reqField->Elem();  // shares what the request refers to
  m.Name = std::string(m.Body.Type()->name);
  m.This = RefField(m.Body, "This");
  auto ctx = Context::New(&Map());
  ctx->Ctx = cctx;
  ctx->Session = internalSession();
  xml::Value answer;
  try {
    answer = Call(*ctx, m);
  } catch (const std::exception& e) {
    answer = ServerFaultBody(e.what(), NewFault(types::desc::RuntimeFault));
  }
  if (const xml::Value* fault = soap::BodyFault(answer)) return errors::Fail(soap::NewSoapFaultError(*fault));
  xml::Value* out = &res;
  if (out->kind() == xml::Kind::kPtr) out = &out->Fill();
  const xml::Value* a = &answer;
  if (a->kind() == xml::Kind::kPtr) a = a->Elem();
  out->FieldByName("Res")->ShareElem(*a->FieldByName("Res"));
  return {};
}

// ---- NewServer ----

namespace {

std::vector<EndpointFn>& endpoints() {
  static std::vector<EndpointFn> list;
  return list;
}

}  // namespace

void RegisterEndpoint(EndpointFn fn) { endpoints().push_back(std::move(fn)); }

namespace {

struct ServiceHandler {
  std::string prefix;
  ServiceHandlerFn fn;
  bool files = false;
};

std::vector<ServiceHandler>& serviceHandlers() {
  static std::vector<ServiceHandler> list;
  return list;
}

}  // namespace

void RegisterServiceHandler(std::string prefix, ServiceHandlerFn fn, bool files) {
  serviceHandlers().push_back(ServiceHandler{std::move(prefix), std::move(fn), files});
}

Result<std::unique_ptr<Server>> Service::NewServer() {
  RegisterSDK(MapPtr());
  std::string base = Map().Path;
  sdk[base + "/trelxService"] = sdk[base];
  ServeMux.Handle(base + "/trelxService", [this](const http::Request& r, http::ResponseWriter& w) { ServeSDK(r, w); });
  ServeMux.Handle(base + "/trelxServiceVersions.xml",
                  [this](const http::Request& r, http::ResponseWriter& w) { ServiceVersions(r, w); });
  ServeMux.Handle("/about", [this](const http::Request& r, http::ResponseWriter& w) { About(r, w); });
  std::vector<std::string> filePrefixes;
  for (const ServiceHandler& h : serviceHandlers()) {
    ServeMux.Handle(h.prefix, [this, fn = h.fn](const http::Request& r, http::ResponseWriter& w) { fn(*this, r, w); });
    if (h.files) filePrefixes.push_back(h.prefix);
  }

  std::unique_ptr<Server> s(new Server());
  http::Options opts;
  opts.idle_timeout = IdleTimeout;
  std::string listen = Listen ? Listen->host : std::string();
  // The file paths are looked at before the router, which would answer a ".." (an escaped one
  // too) with a redirect to the cleaned path, outside the file service.
  http::Handler serve = [mux = ServeMux, filePrefixes](const http::Request& r, http::ResponseWriter& w) {
    const bool files = std::any_of(filePrefixes.begin(), filePrefixes.end(),
                                   [&](const std::string& p) { return r.path.starts_with(p); });
    if (files && !http::IsServablePath(r)) return http::WriteError(w, "400 Bad Request", 400);
    mux(r, w);
  };
  ZT_TRY(s->http_, internal::Server::New(std::move(serve), listen, opts));
  const bool tls = UseTLS || TLS.has_value();
  if (tls) {
    http::TlsConfig tc;
    if (TLS) {
      tc.cert_pem = TLS->CertPEM;
      tc.key_pem = TLS->KeyPEM;
    }
    // Client certificates are asked for, neither required nor verified here (the certificate login
    // checks them against the trusted CA bundle when there is one).
    tc.request_client_cert = true;
    s->http_->SetTLS(tc);
  }
  std::string addr = s->http_->Address();
  platform::url::URL u;
  u.scheme = tls ? "https" : "http";
  u.has_authority = true;
  {
    std::string ip = internal::defaultIP(addr);
    std::string port = addr.substr(addr.rfind(':') + 1);
    u.host = ip.find(':') != std::string::npos ? "[" + ip + "]:" + port : ip + ":" + port;
  }
  u.path = base;
  if (sm) sm->ServiceHostName = u.host;
  try {
    std::shared_ptr<simulator::OptionManager> om = Map().OptionManager();
    // Settings that name URIs of this service are pointed at this server.
    if (xml::Value* settings = Field(om->Mo(), "Setting")) {
      for (xml::Value& slot : settings->MutableItems()) {
        xml::Value* rec = Held(slot);
        if (rec == nullptr || !Text(*rec, "Key").ends_with(".uri")) continue;
        xml::Value* field = Field(*rec, "Value");
        xml::Value* value = field != nullptr ? Held(*field) : nullptr;
        if (value == nullptr || value->kind() != xml::Kind::kString) continue;
        Result<platform::url::URL> parsed = platform::url::Parse(value->Str());
        if (!parsed) continue;
        parsed->scheme = u.scheme;
        parsed->host = u.host;
        value->SetStr(platform::url::String(*parsed));
      }
    }
    om->Append("crvsim.server.url", xml::Value::OfStr(xml::stringType, platform::url::String(u)));
  } catch (const std::logic_error&) {
  }
  Login login = Credentials();
  u.has_user = true;
  u.user = login.Username + ":" + login.Password;
  Listen = u;
  s->URL = u;
  // The multiplexer's routes are shared with the server's handler, so these still take part.
  if (RegisterEndpoints) {
    for (const EndpointFn& fn : endpoints()) fn(*this, Map());
  }
  for (auto& [pattern, h] : funcs_) ServeMux.Handle(pattern, h);
  if (tls) {
    ZT_CHECK(s->http_->StartTLS());
    std::optional<internal::ParsedCertificate> cert = s->http_->Certificate();
    if (cert) {
      s->certPem_ = cert->pem;
      std::string der = cert->der;
      if (sm) sm->TLSCert = [der] { return platform::encoding::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(der.data()), der.size())); };
    }
  } else {
    ZT_CHECK(s->http_->Start());
  }
  return s;
}

// ---- Trust ----

Status Service::SetTrustCA(std::string_view caPem, const platform::timex::Clock* clock) {
  ZT_TRY(platform::xmldsig::Verifier v, platform::xmldsig::Verifier::New(caPem, clock));
  trust_ = std::make_shared<const platform::xmldsig::Verifier>(std::move(v));
  return {};
}

// ---- Server ----

Server::~Server() { Close(); }

std::string Server::URLString() const {
  platform::url::URL u = URL;
  u.user.clear();
  u.has_user = false;
  return platform::url::String(u);
}

std::string Server::Thumbprint() const { return certPem_.empty() ? std::string() : soap::ThumbprintSHA1(certPem_); }

Result<std::string> Server::CertificateFile() {
  if (!caFile_.empty()) return caFile_;
  std::string tmpl = (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                     "/crvsim-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errors::Failf("creating certificate file: {}", std::strerror(errno));
  platform::file::Fd f(fd);
  caFile_ = tmpl;
  std::string_view data = certPem_;
  while (!data.empty()) {
    ssize_t n = ::write(f.get(), data.data(), data.size());
    if (n < 0) return errors::Failf("writing {}: {}", caFile_, std::strerror(errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  ZT_CHECK(f.Close(caFile_));
  return caFile_;
}

void Server::Close() {
  if (closed_) return;
  closed_ = true;
  if (http_) http_->Close();
  if (!caFile_.empty()) ::unlink(caFile_.c_str());
}

Status Server::StartTunnel() {
  std::string host = URL.host.substr(0, URL.host.rfind(':'));
  std::string addr = host + ":" + std::to_string(Tunnel);
  http::Options opts;
  opts.addresses = {addr};
  std::string target = URL.host;
  auto t = std::make_unique<http::Server>(internal::ConnectProxy([target] { return target; }), opts);
  ZT_CHECK(t->Start());
  if (Tunnel == 0) Tunnel = t->Port();
  // The query keeps its other keys, sorted, with this one replaced.
  std::map<std::string, std::string> keys;
  for (std::string_view part : platform::strings::Split(URL.raw_query, '&')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    keys[std::string(part.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
  }
  keys["TRELKIT_TUNNEL_PROXY_PORT"] = std::to_string(Tunnel);
  std::string q;
  for (const auto& [k, v] : keys) q += (q.empty() ? "" : "&") + k + "=" + v;
  URL.raw_query = q;
  URL.has_query = true;
  tunnel_ = std::move(t);
  return {};
}

}  // namespace zt::trelkit::simulator
