#include "trelkit-internal/rellum/corvel/consumptiondomains/zones.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains {

namespace {

struct listResult {
  std::vector<ListItem> Items{};
  static constexpr auto JSONFields() {
    return json::Fields("zones.listResult", json::Field("items", &listResult::Items));
  }
};

}  // namespace

Result<std::string> Manager::CreateZone(const Context& ctx, const Zone& z) {
  std::string id;
  ZT_CHECK(Client->Do(ctx, Client->Resource(kZonesPath).Request("POST", z), id));
  return id;
}

Result<ZoneInfo> Manager::GetZone(const Context& ctx, std::string_view zone) {
  ZoneInfo info;
  ZT_CHECK(Client->Do(ctx, Client->Resource(kZonesPath).WithSegment(zone).Request("GET"), info));
  return info;
}

Result<std::vector<ListItem>> Manager::ListZones(const Context& ctx,
                                                 const std::optional<ZoneFilter>& filter) {
  rest::Resource r = Client->Resource(kZonesPath);
  if (filter) {
    for (const std::string& z : filter->Zones)
      r.WithParam("zones", z);
  }
  listResult res;
  ZT_CHECK(Client->Do(ctx, r.Request("GET"), res));
  return std::move(res.Items);
}

Status Manager::DeleteZone(const Context& ctx, std::string_view zone) {
  return Client->Do(ctx, Client->Resource(kZonesPath).WithSegment(zone).Request("DELETE"));
}

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains
