#include "server/pkg/crvrestlib/crvrestlib.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/strings/strings.h"
#include "server/logger/logger.h"

namespace zt::server::pkg::crvrestlib {

namespace rest = ::zt::trelkit::rellum::rest;

namespace {

const platform::context::Key<std::shared_ptr<RequestAuthorizationSetter>> kSetterKey{"crvrestlib.authz"};

// Puts the session identifier on the request.
class sessionAuthorizationSetter final : public RequestAuthorizationSetter {
 public:
  explicit sessionAuthorizationSetter(std::string id) : id_(std::move(id)) {}
  Status SetRequestAuthorization(const Context&, hc::Request& req) override {
    req.headers.Set(std::string(rest::kSessionHeader), id_);
    return {};
  }

 private:
  std::string id_;
};

}  // namespace

std::string ErrHTTPFailure::Error() const {
  return fmt::format("HTTP request failed; {}, url: {}, code: {}, body: '{}'", Method, URL, Code, Body);
}

zt::Error NewHTTPFailure(ErrHTTPFailure f) {
  std::string text = f.Error();
  return errors::New(std::move(text), std::move(f));
}

Context WithAuthorizationSetter(const Context& ctx, std::shared_ptr<RequestAuthorizationSetter> s) {
  return ctx.WithValue(kSetterKey, std::move(s));
}

Status samlRequestAuthorizationSetter::SetRequestAuthorization(const Context&, hc::Request& req) {
  if (!signer_) return errors::Failf("no signer to authorize the request");
  return signer_->SignRequest(req);
}

platform::sync::Setting<std::vector<std::string>>& ExtraRootCAs() {
  static auto* s = new platform::sync::Setting<std::vector<std::string>>("crvrestlib.ExtraRootCAs");
  return *s;
}

std::string BaseURL(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("https://[{}]:{}", host, port);
  return fmt::format("https://{}:{}", host, port);
}

Status Client::Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
                  const json::Value* arg, json::Value* result) const {
  hc::Request req;
  req.method = std::string(method);
  req.url = base_ + std::string(path);
  if (!query.empty()) req.url += "?" + std::string(query);
  req.headers.Set("Accept", "application/json");
  if (arg != nullptr) {
    req.body = json::Encode(*arg);
    req.headers.Set("Content-Type", "application/json");
  }
  req.timeout = kRequestTimeout;
  if (const auto* s = ctx.Value(kSetterKey); s != nullptr && *s) ZT_CHECK((*s)->SetRequestAuthorization(ctx, req));

  auto res = http_.Do(ctx, req);
  if (!res) {
    // The body may carry passwords: it is never logged.
    server::logger::CtxLog(ctx).Errorf(
        "HTTP request failed with non-HTTP error; srv: %s, path: '%s', query: '%s', err: %v", base_, path, query,
        res.error());
    return errors::Fail(res.error());
  }
  if (res->status >= 300) {
    std::string body(platform::strings::TrimSpace(res->body));
    if (auto id = req.headers.Get(std::string(rest::kSessionHeader)); id && !id->empty()) {
      body = rest::Redact(std::move(body), {*id});
    }
    return errors::Fail(NewHTTPFailure({req.method, base_ + std::string(path), res->status, std::move(body)}));
  }
  if (result == nullptr || platform::strings::TrimSpace(res->body).empty()) return {};
  ZT_TRY(*result, json::Parse(res->body));
  return {};
}

Result<std::shared_ptr<Client>> NewClient(std::string_view host, int port) {
  hc::Options o;
  o.tls.ca_pems = ExtraRootCAs().Get();
  ZT_TRY(hc::Client http, hc::Client::Create(std::move(o)));
  return std::make_shared<Client>(BaseURL(host, port), std::move(http));
}

Result<std::string> SessionOrientedClient::login(const Context& ctx) {
  if (!getter_) return errors::Failf("no signer getter for the management server's sessions");
  ZT_TRY(std::shared_ptr<rest::Signer> signer, getter_(ctx));
  json::Value reply;
  // The session resource answers {"value": "<session id>"}.
  struct headerSetter final : RequestAuthorizationSetter {
    std::shared_ptr<rest::Signer> signer;
    Status SetRequestAuthorization(const Context&, hc::Request& req) override {
      req.headers.Set(std::string(rest::kUseHeaderAuthn), "true");
      return signer->SignRequest(req);
    }
  };
  auto setter = std::make_shared<headerSetter>();
  setter->signer = std::move(signer);
  ZT_CHECK(client_->Do(WithAuthorizationSetter(ctx, setter), "POST",
                       std::string(rest::kPath) + std::string(rest::kSessionPath), "", nullptr, &reply));
  const json::Value* v = reply.Find("value");
  if (v == nullptr || v->GetString() == nullptr || v->GetString()->empty()) {
    return errors::Failf("the session login answered no session identifier");
  }
  std::string id = *v->GetString();
  std::lock_guard l(mu_);
  session_ = id;
  return id;
}

Status SessionOrientedClient::call(const Context& ctx, const std::string& session, std::string_view method,
                                   std::string_view path, std::string_view query, const json::Value* arg,
                                   json::Value* result) {
  return client_->Do(WithAuthorizationSetter(ctx, std::make_shared<sessionAuthorizationSetter>(session)), method,
                     path, query, arg, result);
}

Status SessionOrientedClient::Do(const Context& ctx, std::string_view method, std::string_view path,
                                 std::string_view query, const json::Value* arg, json::Value* result) {
  std::string session;
  {
    std::lock_guard l(mu_);
    session = session_;
  }
  if (session.empty()) {
    ZT_TRY(session, login(ctx));
    return call(ctx, session, method, path, query, arg, result);
  }
  auto st = call(ctx, session, method, path, query, arg, result);
  if (st) return st;
  const ErrHTTPFailure* f = errors::As<ErrHTTPFailure>(st.error());
  if (f == nullptr || f->Code != 401) return st;
  ZT_TRY(session, login(ctx));
  return call(ctx, session, method, path, query, arg, result);
}

Result<std::shared_ptr<SessionOrientedClient>> NewSessionOrientedClient(std::string_view host, int port,
                                                                        SignerGetter getter) {
  ZT_TRY(std::shared_ptr<Client> c, NewClient(host, port));
  return std::make_shared<SessionOrientedClient>(std::move(c), std::move(getter));
}

}  // namespace zt::server::pkg::crvrestlib
