// Keeping the secrets of a request's records out of the error texts of its failure.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace zt::trelkit::rellum::library::detail {

// The failure with every non-empty secret replaced by "********" (the reply-status payload kept);
// success as it is.
Status Redacted(Status st, const std::vector<std::string>& secrets);

}  // namespace zt::trelkit::rellum::library::detail
