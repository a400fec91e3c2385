#include "server/crvlib/pools.h"

#include "platform/path/path.h"
#include "server/logger/logger.h"
#include "trelkit-internal/trel25/methods/calls.h"
#include "trelkit-internal/trel25/types/typed.h"
#include "trelkit/find/finder.h"
#include "trelkit/object/folder.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/xml/typeinfo.h"
#include "trelkit-internal/trel25/types/desc.h"

namespace zt::server::crvlib {

namespace mo = ::zt::trelkit::trel25::mo;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace xmethods = ::zt::trelkit_internal::trel25::methods;
namespace xtypes = ::zt::trelkit_internal::trel25::types;

Result<MOR> Returned(const std::optional<xml::Value>& res, std::string_view method) {
  if (!res) return platform::errors::Fail(platform::errors::New(std::string(method) + " returned nothing"));
  MOR ref = trelkit::object::ReturnedReference(*res);
  if (ref.Value.empty()) return platform::errors::Fail(platform::errors::New(std::string(method) + " returned no object"));
  return ref;
}

std::shared_ptr<ResourcePool> NewResourcePool(trelkit::trel25::ClientPtr c, MOR ref) {
  return std::make_shared<ResourcePool>(trelkit::object::ResourcePool(std::move(c), std::move(ref)));
}

Result<std::shared_ptr<types::ResourcePoolIf>> ResourcePool::Create(const Context& ctx, const std::string& name,
                                                                    const xml::Value& spec) const {
  ZT_TRY(trelkit::object::ResourcePool child, Object.Create(ctx, name, spec));
  return std::shared_ptr<types::ResourcePoolIf>(std::make_shared<ResourcePool>(std::move(child)));
}

Result<MOR> CreateFolderInDatacenter(const Context& ctx, const trelkit::trel25::ClientPtr& c,
                                     const std::string& dcPath, const std::string& name) {
  trelkit::find::Finder f = trelkit::find::NewFinder(c, false);
  // The caller's path names one datacenter: its pattern characters are literal.
  ZT_TRY(trelkit::object::Folder vm, f.Folder(ctx, platform::path::QuoteMeta(dcPath) + "/vm"));
  ZT_TRY(trelkit::object::Folder folder, vm.CreateFolder(ctx, name));
  return folder.Reference();
}

Result<MOR> CreateNamespaceFolder(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& parent,
                                  const std::string& namespaceID) {
  xtypes::CreateNamespaceFolderReq req;
  req.This = parent;
  req.Name = namespaceID;
  req.NamespaceId = namespaceID;
  ZT_TRY(std::optional<xml::Value> res, xmethods::CreateNamespaceFolder(ctx, *c, req.ToValue()));
  return Returned(res, "CreateNamespaceFolder");
}

Result<MOR> CreateNamespaceResourcePool(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& parent,
                                        const std::string& namespaceID, const xml::Value& spec) {
  xml::Value req = xml::Value::Zero(xtypes::desc::CreateNamespaceResourcePoolReq);
  parent.WriteSlots(*req.FieldByName("This"));
  req.FieldByName("Name")->SetStr(namespaceID);
  *req.FieldByName("Spec") = spec.Clone();
  req.FieldByName("NamespaceId")->SetStr(namespaceID);
  ZT_TRY(std::optional<xml::Value> res, xmethods::CreateNamespaceResourcePool(ctx, *c, req));
  return Returned(res, "CreateNamespaceResourcePool");
}

namespace {

// The optional number of an allocation's field ("Reservation", "Limit").
void Apply(xml::Value& alloc, std::string_view field, std::int64_t v, bool add) {
  xml::Value* slot = alloc.FieldByName(field);
  if (slot == nullptr) return;
  std::int64_t now = 0;
  if (const xml::Value* cur = slot->Elem(); cur != nullptr && cur->IsValid()) now = cur->Int();
  slot->SetElem(xml::Value::OfInt(xml::int64Type, add ? now + v : v));
}

}  // namespace

Status ApplyValuesToResourcePool(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& pool,
                                 std::optional<std::int64_t> cpuLimit, std::optional<std::int64_t> memoryLimit,
                                 std::optional<std::int64_t> cpuReservation,
                                 std::optional<std::int64_t> memoryReservation, bool increment) {
  if (!cpuLimit && !memoryLimit && !cpuReservation && !memoryReservation) return {};
  auto log = logger::CtxLog(ctx);
  trelkit::object::ResourcePool rp(c, pool);
  xml::Value rec = xml::Value::Zero(modesc::ResourcePool);
  const std::string ps[] = {"config"};
  if (Status st = rp.Properties(ctx, pool, ps, mo::Destination::Record(rec)); !st) {
    log.Errorf("Failed to get summary for %s: %v", pool.Value, st.error());
    return st;
  }
  const xml::Value* current = trelkit::object::HeldPropertyAt(rec, "config");
  if (current == nullptr) {
    Status st = platform::errors::Fail(platform::errors::New("the pool reports no configuration"));
    log.Errorf("Failed to get summary for %s: %v", pool.Value, st.error());
    return st;
  }
  xml::Value config = current->Clone();
  xml::Value& cpu = *config.FieldByName("CpuAllocation");
  xml::Value& mem = *config.FieldByName("MemoryAllocation");
  if (cpuReservation) Apply(cpu, "Reservation", *cpuReservation, increment);
  if (memoryReservation) Apply(mem, "Reservation", *memoryReservation, increment);
  if (cpuLimit) Apply(cpu, "Limit", *cpuLimit, false);
  if (memoryLimit) Apply(mem, "Limit", *memoryLimit, false);
  if (xml::Value* s = config.FieldByName("ScaleDescendantsShares"); s != nullptr && s->Str() == "disabled")
    s->SetStr("");
  if (Status st = rp.UpdateConfig(ctx, "", config); !st) {
    log.Errorf("Failed to update config for %s: %v", pool.Value, st.error());
    return st;
  }
  return {};
}

Status DestroyEntity(const Context& ctx, const trelkit::trel25::ClientPtr& c, const MOR& ref) {
  auto log = logger::CtxLog(ctx);
  auto t = trelkit::object::NewCommon(c, ref).Destroy(ctx);
  if (!t) {
    log.Errorf("Failed to destroy the object %s: %v", ref.Value, t.error());
    return std::unexpected(t.error());
  }
  if (auto r = t->WaitForResult(ctx); !r) {
    log.Errorf("Failed to wait for Destroy on %s: %v", ref.Value, r.error());
    return std::unexpected(r.error());
  }
  log.Debugf("%s is destroyed", ref.Value);
  return {};
}

}  // namespace zt::server::crvlib
