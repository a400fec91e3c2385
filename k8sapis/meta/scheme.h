// Kind registries: (group, version, kind) to a constructor of the kind's record and each record
// type back to its kind, with the resource of each registered kind (plural, scope, status
// subresource) and the platform's meta kinds. Filled once at start-up, read-only afterwards.
//
// A group's records register through its SchemeBuilder: an ordered list of registration functions
// that AddToScheme runs against a registry, stopping at the first error.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "k8sapis/meta/meta.h"
#include "platform/errors/errors.h"

namespace zt::k8sapis::meta {

struct GroupVersionKind {
  std::string Group{};
  std::string Version{};
  std::string Kind{};
  auto operator<=>(const GroupVersionKind&) const = default;
  bool operator==(const GroupVersionKind&) const = default;
};

// The resource that serves a kind.
struct ResourceInfo {
  std::string Plural{};  // empty: known from the server's discovery data only
  std::string ListKind{};
  bool Namespaced = true;
  bool StatusSubresource = false;
  bool operator==(const ResourceInfo&) const = default;
};

// The version under which the watch-event kind is also registered, besides each group's own.
inline constexpr std::string_view kInternalVersion = "__internal";

class Scheme {
 public:
  using Factory = std::function<std::unique_ptr<Object>()>;

  // Adds a kind; the same kind again with the same record type changes nothing, with another
  // type it fails with "double registration of different types for GROUP/VERSION, Kind=KIND".
  Status AddKnownType(GroupVersionKind gvk, std::type_index type, Factory make);
  template <class T>
  Status AddKnownType(GroupVersion gv) {
    return AddKnownType({std::string(gv.Group), std::string(gv.Version), std::string(T::kKind)}, typeid(T),
                        [] { return std::make_unique<T>(); });
  }
  // A kind, its list kind and its resource.
  template <class T, class TList>
  Status AddKind(GroupVersion gv) {
    if (auto s = AddKnownType<T>(gv); !s) return s;
    if (auto s = AddKnownType<TList>(gv); !s) return s;
    AddResource({std::string(gv.Group), std::string(gv.Version), std::string(T::kKind)},
                {std::string(T::kPlural), std::string(TList::kKind), T::kNamespaced, T::kStatusSubresource});
    return {};
  }
  void AddResource(const GroupVersionKind& gvk, ResourceInfo info);
  // The platform's meta kinds of a group/version: "WatchEvent" (also under kInternalVersion), the
  // option kinds ListOptions, GetOptions, DeleteOptions, CreateOptions, UpdateOptions and
  // PatchOptions, and the unversioned kinds Status, APIVersions, APIGroupList, APIGroup and
  // APIResourceList under version "v1" of the empty group. Repeating it changes nothing.
  void AddMetaKinds(GroupVersion gv);
  // The meta kinds under version "v1" of the empty group.
  void AddUnversionedMetaKinds() { AddMetaKinds({"", "v1"}); }

  bool Recognizes(const GroupVersionKind& gvk) const;
  // The first kind registered for the record type.
  std::optional<GroupVersionKind> KindFor(std::type_index type) const;
  template <class T>
  std::optional<GroupVersionKind> KindFor() const {
    return KindFor(typeid(T));
  }
  // A new empty record of the kind; meta kinds have none.
  Result<std::unique_ptr<Object>> New(const GroupVersionKind& gvk) const;
  // The kinds of a group/version, sorted by name.
  std::vector<std::string> KnownKinds(std::string_view group, std::string_view version) const;
  std::optional<ResourceInfo> Resource(const GroupVersionKind& gvk) const;
  const std::map<GroupVersionKind, ResourceInfo>& Resources() const { return resources_; }

 private:
  struct Entry {
    std::type_index type;
    Factory make;
  };
  std::map<GroupVersionKind, Entry> kinds_;
  std::map<std::type_index, GroupVersionKind> types_;
  std::map<GroupVersionKind, ResourceInfo> resources_;
};

using AddToSchemeFunc = std::function<Status(Scheme&)>;

class SchemeBuilder {
 public:
  SchemeBuilder() = default;
  explicit SchemeBuilder(std::vector<AddToSchemeFunc> funcs) : funcs_(std::move(funcs)) {}
  void Register(AddToSchemeFunc f) { funcs_.push_back(std::move(f)); }
  // Runs the functions in order; the first error stops it.
  Status AddToScheme(Scheme& scheme) const;
  size_t Size() const { return funcs_.size(); }

 private:
  std::vector<AddToSchemeFunc> funcs_;
};

}  // namespace zt::k8sapis::meta
