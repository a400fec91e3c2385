#include "trelkit/rellum/internal/subscription.h"

namespace zt::trelkit::rellum::internal {

std::vector<SubscriptionDestination> Destinations(const std::vector<std::string>& ids) {
  std::vector<SubscriptionDestination> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(SubscriptionDestination{id});
  return out;
}

void Encode(json::Writer& w, const SubscriptionDestination& d) {
  w.BeginObject();
  rest::Put(w, "subscription", d.ID);
  w.EndObject();
}

void Encode(json::Writer& w, const SubscriptionDestinationSpec& s) {
  w.BeginObject();
  rest::PutNonEmpty(w, "subscriptions", s.Subscriptions);
  w.EndObject();
}

void Encode(json::Writer& w, const SubscriptionItemDestinationSpec& s) {
  w.BeginObject();
  rest::Put(w, "force_sync_content", s.Force);
  rest::PutNonEmpty(w, "subscriptions", s.Subscriptions);
  w.EndObject();
}

}  // namespace zt::trelkit::rellum::internal
