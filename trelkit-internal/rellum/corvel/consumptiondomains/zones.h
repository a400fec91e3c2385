// The zone client (the "zones" package): creates, reads, lists and deletes the management server's
// zones ("/api/corvel/consumption-domains/zones"; replies are not wrapped).
//
//   consumptiondomains::Manager zones(restClient);
//   ZT_TRY(std::string id, zones.CreateZone(ctx, {.ZoneID = "zone-a"}));
//   ZT_TRY(auto items, zones.ListZones(ctx, consumptiondomains::ZoneFilter{.Zones = {"zone-a"}}));
//
// Zone identifiers go into the URL as one escaped segment; the empty text, ".", ".." and texts
// holding "/" are refused ("invalid identifier %q").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains {

namespace rest = ::zt::trelkit::rellum::rest;
namespace json = ::zt::platform::json;
using platform::context::Context;

inline constexpr std::string_view kZonesPath = "/api/corvel/consumption-domains/zones";

// The create body.
struct Zone {
  std::string ZoneID{};
  std::string Description{};  // left out when empty
  static constexpr auto JSONFields() {
    return json::Fields("zones.Zone", json::Field("zone", &Zone::ZoneID),
                        json::Field("description", &Zone::Description, json::kOmitEmpty));
  }
};

struct ZoneInfo {
  std::string Description{};  // always written
  static constexpr auto JSONFields() {
    return json::Fields("zones.ZoneInfo", json::Field("description", &ZoneInfo::Description));
  }
};

// Sent as one query parameter "zones" per zone.
struct ZoneFilter {
  std::vector<std::string> Zones{};
};

struct ListItem {
  std::string ID{};
  ZoneInfo Info{};
  static constexpr auto JSONFields() {
    return json::Fields("zones.ListItem", json::Field("zone", &ListItem::ID),
                        json::Field("info", &ListItem::Info));
  }
};

class Manager {
 public:
  explicit Manager(rest::ClientPtr c) : Client(std::move(c)) {}

  // The shared REST client (not owned).
  rest::ClientPtr Client;

  // The new zone's identifier.
  Result<std::string> CreateZone(const Context& ctx, const Zone& z);
  Result<ZoneInfo> GetZone(const Context& ctx, std::string_view zone);
  Result<std::vector<ListItem>> ListZones(const Context& ctx,
                                          const std::optional<ZoneFilter>& filter = std::nullopt);
  Status DeleteZone(const Context& ctx, std::string_view zone);
};

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains
