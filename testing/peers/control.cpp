#include "testing/peers/control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "platform/file/file.h"
#include "platform/fmt/duration.h"
#include "platform/path/path.h"
#include "platform/strings/strings.h"
#include "platform/sync/mutex.h"
#include "platform/task/task.h"
#include "testing/httptest/httptest.h"
#include "testing/soappeer/soappeer.h"

namespace zt::test::peers {

namespace hs = ::zt::platform::http::server;
using platform::errors::Failf;

namespace control_internal {

// The services a rule may name: the path the one address serves each under, and for the SOAP
// ones the namespace of their fault records.
struct ServiceDef {
  std::string_view name;
  std::string_view prefix;  // empty: every path
  bool soap;
  std::string_view fault_ns;
};
constexpr ServiceDef kServices[] = {
    {"rest", "", false, ""},
    {"simulator", "/sdk", true, "urn:trel25"},
    {"agent-manager", "/quxam/sdk", true, "urn:quxam"},
    {"token-service", "/sts/STSService", true, "urn:trel25"},
    {"lookup", "/lookupservice/sdk", true, "urn:lookup"},
    {"sso-admin", "/sso-adminserver/sdk", true, "urn:sso"},
};

// A rule in force: as read, with what was worked out of it and its use so far.
struct Compiled {
  Rule rule;
  const ServiceDef* service = nullptr;
  std::chrono::nanoseconds delay{0};
  int remaining = -1;  // -1: no limit
};

}  // namespace control_internal

using control_internal::Compiled;
using control_internal::kServices;
using control_internal::ServiceDef;

namespace {

constexpr std::size_t kMaxFileBytes = 1u << 20;
constexpr std::size_t kMaxRules = 1000;
constexpr std::chrono::nanoseconds kMaxDelay = std::chrono::minutes(10);

const ServiceDef* findService(std::string_view name) {
  if (name.empty()) name = "rest";
  for (const ServiceDef& s : kServices) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Whether key names a member of T's table.
template <class T>
bool known(std::string_view key) {
  bool found = false;
  std::apply([&](const auto&... f) { ((found = found || f.name == key), ...); }, T::JSONFields().fields);
  return found;
}

template <class T>
Status onlyKnown(const json::Value& v, std::string_view where) {
  const json::Value::Object* o = v.GetObject();
  if (o == nullptr) return {};  // the decoder names the wrong kind
  for (const auto& [key, _] : *o) {
    if (!known<T>(key)) return Failf("{}: unknown member \"{}\"", where, key);
  }
  return {};
}

bool pathMatches(std::string_view pattern, std::string_view path) {
  if (pattern == path) return true;
  auto m = platform::path::Match(pattern, path);
  return m && *m;
}

Result<Compiled> compile(Rule r) {
  Compiled c;
  c.service = findService(r.service);
  if (c.service == nullptr) {
    std::vector<std::string> names;
    for (const ServiceDef& s : kServices)
      names.emplace_back(s.name);
    return Failf("service \"{}\": not one of {}", r.service, platform::strings::Join(names, ", "));
  }
  if (r.grant) {
    if (c.service->name != "simulator") return Failf("grant: only for service \"simulator\"");
    if (!r.path.empty() || !r.method.empty() || !r.soap_method.empty() || !r.body_contains.empty() ||
        r.status != 0 || r.fault || r.answer || !r.delay.empty() || r.count != 0)
      return Failf("grant: a rule with a grant takes no other member but service");
    if (r.grant->principal.empty()) return Failf("grant: no principal");
    if (r.grant->entity != "*" && r.grant->entity.find(':') == std::string::npos)
      return Failf("grant: entity \"{}\": not \"Type:id\" or \"*\"", r.grant->entity);
  }
  if (!c.service->soap && r.path.empty()) return Failf("a rule of service \"rest\" needs a path");
  if (!r.path.empty()) {
    if (!r.path.starts_with("/")) return Failf("path \"{}\": not absolute", r.path);
    if (auto m = platform::path::Match(r.path, "/"); !m)
      return Failf("path \"{}\": {}", r.path, m.error().Message());
  }
  if (!c.service->soap && !r.soap_method.empty())
    return Failf("soap_method: service \"rest\" is not a SOAP service");
  if (!c.service->soap && r.fault) return Failf("fault: service \"rest\" is not a SOAP service");
  if (r.fault && r.answer) return Failf("a rule takes a fault or an answer, not both");
  if (r.answer && !r.answer->body.empty() && !r.answer->soap_body.empty())
    return Failf("answer: body or soap_body, not both");
  if (r.status != 0 && (r.status < 100 || r.status > 599))
    return Failf("status {}: not an HTTP status", r.status);
  if (r.count < 0) return Failf("count {}: negative", r.count);
  if (!r.delay.empty()) {
    auto d = platform::gofmt::ParseDuration(r.delay);
    if (!d) return Failf("delay: {}", d.error().Message());
    if (*d < std::chrono::nanoseconds::zero() || *d > kMaxDelay)
      return Failf("delay \"{}\": not between 0s and {}", r.delay,
                   platform::gofmt::FormatDuration(kMaxDelay));
    c.delay = *d;
  }
  if (r.status == 0 && !r.fault && !r.answer && r.delay.empty() && !r.grant)
    return Failf("nothing to do: give a status, a fault, an answer, a delay or a grant");
  c.remaining = r.count > 0 ? r.count : -1;
  r.hits = 0;
  c.rule = std::move(r);
  return c;
}

Result<std::vector<Compiled>> compileAll(std::string_view text) {
  ZT_TRY(json::Value doc, json::Parse(text, json::ReadOptions{.max_depth = 16, .max_bytes = kMaxFileBytes}));
  if (!doc.IsObject()) return Failf("not a JSON object");
  ZT_CHECK(onlyKnown<Rules>(doc, "the document"));
  if (const json::Value* list = doc.Find("rules"); list != nullptr && list->IsArray()) {
    if (list->GetArray()->size() > kMaxRules) return Failf("more than {} rules", kMaxRules);
    for (std::size_t i = 0; i < list->GetArray()->size(); ++i) {
      const json::Value& e = (*list->GetArray())[i];
      const std::string where = fmt::format("rules[{}]", i);
      ZT_CHECK(onlyKnown<Rule>(e, where));
      if (const json::Value* f = e.Find("fault")) ZT_CHECK(onlyKnown<RuleFault>(*f, where + ".fault"));
      if (const json::Value* a = e.Find("answer")) ZT_CHECK(onlyKnown<RuleAnswer>(*a, where + ".answer"));
      if (const json::Value* g = e.Find("grant")) ZT_CHECK(onlyKnown<RuleGrant>(*g, where + ".grant"));
    }
  }
  ZT_TRY(Rules rules, json::Decode<Rules>(doc));
  std::vector<Compiled> out;
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    auto c = compile(std::move(rules.rules[i]));
    if (!c) return Failf("rules[{}]: {}", i, c.error().Message());
    out.push_back(std::move(*c));
  }
  return out;
}

constexpr std::string_view kPrivilegeQuery = "HasUserPrivilegeOnEntities";

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  if (size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) return c;
  }
  return {};
}

// A HasUserPrivilegeOnEntities request as the rules need it.
struct PrivilegeQuery {
  std::string user;
  std::vector<std::pair<std::string, std::string>> entities;  // type, id
  std::vector<std::string> privileges;
};

std::optional<PrivilegeQuery> privilegeQuery(const hs::Request& r, const std::string& path) {
  if (path != "/sdk" || soappeer::BodyElement(r.body) != kPrivilegeQuery) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(r.body.data(), r.body.size())) return std::nullopt;
  pugi::xml_node call = child(child(doc.document_element(), "Body"), kPrivilegeQuery);
  if (!call) return std::nullopt;
  PrivilegeQuery q;
  for (pugi::xml_node c = call.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (localName(c) == "userName") q.user = c.text().get();
    if (localName(c) == "entities") q.entities.emplace_back(c.attribute("type").value(), c.text().get());
    if (localName(c) == "privId") q.privileges.emplace_back(c.text().get());
  }
  return q;
}

// The answer to q from the grant rules of its principal.
restfake::Reply privilegeAnswer(const PrivilegeQuery& q, const std::vector<const RuleGrant*>& grants) {
  std::string out = "<HasUserPrivilegeOnEntitiesResponse xmlns=\"urn:trel25\">";
  for (const auto& [type, id] : q.entities) {
    const std::string ref = type + ":" + id;
    out += "<returnval><entity type=\"" + soappeer::Escape(type) + "\">" + soappeer::Escape(id) + "</entity>";
    for (const std::string& priv : q.privileges) {
      bool granted = false;
      for (const RuleGrant* g : grants) {
        if (g->entity != "*" && g->entity != ref) continue;
        for (const std::string& p : g->privileges)
          granted = granted || p == priv;
      }
      out += "<privAvailability><privId>" + soappeer::Escape(priv) + "</privId><isGranted>" +
             (granted ? "true" : "false") + "</isGranted></privAvailability>";
    }
    out += "</returnval>";
  }
  out += "</HasUserPrivilegeOnEntitiesResponse>";
  return restfake::Reply{.body = soappeer::Envelope(out),
                         .content_type = std::string(soappeer::kResponseContentType)};
}

bool matches(const Compiled& c, const hs::Request& r, const std::string& path) {
  const ServiceDef& s = *c.service;
  if (!s.prefix.empty() && path != s.prefix && !path.starts_with(std::string(s.prefix) + "/")) return false;
  if (!c.rule.path.empty() && !pathMatches(c.rule.path, path)) return false;
  if (!c.rule.method.empty() && c.rule.method != r.method) return false;
  if (!c.rule.soap_method.empty() && soappeer::BodyElement(r.body) != c.rule.soap_method) return false;
  if (!c.rule.body_contains.empty() && r.body.find(c.rule.body_contains) == std::string::npos) return false;
  return true;
}

// What the rule answers; nullopt for a delay alone (the peer answers after it).
std::optional<restfake::Reply> replyOf(const Compiled& c) {
  const Rule& r = c.rule;
  if (r.fault) {
    const std::string ns = r.fault->ns.empty() ? std::string(c.service->fault_ns) : r.fault->ns;
    soappeer::Fault f{.string = r.fault->message.empty() ? r.fault->name : r.fault->message,
                      .detail = soappeer::FaultDetail(r.fault->name, "", ns)};
    if (!r.fault->code.empty()) f.code = r.fault->code;
    return restfake::Reply{.status = r.status != 0 ? r.status : 500,
                           .body = soappeer::FaultEnvelope(f),
                           .content_type = std::string(soappeer::kResponseContentType)};
  }
  if (r.answer) {
    restfake::Reply out{.status = r.status != 0 ? r.status : 200};
    if (!r.answer->soap_body.empty()) {
      out.body = soappeer::Envelope(r.answer->soap_body);
      out.content_type = std::string(soappeer::kResponseContentType);
    } else {
      out.body = r.answer->body;
    }
    if (!r.answer->content_type.empty()) out.content_type = r.answer->content_type;
    return out;
  }
  if (r.status != 0) return restfake::Status(r.status);
  return std::nullopt;
}

std::vector<Rule> rulesOf(const std::vector<Compiled>& cs) {
  std::vector<Rule> out;
  for (const Compiled& c : cs)
    out.push_back(c.rule);
  return out;
}

}  // namespace

struct Control::Impl {
  Options opts;
  const platform::timex::Clock* clock = nullptr;

  mutable platform::sync::Mutex mu{"peers.Control"};
  std::vector<Compiled> fileRules;      // guarded by mu
  std::vector<Compiled> endpointRules;  // guarded by mu
  std::uint64_t loads = 0, refused = 0;
  std::string lastError;
  std::string reported;                             // the refusal last logged, until a load takes effect
  std::list<platform::context::CancelFunc> delays;  // the delays in progress
  std::condition_variable_any delayEnded;           // signalled when one leaves delays
  bool stopped = false;

  // What the poll last saw of the file (read by the poll task only): nullopt while there is none.
  std::optional<std::string> seen;

  std::optional<platform::task::TaskGroup> tasks;
  std::optional<httptest::Server> admin;

  void log(std::string_view line) const {
    if (opts.log) return opts.log(line);
    std::cerr << "zt-peers: control: " << line << "\n";
  }

  // Reads the file; replaces the file's rules when its content changed and is good.
  void load() {
    std::optional<std::string> text;
    struct stat st {};
    if (::stat(opts.file.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return refuse(fmt::format("{}: {}", opts.file, std::strerror(errno)), std::nullopt);
    } else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
      return refuse(fmt::format("{}: larger than {} bytes", opts.file, kMaxFileBytes), std::nullopt);
    } else {
      auto read = platform::file::ReadFile(opts.file);
      if (!read) {
        // Gone between the stat and the read: the next poll sees it.
        if (::access(opts.file.c_str(), F_OK) != 0) return;
        return refuse(read.error().Message(), std::nullopt);
      }
      text = std::move(*read);
    }
    if (text == seen) return;
    seen = text;
    if (!text) {
      std::lock_guard l(mu);
      if (fileRules.empty()) return;
      fileRules.clear();
      ++loads;
      reported.clear();
      log(fmt::format("{} is gone: no rules from it", opts.file));
      return;
    }
    auto rules = compileAll(*text);
    if (!rules) return refuse(fmt::format("{}: {}", opts.file, rules.error().Message()), text);
    std::lock_guard l(mu);
    const std::size_t n = rules->size();
    fileRules = std::move(*rules);
    ++loads;
    reported.clear();
    log(fmt::format("{}: {} rule{} in force", opts.file, n, n == 1 ? "" : "s"));
  }

  void refuse(std::string why, std::optional<std::string> text) {
    if (text) seen = std::move(text);
    std::lock_guard l(mu);
    ++refused;
    lastError = why;
    if (why == reported) return;  // logged once while it stays so
    reported = why;
    log(why + " (the rules in force stay)");
  }

  void poll(const Context& ctx) {
    platform::task::ClockTicker ticker(*clock, opts.poll);
    while (ticker.Wait(ctx))
      load();
  }

  // ---- the admin endpoint ----

  void serveAdmin(const hs::Request& r, hs::ResponseWriter& w) {
    auto send = [&w](int status, const std::string& body, std::string_view type) {
      w.Header().Set("Content-Type", std::string(type));
      w.WriteHeader(status);
      if (!body.empty()) (void)w.Write(body);
    };
    if (r.path != "/peers/rules") return send(404, "no such resource\n", "text/plain");
    if (r.method == "GET") {
      json::Value v;
      std::lock_guard l(mu);
      auto file = json::EncodeValue(rulesOf(fileRules));
      auto endpoint = json::EncodeValue(rulesOf(endpointRules));
      if (!file || !endpoint) return send(500, "encoding the rules failed\n", "text/plain");
      v.Set("file", std::move(*file));
      v.Set("endpoint", std::move(*endpoint));
      return send(200, json::Encode(v) + "\n", "application/json");
    }
    if (r.method == "POST") {
      if (r.body.size() > kMaxFileBytes) return send(413, "too large\n", "text/plain");
      auto rules = compileAll(r.body);
      if (!rules) return send(400, rules.error().Message() + "\n", "text/plain");
      const std::size_t n = rules->size();
      std::lock_guard l(mu);
      for (Compiled& c : *rules)
        endpointRules.push_back(std::move(c));
      log(fmt::format("admin endpoint: {} rule{} added, {} in force", n, n == 1 ? "" : "s",
                      endpointRules.size()));
      return send(200, fmt::format("{{\"added\":{}}}\n", n), "application/json");
    }
    if (r.method == "DELETE") {
      std::lock_guard l(mu);
      endpointRules.clear();
      log("admin endpoint: its rules removed");
      return send(204, "", "text/plain");
    }
    w.Header().Set("Allow", "GET, POST, DELETE");
    send(405, "GET, POST or DELETE\n", "text/plain");
  }

  // The first matching rule not used up, counted as used, with the answer of a grant rule;
  // nullopt when none.
  std::optional<std::pair<Compiled, std::optional<restfake::Reply>>> take(const hs::Request& r,
                                                                          const std::string& path) {
    std::optional<std::optional<PrivilegeQuery>> parsed;  // read at the first grant rule
    std::lock_guard l(mu);
    for (auto* list : {&endpointRules, &fileRules}) {
      for (Compiled& c : *list) {
        if (c.rule.grant) {
          if (!parsed) parsed = privilegeQuery(r, path);
          const std::optional<PrivilegeQuery>& query = *parsed;
          if (!query || query->user != c.rule.grant->principal) continue;
          ++c.rule.hits;
          std::vector<const RuleGrant*> grants;
          for (auto* all : {&endpointRules, &fileRules}) {
            for (const Compiled& g : *all) {
              if (g.rule.grant && g.rule.grant->principal == query->user) grants.push_back(&*g.rule.grant);
            }
          }
          return std::pair{c, std::optional(privilegeAnswer(*query, grants))};
        }
        if (c.remaining == 0 || !matches(c, r, path)) continue;
        if (c.remaining > 0) --c.remaining;
        ++c.rule.hits;
        return std::pair{c, std::optional<restfake::Reply>()};
      }
    }
    return std::nullopt;
  }

  // Waits d on the clock, until the request ends or the control stops.
  void hold(const hs::Request& r, std::chrono::nanoseconds d) {
    auto [ctx, cancel] = platform::context::WithCancel(r.context);
    std::list<platform::context::CancelFunc>::iterator at;
    {
      std::lock_guard l(mu);
      if (stopped) return;
      at = delays.insert(delays.end(), cancel);
    }
    (void)clock->SleepFor(ctx, d);
    std::lock_guard l(mu);
    delays.erase(at);
    cancel();
    delayEnded.notify_all();
  }

  void stop() {
    {
      std::unique_lock l(mu);
      stopped = true;
      for (auto& cancel : delays)
        cancel();
      delayEnded.wait(l, [this] { return delays.empty(); });
    }
    if (admin) admin->Close();
    if (tasks) tasks->Stop();
  }
};

Result<std::vector<Rule>> ParseRules(std::string_view text) {
  ZT_TRY(std::vector<Compiled> cs, compileAll(text));
  return rulesOf(cs);
}

Result<std::unique_ptr<Control>> Control::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  impl->clock = impl->opts.clock != nullptr ? impl->opts.clock : &platform::timex::RealClock();
  if (impl->opts.poll <= std::chrono::nanoseconds::zero())
    return Failf("peers control: poll period not positive");
  std::unique_ptr<Control> c(new Control(std::move(impl)));
  Impl* p = c->impl_.get();
  if (!p->opts.admin_address.empty()) {
    if (!p->opts.admin_address.starts_with("127.")) {
      return Failf("peers control: admin address {}: not a loopback address", p->opts.admin_address);
    }
    platform::http::server::Options so;
    so.addresses = {p->opts.admin_address};
    ZT_TRY(httptest::Server srv,
           httptest::Server::Start([p](const hs::Request& r, hs::ResponseWriter& w) { p->serveAdmin(r, w); },
                                   so));
    p->admin.emplace(std::move(srv));
  }
  if (!p->opts.file.empty()) {
    p->load();
    p->tasks.emplace(Context::Background());
    p->tasks->Go("peers-control", [p](const Context& ctx) { p->poll(ctx); });
  }
  return c;
}

Control::Control(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Control::~Control() {
  impl_->stop();
}

std::optional<restfake::Reply> Control::Apply(const hs::Request& r, const std::string& path) {
  auto taken = impl_->take(r, path);
  if (!taken) return std::nullopt;
  auto& [c, answer] = *taken;
  if (answer) return std::move(answer);
  if (c.delay > std::chrono::nanoseconds::zero()) impl_->hold(r, c.delay);
  return replyOf(c);
}

std::vector<Rule> Control::FileRules() const {
  std::lock_guard l(impl_->mu);
  return rulesOf(impl_->fileRules);
}

std::vector<Rule> Control::EndpointRules() const {
  std::lock_guard l(impl_->mu);
  return rulesOf(impl_->endpointRules);
}

Status Control::AddEndpointRules(std::vector<Rule> rules) {
  std::vector<Compiled> cs;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    auto c = compile(std::move(rules[i]));
    if (!c) return Failf("rules[{}]: {}", i, c.error().Message());
    cs.push_back(std::move(*c));
  }
  std::lock_guard l(impl_->mu);
  for (Compiled& c : cs)
    impl_->endpointRules.push_back(std::move(c));
  return {};
}

void Control::ClearEndpointRules() {
  std::lock_guard l(impl_->mu);
  impl_->endpointRules.clear();
}

std::uint64_t Control::Loads() const {
  std::lock_guard l(impl_->mu);
  return impl_->loads;
}

std::uint64_t Control::Refused() const {
  std::lock_guard l(impl_->mu);
  return impl_->refused;
}

std::string Control::LastError() const {
  std::lock_guard l(impl_->mu);
  return impl_->lastError;
}

std::string Control::AdminURL() const {
  return impl_->admin ? impl_->admin->URL() : "";
}

}  // namespace zt::test::peers
