// The request body: decoded by its content type (JSON or a URL-encoded form) into content values
// and converted into the input structure, either as one body parameter or as body fields.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/fmt/quote.h"
#include "platform/http/common/escape.h"
#include "platform/json/reader.h"
#include "platform/json/scalar.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/strings/strings.h"
#include "rellumrt/data/serializers/cleanjson/decoder.h"
#include "rellumrt/log/log.h"
#include "rellumrt/protocol/server/rest/request.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

namespace errors = platform::errors;
namespace json = platform::json;
using bindings::BindingKind;
using bindings::BindingTypePtr;
using data::DataValuePtr;
using Decoder = data::serializers::cleanjson::JsonToDataValueDecoder;
template <class T>
using OrErrors = std::expected<T, Errors>;

constexpr std::string_view kAppJSON = "application/json";
constexpr std::string_view kAppFormURLEncoded = "application/x-www-form-urlencoded";
// Largest body read, in JSON and form mode alike.
constexpr std::size_t kMaxBodyBytes = std::size_t{10} << 20;

constexpr std::string_view kBodyParseError = "rellum.protocol.server.rest.param.body_parse_error";
constexpr std::string_view kInvalidJSONContent = "rellum.protocol.server.rest.invalid_json_content";
constexpr std::string_view kUnsupportedMediaType = "rellum.protocol.server.rest.unsupported_media_type";
constexpr std::string_view kBodyFieldParseInvalid =
    "rellum.protocol.server.rest.param.bodyfield_parse_invalid";
constexpr std::string_view kUnsupportedProperty = "rellum.protocol.server.rest.unsupported_property";
constexpr std::string_view kInvalidType = "rellum.protocol.server.rest.param.invalid_type";
constexpr std::string_view kBodyUnexpected = "rellum.protocol.server.rest.param.body.unexpected";
constexpr std::string_view kInvalidArgument = "rellum.protocol.server.rest.param.invalid_argument";
constexpr std::string_view kInvalidValue = "rellum.protocol.server.rest.param.invalid_value";
constexpr std::string_view kNameTypeMapNotFound = "rellum.protocol.server.rest.param.name_type_map_not_found";

Errors One(std::string_view id, std::map<std::string, std::string> args = {}) {
  return {l10n::NewRuntimeError(std::string(id), std::move(args))};
}

Errors BodyParseError(std::string err_msg) {
  return One(kBodyParseError, {{"errMsg", std::move(err_msg)}});
}

// "string", "Number", "bool", "null", and the empty text for an object or an array.
std::string ContentKindName(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kString:
      return "string";
    case json::Value::Kind::kNumber:
      return "Number";
    case json::Value::Kind::kBool:
      return "bool";
    case json::Value::Kind::kNull:
      return "null";
    default:
      return "";
  }
}

Errors Unexpected(std::string_view required, const json::Value& content) {
  return One(kBodyUnexpected, {{"required", std::string(required)}, {"type", ContentKindName(content)}});
}

// The length the request declares: its Content-Length, unknown (-1) for a body sent in chunks,
// else the length of the body it carries.
std::int64_t DeclaredContentLength(const HttpRequest& request) {
  if (auto cl = request.headers.Get("Content-Length")) {
    std::string_view text = platform::http::TrimOWS(*cl);
    std::int64_t n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec == std::errc() && end == text.data() + text.size() && n >= 0) return n;
    return -1;
  }
  if (request.headers.Has("Transfer-Encoding")) return -1;
  return static_cast<std::int64_t>(request.body.size());
}

OrErrors<std::string_view> getBodyContent(const HttpRequest& request) {
  if (request.body.size() > kMaxBodyBytes)
    return std::unexpected(BodyParseError("http: request body too large"));
  return std::string_view(request.body);
}

Result<json::Value> jdecoderBody(std::string_view bytes) {
  // The reader keeps every number as its literal text.
  return json::Parse(bytes);
}

OrErrors<json::Value> getContentAppJSON(const HttpRequest& request) {
  auto body = getBodyContent(request);
  if (!body) return std::unexpected(std::move(body).error());
  // One strict parse both validates the text (one value, nothing after it) and decodes it, so a
  // body that fails here is invalid JSON content.
  auto content = jdecoderBody(*body);
  if (!content) return std::unexpected(One(kInvalidJSONContent, {{"errMsg", content.error().Message()}}));
  return std::move(*content);
}

