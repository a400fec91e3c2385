#include "server/pkg/crvrestlib/crvrestlib.h"

#include <array>

#include "platform/fmt/gofmt.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/task/task.h"
#include "platform/url/url.h"
#include "server/logger/logger.h"
#include "server/pkg/logger/logger.h"

namespace zt::server::pkg::crvrestlib {

namespace errors = platform::errors;
namespace gofmt = platform::gofmt;
namespace context = platform::context;
using platform::http::client::Request;

namespace {

// The longest reply body read from a service.
constexpr std::size_t kMaxReplyBody = std::size_t{64} << 20;

logger::Logger ctxLog(const Context& ctx) {
  return logger::WithCtxOpID(ctx, server::logger::StdLog());
}

// The setter of one call, carried in its context under a key of this package.
const context::Key<std::shared_ptr<RequestAuthorizationSetter>> kAuthKey{"crvrestlib.auth"};

class sessionRequestAuthorizationSetter final : public RequestAuthorizationSetter {
 public:
  explicit sessionRequestAuthorizationSetter(std::string id) : sessionID(std::move(id)) {}
  Status SetRequestAuthorization(const Context&, Request& req) override {
    req.headers.Set(std::string(kSessionHeader), sessionID);
    return {};
  }

 private:
  std::string sessionID;
};

class samlRequestAuthorizationSetter final : public RequestAuthorizationSetter {
 public:
  explicit samlRequestAuthorizationSetter(std::shared_ptr<Signer> s) : signer(std::move(s)) {}
  Status SetRequestAuthorization(const Context&, Request& req) override { return signer->SignRequest(req); }

 private:
  std::shared_ptr<Signer> signer;
};

}  // namespace

std::string ErrHTTPFailure::Error() const {
  return gofmt::Sprintf("HTTP request failed; %s, url: %s, code: %d, body: '%s'", Method, URL, Code, Body);
}

zt::Error NewErrHTTPFailure(ErrHTTPFailure f) {
  std::string text = f.Error();
  return errors::New(std::move(text), std::move(f));
}

const ErrHTTPFailure* AsHTTPFailure(const zt::Error& err) {
  return errors::As<ErrHTTPFailure>(err);
}

soap::ClientPtr CreateSoapClient(bool secure, const std::string& host, int port) {
  // A loopback peer is checked like any other: it holds keys and trust bundles, and anything on
  // the machine can listen on a loopback port.
  const bool insecure = !secure;
  platform::url::URL u;
  u.scheme = secure ? "https" : "http";
  u.has_authority = true;
  u.host = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return soap::NewClient(u, insecure);
}

Status Client::doWith(const Context& ctx, std::shared_ptr<RequestAuthorizationSetter> auth,
                      std::string_view method, std::string_view path, std::string_view query,
                      const json::Value* arg, json::Value* result) {
  return Do(auth ? ctx.WithValue(kAuthKey, std::move(auth)) : ctx.WithValue(kAuthKey, {}), method, path, query, arg,
            result);
}

Status Client::Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view query,
                  const json::Value* arg, json::Value* result) {
  platform::url::URL u = soap_->URL();
  u.path = std::string(path);
  u.raw_query = std::string(query);
  u.has_query = !query.empty();
  const std::string url = platform::url::String(u);
  const std::string m(method);
  logger::Logger log = ctxLog(ctx);

  auto fail = [&](const zt::Error& e) -> Status {
    if (AsHTTPFailure(e) == nullptr) {
      log.Errorf("HTTP request failed with non-HTTP error; server: %s, path: %s, query: %s, err: %v",
                 platform::url::String(soap_->URL()), std::string(path), std::string(query), e);
    }
    return errors::Fail(e);
  };

  Request req;
  req.method = m;
  req.url = url;
  if (arg != nullptr) req.body = json::Encode(*arg);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  if (const auto* setter = ctx.Value(kAuthKey); setter != nullptr && *setter) {
    if (Status st = (*setter)->SetRequestAuthorization(ctx, req); !st) return fail(st.error());
  }

  auto [limited, cancel] = context::WithTimeout(ctx, defaultRequestTimeout);
  std::optional<zt::Error> outcome;
  Status st = soap_->Do(limited, std::move(req), [&](soap::Response& res) -> Status {
    if (res.StatusCode < 300) {
      if (result == nullptr) return {};
      std::string body;
      if (Status rs = platform::io::ReadAll(*res.Body, body, kMaxReplyBody); !rs) {
        log.Errorf("Failed to read body of response from service; %s, url: %s, err: %v", m, url, rs.error());
        outcome = rs.error();
        return {};
      }
      auto parsed = json::Parse(body);
      if (!parsed) {
        log.Errorf("Failed to unmarshal body of response from service; %s, url: %s, err: %v", m, url,
                   parsed.error());
        outcome = parsed.error();
        return {};
      }
      *result = std::move(*parsed);
      return {};
    }
    std::string body;
    if (Status rs = platform::io::ReadAll(*res.Body, body, kMaxReplyBody); !rs) {
      log.Warningf("Failed to read body of response failure from service; %s, url: %s, err: %v", m, url,
                   rs.error());
    }
    log.Warningf("Request to service failed; %s, url: %s, Code: %d, Body: '%s'", m, url, res.StatusCode, body);
    outcome = NewErrHTTPFailure({.Method = m, .URL = url, .Code = res.StatusCode, .Body = body});
    return {};
  });
  cancel();
  if (!st) return fail(st.error());
  if (outcome) return errors::Fail(*outcome);
  return {};
}

