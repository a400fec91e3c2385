#include "trelkit/rellum/internal/subscription.h"

namespace zt::trelkit::rellum::internal {

std::vector<SubscriptionDestination> Destinations(const std::vector<std::string>& ids) {
  std::vector<SubscriptionDestination> out;
  out.reserve(ids.size());
  for (const std::string& id : ids)
    out.push_back(SubscriptionDestination{id});
  return out;
}

}  // namespace zt::trelkit::rellum::internal