// Form encoding: pairs separated by "&" (empty pieces skipped), "+" a blank, a piece without "="
// an empty value.
Status ParseFormPairs(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    ZT_TRY(std::string key, platform::http::QueryUnescapeStrict(piece.substr(0, eq)));
    std::string value;
    if (eq != std::string_view::npos) {
      ZT_TRY(value, platform::http::QueryUnescapeStrict(piece.substr(eq + 1)));
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return {};
}

OrErrors<json::Value> getContentAppFormURLEncoded(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    auto body = getBodyContent(request);
    if (!body) return std::unexpected(std::move(body).error());
    if (auto st = ParseFormPairs(*body, pairs); !st)
      return std::unexpected(BodyParseError(st.error().Message()));
  }
  // The URL query counts as form pairs too, after those of the body.
  if (auto st = ParseFormPairs(request.raw_query, pairs); !st) {
    return std::unexpected(BodyParseError(st.error().Message()));
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> grouped;
  std::map<std::string, std::size_t, std::less<>> index;
  for (auto& [key, value] : pairs) {
    if (key.empty())
      return std::unexpected(BodyParseError("Form URL encoded body contained key-value pair with no key."));
    auto [it, fresh] = index.try_emplace(key, grouped.size());
    if (fresh) grouped.emplace_back(key, std::vector<std::string>{});
    grouped[it->second].second.push_back(std::move(value));
  }
  json::Value::Object object;
  for (auto& [key, values] : grouped) {
    if (values.size() == 1) {
      object.emplace_back(std::move(key), json::Value(std::move(values.front())));
      continue;
    }
    json::Value::Array array;
    for (auto& v : values)
      array.emplace_back(std::move(v));
    object.emplace_back(std::move(key), json::Value(std::move(array)));
  }
  return json::Value(std::move(object));
}

OrErrors<json::Value> getContentAsPerContentType(std::string_view content_type, const HttpRequest& request) {
  if (content_type == kAppJSON) return getContentAppJSON(request);
  if (content_type == kAppFormURLEncoded) return getContentAppFormURLEncoded(request);
  return std::unexpected(Errors{l10n::NewRuntimeErrorNoParam(std::string(kUnsupportedMediaType))});
}

std::string ContentType(const HttpRequest& request) {
  return request.headers.GetOr("Content-Type", "");
}

// The structure type a binding denotes: a structure type or a reference to one.
std::shared_ptr<const bindings::StructType> StructOf(const BindingTypePtr& binding) {
  if (auto st = bindings::As<bindings::StructType>(binding)) return st;
  if (auto ref = bindings::As<bindings::ReferenceType>(binding))
    return bindings::As<bindings::StructType>(ref->Resolve());
  return nullptr;
}

std::string TypeNameOf(const BindingTypePtr& binding) {
  return binding ? binding->TypeName() : "<nil>";
}

OrErrors<DataValuePtr> Generic(const json::Value& content, const Decoder& decoder) {
  auto v = decoder.Decode(content);
  if (!v) return std::unexpected(Errors{std::move(v).error()});
  return std::move(*v);
}

// The text a set element is compared by: a text as itself, a number as its digits, a boolean as
// true or false.
std::string DefaultText(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kString:
      return *v.GetString();
    case json::Value::Kind::kNumber:
      return v.GetNumber()->Text();
    case json::Value::Kind::kBool:
      return *v.GetBool() ? "true" : "false";
    case json::Value::Kind::kNull:
      return "<nil>";
    default:
      return json::Encode(v);
  }
}

// JSON literals in form texts: blanks around allowed, null reads as the zero value.
OrErrors<DataValuePtr> requestBodyToDataValue(const json::Value& content, const BindingTypePtr& binding,
                                              const Decoder& decoder, std::string_view content_type);

OrErrors<DataValuePtr> ListOf(const json::Value::Array& array, const BindingTypePtr& element,
                              const Decoder& decoder, std::string_view content_type) {
  auto list = data::NewListValue();
  for (const auto& item : array) {
    auto v = requestBodyToDataValue(item, element, decoder, content_type);
    if (!v) return v;
    list->Add(std::move(*v));
  }
  return DataValuePtr(list);
}

OrErrors<DataValuePtr> requestBodyToDataValue(const json::Value& content, const BindingTypePtr& binding,
                                              const Decoder& decoder, std::string_view content_type) {
  const bool form = content_type == kAppFormURLEncoded;
  switch (binding->Kind()) {
    case BindingKind::kInteger:
      if (!form)
        return content.IsNumber() ? Generic(content, decoder)
                                  : std::unexpected(Unexpected("INTEGER", content));
      if (const std::string* text = content.GetString()) {
        auto i = json::UnmarshalInt64(*text);
        if (!i) {
          return std::unexpected(
              One(kInvalidType,
                  {{"paramName", "INTEGER"}, {"expectedType", "Int"}, {"errMsg", i.error().Message()}}));
        }
        return DataValuePtr(data::NewIntegerValue(*i));
      }
      if (const json::Number* n = content.GetNumber()) {
        const std::string& digits = n->Text();
        std::int64_t i = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          return std::unexpected(Unexpected("INTEGER", content));
        }
        return DataValuePtr(data::NewIntegerValue(i));
      }
      return Generic(content, decoder);
    case BindingKind::kDouble:
      if (!form)
        return content.IsNumber() ? Generic(content, decoder) : std::unexpected(Unexpected("FLOAT", content));
      if (const std::string* text = content.GetString()) {
        auto d = json::UnmarshalDouble(*text);
        if (!d) return std::unexpected(Unexpected("FLOAT", content));
        return DataValuePtr(data::NewDoubleValue(*d));
      }
      if (const json::Number* n = content.GetNumber()) {
        auto d = n->Double();
        if (!d) return std::unexpected(Unexpected("FLOAT", content));
        return DataValuePtr(data::NewDoubleValue(*d));
      }
      return Generic(content, decoder);
    case BindingKind::kBoolean:
      if (!form)
        return content.IsBool() ? Generic(content, decoder) : std::unexpected(Unexpected("BOOLEAN", content));
      if (const std::string* text = content.GetString()) {
        auto b = json::UnmarshalBool(platform::strings::ToLower(*text));
        if (!b) {
          return std::unexpected(
              One(kInvalidType,
                  {{"paramName", "BOOLEAN"}, {"expectedType", "Bool"}, {"errMsg", b.error().Message()}}));
        }
        return DataValuePtr(data::NewBooleanValue(*b));
      }
      if (auto b = content.GetBool()) return DataValuePtr(data::NewBooleanValue(*b));
      return Generic(content, decoder);
    case BindingKind::kSecret:
      if (const std::string* text = content.GetString()) return DataValuePtr(data::NewSecretValue(*text));
      return std::unexpected(Unexpected("SECRET", content));
    case BindingKind::kBlob:
      if (const std::string* text = content.GetString()) {
        auto bytes = platform::encoding::Base64Decode(*text);
        if (!bytes) return std::unexpected(Errors{std::move(bytes).error()});
        return DataValuePtr(data::NewBlobValue(std::move(*bytes)));
      }
      return std::unexpected(Unexpected("BLOB", content));
    case BindingKind::kOptional: {
      if (content.IsNull()) return DataValuePtr(data::NewOptionalValue(nullptr));
      auto v = requestBodyToDataValue(content, bindings::As<bindings::OptionalType>(binding)->ElementType(),
                                      decoder, content_type);
      if (!v) return v;
      return DataValuePtr(data::NewOptionalValue(std::move(*v)));
    }
    case BindingKind::kList:
      if (const auto* array = content.GetArray()) {
        return ListOf(*array, bindings::As<bindings::ListType>(binding)->ElementType(), decoder,
                      content_type);
      }
      return std::unexpected(Unexpected("LIST", content));
    case BindingKind::kSet:
      if (const auto* array = content.GetArray()) {
        std::set<std::string, std::less<>> seen;
        for (const auto& item : *array) {
          if (!seen.insert(DefaultText(item)).second) {
            return std::unexpected(One(kInvalidArgument, {{"msg", "Invalid SET value passed"}}));
          }
        }
        return ListOf(*array, bindings::As<bindings::SetType>(binding)->ElementType(), decoder, content_type);
      }
      return std::unexpected(Unexpected("SET", content));
    case BindingKind::kMap: {
      const auto* object = content.GetObject();
      if (object == nullptr)
        return std::unexpected(One(kInvalidValue, {{"errMsg", "Invalid MAP key/value was provided"}}));
      const BindingTypePtr& value_type = bindings::As<bindings::MapType>(binding)->ValueType();
      auto out = data::NewStructValue("");
      for (const auto& [key, item] : *object) {
        if (item.IsNull() && value_type->Kind() != BindingKind::kOptional) {
          return std::unexpected(One(kInvalidValue, {{"errMsg", "Invalid Map value was provided"}}));
        }
        auto v = requestBodyToDataValue(item, value_type, decoder, content_type);
        if (!v) return v;
        out->SetField(key, std::move(*v));
      }
      return DataValuePtr(out);
    }
    case BindingKind::kReference: {
      BindingTypePtr target = bindings::As<bindings::ReferenceType>(binding)->Resolve();
      if (target == nullptr) return std::unexpected(Unexpected("STRUCTURE", content));
      return requestBodyToDataValue(content, target, decoder, content_type);
    }
    case BindingKind::kStruct: {
      const auto* object = content.GetObject();
      if (object == nullptr) return std::unexpected(Unexpected("STRUCTURE", content));
      auto type = bindings::As<bindings::StructType>(binding);
      auto out = data::NewStructValue(type->Name());
      for (const auto& [name, field_type] : type->Fields()) {
        const json::Value* item = content.Find(name);
        if (item == nullptr) continue;
        auto v = requestBodyToDataValue(*item, field_type, decoder, content_type);
        if (!v) return v;
        out->SetField(name, std::move(*v));
      }
      return DataValuePtr(out);
    }
    case BindingKind::kOpaque:
      if (content.IsNull())
        return std::unexpected(One(kInvalidValue, {{"errMsg", "Invalid value was provided"}}));
      return Generic(content, decoder);
    default:
      return Generic(content, decoder);
  }
}

