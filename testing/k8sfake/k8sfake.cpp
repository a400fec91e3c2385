#include "testing/k8sfake/k8sfake.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "platform/encoding/base64.h"
#include "platform/http/common/escape.h"
#include "platform/k8s/patch.h"
#include "platform/k8s/selector.h"
#include "platform/random/random.h"
#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "testing/httptest/httptest.h"

namespace zt::test::k8sfake {

namespace k8s = platform::k8s;
namespace errors = platform::errors;
namespace hs = platform::http::server;

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string RandomHex(size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += fmt::format("{:02x}", static_cast<unsigned>(platform::random::pseudo::Uint64() & 0xff));
  }
  return out;
}

std::string NewUID() {
  auto h = RandomHex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string NextHost() {
  static std::atomic<unsigned> next{0};
  unsigned n = next++ % 253;
  return fmt::format("127.0.0.{}", n + 2);
}

std::string Now() { return platform::timex::FormatRFC3339(std::chrono::system_clock::now()); }

std::string Key(const std::string& ns, const std::string& name) { return ns.empty() ? name : ns + "/" + name; }

std::string GVRKey(const GroupVersionResource& g) { return g.group + "/" + g.version + "/" + g.resource; }

struct Event {
  uint64_t rv;
  std::string gvr;
  std::string type;
  Object object;
  Object old;  // the object before a modification (selectors may no longer match)
};

// Answers an error.
struct Fail {
  Object status;
};

}  // namespace

struct Fake::Impl {
  Options opts;
  std::optional<httptest::Server> server;
  std::string host;

  mutable platform::sync::Mutex mu{"k8sfake"};
  std::condition_variable_any cv;
  std::map<std::string, ResourceInfo> resources;  // by GVRKey
  std::map<std::string, std::map<std::string, Object>> store;  // GVRKey -> key -> object
  std::deque<Event> events;
  uint64_t rv = 1;
  uint64_t compacted = 0;  // events up to this version are forgotten
  uint64_t bookmark_gen = 0;
  uint64_t drop_gen = 0;
  size_t open_watches = 0;
  uint64_t watches_started = 0;
  std::atomic<uint64_t> watch_events_sent{0};
  std::vector<std::string> tokens;
  std::set<std::string> forbidden;
  std::vector<std::tuple<std::string, std::string, Reactor>> reactors;
  std::vector<std::string> requests;

  // --- store, called with mu held ---

  const ResourceInfo* Find(const GroupVersionResource& g) const {
    auto it = resources.find(GVRKey(g));
    return it == resources.end() ? nullptr : &it->second;
  }

  void Record(const ResourceInfo& info, std::string type, const Object& obj, Object old = {}) {
    events.push_back({rv, GVRKey(info.GVR()), std::move(type), obj, std::move(old)});
    while (events.size() > opts.history) {
      compacted = events.front().rv;
      events.pop_front();
    }
    cv.notify_all();
  }

  uint64_t Bump(Object& obj) {
    ++rv;
    obj["metadata"]["resourceVersion"] = std::to_string(rv);
    return rv;
  }

  static Object NotFound(const ResourceInfo& info, const std::string& name) {
    return k8s::MakeStatus(404, k8s::kReasonNotFound,
                           fmt::format("{} \"{}\" not found", info.GVR().GroupResource(), name), name, info.group,
                           info.resource);
  }

  void Stamp(const ResourceInfo& info, Object& obj) const {
    obj["kind"] = info.kind;
    obj["apiVersion"] = info.GVR().GV().String();
  }

  std::variant<Object, Fail> DoCreate(const ResourceInfo& info, std::string ns, Object obj) {
    if (!obj.is_object()) return Fail{k8s::MakeStatus(400, k8s::kReasonBadRequest, "the body is not a JSON object")};
    if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = Object::object();
    auto& meta = obj["metadata"];
    std::string name = meta.value("name", "");
    if (name.empty() && meta.contains("generateName") && meta["generateName"].is_string()) {
      name = meta["generateName"].get<std::string>() + RandomHex(3).substr(0, 5);
      meta["name"] = name;
    }
    if (name.empty()) {
      return Fail{k8s::MakeStatus(422, k8s::kReasonInvalid,
                                  fmt::format("{} \"\" is invalid: metadata.name: Required value: name or generateName is required",
                                              info.kind),
                                  "", info.group, info.kind)};
    }
    if (!k8s::ValidPathSegment(name)) {
      return Fail{k8s::MakeStatus(422, k8s::kReasonInvalid, fmt::format("{} \"{}\" is invalid: metadata.name", info.kind, name),
                                  name, info.group, info.kind)};
    }
    std::string body_ns = meta.value("namespace", "");
    if (info.namespaced) {
      if (ns.empty()) ns.assign(body_ns);
      if (ns.empty()) return Fail{k8s::MakeStatus(400, k8s::kReasonBadRequest, "the namespace of the object is required")};
      if (!body_ns.empty() && body_ns != ns) {
        return Fail{k8s::MakeStatus(400, k8s::kReasonBadRequest,
                                    "the namespace of the provided object does not match the namespace sent on the request")};
      }
      meta["namespace"] = ns;
    } else {
      meta.erase("namespace");
    }
    auto& bucket = store[GVRKey(info.GVR())];
    auto key = Key(info.namespaced ? ns : "", name);
    if (bucket.count(key)) {
      return Fail{k8s::MakeStatus(409, k8s::kReasonAlreadyExists,
                                  fmt::format("{} \"{}\" already exists", info.GVR().GroupResource(), name), name,
                                  info.group, info.resource)};
    }
    Stamp(info, obj);
    meta["uid"] = NewUID();
    meta["creationTimestamp"] = Now();
    meta["generation"] = 1;
    meta.erase("deletionTimestamp");
    if (info.status) obj.erase("status");
    Bump(obj);
    bucket[key] = obj;
    Record(info, "ADDED", obj);
    if (info.group == "apiextensions.k8s.io" && info.resource == "customresourcedefinitions") AddFromCRD(obj);
    return obj;
  }

  // Stores next in place of the object at key: resourceVersion checks, kept metadata, generation,
  // finalizers. sub is "" (the whole object but its status), "status" or another subresource
  // (which, like status, keeps everything else).
  std::variant<Object, Fail> DoReplace(const ResourceInfo& info, const std::string& ns, const std::string& name,
                                       Object next, const std::string& sub, bool check_rv) {
    auto& bucket = store[GVRKey(info.GVR())];
    auto it = bucket.find(Key(ns, name));
    if (it == bucket.end()) return Fail{NotFound(info, name)};
    const Object& cur = it->second;
    if (!next.is_object()) return Fail{k8s::MakeStatus(400, k8s::kReasonBadRequest, "the body is not a JSON object")};
    if (!next.contains("metadata") || !next["metadata"].is_object()) next["metadata"] = Object::object();
    std::string next_name = next["metadata"].value("name", name);
    if (next_name != name) {
      return Fail{k8s::MakeStatus(400, k8s::kReasonBadRequest,
                                  fmt::format("the name of the object ({}) does not match the name on the URL ({})",
                                              next_name, name))};
    }
    std::string next_rv = next["metadata"].value("resourceVersion", "");
    if (check_rv && !next_rv.empty() && next_rv != k8s::ResourceVersion(cur)) {
      return Fail{k8s::MakeStatus(
          409, k8s::kReasonConflict,
          fmt::format("Operation cannot be fulfilled on {} \"{}\": the object has been modified; please apply your "
                      "changes to the latest version and try again",
                      info.GVR().GroupResource(), name),
          name, info.group, info.resource)};
    }
    Object out;
    if (sub.empty()) {
      out = std::move(next);
      if (info.status) {
        if (cur.contains("status")) {
          out["status"] = cur["status"];
        } else {
          out.erase("status");
        }
      }
      for (auto k : {"uid", "creationTimestamp", "namespace", "deletionTimestamp", "generation"}) {
        if (cur["metadata"].contains(k)) {
          out["metadata"][k] = cur["metadata"][k];
        } else {
          out["metadata"].erase(k);
        }
      }
      auto spec_of = [](const Object& o) { return o.contains("spec") ? o["spec"] : Object(); };
      if (spec_of(out) != spec_of(cur)) out["metadata"]["generation"] = cur["metadata"].value("generation", 1) + 1;
    } else {
      out = cur;
      if (sub == "approval") {
        if (next.contains("status") && next["status"].contains("conditions")) {
          out["status"]["conditions"] = next["status"]["conditions"];
        }
      } else if (next.contains("status")) {
        out["status"] = next["status"];
      } else {
        out.erase("status");
      }
    }
    Stamp(info, out);
    out["metadata"]["resourceVersion"] = cur["metadata"].value("resourceVersion", "");
    if (out == cur) return out;  // no change, no new version
    Object old = cur;
    // The last finalizer of an object being deleted is gone: the object goes.
    bool deleting = out["metadata"].contains("deletionTimestamp");
    bool finalizers = out["metadata"].contains("finalizers") && out["metadata"]["finalizers"].is_array() &&
                      !out["metadata"]["finalizers"].empty();
    Bump(out);
    if (deleting && !finalizers) {
      bucket.erase(it);
      Record(info, "DELETED", out, std::move(old));
      return out;
    }
    it->second = out;
    Record(info, "MODIFIED", out, std::move(old));
    return out;
  }

  std::variant<Object, Fail> DoDelete(const ResourceInfo& info, const std::string& ns, const std::string& name,
                                      const Object& opts) {
    auto& bucket = store[GVRKey(info.GVR())];
    auto it = bucket.find(Key(ns, name));
    if (it == bucket.end()) return Fail{NotFound(info, name)};
    if (opts.is_object() && opts.contains("preconditions") && opts["preconditions"].is_object()) {
      auto& p = opts["preconditions"];
      auto uid = p.value("uid", "");
      auto prv = p.value("resourceVersion", "");
      if ((!uid.empty() && uid != k8s::UID(it->second)) || (!prv.empty() && prv != k8s::ResourceVersion(it->second))) {
        return Fail{k8s::MakeStatus(
            409, k8s::kReasonConflict,
            fmt::format("Operation cannot be fulfilled on {} \"{}\": the precondition does not hold",
                        info.GVR().GroupResource(), name),
            name, info.group, info.resource)};
      }
    }
    Object old = it->second;
    auto& meta = it->second["metadata"];
    if (meta.contains("finalizers") && meta["finalizers"].is_array() && !meta["finalizers"].empty()) {
      if (meta.contains("deletionTimestamp")) return it->second;
      meta["deletionTimestamp"] = Now();
      Bump(it->second);
      Record(info, "MODIFIED", it->second, std::move(old));
      return it->second;
    }
    Object gone = std::move(it->second);
    bucket.erase(it);
    Bump(gone);
    Record(info, "DELETED", gone, std::move(old));
    return gone;
  }

  void AddFromCRD(const Object& crd) {
    if (!crd.contains("spec") || !crd["spec"].is_object()) return;
    auto& spec = crd["spec"];
    auto names = spec.value("names", Object::object());
    if (!spec.contains("versions") || !spec["versions"].is_array()) return;
    for (auto& v : spec["versions"]) {
      if (!v.is_object()) continue;
      ResourceInfo info{.group = spec.value("group", ""),
                        .version = v.value("name", ""),
                        .resource = names.value("plural", ""),
                        .kind = names.value("kind", ""),
                        .singular = names.value("singular", ""),
                        .namespaced = spec.value("scope", "Namespaced") == "Namespaced",
                        .status = v.contains("subresources") && v["subresources"].is_object() &&
                                  v["subresources"].contains("status")};
      if (info.group.empty() || info.version.empty() || info.resource.empty() || info.kind.empty()) continue;
      if (info.singular.empty()) info.singular = Lower(info.kind);
      resources[GVRKey(info.GVR())] = info;
    }
  }

  std::optional<Object> React(Action& a) {
    // Reactors run without the lock held by the caller.
    std::vector<Reactor> run;
    {
      std::lock_guard l(mu);
      std::string res = a.subresource.empty() ? a.gvr.resource : a.gvr.resource + "/" + a.subresource;
      for (auto& [verb, resource, r] : reactors) {
        if ((verb == "*" || verb == a.verb) && (resource == "*" || resource == res)) run.push_back(r);
      }
    }
    for (auto& r : run) {
      if (auto st = r(a)) return st;
    }
    return std::nullopt;
  }

  void Serve(const hs::Request& req, hs::ResponseWriter& w);
  void ServeResource(const hs::Request& req, hs::ResponseWriter& w, const std::string& group,
                     const std::string& version, std::vector<std::string> rest);
  void ServeWatch(const hs::Request& req, hs::ResponseWriter& w, const ResourceInfo& info, const std::string& ns);
  Object Discovery(const std::string& group, const std::string& version) const;
};

namespace {

void WriteJSON(hs::ResponseWriter& w, int code, const Object& obj) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(code);
  (void)w.Write(obj.dump());
}

void WriteStatus(hs::ResponseWriter& w, const Object& st) {
  int code = st.contains("code") && st["code"].is_number_integer() ? st["code"].get<int>() : 500;
  WriteJSON(w, code, st);
}

std::vector<std::string> SplitPath(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    auto slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    if (slash > start) out.emplace_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string Param(const hs::Request& req, std::string_view name) {
  return platform::http::QueryValue(req.raw_query, name);
}

}  // namespace

