#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/fmt/quote.h"
#include "platform/http/common/escape.h"
#include "platform/io/io.h"
#include "platform/json/reader.h"
#include "platform/strings/strings.h"
#include "trelkit/rellum/rest/rest.h"
#include "trelkit/trel25/client.h"

namespace zt::trelkit::rellum::rest {

namespace {

namespace hc = ::zt::platform::http::client;
namespace http = ::zt::platform::http;

// The longest reply body read.
constexpr size_t kMaxBody = 64u << 20;

const platform::context::Key<std::shared_ptr<Signer>> kSignerKey{"rest.signer"};
const platform::context::Key<HeaderMap> kHeaderKey{"rest.headers"};

Result<std::string> readAll(platform::io::Reader* r) {
  std::string out;
  if (r == nullptr) return out;
  if (Status st = platform::io::ReadAll(*r, out, kMaxBody); !st) {
    if (errors::Is(st.error(), platform::io::LimitExceeded()))
      return errors::Failf("rest: reply body longer than {} bytes", kMaxBody);
    return errors::Fail(st.error());
  }
  return out;
}

std::string requestPath(std::string_view url) {
  auto u = platform::url::Parse(url);
  return u ? u->path : std::string();
}

// Go's url.ParseQuery: pairs that do not decode are dropped.
std::map<std::string, std::vector<std::string>> parseQuery(std::string_view q) {
  std::map<std::string, std::vector<std::string>> m;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto name = http::QueryUnescape(pair.substr(0, eq));
    auto value = http::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) continue;
    m[*name].push_back(*value);
  }
  return m;
}

std::string encodeQuery(const std::map<std::string, std::vector<std::string>>& m) {
  std::string out;
  for (const auto& [name, values] : m) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += http::QueryEscape(name);
      out += '=';
      out += http::QueryEscape(v);
    }
  }
  return out;
}

std::string wireForm(const soap::Response& res, std::string_view body) {
  std::string out = fmt::format("HTTP/1.1 {}\r\n", res.Status);
  for (const auto& [name, value] : res.Header.Entries())
    out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + kRedacted.size())) {
      text.replace(at, s.size(), kRedacted);
    }
  }
  return text;
}

// ---- Resources -----------------------------------------------------------------------------------

Status CheckSegment(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos) {
    return errors::Failf("invalid identifier {}", platform::gofmt::Quote(id));
  }
  return {};
}

bool isAPI(std::string_view path) {
  return path.size() >= 4 && path.substr(0, 4) == "/api";
}

std::string Resource::String() const {
  return platform::url::String(u_);
}

Resource& Resource::WithID(std::string_view id) {
  if (auto st = CheckSegment(id); !st && !err_) err_ = st.error();
  u_.path += "/id:";
  u_.path += id;
  return *this;
}

Resource& Resource::WithSegment(std::string_view id) {
  if (auto st = CheckSegment(id); !st && !err_) err_ = st.error();
  u_.path += '/';
  u_.path += id;
  return *this;
}

Resource& Resource::WithAction(std::string_view action) {
  return WithParam("~action", action);
}

Resource& Resource::WithParam(std::string_view name, std::string_view value) {
  auto q = parseQuery(u_.raw_query);
  q[std::string(name)].emplace_back(value);
  u_.raw_query = encodeQuery(q);
  u_.has_query = !u_.raw_query.empty();
  return *this;
}

RESTRequest Resource::Request(std::string method) const {
  RESTRequest r;
  r.method = std::move(method);
  r.url = String();
  if (err_) r.body_error.emplace(*err_);
  return r;
}

// ---- Client --------------------------------------------------------------------------------------

Result<ClientPtr> NewClient(const trel25::Client& apiClient) {
  if (!apiClient.Client) return errors::Failf("rest: the management-API client has no SOAP client");
  return NewClient(*apiClient.Client);
}

Result<ClientPtr> NewClient(const soap::Client& soapClient) {
  ZT_TRY(soap::ClientPtr sc, soapClient.NewServiceClient(kPath, ""));
  return std::make_shared<Client>(std::move(sc));
}