OrErrors<DataValuePtr> convertRequestBodyToDataValue(const HttpRequest& request, std::string_view name,
                                                     const BindingTypePtr& binding) {
  if (DeclaredContentLength(request) == 0 && binding->Kind() == BindingKind::kOptional) {
    return DataValuePtr(data::NewOptionalValue(nullptr));
  }
  const std::string content_type = ContentType(request);
  auto content = getContentAsPerContentType(content_type, request);
  if (!content) return std::unexpected(std::move(content).error());
  Decoder decoder = data::serializers::cleanjson::NewJsonToDataValueDecoder();
  // A body object may carry the parameter bare or wrap it under the parameter's own name.
  if (binding->Kind() == BindingKind::kReference && content->IsObject()) {
    if (const json::Value* wrapped = content->Find(name)) {
      return requestBodyToDataValue(*wrapped, binding, decoder, content_type);
    }
  }
  return requestBodyToDataValue(*content, binding, decoder, content_type);
}

bool resolveToCheckIfOptional(const BindingTypePtr& binding, std::span<const std::string> remaining) {
  if (binding == nullptr) return false;
  if (binding->Kind() == BindingKind::kOptional) return true;
  if (auto st = StructOf(binding); st != nullptr && remaining.size() > 1) {
    return resolveToCheckIfOptional(st->Field(remaining.front()), remaining.subspan(1));
  }
  return false;
}

