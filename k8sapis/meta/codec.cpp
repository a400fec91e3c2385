#include "k8sapis/meta/codec.h"

#include <cctype>
#include <cmath>

#include "platform/encoding/base64.h"
#include "platform/fmt/duration.h"
#include "platform/timex/rfc3339.h"

namespace zt::k8sapis::meta::codec {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

[[noreturn]] void Mistyped(std::string_view want, const J& j) {
  throw DecodeError("expected " + std::string(want) + ", got " + std::string(j.type_name()));
}

template <class I>
I Integer(const J& j) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) throw DecodeError("integer out of range");
      return static_cast<I>(u);
    }
    auto v = j.get<int64_t>();
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) throw DecodeError("integer out of range");
    return static_cast<I>(v);
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (d != std::floor(d) || d < static_cast<double>(std::numeric_limits<I>::min()) ||
        d > static_cast<double>(std::numeric_limits<I>::max()))
      throw DecodeError("expected an integer");
    return static_cast<I>(d);
  }
  Mistyped("an integer", j);
}

template <class T>
void PutOpt(OJ& o, const char* key, const T& v) {
  Put(o, key, v, true);
}

}  // namespace

const J* Find(const J& obj, std::string_view key, bool exact) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  if (exact) return nullptr;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

void CheckObject(const J& j, std::string_view what) {
  if (!j.is_object()) throw DecodeError(std::string(what) + ": expected an object, got " + std::string(j.type_name()));
}

void Enc(OJ& o, const std::string& v) { o = v; }
void Enc(OJ& o, bool v) { o = v; }
void Enc(OJ& o, int32_t v) { o = v; }
void Enc(OJ& o, int64_t v) { o = v; }
void Enc(OJ& o, double v) { o = v; }
void Enc(OJ& o, const Time& v) {
  if (!v.Value) {
    o = nullptr;
  } else {
    o = platform::timex::FormatRFC3339(std::chrono::system_clock::time_point(*v.Value));
  }
}
void Enc(OJ& o, const Quantity& v) { o = v.String(); }
void Enc(OJ& o, const IntOrString& v) {
  if (v.IsString) {
    o = v.StrVal;
  } else {
    o = v.IntVal;
  }
}
void Enc(OJ& o, const Duration& v) { o = platform::gofmt::FormatDuration(v.Value); }
void Enc(OJ& o, const Bytes& v) { o = platform::encoding::Base64Encode(v); }
void Enc(OJ& o, const RawJSON& v) {
  if (v.Text.empty()) {
    o = nullptr;
  } else {
    o = OJ::parse(v.Text);
  }
}
void Enc(OJ& o, const OwnerReference& v) {
  o = OJ::object();
  Put(o, "apiVersion", v.APIVersion, false);
  Put(o, "kind", v.Kind, false);
  Put(o, "name", v.Name, false);
  Put(o, "uid", v.UID, false);
  PutOpt(o, "controller", v.Controller);
  PutOpt(o, "blockOwnerDeletion", v.BlockOwnerDeletion);
}
void Enc(OJ& o, const ObjectMeta& v) {
  o = OJ::object();
  PutOpt(o, "name", v.Name);
  PutOpt(o, "generateName", v.GenerateName);
  PutOpt(o, "namespace", v.Namespace);
  PutOpt(o, "selfLink", v.SelfLink);
  PutOpt(o, "uid", v.UID);
  PutOpt(o, "resourceVersion", v.ResourceVersion);
  PutOpt(o, "generation", v.Generation);
  Put(o, "creationTimestamp", v.CreationTimestamp, false);
  PutOpt(o, "deletionTimestamp", v.DeletionTimestamp);
  PutOpt(o, "deletionGracePeriodSeconds", v.DeletionGracePeriodSeconds);
  PutOpt(o, "labels", v.Labels);
  PutOpt(o, "annotations", v.Annotations);
  PutOpt(o, "ownerReferences", v.OwnerReferences);
  PutOpt(o, "finalizers", v.Finalizers);
  PutOpt(o, "managedFields", v.ManagedFields);
}
void Enc(OJ& o, const ListMeta& v) {
  o = OJ::object();
  PutOpt(o, "selfLink", v.SelfLink);
  PutOpt(o, "resourceVersion", v.ResourceVersion);
  PutOpt(o, "continue", v.Continue);
  PutOpt(o, "remainingItemCount", v.RemainingItemCount);
}
void Enc(OJ& o, const ObjectReference& v) {
  o = OJ::object();
  PutOpt(o, "kind", v.Kind);
  PutOpt(o, "namespace", v.Namespace);
  PutOpt(o, "name", v.Name);
  PutOpt(o, "uid", v.UID);
  PutOpt(o, "apiVersion", v.APIVersion);
  PutOpt(o, "resourceVersion", v.ResourceVersion);
  PutOpt(o, "fieldPath", v.FieldPath);
}

