#include "trelkit-internal/rellum/corvel/consumptiondomains/zone/cluster/associations.h"

#include "trelkit-internal/rellum/corvel/consumptiondomains/internal/internal.h"

namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zone::cluster {

namespace {

// "/api/corvel/consumption-domains/zones/cluster/<zone>/associations"
rest::Resource memberPath(const rest::Client& c, std::string_view zone) {
  rest::Resource r = c.Resource(kMembersBase);
  r.WithSegment(zone).WithSegment("associations");
  return r;
}

}  // namespace

Result<Status> Manager::members(const Context& ctx, std::string_view action, std::string_view zone,
                                const std::vector<MOR>& clusters) {
  std::vector<std::string> ids;
  for (const MOR& c : clusters)
    ids.push_back(c.Value);
  auto req = memberPath(*Client, zone).WithParam("action", action).Request("POST", rest::OrNull(ids));
  Status st;
  ZT_CHECK(Client->Do(ctx, std::move(req), st));
  return st;
}

Result<Status> Manager::AddClusters(const Context& ctx, std::string_view zone,
                                    const std::vector<MOR>& clusters) {
  return members(ctx, "add", zone, clusters);
}

Result<Status> Manager::RemoveClusters(const Context& ctx, std::string_view zone,
                                       const std::vector<MOR>& clusters) {
  return members(ctx, "remove", zone, clusters);
}

Result<std::vector<MOR>> Manager::GetClusters(const Context& ctx, std::string_view zone) {
  std::vector<std::string> ids;
  ZT_CHECK(Client->Do(ctx, memberPath(*Client, zone).Request("GET"), ids));
  return internal::ClusterMoIdToMoRef(ids);
}

}  // namespace zt::trelkit_internal::rellum::corvel::consumptiondomains::zone::cluster
