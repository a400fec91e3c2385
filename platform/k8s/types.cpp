#include "platform/k8s/types.h"

namespace zt::platform::k8s {

GroupVersion GroupVersion::Parse(std::string_view api_version) {
  auto slash = api_version.find('/');
  if (slash == std::string_view::npos) return {"", std::string(api_version)};
  return {std::string(api_version.substr(0, slash)), std::string(api_version.substr(slash + 1))};
}

namespace {

const Object* Meta(const Object& obj) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find("metadata");
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

std::string MetaString(const Object& obj, const char* key) {
  const Object* m = Meta(obj);
  if (!m) return {};
  auto it = m->find(key);
  return it != m->end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

std::string Name(const Object& obj) { return MetaString(obj, "name"); }
std::string Namespace(const Object& obj) { return MetaString(obj, "namespace"); }
std::string ResourceVersion(const Object& obj) { return MetaString(obj, "resourceVersion"); }
std::string UID(const Object& obj) { return MetaString(obj, "uid"); }
std::string Continue(const Object& list) { return MetaString(list, "continue"); }

std::map<std::string, std::string> Labels(const Object& obj) {
  std::map<std::string, std::string> out;
  const Object* m = Meta(obj);
  if (!m) return out;
  auto it = m->find("labels");
  if (it == m->end() || !it->is_object()) return out;
  for (auto& [k, v] : it->items()) {
    if (v.is_string()) out.emplace(k, v.get<std::string>());
  }
  return out;
}

std::optional<std::string> FieldText(const Object& obj, std::string_view path) {
  const Object* cur = &obj;
  while (!path.empty()) {
    auto dot = path.find('.');
    auto part = path.substr(0, dot);
    if (!cur->is_object()) return std::nullopt;
    auto it = cur->find(std::string(part));
    if (it == cur->end()) return std::nullopt;
    cur = &*it;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  if (cur->is_string()) return cur->get<std::string>();
  if (cur->is_null()) return std::nullopt;
  return cur->dump();
}

std::string MetaNamespaceKey(const Object& obj) {
  auto ns = Namespace(obj);
  return ns.empty() ? Name(obj) : ns + "/" + Name(obj);
}

std::pair<std::string, std::string> SplitMetaNamespaceKey(std::string_view key) {
  auto slash = key.find('/');
  if (slash == std::string_view::npos) return {"", std::string(key)};
  return {std::string(key.substr(0, slash)), std::string(key.substr(slash + 1))};
}

bool ValidPathSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return s.find_first_of("/%") == std::string_view::npos;
}

Object MakeStatus(int code, std::string_view reason, std::string message, std::string_view name,
                  std::string_view group, std::string_view kind) {
  Object st = {{"kind", "Status"},   {"apiVersion", "v1"}, {"metadata", Object::object()},
               {"status", "Failure"}, {"message", message}, {"reason", reason},
               {"code", code}};
  if (!name.empty() || !kind.empty()) {
    Object d = Object::object();
    if (!name.empty()) d["name"] = name;
    if (!group.empty()) d["group"] = group;
    if (!kind.empty()) d["kind"] = kind;
    st["details"] = d;
  }
  return st;
}

namespace {

std::string_view ReasonForCode(int code) {
  switch (code) {
    case 400: return kReasonBadRequest;
    case 401: return kReasonUnauthorized;
    case 403: return kReasonForbidden;
    case 404: return kReasonNotFound;
    case 405: return kReasonMethodNotAllowed;
    case 409: return kReasonConflict;
    case 410: return kReasonGone;
    case 415: return kReasonUnsupportedMediaType;
    case 422: return kReasonInvalid;
    case 429: return kReasonTooManyRequests;
    default: return code >= 500 ? kReasonInternalError : std::string_view{};
  }
}

}  // namespace

Error ErrorFromStatus(int http_code, std::string_view body) {
  StatusError se;
  se.code = http_code;
  auto parsed = Object::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.value("kind", "") == "Status") {
    se.status = parsed;
    se.reason = parsed.value("reason", "");
    se.message = parsed.value("message", "");
    if (parsed.contains("code") && parsed["code"].is_number_integer()) se.code = parsed["code"].get<int>();
  }
  if (se.reason.empty()) se.reason = std::string(ReasonForCode(se.code));
  if (se.message.empty()) {
    std::string_view text = body.substr(0, 256);
    se.message = text.empty() ? fmt::format("the server responded with the status code {} but did not return "
                                            "more information",
                                            http_code)
                              : fmt::format("the server responded with the status code {}: {}", http_code, text);
  }
  std::string msg = se.message;
  return errors::New(std::move(msg), std::move(se));
}

std::string_view ReasonOf(const Error& err) {
  const auto* se = errors::As<StatusError>(err);
  return se ? std::string_view(se->reason) : std::string_view{};
}
int CodeOf(const Error& err) {
  const auto* se = errors::As<StatusError>(err);
  return se ? se->code : 0;
}
bool IsNotFound(const Error& err) { return ReasonOf(err) == kReasonNotFound; }
bool IsAlreadyExists(const Error& err) { return ReasonOf(err) == kReasonAlreadyExists; }
bool IsConflict(const Error& err) { return ReasonOf(err) == kReasonConflict; }
bool IsInvalid(const Error& err) { return ReasonOf(err) == kReasonInvalid; }
bool IsForbidden(const Error& err) { return ReasonOf(err) == kReasonForbidden; }
bool IsUnauthorized(const Error& err) { return ReasonOf(err) == kReasonUnauthorized; }
bool IsResourceExpired(const Error& err) {
  auto r = ReasonOf(err);
  return r == kReasonExpired || r == kReasonGone || CodeOf(err) == 410;
}

}  // namespace zt::platform::k8s
