#include "trelkit-internal/rellum/corvel/consumptiondomains/zones.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains {

void Encode(json::Writer& w, const Zone& z) {
  w.BeginObject();
  rest::Put(w, "zone", z.ZoneID);
  rest::PutNonEmpty(w, "description", z.Description);
  w.EndObject();
}

Status Decode(const json::Value& v, Zone& out) {
  ZT_CHECK(rest::ExpectObject(v, "zones.Zone"));
  ZT_CHECK(rest::Member(v, "zone", out.ZoneID));
  return rest::Member(v, "description", out.Description);
}

void Encode(json::Writer& w, const ZoneInfo& z) {
  w.BeginObject();
  rest::Put(w, "description", z.Description);
  w.EndObject();
}

Status Decode(const json::Value& v, ZoneInfo& out) {
  ZT_CHECK(rest::ExpectObject(v, "zones.ZoneInfo"));
  return rest::Member(v, "description", out.Description);
}

Status Decode(const json::Value& v, ListItem& out) {
  ZT_CHECK(rest::ExpectObject(v, "zones.ListItem"));
  ZT_CHECK(rest::Member(v, "zone", out.ID));
  return rest::Member(v, "info", out.Info);
}

namespace {

struct listResult {
  std::vector<ListItem> Items{};
};
Status Decode(const json::Value& v, listResult& out) {
  ZT_CHECK(rest::ExpectObject(v, "zones.listResult"));
  return rest::Member(v, "items", out.Items);
}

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
