#include "trelkit/polm/simulator/simulator.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "platform/sync/mutex.h"
#include "platform/timex/rfc3339.h"
#include "trelkit/polm/methods/desc.h"
#include "trelkit/polm/types/desc.h"
#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/service.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/xml/typeinfo.h"

namespace zt::trelkit::polm::simulator {

namespace pdesc = ::zt::trelkit::polm::types::desc;
namespace pmdesc = ::zt::trelkit::polm::methods::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace errors = ::zt::platform::errors;
using sim::Context;
using sim::Field;
using sim::Object;
using sim::Op;
using sim::Operations;
using sim::Text;
using xml::FieldDescription;
using xml::Kind;
using xml::TypeDescription;
using platform::timex::ZonedTime;

// ---- The records of the registry's objects: a self reference, then their state ----

extern const TypeDescription PolmServiceInstanceObjPtr, PolmProfileManagerObjPtr, PolmPlacementSolverObjPtr;

namespace {

constexpr FieldDescription kServiceInstanceFields[] = {
    {.name = "Self", .type = &tdesc::ManagedObjectReference, .tag = "-"},
    {.name = "Content", .type = &pdesc::PolmServiceInstanceContent, .tag = "content"},
};
constexpr FieldDescription kSelfOnlyFields[] = {
    {.name = "Self", .type = &tdesc::ManagedObjectReference, .tag = "-"},
};

}  // namespace

const TypeDescription PolmServiceInstanceObj{.kind = Kind::kStruct,
                                             .name = "PolmServiceInstance",
                                             .display = "simulator.PolmServiceInstance",
                                             .fields = kServiceInstanceFields,
                                             .pointer = &PolmServiceInstanceObjPtr};
const TypeDescription PolmServiceInstanceObjPtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.PolmServiceInstance", .elem = &PolmServiceInstanceObj};
const TypeDescription PolmProfileManagerObj{.kind = Kind::kStruct,
                                            .name = "PolmProfileProfileManager",
                                            .display = "simulator.PolmProfileProfileManager",
                                            .fields = kSelfOnlyFields,
                                            .pointer = &PolmProfileManagerObjPtr};
const TypeDescription PolmProfileManagerObjPtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.PolmProfileProfileManager", .elem = &PolmProfileManagerObj};
const TypeDescription PolmPlacementSolverObj{.kind = Kind::kStruct,
                                             .name = "PolmPlacementSolver",
                                             .display = "simulator.PolmPlacementSolver",
                                             .fields = kSelfOnlyFields,
                                             .pointer = &PolmPlacementSolverObjPtr};
const TypeDescription PolmPlacementSolverObjPtr{
    .kind = Kind::kPtr, .name = "", .display = "*simulator.PolmPlacementSolver", .elem = &PolmPlacementSolverObj};

namespace {

const MOR kServiceInstanceRef{"PolmServiceInstance", "ServiceInstance"};
const MOR kProfileManagerRef{"PolmProfileProfileManager", "ProfileManager"};
const MOR kPlacementSolverRef{"PolmPlacementSolver", "placementSolver"};

// ---- the profile list ----

struct ProfileList {
  platform::sync::Mutex mu{"polm.simulator.profiles"};
  std::vector<xml::Value> list;  // PolmCapabilityProfile records
};

ProfileList& profiles() {
  static ProfileList p;
  return p;
}

// The placement rules of tests: profile unique id to the datastores (reference values) it fits.
struct PlacementRules {
  platform::sync::Mutex mu{"polm.simulator.placement"};
  std::map<std::string, std::vector<std::string>> rules;
};

PlacementRules& placement() {
  static PlacementRules r;
  return r;
}

std::map<std::string, std::vector<std::string>> placementRules() {
  PlacementRules& r = placement();
  std::lock_guard lk(r.mu);
  return r.rules;
}

xml::Value profileId(std::string id) {
  xml::Value v = xml::Value::Zero(pdesc::PolmProfileId);
  v.FieldByName("UniqueId")->SetStr(std::move(id));
  return v;
}

// One capability: its id, and one constraint instance with one property whose id is the
// capability's and whose operator is empty.
xml::Value capability(std::string ns, std::string id, xml::Value value) {
  xml::Value c = xml::Value::Zero(pdesc::PolmCapabilityInstance);
  xml::Value& uid = *c.FieldByName("Id");
  uid.FieldByName("Namespace")->SetStr(std::move(ns));
  uid.FieldByName("Id")->SetStr(id);
  xml::Value prop = xml::Value::Zero(pdesc::PolmCapabilityPropertyInstance);
  prop.FieldByName("Id")->SetStr(std::move(id));
  sim::AssignValue(*prop.FieldByName("Value"), value);
  xml::Value inst = xml::Value::Zero(pdesc::PolmCapabilityConstraintInstance);
  sim::AssignValue(inst.FieldByName("PropertyInstance")->AppendZero(), prop);
  sim::AssignValue(c.FieldByName("Constraint")->AppendZero(), inst);
  return c;
}

xml::Value subProfiles(std::string name, std::vector<xml::Value> caps, std::optional<bool> force) {
  xml::Value sp = xml::Value::Zero(pdesc::PolmCapabilitySubProfile);
  sp.FieldByName("Name")->SetStr(std::move(name));
  for (xml::Value& c : caps) sim::AssignValue(sp.FieldByName("Capability")->AppendZero(), c);
  if (force) sp.FieldByName("ForceProvision")->Fill().SetBool(*force);
  xml::Value cons = xml::Value::Zero(pdesc::PolmCapabilitySubProfileConstraints);
  sim::AssignValue(cons.FieldByName("SubProfiles")->AppendZero(), sp);
  return cons;
}

xml::Value profile(std::string id, std::string name, std::string description, std::string createdBy, ZonedTime at,
                   std::string category, std::string resourceType, xml::Value constraints, std::string systemType) {
  xml::Value p = xml::Value::Zero(pdesc::PolmCapabilityProfile);
  sim::AssignValue(*p.FieldByName("ProfileId"), profileId(std::move(id)));
  p.FieldByName("Name")->SetStr(std::move(name));
  p.FieldByName("Description")->SetStr(std::move(description));
  p.FieldByName("CreationTime")->SetTime(at);
  p.FieldByName("CreatedBy")->SetStr(createdBy);
  p.FieldByName("LastUpdatedTime")->SetTime(ZonedTime(std::chrono::system_clock::now(), 0));
  p.FieldByName("LastUpdatedBy")->SetStr(std::move(createdBy));
  p.FieldByName("ProfileCategory")->SetStr(std::move(category));
  p.FieldByName("ResourceType")->FieldByName("ResourceType")->SetStr(std::move(resourceType));
  if (constraints.IsValid()) sim::AssignValue(*p.FieldByName("Constraints"), constraints);
  p.FieldByName("SystemCreatedProfileType")->SetStr(std::move(systemType));
  return p;
}

xml::Value i32(int64_t v) { return xml::Value::OfInt(xml::int32Type, v); }

std::vector<xml::Value> defaultProfiles() {
  static const ZonedTime started(std::chrono::system_clock::now(), 0);
  const std::string user = "Temporary user handle";
  std::vector<xml::Value> out;
  out.push_back(profile(kDefaultProfileIds[0], "Dunmere Default Storage Policy",
                        "Storage policy used as default for Dunmere datastores", user, started, "REQUIREMENT", "STORAGE",
                        subProfiles("DUNMERE sub-profile",
                                    {capability("DUNMERE", "hostFailuresToTolerate", i32(1)),
                                     capability("DUNMERE", "stripeWidth", i32(1)),
                                     capability("DUNMERE", "forceProvisioning", xml::Value::OfBool(xml::boolType, false)),
                                     capability("DUNMERE", "proportionalCapacity", i32(0)),
                                     capability("DUNMERE", "cacheReservation", i32(0))},
                                    std::nullopt),
                        "DunmereDefaultProfile"));
  out.push_back(profile(kDefaultProfileIds[1], "Drumvol No Requirements Policy",
                        "Allow the datastore to determine the best placement strategy for storage objects", user, started,
                        "REQUIREMENT", "STORAGE", xml::Value::Zero(pdesc::PolmCapabilityConstraints),
                        "DrumvolDefaultProfile"));
  out.push_back(profile(kDefaultProfileIds[2], "VM Encryption Policy",
                        "Sample storage policy for Brannix's VM and virtual disk encryption", user, started, "REQUIREMENT",
                        "STORAGE",
                        subProfiles("sp-1",
                                    {capability("example.brannix.storageprofile.dataservice", kEncryptionCapabilityId,
                                                xml::Value::OfStr(xml::stringType, kEncryptionCapabilityId))},
                                    false),
                        ""));
  out.push_back(profile(kDefaultProfileIds[3], "Host-local PMem Default Storage Policy",
                        "Storage policy used as default for Host-local PMem datastores", user, started, "REQUIREMENT",
                        "STORAGE",
                        subProfiles("PMem sub-profile",
                                    {capability("PMem", "PMemType", xml::Value::OfStr(xml::stringType, "LocalPMem"))},
                                    std::nullopt),
                        "PmemDefaultProfile"));
  // The creation and last-updated times are those of start-up.
  for (xml::Value& p : out) p.FieldByName("LastUpdatedTime")->SetTime(started);
  return out;
}

std::string uniqueId(const xml::Value& p) { return sim::textAt(p, {"ProfileId", "UniqueId"}); }

xml::Value serviceContent() {
  xml::Value c = xml::Value::Zero(pdesc::PolmServiceInstanceContent);
  xml::Value& about = *c.FieldByName("AboutInfo");
  about.FieldByName("Name")->SetStr("POLM");
  about.FieldByName("Version")->SetStr("2.0");
  about.FieldByName("InstanceUuid")->SetStr(kPolmInstanceUuid);
  MOR{"PolmSessionManager", "SessionManager"}.WriteSlots(*c.FieldByName("SessionManager"));
  MOR{"PolmCapabilityMetadataManager", "CapabilityMetadataManager"}.WriteSlots(*c.FieldByName("CapabilityMetadataManager"));
  kProfileManagerRef.WriteSlots(*c.FieldByName("ProfileManager"));
  MOR{"PolmComplianceManager", "complianceManager"}.WriteSlots(*c.FieldByName("ComplianceManager"));
  kPlacementSolverRef.WriteSlots(*c.FieldByName("PlacementSolver"));
  sim::SetRefField(c, "ReplicationManager", MOR{"PolmReplicationManager", "ReplicationManager"});
  return c;
}

xml::Value objRecord(const TypeDescription& t, const MOR& ref) {
  xml::Value v = xml::Value::Zero(t);
  ref.WriteSlots(v.Field(0));
  return v;
}

// ---- the objects ----

class PolmServiceInstance : public Object {
 public:
  PolmServiceInstance() : Object(objRecord(PolmServiceInstanceObj, kServiceInstanceRef)) {
    sim::AssignValue(*Field(Mo(), "Content"), serviceContent());
  }
  const Operations& Ops() const override {
    static const Operations ops = [] {
      Operations o;
      o.Add("PolmRetrieveServiceContent", Op(&PolmServiceInstance::PolmRetrieveServiceContent));
      return o;
    }();
    return ops;
  }
  xml::Value PolmRetrieveServiceContent(Context&, const xml::Value&) {
    xml::Value res = xml::Value::Zero(pmdesc::PolmRetrieveServiceContentResponse);
    sim::AssignValue(*res.FieldByName("Returnval"), Field(Mo(), "Content")->Clone());
    return sim::ResponseBody(pmdesc::PolmRetrieveServiceContentBody, std::move(res));
  }
};

class PolmProfileManager : public Object {
 public:
  PolmProfileManager() : Object(objRecord(PolmProfileManagerObj, kProfileManagerRef)) {}
  const Operations& Ops() const override {
    static const Operations ops = [] {
      Operations o;
      o.Add("PolmQueryProfile", Op(&PolmProfileManager::PolmQueryProfile));
      o.Add("PolmQueryAssociatedProfile", Op(&PolmProfileManager::PolmQueryAssociatedProfile));
      o.Add("PolmRetrieveContent", Op(&PolmProfileManager::PolmRetrieveContent));
      o.Add("PolmCreate", Op(&PolmProfileManager::PolmCreate));
      o.Add("PolmDelete", Op(&PolmProfileManager::PolmDelete));
      return o;
    }();
    return ops;
  }

