// Kubernetes objects as JSON values, their group/version/resource names, and the API server's
// status answers as errors.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.h"

namespace zt::platform::k8s {

// An object (or a list, or a watch event) as the API server sends it. Typed records sit on this
// form: they convert from and to it.
using Object = nlohmann::json;

struct GroupVersion {
  std::string group{};  // "" for the core group
  std::string version{};
  // "v1" for the core group, else "group/version".
  std::string String() const { return group.empty() ? version : group + "/" + version; }
  // "apps/v1" -> {apps, v1}; "v1" -> {"", v1}.
  static GroupVersion Parse(std::string_view api_version);
  bool operator==(const GroupVersion&) const = default;
};

struct GroupVersionResource {
  std::string group{};
  std::string version{};
  std::string resource{};  // the plural: "configmaps"
  GroupVersion GV() const { return {group, version}; }
  // "configmaps" for the core group, else "plural.group" (the form of status messages).
  std::string GroupResource() const { return group.empty() ? resource : resource + "." + group; }
  bool operator==(const GroupVersionResource&) const = default;
  auto operator<=>(const GroupVersionResource&) const = default;
};

struct GroupVersionKind {
  std::string group{};
  std::string version{};
  std::string kind{};
  bool operator==(const GroupVersionKind&) const = default;
};

// Metadata accessors; absent or mistyped fields read as empty, never throw.
std::string Name(const Object& obj);
std::string Namespace(const Object& obj);
std::string ResourceVersion(const Object& obj);
std::string UID(const Object& obj);
std::map<std::string, std::string> Labels(const Object& obj);
// The list metadata's continue token.
std::string Continue(const Object& list);
// A field by dotted path ("metadata.name", "status.phase"): its text for strings, its JSON text for
// other values, nullopt when absent.
std::optional<std::string> FieldText(const Object& obj, std::string_view path);

// "namespace/name", or "name" for cluster-scoped objects: the key of caches and work queues.
std::string MetaNamespaceKey(const Object& obj);
// Splits a key made by MetaNamespaceKey.
std::pair<std::string, std::string> SplitMetaNamespaceKey(std::string_view key);

// True when the text can be a path segment of a name or namespace: not empty, ".", "..", and
// without "/" or "%".
bool ValidPathSegment(std::string_view s);

// The reasons of status answers that callers tell apart.
inline constexpr std::string_view kReasonNotFound = "NotFound";
inline constexpr std::string_view kReasonAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kReasonConflict = "Conflict";
inline constexpr std::string_view kReasonInvalid = "Invalid";
inline constexpr std::string_view kReasonForbidden = "Forbidden";
inline constexpr std::string_view kReasonUnauthorized = "Unauthorized";
inline constexpr std::string_view kReasonExpired = "Expired";
inline constexpr std::string_view kReasonGone = "Gone";
inline constexpr std::string_view kReasonBadRequest = "BadRequest";
inline constexpr std::string_view kReasonMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kReasonTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kReasonUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr std::string_view kReasonInternalError = "InternalError";

// Payload of an error answer of the API server (errors::As<StatusError>). The error's text is the
// status message.
struct StatusError {
  int code = 0;
  std::string reason{};
  std::string message{};
  Object status{};  // the whole Status object
};

// A Status object ("kind": "Status", "status": "Failure") with the usual details.
Object MakeStatus(int code, std::string_view reason, std::string message, std::string_view name = {},
                  std::string_view group = {}, std::string_view kind = {});
// The error of a status answer; an answer that is no Status object gets the reason that fits the
// HTTP code and the body (shortened) as message.
Error ErrorFromStatus(int http_code, std::string_view body);

// The status reason of an error answer, "" for other errors.
std::string_view ReasonOf(const Error& err);
int CodeOf(const Error& err);
bool IsNotFound(const Error& err);
bool IsAlreadyExists(const Error& err);
bool IsConflict(const Error& err);
bool IsInvalid(const Error& err);
bool IsForbidden(const Error& err);
bool IsUnauthorized(const Error& err);
// 410: a resource version or continue token too old ("Expired" or "Gone").
bool IsResourceExpired(const Error& err);

}  // namespace zt::platform::k8s
