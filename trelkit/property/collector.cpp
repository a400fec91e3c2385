#include "trelkit/property/collector.h"

#include <set>
#include <string_view>

#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::property {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mdesc = ::zt::trelkit::trel25::methods::desc;

size_t Index(const xml::TypeDescription& t, std::string_view field) {
  std::optional<size_t> i = xml::Value::FieldIndex(t, field);
  if (!i) throw std::logic_error(std::string(t.name) + " has no field " + std::string(field));
  return *i;
}

void SetThis(xml::Value& req, const MOR& ref) {
  static const size_t kThis = Index(tdesc::RetrieveProperties, "This");
  ref.WriteSlots(req.Field(kThis));
}

}  // namespace

Collector DefaultCollector(const trel25::ClientPtr& c) {
  return Collector(c, c->ServiceContent.PropertyCollector);
}

Result<Collector> Collector::Create(const Context& ctx) const {
  types::CreatePropertyCollector req;
  req.This = ref_;
  ZT_TRY(xml::Value res, methods::CreatePropertyCollector(ctx, *rt_, req.ToValue()));
  static const size_t kReturnval = Index(mdesc::CreatePropertyCollectorResponse, "Returnval");
  return Collector(rt_, MOR::ReadSlots(res.Field(kReturnval)));
}

Status Collector::Destroy(const Context& ctx) {
  types::DestroyPropertyCollector req;
  req.This = ref_;
  ZT_TRY(xml::Value res, methods::DestroyPropertyCollector(ctx, *rt_, req.ToValue()));
  (void)res;
  ref_ = MOR{};
  return {};
}

Status Collector::CreateFilter(const Context& ctx, types::CreateFilter req) const {
  req.This = ref_;
  ZT_TRY(xml::Value res, methods::CreateFilter(ctx, *rt_, req.ToValue()));
  (void)res;
  return {};
}

Result<std::optional<types::UpdateSet>> Collector::WaitForUpdates(const Context& ctx, const std::string& version,
                                                                  const std::optional<types::WaitOptions>& options) const {
  types::WaitForUpdatesEx req;
  req.This = ref_;
  req.Version = version;
  req.Options = options;
  ZT_TRY(xml::Value res, methods::WaitForUpdatesEx(ctx, *rt_, req.ToValue()));
  static const size_t kReturnval = Index(mdesc::WaitForUpdatesExResponse, "Returnval");
  const xml::Value& set = res.Field(kReturnval);
  if (set.IsNil()) return std::optional<types::UpdateSet>();
  return std::optional<types::UpdateSet>(types::UpdateSet::ReadSlots(*set.Elem()));
}

Status Collector::CancelWaitForUpdates(const Context& ctx) const {
  types::CancelWaitForUpdates req;
  req.This = ref_;
  ZT_TRY(xml::Value res, methods::CancelWaitForUpdates(ctx, *rt_, req.ToValue()));
  (void)res;
  return {};
}

Result<xml::Value> Collector::RetrieveProperties(const Context& ctx, xml::Value req) const {
  SetThis(req, ref_);
  return methods::RetrieveProperties(ctx, *rt_, req);
}

xml::Value RetrieveRequest(std::span<const MOR> objs, std::span<const std::string> ps) {
  types::PropertyFilterSpec spec;
  std::set<std::string, std::less<>> seen;
  for (const MOR& obj : objs) {
    if (seen.insert(obj.Type).second) {
      types::PropertySpec p;
      p.Type = obj.Type;
      if (ps.empty()) {
        p.All = true;
      } else {
        p.PathSet.assign(ps.begin(), ps.end());
      }
      spec.PropSet.push_back(std::move(p));
    }
    types::ObjectSpec o;
    o.Obj = obj;
    o.Skip = false;
    spec.ObjectSet.push_back(std::move(o));
  }
  xml::Value req = xml::Value::Zero(tdesc::RetrieveProperties);
  static const size_t kSpecSet = Index(tdesc::RetrieveProperties, "SpecSet");
  req.Field(kSpecSet).AppendZero() = spec.ToValue();
  return req;
}

Status Collector::Retrieve(const Context& ctx, std::span<const MOR> objs, std::span<const std::string> ps,
                           const mo::Destination& dst) const {
  if (objs.empty()) return errors::Failf("object references is empty");
  xml::Value req = RetrieveRequest(objs, ps);
  SetThis(req, ref_);
  return mo::RetrievePropertiesForRequest(ctx, *rt_, req, dst);
}

Status Collector::RetrieveOne(const Context& ctx, const MOR& obj, std::span<const std::string> ps,
                              const mo::Destination& dst) const {
  return Retrieve(ctx, std::span<const MOR>(&obj, 1), ps, dst);
}

}  // namespace zt::trelkit::property
