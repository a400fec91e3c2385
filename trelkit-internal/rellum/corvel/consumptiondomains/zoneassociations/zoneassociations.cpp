#include "trelkit-internal/rellum/corvel/consumptiondomains/zoneassociations/zoneassociations.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zoneassociations {

namespace {

struct listResult {
  std::vector<ListItem> Associations{};
  static constexpr auto JSONFields() {
    return json::Fields("zoneassociations.listResult",
                        json::Field("associations", &listResult::Associations));
  }
};

}  // namespace

Result<std::vector<ListItem>> Manager::ListZoneClusterAssociations(const Context& ctx,
                                                                   const std::optional<ListFilter>& filter) {
  rest::Resource r = Client->Resource(kAssociationsPath);
  if (filter) {
    for (const std::string& z : filter->Zones)
      r.WithParam("zones", z);
    for (const std::string& c : filter->Clusters)
      r.WithParam("clusters", c);
  }
  listResult res;
  ZT_CHECK(Client->Do(ctx, r.Request("GET"), res));
  return std::move(res.Associations);
}

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zoneassociations
