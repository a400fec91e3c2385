#include "rellumrt/protocol/server/rest/response.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/encoding/base64.h"
#include "platform/http/common/headers.h"
#include "platform/http/server/server.h"
#include "rellumrt/data/serializers/cleanjson/encoder.h"
#include "rellumrt/lib/rest/rest.h"

namespace zt::rellumrt::protocol::server::rest {
namespace {

using platform::http::Headers;

constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kJSONMediaType = "application/json";
constexpr std::string_view kInternalServerErrorText = "Internal Server Error";

Errors One(Error err) {
  return Errors{std::move(err)};
}

Errors UnsupportedType(std::string_view data_type, std::string_view header_name) {
  return One(
      l10n::NewRuntimeError("rellum.protocol.server.rest.response.unsupport_type",
                            {{"dataType", std::string(data_type)}, {"fieldName", std::string(header_name)}}));
}

// The value's text is left out of the error on purpose: it may be a secret.
Errors InvalidHeaderText(std::string_view header_name) {
  return One(l10n::NewRuntimeError(
      "rellum.protocol.server.rest.response.result_failed",
      {{"errMsg", "invalid character in response header '" + std::string(header_name) + "'"}}));
}

// Shortest digits that read back as the same double, in plain decimal notation.
std::string DoubleHeaderText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];  // 5e-324 in fixed notation needs about 330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);  // not reached: the buffer fits every double
  return std::string(buf, end);
}

Status AddText(std::string_view header_name, std::string text, Headers& headers) {
  if (!platform::http::ValidHeaderValue(text))
    return platform::errors::Fail(InvalidHeaderText(header_name).front());
  headers.Add(CanonicalHeaderName(header_name), std::move(text));
  return {};
}

Errors ConvertScalar(std::string_view header_name, const data::DataValuePtr& value, Headers& headers,
                     bool in_list) {
  if (!platform::http::ValidHeaderName(header_name)) return InvalidHeaderText(header_name);
  Status st;
  switch (value->Type()) {
    case data::DataType::kInteger:
      st = AddText(header_name, std::to_string(std::static_pointer_cast<data::IntegerValue>(value)->Value()),
                   headers);
      break;
    case data::DataType::kDouble:
      st = AddText(header_name, DoubleHeaderText(std::static_pointer_cast<data::DoubleValue>(value)->Value()),
                   headers);
      break;
    case data::DataType::kBoolean:
      st = AddText(header_name,
                   std::static_pointer_cast<data::BooleanValue>(value)->Value() ? "true" : "false", headers);
      break;
    case data::DataType::kString:
      st = AddText(header_name, std::static_pointer_cast<data::StringValue>(value)->Value(), headers);
      break;
    case data::DataType::kSecret:
      st = AddText(header_name, std::static_pointer_cast<data::SecretValue>(value)->Value(), headers);
      break;
    case data::DataType::kBlob:
      st =
          AddText(header_name,
                  platform::encoding::Base64Encode(std::static_pointer_cast<data::BlobValue>(value)->Value()),
                  headers);
      break;
    case data::DataType::kOptional: {
      if (in_list) return UnsupportedType("LIST<OPTIONAL>", header_name);
      auto opt = std::static_pointer_cast<data::OptionalValue>(value);
      if (!opt->IsSet()) return {};
      return ConvertScalar(header_name, opt->Value(), headers, false);
    }
    case data::DataType::kList: {
      auto list = std::static_pointer_cast<data::ListValue>(value);
      for (const auto& element : list->List()) {
        if (element == nullptr) return UnsupportedType("nil", header_name);
        if (Errors errs = ConvertScalar(header_name, element, headers, true); !errs.empty()) return errs;
      }
      return {};
    }
    default:
      return UnsupportedType(data::String(value->Type()), header_name);
  }
  if (!st) return One(st.error());
  return {};
}

// The value as kind T when it really is one (a value claiming a type is not trusted to be of the
// matching class).
template <class T>
std::shared_ptr<T> Exactly(const data::DataValuePtr& v) {
  if (v == nullptr || v->Type() != T::kType) return nullptr;
  return std::dynamic_pointer_cast<T>(v);
}

// The output of a successful result, or the error value of a failed one. An absent result reads
// as a success without output.
data::DataValuePtr ResultValue(const core::MethodResultPtr& result) {
  if (result == nullptr) return nullptr;
  if (result->IsSuccess()) return result->Output();
  return result->Error();
}

// A copy of the structure or error (same name and kind) without the named top-level fields.
template <class T>
std::shared_ptr<T> WithoutFields(const std::shared_ptr<T>& value, const auto& names) {
  auto fields = std::make_shared<data::FieldMap>();
  for (const auto& [name, field] : value->Fields()) {
    if (!names.contains(name)) fields->emplace(name, field);
  }
  return std::make_shared<T>(value->Name(), std::move(fields));
}

template <class T>
ResponseBody BodyOf(const std::shared_ptr<T>& value, const OperationRestMetadata& metadata) {
  const std::string& body_name = metadata.ResponseBodyName();
  if (!body_name.empty()) {
    auto it = value->Fields().find(body_name);
    if (it != value->Fields().end()) return getResponseBody(it->second);
  }
  return getResponseBody(value);
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  return platform::http::CanonicalHeaderKey(name);
}

Errors convertDVToHeaderValue(std::string_view header_name, const data::DataValuePtr& value,
                              Headers& headers) {
  if (value == nullptr) return UnsupportedType("nil", header_name);
  return ConvertScalar(header_name, value, headers, false);
}

