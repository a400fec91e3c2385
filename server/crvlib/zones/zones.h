// The fault-domain zone resolver: zone names of an API caller turned into a deployment target, one
// zone with its one associated compute cluster per name.
//
//   auto r = zones::NewDefaultZoneResolver(zones::NewZoneManager(rest), NewZoneAssociations(rest));
//   ZT_TRY(instanceconfig::DeploymentTarget t, r->ResolveRequiredFaultDomainZones(ctx, {"a", "b", "c"}));
//
// Every failure is a localized error (locerrors) carried in the returned Error; the target is then
// empty. The resolvers keep no state between calls and may be used from many tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/sync/setting.h"
#include "server/lifecycle/instanceconfig/deployment_target.h"
#include "trelkit-internal/rellum/corvel/consumptiondomains/zone/cluster/associations.h"
#include "trelkit-internal/rellum/corvel/consumptiondomains/zoneassociations/zoneassociations.h"
#include "trelkit-internal/rellum/corvel/consumptiondomains/zones.h"
#include "trelkit/rellum/rest/rest.h"

namespace zt::server::crvlib::zones {

using platform::context::Context;
using lifecycle::instanceconfig::DeploymentTarget;
using lifecycle::instanceconfig::FaultDomainZone;
namespace cd = ::zt::trelkit_internal::rellum::corvel::consumptiondomains;
namespace rest = ::zt::trelkit::rellum::rest;
using MOR = trelkit::trel25::types::ManagedObjectReference;

class ZoneResolver {
 public:
  virtual ~ZoneResolver() = default;
  // Any number of zones: every name known to the zones service, none repeated, each with exactly
  // one associated cluster.
  virtual Result<DeploymentTarget> ResolveFaultDomainZones(const Context& ctx,
                                                           const std::vector<std::string>& zones) = 0;
  // The same for a count in RequiredNumberOfZones() (one or three).
  virtual Result<DeploymentTarget> ResolveRequiredFaultDomainZones(const Context& ctx,
                                                                   const std::vector<std::string>& zones) = 0;
};

// The zones service.
class ZoneManager {
 public:
  virtual ~ZoneManager() = default;
  virtual Result<std::string> CreateZone(const Context& ctx, const cd::Zone& z) = 0;
  virtual Status DeleteZone(const Context& ctx, std::string_view zone) = 0;
  virtual Result<cd::ZoneInfo> GetZone(const Context& ctx, std::string_view zone) = 0;
  virtual Result<std::vector<cd::ListItem>> ListZones(const Context& ctx, const cd::ZoneFilter& filter) = 0;
};

// The clusters that make up a zone.
class AssociationManager {
 public:
  virtual ~AssociationManager() = default;
  virtual Result<cd::zone::cluster::Status> AddClusters(const Context& ctx, std::string_view zone,
                                                        const std::vector<MOR>& clusters) = 0;
  virtual Result<std::vector<MOR>> GetClusters(const Context& ctx, std::string_view zone) = 0;
  virtual Result<cd::zone::cluster::Status> RemoveClusters(const Context& ctx, std::string_view zone,
                                                           const std::vector<MOR>& clusters) = 0;
};

// The zone and cluster pairs of the association service.
class ClusterAssociationsManager {
 public:
  virtual ~ClusterAssociationsManager() = default;
  virtual Result<std::vector<cd::zoneassociations::ListItem>> ListZoneClusterAssociations(
      const Context& ctx, const cd::zoneassociations::ListFilter& filter) = 0;
};

// The holder of the management daemon's shared REST client (logged in as the extension user).
class CORVELDRest {
 public:
  virtual ~CORVELDRest() = default;
  virtual Result<rest::ClientPtr> GetRestClientForCORVELDExtension(const Context& ctx) = 0;
};

using ZoneResolverPtr = std::shared_ptr<ZoneResolver>;
using ZoneManagerPtr = std::shared_ptr<ZoneManager>;
using AssociationManagerPtr = std::shared_ptr<AssociationManager>;
using ClusterAssociationsManagerPtr = std::shared_ptr<ClusterAssociationsManager>;
using CORVELDRestPtr = std::shared_ptr<CORVELDRest>;

// The zone counts the required form accepts: 1 and 3.
const std::set<std::size_t>& RequiredNumberOfZones();

// The clients of the consumption-domain services over a REST client.
ZoneManagerPtr NewZoneManager(rest::ClientPtr c);
AssociationManagerPtr NewAssociationManager(rest::ClientPtr c);
ClusterAssociationsManagerPtr NewClusterAssociationsManager(rest::ClientPtr c);

class DefaultZoneResolver : public ZoneResolver {
 public:
  DefaultZoneResolver(ZoneManagerPtr z, ClusterAssociationsManagerPtr a) : z(std::move(z)), a(std::move(a)) {}
  Result<DeploymentTarget> ResolveFaultDomainZones(const Context& ctx, const std::vector<std::string>& zones) override;
  Result<DeploymentTarget> ResolveRequiredFaultDomainZones(const Context& ctx,
                                                           const std::vector<std::string>& zones) override;

 private:
  Status findBadZones(const Context& ctx, const std::vector<std::string>& zones);

  ZoneManagerPtr z;
  ClusterAssociationsManagerPtr a;
};

ZoneResolverPtr NewDefaultZoneResolver(ZoneManagerPtr z, ClusterAssociationsManagerPtr a);

// The factory the lazy resolver builds its resolver with; NewDefaultZoneResolver unless a test
// replaces it.
using ResolverFactory = std::function<ZoneResolverPtr(ZoneManagerPtr, ClusterAssociationsManagerPtr)>;
platform::sync::Setting<ResolverFactory>& newResolver();

// Asks Client for the REST client on every call and resolves over fresh clients.
class LazyZoneResolver : public ZoneResolver {
 public:
  explicit LazyZoneResolver(CORVELDRestPtr client) : Client(std::move(client)) {}
  Result<DeploymentTarget> ResolveFaultDomainZones(const Context& ctx, const std::vector<std::string>& zones) override;
  Result<DeploymentTarget> ResolveRequiredFaultDomainZones(const Context& ctx,
                                                           const std::vector<std::string>& zones) override;
  CORVELDRestPtr Client;

 private:
  Result<ZoneResolverPtr> resolver(const Context& ctx);
};

// The association service over the REST client that Client hands out on each call.
class LazyClusterAssociationsManager : public ClusterAssociationsManager {
 public:
  explicit LazyClusterAssociationsManager(CORVELDRestPtr client) : Client(std::move(client)) {}
  Result<std::vector<cd::zoneassociations::ListItem>> ListZoneClusterAssociations(
      const Context& ctx, const cd::zoneassociations::ListFilter& filter) override;
  CORVELDRestPtr Client;
};

}  // namespace zt::server::crvlib::zones
