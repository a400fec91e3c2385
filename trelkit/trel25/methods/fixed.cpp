#include "trelkit/trel25/methods/fixed.h"

#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::trel25::methods {

types::ManagedObjectReference ServiceInstance() {
  return types::ManagedObjectReference{.Type = "ServiceInstance", .Value = "ServiceInstance"};
}

Result<types::ServiceContent> GetServiceContent(const platform::context::Context& ctx, soap::RoundTripper& rt) {
  types::RetrieveServiceContent req{.This = ServiceInstance()};
  ZT_TRY(xml::Value res, RetrieveServiceContent(ctx, rt, req.ToValue()));
  return types::ServiceContent::FromValue(res.Field(0));
}

Result<std::optional<platform::timex::ZonedTime>> GetCurrentTime(const platform::context::Context& ctx,
                                                                 soap::RoundTripper& rt) {
  types::CurrentTime req{.This = ServiceInstance()};
  ZT_TRY(xml::Value res, CurrentTime(ctx, rt, req.ToValue()));
  return res.Field(0).Time();
}

}  // namespace zt::trelkit::trel25::methods
