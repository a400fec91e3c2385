#include "testing/soappeer/soappeer.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/strings/strings.h"

namespace zt::test::soappeer {

namespace errors = platform::errors;
namespace server = platform::http::server;
using platform::http::TrimOWS;
using platform::strings::EqualFold;

// ---- Envelopes ----

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Envelope(std::string_view body_xml) {
  return ::fmt::format(
      "{}<soapenv:Envelope xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"\n"
      " xmlns:soapenv=\"{}\"\n"
      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n"
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "<soapenv:Body>\n{}\n</soapenv:Body>\n</soapenv:Envelope>",
      kXmlDeclaration, kEnvelopeNamespace, body_xml);
}

std::string FaultElement(const Fault& fault) {
  std::string out = ::fmt::format("<soapenv:Fault><faultcode>{}</faultcode><faultstring>{}</faultstring>",
                                  Escape(fault.code), Escape(fault.string));
  if (!fault.detail.empty()) out += ::fmt::format("<detail>{}</detail>", fault.detail);
  out += "</soapenv:Fault>";
  return out;
}

std::string FaultEnvelope(const Fault& fault) {
  return Envelope(FaultElement(fault));
}

std::string FaultDetail(std::string_view type, std::string_view inner_xml, std::string_view ns) {
  return ::fmt::format("<{0}Fault xmlns=\"{1}\" xsi:type=\"{0}\">{2}</{0}Fault>", type, ns, inner_xml);
}

// ---- Scanning ----

namespace {

struct Tag {
  enum Kind { kStart, kEnd, kEmpty } kind;
  std::string_view local;
  size_t begin;  // offset of '<'
  size_t end;    // offset after '>'
};

// The next element tag at or after pos, skipping declarations, comments, CDATA and text.
std::optional<Tag> NextTag(std::string_view s, size_t pos) {
  while (true) {
    size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= s.size()) return std::nullopt;
    std::string_view rest = s.substr(lt);
    auto skip_to = [&](std::string_view terminator) -> bool {
      size_t e = s.find(terminator, lt);
      if (e == std::string_view::npos) return false;
      pos = e + terminator.size();
      return true;
    };
    if (rest.starts_with("<?")) {
      if (!skip_to("?>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<!--")) {
      if (!skip_to("-->")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_to("]]>")) return std::nullopt;
      continue;
    }
    if (rest.starts_with("<!")) {
      if (!skip_to(">")) return std::nullopt;
      continue;
    }
    bool closing = rest.starts_with("</");
    size_t name_begin = lt + (closing ? 2 : 1);
    size_t i = name_begin;
    while (i < s.size() && s[i] != '>' && s[i] != '/' && s[i] != ' ' && s[i] != '\t' && s[i] != '\n' &&
           s[i] != '\r') {
      ++i;
    }
    std::string_view name = s.substr(name_begin, i - name_begin);
    // Find the end of the tag, skipping quoted attribute values.
    char quote = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= s.size()) return std::nullopt;
    size_t colon = name.find(':');
    Tag t{Tag::kStart, colon == std::string_view::npos ? name : name.substr(colon + 1), lt, i + 1};
    if (closing) {
      t.kind = Tag::kEnd;
    } else if (s[i - 1] == '/') {
      t.kind = Tag::kEmpty;
    }
    return t;
  }
}

// The children of the envelope's element (depth 1) with that local name: the tag that opens it.
std::optional<Tag> EnvelopeChild(std::string_view s, std::string_view local) {
  int depth = 0;
  size_t pos = 0;
  while (auto t = NextTag(s, pos)) {
    pos = t->end;
    if (t->kind == Tag::kEnd) {
      --depth;
      continue;
    }
    if (depth == 1 && t->local == local) return t;
    if (t->kind == Tag::kStart) ++depth;
  }
  return std::nullopt;
}

// The child elements of the element opened by `open`: calls fn(tag, inner text) for each until it
// returns true.
template <class Fn>
void Children(std::string_view s, const Tag& open, Fn fn) {
  if (open.kind == Tag::kEmpty) return;
  int depth = 0;
  size_t pos = open.end;
  std::optional<Tag> child;
  while (auto t = NextTag(s, pos)) {
    pos = t->end;
    if (t->kind == Tag::kEnd) {
      if (depth == 0) return;  // end of the parent
      if (--depth == 0 && child) {
        if (fn(*child, s.substr(child->end, t->begin - child->end))) return;
        child.reset();
      }
      continue;
    }
    if (depth == 0) {
      if (t->kind == Tag::kEmpty) {
        if (fn(*t, std::string_view{})) return;
        continue;
      }
      child = t;
    }
    if (t->kind == Tag::kStart) ++depth;
  }
}

}  // namespace

std::string BodyElement(std::string_view envelope) {
  auto body = EnvelopeChild(envelope, "Body");
  if (!body || body->kind == Tag::kEmpty) return "";
  auto first = NextTag(envelope, body->end);
  if (!first || first->kind == Tag::kEnd) return "";
  return std::string(first->local);
}

bool HasHeader(std::string_view envelope) {
  return EnvelopeChild(envelope, "Header").has_value();
}

std::optional<std::string> HeaderText(std::string_view envelope, std::string_view local_name) {
  auto header = EnvelopeChild(envelope, "Header");
  if (!header) return std::nullopt;
  std::optional<std::string> out;
  Children(envelope, *header, [&](const Tag& t, std::string_view inner) {
    if (t.local != local_name) return false;
    out = std::string(inner);
    return true;
  });
  return out;
}

// ---- Replies ----

Reply& Reply::SetCookie(std::string set_cookie_value) {
  headers.Add("Set-Cookie", std::move(set_cookie_value));
  return *this;
}
Reply& Reply::Header(std::string name, std::string value) {
  headers.Add(std::move(name), std::move(value));
  return *this;
}
Reply& Reply::After(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}
Reply& Reply::Dropped() {
  drop = true;
  return *this;
}

Reply SoapReply(std::string_view body_xml, int status) {
  Reply r;
  r.status = status;
  r.headers.Set("Content-Type", std::string(kResponseContentType));
  r.body = Envelope(body_xml);
  return r;
}

Reply FaultReply(const Fault& fault) {
  return SoapReply(FaultElement(fault), 500);
}

Reply Document(std::string content, std::string content_type) {
  Reply r;
  r.headers.Set("Content-Type", std::move(content_type));
  r.body = std::move(content);
  return r;
}

