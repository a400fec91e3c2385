// Typed clients of records: a thin layer over ResourceClient that converts records from and to
// JSON objects (the record type needs nlohmann's to_json/from_json). Bodies carry the kind and the
// group/version's apiVersion; records decoded from answers have their type metadata cleared.
// A client offers the methods of its verbs only (kVerbs): a resource without a status subresource
// has no UpdateStatus, a read-only one no Create, and so on.
#pragma once

#include <string>
#include <vector>

#include "platform/k8s/client.h"

namespace zt::platform::k8s {

// A set of the verbs of a typed client (a value usable as a template argument).
struct Verbs {
  static constexpr unsigned kGet = 1u << 0;
  static constexpr unsigned kList = 1u << 1;
  static constexpr unsigned kWatch = 1u << 2;
  static constexpr unsigned kCreate = 1u << 3;
  static constexpr unsigned kUpdate = 1u << 4;
  static constexpr unsigned kUpdateStatus = 1u << 5;
  static constexpr unsigned kPatch = 1u << 6;
  static constexpr unsigned kDelete = 1u << 7;
  static constexpr unsigned kDeleteCollection = 1u << 8;

  unsigned bits = 0;

  constexpr bool Has(unsigned verb) const { return (bits & verb) == verb; }
  constexpr Verbs Without(unsigned verb) const { return Verbs{bits & ~verb}; }
  bool operator==(const Verbs&) const = default;
};

inline constexpr Verbs kAllVerbs{Verbs::kGet | Verbs::kList | Verbs::kWatch | Verbs::kCreate | Verbs::kUpdate |
                                 Verbs::kUpdateStatus | Verbs::kPatch | Verbs::kDelete | Verbs::kDeleteCollection};

template <class T, class TList, Verbs kVerbs = kAllVerbs>
class TypedClient {
 public:
  TypedClient(ResourceClient client, std::string kind) : client_(client.WithKind(std::move(kind))) {}

  TypedClient Namespace(std::string ns) const { return TypedClient(client_.Namespace(std::move(ns))); }

  Result<T> Get(const Context& ctx, std::string_view name, const GetOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kGet))
  {
    return Decode<T>(client_.Get(ctx, name, o));
  }
  Result<TList> List(const Context& ctx, const ListOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kList))
  {
    return Decode<TList>(client_.List(ctx, o));
  }
  Status Watch(const Context& ctx, const ListOptions& o, const std::function<Status(std::string type, T obj)>& fn) const
    requires(kVerbs.Has(Verbs::kWatch))
  {
    return client_.Watch(ctx, o, [&](WatchEvent&& ev) -> Status {
      auto rec = Decode<T>(std::move(ev.object));
      if (!rec) return errors::Fail(rec.error());
      return fn(std::move(ev.type), std::move(*rec));
    });
  }
  Result<T> Create(const Context& ctx, const T& obj, const CreateOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kCreate))
  {
    return Decode<T>(client_.Create(ctx, Object(obj), o));
  }
  Result<T> Update(const Context& ctx, const T& obj, const UpdateOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kUpdate))
  {
    return Decode<T>(client_.Update(ctx, Object(obj), o));
  }
  Result<T> UpdateStatus(const Context& ctx, const T& obj, const UpdateOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kUpdateStatus))
  {
    return Decode<T>(client_.UpdateStatus(ctx, Object(obj), o));
  }
  Result<T> Patch(const Context& ctx, std::string_view name, PatchType type, std::string data,
                  const PatchOptions& o = {}, const std::vector<std::string>& sub = {}) const
    requires(kVerbs.Has(Verbs::kPatch))
  {
    return Decode<T>(client_.Patch(ctx, name, type, std::move(data), o, sub));
  }
  Status Delete(const Context& ctx, std::string_view name, const DeleteOptions& o = {}) const
    requires(kVerbs.Has(Verbs::kDelete))
  {
    return client_.Delete(ctx, name, o);
  }
  Status DeleteCollection(const Context& ctx, const DeleteOptions& o, const ListOptions& l = {}) const
    requires(kVerbs.Has(Verbs::kDeleteCollection))
  {
    return client_.DeleteCollection(ctx, o, l);
  }

  const ResourceClient& Resource() const { return client_; }

 private:
  explicit TypedClient(ResourceClient c) : client_(std::move(c)) {}

  template <class R>
  static Result<R> Decode(Result<Object> obj) {
    if (!obj) return errors::Fail(obj.error());
    if (obj->is_object()) {
      obj->erase("kind");
      obj->erase("apiVersion");
    }
    try {
      return obj->template get<R>();
    } catch (const std::exception& e) {
      return errors::Failf("decode answer: {}", e.what());
    }
  }

  ResourceClient client_;
};

}  // namespace zt::platform::k8s
