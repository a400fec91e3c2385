// What the framework's REST server knows about one operation: its definition and binding types
// (OperationMetadata) and how it maps onto HTTP (OperationRestMetadata). Both are plain data,
// built once by the generated bindings and only read afterwards; copies share their maps, so a
// copy is cheap and any number of requests may read one record at the same time without locks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "rellumrt/bindings/binding_types.h"
#include "rellumrt/core/method.h"

namespace zt::rellumrt::protocol {

using MethodDefinitionPtr = std::shared_ptr<const core::MethodDefinition>;
using StructTypePtr = std::shared_ptr<const bindings::StructType>;
using BindingTypeMap = std::map<std::string, bindings::BindingTypePtr, std::less<>>;
using StringMap = std::map<std::string, std::string, std::less<>>;
// Error name -> HTTP status.
using StatusByError = std::map<std::string, int, std::less<>>;
// Error name -> (error field name -> header name).
using HeaderNamesByError = std::map<std::string, StringMap, std::less<>>;
// Path variable name or query key -> its texts, in order.
using ParamTexts = std::map<std::string, std::vector<std::string>, std::less<>>;

// The HTTP method of an operation without a REST mapping.
inline constexpr std::string_view kNoRestMapping = "null";
// The name of every operation's input structure.
inline constexpr std::string_view kOperationInputName = "operation-input";

// Name maps run from the input side to the wire side (field -> path variable, field or field
// path -> query key, field -> header name); only body_fields_map runs from body key to field. A
// field path is field names joined by "." leading from an input field to a nested field.
class OperationRestMetadata {
 public:
  // The fields in order; designated initializers name what the operation sets.
  struct Init {
    BindingTypeMap fields{};             // top-level input fields, as those of the input type
    StringMap field_name_map{};          // input field -> native field name
    BindingTypeMap params_type_map{};    // field, field path or path variable -> binding type
    StringMap path_params_name_map{};    // input field -> path variable name
    StringMap query_params_name_map{};   // input field or field path -> query key
    StringMap header_params_name_map{};  // input field -> header name
    StringMap dispatch_header_params{};
    StringMap body_fields_map{};           // body key -> input field
    std::string dispatch_param{};          // fixed query pairs joined by "&", e.g. "action=enable"
    std::string body_param_actual_name{};  // the field (or field path) that the whole body fills
    std::string http_method{};             // "GET", "POST", "PUT", "PATCH", "DELETE" or "null"
    std::string url_template{};            // "/clusters/{cluster}"
    std::string operation_consumes{};
    int success_code = 0;
    std::string response_body_name{};
    StatusByError error_code_map{};  // empty: the standard table applies
    StringMap result_headers_name_map{};
    HeaderNamesByError error_headers_name_map{};
  };

  OperationRestMetadata();
  explicit OperationRestMetadata(Init init);

  // Maps are returned as references to the shared, unchanging maps.
  const BindingTypeMap& Fields() const { return *fields_; }
  const StringMap& FieldNameMap() const { return *field_name_map_; }
  const BindingTypeMap& ParamsTypeMap() const { return *params_type_map_; }
  const StringMap& PathParamsNameMap() const { return *path_params_name_map_; }
  const StringMap& QueryParamsNameMap() const { return *query_params_name_map_; }
  const StringMap& HeaderParamsNameMap() const { return *header_params_name_map_; }
  const StringMap& DispatchHeaderParams() const { return *dispatch_header_params_; }
  const StringMap& BodyFieldsMap() const { return *body_fields_map_; }
  const std::string& DispatchParam() const { return dispatch_param_; }
  const std::string& BodyParamActualName() const { return body_param_actual_name_; }
  const std::string& HttpMethod() const { return http_method_; }
  const std::string& UrlTemplate() const { return url_template_; }
  const std::string& OperationConsumes() const { return operation_consumes_; }
  int SuccessCode() const { return success_code_; }
  const std::string& ResponseBodyName() const { return response_body_name_; }
  const StatusByError& ErrorCodeMap() const { return *error_code_map_; }
  const StringMap& ResultHeadersNameMap() const { return *result_headers_name_map_; }
  const HeaderNamesByError& ErrorHeadersNameMap() const { return *error_headers_name_map_; }

  // The keys of path_params_name_map, query_params_name_map, header_params_name_map,
  // dispatch_header_params and body_fields_map.
  std::vector<std::string> PathVariableFieldNames() const;
  std::vector<std::string> QueryParamFieldNames() const;
  std::vector<std::string> HeaderFieldNames() const;
  std::vector<std::string> DispatchHeaderNames() const;
  std::vector<std::string> BodyFieldsNames() const;

  // The URL path and query of one call: each path variable's texts joined without separator,
  // escaped as a path segment, replace the first "{name}" of the template; the query is the
  // dispatch text as it is, then "key=value" for each text of each query key (both escaped as
  // query components), joined by "&" and appended after "?" (or "&" when the URL has a "?").
  std::string GetUrlPath(const ParamTexts& path_variables, const ParamTexts& query,
                         std::string_view dispatch) const;

 private:
  std::shared_ptr<const BindingTypeMap> fields_;
  std::shared_ptr<const StringMap> field_name_map_;
  std::shared_ptr<const BindingTypeMap> params_type_map_;
  std::shared_ptr<const StringMap> path_params_name_map_;
  std::shared_ptr<const StringMap> query_params_name_map_;
  std::shared_ptr<const StringMap> header_params_name_map_;
  std::shared_ptr<const StringMap> dispatch_header_params_;
  std::shared_ptr<const StringMap> body_fields_map_;
  std::string dispatch_param_;
  std::string body_param_actual_name_;
  std::string http_method_;
  std::string url_template_;
  std::string operation_consumes_;
  int success_code_ = 0;
  std::string response_body_name_;
  std::shared_ptr<const StatusByError> error_code_map_;
  std::shared_ptr<const StringMap> result_headers_name_map_;
  std::shared_ptr<const HeaderNamesByError> error_headers_name_map_;
};

class OperationMetadata {
 public:
  struct Init {
    MethodDefinitionPtr method_definition{};
    StructTypePtr input_type{};              // named "operation-input", one field per parameter
    bindings::BindingTypePtr output_type{};  // VoidType without result; string for the task form
    BindingTypeMap error_binding_map{};      // standard error name -> its binding type
    OperationRestMetadata rest_metadata{};
  };

  OperationMetadata();
  explicit OperationMetadata(Init init);

  const MethodDefinitionPtr& MethodDefinition() const { return method_definition_; }
  const StructTypePtr& InputType() const { return input_type_; }
  const bindings::BindingTypePtr& OutputType() const { return output_type_; }
  const BindingTypeMap& ErrorBindingMap() const { return *error_binding_map_; }
  // A copy; it shares the maps of this record.
  OperationRestMetadata RestMetadata() const { return rest_metadata_; }

 private:
  MethodDefinitionPtr method_definition_;
  StructTypePtr input_type_;
  bindings::BindingTypePtr output_type_;
  std::shared_ptr<const BindingTypeMap> error_binding_map_;
  OperationRestMetadata rest_metadata_;
};

// The status each declared error gets in every generated operation's error code map; timed_out
// and unable_to_allocate_resource differ from the standard table (500 here), and an operation's
// own map takes precedence over the standard one.
const StatusByError& DeclaredErrorCodeMap();

}  // namespace zt::rellumrt::protocol
