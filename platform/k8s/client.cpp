#include "platform/k8s/client.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/http/client/client.h"
#include "platform/http/common/escape.h"
#include "platform/sync/mutex.h"

namespace zt::platform::k8s {

namespace httpc = platform::http::client;

// Lines of a watch longer than this end the stream: no event is that large.
constexpr size_t kMaxLine = size_t{64} << 20;

struct RestClient::State {
  State(RestConfig c, httpc::Client h, std::shared_ptr<RateLimiter> l)
      : config(std::move(c)), http(std::move(h)), limiter(std::move(l)), token(config.bearer_token) {}
  // After a 401: asks the hook for a new token and keeps it. False without a hook.
  Result<bool> Refresh(const Context& ctx) {
    if (!config.token_refresh) return false;
    auto fresh = config.token_refresh(ctx);
    if (!fresh) return errors::Fail(errors::Wrap(fresh.error(), "refresh bearer token"));
    std::lock_guard l(mu);
    token = std::move(*fresh);
    return true;
  }

  RestConfig config;
  httpc::Client http;
  std::shared_ptr<RateLimiter> limiter;
  mutable sync::Mutex mu{"k8s.RestClient.token"};
  std::string token;  // guarded by mu
};

Result<RestClient> RestClient::Create(const RestConfig& config) {
  if (config.host.empty()) return errors::Failf("host must be a URL or a host:port pair");
  if (!config.host.starts_with("https://") && !config.host.starts_with("http://")) {
    return errors::Failf("host must be a URL or a host:port pair: {:?}", config.host);
  }
  httpc::Options opts;
  opts.tls.insecure = config.insecure;
  if (!config.ca_pem.empty()) opts.tls.ca_pems.push_back(config.ca_pem);
  if (!config.ca_file.empty()) opts.tls.ca_files.push_back(config.ca_file);
  opts.tls.system_roots = config.ca_pem.empty() && config.ca_file.empty();
  opts.user_agent = config.user_agent.empty() ? DefaultUserAgent() : config.user_agent;
  auto http = httpc::Client::Create(std::move(opts));
  if (!http) return errors::Fail(errors::Wrap(http.error(), "kubernetes client"));
  auto limiter = config.rate_limiter;
  if (!limiter) {
    limiter = std::make_shared<RateLimiter>(config.qps > 0 ? config.qps : kDefaultQPS,
                                            config.burst > 0 ? config.burst : kDefaultBurst);
  }
  auto state = std::make_shared<State>(config, std::move(*http), std::move(limiter));
  return RestClient(std::move(state));
}

const RestConfig& RestClient::Config() const { return state_->config; }
const std::shared_ptr<RateLimiter>& RestClient::Limiter() const { return state_->limiter; }
std::string RestClient::Token() const {
  std::lock_guard l(state_->mu);
  return state_->token;
}

namespace {

std::string BuildURL(const RestConfig& cfg, const RequestSpec& req) {
  std::string url = cfg.host;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += req.path;
  char sep = '?';
  for (auto& [k, v] : req.query) {
    url += sep;
    url += http::QueryEscape(k);
    url += '=';
    url += http::QueryEscape(v);
    sep = '&';
  }
  return url;
}

bool Is2xx(int status) { return status >= 200 && status < 300; }

}  // namespace

namespace {

httpc::Request MakeRequest(const RestClient::State& s, const RequestSpec& req, const std::string& token) {
  httpc::Request r;
  r.method = req.method;
  r.url = BuildURL(s.config, req);
  r.headers.Set("Accept", "application/json");
  if (!token.empty()) r.headers.Set("Authorization", "Bearer " + token);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    std::string ct = !req.content_type.empty()      ? req.content_type
                     : !s.config.content_type.empty() ? s.config.content_type
                                                      : std::string("application/json");
    r.headers.Set("Content-Type", ct);
  }
  r.body = req.body;
  auto timeout = req.timeout.count() > 0 ? req.timeout : s.config.timeout;
  if (!req.watch && timeout.count() > 0) r.timeout = timeout;
  return r;
}

}  // namespace

