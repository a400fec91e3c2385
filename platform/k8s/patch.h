// The three patch kinds of the API: JSON patch, JSON merge patch and the strategic-merge subset the
// kinds in use need; applied here for the fake server and for callers that compute results
// locally, and made from two versions of an object.
#pragma once

#include <string_view>

#include "platform/errors/errors.h"
#include "platform/k8s/types.h"

namespace zt::platform::k8s {

enum class PatchType { kJSON, kMerge, kStrategicMerge };

// "application/json-patch+json", "application/merge-patch+json",
// "application/strategic-merge-patch+json".
std::string_view ContentType(PatchType type);
// The patch kind of a Content-Type (parameters ignored); nullopt for others.
std::optional<PatchType> PatchTypeFromContentType(std::string_view content_type);

// RFC 6902 operations (add, remove, replace, move, copy, test) on a copy of doc.
Result<Object> ApplyJSONPatch(const Object& doc, const Object& patch);
// RFC 7386: objects merge key by key, null removes, everything else replaces.
Result<Object> ApplyMergePatch(const Object& doc, const Object& patch);
// Merge patch with list merging by key for the lists the kinds in use mark so: containers,
// init containers, volumes, volume mounts, env, image pull secrets by "name"; ports by
// "containerPort" (container ports) or "port"; conditions and addresses by "type"; taints by
// "key"; owner references by "uid"; finalizers as a set. Directives: "$patch": "replace" /
// "delete" in maps and list elements, "$deleteFromPrimitiveList/<field>", "$retainKeys";
// "$setElementOrder/<field>" is accepted and ignored. Other lists are replaced.
Result<Object> ApplyStrategicMergePatch(const Object& doc, const Object& patch);
Result<Object> ApplyPatch(PatchType type, const Object& doc, const Object& patch);

// The merge patch that turns original into modified (removed keys as null).
Object CreateMergePatch(const Object& original, const Object& modified);

}  // namespace zt::platform::k8s
