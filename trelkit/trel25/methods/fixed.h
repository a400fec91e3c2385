// Calls on the root object of the management API, the service instance, whose reference is fixed:
// the service content (fetched once when a client is built) and the server's clock (the
// keep-alive probe).
#pragma once

#include <optional>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/trel25/types/mor.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::trel25::soap {
class RoundTripper;
}  // namespace zt::trelkit::trel25::soap

namespace zt::trelkit::trel25::methods {

// The reference of the service instance: type "ServiceInstance", value "ServiceInstance".
types::ManagedObjectReference ServiceInstance();

// RetrieveServiceContent on the service instance: a copy of the server's service content, or the
// round trip's error unchanged.
Result<types::ServiceContent> GetServiceContent(const platform::context::Context& ctx, soap::RoundTripper& rt);

// CurrentTime on the service instance: the server's current time (none when the server answers
// with the zero date-time), or the round trip's error unchanged.
Result<std::optional<platform::timex::ZonedTime>> GetCurrentTime(const platform::context::Context& ctx,
                                                                 soap::RoundTripper& rt);

}  // namespace zt::trelkit::trel25::methods