Result<RawResponse> RestClient::Do(const Context& ctx, const RequestSpec& req) const {
  if (!req.watch) {
    if (auto st = state_->limiter->Wait(ctx); !st) return errors::Fail(st.error());
  }
  for (int attempt = 0;; ++attempt) {
    auto resp = state_->http.Do(ctx, MakeRequest(*state_, req, Token()));
    if (!resp) return errors::Fail(resp.error());
    if (resp->status == 401 && attempt == 0) {
      auto refreshed = state_->Refresh(ctx);
      if (!refreshed) return errors::Fail(refreshed.error());
      if (*refreshed) continue;
    }
    return RawResponse{resp->status, resp->headers.GetOr("Content-Type", ""), std::move(resp->body)};
  }
}

Result<Object> RestClient::DoJSON(const Context& ctx, const RequestSpec& req) const {
  auto resp = Do(ctx, req);
  if (!resp) return errors::Fail(resp.error());
  if (!Is2xx(resp->status)) return errors::Fail(ErrorFromStatus(resp->status, resp->body));
  if (resp->body.empty()) return Object::object();
  auto obj = Object::parse(resp->body, nullptr, false);
  if (obj.is_discarded()) {
    return errors::Failf("{} {}: the server answered with a body that is not JSON", req.method, req.path);
  }
  return obj;
}

Status RestClient::StreamLines(const Context& ctx, const RequestSpec& req,
                               const std::function<Status(std::string_view line)>& fn) const {
  if (!req.watch) {
    if (auto st = state_->limiter->Wait(ctx); !st) return st;
  }
  for (int attempt = 0;; ++attempt) {
    std::string pending;
    std::string error_body;
    std::optional<Error> stopped;  // fn's own error, returned as it is
    auto sink = [&](const httpc::Response& head, std::string_view chunk) -> Status {
      if (!Is2xx(head.status)) {
        if (error_body.size() < 65536) error_body.append(chunk.substr(0, 65536 - error_body.size()));
        return {};
      }
      pending.append(chunk);
      size_t start = 0;
      for (;;) {
        auto nl = pending.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(pending.data() + start, nl - start);
        start = nl + 1;
        if (line.empty()) continue;
        if (auto st = fn(line); !st) {
          stopped = st.error();
          return st;
        }
      }
      pending.erase(0, start);
      if (pending.size() > kMaxLine) return errors::Failf("watch event larger than {} bytes", kMaxLine);
      return {};
    };
    auto resp = state_->http.Stream(ctx, MakeRequest(*state_, req, Token()), sink);
    if (stopped) return errors::Fail(*stopped);
    if (!resp) return errors::Fail(resp.error());
    if (resp->status == 401 && attempt == 0) {
      auto refreshed = state_->Refresh(ctx);
      if (!refreshed) return errors::Fail(refreshed.error());
      if (*refreshed) continue;
    }
    if (!Is2xx(resp->status)) return errors::Fail(ErrorFromStatus(resp->status, error_body));
    if (!pending.empty()) {
      // A last line without its newline.
      if (auto st = fn(pending); !st) return st;
    }
    return {};
  }
}

// Options as query parameters.

namespace {

void AddDryRun(Query& q, const std::vector<std::string>& dry_run) {
  for (auto& d : dry_run) q.emplace_back("dryRun", d);
}

}  // namespace

Query ToQuery(const ListOptions& o) {
  Query q;
  if (!o.label_selector.empty()) q.emplace_back("labelSelector", o.label_selector);
  if (!o.field_selector.empty()) q.emplace_back("fieldSelector", o.field_selector);
  if (o.watch) q.emplace_back("watch", "true");
  if (o.allow_watch_bookmarks) q.emplace_back("allowWatchBookmarks", "true");
  if (!o.resource_version.empty()) q.emplace_back("resourceVersion", o.resource_version);
  if (!o.resource_version_match.empty()) q.emplace_back("resourceVersionMatch", o.resource_version_match);
  if (o.timeout_seconds) q.emplace_back("timeoutSeconds", std::to_string(*o.timeout_seconds));
  if (o.limit > 0) q.emplace_back("limit", std::to_string(o.limit));
  if (!o.continue_token.empty()) q.emplace_back("continue", o.continue_token);
  return q;
}

Query ToQuery(const GetOptions& o) {
  Query q;
  if (!o.resource_version.empty()) q.emplace_back("resourceVersion", o.resource_version);
  return q;
}

Query ToQuery(const CreateOptions& o) {
  Query q;
  AddDryRun(q, o.dry_run);
  if (!o.field_manager.empty()) q.emplace_back("fieldManager", o.field_manager);
  return q;
}