Errors setResponseHeader(const data::DataValuePtr& value, const StringMap& field_to_header,
                         Headers& headers) {
  if (field_to_header.empty()) return {};
  data::StructValuePtr structure;
  if (value != nullptr && value->Type() == data::DataType::kError) {
    structure = Exactly<data::ErrorValue>(value);
    if (structure == nullptr) {
      return One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.error_not_structure"));
    }
  } else {
    structure = Exactly<data::StructValue>(value);
    if (structure == nullptr) {
      return One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.not_structure"));
    }
  }
  for (const auto& [name, field] : structure->Fields()) {
    auto mapped = field_to_header.find(name);
    if (mapped == field_to_header.end()) continue;
    Errors errs = field != nullptr && field->Type() == data::DataType::kStructure
                      ? setResponseHeader(field, field_to_header, headers)
                      : convertDVToHeaderValue(mapped->second, field, headers);
    if (!errs.empty()) return errs;
  }
  return {};
}

Errors SetResponseHeader(const core::MethodResultPtr& result, const StringMap& result_headers,
                         const HeaderNamesByError& error_headers, Headers& headers) {
  Errors errs;
  if (result == nullptr || result->IsSuccess()) {
    errs = setResponseHeader(result ? result->Output() : nullptr, result_headers, headers);
  } else {
    data::ErrorValuePtr error = result->Error();
    auto entry = error ? error_headers.find(error->Name()) : error_headers.end();
    if (entry != error_headers.end()) errs = setResponseHeader(error, entry->second, headers);
  }
  std::string joined;
  for (const std::string& v : headers.GetAll(kContentType)) {
    if (!joined.empty()) joined += ',';
    joined += v;
  }
  if (joined.find(kJSONMediaType) == std::string::npos) {
    headers.Add(std::string(kContentType), std::string(kJSONMediaType));
  }
  return errs;
}

ResponseStatus CreateResponseStatus(const core::MethodResultPtr& result,
                                    const OperationRestMetadata& metadata) {
  ResponseStatus status;
  if (result == nullptr || result->IsSuccess()) {
    status.code = lib::rest::IsSuccessfulStatusCode(metadata.SuccessCode()) ? metadata.SuccessCode() : 200;
    std::string_view text = platform::http::server::StatusText(status.code);
    status.text = text.empty() ? "OK" : std::string(text);
    return status;
  }
  data::ErrorValuePtr error = result->Error();
  const std::string name = error ? error->Name() : std::string();
  const StatusByError& own = metadata.ErrorCodeMap();
  std::optional<int> code;
  if (own.empty()) {
    code = lib::rest::HttpStatusOfError(name);
    if (code) {
      std::string_view text = platform::http::server::StatusText(*code);
      status.text = text.empty() ? std::string(kInternalServerErrorText) : std::string(text);
    }
  } else if (auto it = own.find(name); it != own.end()) {
    code = it->second;
    status.text = *code >= 500 ? std::string(kInternalServerErrorText) : name;
  }
  if (!code) {
    status.code = 500;
    status.text = kInternalServerErrorText;
    status.errors =
        One(l10n::NewRuntimeError("rellum.protocol.server.rest.error.not_supported", {{"errorName", name}}));
    return status;
  }
  status.code = *code;
  return status;
}

ResponseBody getResponseBody(const data::DataValuePtr& value) {
  Result<std::string> text = data::serializers::cleanjson::NewDataValueToJsonEncoder().Encode(value);
  if (!text)
    return {"", One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.body_parse_error"))};
  return {std::move(*text), {}};
}

ResponseBody getResponseBodyFromStructValue(const data::StructValuePtr& value,
                                            const OperationRestMetadata& metadata) {
  const StringMap& header_fields = metadata.ResultHeadersNameMap();
  if (header_fields.empty()) return BodyOf(value, metadata);
  return BodyOf(WithoutFields(value, header_fields), metadata);
}

ResponseBody getResponseBodyFromErrorValue(const data::ErrorValuePtr& value,
                                           const OperationRestMetadata& metadata) {
  const HeaderNamesByError& header_fields = metadata.ErrorHeadersNameMap();
  if (header_fields.empty()) return BodyOf(value, metadata);
  auto entry = header_fields.find(value->Name());
  if (entry == header_fields.end()) return BodyOf(value, metadata);
  return BodyOf(WithoutFields(value, entry->second), metadata);
}

ResponseBody CreateResponseBody(const core::MethodResultPtr& result, const OperationRestMetadata& metadata) {
  data::DataValuePtr value = ResultValue(result);
  if (value == nullptr) {
    return {"", One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.invalid"))};
  }
  switch (value->Type()) {
    case data::DataType::kVoid:
      return {"null", {}};
    case data::DataType::kError: {
      auto error = Exactly<data::ErrorValue>(value);
      if (error == nullptr) {
        return {"", One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.not_error"))};
      }
      return getResponseBodyFromErrorValue(error, metadata);
    }
    case data::DataType::kStructure: {
      auto structure = Exactly<data::StructValue>(value);
      if (structure == nullptr) {
        return {"", One(l10n::NewRuntimeErrorNoParam("rellum.protocol.server.rest.response.not_structure"))};
      }
      return getResponseBodyFromStructValue(structure, metadata);
    }
    default:
      return getResponseBody(value);
  }
}

}  // namespace zt::rellumrt::protocol::server::rest
