#include "platform/k8s/patch.h"

#include <algorithm>
#include <set>

namespace zt::platform::k8s {

std::string_view ContentType(PatchType type) {
  switch (type) {
    case PatchType::kJSON: return "application/json-patch+json";
    case PatchType::kMerge: return "application/merge-patch+json";
    case PatchType::kStrategicMerge: return "application/strategic-merge-patch+json";
  }
  return "";
}

std::optional<PatchType> PatchTypeFromContentType(std::string_view ct) {
  auto semi = ct.find(';');
  if (semi != std::string_view::npos) ct = ct.substr(0, semi);
  while (!ct.empty() && ct.back() == ' ') ct.remove_suffix(1);
  for (auto t : {PatchType::kJSON, PatchType::kMerge, PatchType::kStrategicMerge}) {
    if (ct == ContentType(t)) return t;
  }
  return std::nullopt;
}

Result<Object> ApplyJSONPatch(const Object& doc, const Object& patch) {
  if (!patch.is_array()) return errors::Failf("json patch must be an array of operations");
  try {
    return doc.patch(patch);
  } catch (const std::exception& e) {
    return errors::Failf("json patch: {}", e.what());
  }
}

Result<Object> ApplyMergePatch(const Object& doc, const Object& patch) {
  Object out = doc;
  out.merge_patch(patch);
  return out;
}

namespace {

constexpr std::string_view kPatchKey = "$patch";
constexpr std::string_view kDeletePrefix = "$deleteFromPrimitiveList/";
constexpr std::string_view kOrderPrefix = "$setElementOrder/";
constexpr std::string_view kRetainKeys = "$retainKeys";

// The merge key of a list field, "" when the list is replaced; "*" for a set of primitives.
std::string MergeKey(std::string_view field, const Object& patch_list, const Object* doc_list) {
  if (field == "containers" || field == "initContainers" || field == "ephemeralContainers" || field == "volumes" ||
      field == "volumeMounts" || field == "env" || field == "imagePullSecrets" || field == "volumeDevices") {
    return "name";
  }
  if (field == "conditions" || field == "addresses") return "type";
  if (field == "taints") return "key";
  if (field == "ownerReferences") return "uid";
  if (field == "finalizers") return "*";
  if (field == "ports") {
    auto has = [](const Object* l, const char* k) {
      if (!l || !l->is_array()) return false;
      return std::any_of(l->begin(), l->end(), [&](const Object& e) { return e.is_object() && e.contains(k); });
    };
    return has(&patch_list, "containerPort") || has(doc_list, "containerPort") ? "containerPort" : "port";
  }
  return "";
}

Result<Object> MergeMap(const Object& doc, const Object& patch);

Result<Object> MergeList(const Object& doc, const Object& patch, const std::string& key) {
  // A "$patch": "replace" element replaces the whole list with the other elements.
  Object rest = Object::array();
  bool replace = false;
  for (auto& e : patch) {
    if (e.is_object() && e.value(std::string(kPatchKey), "") == "replace") {
      replace = true;
      continue;
    }
    rest.push_back(e);
  }
  if (replace) return rest;
  Object out = doc.is_array() ? doc : Object::array();
  if (key == "*") {
    for (auto& e : patch) {
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    return out;
  }
  for (auto& e : patch) {
    if (!e.is_object() || !e.contains(key)) {
      out.push_back(e);
      continue;
    }
    auto it = std::find_if(out.begin(), out.end(), [&](const Object& d) { return d.is_object() && d.contains(key) && d[key] == e[key]; });
    std::string directive = e.value(std::string(kPatchKey), "");
    if (directive == "delete") {
      if (it != out.end()) out.erase(it);
      continue;
    }
    if (it == out.end()) {
      auto merged = MergeMap(Object::object(), e);
      if (!merged) return merged;
      out.push_back(std::move(*merged));
    } else {
      auto merged = MergeMap(*it, e);
      if (!merged) return merged;
      *it = std::move(*merged);
    }
  }
  return out;
}

Result<Object> MergeMap(const Object& doc, const Object& patch) {
  if (!patch.is_object()) return patch;
  std::string directive = patch.value(std::string(kPatchKey), "");
  if (directive == "delete") return Object();  // the caller drops a null map
  Object out = (doc.is_object() && directive != "replace") ? doc : Object::object();
  if (auto rk = patch.find(std::string(kRetainKeys)); rk != patch.end() && rk->is_array()) {
    std::set<std::string> keep;
    for (auto& k : *rk) {
      if (k.is_string()) keep.insert(k.get<std::string>());
    }
    for (auto it = out.begin(); it != out.end();) {
      if (!keep.count(it.key())) {
        it = out.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [k, v] : patch.items()) {
    if (k == kPatchKey || k == kRetainKeys || k.starts_with(kOrderPrefix)) continue;
    if (k.starts_with(kDeletePrefix)) {
      auto field = k.substr(kDeletePrefix.size());
      if (auto it = out.find(field); it != out.end() && it->is_array() && v.is_array()) {
        Object kept = Object::array();
        for (auto& e : *it) {
          if (std::find(v.begin(), v.end(), e) == v.end()) kept.push_back(e);
        }
        *it = std::move(kept);
      }
      continue;
    }
    if (v.is_null()) {
      out.erase(k);
      continue;
    }
    auto cur = out.find(k);
    if (v.is_object()) {
      auto merged = MergeMap(cur != out.end() ? *cur : Object::object(), v);
      if (!merged) return merged;
      if (merged->is_null()) {
        out.erase(k);
      } else {
        out[k] = std::move(*merged);
      }
    } else if (v.is_array()) {
      const Object* doc_list = cur != out.end() ? &*cur : nullptr;
      auto key = MergeKey(k, v, doc_list);
      if (key.empty()) {
        out[k] = v;
      } else {
        auto merged = MergeList(doc_list ? *doc_list : Object::array(), v, key);
        if (!merged) return merged;
        out[k] = std::move(*merged);
      }
    } else {
      out[k] = v;
    }
  }
  return out;
}

}  // namespace

Result<Object> ApplyStrategicMergePatch(const Object& doc, const Object& patch) {
  if (!patch.is_object()) return errors::Failf("strategic merge patch must be an object");
  auto out = MergeMap(doc, patch);
  if (!out) return out;
  if (out->is_null()) return Object::object();
  return out;
}

Result<Object> ApplyPatch(PatchType type, const Object& doc, const Object& patch) {
  switch (type) {
    case PatchType::kJSON: return ApplyJSONPatch(doc, patch);
    case PatchType::kMerge: return ApplyMergePatch(doc, patch);
    case PatchType::kStrategicMerge: return ApplyStrategicMergePatch(doc, patch);
  }
  return errors::Failf("unknown patch type");
}

Object CreateMergePatch(const Object& original, const Object& modified) {
  if (!original.is_object() || !modified.is_object()) return modified;
  Object patch = Object::object();
  for (auto& [k, v] : original.items()) {
    if (!modified.contains(k)) patch[k] = nullptr;
  }
  for (auto& [k, v] : modified.items()) {
    auto it = original.find(k);
    if (it == original.end()) {
      patch[k] = v;
    } else if (*it != v) {
      patch[k] = (it->is_object() && v.is_object()) ? CreateMergePatch(*it, v) : v;
    }
  }
  return patch;
}

}  // namespace zt::platform::k8s
