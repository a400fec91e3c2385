#include "server/polmlib/polmlib.h"

#include "platform/fmt/gofmt.h"
#include "server/logger/logger.h"
#include "trelkit/client.h"
#include "trelkit/polm/client.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/trel25/client.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::polmlib {

const std::string Zonal = "Zonal";
const std::string CrossZonal = "CrossZonal";
const std::string TagRuleNamespace = "http://www.brannix.example/storage/tag";

namespace {

namespace pt = ::zt::trelkit::polm::types;
namespace pdesc = ::zt::trelkit::polm::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;
namespace soap = ::zt::trelkit::trel25::soap;
namespace gofmt = ::zt::platform::gofmt;

// The profile id as "%+v" prints it, and as "%v".
std::string plusV(const PolmProfileId& id) {
  return "{UniqueId:" + id.UniqueId + "}";
}
std::string plainV(const PolmProfileId& id) {
  return "{" + id.UniqueId + "}";
}

// The value an any-typed member holds (followed through references), or null.
const xml::Value* heldValue(const xml::Value& v) {
  const xml::Value* cur = &v;
  for (int depth = 0; depth < 8 && cur != nullptr; ++depth) {
    const xml::TypeDescription* t = cur->Type();
    if (t == nullptr) return nullptr;
    if (t->kind != xml::Kind::kInterface && t->kind != xml::Kind::kPtr) return cur;
    cur = cur->Elem();
  }
  return nullptr;
}

// The text an any-typed member holds; none for another kind of value.
std::optional<std::string> heldText(const xml::Value& v) {
  const xml::Value* h = heldValue(v);
  if (h == nullptr || h->Type()->kind != xml::Kind::kString) return std::nullopt;
  return h->Str();
}

}  // namespace

Result<std::vector<xml::Value>> PolmClientImpl::ListProfiles(const Context& ctx) {
  ZT_TRY(auto ids,
         Client->QueryProfile(ctx, pt::PolmProfileResourceType{.ResourceType = "STORAGE"}, "REQUIREMENT"));
  return Client->RetrieveContent(ctx, ids);
}

Result<std::string> PolmClientImpl::FindSPOLMPolicyName(const Context& ctx, const PolmProfileId& id) {
  ZT_TRY(auto profiles, Client->RetrieveContent(ctx, {id}));
  // An answer without any profile names no policy: an error, not an empty name.
  if (profiles.empty())
    return platform::errors::Failf("{}", gofmt::Sprintf("no polm profile found with id: %q", id.UniqueId));
  ZT_TRY(pt::PolmProfile p, pt::PolmProfile::FromValue(profiles.front()));
  return p.Name;
}

Result<PolmCapabilityProfile> PolmClientImpl::ProfileDetails(const Context& ctx, const PolmProfileId& id) {
  ZT_TRY(auto profiles, Client->RetrieveContent(ctx, {id}));
  if (profiles.empty()) return platform::errors::Failf("failed to fetch profiles");
  if (!t25::IsInFamily(profiles.front(), pdesc::PolmCapabilityProfile)) {
    return platform::errors::Failf("failed to obtain PolmCapabilityProfile");
  }
  return PolmCapabilityProfile::FromValue(profiles.front());
}

Status PolmClientImpl::ExistsSPOLMPolicy(const Context& ctx, std::string_view name) {
  ZT_TRY(auto id, Client->ProfileIDByName(ctx, name));
  (void)id;
  return {};
}

Result<bool> PolmClientImpl::ExistsSPOLMPolicyID(const Context& ctx, const PolmProfileId& id) {
  auto name = FindSPOLMPolicyName(ctx, id);
  if (name) return true;
  if (soap::IsFault(name.error(), t25::desc::InvalidArgument)) return false;
  return std::unexpected(name.error());
}

Result<std::vector<MOR>> PolmClientImpl::FilterCompatibleDatastores(const Context& ctx,
                                                                    const PolmProfileId& id,
                                                                    const std::vector<MOR>& datastores) {
  std::vector<pt::PolmPlacementHub> hubs;
  hubs.reserve(datastores.size());
  for (const MOR& ds : datastores)
    hubs.push_back(pt::PolmPlacementHub{.HubType = ds.Type, .HubId = ds.Value});
  pt::PolmPlacementCapabilityProfileRequirement req{.ProfileId = id};
  ZT_TRY(auto results, Client->CheckRequirements(ctx, hubs, std::nullopt, {req.ToValue()}));
  std::vector<MOR> out;
  for (const pt::PolmPlacementHub& h : trelkit::polm::CompatibleDatastores(results)) {
    out.push_back(MOR{.Type = h.HubType, .Value = h.HubId});
  }
  return out;
}

