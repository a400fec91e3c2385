#include "server/crvlib/zones/zones.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "platform/fmt/gofmt.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"

namespace zt::server::crvlib::zones {

namespace assoc = cd::zoneassociations;
namespace members = cd::zone::cluster;
namespace gofmt = platform::gofmt;

namespace {

template <class E, class... A>
Error LocErr(const Context& ctx, std::string_view id, const A&... args) {
  return locerrors::ToError(std::make_shared<E>(locerrors::newBaseError(ctx, id, args...)));
}

// A localized error with one argument per name.
Error InvalidArgument(const Context& ctx, std::string_view id, const std::vector<std::string>& args) {
  locerrors::baseError base({pkg::locerror::CreateSingleLocMsgCtxArgs(ctx, *locerrors::ErrMsgMap(), id, args)});
  return locerrors::ToError(std::make_shared<locerrors::InvalidArgumentError>(std::move(base)));
}


// The service's text of an association, for the debug line.
struct Pair {
  const assoc::ListItem& item;
  std::string String() const { return "{" + item.Zone + " " + item.Cluster + "}"; }
};
struct Zone {
  const cd::ListItem& item;
  std::string String() const { return "{" + item.ID + " {" + item.Info.Description + "}}"; }
};

class zoneManager : public ZoneManager {
 public:
  explicit zoneManager(rest::ClientPtr c) : m(std::move(c)) {}
  Result<std::string> CreateZone(const Context& ctx, const cd::Zone& z) override { return m.CreateZone(ctx, z); }
  Status DeleteZone(const Context& ctx, std::string_view zone) override { return m.DeleteZone(ctx, zone); }
  Result<cd::ZoneInfo> GetZone(const Context& ctx, std::string_view zone) override { return m.GetZone(ctx, zone); }
  Result<std::vector<cd::ListItem>> ListZones(const Context& ctx, const cd::ZoneFilter& filter) override {
    return m.ListZones(ctx, filter);
  }

 private:
  cd::Manager m;
};

class associationManager : public AssociationManager {
 public:
  explicit associationManager(rest::ClientPtr c) : m(std::move(c)) {}
  Result<members::Status> AddClusters(const Context& ctx, std::string_view zone,
                                      const std::vector<MOR>& clusters) override {
    return m.AddClusters(ctx, zone, clusters);
  }
  Result<std::vector<MOR>> GetClusters(const Context& ctx, std::string_view zone) override {
    return m.GetClusters(ctx, zone);
  }
  Result<members::Status> RemoveClusters(const Context& ctx, std::string_view zone,
                                         const std::vector<MOR>& clusters) override {
    return m.RemoveClusters(ctx, zone, clusters);
  }

 private:
  members::Manager m;
};

class clusterAssociationsManager : public ClusterAssociationsManager {
 public:
  explicit clusterAssociationsManager(rest::ClientPtr c) : m(std::move(c)) {}
  Result<std::vector<assoc::ListItem>> ListZoneClusterAssociations(const Context& ctx,
                                                                   const assoc::ListFilter& filter) override {
    return m.ListZoneClusterAssociations(ctx, filter);
  }

