// The publication targets of content-library publish requests: the subscriptions a library or an
// item is published to.
#pragma once

#include <string>
#include <vector>

#include "trelkit/rellum/rest/json.h"

namespace zt::trelkit::rellum::internal {

namespace json = ::zt::platform::json;

struct SubscriptionDestination {
  std::string ID;  // "subscription", always written
};

struct SubscriptionDestinationSpec {
  std::vector<SubscriptionDestination> Subscriptions;  // "subscriptions", left out when empty
};

struct SubscriptionItemDestinationSpec {
  bool Force = false;                                  // "force_sync_content", always written
  std::vector<SubscriptionDestination> Subscriptions;  // "subscriptions", left out when empty
};

// The destinations of the subscription ids, in their order.
std::vector<SubscriptionDestination> Destinations(const std::vector<std::string>& ids);

void Encode(json::Writer& w, const SubscriptionDestination& d);
void Encode(json::Writer& w, const SubscriptionDestinationSpec& s);
void Encode(json::Writer& w, const SubscriptionItemDestinationSpec& s);

}  // namespace zt::trelkit::rellum::internal