Status Client::WaitForRESTRegistration(const Context& ctx, std::string_view method, std::string_view path,
                                       std::string_view query, std::chrono::steady_clock::duration maxWait) {
  const auto deadline = std::chrono::steady_clock::now() + maxWait;
  while (true) {
    Status st = doWith(ctx, nullptr, method, path, query, nullptr, nullptr);
    if (st) return {};
    const ErrHTTPFailure* f = AsHTTPFailure(st.error());
    if (f == nullptr || (f->Code != 404 && f->Code != 503) || std::chrono::steady_clock::now() >= deadline) {
      return st;
    }
    if (!platform::task::Sleep(ctx, PollInterval)) return st;
  }
}

// ---- the session ----

std::string SessionOrientedClient::SessionID() const {
  std::lock_guard lock(mux);
  return _sessionID;
}

Status SessionOrientedClient::deleteSession(const Context& ctx, const std::string& id) {
  Status st = doWith(ctx, std::make_shared<sessionRequestAuthorizationSetter>(id), "POST", kSessionPath,
                     "~action=delete", nullptr, nullptr);
  if (st) return {};
  if (const ErrHTTPFailure* f = AsHTTPFailure(st.error()); f != nullptr && f->Code == 401) return {};
  return st;
}

Result<std::string> SessionOrientedClient::renew(const Context& ctx, const std::string& startedWith) {
  ZT_TRY(std::shared_ptr<Signer> signer, fnGetSigner(ctx));
  ctxLog(ctx).Debugf("crvrestlib: requesting new session");
  json::Value created;
  ZT_CHECK(doWith(ctx, std::make_shared<samlRequestAuthorizationSetter>(std::move(signer)), "POST", kSessionPath, "",
                  nullptr, &created));
  const json::Value* v = created.Find("value");
  if (v == nullptr || v->GetString() == nullptr) return errors::Failf("crvrestlib: session creation gave no id");
  std::string fresh = *v->GetString();
  std::string inForce;
  {
    std::lock_guard lock(mux);
    if (_sessionID == startedWith) {
      _sessionID = fresh;
      return fresh;
    }
    inForce = _sessionID;
  }
  // Another task renewed in the meantime: its session stays, this one goes at once.
  ctxLog(ctx).Debugf("crvrestlib: deleting old session after renew/update");
  (void)deleteSession(ctx, fresh);
  return inForce;
}

Status SessionOrientedClient::Do(const Context& ctx, std::string_view method, std::string_view path,
                                 std::string_view query, const json::Value* arg, json::Value* result) {
  std::string id = SessionID();
  if (!id.empty()) {
    Status st =
        doWith(ctx, std::make_shared<sessionRequestAuthorizationSetter>(id), method, path, query, arg, result);
    const ErrHTTPFailure* f = st ? nullptr : AsHTTPFailure(st.error());
    if (f == nullptr || f->Code != 401) return st;
  }
  ZT_TRY(std::string renewed, renew(ctx, id));
  return doWith(ctx, std::make_shared<sessionRequestAuthorizationSetter>(renewed), method, path, query, arg, result);
}

std::shared_ptr<SessionOrientedClient> NewSessionOrientedClient(const std::string& host, int port,
                                                                GetSignerFunc fnGetSigner) {
  return std::make_shared<SessionOrientedClient>(CreateSoapClient(true, host, port), std::move(fnGetSigner));
}

}  // namespace zt::server::pkg::crvrestlib
