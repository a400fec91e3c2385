// The standard records that every custom-resource record holds (type metadata, object and list
// metadata, owner and object references) and the value types of their fields (time stamps,
// resource quantities, int-or-string values, durations, bytes, raw JSON), with the object interface
// that kinds and list kinds answer.
//
// Records are plain values: a copy shares nothing with its source, so DeepCopyInto and DeepCopy of
// the generated records are copies. An absent list, map or reference is an empty std::optional;
// a present empty one is an engaged optional holding nothing.
//
// The JSON form (k8sapis/meta/codec.h, used by the generated records): a key marked optional is
// left out when empty; every other key is written (an absent list, map or reference as null); a
// nested record held by value, a time stamp, a quantity and an int-or-string are always written.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zt::k8sapis::meta {

// A group and version fixed at build time (a package's SchemeGroupVersion or GroupVersion).
struct GroupVersion {
  std::string_view Group{};
  std::string_view Version{};
  // "group/version", or the version alone for the empty group.
  std::string String() const {
    return Group.empty() ? std::string(Version) : std::string(Group) + "/" + std::string(Version);
  }
};

// "kind" and "apiVersion", written inline at the top of an object; each left out when empty.
struct TypeMeta {
  std::string Kind{};
  std::string APIVersion{};
  bool operator==(const TypeMeta&) const = default;
};

// A time stamp of whole seconds, written in RFC 3339 form in UTC; null when unset.
struct Time {
  std::optional<std::chrono::sys_seconds> Value{};
  static Time At(std::chrono::system_clock::time_point t) {
    return {std::chrono::floor<std::chrono::seconds>(t)};
  }
  bool IsZero() const { return !Value.has_value(); }
  bool operator==(const Time&) const = default;
};

// A resource quantity in its text notation ("512Mi", "1000m"); the zero quantity is written "0".
struct Quantity {
  std::string Text{};
  std::string String() const { return Text.empty() ? "0" : Text; }
  // The empty text and "0" are the same quantity.
  bool operator==(const Quantity& o) const { return String() == o.String(); }
};

// An integer or a text: written as a JSON number or string.
struct IntOrString {
  bool IsString = false;
  int32_t IntVal = 0;
  std::string StrVal{};
  static IntOrString FromInt(int32_t v) { return {false, v, {}}; }
  static IntOrString FromString(std::string s) { return {true, 0, std::move(s)}; }
  bool operator==(const IntOrString&) const = default;
};

// A duration, written as its text ("30s", "1m30s").
struct Duration {
  std::chrono::nanoseconds Value{0};
  bool operator==(const Duration&) const = default;
};

// Bytes, written as standard base64 text with "=" fill.
using Bytes = std::vector<uint8_t>;

// A JSON value carried unchanged, kept as its compact text; empty text is an absent value (null).
struct RawJSON {
  std::string Text{};
  bool operator==(const RawJSON&) const = default;
};

// The map of resource names to quantities.
using ResourceList = std::map<std::string, Quantity>;

struct OwnerReference {
  std::string APIVersion{};
  std::string Kind{};
  std::string Name{};
  std::string UID{};
  std::optional<bool> Controller{};
  std::optional<bool> BlockOwnerDeletion{};
  bool operator==(const OwnerReference&) const = default;
};

// The standard object metadata. creationTimestamp is always written (null when unset); every other
// key only when set.
struct ObjectMeta {
  std::string Name{};
  std::string GenerateName{};
  std::string Namespace{};
  std::string SelfLink{};
  std::string UID{};
  std::string ResourceVersion{};
  int64_t Generation = 0;
  Time CreationTimestamp{};
  std::optional<Time> DeletionTimestamp{};
  std::optional<int64_t> DeletionGracePeriodSeconds{};
  std::optional<std::map<std::string, std::string>> Labels{};
  std::optional<std::map<std::string, std::string>> Annotations{};
  std::optional<std::vector<OwnerReference>> OwnerReferences{};
  std::optional<std::vector<std::string>> Finalizers{};
  RawJSON ManagedFields{};  // the list as the server sent it
  bool operator==(const ObjectMeta&) const = default;
};

// The standard list metadata; every key only when set.
struct ListMeta {
  std::string SelfLink{};
  std::string ResourceVersion{};
  std::string Continue{};
  std::optional<int64_t> RemainingItemCount{};
  bool operator==(const ListMeta&) const = default;
};

// A reference to another object; every key only when set.
struct ObjectReference {
  std::string Kind{};
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  std::string APIVersion{};
  std::string ResourceVersion{};
  std::string FieldPath{};
  bool operator==(const ObjectReference&) const = default;
};

// The interface of kind and list kind records: their type metadata, their metadata, a deep copy
// and their JSON form.
class Object {
 public:
  virtual ~Object() = default;
  virtual TypeMeta& GetTypeMeta() = 0;
  // The object metadata of a kind, none for a list kind; the list metadata the other way round.
  virtual ObjectMeta* GetObjectMeta() { return nullptr; }
  virtual ListMeta* GetListMeta() { return nullptr; }
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;
  virtual void ToJSON(nlohmann::json& out) const = 0;
  // exact: keys must match exactly (unstructured objects); otherwise a key matches without regard
  // to letter case when no key matches exactly (JSON or YAML text). Throws on mistyped values.
  virtual void FromJSON(const nlohmann::json& in, bool exact) = 0;

  // The interface holds nothing: records compare by their fields.
  bool operator==(const Object&) const { return true; }

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};

// DeepCopyObject of a record that may be absent: an absent record gives no object.
template <class T>
std::unique_ptr<Object> DeepCopyObject(const T* record) {
  return record ? record->DeepCopyObject() : nullptr;
}

// The platform's (namespace, name) pair; String() joins them with one "/", with no escaping and
// no test for empty parts ("ns1/vm1", "/vm1").
struct NamespacedName {
  std::string Namespace{};
  std::string Name{};
  std::string String() const { return Namespace + "/" + Name; }
  bool operator==(const NamespacedName&) const = default;
};

}  // namespace zt::k8sapis::meta
