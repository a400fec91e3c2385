// The Kubernetes client: a REST client on the project's HTTP client, and the dynamic client of
// objects by group/version/resource with the nine verbs, list paging, watches, patches and
// discovery. Typed clients of records sit on ResourceClient (see typed.h).
//
// Every request except a watch first takes a token of the client's rate limiter. A 401 answer makes
// the client ask RestConfig::token_refresh for a new token and send the request once more. Error
// answers of the server are errors with a StatusError payload (IsNotFound, IsConflict, ...).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/k8s/config.h"
#include "platform/k8s/patch.h"
#include "platform/k8s/types.h"

namespace zt::platform::k8s {

using Query = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
  std::string method = "GET";
  std::string path{};  // after the host: "/api/v1/namespaces/a/pods" (segments already escaped)
  Query query{};
  std::string body{};
  std::string content_type{};  // of the body; empty: the configuration's
  std::chrono::milliseconds timeout{0};  // 0: the configuration's (watches: none)
  bool watch = false;  // a streamed answer that is not paced by the rate limiter
};

struct RawResponse {
  int status = 0;
  std::string content_type{};
  std::string body{};
};

class RestClient {
 public:
  // Checks the configuration (address, CA) and makes the limiter from QPS and burst when the
  // configuration has none.
  static Result<RestClient> Create(const RestConfig& config);

  // Any status is an answer here.
  Result<RawResponse> Do(const Context& ctx, const RequestSpec& req) const;
  // A 2xx answer's JSON body; other statuses become StatusError errors.
  Result<Object> DoJSON(const Context& ctx, const RequestSpec& req) const;
  // A streamed answer split into lines (newline-delimited JSON); fn's error stops the stream and is
  // returned. A non-2xx answer is returned as a StatusError error.
  Status StreamLines(const Context& ctx, const RequestSpec& req,
                     const std::function<Status(std::string_view line)>& fn) const;

  const RestConfig& Config() const;
  const std::shared_ptr<RateLimiter>& Limiter() const;
  // The bearer token now in use (after refreshes).
  std::string Token() const;

  struct State;