  xml::Value PolmQueryProfile(Context&, const xml::Value& req) {
    std::string type = sim::textAt(req, {"ResourceType", "ResourceType"});
    std::string category = Text(req, "ProfileCategory");
    xml::Value res = xml::Value::Zero(pmdesc::PolmQueryProfileResponse);
    xml::Value& ids = *res.FieldByName("Returnval");
    ProfileList& pl = profiles();
    std::lock_guard lk(pl.mu);
    for (const xml::Value& p : pl.list) {
      if (p.Type() != &pdesc::PolmCapabilityProfile) continue;
      if (sim::textAt(p, {"ResourceType", "ResourceType"}) != type) continue;
      if (!category.empty() && Text(p, "ProfileCategory") != category) continue;
      sim::AssignValue(ids.AppendZero(), profileId(uniqueId(p)));
    }
    return sim::ResponseBody(pmdesc::PolmQueryProfileBody, std::move(res));
  }

  xml::Value PolmQueryAssociatedProfile(Context&, const xml::Value&) {
    return sim::ResponseBody(pmdesc::PolmQueryAssociatedProfileBody,
                             xml::Value::Zero(pmdesc::PolmQueryAssociatedProfileResponse));
  }

  xml::Value PolmRetrieveContent(Context&, const xml::Value& req) {
    const auto& ids = Field(req, "ProfileIds")->Items();
    if (ids.empty()) return sim::FaultBody(pmdesc::PolmRetrieveContentBody, "", sim::NewFault(tdesc::InvalidRequest));
    xml::Value res = xml::Value::Zero(pmdesc::PolmRetrieveContentResponse);
    xml::Value& out = *res.FieldByName("Returnval");
    ProfileList& pl = profiles();
    std::lock_guard lk(pl.mu);
    for (const xml::Value& item : ids) {
      const xml::Value* id = sim::Held(item);
      std::string want = id == nullptr ? std::string() : Text(*id, "UniqueId");
      const xml::Value* found = nullptr;
      for (const xml::Value& p : pl.list) {
        if (uniqueId(p) == want) {
          found = &p;
          break;
        }
      }
      if (found == nullptr) {
        return sim::FaultBody(pmdesc::PolmRetrieveContentBody, "", sim::NewInvalidArgument("profileId"));
      }
      sim::AssignValue(out.AppendZero(), found->Clone());
    }
    return sim::ResponseBody(pmdesc::PolmRetrieveContentBody, std::move(res));
  }