std::vector<std::string> SplitPath(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    parts.emplace_back(
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

BindingTypePtr FindType(const BindingTypeMap& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}

void createNewNestedParam(data::StructValue& parent, std::span<const std::string> names,
                          data::DataValuePtr value, const BindingTypePtr& binding);

void parseExistingNestedParam(const DataValuePtr& existing, std::span<const std::string> names,
                              data::DataValuePtr value, const BindingTypePtr& binding) {
  if (auto st = data::As<data::StructValue>(existing)) {
    auto type = StructOf(binding);
    if (type == nullptr) {
      if (auto opt = bindings::As<bindings::OptionalType>(binding)) {
        type = StructOf(opt->ElementType());
        if (type == nullptr) {
          log::Debugf("This case should never be reached, Optional's element binding was not handled %s : ",
                      TypeNameOf(opt->ElementType()));
          return;
        }
      } else {
        log::Debugf("This case should never be reached, SubField type case was not handled %s : ",
                    TypeNameOf(binding));
        return;
      }
    }
    ConvertToDataValueIfNested(*st, names.subspan(1), std::move(value), type->Field(names[1]));
    return;
  }
  if (auto opt = data::As<data::OptionalValue>(existing); opt != nullptr && opt->IsSet()) {
    parseExistingNestedParam(opt->Value(), names, std::move(value), binding);
  }
}

void createNewNestedParam(data::StructValue& parent, std::span<const std::string> names,
                          data::DataValuePtr value, const BindingTypePtr& binding) {
  auto fill = [&](const bindings::StructType& type) {
    auto created = data::NewStructValue(type.Name());
    ConvertToDataValueIfNested(*created, names.subspan(1), std::move(value), type.Field(names[1]));
    return created;
  };
  if (auto type = StructOf(binding)) {
    parent.SetField(names.front(), fill(*type));
    return;
  }
  if (auto opt = bindings::As<bindings::OptionalType>(binding)) {
    if (auto type = StructOf(opt->ElementType())) {
      parent.SetField(names.front(), data::NewOptionalValue(fill(*type)));
      return;
    }
    log::Debugf("This case should never be reached, Optional's element binding was not handled %s : ",
                TypeNameOf(opt->ElementType()));
    parent.SetField(names.front(), data::NewOptionalValue(nullptr));
    return;
  }
  log::Debugf("Unhandled case of sub structure binding %s : ", TypeNameOf(binding));
  parent.SetField(names.front(), data::NewStructValue(""));
}

}  // namespace

void ConvertToDataValueIfNested(data::StructValue& parent, std::span<const std::string> names,
                                data::DataValuePtr value, const bindings::BindingTypePtr& binding) {
  if (value == nullptr || names.empty()) return;
  if (names.size() == 1) {
    parent.SetField(names.front(), std::move(value));
    return;
  }
  auto existing = parent.Fields().find(names.front());
  if (existing != parent.Fields().end()) {
    parseExistingNestedParam(existing->second, names, std::move(value), binding);
    return;
  }
  createNewNestedParam(parent, names, std::move(value), binding);
}

Errors ParseBodyParams(const HttpRequest& request, std::string_view body_param_name,
                       const OperationRestMetadata& metadata, data::StructValue& input) {
  // The whole body has been read with the request, so a body is always present here.
  std::vector<std::string> names = SplitPath(body_param_name);
  BindingTypePtr binding = FindType(metadata.ParamsTypeMap(), body_param_name);
  if (binding == nullptr) return One(kNameTypeMapNotFound, {{"paramName", std::string(body_param_name)}});
  if (names.size() == 1) {
    auto v = convertRequestBodyToDataValue(request, body_param_name, binding);
    if (!v) return std::move(v).error();
    if (*v != nullptr) input.SetField(names.front(), std::move(*v));
    return {};
  }
  BindingTypePtr first = FindType(metadata.Fields(), names.front());
  if (DeclaredContentLength(request) == 0 && resolveToCheckIfOptional(first, std::span(names).subspan(1)))
    return {};
  auto v = convertRequestBodyToDataValue(request, body_param_name, binding);
  if (!v) return std::move(v).error();
  ConvertToDataValueIfNested(input, names, std::move(*v), first);
  return {};
}

Errors ParseBodyFieldParams(const HttpRequest& request, const OperationRestMetadata& metadata,
                            data::StructValue& input) {
  const StringMap& body_fields = metadata.BodyFieldsMap();
  if (body_fields.empty() || DeclaredContentLength(request) == 0) return {};
  const std::string content_type = ContentType(request);
  auto content = getContentAsPerContentType(content_type, request);
  if (!content) return std::move(content).error();
  if (content->IsNull()) {
    bool all_optional =
        std::all_of(metadata.Fields().begin(), metadata.Fields().end(), [](const auto& field) {
          return field.second != nullptr && field.second->Kind() == BindingKind::kOptional;
        });
    if (all_optional) return {};
    return {l10n::NewRuntimeErrorNoParam(std::string(kBodyFieldParseInvalid))};
  }
  const auto* object = content->GetObject();
  if (object == nullptr) return {l10n::NewRuntimeErrorNoParam(std::string(kBodyFieldParseInvalid))};
  Decoder decoder = data::serializers::cleanjson::NewJsonToDataValueDecoder();
  for (const auto& [key, item] : *object) {
    auto field = body_fields.find(key);
    if (field == body_fields.end()) {
      if (!item.IsNull()) return One(kUnsupportedProperty, {{"arg", key}});
      continue;
    }
    BindingTypePtr binding = FindType(metadata.Fields(), field->second);
    if (binding == nullptr) return One(kNameTypeMapNotFound, {{"paramName", field->second}});
    auto v = requestBodyToDataValue(item, binding, decoder, content_type);
    if (!v) return std::move(v).error();
    if (*v != nullptr) input.SetField(field->second, std::move(*v));
  }
  return {};
}

}  // namespace zt::rellumrt::protocol::server::rest
