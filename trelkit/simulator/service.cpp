#include "trelkit/simulator/service.h"

#include <unistd.h>

#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file/file.h"
#include "platform/log/sink.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "testing/tls/tls.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/kinds.h"
#include "trelkit/trel25/debug/debug.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/soap/envelope.h"

namespace zt::trelkit::simulator {

namespace http = ::zt::platform::http::server;
namespace soap = ::zt::trelkit::trel25::soap;

namespace {

// Texts of the request and reply traces, with passwords, tokens, cookies and session keys masked.
std::string scrub(std::string_view text) {
  static const std::vector<std::string> extra = {"key", "sessionId", "cloneTicket", "sessionID"};
  return trel25::debug::Scrub(text, extra);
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
  ctx->Ctx = zt::Context::Background();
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
  int status = soap::BodyFault(body) != nullptr ? 500 : 200;
  w.WriteHeader(status);
  Result<std::string> reply = MarshalReply(body, reg->Namespace);
  if (!reply) {
    Logf(fmt::format("error encoding {} response: {}", method, reply.error().Message()));
    return;
  }
  if (Trace) platform::log::WriteStderr(fmt::format("Response: {}\n", scrub(*reply)));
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

Result<std::unique_ptr<Server>> Service::NewServer() {
  RegisterSDK(MapPtr());
  std::string base = Map().Path;
  sdk[base + "/trelxService"] = sdk[base];
  ServeMux.Handle(base + "/trelxService", [this](const http::Request& r, http::ResponseWriter& w) { ServeSDK(r, w); });
  ServeMux.Handle(base + "/trelxServiceVersions.xml",
                  [this](const http::Request& r, http::ResponseWriter& w) { ServiceVersions(r, w); });
  ServeMux.Handle("/about", [this](const http::Request& r, http::ResponseWriter& w) { About(r, w); });

  std::unique_ptr<Server> s(new Server());
  http::Options opts;
  std::string host = Listen && !Listen->host.empty() ? Listen->host : "127.0.0.1:0";
  opts.addresses = {host};
  opts.idle_timeout = IdleTimeout;
  if (UseTLS || TLS) {
    if (!TLS) {
      test::tls::IssueOptions io;
      io.common_name = "127.0.0.1";
      io.dns_names = {"localhost"};
      io.ip_addresses = {"127.0.0.1", "::1"};
      ZT_TRY(auto kp, test::tls::SelfSigned(io));
      TLS = TLSSettings{kp.cert_pem, kp.key_pem};
    }
    http::TlsConfig tc;
    tc.cert_pem = TLS->CertPEM;
    tc.key_pem = TLS->KeyPEM;
    opts.tls = tc;
    s->certPem_ = TLS->CertPEM;
  }
  for (auto& [pattern, h] : funcs_) ServeMux.Handle(pattern, h);
  s->http_ = std::make_unique<http::Server>(ServeMux, opts);
  ZT_CHECK(s->http_->Start());

  std::string addr = s->http_->Addresses().front();
  platform::url::URL u;
  u.scheme = opts.tls ? "https" : "http";
  u.has_authority = true;
  u.host = addr;
  u.path = base;
  if (sm) sm->ServiceHostName = addr;
  if (sm && opts.tls) {
    std::string pem = TLS->CertPEM;
    sm->TLSCert = [pem] { return pem; };
  }
  try {
    std::shared_ptr<simulator::OptionManager> om = Map().OptionManager();
    Context* none = nullptr;
    (void)none;
    om->Append("crvsim.server.url", xml::Value::OfStr(xml::stringType, platform::url::String(u)));
  } catch (const std::logic_error&) {
  }
  Login login = Credentials();
  u.has_user = true;
  u.user = login.Username + ":" + login.Password;
  Listen = u;
  s->URL = u;
  return s;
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
  int fd = ::mkstemp(tmpl.data());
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
  if (tunnel_) tunnel_->Close();
  if (http_) http_->Close();
  if (!caFile_.empty()) ::unlink(caFile_.c_str());
}

}  // namespace zt::trelkit::simulator