Client::Client(soap::ClientPtr c) : soap_(std::move(c)) {}

Context WithSigner(const Context& ctx, std::shared_ptr<Signer> s) {
  return ctx.WithValue(kSignerKey, std::move(s));
}

Context WithHeader(const Context& ctx, HeaderMap h) {
  return ctx.WithValue(kHeaderKey, std::move(h));
}

std::string Client::SessionID() const {
  std::lock_guard l(mu_);
  return sessionID_;
}

std::string Client::SessionID(std::string id) {
  std::lock_guard l(mu_);
  sessionID_ = std::move(id);
  return sessionID_;
}

rest::Resource Client::Resource(std::string_view path) const {
  platform::url::URL u = soap_->URL();
  if (isAPI(path)) {
    u.path = std::string(path);
  } else {
    u.path = std::string(kPath) + std::string(path);
  }
  return rest::Resource(std::move(u));
}

namespace {

Status handleReply(soap::Response& res, const std::string& method, const std::string& url, const Holder& into,
                   const std::vector<std::string>& secrets) {
  int code = res.StatusCode;
  if (code == 200 || code == 201 || code == 204) {
    if (into.Absent()) return {};
    ZT_TRY(std::string body, readAll(res.Body.get()));
    if (RawResponse* raw = into.Raw()) {
      raw->Bytes += wireForm(res, body);
      return {};
    }
    if (const BodyWriter* w = into.Writer()) return w->Write(body);
    ZT_TRY(json::Value v, ParseReply(body));
    if (isAPI(requestPath(url))) return into.DecodeValue(v);
    if (!v.IsNull() && !v.IsObject()) return errors::Fail(json::TypeError(v, {}, "rest wrapper"));
    const json::Value* value = v.Find("value");
    if (value == nullptr || value->IsNull()) return {};
    return into.DecodeValue(*value);
  }
  if (code == 400) {
    ZT_TRY(std::string body, readAll(res.Body.get()));
    std::string detail(platform::strings::TrimSpace(body));
    return errors::Failf("{}: {}", res.Status, Redact(std::move(detail), secrets));
  }
  std::string masked = platform::url::MaskPassword(url);
  std::string text = fmt::format("{} {}: {}", method, masked, res.Status);
  return errors::Fail(errors::New(std::move(text), statusError{code, res.Status, method, masked}));
}

// secrets: texts masked in error texts; secretMembers: JSON members masked in the wire trace.
Status doRequest(soap::Client& sc, const std::string& sessionID, const Context& ctx, RESTRequest req,
                 const Holder& into, std::vector<std::string> secrets,
                 std::vector<std::string> secretMembers = {}) {
  if (req.body_error) return errors::Fail(req.body_error->e);
  hc::Request& h = req;
  if (h.method == "POST" || h.method == "PATCH") h.headers.Set("Content-Type", std::string(kJSONMediaType));
  h.headers.Set("Accept", std::string(kJSONMediaType));
  if (!sessionID.empty()) h.headers.Set(std::string(kSessionHeader), sessionID);
  secrets.push_back(sessionID);
  if (const auto* s = ctx.Value(kSignerKey); s != nullptr && *s) ZT_CHECK((*s)->SignRequest(h));
  if (const HeaderMap* m = ctx.Value(kHeaderKey)) {
    for (const auto& [name, values] : *m) {
      for (const std::string& v : values)
        h.headers.Add(http::CanonicalHeaderKey(name), v);
    }
  }
  if (auto auth = h.headers.Get("Authorization")) secrets.push_back(*auth);
  std::string method = h.method;
  std::string url = h.url;
  return sc.Do(
      ctx, std::move(h), [&](soap::Response& res) { return handleReply(res, method, url, into, secrets); },
      std::move(secretMembers));
}

}  // namespace

Status Client::Do(const Context& ctx, RESTRequest req, const Holder& into) {
  return doRequest(*soap_, SessionID(), ctx, std::move(req), into, {});
}

