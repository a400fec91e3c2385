#include "trelkit/polm/client.h"

#include "platform/fmt/gofmt.h"
#include "trelkit/polm/methods/calls.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::polm {
namespace {

namespace methods = ::zt::trelkit::polm::methods;
namespace gofmt = ::zt::platform::gofmt;

// The elements of the response's return value, each the record itself (handles unwrapped).
std::vector<xml::Value> returnList(const std::optional<xml::Value>& res) {
  std::vector<xml::Value> out;
  if (!res) return out;
  const xml::Value* list = res->FieldByName("Returnval");
  if (list == nullptr) return out;
  for (const xml::Value& item : list->Items()) {
    const xml::Value* rec = trel25::types::HeldRecord(item);
    out.push_back(rec != nullptr ? *rec : item);
  }
  return out;
}

template <class T>
Result<std::vector<T>> returnTyped(const std::optional<xml::Value>& res) {
  std::vector<T> out;
  for (const xml::Value& v : returnList(res)) {
    ZT_TRY(T t, T::FromValue(v));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

MOR ServiceInstance() { return MOR{.Type = "PolmServiceInstance", .Value = "ServiceInstance"}; }

Status Client::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  return RoundTripper->RoundTrip(ctx, req, res);
}

Result<ClientPtr> NewClient(const Context& ctx, const trel25::Client& c) {
  if (!c.Client) return std::unexpected(platform::errors::New("polm: the management-server client has no SOAP client"));
  ZT_TRY(trel25::soap::ClientPtr sc, c.Client->NewServiceClient(kPath, kNamespace));
  types::PolmRetrieveServiceContent req{.This = ServiceInstance()};
  ZT_TRY(std::optional<xml::Value> res, methods::PolmRetrieveServiceContent(ctx, *sc, req.ToValue()));
  auto pc = std::make_shared<Client>();
  pc->Service = sc;
  pc->RoundTripper = sc;
  if (res) {
    if (const xml::Value* content = res->FieldByName("Returnval")) {
      ZT_TRY(pc->ServiceContent, types::PolmServiceInstanceContent::FromValue(*content));
    }
  }
  return pc;
}

Result<std::vector<PolmProfileId>> Client::QueryProfile(const Context& ctx, const PolmProfileResourceType& resourceType,
                                                        std::string_view category) {
  types::PolmQueryProfile req{
      .This = ServiceContent.ProfileManager, .ResourceType = resourceType, .ProfileCategory = std::string(category)};
  ZT_TRY(auto res, methods::PolmQueryProfile(ctx, *this, req.ToValue()));
  return returnTyped<PolmProfileId>(res);
}

Result<std::vector<xml::Value>> Client::RetrieveContent(const Context& ctx, const std::vector<PolmProfileId>& ids) {
  types::PolmRetrieveContent req{.This = ServiceContent.ProfileManager, .ProfileIds = ids};
  ZT_TRY(auto res, methods::PolmRetrieveContent(ctx, *this, req.ToValue()));
  return returnList(res);
}

Result<PlacementCompatibilityResult> Client::CheckRequirements(const Context& ctx,
                                                               const std::vector<PolmPlacementHub>& hubs,
                                                               const std::optional<PolmServerObjectRef>& subject,
                                                               const std::vector<xml::Value>& requirements) {
  types::PolmCheckRequirements req{.This = ServiceContent.PlacementSolver,
                                   .HubsToSearch = hubs,
                                   .PlacementSubjectRef = subject,
                                   .PlacementSubjectRequirement = requirements};
  ZT_TRY(auto res, methods::PolmCheckRequirements(ctx, *this, req.ToValue()));
  return returnTyped<PolmPlacementCompatibilityResult>(res);
}

Result<PolmProfileId> Client::CreateProfile(const Context& ctx, const types::PolmCapabilityProfileCreateSpec& spec) {
  types::PolmCreate req{.This = ServiceContent.ProfileManager, .CreateSpec = spec};
  ZT_TRY(auto res, methods::PolmCreate(ctx, *this, req.ToValue()));
  const xml::Value* ret = res ? res->FieldByName("Returnval") : nullptr;
  if (ret == nullptr) return PolmProfileId{};
  return PolmProfileId::FromValue(*ret);
}

Status Client::UpdateProfile(const Context& ctx, const PolmProfileId& id,
                             const types::PolmCapabilityProfileUpdateSpec& spec) {
  types::PolmUpdate req{.This = ServiceContent.ProfileManager, .ProfileId = id, .UpdateSpec = spec};
  ZT_TRY(auto res, methods::PolmUpdate(ctx, *this, req.ToValue()));
  (void)res;
  return {};
}

Result<std::vector<xml::Value>> Client::DeleteProfile(const Context& ctx, const std::vector<PolmProfileId>& ids) {
  types::PolmDelete req{.This = ServiceContent.ProfileManager, .ProfileId = ids};
  ZT_TRY(auto res, methods::PolmDelete(ctx, *this, req.ToValue()));
  return returnList(res);
}

Result<std::vector<PolmServerObjectRef>> Client::QueryAssociatedEntity(const Context& ctx, const PolmProfileId& id,
                                                                       std::string_view entityType) {
  types::PolmQueryAssociatedEntity req{
      .This = ServiceContent.ProfileManager, .Profile = id, .EntityType = std::string(entityType)};
  ZT_TRY(auto res, methods::PolmQueryAssociatedEntity(ctx, *this, req.ToValue()));
  return returnTyped<PolmServerObjectRef>(res);
}

Result<std::vector<xml::Value>> Client::QueryAssociatedEntities(const Context& ctx,
                                                                const std::vector<PolmProfileId>& ids) {
  types::PolmQueryAssociatedEntities req{.This = ServiceContent.ProfileManager, .Profiles = ids};
  ZT_TRY(auto res, methods::PolmQueryAssociatedEntities(ctx, *this, req.ToValue()));
  return returnList(res);
}

Result<std::vector<xml::Value>> Client::FetchCapabilityMetadata(
    const Context& ctx, const std::optional<PolmProfileResourceType>& resourceType, std::string_view vendorUuid) {
  types::PolmFetchCapabilityMetadata req{
      .This = ServiceContent.ProfileManager, .ResourceType = resourceType, .VendorUuid = std::string(vendorUuid)};
  ZT_TRY(auto res, methods::PolmFetchCapabilityMetadata(ctx, *this, req.ToValue()));
  return returnList(res);
}

Result<std::vector<xml::Value>> Client::FetchComplianceResult(const Context& ctx,
                                                              const std::vector<PolmServerObjectRef>& entities) {
  types::PolmFetchComplianceResult req{.This = ServiceContent.ComplianceManager, .Entities = entities};
  ZT_TRY(auto res, methods::PolmFetchComplianceResult(ctx, *this, req.ToValue()));
  return returnList(res);
}

Result<std::vector<xml::Value>> Client::storageProfiles(const Context& ctx) {
  ZT_TRY(std::vector<PolmProfileId> ids, QueryProfile(ctx, PolmProfileResourceType{.ResourceType = "STORAGE"},
                                                      "REQUIREMENT"));
  return RetrieveContent(ctx, ids);
}

Result<std::string> Client::ProfileIDByName(const Context& ctx, std::string_view name) {
  ZT_TRY(std::vector<xml::Value> profiles, storageProfiles(ctx));
  for (const xml::Value& p : profiles) {
    ZT_TRY(types::PolmProfile profile, types::PolmProfile::FromValue(p));
    if (profile.Name == name) return profile.ProfileId.UniqueId;
  }
  return std::unexpected(platform::errors::New(gofmt::Sprintf("no polm profile found with name: %q", name)));
}

Result<std::string> Client::GetProfileNameByID(const Context& ctx, std::string_view id) {
  ZT_TRY(std::vector<xml::Value> profiles, storageProfiles(ctx));
  for (const xml::Value& p : profiles) {
    ZT_TRY(types::PolmProfile profile, types::PolmProfile::FromValue(p));
    if (profile.ProfileId.UniqueId == id) return profile.Name;
  }
  return std::unexpected(platform::errors::New(gofmt::Sprintf("no polm profile found with id: %q", id)));
}

std::vector<PolmPlacementHub> CompatibleDatastores(const PlacementCompatibilityResult& r) {
  std::vector<PolmPlacementHub> out;
  for (const auto& res : r) {
    if (res.Error.empty()) out.push_back(res.Hub);
  }
  return out;
}

std::vector<PolmPlacementHub> NonCompatibleDatastores(const PlacementCompatibilityResult& r) {
  std::vector<PolmPlacementHub> out;
  for (const auto& res : r) {
    if (!res.Error.empty()) out.push_back(res.Hub);
  }
  return out;
}

}  // namespace zt::trelkit::polm
