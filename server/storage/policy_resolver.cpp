#include "server/storage/policy_resolver.h"

#include "server/crvlib/lookups.h"
#include "server/crvlib/types/types.h"
#include "server/crvlib/types/wrappers.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "server/polmlib/polmlib.h"
#include "trelkit/object/datastore.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::storage {
namespace {

namespace mo = ::zt::trelkit::trel25::mo;
namespace t25 = ::zt::trelkit::trel25::types;
using MOR = t25::ManagedObjectReference;

Error incompatible(const Context& ctx, std::string_view id) {
  auto e = std::make_shared<locerrors::CorvelZeltorDatastoreIncompatibleError>(
      locerrors::newBaseError(ctx, "corvel.zeltor.datastore.incompatible", std::string(id)));
  return locerrors::ToError(e);
}

Error apiError(const Context& ctx, const Error& err, std::string_view endpoint,
               std::shared_ptr<const locerrors::Idlang1LocMsgsGetter> getter) {
  auto e = std::make_shared<locerrors::Idlang1ApiError>(err, std::string(endpoint), ctx, std::move(getter));
  return locerrors::ToError(e);
}

std::string text(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr ? f->Str() : std::string();
}

bool accessible(const xml::Value& ds) {
  const xml::Value* s = t25::HeldRecord(*ds.FieldByName("Summary"));
  const xml::Value* a = s != nullptr ? s->FieldByName("Accessible") : nullptr;
  return a != nullptr && a->Bool();
}

}  // namespace

Result<std::vector<xml::Value>> DefaultPolicyResolver::DatastoresBackingStoragePolicy(
    const Context& ctx, const PolicyClusterConfig& cfg, std::string_view id) {
  auto log = logger::CtxLog(ctx);
  auto dss = cfg.ComputeCluster->Datastores(ctx);
  if (!dss) {
    log.Errorf("Failed to get list of cluster datastores. Err %v", dss.error());
    return std::unexpected(
        apiError(ctx, dss.error(), locerrors::kCorveldEndpointName, locerrors::CorveldLocMsgsGetter()));
  }
  std::vector<MOR> refs;
  for (const auto& ds : *dss)
    refs.push_back(ds.Reference());
  auto compatible =
      polmClient_->FilterCompatibleDatastores(ctx, polmlib::PolmProfileId{.UniqueId = std::string(id)}, refs);
  if (!compatible) {
    return std::unexpected(
        apiError(ctx, compatible.error(), polmlib::kPolmEndpointName, locerrors::LocMsgsFromFaultMsgs()));
  }
  if (compatible->empty()) {
    log.Errorf("No datastores compatible with given storage policy %s", id);
    return std::unexpected(incompatible(ctx, id));
  }
  std::vector<xml::Value> out;
  const std::vector<std::string> ps = {"name", "summary.freeSpace", "summary.accessible"};
  Status st = trelxClient_->Retrieve(ctx, *compatible, ps, mo::Destination::List(out, &mo::desc::Datastore));
  if (!st) {
    log.Errorf("Failed to get datastores info from corveld. Err %v", st.error());
    return std::unexpected(
        apiError(ctx, st.error(), locerrors::kCorveldEndpointName, locerrors::CorveldLocMsgsGetter()));
  }
  return out;
}

Result<xml::Value> DefaultPolicyResolver::MostAvailableDatastore(const Context& ctx,
                                                                 std::vector<xml::Value>& datastores,
                                                                 std::string_view id) {
  crvlib::DatastoreSpaceSorter sorter{
      .Datastores = std::move(datastores), .TrelxClient = trelxClient_, .Ctx = ctx};
  sorter.Sort();
  datastores = std::move(sorter.Datastores);
  auto log = logger::CtxLog(ctx);
  for (const xml::Value& ds : datastores) {
    if (accessible(ds)) return ds;
    const xml::Value* self = ds.FieldByName("Self");
    log.Warnf("Skipping inaccessible datastore name=%s id=%s", text(ds, "Name"),
              self != nullptr ? MOR::ReadSlots(*self).Value : std::string());
  }
  return std::unexpected(incompatible(ctx, id));
}

Result<xml::Value> DefaultPolicyResolver::DatastoreFromPolicyID(const Context& ctx,
                                                                const PolicyClusterConfig& cfg,
                                                                std::string_view id) {
  ZT_TRY(std::vector<xml::Value> dss, DatastoresBackingStoragePolicy(ctx, cfg, id));
  return MostAvailableDatastore(ctx, dss, id);
}

}  // namespace zt::server::storage
