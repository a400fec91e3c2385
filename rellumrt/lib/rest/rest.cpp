#include "rellumrt/lib/rest/rest.h"

#include <algorithm>
#include <cstddef>

namespace zt::rellumrt::lib::rest {

namespace {

constexpr std::string_view kPrefix = "example.brannix.rellum.std.errors.";

std::string Std(std::string_view name) {
  std::string out(kPrefix);
  out.append(name);
  return out;
}

// Parallel arrays: kHttpStatuses[i] maps to kHttpErrorNames[i].
constexpr std::array<int, 37> kHttpStatuses = {
    400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418,
    422, 423, 424, 426, 428, 429, 431, 500, 501, 503, 504, 505, 506, 507, 508, 509, 510, 511};
constexpr std::array<std::string_view, 37> kHttpErrorNames = {
    "invalid_request",              // 400
    "unauthenticated",              // 401
    "unauthorized",                 // 402
    "unauthorized",                 // 403
    "not_found",                    // 404
    "invalid_request",              // 405
    "invalid_request",              // 406
    "unauthenticated",              // 407
    "timed_out",                    // 408
    "concurrent_change",            // 409
    "not_found",                    // 410
    "invalid_request",              // 411
    "invalid_request",              // 412
    "invalid_request",              // 413
    "invalid_request",              // 414
    "invalid_request",              // 415
    "resource_inaccessible",        // 416
    "invalid_request",              // 417
    "error",                        // 418
    "invalid_request",              // 422
    "resource_busy",                // 423
    "invalid_request",              // 424
    "invalid_request",              // 426
    "concurrent_change",            // 428
    "service_unavailable",          // 429
    "invalid_request",              // 431
    "internal_server_error",        // 500
    "error",                        // 501
    "service_unavailable",          // 503
    "timed_out",                    // 504
    "invalid_request",              // 505
    "internal_server_error",        // 506
    "unable_to_allocate_resource",  // 507
    "internal_server_error",        // 508
    "unable_to_allocate_resource",  // 509
    "invalid_request",              // 510
    "unauthenticated",              // 511
};

}  // namespace

const std::map<std::string, int, std::less<>>& RELLUM_TO_HTTP_ERROR_MAP() {
  static const std::map<std::string, int, std::less<>> table = {
      {Std("already_exists"), 400},
      {Std("already_in_desired_state"), 400},
      {Std("feature_in_use"), 400},
      {Std("internal_server_error"), 500},
      {Std("invalid_argument"), 400},
      {Std("invalid_element_configuration"), 400},
      {Std("invalid_element_type"), 400},
      {Std("invalid_request"), 400},
      {Std("not_found"), 404},
      {Std("not_allowed_in_current_state"), 400},
      {Std("operation_not_found"), 404},
      {Std("resource_busy"), 400},
      {Std("resource_in_use"), 400},
      {Std("resource_inaccessible"), 400},
      {Std("concurrent_change"), 409},
      {Std("service_unavailable"), 503},
      {Std("timed_out"), 504},
      {Std("unable_to_allocate_resource"), 400},
      {Std("unauthenticated"), 401},
      {Std("unauthorized"), 403},
      {Std("unsupported"), 400},
  };
  return table;
}

const std::map<int, std::string>& HTTP_TO_RELLUM_ERROR_MAP() {
  static const std::map<int, std::string> table = [] {
    std::map<int, std::string> t;
    for (std::size_t i = 0; i < kHttpStatuses.size(); ++i)
      t[kHttpStatuses[i]] = Std(kHttpErrorNames[i]);
    return t;
  }();
  return table;
}

std::optional<int> HttpStatusOfError(std::string_view error_name) {
  const auto& table = RELLUM_TO_HTTP_ERROR_MAP();
  auto it = table.find(error_name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ErrorOfHttpStatus(int status) {
  const auto& table = HTTP_TO_RELLUM_ERROR_MAP();
  auto it = table.find(status);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

bool IsSuccessfulStatusCode(int status) {
  return std::find(SUCCESSFUL_STATUS_CODES.begin(), SUCCESSFUL_STATUS_CODES.end(), status) !=
         SUCCESSFUL_STATUS_CODES.end();
}

}  // namespace zt::rellumrt::lib::rest
