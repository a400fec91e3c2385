// The JSON form of generic record values, the stored form of records such as the service content:
// a record is an object with its field names as keys (fields in declaration order), a reference
// is its value or null when absent, a list is an array, a date-time an RFC 3339 text, a byte list
// Base64 text, an enumeration its text, an interface value its held value. An object reference is
// {"Type": ..., "Value": ...}.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/errors/errors.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::trel25::types {

struct JSONOptions {
  // Fields marked secret are written as "********" (forms meant for logs and error reports).
  bool mask_secrets = false;
};

nlohmann::ordered_json ToJSON(const xml::Value& v, const JSONOptions& options = {});

// Reads the JSON form into a new value of type t. Unknown members are ignored, missing ones keep
// their zero value. Interface values can only be read back when they are null (their type is not
// part of the form): a present one is an error.
Result<xml::Value> FromJSON(const nlohmann::ordered_json& j, const xml::TypeDescription& t);

}  // namespace zt::trelkit::trel25::types
