// Conversions of generated records from and to JSON text, YAML text and unstructured objects.
//   auto def = meta::FromYAMLText<SupervisorServiceDefinition>(text);   // keys matched also without case
//   auto svc = meta::FromUnstructured<SupervisorService>(obj);            // exact keys only
//   std::string text = meta::ToJSONText(record);                           // keys in field order
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "k8sapis/meta/codec.h"
#include "platform/errors/errors.h"

namespace zt::k8sapis::meta {

// YAML text (one document) as JSON: mappings, sequences, null, booleans and numbers of YAML 1.2's
// core schema; quoted scalars and everything else are strings.
Result<nlohmann::json> YAMLToJSON(std::string_view text);

template <class R>
Result<R> FromUnstructured(const nlohmann::json& obj) {
  R r{};
  try {
    Dec(obj, r, true);
  } catch (const std::exception& e) {
    return platform::errors::Failf("decode {}: {}", R::kRecordName, e.what());
  }
  return r;
}

template <class R>
Result<R> FromJSONValue(const nlohmann::json& obj) {
  R r{};
  try {
    Dec(obj, r, false);
  } catch (const std::exception& e) {
    return platform::errors::Failf("decode {}: {}", R::kRecordName, e.what());
  }
  return r;
}

template <class R>
Result<R> FromJSONText(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return platform::errors::Failf("decode {}: invalid JSON", R::kRecordName);
  return FromJSONValue<R>(j);
}

template <class R>
Result<R> FromYAMLText(std::string_view text) {
  auto j = YAMLToJSON(text);
  if (!j) return platform::errors::Fail(j.error());
  return FromJSONValue<R>(*j);
}

// The JSON form, keys in field order.
template <class R>
nlohmann::ordered_json ToOrderedJSON(const R& r) {
  nlohmann::ordered_json o;
  Enc(o, r);
  return o;
}
template <class R>
std::string ToJSONText(const R& r) {
  return ToOrderedJSON(r).dump();
}
template <class R>
nlohmann::json ToUnstructured(const R& r) {
  return nlohmann::json(ToOrderedJSON(r));
}

}  // namespace zt::k8sapis::meta
