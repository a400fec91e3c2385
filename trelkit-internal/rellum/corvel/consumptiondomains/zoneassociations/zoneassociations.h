// The zone association query: zone-to-cluster associations filtered by zones and clusters
// ("/api/corvel/consumption-domains/zone-associations/cluster").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zoneassociations {

namespace rest = ::zt::trelkit::rellum::rest;
namespace json = ::zt::platform::json;
using platform::context::Context;

inline constexpr std::string_view kAssociationsPath =
    "/api/corvel/consumption-domains/zone-associations/cluster";

// Sent as query parameters "zones" and "clusters", one per entry.
struct ListFilter {
  std::vector<std::string> Zones{};
  std::vector<std::string> Clusters{};
};

struct ListItem {
  std::string Zone{};
  std::string Cluster{};
  static constexpr auto JSONFields() {
    return json::Fields("zoneassociations.ListItem", json::Field("zone", &ListItem::Zone),
                        json::Field("cluster", &ListItem::Cluster));
  }
};

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  Result<std::vector<ListItem>> ListZoneClusterAssociations(
      const Context& ctx, const std::optional<ListFilter>& filter = std::nullopt);
};

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zoneassociations
