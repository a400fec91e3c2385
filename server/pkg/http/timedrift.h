// The clock difference to another server, from the Date header of its answer.
#pragma once

#include <chrono>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/http/client/client.h"

namespace zt::server::pkg::http {

// Sends HEAD to url (with the client's own time limits; a redirect answer is taken as it comes)
// and returns how far the answer's Date header lies from the local time at its arrival, as a
// non-negative duration. The status does not matter. A transport error, or a Date header that is
// missing or no HTTP date, is an error.
Result<std::chrono::nanoseconds> CheckTimeDrift(const Context& ctx, const platform::http::client::Client& client,
                                                const std::string& url);

}  // namespace zt::server::pkg::http