Reply Plain(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  if (!body.empty()) r.headers.Set("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

std::string SessionCookie(std::string_view value) {
  return ::fmt::format("{}={}; Path=/; HttpOnly; Secure", kSessionCookieName, value);
}

// ---- Recorded ----

std::string Recorded::SoapAction() const {
  return headers.GetOr("SOAPAction", "");
}
std::string Recorded::ContentType() const {
  return headers.GetOr("Content-Type", "");
}
std::string Recorded::BodyElement() const {
  return soappeer::BodyElement(body);
}
std::optional<std::string> Recorded::HeaderText(std::string_view local_name) const {
  return soappeer::HeaderText(body, local_name);
}

std::optional<std::string> Recorded::Cookie(std::string_view name) const {
  for (const std::string& line : headers.GetAll("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = TrimOWS(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (TrimOWS(pair.substr(0, eq)) == name) return std::string(TrimOWS(pair.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

Step Call(std::string body_element, Reply reply) {
  Step s;
  s.body_element = std::move(body_element);
  s.reply = std::move(reply);
  return s;
}

// ---- The peer ----

namespace {

std::string StepName(const Step& s) {
  if (!s.name.empty()) return s.name;
  std::string out = s.method.empty() ? "ANY" : s.method;
  out += " ";
  out += s.path.value_or("*");
  if (s.body_element) out += " " + *s.body_element;
  if (s.soap_action) out += ::fmt::format(" [SOAPAction {}]", *s.soap_action);
  if (s.match) out += " (predicate)";
  return out;
}

bool Matches(const Step& s, const Recorded& r) {
  if (!s.method.empty() && s.method != r.method) return false;
  if (s.path && *s.path != r.path) return false;
  if (s.soap_action && *s.soap_action != r.SoapAction()) return false;
  if (s.body_element && *s.body_element != r.BodyElement()) return false;
  if (s.match && !s.match(r)) return false;
  return true;
}

struct Route {
  std::string method;
  std::string path;
  Reply reply;
};

}  // namespace

struct Peer::State {
  Options options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Step> steps;
  std::vector<size_t> used;  // per step
  std::vector<Route> routes;
  std::vector<Recorded> requests;
  std::vector<std::string> failures;
  uint64_t release_generation = 0;
  bool closed = false;

  // The first step not used up; steps.size() when none.
  size_t NextLocked() const {
    for (size_t i = 0; i < steps.size(); ++i) {
      if (used[i] < steps[i].times) return i;
    }
    return steps.size();
  }

  void SetOutcome(size_t index, Outcome o) {
    {
      std::lock_guard lock(mu);
      requests[index].outcome = o;
    }
    cv.notify_all();
  }

  void Handle(const server::Request& req, server::ResponseWriter& w);
};

void Peer::State::Handle(const server::Request& req, server::ResponseWriter& w) {
  Recorded rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.path;
  rec.raw_query = req.raw_query;
  rec.headers = req.headers;
  rec.body = req.body;
  rec.remote_address = req.remote_address;

  Reply reply;
  std::function<Reply(const Recorded&)> respond;
  size_t index;
  uint64_t generation;
  {
    std::lock_guard lock(mu);
    index = rec.index = requests.size();
    size_t next = NextLocked();
    std::optional<size_t> taken;
    for (size_t i = next; i < steps.size(); ++i) {
      if (used[i] < steps[i].times && Matches(steps[i], rec)) {
        taken = i;
        break;
      }
      if (options.in_order) break;
    }
    if (taken) {
      ++used[*taken];
      rec.matched = true;
      rec.step = *taken;
      rec.route = StepName(steps[*taken]);
      if (steps[*taken].respond) {
        respond = steps[*taken].respond;
      } else {
        reply = steps[*taken].reply;
      }
    } else {
      for (const Route& r : routes) {
        if ((r.method.empty() || r.method == rec.method) && r.path == rec.path) {
          rec.matched = true;
          rec.route = r.path;
          reply = r.reply;
          break;
        }
      }
    }
    if (!rec.matched) {
      std::string element = rec.BodyElement();
      std::string failure = ::fmt::format(
          "request {}: {} {} (SOAPAction \"{}\", body element \"{}\") matches no step; expected: {}", index,
          rec.method, rec.target, rec.SoapAction(), element,
          next < steps.size() ? StepName(steps[next]) : std::string("no more requests"));
      failures.push_back(failure);
      reply = FaultReply({.string = "soappeer: " + failure});
    }
    generation = release_generation;
    requests.push_back(rec);
  }
  cv.notify_all();

  if (respond) reply = respond(rec);

  if (reply.delay.count() > 0) {
    bool gone = false;
    auto on_done = req.context.Done().OnDone([this, &gone] {
      {
        std::lock_guard lock(mu);
        gone = true;
      }
      cv.notify_all();
    });
    bool abandoned;
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, reply.delay, [&] { return gone || closed || release_generation != generation; });
      abandoned = gone || closed;
    }
    on_done.reset();  // not under the lock: it waits for a running callback
    if (abandoned) {
      SetOutcome(index, Outcome::kAbandoned);
      return;
    }
  }

  for (const auto& [name, value] : reply.headers.Entries())
    w.Header().Add(name, value);
  if (reply.drop) {
    w.Header().Set("Content-Length", std::to_string(reply.body.size() + 1));
    w.WriteHeader(reply.status);
    SetOutcome(index, Outcome::kDropped);
    return;
  }
  w.WriteHeader(reply.status);
  if (!reply.body.empty()) (void)w.Write(reply.body);
  SetOutcome(index, Outcome::kAnswered);
}

struct Peer::Impl {
  std::shared_ptr<State> state;
  std::optional<httptest::Server> server;
};

Peer::Peer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() {
  if (impl_) Close();
}

Result<Peer> Peer::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::make_shared<State>();
  impl->state->options = options;
  server::Options sopts;
  sopts.addresses = {options.address};
  // The server is destroyed before the state (Close), so the handler may hold it strongly.
  auto handler = [st = impl->state](const server::Request& r, server::ResponseWriter& w) {
    st->Handle(r, w);
  };
  Result<httptest::Server> srv =
      options.plain_http ? httptest::Server::Start(std::move(handler), std::move(sopts))
                         : httptest::Server::StartTLS(std::move(handler), options.tls, std::move(sopts));
  if (!srv) return errors::Fail(errors::Wrap(srv.error(), "soappeer"));
  impl->server.emplace(std::move(*srv));
  return Peer(std::move(impl));
}

std::string Peer::URL() const {
  return impl_->server->URL();
}
std::string Peer::URL(std::string_view path) const {
  return impl_->server->URL() + std::string(path);
}
std::string Peer::Address() const {
  return impl_->server->Address();
}
const std::string& Peer::CAPem() const {
  return impl_->server->CAPem();
}
const std::string& Peer::Thumbprint() const {
  return impl_->server->Thumbprint();
}
httptest::Server& Peer::Server() {
  return *impl_->server;
}

Peer& Peer::Expect(Step step) {
  if (step.times == 0) step.times = 1;
  {
    std::lock_guard lock(impl_->state->mu);
    impl_->state->steps.push_back(std::move(step));
    impl_->state->used.push_back(0);
  }
  impl_->state->cv.notify_all();
  return *this;
}

Peer& Peer::Serve(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->state->mu);
  impl_->state->routes.push_back({std::move(method), std::move(path), std::move(reply)});
  return *this;
}

Peer& Peer::ServeDocument(std::string path, std::string content, std::string content_type) {
  return Serve("GET", std::move(path), Document(std::move(content), std::move(content_type)));
}

std::vector<Recorded> Peer::Requests() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->requests;
}

