// The client of the management server's storage policy service ("/polm", namespace "polm"),
// made from a management-API client and working under its login (no login of its own).
//
//   ZT_TRY(polm::ClientPtr pc, polm::NewClient(ctx, *trel25Client));
//   ZT_TRY(std::string id, pc->ProfileIDByName(ctx, "gold"));
//   ZT_TRY(auto res, pc->CheckRequirements(ctx, hubs, std::nullopt, {requirement}));
//   std::vector<PolmPlacementHub> ok = polm::CompatibleDatastores(res);
//
// Every call is one request; failures are the transport's, unchanged. Nothing is retried.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "trelkit/polm/types/typed.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/client.h"
#include "trelkit/trel25/xml/value.h"

namespace zt::trelkit::polm {

using platform::context::Context;
namespace xml = ::zt::trelkit::trel25::xml;
using types::PolmPlacementCompatibilityResult;
using types::PolmPlacementHub;
using types::PolmProfileId;
using types::PolmProfileResourceType;
using types::PolmServerObjectRef;
using MOR = ::zt::trelkit::trel25::types::ManagedObjectReference;

inline constexpr std::string_view kPath = "/polm";
inline constexpr std::string_view kNamespace = "polm";

// The service's root object.
MOR ServiceInstance();

using PlacementCompatibilityResult = std::vector<PolmPlacementCompatibilityResult>;

class Client : public trel25::soap::RoundTripper {
 public:
  // The service client of the endpoint (also the round tripper of every call).
  trel25::soap::ClientPtr Service;
  types::PolmServiceInstanceContent ServiceContent;
  std::shared_ptr<trel25::soap::RoundTripper> RoundTripper;

  Status RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) override;

  Result<std::vector<PolmProfileId>> QueryProfile(const Context& ctx, const PolmProfileResourceType& resourceType,
                                                  std::string_view category);
  // The profiles, each its concrete record (a PolmCapabilityProfile, say).
  Result<std::vector<xml::Value>> RetrieveContent(const Context& ctx, const std::vector<PolmProfileId>& ids);
  // requirements: records of the BasePolmPlacementRequirement family.
  Result<PlacementCompatibilityResult> CheckRequirements(const Context& ctx, const std::vector<PolmPlacementHub>& hubs,
                                                         const std::optional<PolmServerObjectRef>& subject,
                                                         const std::vector<xml::Value>& requirements);
  Result<PolmProfileId> CreateProfile(const Context& ctx, const types::PolmCapabilityProfileCreateSpec& spec);
  Status UpdateProfile(const Context& ctx, const PolmProfileId& id, const types::PolmCapabilityProfileUpdateSpec& spec);
  // PolmProfileOperationOutcome records.
  Result<std::vector<xml::Value>> DeleteProfile(const Context& ctx, const std::vector<PolmProfileId>& ids);
  Result<std::vector<PolmServerObjectRef>> QueryAssociatedEntity(const Context& ctx, const PolmProfileId& id,
                                                                 std::string_view entityType);
  // PolmQueryProfileResult records.
  Result<std::vector<xml::Value>> QueryAssociatedEntities(const Context& ctx, const std::vector<PolmProfileId>& ids);
  // PolmCapabilityMetadataPerCategory records.
  Result<std::vector<xml::Value>> FetchCapabilityMetadata(const Context& ctx,
                                                          const std::optional<PolmProfileResourceType>& resourceType,
                                                          std::string_view vendorUuid);
  // PolmComplianceResult records.
  Result<std::vector<xml::Value>> FetchComplianceResult(const Context& ctx,
                                                        const std::vector<PolmServerObjectRef>& entities);

  // The unique id of the first storage requirement profile of exactly that name, else
  // "no polm profile found with name: %q".
  Result<std::string> ProfileIDByName(const Context& ctx, std::string_view name);
  // The name of the storage requirement profile of that unique id, else
  // "no polm profile found with id: %q".
  Result<std::string> GetProfileNameByID(const Context& ctx, std::string_view id);

 private:
  Result<std::vector<xml::Value>> storageProfiles(const Context& ctx);
};

using ClientPtr = std::shared_ptr<Client>;

// A client of the endpoint on the management server of c, with its service content.
Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c);

// The hubs of the results without errors (warnings allowed), in order.
std::vector<PolmPlacementHub> CompatibleDatastores(const PlacementCompatibilityResult& r);
// The hubs of the results with errors, in order.
std::vector<PolmPlacementHub> NonCompatibleDatastores(const PlacementCompatibilityResult& r);

}  // namespace zt::trelkit::polm