Object Fake::Impl::Discovery(const std::string& group, const std::string& version) const {
  Object list = {{"kind", "APIResourceList"},
                 {"apiVersion", "v1"},
                 {"groupVersion", k8s::GroupVersion{group, version}.String()},
                 {"resources", Object::array()}};
  for (auto& [k, info] : resources) {
    if (info.group != group || info.version != version) continue;
    Object r = {{"name", info.resource},
                {"singularName", info.singular},
                {"namespaced", info.namespaced},
                {"kind", info.kind},
                {"verbs", {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"}}};
    if (!info.short_names.empty()) r["shortNames"] = info.short_names;
    list["resources"].push_back(r);
    auto subs = info.subresources;
    if (info.status) subs.insert(subs.begin(), "status");
    for (auto& s : subs) {
      list["resources"].push_back({{"name", info.resource + "/" + s},
                                   {"singularName", ""},
                                   {"namespaced", info.namespaced},
                                   {"kind", s == "eviction" ? "Eviction" : info.kind},
                                   {"verbs", s == "eviction" ? Object{"create"} : Object{"get", "patch", "update"}}});
    }
  }
  return list;
}

void Fake::Impl::Serve(const hs::Request& req, hs::ResponseWriter& w) {
  {
    std::lock_guard l(mu);
    requests.push_back(req.method + " " + req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query));
  }
  const std::string& path = req.path;
  if (path == "/healthz" || path == "/livez" || path == "/readyz") {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    (void)w.Write("ok");
    return;
  }
  if (path == "/version") {
    WriteJSON(w, 200,
              {{"major", "1"},
               {"minor", "28"},
               {"gitVersion", "v1.28.3"},
               {"gitCommit", "0000000000000000000000000000000000000000"},
               {"gitTreeState", "clean"},
               {"buildDate", "2026-01-01T00:00:00Z"},
               {"goVersion", "go1.21.3"},
               {"compiler", "gc"},
               {"platform", "linux/amd64"}});
    return;
  }
  // Every other path needs a bearer token.
  std::string auth = req.headers.GetOr("Authorization", "");
  std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : std::string{};
  {
    std::unique_lock l(mu);
    bool known = !token.empty() && std::find(tokens.begin(), tokens.end(), token) != tokens.end();
    bool denied = !token.empty() && forbidden.count(token);
    if (!known && !denied && !token.empty() && opts.accept_token) {
      l.unlock();
      known = opts.accept_token(token);
      l.lock();
    }
    if (!known && !denied) {
      l.unlock();
      WriteStatus(w, k8s::MakeStatus(401, k8s::kReasonUnauthorized, "Unauthorized"));
      return;
    }
    if (denied) {
      l.unlock();
      WriteStatus(w, k8s::MakeStatus(403, k8s::kReasonForbidden,
                                     fmt::format("forbidden: User \"fake-user\" cannot {} path \"{}\"",
                                                 Lower(req.method), path)));
      return;
    }
  }
  auto segs = SplitPath(path);
  if (segs.empty() || (segs[0] != "api" && segs[0] != "apis")) {
    WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
    return;
  }
  if (segs[0] == "api") {
    if (segs.size() == 1) {
      WriteJSON(w, 200,
                {{"kind", "APIVersions"},
                 {"versions", {"v1"}},
                 {"serverAddressByClientCIDRs", {{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server->Address()}}}}});
      return;
    }
    if (segs.size() == 2) {
      std::lock_guard l(mu);
      WriteJSON(w, 200, Discovery("", segs[1]));
      return;
    }
    ServeResource(req, w, "", segs[1], {segs.begin() + 2, segs.end()});
    return;
  }
  if (segs.size() == 1) {
    Object list = {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", Object::array()}};
    std::lock_guard l(mu);
    std::map<std::string, std::vector<std::string>> groups;
    for (auto& [k, info] : resources) {
      if (info.group.empty()) continue;
      auto& vs = groups[info.group];
      if (std::find(vs.begin(), vs.end(), info.version) == vs.end()) vs.push_back(info.version);
    }
    for (auto& [g, vs] : groups) {
      Object entry = {{"name", g}, {"versions", Object::array()}};
      for (auto& v : vs) entry["versions"].push_back({{"groupVersion", g + "/" + v}, {"version", v}});
      entry["preferredVersion"] = entry["versions"][0];
      list["groups"].push_back(entry);
    }
    WriteJSON(w, 200, list);
    return;
  }
  if (segs.size() == 2) {
    WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
    return;
  }
  if (segs.size() == 3) {
    std::lock_guard l(mu);
    auto d = Discovery(segs[1], segs[2]);
    if (d["resources"].empty()) {
      WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
      return;
    }
    WriteJSON(w, 200, d);
    return;
  }
  ServeResource(req, w, segs[1], segs[2], {segs.begin() + 3, segs.end()});
}

void Fake::Impl::ServeResource(const hs::Request& req, hs::ResponseWriter& w, const std::string& group,
                               const std::string& version, std::vector<std::string> rest) {
  std::string ns;
  if (rest.size() >= 3 && rest[0] == "namespaces" && !(rest.size() == 3 && (rest[2] == "status" || rest[2] == "finalize"))) {
    ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  if (rest.empty()) {
    WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
    return;
  }
  GroupVersionResource gvr{group, version, rest[0]};
  std::string name = rest.size() > 1 ? rest[1] : "";
  std::string sub;
  for (size_t i = 2; i < rest.size(); ++i) sub += (sub.empty() ? "" : "/") + rest[i];
  ResourceInfo info;
  {
    std::lock_guard l(mu);
    const ResourceInfo* found = Find(gvr);
    if (!found || (!found->namespaced && !ns.empty())) {
      WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
      return;
    }
    info = *found;
  }
  bool known_sub = sub.empty() || (sub == "status" && info.status) ||
                   std::find(info.subresources.begin(), info.subresources.end(), sub) != info.subresources.end();
  if (!known_sub || (info.namespaced && !name.empty() && ns.empty())) {
    WriteStatus(w, k8s::MakeStatus(404, k8s::kReasonNotFound, "the server could not find the requested resource"));
    return;
  }
  const std::string& m = req.method;
  std::string verb;
  if (m == "GET") {
    verb = !name.empty() ? "get" : (Param(req, "watch") == "true" || Param(req, "watch") == "1") ? "watch" : "list";
  } else if (m == "POST" && name.empty()) {
    verb = "create";
  } else if (m == "POST" && sub == "eviction") {
    verb = "create";
  } else if (m == "PUT" && !name.empty()) {
    verb = "update";
  } else if (m == "PATCH" && !name.empty()) {
    verb = "patch";
  } else if (m == "DELETE") {
    verb = name.empty() ? "deletecollection" : "delete";
  } else {
    WriteStatus(w, k8s::MakeStatus(405, k8s::kReasonMethodNotAllowed,
                                   fmt::format("the server does not allow this method on the requested resource")));
    return;
  }
  Object body;
  if (!req.body.empty() && verb != "patch") {
    body = Object::parse(req.body, nullptr, false);
    if (body.is_discarded()) {
      WriteStatus(w, k8s::MakeStatus(400, k8s::kReasonBadRequest, "the request body is not JSON"));
      return;
    }
  }
  Action action{verb, gvr, ns, name, sub, body};
  if (auto st = React(action)) {
    WriteStatus(w, *st);
    return;
  }
  body = std::move(action.object);

  auto answer = [&](std::variant<Object, Fail> r, int ok_code) {
    if (auto* f = std::get_if<Fail>(&r)) {
      WriteStatus(w, f->status);
    } else {
      WriteJSON(w, ok_code, std::get<Object>(r));
    }
  };
  // Selectors of list, watch and delete collection.
  auto labels = k8s::LabelSelector::Parse(Param(req, "labelSelector"));
  auto fields = k8s::FieldSelector::Parse(Param(req, "fieldSelector"));
  if ((verb == "list" || verb == "watch" || verb == "deletecollection") && (!labels || !fields)) {
    WriteStatus(w, k8s::MakeStatus(400, k8s::kReasonBadRequest, (!labels ? labels.error() : fields.error()).Message()));
    return;
  }

  if (verb == "watch") {
    ServeWatch(req, w, info, ns);
    return;
  }
  std::unique_lock l(mu);
  auto& bucket = store[GVRKey(gvr)];
  if (verb == "get") {
    auto it = bucket.find(Key(ns, name));
    if (it == bucket.end()) {
      l.unlock();
      WriteStatus(w, NotFound(info, name));
      return;
    }
    Object obj = it->second;
    l.unlock();
    WriteJSON(w, 200, obj);
    return;
  }
  if (verb == "list") {
    int64_t limit = 0;
    if (auto s = Param(req, "limit"); !s.empty()) limit = std::strtoll(s.c_str(), nullptr, 10);
    std::string cont = Param(req, "continue");
    uint64_t list_rv = rv;
    std::string after;
    if (!cont.empty()) {
      auto slash = cont.find('/');
      uint64_t crv = slash == std::string::npos ? 0 : std::strtoull(cont.substr(0, slash).c_str(), nullptr, 10);
      if (slash == std::string::npos || crv == 0) {
        l.unlock();
        WriteStatus(w, k8s::MakeStatus(400, k8s::kReasonBadRequest, "continue key is not valid"));
        return;
      }
      if (crv < compacted) {
        l.unlock();
        WriteStatus(w, k8s::MakeStatus(410, k8s::kReasonExpired,
                                       "The provided continue parameter is too old to display a consistent list "
                                       "result. You can start a new list without the continue parameter."));
        return;
      }
      list_rv = crv;
      after = cont.substr(slash + 1);
    }
    Object list = {{"kind", info.kind + "List"},
                   {"apiVersion", gvr.GV().String()},
                   {"metadata", {{"resourceVersion", std::to_string(list_rv)}}},
                   {"items", Object::array()}};
    auto it = after.empty() ? bucket.begin() : bucket.upper_bound(after);
    for (; it != bucket.end(); ++it) {
      const Object& o = it->second;
      if (!ns.empty() && k8s::Namespace(o) != ns) continue;
      if (!labels->Matches(o) || !fields->Matches(o)) continue;
      if (limit > 0 && static_cast<int64_t>(list["items"].size()) == limit) {
        auto last = k8s::MetaNamespaceKey(list["items"].back());
        list["metadata"]["continue"] = fmt::format("{}/{}", list_rv, last);
        break;
      }
      list["items"].push_back(o);
    }
    l.unlock();
    WriteJSON(w, 200, list);
    return;
  }
  if (verb == "create" && sub == "eviction") {
    auto r = DoDelete(info, ns, name, body.is_object() ? body.value("deleteOptions", Object::object()) : Object());
    l.unlock();
    if (auto* f = std::get_if<Fail>(&r)) {
      WriteStatus(w, f->status);
      return;
    }
    WriteJSON(w, 201, {{"kind", "Status"}, {"apiVersion", "v1"}, {"metadata", Object::object()}, {"status", "Success"}, {"code", 201}});
    return;
  }
  if (verb == "create") {
    auto r = DoCreate(info, ns, std::move(body));
    l.unlock();
    answer(std::move(r), 201);
    return;
  }
  if (verb == "update") {
    auto r = DoReplace(info, ns, name, std::move(body), sub, true);
    l.unlock();
    answer(std::move(r), 200);
    return;
  }
  if (verb == "patch") {
    auto type = k8s::PatchTypeFromContentType(req.headers.GetOr("Content-Type", ""));
    if (!type) {
      l.unlock();
      WriteStatus(w, k8s::MakeStatus(415, k8s::kReasonUnsupportedMediaType,
                                     fmt::format("the body of the request was in an unknown format - accepted media types "
                                                 "include: application/json-patch+json, application/merge-patch+json, "
                                                 "application/strategic-merge-patch+json")));
      return;
    }
    auto patch = Object::parse(req.body, nullptr, false);
    if (patch.is_discarded()) {
      l.unlock();
      WriteStatus(w, k8s::MakeStatus(400, k8s::kReasonBadRequest, "the patch is not JSON"));
      return;
    }
    auto it = bucket.find(Key(ns, name));
    if (it == bucket.end()) {
      l.unlock();
      WriteStatus(w, NotFound(info, name));
      return;
    }
    auto patched = k8s::ApplyPatch(*type, it->second, patch);
    if (!patched) {
      l.unlock();
      WriteStatus(w, k8s::MakeStatus(422, k8s::kReasonInvalid, patched.error().Message(), name, info.group, info.kind));
      return;
    }
    // A patch that sets a resourceVersion must match it.
    bool check = patched->contains("metadata") && (*patched)["metadata"].is_object() &&
                 (*patched)["metadata"].value("resourceVersion", "") != k8s::ResourceVersion(it->second);
    auto r = DoReplace(info, ns, name, std::move(*patched), sub, check);
    l.unlock();
    answer(std::move(r), 200);
    return;
  }
  if (verb == "delete") {
    auto r = DoDelete(info, ns, name, body);
    l.unlock();
    answer(std::move(r), 200);
    return;
  }
  // deletecollection
  std::vector<std::string> names;
  for (auto& [key, o] : bucket) {
    if (!ns.empty() && k8s::Namespace(o) != ns) continue;
    if (labels->Matches(o) && fields->Matches(o)) names.push_back(k8s::Name(o) + "\n" + k8s::Namespace(o));
  }
  Object list = {{"kind", info.kind + "List"}, {"apiVersion", gvr.GV().String()}, {"metadata", Object::object()},
                 {"items", Object::array()}};
  for (auto& n : names) {
    auto nl = n.find('\n');
    auto r = DoDelete(info, n.substr(nl + 1), n.substr(0, nl), body);
    if (auto* o = std::get_if<Object>(&r)) list["items"].push_back(*o);
  }
  list["metadata"]["resourceVersion"] = std::to_string(rv);
  l.unlock();
  WriteJSON(w, 200, list);
}

void Fake::Impl::ServeWatch(const hs::Request& req, hs::ResponseWriter& w, const ResourceInfo& info,
                            const std::string& ns) {
  auto labels = k8s::LabelSelector::Parse(Param(req, "labelSelector")).value_or(k8s::LabelSelector{});
  auto fields = k8s::FieldSelector::Parse(Param(req, "fieldSelector")).value_or(k8s::FieldSelector{});
  bool bookmarks = Param(req, "allowWatchBookmarks") == "true";
  std::optional<std::chrono::steady_clock::time_point> until;
  if (auto t = Param(req, "timeoutSeconds"); !t.empty()) {
    until = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtoll(t.c_str(), nullptr, 10));
  }
  std::string rv_param = Param(req, "resourceVersion");
  const std::string gkey = GVRKey(info.GVR());
  auto matches = [&](const Object& o) {
    if (!o.is_object()) return false;
    if (!ns.empty() && k8s::Namespace(o) != ns) return false;
    return labels.Matches(o) && fields.Matches(o);
  };

  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  if (!w.Flush()) return;

  auto send = [&](std::string_view type, const Object& obj) {
    Object ev = {{"type", type}, {"object", obj}};
    if (!w.Write(ev.dump() + "\n") || !w.Flush()) return false;
    ++watch_events_sent;
    return true;
  };

  // Registered before the lock is taken: its destructor waits for a running callback, which takes mu.
  auto wake = req.context.Done().OnDone([this] {
    std::lock_guard g(mu);
    cv.notify_all();
  });
  std::unique_lock l(mu);
  ++watches_started;
  // Counted open once its first events (the objects there are, for a watch without a version)
  // are sent, so that a test waiting for an open watch then sees only new events.
  struct Open {
    Impl* impl;
    bool counted = false;
    void Count() {
      if (!counted) ++impl->open_watches;
      counted = true;
    }
    ~Open() {
      if (counted) --impl->open_watches;
    }
  } open{this};
  uint64_t cursor;
  std::vector<std::pair<std::string, Object>> batch;
  if (rv_param.empty() || rv_param == "0") {
    cursor = rv;
    for (auto& [k, o] : store[gkey]) {
      if (matches(o)) batch.emplace_back("ADDED", o);
    }
  } else {
    cursor = std::strtoull(rv_param.c_str(), nullptr, 10);
    if (cursor < compacted) {
      auto st = k8s::MakeStatus(410, k8s::kReasonExpired,
                                fmt::format("too old resource version: {} ({})", cursor, compacted + 1));
      l.unlock();
      (void)send("ERROR", st);
      l.lock();
      return;
    }
  }
  uint64_t seen_bookmark = bookmark_gen;
  uint64_t seen_drop = drop_gen;
  for (;;) {
    for (auto& e : events) {
      if (e.rv <= cursor || e.gvr != gkey) continue;
      bool now = matches(e.object), before = matches(e.old);
      if (e.type == "MODIFIED") {
        if (now && before) {
          batch.emplace_back("MODIFIED", e.object);
        } else if (now) {
          batch.emplace_back("ADDED", e.object);
        } else if (before) {
          batch.emplace_back("DELETED", e.object);
        }
      } else if (now) {
        batch.emplace_back(e.type, e.object);
      }
    }
    cursor = rv;
    bool bookmark = bookmarks && seen_bookmark != bookmark_gen;
    seen_bookmark = bookmark_gen;
    l.unlock();
    for (auto& [type, obj] : batch) {
      if (!send(type, obj)) {
        l.lock();
        return;
      }
    }
    batch.clear();
    if (bookmark) {
      Object bm = {{"kind", info.kind}, {"apiVersion", info.GVR().GV().String()},
                   {"metadata", {{"resourceVersion", std::to_string(cursor)}}}};
      if (!send("BOOKMARK", bm)) {
        l.lock();
        return;
      }
    }
    l.lock();
    open.Count();
    auto ready = [&] {
      return rv != cursor || bookmark_gen != seen_bookmark || drop_gen != seen_drop || req.context.IsDone();
    };
    if (until) {
      if (!cv.wait_until(l, *until, ready)) return;  // the watch's time is up: end it cleanly
    } else {
      cv.wait(l, ready);
    }
    if (drop_gen != seen_drop || req.context.IsDone()) return;
  }
}

// --- the public face ---

std::vector<ResourceInfo> BuiltinResources() {
  return {
      {.version = "v1", .resource = "namespaces", .kind = "Namespace", .namespaced = false, .status = true, .short_names = {"ns"}},
      {.version = "v1", .resource = "nodes", .kind = "Node", .namespaced = false, .status = true, .short_names = {"no"}},
      {.version = "v1", .resource = "pods", .kind = "Pod", .status = true, .short_names = {"po"}, .subresources = {"eviction"}},
      {.version = "v1", .resource = "configmaps", .kind = "ConfigMap", .short_names = {"cm"}},
      {.version = "v1", .resource = "secrets", .kind = "Secret"},
      {.version = "v1", .resource = "services", .kind = "Service", .status = true, .short_names = {"svc"}},
      {.version = "v1", .resource = "serviceaccounts", .kind = "ServiceAccount", .short_names = {"sa"}},
      {.version = "v1", .resource = "events", .kind = "Event", .short_names = {"ev"}},
      {.group = "apps", .version = "v1", .resource = "deployments", .kind = "Deployment", .status = true, .short_names = {"deploy"}},
      {.group = "apps", .version = "v1", .resource = "daemonsets", .kind = "DaemonSet", .status = true, .short_names = {"ds"}},
      {.group = "apps", .version = "v1", .resource = "statefulsets", .kind = "StatefulSet", .status = true, .short_names = {"sts"}},
      {.group = "policy", .version = "v1", .resource = "poddisruptionbudgets", .kind = "PodDisruptionBudget", .status = true,
       .short_names = {"pdb"}},
      {.group = "certificates.k8s.io", .version = "v1", .resource = "certificatesigningrequests",
       .kind = "CertificateSigningRequest", .namespaced = false, .status = true, .short_names = {"csr"},
       .subresources = {"approval"}},
      {.group = "apiextensions.k8s.io", .version = "v1", .resource = "customresourcedefinitions",
       .kind = "CustomResourceDefinition", .namespaced = false, .status = true, .short_names = {"crd", "crds"}},
  };
}

Fake::Fake(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Fake::~Fake() {
  // Closes the connections and waits for the handlers, which use the state below.
  if (impl_) impl_->server.reset();
}

Result<std::unique_ptr<Fake>> Fake::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->host = options.host.empty() ? NextHost() : options.host;
  impl->tokens = options.tokens.empty() ? std::vector<std::string>{RandomHex(24)} : options.tokens;
  if (options.history == 0) options.history = 1;
  impl->opts = std::move(options);
  for (auto& r : BuiltinResources()) {
    if (r.singular.empty()) r.singular = Lower(r.kind);
    impl->resources[GVRKey(r.GVR())] = r;
  }
  hs::Options so;
  so.addresses = {fmt::format("{}:{}", impl->host, impl->opts.port)};
  Impl* raw = impl.get();
  auto srv = httptest::Server::StartTLS([raw](const hs::Request& r, hs::ResponseWriter& w) { raw->Serve(r, w); },
                                        httptest::TLSOptions{.require_client_cert = false}, so);
  if (!srv) return errors::Fail(errors::Wrap(srv.error(), "k8sfake"));
  impl->server.emplace(std::move(*srv));
  return std::unique_ptr<Fake>(new Fake(std::move(impl)));
}

std::string Fake::URL() const { return impl_->server->URL(); }
std::string Fake::Host() const { return impl_->host; }
const std::string& Fake::CAPem() const { return impl_->server->CAPem(); }
const test::tls::TestCA& Fake::CA() const { return *impl_->server->CA(); }
const std::string& Fake::Token() const { return impl_->tokens.front(); }

platform::k8s::RestConfig Fake::Config() const {
  platform::k8s::RestConfig c;
  c.host = URL();
  c.ca_pem = CAPem();
  c.bearer_token = Token();
  return c;
}

std::string Fake::Kubeconfig() const {
  auto ca = platform::encoding::Base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(CAPem().data()), CAPem().size()));
  return fmt::format(
      "apiVersion: v1\nkind: Config\nclusters:\n- name: fake\n  cluster:\n    server: {}\n"
      "    certificate-authority-data: {}\nusers:\n- name: fake\n  user:\n    token: {}\n"
      "contexts:\n- name: fake\n  context:\n    cluster: fake\n    user: fake\n    namespace: default\n"
      "current-context: fake\n",
      URL(), ca, Token());
}