size_t Peer::RequestCount() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->requests.size();
}

std::vector<Recorded> Peer::Unmatched() const {
  std::lock_guard lock(impl_->state->mu);
  std::vector<Recorded> out;
  for (const Recorded& r : impl_->state->requests) {
    if (!r.matched) out.push_back(r);
  }
  return out;
}

std::vector<std::string> Peer::Failures() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->failures;
}

size_t Peer::Remaining() const {
  const State& st = *impl_->state;
  std::lock_guard lock(st.mu);
  size_t n = 0;
  for (size_t i = 0; i < st.steps.size(); ++i) {
    if (st.used[i] < st.steps[i].times) ++n;
  }
  return n;
}

Result<Recorded> Peer::WaitRequest(size_t index, std::chrono::milliseconds timeout) const {
  const State& st = *impl_->state;
  std::unique_lock lock(st.mu);
  if (!st.cv.wait_for(lock, timeout, [&] { return st.requests.size() > index; })) {
    return errors::Failf("soappeer: request {} did not arrive within {}ms ({} so far)", index,
                         timeout.count(), st.requests.size());
  }
  return st.requests[index];
}

Result<Recorded> Peer::WaitOutcome(size_t index, std::chrono::milliseconds timeout) const {
  const State& st = *impl_->state;
  std::unique_lock lock(st.mu);
  bool ok = st.cv.wait_for(lock, timeout, [&] {
    return st.requests.size() > index && st.requests[index].outcome != Outcome::kPending;
  });
  if (!ok) {
    return errors::Failf("soappeer: request {} was not finished within {}ms", index, timeout.count());
  }
  return st.requests[index];
}

Status Peer::WaitDone(std::chrono::milliseconds timeout) const {
  const State& st = *impl_->state;
  std::unique_lock lock(st.mu);
  auto done = [&] {
    if (st.NextLocked() < st.steps.size()) return false;
    for (const Recorded& r : st.requests) {
      if (r.outcome == Outcome::kPending) return false;
    }
    return true;
  };
  if (!st.cv.wait_for(lock, timeout, done)) {
    size_t next = st.NextLocked();
    return errors::Failf("soappeer: script not done within {}ms; waiting for step {}: {}", timeout.count(),
                         next, next < st.steps.size() ? StepName(st.steps[next]) : std::string("(replies)"));
  }
  return {};
}

Status Peer::Verify() const {
  const State& st = *impl_->state;
  std::lock_guard lock(st.mu);
  std::vector<std::string> problems = st.failures;
  for (size_t i = 0; i < st.steps.size(); ++i) {
    if (st.used[i] < st.steps[i].times) {
      problems.push_back(::fmt::format("step {} ({}) used {} of {} times", i, StepName(st.steps[i]),
                                       st.used[i], st.steps[i].times));
    }
  }
  if (problems.empty()) return {};
  std::string text = "soappeer:";
  for (const std::string& p : problems)
    text += "\n  " + p;
  return errors::Fail(errors::New(std::move(text)));
}

void Peer::ReleaseDelayed() {
  {
    std::lock_guard lock(impl_->state->mu);
    ++impl_->state->release_generation;
  }
  impl_->state->cv.notify_all();
}

void Peer::Close() {
  {
    std::lock_guard lock(impl_->state->mu);
    impl_->state->closed = true;
  }
  impl_->state->cv.notify_all();
  if (impl_->server) impl_->server->Close();
}

}  // namespace zt::test::soappeer
