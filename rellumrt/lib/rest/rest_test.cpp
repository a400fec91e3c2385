#include "rellumrt/lib/rest/rest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rellumrt/bindings/std_errors.h"

namespace zt::rellumrt::lib::rest {
namespace {

std::string Std(const std::string& name) {
  return "example.brannix.rellum.std.errors." + name;
}

TEST(RellumToHttpErrorMap, HoldsExactlyTheStandardStatuses) {
  const std::vector<std::pair<std::string, int>> want = {
      {"already_exists", 400},
      {"already_in_desired_state", 400},
      {"feature_in_use", 400},
      {"internal_server_error", 500},
      {"invalid_argument", 400},
      {"invalid_element_configuration", 400},
      {"invalid_element_type", 400},
      {"invalid_request", 400},
      {"not_found", 404},
      {"not_allowed_in_current_state", 400},
      {"operation_not_found", 404},
      {"resource_busy", 400},
      {"resource_in_use", 400},
      {"resource_inaccessible", 400},
      {"concurrent_change", 409},
      {"service_unavailable", 503},
      {"timed_out", 504},
      {"unable_to_allocate_resource", 400},
      {"unauthenticated", 401},
      {"unauthorized", 403},
      {"unsupported", 400},
  };
  EXPECT_EQ(RELLUM_TO_HTTP_ERROR_MAP().size(), want.size());
  for (const auto& [name, status] : want) {
    EXPECT_EQ(HttpStatusOfError(Std(name)), status) << name;
  }
}

TEST(RellumToHttpErrorMap, ErrorsWithoutStatusFindNothing) {
  for (const char* name : {"canceled", "error", "unexpected_input", "unverified_peer"}) {
    EXPECT_EQ(RELLUM_TO_HTTP_ERROR_MAP().count(Std(name)), 0u) << name;
    EXPECT_EQ(HttpStatusOfError(Std(name)), std::nullopt) << name;
  }
  // The short name is not a key: lookups use the full standard error name.
  EXPECT_EQ(HttpStatusOfError("not_found"), std::nullopt);
}

TEST(HttpToRellumErrorMap, HoldsExactlyTheStandardErrors) {
  const std::vector<std::pair<int, std::string>> want = {
      {400, "invalid_request"},
      {401, "unauthenticated"},
      {402, "unauthorized"},
      {403, "unauthorized"},
      {404, "not_found"},
      {405, "invalid_request"},
      {406, "invalid_request"},
      {407, "unauthenticated"},
      {408, "timed_out"},
      {409, "concurrent_change"},
      {410, "not_found"},
      {411, "invalid_request"},
      {412, "invalid_request"},
      {413, "invalid_request"},
      {414, "invalid_request"},
      {415, "invalid_request"},
      {416, "resource_inaccessible"},
      {417, "invalid_request"},
      {418, "error"},
      {422, "invalid_request"},
      {423, "resource_busy"},
      {424, "invalid_request"},
      {426, "invalid_request"},
      {428, "concurrent_change"},
      {429, "service_unavailable"},
      {431, "invalid_request"},
      {500, "internal_server_error"},
      {501, "error"},
      {503, "service_unavailable"},
      {504, "timed_out"},
      {505, "invalid_request"},
      {506, "internal_server_error"},
      {507, "unable_to_allocate_resource"},
      {508, "internal_server_error"},
      {509, "unable_to_allocate_resource"},
      {510, "invalid_request"},
      {511, "unauthenticated"},
  };
  EXPECT_EQ(HTTP_TO_RELLUM_ERROR_MAP().size(), want.size());
  for (const auto& [status, name] : want) {
    EXPECT_EQ(ErrorOfHttpStatus(status), Std(name)) << status;
  }
}

TEST(HttpToRellumErrorMap, StatusesWithoutErrorFindNothing) {
  std::vector<int> absent = {419, 420, 421, 425, 427, 430, 502, 200, 204, 399, 512};
  for (int s = 432; s <= 499; ++s)
    absent.push_back(s);
  for (int status : absent) {
    EXPECT_EQ(ErrorOfHttpStatus(status), std::nullopt) << status;
  }
}

TEST(HttpStatusTables, NameOnlyDefinedStandardErrors) {
  const auto& defs = bindings::ERROR_MAP();
  for (const auto& [name, status] : RELLUM_TO_HTTP_ERROR_MAP()) {
    EXPECT_TRUE(defs.contains(name)) << name << " -> " << status;
  }
  for (const auto& [status, name] : HTTP_TO_RELLUM_ERROR_MAP()) {
    EXPECT_TRUE(defs.contains(name)) << status << " -> " << name;
  }
}

TEST(HttpStatusTables, AreNotInversesOfEachOther) {
  EXPECT_EQ(HttpStatusOfError(Std("invalid_argument")), 400);
  EXPECT_EQ(ErrorOfHttpStatus(400), Std("invalid_request"));
}

TEST(SuccessfulStatusCodes, ListInOrder) {
  EXPECT_EQ(SUCCESSFUL_STATUS_CODES, (std::array<int, 5>{200, 201, 202, 204, 304}));
  for (int status : SUCCESSFUL_STATUS_CODES)
    EXPECT_TRUE(IsSuccessfulStatusCode(status)) << status;
  for (int status : {0, 203, 205, 301, 400, 500})
    EXPECT_FALSE(IsSuccessfulStatusCode(status)) << status;
}

}  // namespace
}  // namespace zt::rellumrt::lib::rest
