#include "rellumrt/protocol/operation_metadata.h"

#include <fmt/format.h>

#include <utility>

#include "platform/http/common/escape.h"

namespace zt::rellumrt::protocol {

namespace errors = ::zt::platform::errors;

namespace {

template <class M>
std::shared_ptr<const M> Share(M&& m) {
  return std::make_shared<const M>(std::forward<M>(m));
}

template <class M>
std::vector<std::string> Keys(const M& m) {
  std::vector<std::string> out;
  out.reserve(m.size());
  for (const auto& [k, v] : m)
    out.push_back(k);
  return out;
}

bool Unescaped(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// One URL path segment: letters, digits, "-_.~" and "$&+:=@" stay, every other byte is %XX.
std::string EscapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unescaped(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

OperationRestMetadata::OperationRestMetadata() : OperationRestMetadata(Init{}) {}

OperationRestMetadata::OperationRestMetadata(Init init)
    : fields_(Share(std::move(init.fields))),
      field_name_map_(Share(std::move(init.field_name_map))),
      params_type_map_(Share(std::move(init.params_type_map))),
      path_params_name_map_(Share(std::move(init.path_params_name_map))),
      query_params_name_map_(Share(std::move(init.query_params_name_map))),
      header_params_name_map_(Share(std::move(init.header_params_name_map))),
      dispatch_header_params_(Share(std::move(init.dispatch_header_params))),
      body_fields_map_(Share(std::move(init.body_fields_map))),
      dispatch_param_(std::move(init.dispatch_param)),
      body_param_actual_name_(std::move(init.body_param_actual_name)),
      http_method_(std::move(init.http_method)),
      url_template_(std::move(init.url_template)),
      operation_consumes_(std::move(init.operation_consumes)),
      success_code_(init.success_code),
      response_body_name_(std::move(init.response_body_name)),
      error_code_map_(Share(std::move(init.error_code_map))),
      result_headers_name_map_(Share(std::move(init.result_headers_name_map))),
      error_headers_name_map_(Share(std::move(init.error_headers_name_map))) {}

std::vector<std::string> OperationRestMetadata::PathVariableFieldNames() const {
  return Keys(*path_params_name_map_);
}
std::vector<std::string> OperationRestMetadata::QueryParamFieldNames() const {
  return Keys(*query_params_name_map_);
}
std::vector<std::string> OperationRestMetadata::HeaderFieldNames() const {
  return Keys(*header_params_name_map_);
}
std::vector<std::string> OperationRestMetadata::DispatchHeaderNames() const {
  return Keys(*dispatch_header_params_);
}
std::vector<std::string> OperationRestMetadata::BodyFieldsNames() const {
  return Keys(*body_fields_map_);
}

std::string OperationRestMetadata::GetUrlPath(const ParamTexts& path_variables, const ParamTexts& query,
                                              std::string_view dispatch) const {
  std::string url = url_template_;
  for (const auto& [name, texts] : path_variables) {
    std::string joined;
    for (const auto& t : texts)
      joined += t;
    const std::string placeholder = "{" + name + "}";
    size_t pos = url.find(placeholder);
    if (pos != std::string::npos) url.replace(pos, placeholder.size(), EscapePathSegment(joined));
  }

  std::string q;
  auto append = [&q](std::string_view piece) {
    if (!q.empty()) q.push_back('&');
    q.append(piece);
  };
  if (!dispatch.empty()) append(dispatch);
  for (const auto& [key, texts] : query) {
    const std::string escaped_key = platform::http::QueryEscape(key);
    for (const auto& t : texts)
      append(escaped_key + "=" + platform::http::QueryEscape(t));
  }
  if (q.empty()) return url;
  url.push_back(url.find('?') == std::string::npos ? '?' : '&');
  url += q;
  return url;
}

OperationMetadata::OperationMetadata() : OperationMetadata(Init{}) {}

OperationMetadata::OperationMetadata(Init init)
    : method_definition_(std::move(init.method_definition)),
      input_type_(std::move(init.input_type)),
      output_type_(std::move(init.output_type)),
      error_binding_map_(Share(std::move(init.error_binding_map))),
      rest_metadata_(std::move(init.rest_metadata)) {}

const StatusByError& DeclaredErrorCodeMap() {
  static const StatusByError table = [] {
    StatusByError t;
    auto put = [&t](std::string_view name, int status) {
      t[fmt::format("example.brannix.rellum.std.errors.{}", name)] = status;
    };
    put("error", 500);
    for (auto name :
         {"already_exists", "already_in_desired_state", "invalid_argument", "invalid_element_configuration",
          "not_allowed_in_current_state", "resource_in_use", "unsupported"}) {
      put(name, 400);
    }
    put("not_found", 404);
    put("unauthenticated", 401);
    put("unauthorized", 403);
    put("service_unavailable", 503);
    put("timed_out", 500);
    put("unable_to_allocate_resource", 500);
    return t;
  }();
  return table;
}

}  // namespace zt::rellumrt::protocol