Query ToQuery(const PatchOptions& o) {
  Query q;
  AddDryRun(q, o.dry_run);
  if (o.force) q.emplace_back("force", *o.force ? "true" : "false");
  if (!o.field_manager.empty()) q.emplace_back("fieldManager", o.field_manager);
  return q;
}

Object DeleteOptionsBody(const DeleteOptions& o, const GroupVersion& gv) {
  Object b = {{"kind", "DeleteOptions"}, {"apiVersion", gv.String()}};
  if (o.grace_period_seconds) b["gracePeriodSeconds"] = *o.grace_period_seconds;
  if (!o.propagation_policy.empty()) b["propagationPolicy"] = o.propagation_policy;
  if (!o.precondition_uid.empty() || !o.precondition_resource_version.empty()) {
    Object p = Object::object();
    if (!o.precondition_uid.empty()) p["uid"] = o.precondition_uid;
    if (!o.precondition_resource_version.empty()) p["resourceVersion"] = o.precondition_resource_version;
    b["preconditions"] = p;
  }
  if (!o.dry_run.empty()) b["dryRun"] = o.dry_run;
  return b;
}

std::string GroupVersionPath(const GroupVersion& gv) {
  if (gv.group.empty()) return "/api/" + gv.version;
  return "/apis/" + gv.group + "/" + gv.version;
}

// The resource client.

ResourceClient::ResourceClient(RestClient rest, GroupVersionResource gvr, std::string ns)
    : rest_(std::move(rest)), gvr_(std::move(gvr)), ns_(std::move(ns)) {}

ResourceClient ResourceClient::Namespace(std::string ns) const {
  ResourceClient c = *this;
  c.ns_ = std::move(ns);
  return c;
}

ResourceClient ResourceClient::WithKind(std::string kind) const {
  ResourceClient c = *this;
  c.kind_ = std::move(kind);
  return c;
}

std::string ResourceClient::Path(std::string_view name, std::string_view subresource) const {
  std::string p = GroupVersionPath(gvr_.GV());
  if (!ns_.empty()) p += "/namespaces/" + http::PathEscape(ns_);
  p += "/" + gvr_.resource;
  if (!name.empty()) p += "/" + http::PathEscape(name);
  if (!subresource.empty()) p += "/" + std::string(subresource);
  return p;
}

Status ResourceClient::CheckName(std::string_view name) const {
  if (name.empty()) return errors::Failf("resource name may not be empty");
  if (!ValidPathSegment(name)) return errors::Failf("invalid resource name {:?}: not a valid path segment", std::string(name));
  if (!ns_.empty() && !ValidPathSegment(ns_)) return errors::Failf("invalid namespace {:?}: not a valid path segment", ns_);
  return {};
}

Result<std::string> ResourceClient::Body(const Object& obj) const {
  if (!obj.is_object()) return errors::Failf("object must be a JSON object");
  if (kind_.empty()) return obj.dump();
  Object copy = obj;
  copy["kind"] = kind_;
  copy["apiVersion"] = gvr_.GV().String();
  return copy.dump();
}

Result<Object> ResourceClient::Get(const Context& ctx, std::string_view name, const GetOptions& opts) const {
  if (auto st = CheckName(name); !st) return errors::Fail(st.error());
  return rest_.DoJSON(ctx, {.method = "GET", .path = Path(name), .query = ToQuery(opts)});
}

namespace {

// The "timeout" parameter and the client-side bound of List and DeleteCollection.
void AddTimeout(RequestSpec& req, const ListOptions& opts) {
  if (!opts.timeout_seconds || *opts.timeout_seconds <= 0) return;
  req.query.emplace_back("timeout", fmt::format("{}s", *opts.timeout_seconds));
  req.timeout = std::chrono::seconds(*opts.timeout_seconds);
}

}  // namespace

Result<Object> ResourceClient::List(const Context& ctx, const ListOptions& opts) const {
  if (!ns_.empty() && !ValidPathSegment(ns_)) return errors::Failf("invalid namespace {:?}: not a valid path segment", ns_);
  ListOptions o = opts;
  o.watch = false;
  RequestSpec req{.method = "GET", .path = Path(), .query = ToQuery(o)};
  AddTimeout(req, o);
  return rest_.DoJSON(ctx, req);
}