void Fake::AddResource(ResourceInfo info) {
  if (info.singular.empty()) info.singular = Lower(info.kind);
  std::lock_guard l(impl_->mu);
  impl_->resources[GVRKey(info.GVR())] = std::move(info);
}

void Fake::SetTokens(std::vector<std::string> tokens) {
  std::lock_guard l(impl_->mu);
  if (!tokens.empty()) impl_->tokens = std::move(tokens);
}

void Fake::ForbidToken(std::string token) {
  std::lock_guard l(impl_->mu);
  impl_->forbidden.insert(std::move(token));
}

void Fake::AddReactor(std::string verb, std::string resource, Reactor reactor) {
  std::lock_guard l(impl_->mu);
  impl_->reactors.emplace_back(std::move(verb), std::move(resource), std::move(reactor));
}

namespace {

Result<Object> Unwrap(std::variant<Object, Fail> r) {
  if (auto* f = std::get_if<Fail>(&r)) return errors::Fail(k8s::ErrorFromStatus(f->status.value("code", 500), f->status.dump()));
  return std::get<Object>(std::move(r));
}

}  // namespace

Result<Object> Fake::Create(const GroupVersionResource& gvr, Object obj) {
  std::lock_guard l(impl_->mu);
  const ResourceInfo* info = impl_->Find(gvr);
  if (!info) return errors::Failf("k8sfake: no resource {}", GVRKey(gvr));
  // Operators may set a status at creation.
  Object status = obj.is_object() && obj.contains("status") ? obj["status"] : Object();
  auto r = Unwrap(impl_->DoCreate(*info, k8s::Namespace(obj), std::move(obj)));
  if (!r || status.is_null() || !info->status) return r;
  Object next = *r;
  next["status"] = status;
  return Unwrap(impl_->DoReplace(*info, k8s::Namespace(*r), k8s::Name(*r), std::move(next), "status", false));
}

