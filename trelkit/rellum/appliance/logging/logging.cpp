#include "trelkit/rellum/appliance/logging/logging.h"

namespace zt::trelkit::rellum::appliance::logging {

rest::Resource Manager::getManagerResource() const {
  return Client->Resource(kForwardingPath);
}

Result<std::vector<Forwarding>> Manager::Forwarding(const Context& ctx) {
  std::vector<logging::Forwarding> out;
  ZT_CHECK(Client->Do(ctx, getManagerResource().Request("GET"), out));
  return out;
}

}  // namespace zt::trelkit::rellum::appliance::logging