Result<Object> ResourceClient::ListAll(const Context& ctx, ListOptions opts, int64_t page_size) const {
  opts.limit = page_size;
  opts.continue_token.clear();
  Object all;
  for (;;) {
    auto page = List(ctx, opts);
    if (!page) return page;
    std::string next = Continue(*page);
    if (all.is_null()) {
      all = std::move(*page);
      if (!all.contains("items") || !all["items"].is_array()) all["items"] = Object::array();
    } else if (page->contains("items") && (*page)["items"].is_array()) {
      for (auto& item : (*page)["items"]) all["items"].push_back(std::move(item));
    }
    if (next.empty()) break;
    opts.continue_token = next;
    // Later pages are read at the first page's snapshot through the token.
    opts.resource_version.clear();
    opts.resource_version_match.clear();
  }
  if (all.contains("metadata") && all["metadata"].is_object()) all["metadata"].erase("continue");
  return all;
}

Status ResourceClient::Watch(const Context& ctx, ListOptions opts, const WatchHandler& fn) const {
  if (!ns_.empty() && !ValidPathSegment(ns_)) return errors::Failf("invalid namespace {:?}: not a valid path segment", ns_);
  opts.watch = true;
  opts.limit = 0;
  opts.continue_token.clear();
  RequestSpec req{.method = "GET", .path = Path(), .query = ToQuery(opts), .watch = true};
  // The server ends the watch after its time-out; the client does not bound it.
  if (opts.timeout_seconds && *opts.timeout_seconds > 0) {
    req.query.emplace_back("timeout", fmt::format("{}s", *opts.timeout_seconds));
  }
  return rest_.StreamLines(ctx, req, [&](std::string_view line) -> Status {
    auto ev = Object::parse(line, nullptr, false);
    if (!ev.is_object() || !ev.contains("type") || !ev["type"].is_string()) {
      return errors::Failf("watch of {}: undecodable event", gvr_.GroupResource());
    }
    WatchEvent e{ev["type"].get<std::string>(), ev.contains("object") ? std::move(ev["object"]) : Object::object()};
    if (e.type == "ERROR") {
      int code = e.object.is_object() && e.object.contains("code") && e.object["code"].is_number_integer()
                     ? e.object["code"].get<int>()
                     : 500;
      return errors::Fail(ErrorFromStatus(code, e.object.dump()));
    }
    return fn(std::move(e));
  });
}

Result<Object> ResourceClient::Create(const Context& ctx, const Object& obj, const CreateOptions& opts) const {
  if (!ns_.empty() && !ValidPathSegment(ns_)) return errors::Failf("invalid namespace {:?}: not a valid path segment", ns_);
  auto body = Body(obj);
  if (!body) return errors::Fail(body.error());
  return rest_.DoJSON(ctx, {.method = "POST", .path = Path(), .query = ToQuery(opts), .body = std::move(*body)});
}

Result<Object> ResourceClient::Update(const Context& ctx, const Object& obj, const UpdateOptions& opts) const {
  return UpdateSubresource(ctx, obj, "", opts);
}

Result<Object> ResourceClient::UpdateStatus(const Context& ctx, const Object& obj, const UpdateOptions& opts) const {
  return UpdateSubresource(ctx, obj, "status", opts);
}

Result<Object> ResourceClient::UpdateSubresource(const Context& ctx, const Object& obj, std::string_view sub,
                                                 const UpdateOptions& opts) const {
  auto name = Name(obj);
  if (auto st = CheckName(name); !st) return errors::Fail(st.error());
  auto body = Body(obj);
  if (!body) return errors::Fail(body.error());
  return rest_.DoJSON(ctx, {.method = "PUT", .path = Path(name, sub), .query = ToQuery(opts), .body = std::move(*body)});
}

Result<Object> ResourceClient::CreateSubresource(const Context& ctx, std::string_view name, std::string_view sub,
                                                 const Object& body) const {
  if (auto st = CheckName(name); !st) return errors::Fail(st.error());
  return rest_.DoJSON(ctx, {.method = "POST", .path = Path(name, sub), .body = body.dump()});
}

Result<Object> ResourceClient::Patch(const Context& ctx, std::string_view name, PatchType type, std::string data,
                                     const PatchOptions& opts, const std::vector<std::string>& subresources) const {
  if (auto st = CheckName(name); !st) return errors::Fail(st.error());
  std::string sub;
  for (auto& s : subresources) {
    if (!sub.empty()) sub += '/';
    sub += s;
  }
  return rest_.DoJSON(ctx, {.method = "PATCH",
                            .path = Path(name, sub),
                            .query = ToQuery(opts),
                            .body = std::move(data),
                            .content_type = std::string(ContentType(type))});
}

