#include "trelkit-internal/rellum/corvel/consumptiondomains/zoneassociations/zoneassociations.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zoneassociations {

Status Decode(const json::Value& v, ListItem& out) {
  ZT_CHECK(rest::ExpectObject(v, "zoneassociations.ListItem"));
  ZT_CHECK(rest::Member(v, "zone", out.Zone));
  return rest::Member(v, "cluster", out.Cluster);
}

namespace {

struct listResult {
  std::vector<ListItem> Associations{};
};
Status Decode(const json::Value& v, listResult& out) {
  ZT_CHECK(rest::ExpectObject(v, "zoneassociations.listResult"));
  return rest::Member(v, "associations", out.Associations);
}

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