 private:
  explicit RestClient(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

struct GetOptions {
  std::string resource_version{};
};

struct ListOptions {
  std::string label_selector{};
  std::string field_selector{};
  std::string resource_version{};
  std::string resource_version_match{};
  int64_t limit = 0;
  std::string continue_token{};
  // Sent as "timeoutSeconds" and as "timeout" ("30s"); for List and DeleteCollection it also bounds
  // the call on the client side.
  std::optional<int64_t> timeout_seconds{};
  bool allow_watch_bookmarks = false;
  bool watch = false;  // Watch sets it whatever the caller gave
};

struct CreateOptions {
  std::vector<std::string> dry_run{};
  std::string field_manager{};
};
using UpdateOptions = CreateOptions;

struct PatchOptions {
  std::vector<std::string> dry_run{};
  std::string field_manager{};
  std::optional<bool> force{};
};

struct DeleteOptions {
  std::optional<int64_t> grace_period_seconds{};
  std::string propagation_policy{};  // "Orphan", "Background", "Foreground"
  std::string precondition_uid{};
  std::string precondition_resource_version{};
  std::vector<std::string> dry_run{};
};

struct WatchEvent {
  std::string type{};  // "ADDED", "MODIFIED", "DELETED", "BOOKMARK"
  Object object{};
};
// Receives the events of a watch in order; an error stops the watch.
using WatchHandler = std::function<Status(WatchEvent&& event)>;

// The query parameters of the options (empty options add none).
Query ToQuery(const ListOptions& o);
Query ToQuery(const GetOptions& o);
Query ToQuery(const CreateOptions& o);
Query ToQuery(const PatchOptions& o);

// A resource of one group/version, in one namespace or across all ("" namespace, and always for
// cluster-scoped resources). Cheap to copy; safe for concurrent use.
class ResourceClient {
 public:
  ResourceClient(RestClient rest, GroupVersionResource gvr, std::string ns = {});

  // The same resource in another namespace.
  ResourceClient Namespace(std::string ns) const;
  // Bodies sent (create, update, update status) carry this kind and the group/version's
  // apiVersion, whatever the caller's object holds; without it they go as the caller gave them.
  ResourceClient WithKind(std::string kind) const;

  Result<Object> Get(const Context& ctx, std::string_view name, const GetOptions& opts = {}) const;
  // One page (limit, continue).
  Result<Object> List(const Context& ctx, const ListOptions& opts = {}) const;
  // Every page, items joined into the first page's list; the list's resourceVersion is the first
  // page's. page_size 0 asks for everything at once.
  Result<Object> ListAll(const Context& ctx, ListOptions opts = {}, int64_t page_size = 500) const;
  // Streams events until the server ends the watch (success), an ERROR event arrives (its status
  // as a StatusError; 410 for a resource version that is too old), ctx ends or fn fails.
  Status Watch(const Context& ctx, ListOptions opts, const WatchHandler& fn) const;
  Result<Object> Create(const Context& ctx, const Object& obj, const CreateOptions& opts = {}) const;
  Result<Object> Update(const Context& ctx, const Object& obj, const UpdateOptions& opts = {}) const;
  Result<Object> UpdateStatus(const Context& ctx, const Object& obj, const UpdateOptions& opts = {}) const;
  // data goes unchanged; subresources are joined with "/" after the name.
  Result<Object> Patch(const Context& ctx, std::string_view name, PatchType type, std::string data,
                       const PatchOptions& opts = {}, const std::vector<std::string>& subresources = {}) const;
  Status Delete(const Context& ctx, std::string_view name, const DeleteOptions& opts = {}) const;
  Status DeleteCollection(const Context& ctx, const DeleteOptions& opts, const ListOptions& list = {}) const;
  // POST of body to a subresource of a named object (a pod's "eviction").
  Result<Object> CreateSubresource(const Context& ctx, std::string_view name, std::string_view subresource,
                                   const Object& body) const;
  // PUT of obj to a subresource ("status", a CSR's "approval"); the name comes from obj.
  Result<Object> UpdateSubresource(const Context& ctx, const Object& obj, std::string_view subresource,
                                   const UpdateOptions& opts = {}) const;

  // "/api/v1/namespaces/NS/configmaps[/NAME[/SUB]]" (escaped).
  std::string Path(std::string_view name = {}, std::string_view subresource = {}) const;
  const GroupVersionResource& Resource() const { return gvr_; }
  const std::string& Ns() const { return ns_; }
  const RestClient& Rest() const { return rest_; }

 private:
  Result<std::string> Body(const Object& obj) const;
  Status CheckName(std::string_view name) const;

  RestClient rest_;
  GroupVersionResource gvr_;
  std::string ns_;
  std::string kind_;
};

// The DeleteOptions body of a group/version.
Object DeleteOptionsBody(const DeleteOptions& opts, const GroupVersion& gv);

class DynamicClient {
 public:
  static Result<DynamicClient> Create(const RestConfig& config);
  explicit DynamicClient(RestClient rest) : rest_(std::move(rest)) {}

  ResourceClient Resource(const GroupVersionResource& gvr) const { return ResourceClient(rest_, gvr); }

  // GET /version: {"major", "minor", "gitVersion", ...}.
  Result<Object> ServerVersion(const Context& ctx) const;
  // GET /healthz: success when the server answers 200 "ok".
  Status Healthz(const Context& ctx) const;
  // The APIResourceList of a group/version ("v1", "apps/v1").
  Result<Object> ServerResourcesForGroupVersion(const Context& ctx, std::string_view group_version) const;
  // The APIGroupList of the server: the core group (from /api) first, then /apis.
  Result<Object> ServerGroups(const Context& ctx) const;
  // The resource that serves a kind of a group/version, from discovery ("ConfigMap" -> configmaps).
  Result<std::pair<GroupVersionResource, bool>> ResourceFor(const Context& ctx, const GroupVersionKind& gvk) const;

  const RestClient& Rest() const { return rest_; }

 private:
  RestClient rest_;
};

// "/api/v1" or "/apis/GROUP/VERSION".
std::string GroupVersionPath(const GroupVersion& gv);

}  // namespace zt::platform::k8s
