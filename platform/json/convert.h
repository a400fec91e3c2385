// Conversions between the exact Value tree and nlohmann::json (include <nlohmann/json.hpp> to use
// the results).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/errors.h"
#include "platform/json/value.h"

namespace zt::platform::json {

// Numbers: integer literals become int64 when they fit, else uint64 when they fit, else double;
// other literals become double. Fails on a number beyond the double range ("1e400").
// nlohmann::json keeps one member per name (the last) in sorted order; ordered_json keeps the
// members in Value order.
Result<::nlohmann::json> ToNlohmann(const Value& v);
Result<::nlohmann::ordered_json> ToOrderedNlohmann(const Value& v);

// Doubles are formatted as the writer does. Fails on NaN, ±Inf, binary and discarded values.
Result<Value> FromNlohmann(const ::nlohmann::json& j);
Result<Value> FromNlohmann(const ::nlohmann::ordered_json& j);

}  // namespace zt::platform::json