 private:
  assoc::Manager m;
};

// One zone per distinct requested name, each with the clusters of its pairs in the order received.
std::vector<FaultDomainZone> newFaultDomainZones(const std::vector<std::string>& zones,
                                                 const std::vector<assoc::ListItem>& pairs) {
  std::vector<FaultDomainZone> out;
  std::map<std::string, std::size_t> index;
  for (const std::string& z : zones) {
    if (index.emplace(z, out.size()).second) out.push_back(FaultDomainZone{z, {}});
  }
  for (const assoc::ListItem& p : pairs) {
    auto it = index.find(p.Zone);
    if (it == index.end()) continue;
    out[it->second].ClusterComputeResources.push_back(MOR{"ClusterComputeResource", p.Cluster});
  }
  return out;
}

Status verifySingleClusterZones(const Context& ctx, const std::vector<FaultDomainZone>& zones) {
  for (const FaultDomainZone& z : zones) {
    if (z.ClusterComputeResources.size() != 1)
      return std::unexpected(
          LocErr<locerrors::InvalidArgumentError>(ctx, "corvel.zeltor.zones.cluster.association.required", z.ID));
  }
  return {};
}

}  // namespace

const std::set<std::size_t>& RequiredNumberOfZones() {
  static const std::set<std::size_t> counts{1, 3};
  return counts;
}

ZoneManagerPtr NewZoneManager(rest::ClientPtr c) {
  return std::make_shared<zoneManager>(std::move(c));
}
AssociationManagerPtr NewAssociationManager(rest::ClientPtr c) {
  return std::make_shared<associationManager>(std::move(c));
}
ClusterAssociationsManagerPtr NewClusterAssociationsManager(rest::ClientPtr c) {
  return std::make_shared<clusterAssociationsManager>(std::move(c));
}

ZoneResolverPtr NewDefaultZoneResolver(ZoneManagerPtr z, ClusterAssociationsManagerPtr a) {
  return std::make_shared<DefaultZoneResolver>(std::move(z), std::move(a));
}

platform::sync::Setting<ResolverFactory>& newResolver() {
  static auto* s = new platform::sync::Setting<ResolverFactory>("zones.newResolver", &NewDefaultZoneResolver);
  return *s;
}

Status DefaultZoneResolver::findBadZones(const Context& ctx, const std::vector<std::string>& zones) {
  auto listed = z->ListZones(ctx, cd::ZoneFilter{zones});
  if (!listed) return std::unexpected(locerrors::NewCorveldApiError(ctx, listed.error()));
  std::vector<Zone> shown;
  for (const cd::ListItem& i : *listed)
    shown.push_back(Zone{i});
  logger::CtxLog(ctx).Debugf("Zones from fault domain service are: %v", shown);

  std::set<std::string> left;
  for (const std::string& name : zones) {
    if (!left.insert(name).second)
      return std::unexpected(LocErr<locerrors::InvalidArgumentError>(ctx, "corvel.zeltor.zones.duplicate", name));
  }
  for (const cd::ListItem& i : *listed)
    left.erase(i.ID);
  if (left.empty()) return {};
  return std::unexpected(
      InvalidArgument(ctx, "corvel.zeltor.zones.notfound", std::vector<std::string>(left.begin(), left.end())));
}

Result<DeploymentTarget> DefaultZoneResolver::ResolveFaultDomainZones(const Context& ctx,
                                                                      const std::vector<std::string>& zones) {
  ZT_CHECK(findBadZones(ctx, zones));
  auto pairs = a->ListZoneClusterAssociations(ctx, assoc::ListFilter{zones, {}});
  if (!pairs) return std::unexpected(locerrors::NewCorveldApiError(ctx, pairs.error()));
  std::vector<Pair> shown;
  for (const assoc::ListItem& p : *pairs)
    shown.push_back(Pair{p});
  logger::CtxLog(ctx).Debugf("Associations from fault domain service are %v", shown);
  DeploymentTarget target{newFaultDomainZones(zones, *pairs)};
  ZT_CHECK(verifySingleClusterZones(ctx, target.FaultDomainZones));
  return target;
}

Result<DeploymentTarget> DefaultZoneResolver::ResolveRequiredFaultDomainZones(const Context& ctx,
                                                                              const std::vector<std::string>& zones) {
  if (!RequiredNumberOfZones().contains(zones.size()))
    return std::unexpected(LocErr<locerrors::InvalidArgumentError>(ctx, "corvel.zeltor.zones.required"));
  return ResolveFaultDomainZones(ctx, zones);
}

Result<ZoneResolverPtr> LazyZoneResolver::resolver(const Context& ctx) {
  auto c = Client->GetRestClientForCORVELDExtension(ctx);
  if (!c) return std::unexpected(locerrors::ToError(locerrors::NewSystemError(ctx, c.error())));
  return newResolver().Get()(NewZoneManager(*c), NewClusterAssociationsManager(*c));
}

Result<DeploymentTarget> LazyZoneResolver::ResolveFaultDomainZones(const Context& ctx,
                                                                   const std::vector<std::string>& zones) {
  ZT_TRY(ZoneResolverPtr r, resolver(ctx));
  return r->ResolveFaultDomainZones(ctx, zones);
}

Result<DeploymentTarget> LazyZoneResolver::ResolveRequiredFaultDomainZones(const Context& ctx,
                                                                           const std::vector<std::string>& zones) {
  ZT_TRY(ZoneResolverPtr r, resolver(ctx));
  return r->ResolveRequiredFaultDomainZones(ctx, zones);
}

Result<std::vector<assoc::ListItem>> LazyClusterAssociationsManager::ListZoneClusterAssociations(
    const Context& ctx, const assoc::ListFilter& filter) {
  ZT_TRY(rest::ClientPtr c, Client->GetRestClientForCORVELDExtension(ctx));
  return assoc::Manager(std::move(c)).ListZoneClusterAssociations(ctx, filter);
}

}  // namespace zt::server::crvlib::zones
