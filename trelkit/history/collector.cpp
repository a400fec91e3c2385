#include "trelkit/history/collector.h"

#include "trelkit/property/collector.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::history {
namespace {

namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace xml = ::zt::trelkit::trel25::xml;

using CallFn = Result<xml::Value> (*)(const Context&, trel25::soap::RoundTripper&, const xml::Value&);

// A request of type t addressed to r.
xml::Value Request(const xml::TypeDescription& t, const MOR& r) {
  xml::Value req = xml::Value::Zero(t);
  r.WriteSlots(*req.FieldByName("This"));
  return req;
}

Status Send(const Context& ctx, trel25::Client& c, CallFn call, const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, c, req));
  (void)res;
  return {};
}

}  // namespace

Status Collector::Properties(const Context& ctx, const MOR& obj, std::span<const std::string> ps,
                             const trel25::mo::Destination& dst) const {
  return property::DefaultCollector(c_).RetrieveOne(ctx, obj, ps, dst);
}

Status Collector::Destroy(const Context& ctx) const {
  return Send(ctx, *c_, &methods::DestroyCollector, Request(tdesc::DestroyCollector, r_));
}

Status Collector::Reset(const Context& ctx) const {
  return Send(ctx, *c_, &methods::ResetCollector, Request(tdesc::ResetCollector, r_));
}

Status Collector::Rewind(const Context& ctx) const {
  return Send(ctx, *c_, &methods::RewindCollector, Request(tdesc::RewindCollector, r_));
}

Status Collector::SetPageSize(const Context& ctx, int32_t max_count) const {
  xml::Value req = Request(tdesc::SetCollectorPageSize, r_);
  req.FieldByName("MaxCount")->SetInt(max_count);
  return Send(ctx, *c_, &methods::SetCollectorPageSize, req);
}

}  // namespace zt::trelkit::history
