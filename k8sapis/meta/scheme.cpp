#include "k8sapis/meta/scheme.h"

#include <algorithm>

#include <fmt/format.h>

namespace zt::k8sapis::meta {

namespace {

// Stand-ins for the platform's meta records, which the service never builds as records.
struct WatchEventKind {};
struct ListOptionsKind {};
struct GetOptionsKind {};
struct DeleteOptionsKind {};
struct CreateOptionsKind {};
struct UpdateOptionsKind {};
struct PatchOptionsKind {};
struct StatusKind {};
struct APIVersionsKind {};
struct APIGroupListKind {};
struct APIGroupKind {};
struct APIResourceListKind {};

std::string GVText(const GroupVersionKind& gvk) {
  return gvk.Group.empty() ? gvk.Version : gvk.Group + "/" + gvk.Version;
}

}  // namespace

Status Scheme::AddKnownType(GroupVersionKind gvk, std::type_index type, Factory make) {
  if (gvk.Version.empty()) return platform::errors::Failf("version is required on all types: {}", gvk.Kind);
  auto it = kinds_.find(gvk);
  if (it != kinds_.end()) {
    if (it->second.type == type) return {};
    return platform::errors::Failf("double registration of different types for {}, Kind={}", GVText(gvk), gvk.Kind);
  }
  types_.try_emplace(type, gvk);
  kinds_.emplace(std::move(gvk), Entry{type, std::move(make)});
  return {};
}

void Scheme::AddResource(const GroupVersionKind& gvk, ResourceInfo info) { resources_[gvk] = std::move(info); }

void Scheme::AddMetaKinds(GroupVersion gv) {
  const std::string g(gv.Group), v(gv.Version);
  auto add = [&](const std::string& group, const std::string& version, const char* kind, std::type_index t) {
    (void)AddKnownType({group, version, kind}, t, nullptr);
  };
  add(g, v, "WatchEvent", typeid(WatchEventKind));
  add(g, std::string(kInternalVersion), "WatchEvent", typeid(WatchEventKind));
  add(g, v, "ListOptions", typeid(ListOptionsKind));
  add(g, v, "GetOptions", typeid(GetOptionsKind));
  add(g, v, "DeleteOptions", typeid(DeleteOptionsKind));
  add(g, v, "CreateOptions", typeid(CreateOptionsKind));
  add(g, v, "UpdateOptions", typeid(UpdateOptionsKind));
  add(g, v, "PatchOptions", typeid(PatchOptionsKind));
  add("", "v1", "Status", typeid(StatusKind));
  add("", "v1", "APIVersions", typeid(APIVersionsKind));
  add("", "v1", "APIGroupList", typeid(APIGroupListKind));
  add("", "v1", "APIGroup", typeid(APIGroupKind));
  add("", "v1", "APIResourceList", typeid(APIResourceListKind));
}

bool Scheme::Recognizes(const GroupVersionKind& gvk) const { return kinds_.contains(gvk); }

std::optional<GroupVersionKind> Scheme::KindFor(std::type_index type) const {
  auto it = types_.find(type);
  if (it == types_.end()) return std::nullopt;
  return it->second;
}

Result<std::unique_ptr<Object>> Scheme::New(const GroupVersionKind& gvk) const {
  auto it = kinds_.find(gvk);
  if (it == kinds_.end()) {
    return platform::errors::Failf("no kind \"{}\" is registered for version \"{}\"", gvk.Kind, GVText(gvk));
  }
  if (!it->second.make) return platform::errors::Failf("kind \"{}\" of version \"{}\" has no record", gvk.Kind, GVText(gvk));
  return it->second.make();
}

std::vector<std::string> Scheme::KnownKinds(std::string_view group, std::string_view version) const {
  std::vector<std::string> out;
  for (const auto& [gvk, _] : kinds_) {
    if (gvk.Group == group && gvk.Version == version) out.push_back(gvk.Kind);
  }
  return out;
}

std::optional<ResourceInfo> Scheme::Resource(const GroupVersionKind& gvk) const {
  auto it = resources_.find(gvk);
  if (it == resources_.end()) return std::nullopt;
  return it->second;
}

Status SchemeBuilder::AddToScheme(Scheme& scheme) const {
  for (const auto& f : funcs_) {
    if (auto s = f(scheme); !s) return s;
  }
  return {};
}

}  // namespace zt::k8sapis::meta
