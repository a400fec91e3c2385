#include "trelkit/dunmere/client.h"

#include "trelkit/dunmere/methods/calls.h"
#include "trelkit/dunmere/types/desc.h"
#include "trelkit/dunmere/types/typed.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::trelkit::dunmere {
namespace {

namespace methods = ::zt::trelkit::dunmere::methods;
namespace ddesc = ::zt::trelkit::dunmere::types::desc;
namespace t25 = ::zt::trelkit::trel25::types;

const xml::Value* returnval(const std::optional<xml::Value>& res) {
  return res ? res->FieldByName("Returnval") : nullptr;
}

}  // namespace

MOR DunmereCrvClusterConfigSystemInstance() {
  return MOR{.Type = "DunmereCrvClusterConfigSystem", .Value = "dunmere-cluster-config-system"};
}
MOR DunmerePerformanceManagerInstance() {
  return MOR{.Type = "DunmerePerformanceManager", .Value = "dunmere-performance-manager"};
}
MOR DunmereQueryObjectIdentitiesInstance() {
  return MOR{.Type = "DunmereObjectSystem", .Value = "dunmere-cluster-object-system"};
}
MOR DunmerePropertyCollectorInstance() {
  return MOR{.Type = "PropertyCollector", .Value = "dunmere-property-collector"};
}

Status Client::RoundTrip(const Context& ctx, const xml::Value& req, xml::Value& res) {
  if (!RoundTripper) return platform::errors::Failf("dunmere: the client has no round tripper");
  return RoundTripper->RoundTrip(ctx, req, res);
}

Result<std::shared_ptr<types::DunmereConfigInfoEx>> Client::DunmereClusterGetConfig(const Context& ctx,
                                                                                    const MOR& cluster) {
  types::DunmereClusterGetConfig req{.This = DunmereCrvClusterConfigSystemInstance(), .Cluster = cluster};
  ZT_TRY(std::optional<xml::Value> res, methods::DunmereClusterGetConfig(ctx, *this, req.ToValue()));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr) return std::shared_ptr<types::DunmereConfigInfoEx>();
  ZT_TRY(types::DunmereConfigInfoEx cfg, types::DunmereConfigInfoEx::FromValue(*rv));
  return std::make_shared<types::DunmereConfigInfoEx>(std::move(cfg));
}

Result<object::Task> Client::DunmereClusterReconfig(const Context& ctx, const MOR& cluster,
                                                    const xml::Value& spec) {
  xml::Value req = xml::Value::Zero(ddesc::DunmereClusterReconfig);
  MOR(DunmereCrvClusterConfigSystemInstance()).WriteSlots(*req.FieldByName("This"));
  MOR(cluster).WriteSlots(*req.FieldByName("Cluster"));
  *req.FieldByName("DunmereReconfigSpec") = spec;
  ZT_TRY(std::optional<xml::Value> res, methods::DunmereClusterReconfig(ctx, *this, req));
  const xml::Value* rv = returnval(res);
  MOR task = rv != nullptr ? MOR::ReadSlots(*rv) : MOR{};
  return object::NewTask(Trel25Client, std::move(task));
}

Result<std::vector<xml::Value>> Client::DunmerePerfQueryPerf(const Context& ctx,
                                                             const std::optional<MOR>& cluster,
                                                             const std::vector<xml::Value>& specs) {
  xml::Value req = xml::Value::Zero(ddesc::DunmerePerfQueryPerf);
  MOR(DunmerePerformanceManagerInstance()).WriteSlots(*req.FieldByName("This"));
  for (const xml::Value& s : specs)
    req.FieldByName("QuerySpecs")->MutableItems().push_back(s);
  if (cluster) {
    xml::Value& c = *req.FieldByName("Cluster");
    c = xml::Value::NewPtr(*c.Type());
    MOR(*cluster).WriteSlots(*c.Elem());
  }
  ZT_TRY(std::optional<xml::Value> res, methods::DunmerePerfQueryPerf(ctx, *this, req));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr) return std::vector<xml::Value>{};
  return rv->Items();
}

Result<std::optional<xml::Value>> Client::DunmereQueryObjectIdentities(const Context& ctx,
                                                                       const MOR& cluster) {
  xml::Value req = xml::Value::Zero(ddesc::DunmereQueryObjectIdentities);
  MOR(DunmereQueryObjectIdentitiesInstance()).WriteSlots(*req.FieldByName("This"));
  xml::Value& c = *req.FieldByName("Cluster");
  c = xml::Value::NewPtr(*c.Type());
  MOR(cluster).WriteSlots(*c.Elem());
  ZT_TRY(std::optional<xml::Value> res, methods::DunmereQueryObjectIdentities(ctx, *this, req));
  const xml::Value* rv = returnval(res);
  if (rv == nullptr || rv->IsNil()) return std::optional<xml::Value>();
  return std::optional<xml::Value>(*rv->Elem());
}

Result<xml::Value> Client::DunmereHostGetConfig(const Context& ctx, const MOR& system) {
  t25::RetrievePropertiesEx req;
  req.This = DunmerePropertyCollectorInstance();
  t25::PropertyFilterSpec spec;
  spec.PropSet.push_back(t25::PropertySpec{.Type = "HostDunmereSystem", .PathSet = {"config"}});
  spec.ObjectSet.push_back(t25::ObjectSpec{.Obj = system});
  req.SpecSet.push_back(std::move(spec));
  req.Options = xml::Value::Zero(t25::desc::RetrieveOptions);
  ZT_TRY(xml::Value res, trel25::methods::RetrievePropertiesEx(ctx, *this, req.ToValue()));
  const xml::Value* found = nullptr;
  if (const xml::Value* rv = res.FieldByName("Returnval"); rv != nullptr && !rv->IsNil()) {
    for (const xml::Value& oc : rv->Elem()->FieldByName("Objects")->Items()) {
      for (const xml::Value& p : oc.FieldByName("PropSet")->Items()) {
        if (p.FieldByName("Name")->Str() == "config") {
          found = t25::HeldRecord(*p.FieldByName("Val"));
          break;
        }
      }
    }
  }
  if (found != nullptr && found->Type() == &ddesc::DunmereHostConfigInfoEx) return found->Clone();
  if (found != nullptr && found->Type() == &t25::desc::DunmereHostConfigInfo) {
    xml::Value ex = xml::Value::Zero(ddesc::DunmereHostConfigInfoEx);
    for (const xml::FieldDescription& f : t25::desc::DunmereHostConfigInfo.fields) {
      *ex.FieldByName(f.name) = found->FieldByName(f.name)->Clone();
    }
    return ex;
  }
  return std::unexpected(platform::errors::New("host Dunmere config not found"));
}

}  // namespace zt::trelkit::dunmere
