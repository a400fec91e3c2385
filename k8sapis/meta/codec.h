// The JSON form of custom-resource records, for the generated records' codecs (included by the
// generated sources only: it holds nlohmann's full header).
//
// Writing goes into nlohmann::ordered_json so that keys keep the records' field order. Reading
// takes nlohmann::json: a key matches exactly first and otherwise, unless exact is set, without
// regard to ASCII letter case; keys that match no field are ignored; null leaves a field empty.
// A mistyped value throws DecodeError (the typed clients and the conversions below turn it into
// an error).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "k8sapis/meta/meta.h"

namespace zt::k8sapis::meta::codec {

using OJ = nlohmann::ordered_json;
using J = nlohmann::json;

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member of obj for key: the exact key, else (unless exact) the first key equal to it without
// regard to ASCII case; null when none.
const J* Find(const J& obj, std::string_view key, bool exact);
// Throws unless j is an object (what names the record).
void CheckObject(const J& j, std::string_view what);

// Writing of the value types.
void Enc(OJ& o, const std::string& v);
void Enc(OJ& o, bool v);
void Enc(OJ& o, int32_t v);
void Enc(OJ& o, int64_t v);
void Enc(OJ& o, double v);
void Enc(OJ& o, const Time& v);
void Enc(OJ& o, const Quantity& v);
void Enc(OJ& o, const IntOrString& v);
void Enc(OJ& o, const Duration& v);
void Enc(OJ& o, const Bytes& v);
void Enc(OJ& o, const RawJSON& v);
void Enc(OJ& o, const OwnerReference& v);
void Enc(OJ& o, const ObjectMeta& v);
void Enc(OJ& o, const ListMeta& v);
void Enc(OJ& o, const ObjectReference& v);
template <class T>
void Enc(OJ& o, const std::optional<T>& v);
template <class T>
void Enc(OJ& o, const std::vector<T>& v);
template <class T>
void Enc(OJ& o, const std::map<std::string, T>& v);

// Reading of the value types.
void Dec(const J& j, std::string& v, bool exact);
void Dec(const J& j, bool& v, bool exact);
void Dec(const J& j, int32_t& v, bool exact);
void Dec(const J& j, int64_t& v, bool exact);
void Dec(const J& j, double& v, bool exact);
void Dec(const J& j, Time& v, bool exact);
void Dec(const J& j, Quantity& v, bool exact);
void Dec(const J& j, IntOrString& v, bool exact);
void Dec(const J& j, Duration& v, bool exact);
void Dec(const J& j, Bytes& v, bool exact);
void Dec(const J& j, RawJSON& v, bool exact);
void Dec(const J& j, OwnerReference& v, bool exact);
void Dec(const J& j, ObjectMeta& v, bool exact);
void Dec(const J& j, ListMeta& v, bool exact);
void Dec(const J& j, ObjectReference& v, bool exact);
template <class T>
void Dec(const J& j, std::optional<T>& v, bool exact);
template <class T>
void Dec(const J& j, std::vector<T>& v, bool exact);
template <class T>
void Dec(const J& j, std::map<std::string, T>& v, bool exact);

// Emptiness for keys marked optional: texts, numbers, false, absent or empty lists and maps,
// absent references. Records, time stamps, quantities and int-or-strings are never empty.
template <class T>
bool Empty(const T&) {
  return false;
}
inline bool Empty(const std::string& v) { return v.empty(); }
inline bool Empty(bool v) { return !v; }
inline bool Empty(int32_t v) { return v == 0; }
inline bool Empty(int64_t v) { return v == 0; }
inline bool Empty(double v) { return v == 0; }
inline bool Empty(const RawJSON& v) { return v.Text.empty(); }
template <class T>
bool Empty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool Empty(const std::map<std::string, T>& v) {
  return v.empty();
}
template <class T>
bool Empty(const std::optional<T>& v) {
  if (!v) return true;
  if constexpr (requires { v->empty(); }) return v->empty();
  return false;
}

template <class T>
void Enc(OJ& o, const std::optional<T>& v) {
  if (!v) {
    o = nullptr;
  } else {
    Enc(o, *v);
  }
}
template <class T>
void Enc(OJ& o, const std::vector<T>& v) {
  o = OJ::array();
  for (const auto& e : v) {
    OJ x;
    Enc(x, e);
    o.push_back(std::move(x));
  }
}
template <class T>
void Enc(OJ& o, const std::map<std::string, T>& v) {
  o = OJ::object();
  for (const auto& [k, e] : v) Enc(o[k], e);
}

template <class T>
void Dec(const J& j, std::optional<T>& v, bool exact) {
  if (j.is_null()) {
    v.reset();
    return;
  }
  v.emplace();
  Dec(j, *v, exact);
}
template <class T>
void Dec(const J& j, std::vector<T>& v, bool exact) {
  if (!j.is_array()) throw DecodeError("expected a list, got " + std::string(j.type_name()));
  v.clear();
  v.reserve(j.size());
  for (const auto& e : j) {
    v.emplace_back();
    if (!e.is_null()) Dec(e, v.back(), exact);
  }
}
template <class T>
void Dec(const J& j, std::map<std::string, T>& v, bool exact) {
  if (!j.is_object()) throw DecodeError("expected a map, got " + std::string(j.type_name()));
  v.clear();
  for (const auto& [k, e] : j.items()) {
    T& slot = v[k];
    if (!e.is_null()) Dec(e, slot, exact);
  }
}

// One key of a record: left out when omitempty and the value is empty.
template <class T>
void Put(OJ& o, const char* key, const T& v, bool omitempty) {
  if (omitempty && Empty(v)) return;
  Enc(o[key], v);
}
// One field of a record from its key; a missing key or null leaves the field as it is (empty).
template <class T>
void Get(const J& j, std::string_view key, T& v, bool exact) {
  const J* x = Find(j, key, exact);
  if (!x || x->is_null()) return;
  try {
    Dec(*x, v, exact);
  } catch (const DecodeError& e) {
    throw DecodeError(std::string(key) + ": " + e.what());
  }
}

// The inline type metadata.
void PutTypeMeta(OJ& o, const TypeMeta& t);
void GetTypeMeta(const J& j, TypeMeta& t, bool exact);

}  // namespace zt::k8sapis::meta::codec
