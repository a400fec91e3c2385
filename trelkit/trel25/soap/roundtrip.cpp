// One SOAP call (RoundTrip), the HTTP exchange beneath it (Do) and the optional wire trace.
#include <time.h>

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "platform/sync/setting.h"
#include "platform/url/url.h"
#include "trelkit/trel25/soap/internal.h"
#include "trelkit/trel25/xml/tokenizer.h"

namespace zt::trelkit::trel25::soap {

namespace errors = platform::errors;
namespace io = platform::io;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;
using xml::Value;

namespace {

constexpr std::string_view kContentType = "text/xml; charset=\"utf-8\"";

// ---- Secret element names -------------------------------------------------------------------------

// The element name a field's tag gives ("" for an excluded field).
std::string elementName(const FieldDescription& f) {
  std::string_view tag = f.tag;
  if (tag == "-") return "";
  if (auto sp = tag.find(' '); sp != std::string_view::npos) tag = tag.substr(sp + 1);
  tag = tag.substr(0, tag.find(','));
  if (auto gt = tag.rfind('>'); gt != std::string_view::npos) tag = tag.substr(gt + 1);
  return tag.empty() ? std::string(f.name) : std::string(tag);
}

void secretsOfType(const TypeDescription* t, std::set<std::string>& out, std::set<const TypeDescription*>& seen) {
  if (t == nullptr || !seen.insert(t).second) return;
  switch (t->kind) {
    case Kind::kPtr:
    case Kind::kSlice:
    case Kind::kArray:
    case Kind::kMap:
      secretsOfType(t->elem, out, seen);
      return;
    case Kind::kStruct:
      for (const FieldDescription& f : t->fields) {
        if (f.secret) {
          if (std::string n = elementName(f); !n.empty()) out.insert(std::move(n));
        }
        secretsOfType(f.type, out, seen);
      }
      return;
    default:
      return;
  }
}

// The same for a value, following what its interface fields hold.
void secretsOfValue(const Value& v, std::set<std::string>& out, std::set<const TypeDescription*>& seen, int depth) {
  if (!v.IsValid() || depth > 64) return;
  switch (v.kind()) {
    case Kind::kPtr:
    case Kind::kInterface:
      if (!v.IsNil()) secretsOfValue(*v.Elem(), out, seen, depth + 1);
      return;
    case Kind::kSlice:
    case Kind::kArray:
      if (xml::IsBytesType(*v.Type()) || (v.Type()->elem && v.Type()->elem->kind == Kind::kUint8)) return;
      for (const Value& item : v.Items()) secretsOfValue(item, out, seen, depth + 1);
      return;
    case Kind::kStruct:
      if (xml::IsTimeType(*v.Type())) return;
      secretsOfType(v.Type(), out, seen);
      for (size_t i = 0; i < v.NumField(); i++) {
        if (v.Type()->fields[i].type->kind == Kind::kInterface || v.Type()->fields[i].type->kind == Kind::kPtr ||
            v.Type()->fields[i].type->kind == Kind::kSlice || v.Type()->fields[i].type->kind == Kind::kStruct) {
          std::set<const TypeDescription*> none;
          secretsOfValue(v.Field(i), out, none, depth + 1);
        }
      }
      return;
    default:
      return;
  }
}

// ---- Trace --------------------------------------------------------------------------------------

platform::sync::Setting<TraceFn>& traceFn() {
  static platform::sync::Setting<TraceFn> fn("soap.trace");
  return fn;
}

std::unique_ptr<io::Reader> traceBody(io::Reader& body, debug::WriteCloser& sink, std::string_view kind) {
  const TraceFn fn = traceFn().Get();
  if (fn) return fn(body, sink, kind);
  return debug::NewTeeReader(body, sink);
}

class teeBody final : public ResponseBody {
 public:
  teeBody(std::unique_ptr<ResponseBody> inner, debug::WriteCloser& sink, std::string_view kind)
      : inner_(std::move(inner)), tee_(traceBody(*inner_, sink, kind)) {}
  io::ReadResult Read(std::span<char> buf) override { return tee_->Read(buf); }
  Status Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<ResponseBody> inner_;
  std::unique_ptr<io::Reader> tee_;
};

std::string headLines(const http::Headers& h) {
  std::string out;
  for (const auto& [name, value] : h.Entries()) {
    out += name;
    out += ": ";
    out += debug::SecretHeader(name) ? std::string(debug::kMask) : value;
    out += "\r\n";
  }
  return out;
}

struct roundTripTrace {
  DebugContainer* d;
  uint64_t rn;
  std::vector<std::string> secrets;
  std::vector<std::unique_ptr<debug::WriteCloser>> cs;
  std::unique_ptr<io::Reader> req_tee;
  std::string kind = "xml";