Status ResourceClient::Delete(const Context& ctx, std::string_view name, const DeleteOptions& opts) const {
  if (auto st = CheckName(name); !st) return st;
  auto r = rest_.DoJSON(ctx, {.method = "DELETE", .path = Path(name), .body = DeleteOptionsBody(opts, gvr_.GV()).dump(),
                              .content_type = "application/json"});
  if (!r) return errors::Fail(r.error());
  return {};
}

Status ResourceClient::DeleteCollection(const Context& ctx, const DeleteOptions& opts, const ListOptions& list) const {
  if (!ns_.empty() && !ValidPathSegment(ns_)) return errors::Failf("invalid namespace {:?}: not a valid path segment", ns_);
  ListOptions o = list;
  o.watch = false;
  RequestSpec req{.method = "DELETE",
                  .path = Path(),
                  .query = ToQuery(o),
                  .body = DeleteOptionsBody(opts, gvr_.GV()).dump(),
                  .content_type = "application/json"};
  AddTimeout(req, o);
  auto r = rest_.DoJSON(ctx, req);
  if (!r) return errors::Fail(r.error());
  return {};
}

// The dynamic client and discovery.

Result<DynamicClient> DynamicClient::Create(const RestConfig& config) {
  auto rest = RestClient::Create(config);
  if (!rest) return errors::Fail(rest.error());
  return DynamicClient(std::move(*rest));
}

Result<Object> DynamicClient::ServerVersion(const Context& ctx) const {
  return rest_.DoJSON(ctx, {.method = "GET", .path = "/version"});
}

Status DynamicClient::Healthz(const Context& ctx) const {
  auto r = rest_.Do(ctx, {.method = "GET", .path = "/healthz"});
  if (!r) return errors::Fail(r.error());
  if (r->status != 200) return errors::Fail(ErrorFromStatus(r->status, r->body));
  if (r->body != "ok") return errors::Failf("healthz: the server is not healthy: {}", r->body.substr(0, 256));
  return {};
}

Result<Object> DynamicClient::ServerResourcesForGroupVersion(const Context& ctx, std::string_view gv) const {
  return rest_.DoJSON(ctx, {.method = "GET", .path = GroupVersionPath(GroupVersion::Parse(gv))});
}

Result<Object> DynamicClient::ServerGroups(const Context& ctx) const {
  auto core = rest_.DoJSON(ctx, {.method = "GET", .path = "/api"});
  if (!core) return core;
  auto groups = rest_.DoJSON(ctx, {.method = "GET", .path = "/apis"});
  if (!groups) return groups;
  Object out = {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", Object::array()}};
  if (core->contains("versions") && (*core)["versions"].is_array() && !(*core)["versions"].empty()) {
    Object g = {{"name", ""}, {"versions", Object::array()}};
    for (auto& v : (*core)["versions"]) {
      if (v.is_string()) g["versions"].push_back({{"groupVersion", v}, {"version", v}});
    }
    g["preferredVersion"] = g["versions"][0];
    out["groups"].push_back(std::move(g));
  }
  if (groups->contains("groups") && (*groups)["groups"].is_array()) {
    for (auto& g : (*groups)["groups"]) out["groups"].push_back(g);
  }
  return out;
}

Result<std::pair<GroupVersionResource, bool>> DynamicClient::ResourceFor(const Context& ctx,
                                                                         const GroupVersionKind& gvk) const {
  GroupVersion gv{gvk.group, gvk.version};
  auto list = ServerResourcesForGroupVersion(ctx, gv.String());
  if (!list) return errors::Fail(list.error());
  if (list->contains("resources") && (*list)["resources"].is_array()) {
    for (auto& r : (*list)["resources"]) {
      if (!r.is_object() || r.value("kind", "") != gvk.kind) continue;
      auto name = r.value("name", "");
      if (name.empty() || name.find('/') != std::string::npos) continue;
      return std::pair{GroupVersionResource{gvk.group, gvk.version, name}, r.value("namespaced", false)};
    }
  }
  return errors::Failf("no matches for kind {:?} in version {:?}", gvk.kind, gv.String());
}

}  // namespace zt::platform::k8s
