#include "rellumrt/bindings/std_errors.h"

#include "rellumrt/bindings/error_values.h"

namespace zt::rellumrt::bindings {

namespace {

struct StdError {
  const char* id;
  const char* error_type;
};

#define ZT_STD_ERROR_ID(suffix) "example.brannix.rellum.std.errors." suffix

// In build order.
constexpr StdError kStdErrors[] = {
    {ZT_STD_ERROR_ID("already_exists"), "ALREADY_EXISTS"},
    {ZT_STD_ERROR_ID("already_in_desired_state"), "ALREADY_IN_DESIRED_STATE"},
    {ZT_STD_ERROR_ID("canceled"), "CANCELED"},
    {ZT_STD_ERROR_ID("concurrent_change"), "CONCURRENT_CHANGE"},
    {ZT_STD_ERROR_ID("error"), "ERROR"},
    {ZT_STD_ERROR_ID("feature_in_use"), "FEATURE_IN_USE"},
    {ZT_STD_ERROR_ID("internal_server_error"), "INTERNAL_SERVER_ERROR"},
    {ZT_STD_ERROR_ID("invalid_argument"), "INVALID_ARGUMENT"},
    {ZT_STD_ERROR_ID("invalid_element_configuration"), "INVALID_ELEMENT_CONFIGURATION"},
    {ZT_STD_ERROR_ID("invalid_element_type"), "INVALID_ELEMENT_TYPE"},
    {ZT_STD_ERROR_ID("invalid_request"), "INVALID_REQUEST"},
    {ZT_STD_ERROR_ID("not_allowed_in_current_state"), "NOT_ALLOWED_IN_CURRENT_STATE"},
    {ZT_STD_ERROR_ID("not_found"), "NOT_FOUND"},
    {ZT_STD_ERROR_ID("operation_not_found"), "OPERATION_NOT_FOUND"},
    {ZT_STD_ERROR_ID("resource_busy"), "RESOURCE_BUSY"},
    {ZT_STD_ERROR_ID("resource_in_use"), "RESOURCE_IN_USE"},
    {ZT_STD_ERROR_ID("resource_inaccessible"), "RESOURCE_INACCESSIBLE"},
    {ZT_STD_ERROR_ID("service_unavailable"), "SERVICE_UNAVAILABLE"},
    {ZT_STD_ERROR_ID("timed_out"), "TIMED_OUT"},
    {ZT_STD_ERROR_ID("unable_to_allocate_resource"), "UNABLE_TO_ALLOCATE_RESOURCE"},
    {ZT_STD_ERROR_ID("unauthenticated"), "UNAUTHENTICATED"},
    {ZT_STD_ERROR_ID("unauthorized"), "UNAUTHORIZED"},
    {ZT_STD_ERROR_ID("unexpected_input"), "UNEXPECTED_INPUT"},
    {ZT_STD_ERROR_ID("unsupported"), "UNSUPPORTED"},
    {ZT_STD_ERROR_ID("unverified_peer"), "UNVERIFIED_PEER"},
};

#undef ZT_STD_ERROR_ID

}  // namespace

#define ZT_STD_ERROR_DEF(Name, index)                                                           \
  const data::ErrorDefinitionPtr& Name() {                                                      \
    static const data::ErrorDefinitionPtr def = CreateStdErrorDefinition(kStdErrors[index].id); \
    return def;                                                                                 \
  }

ZT_STD_ERROR_DEF(ALREADY_EXISTS_ERROR_DEF, 0)
ZT_STD_ERROR_DEF(ALREADY_IN_DESIRED_STATE_ERROR_DEF, 1)
ZT_STD_ERROR_DEF(CANCELED_ERROR_DEF, 2)
ZT_STD_ERROR_DEF(CONCURRENT_CHANGE_ERROR_DEF, 3)
ZT_STD_ERROR_DEF(STANDARD_ERROR_DEF, 4)
ZT_STD_ERROR_DEF(FEATURE_IN_USE_ERROR_DEF, 5)
ZT_STD_ERROR_DEF(INTERNAL_SERVER_ERROR_DEF, 6)
ZT_STD_ERROR_DEF(INVALID_ARGUMENT_ERROR_DEF, 7)
ZT_STD_ERROR_DEF(INVALID_ELEMENT_CONFIGURATION_ERROR_DEF, 8)
ZT_STD_ERROR_DEF(INVALID_ELEMENT_TYPE_ERROR_DEF, 9)
ZT_STD_ERROR_DEF(INVALID_REQUEST_ERROR_DEF, 10)
ZT_STD_ERROR_DEF(NOT_ALLOWED_IN_CURRENT_STATE_ERROR_DEF, 11)
ZT_STD_ERROR_DEF(NOT_FOUND_ERROR_DEF, 12)
ZT_STD_ERROR_DEF(OP_NOT_FOUND_ERROR_DEF, 13)
ZT_STD_ERROR_DEF(RESOURCE_BUSY_ERROR_DEF, 14)
ZT_STD_ERROR_DEF(RESOURCE_IN_USE_ERROR_DEF, 15)
ZT_STD_ERROR_DEF(RESOURCE_INACCESSIBLE_ERROR_DEF, 16)
ZT_STD_ERROR_DEF(SERVICE_UNAVAILABLE_ERROR_DEF, 17)
ZT_STD_ERROR_DEF(TIMEDOUT_ERROR_DEF, 18)
ZT_STD_ERROR_DEF(UNABLE_TO_ALLOCATE_RESOURCE_ERROR_DEF, 19)
ZT_STD_ERROR_DEF(UNAUTHENTICATED_ERROR_DEF, 20)
ZT_STD_ERROR_DEF(UNAUTHORIZED_ERROR_DEF, 21)
ZT_STD_ERROR_DEF(UNEXPECTED_INPUT_ERROR_DEF, 22)
ZT_STD_ERROR_DEF(UNSUPPORTED_ERROR_DEF, 23)
ZT_STD_ERROR_DEF(UNVERIFIED_PEER_ERROR_DEF, 24)

#undef ZT_STD_ERROR_DEF

const std::vector<data::ErrorDefinitionPtr>& StdErrorDefinitions() {
  static const std::vector<data::ErrorDefinitionPtr> defs = {
      ALREADY_EXISTS_ERROR_DEF(),
      ALREADY_IN_DESIRED_STATE_ERROR_DEF(),
      CANCELED_ERROR_DEF(),
      CONCURRENT_CHANGE_ERROR_DEF(),
      STANDARD_ERROR_DEF(),
      FEATURE_IN_USE_ERROR_DEF(),
      INTERNAL_SERVER_ERROR_DEF(),
      INVALID_ARGUMENT_ERROR_DEF(),
      INVALID_ELEMENT_CONFIGURATION_ERROR_DEF(),
      INVALID_ELEMENT_TYPE_ERROR_DEF(),
      INVALID_REQUEST_ERROR_DEF(),
      NOT_ALLOWED_IN_CURRENT_STATE_ERROR_DEF(),
      NOT_FOUND_ERROR_DEF(),
      OP_NOT_FOUND_ERROR_DEF(),
      RESOURCE_BUSY_ERROR_DEF(),
      RESOURCE_IN_USE_ERROR_DEF(),
      RESOURCE_INACCESSIBLE_ERROR_DEF(),
      SERVICE_UNAVAILABLE_ERROR_DEF(),
      TIMEDOUT_ERROR_DEF(),
      UNABLE_TO_ALLOCATE_RESOURCE_ERROR_DEF(),
      UNAUTHENTICATED_ERROR_DEF(),
      UNAUTHORIZED_ERROR_DEF(),
      UNEXPECTED_INPUT_ERROR_DEF(),
      UNSUPPORTED_ERROR_DEF(),
      UNVERIFIED_PEER_ERROR_DEF(),
  };
  return defs;
}

const std::map<std::string, data::ErrorDefinitionPtr, std::less<>>& ERROR_MAP() {
  static const std::map<std::string, data::ErrorDefinitionPtr, std::less<>> m = [] {
    std::map<std::string, data::ErrorDefinitionPtr, std::less<>> out;
    for (const data::ErrorDefinitionPtr& def : StdErrorDefinitions())
      out.emplace(def->Name(), def);
    return out;
  }();
  return m;
}

const std::map<std::string, std::string, std::less<>>& ERROR_TYPE_MAP() {
  static const std::map<std::string, std::string, std::less<>> m = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const StdError& e : kStdErrors)
      out.emplace(e.id, e.error_type);
    return out;
  }();
  return m;
}

}  // namespace zt::rellumrt::bindings