  std::string name(std::string_view suffix) const { return fmt::format("{}-{:04}.{}", d->cn, rn, suffix); }

  debug::WriteCloser* open(std::string_view suffix, bool keep) {
    auto f = debug::NewFile(name(suffix), secrets);
    if (!f) return nullptr;
    debug::WriteCloser* p = f->get();
    if (keep) {
      cs.push_back(std::move(*f));
    } else {
      cs_once = std::move(*f);
    }
    return p;
  }
  std::unique_ptr<debug::WriteCloser> cs_once;

  void logf(std::string_view msg) {
    if (!d->log) return;
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
    struct tm tm {};
    localtime_r(&secs, &tm);
    std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:09} - {:04}: {}\n", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos, rn, msg);
    std::lock_guard l(d->log_mu);
    (void)d->log->Write(line);
  }

  void request(hc::Request& req) {
    if (auto* h = open("req.headers", false)) {
      auto u = platform::url::ParseHTTP(req.url);
      std::string target = u ? u->path : std::string("/");
      std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", req.method, target, u ? u->host : "");
      head += headLines(req.headers);
      (void)h->Write(head);
      (void)h->Close();
    }
    auto accept = req.headers.Get("Accept");
    auto ctype = req.headers.Get("Content-Type");
    if ((accept && *accept == "application/json") || (ctype && *ctype == "application/json")) kind = "json";
    debug::WriteCloser* body = open("req." + kind, true);
    if (body == nullptr) return;
    if (req.body_source != nullptr) {
      req_tee = traceBody(*req.body_source, *body, kind);
      req.body_source = req_tee.get();
    } else if (!req.body.empty()) {
      (void)body->Write(req.body);
    }
  }

  void response(Response& res) {
    if (auto* h = open("res.headers", false)) {
      (void)h->Write(fmt::format("HTTP/1.1 {}\r\n", res.Status) + headLines(res.Header));
      (void)h->Close();
    }
    debug::WriteCloser* body = open("res." + kind, true);
    if (body == nullptr || !res.Body) return;
    res.Body = std::make_unique<teeBody>(std::move(res.Body), *body, kind);
  }

  void done() {
    for (auto& s : cs) (void)s->Close();
  }
};

}  // namespace

void SetTrace(TraceFn fn) {
  traceFn().Set(std::move(fn));
}

// ---- Do -----------------------------------------------------------------------------------------------

namespace {

struct doOptions {
  std::vector<std::string> secrets;
  std::string body_type;  // the response body's type name, for the trace line
};

}  // namespace

static Status doExchange(Client::State& s, const std::string& user_agent, const Context& ctx, hc::Request req,
                         const ResponseHandler& handler, doOptions* opts) {
  std::optional<roundTripTrace> trace;
  if (s.d) {
    trace.emplace();
    trace->d = s.d.get();
    trace->rn = s.d->rn.fetch_add(1) + 1;
    if (opts) trace->secrets = opts->secrets;
  }
  if (!user_agent.empty()) req.headers.Set("User-Agent", user_agent);
  if (trace) trace->request(req);
  std::string method = req.method;
  std::string url = req.url;

  Result<hc::Client> http = Transport(s.t).HTTPClient(req.url);
  if (!http) {
    if (trace) trace->done();
    return errors::Fail(http.error());
  }
  auto start = std::chrono::steady_clock::now();
  Result<Response> res = OpenStream(*http, ctx, std::move(req));
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (trace) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::string what = opts && !opts->body_type.empty()
                           ? opts->body_type
                           : fmt::format("{} {}", method, platform::url::StripUserInfoAndQuery(url));
    trace->logf(fmt::format("{:6}ms ({})", ms, what));
  }
  if (!res) {
    if (trace) trace->done();
    return errors::Fail(res.error());
  }
  if (trace) trace->response(*res);
  if (s.insecure_cookies) {
    auto now = platform::timex::RealClock().Now();
    std::vector<Cookie> cookies;
    for (const std::string& v : res->Header.GetAll("Set-Cookie")) {
      if (auto c = platform::http::client::ParseSetCookie(v, now)) {
        c->secure = false;
        cookies.push_back(std::move(*c));
      }
    }
    if (!cookies.empty()) s.jar->SetCookies(URLText(s.u), cookies);
  }
  Status st = handler(*res);
  if (res->Body) (void)res->Body->Close();
  if (trace) trace->done();
  return st;
}

