// The publication targets of content-library publish requests: the subscriptions a library or an
// item is published to.
#pragma once

#include <string>
#include <vector>

#include "trelkit/rellum/rest/json.h"

namespace zt::trelkit::rellum::internal {

namespace json = ::zt::platform::json;

struct SubscriptionDestination {
  std::string ID;  // always written
  static constexpr auto JSONFields() {
    return json::Fields("internal.SubscriptionDestination",
                        json::Field("subscription", &SubscriptionDestination::ID));
  }
};

struct SubscriptionDestinationSpec {
  std::vector<SubscriptionDestination> Subscriptions;  // left out when empty
  static constexpr auto JSONFields() {
    return json::Fields(
        "internal.SubscriptionDestinationSpec",
        json::Field("subscriptions", &SubscriptionDestinationSpec::Subscriptions, json::kOmitEmpty));
  }
};

struct SubscriptionItemDestinationSpec {
  bool Force = false;                                  // always written
  std::vector<SubscriptionDestination> Subscriptions;  // left out when empty
  static constexpr auto JSONFields() {
    return json::Fields(
        "internal.SubscriptionItemDestinationSpec",
        json::Field("force_sync_content", &SubscriptionItemDestinationSpec::Force),
        json::Field("subscriptions", &SubscriptionItemDestinationSpec::Subscriptions, json::kOmitEmpty));
  }
};

// The destinations of the subscription ids, in their order.
std::vector<SubscriptionDestination> Destinations(const std::vector<std::string>& ids);

}  // namespace zt::trelkit::rellum::internal
