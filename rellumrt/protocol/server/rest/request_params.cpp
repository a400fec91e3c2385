// Path, header and query parameters: each wire name is mapped to its input field through the
// operation's REST metadata and its texts become a data value by the field's binding type.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/fmt/quote.h"
#include "platform/http/common/escape.h"
#include "platform/http/common/headers.h"
#include "platform/json/reader.h"
#include "platform/json/scalar.h"
#include "platform/strings/strings.h"
#include "rellumrt/lib/lib.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rest/request.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

namespace errors = platform::errors;
namespace json = platform::json;
using bindings::BindingKind;
using bindings::BindingTypePtr;
using data::DataValuePtr;

constexpr std::string_view kInvalidValue = "rellum.protocol.server.rest.param.invalid_value";
constexpr std::string_view kInvalidType = "rellum.protocol.server.rest.param.invalid_type";
constexpr std::string_view kUnsupportedProperty = "rellum.protocol.server.rest.unsupported_property";
constexpr std::string_view kNameTypeMapNotFound = "rellum.protocol.server.rest.param.name_type_map_not_found";
constexpr std::string_view kUnsupportType = "rellum.protocol.server.rest.param.unsupport_type";

enum class ParamKind { kPath, kHeader, kQuery };

// The texts of one wire name, in order; an entry is absent for a query key written without "=".
using ParamValues = std::vector<std::optional<std::string>>;
using ParamValuesMap = std::map<std::string, ParamValues, std::less<>>;
using DataValueMap = std::map<std::string, DataValuePtr, std::less<>>;
template <class T>
using OrErrors = std::expected<T, Errors>;

Errors InvalidValue(std::string err_msg) {
  return {l10n::NewRuntimeError(std::string(kInvalidValue), {{"errMsg", std::move(err_msg)}})};
}

Errors InvalidType(std::string_view expected_type, std::string_view param_name, std::string err_msg) {
  return {l10n::NewRuntimeError(std::string(kInvalidType), {{"expectedType", std::string(expected_type)},
                                                            {"paramName", std::string(param_name)},
                                                            {"errMsg", std::move(err_msg)}})};
}

std::string ReplacePlus(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '+') {
      out += "%2B";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Keys and values swapped; of two keys with the same value one wins.
StringMap reverseMap(const StringMap& m) {
  StringMap out;
  for (const auto& [k, v] : m)
    out[v] = k;
  return out;
}

StringMap canonicalizeFieldNames(const StringMap& m) {
  StringMap out;
  for (const auto& [k, v] : m)
    out[platform::http::CanonicalHeaderKey(k)] = v;
  return out;
}

// The texts of each key as parameter texts, every entry present.
ParamValuesMap converToSliceOfPointers(
    const std::map<std::string, std::vector<std::string>, std::less<>>& m) {
  ParamValuesMap out;
  for (const auto& [k, texts] : m) {
    auto& list = out[k];
    list.assign(texts.begin(), texts.end());
  }
  return out;
}

OrErrors<ParamValuesMap> parseDispatchParams(std::string_view dispatch) {
  ParamValuesMap out;
  if (dispatch.empty()) return out;
  for (std::string_view piece : platform::strings::Split(dispatch, '&')) {
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    if (key.empty()) {
      return std::unexpected(
          InvalidValue(::fmt::format("default query had invalid key value pair i.e {}", piece)));
    }
    auto& values = out[std::string(key)];
    if (eq == std::string_view::npos) {
      values.push_back(std::nullopt);
    } else {
      values.push_back(std::string(piece.substr(eq + 1)));
    }
  }
  return out;
}

// The request keys left after each allowed key took one away.
std::pair<std::vector<std::string>, bool> checkExtraRequestKeys(
    const std::vector<std::string>& request_keys, const std::vector<std::string>& allowed_keys) {
  std::map<std::string, int, std::less<>> counts;
  for (const auto& k : request_keys)
    ++counts[k];
  for (const auto& k : allowed_keys) {
    auto it = counts.find(k);
    if (it == counts.end()) continue;
    if (--it->second < 1) counts.erase(it);
  }
  std::vector<std::string> extra;
  for (const auto& [k, n] : counts)
    extra.push_back(k);
  return {extra, !extra.empty()};
}

OrErrors<std::string> mergeHeaderValues(const ParamValues& values) {
  if (values.empty() || !values.front())
    return std::unexpected(InvalidValue("Expected type different from 'nil'"));
  return platform::strings::Join(values, ",",
                                 [](const auto& v) { return v ? std::string_view(*v) : std::string_view(); });
}

std::pair<bool, Errors> checkParam(const ParamValues& values, const BindingTypePtr& binding) {
  switch (binding->Kind()) {
    case BindingKind::kList:
    case BindingKind::kSet:
    case BindingKind::kOptional:
      return {true, {}};
    default:
      break;
  }
  if (values.empty() || !values.front()) return {false, InvalidValue("Expected type different from 'nil'")};
  if (values.size() > 1) return {false, InvalidValue("Expected type different from 'LIST'")};
  return {true, {}};
}

// JSON literals as the parameter readers take them: blanks around the literal allowed, null
// reads as the zero value.
OrErrors<DataValuePtr> convertRequestParamToDataValue(std::string_view wire_name, const ParamValues& values,
                                                      const BindingTypePtr& binding, ParamKind kind,
                                                      bool inside_optional);

OrErrors<DataValuePtr> convertListParamElementsToDataValue(std::string_view wire_name,
                                                           const ParamValues& values,
                                                           const BindingTypePtr& element, ParamKind kind,
                                                           bool inside_optional) {
  data::ListValuePtr list;
  for (const auto& v : values) {
    auto element_value =
        convertRequestParamToDataValue(wire_name, ParamValues{v}, element, kind, inside_optional);
    if (!element_value) return element_value;
    if (*element_value == nullptr) continue;
    if (list == nullptr) list = data::NewListValue();
    list->Add(std::move(*element_value));
  }
  return DataValuePtr(list);
}

OrErrors<DataValuePtr> convertRequestParamToDataValue(std::string_view wire_name,
                                                      const ParamValues& in_values,
                                                      const BindingTypePtr& binding, ParamKind kind,
                                                      bool inside_optional) {
  ParamValues merged;
  const ParamValues* values = &in_values;
  if (kind == ParamKind::kHeader) {
    auto text = mergeHeaderValues(in_values);
    if (!text) return std::unexpected(std::move(text).error());
    merged.push_back(std::move(*text));
    values = &merged;
  }
  if (auto [ok, errs] = checkParam(*values, binding); !ok) return std::unexpected(std::move(errs));
  // checkParam guarantees one present text for every kind but lists, sets and optionals.
  auto first = [&]() -> const std::string& { return *values->front(); };

  switch (binding->Kind()) {
    case BindingKind::kString:
    case BindingKind::kId:
    case BindingKind::kDateTime:
      return DataValuePtr(data::NewStringValue(first()));
    case BindingKind::kSecret:
      return DataValuePtr(data::NewSecretValue(first()));
    case BindingKind::kBlob: {
      auto bytes = platform::encoding::Base64Decode(first());
      if (!bytes) {
        // A text that is not base64 is refused, never cut down to what decodes: try the URL-safe
        // alphabet before giving up.
        bytes = platform::encoding::Base64URLDecode(first());
        if (!bytes) return std::unexpected(InvalidValue(bytes.error().Message()));
      }
      return DataValuePtr(data::NewBlobValue(std::move(*bytes)));
    }
    case BindingKind::kBoolean: {
      std::string text = first();
      if (kind != ParamKind::kPath) text = platform::strings::ToLower(text);
      auto b = json::UnmarshalBool(text);
      if (!b) return std::unexpected(InvalidType("Bool", wire_name, b.error().Message()));
      return DataValuePtr(data::NewBooleanValue(*b));
    }
    case BindingKind::kDouble: {
      auto d = json::UnmarshalDouble(first());
      if (!d) return std::unexpected(InvalidType("Float", wire_name, d.error().Message()));
      return DataValuePtr(data::NewDoubleValue(*d));
    }
    case BindingKind::kInteger: {
      auto i = json::UnmarshalInt64(first());
      if (!i) return std::unexpected(InvalidType("Int", wire_name, i.error().Message()));
      return DataValuePtr(data::NewIntegerValue(*i));
    }
    case BindingKind::kList:
      return convertListParamElementsToDataValue(wire_name, *values,
                                                 bindings::As<bindings::ListType>(binding)->ElementType(),
                                                 kind, inside_optional);
    case BindingKind::kSet:
      return convertListParamElementsToDataValue(
          wire_name, *values, bindings::As<bindings::SetType>(binding)->ElementType(), kind, inside_optional);
    case BindingKind::kOptional: {
      if (values->empty() || !values->front()) return DataValuePtr(data::NewOptionalValue(nullptr));
      auto element = convertRequestParamToDataValue(
          wire_name, *values, bindings::As<bindings::OptionalType>(binding)->ElementType(), kind, true);
      if (!element) return element;
      return DataValuePtr(data::NewOptionalValue(std::move(*element)));
    }
    case BindingKind::kEnum:
      if (kind == ParamKind::kHeader && first().empty() && inside_optional) return DataValuePtr();
      return DataValuePtr(data::NewStringValue(first()));
    default:
      return std::unexpected(
          Errors{l10n::NewRuntimeError(std::string(kUnsupportType), {{"dataType", binding->TypeName()}})});
  }
}

OrErrors<std::pair<std::string, BindingTypePtr>> findParamNameType(std::string_view wire_name,
                                                                   const StringMap& name_map,
                                                                   const BindingTypeMap& type_map) {
  auto name = name_map.find(wire_name);
  std::string field = name == name_map.end() ? std::string() : name->second;
  auto type = type_map.find(field);
  if (type == type_map.end() || type->second == nullptr) {
    return std::unexpected(
        Errors{l10n::NewRuntimeError(std::string(kNameTypeMapNotFound), {{"paramName", field}})});
  }
  return std::pair{field, type->second};
}

OrErrors<DataValueMap> generateParamDataValueMap(const ParamValuesMap& texts, const StringMap& name_map,
                                                 const BindingTypeMap& type_map, ParamKind kind) {
  DataValueMap out;
  for (const auto& [wire_name, values] : texts) {
    if (!name_map.contains(wire_name)) continue;
    auto name_type = findParamNameType(wire_name, name_map, type_map);
    if (!name_type) return std::unexpected(std::move(name_type).error());
    if (values.size() > kMaxParamTexts) {
      return std::unexpected(InvalidValue(
          ::fmt::format("more than {} values for request parameter '{}'", kMaxParamTexts, wire_name)));
    }
    auto value = convertRequestParamToDataValue(wire_name, values, name_type->second, kind, false);
    if (!value) return std::unexpected(std::move(value).error());
    out[name_type->first] = std::move(*value);
  }
  return out;
}

OrErrors<DataValueMap> PathDataValueMap(const HttpRequest& request, const OperationRestMetadata& metadata) {
  std::map<std::string, std::vector<std::string>, std::less<>> texts;
  if (const RouteVars* vars = RouteVarsOf(request)) {
    for (const auto& [name, text] : *vars) {
      auto decoded = platform::http::QueryUnescapeStrict(ReplacePlus(text));
      if (!decoded) return std::unexpected(InvalidValue(decoded.error().Message()));
      texts[name] = {std::move(*decoded)};
    }
  }
  return generateParamDataValueMap(converToSliceOfPointers(texts), reverseMap(metadata.PathParamsNameMap()),
                                   metadata.ParamsTypeMap(), ParamKind::kPath);
}

OrErrors<DataValueMap> HeaderDataValueMap(const HttpRequest& request, const OperationRestMetadata& metadata) {
  std::map<std::string, std::vector<std::string>, std::less<>> texts;
  for (const auto& [name, value] : request.headers.Entries())
    texts[platform::http::CanonicalHeaderKey(name)].push_back(value);
  return generateParamDataValueMap(converToSliceOfPointers(texts),
                                   canonicalizeFieldNames(reverseMap(metadata.HeaderParamsNameMap())),
                                   metadata.ParamsTypeMap(), ParamKind::kHeader);
}

OrErrors<DataValueMap> QueryDataValueMap(const HttpRequest& request, const OperationRestMetadata& metadata) {
  // A query that does not parse (a malformed escape, too many pieces) is refused rather than read
  // in part.
  auto query = ParseRELLUMQuery(request.raw_query);
  if (!query) return std::unexpected(InvalidValue(query.error().Message()));

  std::vector<std::string> request_keys;
  for (const auto& [key, values] : *query) {
    if (key != lib::TaskRESTQueryKey) request_keys.push_back(key);
  }
  auto dispatch = parseDispatchParams(metadata.DispatchParam());
  if (!dispatch) return std::unexpected(std::move(dispatch).error());

  StringMap name_map = reverseMap(metadata.QueryParamsNameMap());
  std::vector<std::string> allowed_keys;
  for (const auto& [key, values] : *dispatch)
    allowed_keys.push_back(key);
  for (const auto& [key, field] : name_map)
    allowed_keys.push_back(key);
  if (auto [extra, any] = checkExtraRequestKeys(request_keys, allowed_keys); any) {
    std::string joined;
    for (const auto& k : extra)
      joined += (joined.empty() ? "" : ",") + k;
    return std::unexpected(
        Errors{l10n::NewRuntimeError(std::string(kUnsupportedProperty), {{"arg", joined}})});
  }
  return generateParamDataValueMap(*query, name_map, metadata.ParamsTypeMap(), ParamKind::kQuery);
}

Errors Place(OrErrors<DataValueMap> values, const OperationRestMetadata& metadata, data::StructValue& input) {
  if (!values) return std::move(values).error();
  for (auto& [name, value] : *values) {
    if (name.find('.') == std::string::npos) {
      if (value != nullptr) input.SetField(name, std::move(value));
      continue;
    }
    std::vector<std::string> names;
    for (std::string_view part : platform::strings::Split(name, '.'))
      names.emplace_back(part);
    auto field = metadata.Fields().find(names.front());
    ConvertToDataValueIfNested(input, names, std::move(value),
                               field == metadata.Fields().end() ? nullptr : field->second);
  }
  return {};
}

}  // namespace

Result<QueryValues> ParseRELLUMQuery(std::string_view raw_query) {
  QueryValues out;
  std::string query = ReplacePlus(raw_query);
  std::size_t pieces = 0;
  for (std::string_view piece : platform::strings::Split(query, '&')) {
    if (piece.empty()) continue;
    if (++pieces > kMaxQueryPieces)
      return errors::Failf("query has more than {} parameters", kMaxQueryPieces);
    std::size_t eq = piece.find('=');
    ZT_TRY(std::string key, platform::http::QueryUnescapeStrict(piece.substr(0, eq)));
    std::optional<std::string> value;
    if (eq != std::string_view::npos) {
      ZT_TRY(value, platform::http::QueryUnescapeStrict(piece.substr(eq + 1)));
    }
    out[std::move(key)].push_back(std::move(value));
  }
  return out;
}

Errors ParsePathParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                       data::StructValue& input) {
  return Place(PathDataValueMap(request, metadata), metadata, input);
}

Errors ParseHeaderParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                         data::StructValue& input) {
  return Place(HeaderDataValueMap(request, metadata), metadata, input);
}

Errors ParseQueryParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                        data::StructValue& input) {
  return Place(QueryDataValueMap(request, metadata), metadata, input);
}

}  // namespace zt::rellumrt::protocol::server::rest