Result<Object> Fake::Get(const GroupVersionResource& gvr, const std::string& ns, const std::string& name) const {
  std::lock_guard l(impl_->mu);
  const ResourceInfo* info = impl_->Find(gvr);
  if (!info) return errors::Failf("k8sfake: no resource {}", GVRKey(gvr));
  auto& bucket = impl_->store[GVRKey(gvr)];
  auto it = bucket.find(Key(ns, name));
  if (it == bucket.end()) return errors::Fail(k8s::ErrorFromStatus(404, Impl::NotFound(*info, name).dump()));
  return it->second;
}

std::vector<Object> Fake::List(const GroupVersionResource& gvr, const std::string& ns) const {
  std::lock_guard l(impl_->mu);
  std::vector<Object> out;
  for (auto& [k, o] : impl_->store[GVRKey(gvr)]) {
    if (ns.empty() || k8s::Namespace(o) == ns) out.push_back(o);
  }
  return out;
}

Result<Object> Fake::SetStatus(const GroupVersionResource& gvr, const std::string& ns, const std::string& name,
                               Object status) {
  std::lock_guard l(impl_->mu);
  const ResourceInfo* info = impl_->Find(gvr);
  if (!info) return errors::Failf("k8sfake: no resource {}", GVRKey(gvr));
  return Unwrap(impl_->DoReplace(*info, ns, name, Object{{"status", std::move(status)}}, "status", false));
}