  xml::Value PolmCreate(Context& ctx, const xml::Value& req) {
    const xml::Value* spec = sim::HeldField(req, "CreateSpec");
    xml::Value s = spec == nullptr ? xml::Value::Zero(pdesc::PolmCapabilityProfileCreateSpec) : spec->Clone();
    std::string user = ctx.Session ? ctx.Session->User.UserName : std::string();
    const xml::Value* cons = sim::HeldField(s, "Constraints");
    xml::Value p = profile(sim::NewUUID(), Text(s, "Name"), Text(s, "Description"), user,
                           ZonedTime(std::chrono::system_clock::now(), 0), Text(s, "Category"),
                           sim::textAt(s, {"ResourceType", "ResourceType"}), cons == nullptr ? xml::Value() : cons->Clone(),
                           "");
    std::string id = uniqueId(p);
    {
      ProfileList& pl = profiles();
      std::lock_guard lk(pl.mu);
      pl.list.push_back(std::move(p));
    }
    xml::Value res = xml::Value::Zero(pmdesc::PolmCreateResponse);
    sim::AssignValue(*res.FieldByName("Returnval"), profileId(id));
    return sim::ResponseBody(pmdesc::PolmCreateBody, std::move(res));
  }

  xml::Value PolmDelete(Context&, const xml::Value& req) {
    ProfileList& pl = profiles();
    {
      std::lock_guard lk(pl.mu);
      for (const xml::Value& item : Field(req, "ProfileId")->Items()) {
        const xml::Value* id = sim::Held(item);
        std::string want = id == nullptr ? std::string() : Text(*id, "UniqueId");
        for (auto it = pl.list.begin(); it != pl.list.end(); ++it) {
          if (uniqueId(*it) == want) {
            pl.list.erase(it);
            break;
          }
        }
      }
    }
    return sim::ResponseBody(pmdesc::PolmDeleteBody, xml::Value::Zero(pmdesc::PolmDeleteResponse));
  }
};

class PolmPlacementSolver : public Object {
 public:
  PolmPlacementSolver() : Object(objRecord(PolmPlacementSolverObj, kPlacementSolverRef)) {}
  const Operations& Ops() const override {
    static const Operations ops = [] {
      Operations o;
      o.Add("PolmCheckRequirements", Op(&PolmPlacementSolver::PolmCheckRequirements));
      return o;
    }();
    return ops;
  }
  // Every asked hub (every datastore of the management server's registry when none is asked): a hub
  // that is no simulated datastore is incompatible, a datastore is compatible unless a profile of
  // the requirements is restricted to other datastores (each a result with an error). A
  // requirement naming an unknown profile is refused.
  xml::Value PolmCheckRequirements(Context&, const xml::Value& req) {
    std::vector<std::string> asked;
    {
      ProfileList& pl = profiles();
      std::lock_guard lk(pl.mu);
      for (const xml::Value& item : Field(req, "PlacementSubjectRequirement")->Items()) {
        const xml::Value* r = sim::Held(item);
        if (r == nullptr || r->Type() == nullptr || r->Type()->name != "PolmPlacementCapabilityProfileRequirement") continue;
        std::string id = sim::textAt(*r, {"ProfileId", "UniqueId"});
        bool known = false;
        for (const xml::Value& p : pl.list) known = known || uniqueId(p) == id;
        if (!known) {
          return sim::FaultBody(pmdesc::PolmCheckRequirementsBody, "", sim::NewInvalidArgument("profileId"));
        }
        asked.push_back(std::move(id));
      }
    }
    std::vector<std::pair<MOR, bool>> hubs;  // the hub and whether it is a simulated datastore
    const auto& wanted = Field(req, "HubsToSearch")->Items();
    if (wanted.empty()) {
      for (const sim::ObjectPtr& ds : sim::Map().AllReference("Datastore")) hubs.emplace_back(ds->Reference(), true);
    }
    for (const xml::Value& item : wanted) {
      const xml::Value* h = sim::Held(item);
      if (h == nullptr) h = &item;
      MOR ref{Text(*h, "HubType"), Text(*h, "HubId")};
      const bool known = ref.Type == "Datastore" && sim::Map().Get(ref) != nullptr;
      hubs.emplace_back(std::move(ref), known);
    }
    const std::map<std::string, std::vector<std::string>> rules = placementRules();
    xml::Value res = xml::Value::Zero(pmdesc::PolmCheckRequirementsResponse);
    xml::Value& out = *res.FieldByName("Returnval");
    for (const auto& [ref, known] : hubs) {
      xml::Value r = xml::Value::Zero(pdesc::PolmPlacementCompatibilityResult);
      xml::Value& hub = *r.FieldByName("Hub");
      hub.FieldByName("HubType")->SetStr(ref.Type);
      hub.FieldByName("HubId")->SetStr(ref.Value);
      if (!known) {
        xml::Value& e = r.FieldByName("Error")->AppendZero();
        e.FieldByName("LocalizedMessage")->SetStr("The datastore does not satisfy the storage policy.");
        xml::Value& f = *e.FieldByName("Fault");
        f = ::zt::trelkit::trel25::types::MakeHandle(*f.Type(), sim::NewInvalidArgument("hub"));
        sim::AssignValue(out.AppendZero(), r);
        continue;
      }
      for (const std::string& id : asked) {
        auto it = rules.find(id);
        if (it == rules.end() || std::find(it->second.begin(), it->second.end(), ref.Value) != it->second.end()) continue;
        xml::Value fault = xml::Value::Zero(tdesc::LocalizedMethodFault);
        sim::AssignValue(*fault.FieldByName("Fault"), sim::NewFault(tdesc::NotFound));
        fault.FieldByName("LocalizedMessage")->SetStr("Datastore does not match the storage policy " + id);
        sim::AssignValue(r.FieldByName("Error")->AppendZero(), std::move(fault));
      }
      sim::AssignValue(out.AppendZero(), r);
    }
    return sim::ResponseBody(pmdesc::PolmCheckRequirementsBody, std::move(res));
  }
};

}  // namespace

std::shared_ptr<sim::Registry> New() {
  auto r = std::make_shared<sim::Registry>();
  r->Namespace = "polm";
  r->Path = "/polm";
  r->Put(std::make_shared<PolmServiceInstance>());
  r->Put(std::make_shared<PolmProfileManager>());
  r->Put(std::make_shared<PolmPlacementSolver>());
  return r;
}

std::vector<xml::Value> Profiles() {
  ProfileList& pl = profiles();
  std::lock_guard lk(pl.mu);
  std::vector<xml::Value> out;
  for (const xml::Value& p : pl.list) out.push_back(p.Clone());
  return out;
}

void ResetProfiles() {
  std::vector<xml::Value> d = defaultProfiles();
  {
    ProfileList& pl = profiles();
    std::lock_guard lk(pl.mu);
    pl.list = std::move(d);
  }
  PlacementRules& r = placement();
  std::lock_guard lk(r.mu);
  r.rules.clear();
}

void RestrictPlacement(const std::string& profileId, std::vector<std::string> datastores) {
  PlacementRules& r = placement();
  std::lock_guard lk(r.mu);
  r.rules[profileId] = std::move(datastores);
}

Result<std::string> AddProfile(const std::string& name, const std::string& description, const std::string& category,
                               const std::string& resourceType, const std::string& user) {
  if (name.empty()) return errors::Failf("storage policy: empty name");
  if (category.empty() || resourceType.empty()) {
    return errors::Failf("storage policy \"{}\": empty category or resource type", name);
  }
  xml::Value p = profile(sim::NewUUID(), name, description, user, ZonedTime(std::chrono::system_clock::now(), 0),
                         category, resourceType, xml::Value(), "");
  std::string id = uniqueId(p);
  ProfileList& pl = profiles();
  std::lock_guard lk(pl.mu);
  for (const xml::Value& q : pl.list) {
    if (Text(q, "Name") == name) return errors::Failf("storage policy \"{}\": a profile of that name exists", name);
  }
  pl.list.push_back(std::move(p));
  return id;
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    ResetProfiles();
    sim::RegisterEndpoint([](sim::Service& svc, sim::Registry& map) {
      // A simulated single host has no storage-policy service.
      if (map.content().About.ApiType == "HostAgent") return;
      svc.RegisterSDK(New());
    });
  });
}

}  // namespace zt::trelkit::polm::simulator