Status Client::Login(const Context& ctx, const std::optional<UserInfo>& user) {
  RESTRequest req = Resource(kSessionPath).Request("POST");
  req.headers.Set(std::string(kUseHeaderAuthn), "true");
  std::vector<std::string> secrets;
  if (user && user->Password) {
    std::string pair = user->Username + ":" + *user->Password;
    std::string token = platform::encoding::Base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pair.data()), pair.size()));
    req.headers.Set("Authorization", "Basic " + token);
    secrets.push_back(*user->Password);
    secrets.push_back(token);
  }
  std::string id;
  // The reply's "value" is the new session id: masked in wire traces.
  ZT_CHECK(doRequest(*soap_, SessionID(), ctx, std::move(req), Holder(id), std::move(secrets), {"value"}));
  SessionID(std::move(id));
  return {};
}

Status Client::LoginByToken(const Context& ctx) {
  return Login(ctx, std::nullopt);
}

Result<std::optional<rest::Session>> Client::Session(const Context& ctx) {
  rest::Session s;
  auto st = Do(ctx, Resource(kSessionPath).WithAction("get").Request("POST"), s);
  if (st) return std::optional<rest::Session>(std::move(s));
  if (const statusError* e = errors::As<statusError>(st.error()); e != nullptr && e->StatusCode == 401) {
    return std::optional<rest::Session>();
  }
  return errors::Fail(st.error());
}

Status Client::Logout(const Context& ctx) {
  return Do(ctx, Resource(kSessionPath).Request("DELETE"));
}

// ---- Transfers -----------------------------------------------------------------------------------

std::map<std::string, std::string> Client::authHeaders(std::map<std::string, std::string> h) const {
  if (h.contains(std::string(kSessionHeader))) return h;
  h[std::string(kSessionHeader)] = SessionID();
  return h;
}

Result<soap::DownloadStream> Client::Download(const Context& ctx, const soap::URL& u,
                                              const soap::Download& param) {
  soap::Download p = param;
  p.Headers = authHeaders(std::move(p.Headers));
  return soap_->Download(ctx, u, p);
}

Status Client::DownloadFile(const Context& ctx, std::string_view file, const soap::URL& u,
                            const soap::Download& param) {
  soap::Download p = param;
  p.Headers = authHeaders(std::move(p.Headers));
  return soap_->DownloadFile(ctx, file, u, &p);
}

Status Client::Upload(const Context& ctx, platform::io::Reader& source, const soap::URL& u,
                      const soap::Upload& param) {
  soap::Upload p = param;
  p.Headers = authHeaders(std::move(p.Headers));
  return soap_->Upload(ctx, source, u, p);
}

// ---- JSON form -----------------------------------------------------------------------------------

Result<std::string> Client::MarshalJSON() const {
  ZT_TRY(std::string soapJSON, soap_->MarshalJSON());
  std::string id = SessionID();
  std::string sealed;
  if (!id.empty()) {
    ZT_TRY(sealed, soap::InstalledCookieSealer()->Seal(id));
  }
  std::string out;
  json::Writer w(out);
  w.BeginObject().Key("SoapClient").Raw(soapJSON).Key("SessionID").String(sealed).EndObject();
  ZT_CHECK(w.Finish());
  return out;
}

Status Client::UnmarshalJSON(std::string_view text) {
  ZT_TRY(json::Value v, json::Parse(text));
  if (!v.IsObject()) return errors::Fail(json::TypeError(v, {}, "rest.marshaledClient"));
  std::string sealed;
  if (const json::Value* s = v.Find("SessionID"))
    ZT_CHECK(json::DecodeAt(*s, sealed, {"rest.marshaledClient", "SessionID"}));
  std::string id;
  if (!sealed.empty()) {
    ZT_TRY(id, soap::InstalledCookieSealer()->Open(sealed));
  }
  soap::ClientPtr sc = soap::NewClient(soap::URL{}, false);
  if (const json::Value* s = v.Find("SoapClient"); s != nullptr && !s->IsNull()) {
    ZT_CHECK(sc->UnmarshalJSON(json::Encode(*s)));
  }
  soap_ = std::move(sc);
  SessionID(std::move(id));
  return {};
}

}  // namespace zt::trelkit::rellum::rest