Status Fake::Delete(const GroupVersionResource& gvr, const std::string& ns, const std::string& name) {
  std::lock_guard l(impl_->mu);
  const ResourceInfo* info = impl_->Find(gvr);
  if (!info) return errors::Failf("k8sfake: no resource {}", GVRKey(gvr));
  auto r = Unwrap(impl_->DoDelete(*info, ns, name, Object()));
  if (!r) return errors::Fail(r.error());
  return {};
}

Result<Object> Fake::SignCSR(const std::string& name, const std::string& cert_pem) {
  auto cur = Get(kCSRs, "", name);
  if (!cur) return cur;
  Object status = cur->value("status", Object::object());
  status["certificate"] =
      platform::encoding::Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(cert_pem.data()), cert_pem.size()));
  return SetStatus(kCSRs, "", name, std::move(status));
}

Result<Object> Fake::CreateNode(const std::string& name, std::map<std::string, std::string> labels) {
  Object node = {{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", name}}}};
  if (!labels.empty()) node["metadata"]["labels"] = labels;
  node["status"] = {{"conditions", {{{"type", "Ready"}, {"status", "True"}, {"reason", "KubeletReady"}}}}};
  return Create(kNodes, std::move(node));
}

void Fake::DropConnections() {
  {
    std::lock_guard l(impl_->mu);
    ++impl_->drop_gen;
    impl_->cv.notify_all();
  }
  impl_->server->Raw().CloseClientConnections();
}

void Fake::Compact() {
  std::lock_guard l(impl_->mu);
  impl_->compacted = impl_->rv;
  impl_->events.clear();
}

void Fake::SendBookmarks() {
  std::lock_guard l(impl_->mu);
  ++impl_->bookmark_gen;
  impl_->cv.notify_all();
}

uint64_t Fake::CurrentResourceVersion() const {
  std::lock_guard l(impl_->mu);
  return impl_->rv;
}

size_t Fake::OpenWatches() const {
  std::lock_guard l(impl_->mu);
  return impl_->open_watches;
}

uint64_t Fake::WatchesStarted() const {
  std::lock_guard l(impl_->mu);
  return impl_->watches_started;
}

uint64_t Fake::WatchEventsSent() const { return impl_->watch_events_sent.load(); }

std::vector<std::string> Fake::Requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->requests;
}

}  // namespace zt::test::k8sfake
