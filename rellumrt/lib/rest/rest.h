// The fixed tables that relate the framework's standard errors to HTTP statuses. Built on first
// use and read-only afterwards, so any number of tasks may read them without locks.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zt::rellumrt::lib::rest {

// Standard error name ("example.brannix.rellum.std.errors.not_found") -> HTTP status, 21 entries.
// canceled, error, unexpected_input and unverified_peer have no entry. Used when an operation's
// own error code map is empty and for the REST server's own error replies.
const std::map<std::string, int, std::less<>>& RELLUM_TO_HTTP_ERROR_MAP();

// HTTP status -> standard error name, 37 entries. Not the inverse of RELLUM_TO_HTTP_ERROR_MAP
// (400 gives invalid_request, while invalid_argument gives 400).
const std::map<int, std::string>& HTTP_TO_RELLUM_ERROR_MAP();

// The success statuses an operation may declare, in this order.
inline constexpr std::array<int, 5> SUCCESSFUL_STATUS_CODES = {200, 201, 202, 204, 304};

// Lookups in the tables above; nullopt for a name or status without an entry.
std::optional<int> HttpStatusOfError(std::string_view error_name);
std::optional<std::string> ErrorOfHttpStatus(int status);
bool IsSuccessfulStatusCode(int status);

}  // namespace zt::rellumrt::lib::rest