void Dec(const J& j, std::string& v, bool) {
  if (!j.is_string()) Mistyped("a string", j);
  v = j.get<std::string>();
}
void Dec(const J& j, bool& v, bool) {
  if (!j.is_boolean()) Mistyped("a boolean", j);
  v = j.get<bool>();
}
void Dec(const J& j, int32_t& v, bool) { v = Integer<int32_t>(j); }
void Dec(const J& j, int64_t& v, bool) { v = Integer<int64_t>(j); }
void Dec(const J& j, double& v, bool) {
  if (!j.is_number()) Mistyped("a number", j);
  v = j.get<double>();
}
void Dec(const J& j, Time& v, bool) {
  if (!j.is_string()) Mistyped("a time stamp", j);
  auto t = platform::timex::ParseRFC3339SysTime(j.get<std::string>());
  if (!t) throw DecodeError(t.error().Message());
  v = Time::At(*t);
}
void Dec(const J& j, Quantity& v, bool) {
  if (j.is_string()) {
    v.Text = j.get<std::string>();
  } else if (j.is_number()) {
    v.Text = j.dump();
  } else {
    Mistyped("a quantity", j);
  }
}
void Dec(const J& j, IntOrString& v, bool) {
  if (j.is_string()) {
    v = IntOrString::FromString(j.get<std::string>());
  } else {
    v = IntOrString::FromInt(Integer<int32_t>(j));
  }
}
void Dec(const J& j, Duration& v, bool) {
  if (!j.is_string()) Mistyped("a duration", j);
  auto d = platform::gofmt::ParseDuration(j.get<std::string>());
  if (!d) throw DecodeError(d.error().Message());
  v.Value = *d;
}
void Dec(const J& j, Bytes& v, bool) {
  if (!j.is_string()) Mistyped("base64 text", j);
  auto b = platform::encoding::Base64Decode(j.get<std::string>());
  if (!b) throw DecodeError(b.error().Message());
  v = std::move(*b);
}
void Dec(const J& j, RawJSON& v, bool) { v.Text = j.is_null() ? std::string() : j.dump(); }
void Dec(const J& j, OwnerReference& v, bool exact) {
  CheckObject(j, "OwnerReference");
  v = {};
  Get(j, "apiVersion", v.APIVersion, exact);
  Get(j, "kind", v.Kind, exact);
  Get(j, "name", v.Name, exact);
  Get(j, "uid", v.UID, exact);
  Get(j, "controller", v.Controller, exact);
  Get(j, "blockOwnerDeletion", v.BlockOwnerDeletion, exact);
}
void Dec(const J& j, ObjectMeta& v, bool exact) {
  CheckObject(j, "ObjectMeta");
  v = {};
  Get(j, "name", v.Name, exact);
  Get(j, "generateName", v.GenerateName, exact);
  Get(j, "namespace", v.Namespace, exact);
  Get(j, "selfLink", v.SelfLink, exact);
  Get(j, "uid", v.UID, exact);
  Get(j, "resourceVersion", v.ResourceVersion, exact);
  Get(j, "generation", v.Generation, exact);
  Get(j, "creationTimestamp", v.CreationTimestamp, exact);
  Get(j, "deletionTimestamp", v.DeletionTimestamp, exact);
  Get(j, "deletionGracePeriodSeconds", v.DeletionGracePeriodSeconds, exact);
  Get(j, "labels", v.Labels, exact);
  Get(j, "annotations", v.Annotations, exact);
  Get(j, "ownerReferences", v.OwnerReferences, exact);
  Get(j, "finalizers", v.Finalizers, exact);
  Get(j, "managedFields", v.ManagedFields, exact);
}
void Dec(const J& j, ListMeta& v, bool exact) {
  CheckObject(j, "ListMeta");
  v = {};
  Get(j, "selfLink", v.SelfLink, exact);
  Get(j, "resourceVersion", v.ResourceVersion, exact);
  Get(j, "continue", v.Continue, exact);
  Get(j, "remainingItemCount", v.RemainingItemCount, exact);
}
void Dec(const J& j, ObjectReference& v, bool exact) {
  CheckObject(j, "ObjectReference");
  v = {};
  Get(j, "kind", v.Kind, exact);
  Get(j, "namespace", v.Namespace, exact);
  Get(j, "name", v.Name, exact);
  Get(j, "uid", v.UID, exact);
  Get(j, "apiVersion", v.APIVersion, exact);
  Get(j, "resourceVersion", v.ResourceVersion, exact);
  Get(j, "fieldPath", v.FieldPath, exact);
}

void PutTypeMeta(OJ& o, const TypeMeta& t) {
  PutOpt(o, "kind", t.Kind);
  PutOpt(o, "apiVersion", t.APIVersion);
}
void GetTypeMeta(const J& j, TypeMeta& t, bool exact) {
  Get(j, "kind", t.Kind, exact);
  Get(j, "apiVersion", t.APIVersion, exact);
}

}  // namespace zt::k8sapis::meta::codec