Status Client::Do(const Context& ctx, hc::Request req, const ResponseHandler& handler) {
  return doExchange(*s_, UserAgent, ctx, std::move(req), handler, nullptr);
}

Status Client::Do(const Context& ctx, hc::Request req, const ResponseHandler& handler,
                  std::vector<std::string> secret_elements) {
  doOptions opts;
  opts.secrets = std::move(secret_elements);
  return doExchange(*s_, UserAgent, ctx, std::move(req), handler, &opts);
}

// ---- RoundTrip ----------------------------------------------------------------------------------------

Status Client::RoundTrip(const Context& ctx, const Value& req, Value& res) {
  if (!res.IsValid() || (res.kind() != Kind::kStruct && !(res.kind() == Kind::kPtr && !res.IsNil()))) {
    return errors::Failf("soap: the response body must be a body record");
  }
  Header h;
  if (const Header* given = HeaderFromContext(ctx)) h = *given;
  if (const std::string* id = ctx.Value(IDKey)) h.ID = *id;
  h.Cookie = s_->cookie;

  Envelope env;
  if (!h.Cookie.empty() || !h.ID.empty() || h.HasSecurity()) env.Header = h;
  env.Body = req;
  std::string serialized;
  if (h.SecuritySigner) {
    ZT_TRY(serialized, h.SecuritySigner->Sign(env));
  } else {
    auto m = MarshalEnvelope(env);
    if (!m) return errors::Fail(errors::Wrap(m.error(), "soap: cannot encode the request envelope"));
    serialized = std::move(*m);
  }

  TwoPartReader body(kXMLDeclaration, serialized);
  hc::Request r;
  r.method = "POST";
  r.url = URLString();
  r.body_source = &body;
  r.body_length = body.Size();
  r.rewind_body = [&body] {
    body.Rewind();
    return true;
  };
  r.headers.Set("Content-Type", std::string(kContentType));
  r.headers.Set("SOAPAction", h.Action.empty() ? fmt::format("{}/{}", Namespace, Version) : h.Action);

  // The response envelope's Body refers to the caller's body record, which the decoder fills.
  const TypeDescription* resType = res.kind() == Kind::kPtr ? res.Type()->elem : res.Type();
  Value ref;
  const bool moved = res.kind() != Kind::kPtr;
  if (moved) {
    ref = Value::Zero(PointerTo(*res.Type()));
    ref.SetElem(std::move(res));
  } else {
    ref = res;
  }
  struct giveBack {
    bool moved;
    Value& ref;
    Value& res;
    ~giveBack() {
      if (moved) res = std::move(*ref.Elem());
    }
  } give_back{moved, ref, res};

  doOptions opts;
  if (s_->d) {
    std::set<std::string> names;
    std::set<const TypeDescription*> seen;
    secretsOfValue(req, names, seen, 0);
    secretsOfType(resType, names, seen);
    opts.secrets.assign(names.begin(), names.end());
    opts.body_type = std::string(resType->display);
  }

  const std::string path = s_->u.path;
  ResponseHandler handler = [&](Response& resp) -> Status {
    if (resp.StatusCode != 200 && resp.StatusCode != 500) {
      return errors::Fail(NewStatusError("POST", path, resp.StatusCode, resp.Status, resp.Header));
    }
    Value envRef = Value::NewPtr(EnvelopePtrType);
    envRef.Elem()->FieldByName("Body")->SetElem(ref);
    xml::Decoder d(std::make_unique<RefReader>(*resp.Body));
    d.TypeFunc = Types;
    ZT_CHECK(d.DecodeElement(envRef, nullptr));
    if (const Value* fault = BodyFault(*ref.Elem())) return errors::Fail(NewSoapFaultError(*fault));
    // A 500 without a fault is no answer to the call.
    if (resp.StatusCode == 500) {
      return errors::Fail(NewStatusError("POST", path, resp.StatusCode, resp.Status, resp.Header));
    }
    return {};
  };
  return doExchange(*s_, UserAgent, ctx, std::move(r), handler, &opts);
}

}  // namespace zt::trelkit::trel25::soap
