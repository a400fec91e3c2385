// Copies a value into another through its JSON form.
#pragma once

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.h"

namespace zt::server::pkg::util {

// Encodes src as JSON (nlohmann to_json) and decodes the result into dst (from_json). Members
// are matched by their JSON keys, so records with the same member names copy into each other, and
// what a record's JSON form leaves out does not travel. Returns the first encoding or decoding
// error; dst is left as it was on an error.
template <class Src, class Dst>
Status DeepCopy(const Src& src, Dst& dst) {
  try {
    // Encoded into a finished value: one under construction would leak if to_json throws.
    nlohmann::json encoded;
    nlohmann::adl_serializer<Src>::to_json(encoded, src);
    Dst decoded = encoded.get<Dst>();
    dst = std::move(decoded);
    return {};
  } catch (const std::exception& e) {
    return platform::errors::Fail(platform::errors::New(e.what()));
  }
}

}  // namespace zt::server::pkg::util