Result<std::optional<PolmCapabilitySubProfileConstraints>> PolmClientImpl::CapabilitySubProfileConstraints(
    const Context& ctx, const PolmProfileId& id) {
  ZT_TRY(PolmCapabilityProfile p, ProfileDetails(ctx, id));
  const xml::Value* c = t25::HeldRecord(p.Constraints);
  if (c == nullptr || !t25::IsInFamily(*c, pdesc::PolmCapabilitySubProfileConstraints)) {
    return std::optional<PolmCapabilitySubProfileConstraints>();
  }
  ZT_TRY(auto sub, PolmCapabilitySubProfileConstraints::FromValue(*c));
  return std::optional<PolmCapabilitySubProfileConstraints>(std::move(sub));
}

Result<std::shared_ptr<PolmClient>> NewClient(const Context& ctx, const trelkit::Client& c) {
  if (!c.Client)
    return platform::errors::Failf("polm: the management-server client has no management-API client");
  ZT_TRY(trelkit::polm::ClientPtr pc, trelkit::polm::NewClient(ctx, *c.Client));
  return std::shared_ptr<PolmClient>(std::make_shared<PolmClientImpl>(std::move(pc)));
}

bool verifyDunmereDirectPropertyInstance(const Context& ctx,
                                         const std::vector<PolmCapabilityConstraintInstance>& constraints) {
  if (constraints.size() != 1 || constraints[0].PropertyInstance.size() != 1) return false;
  const xml::Value& value = constraints[0].PropertyInstance[0].Value;
  const xml::Value* held = heldValue(value);
  if (held == nullptr || held->Type() != &pdesc::PolmCapabilityDiscreteSet) {
    std::string type = held != nullptr ? std::string(held->Type()->display) : std::string("<nil>");
    logger::CtxLog(ctx).Debugf(
        "Property Instance Value type invalid. Got %s, expected PolmCapabilityDiscreteSet", type);
    return false;
  }
  auto set = pt::PolmCapabilityDiscreteSet::FromValue(*held);
  if (!set || set->Values.size() != 1) return false;
  return heldText(set->Values[0]) == std::optional<std::string>("DunmereDirect");
}

bool verifyDunmereHostLocal(const std::vector<PolmCapabilityConstraintInstance>& constraints) {
  for (const auto& c : constraints) {
    for (const auto& p : c.PropertyInstance) {
      if (p.Id == "locality" && heldText(p.Value) == std::optional<std::string>("HostLocal")) return true;
    }
  }
  return false;
}

std::optional<std::string> zonalTopologyValue(
    const std::vector<PolmCapabilityConstraintInstance>& constraints) {
  for (const auto& c : constraints) {
    for (const auto& p : c.PropertyInstance) {
      if (p.Id != "StorageTopologyType") return std::nullopt;
      // A value that is not text is no topology.
      std::optional<std::string> v = heldText(p.Value);
      if (v && (*v == Zonal || *v == CrossZonal)) return v;
    }
  }
  return std::nullopt;
}

bool IsHostLocalPolicy(const Context& ctx, const PolmProfileId& id,
                       const std::optional<PolmCapabilitySubProfileConstraints>& sub) {
  auto log = logger::CtxLog(ctx);
  log.Infof("Verifying hostlocal policy for policy: %s", plusV(id));
  if (!sub) return false;
  for (const auto& sp : sub->SubProfiles) {
    for (const auto& cap : sp.Capability) {
      const std::string& ns = cap.Id.Namespace;
      const std::string& capId = cap.Id.Id;
      if (ns == TagRuleNamespace && capId == "DunmereDirectStorage") {
        if (verifyDunmereDirectPropertyInstance(ctx, cap.Constraint)) {
          log.Debugf("Policy %s is tag based Dunmere Direct. Setting isHostLocal to true.", plusV(id));
          return true;
        }
        continue;
      }
      if (ns == "DunmereDirect" && capId == "DunmereDirectType") {
        log.Debugf("Policy %s capability namespace is %s and ID is %s. Setting isHostLocal to true.",
                   plusV(id), "DunmereDirect", "DunmereDirectType");
        return true;
      }
      if (ns == "DUNMERE" && verifyDunmereHostLocal(cap.Constraint)) {
        log.Debugf("Policy %s is Dunmere hostlocal. Setting isHostLocal to true.", plusV(id));
        return true;
      }
    }
  }
  log.Debugf("Policy %s is not hostlocal. Setting isHostLocal to false.", plainV(id));
  return false;
}

std::optional<std::string> PolicyTopology(const Context&,
                                          const std::optional<PolmCapabilitySubProfileConstraints>& sub) {
  if (!sub) return std::nullopt;
  for (const auto& sp : sub->SubProfiles) {
    for (const auto& cap : sp.Capability) {
      if (cap.Id.Namespace == "example.brannix.storage.consumptiondomain" && cap.Id.Id == "StorageTopology") {
        if (auto v = zonalTopologyValue(cap.Constraint)) return v;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zt::server::polmlib
