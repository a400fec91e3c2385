#include "server/crvlib/dvswitch.h"

#include <set>
#include <string>

#include "platform/fmt/gofmt.h"
#include "server/crvlib/client.h"
#include "server/crvlib/internal.h"
#include "server/crvlib/inventory.h"
#include "server/locerrors/idlang1.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"

namespace zt::server::crvlib {

namespace {

namespace xml = trelkit::trel25::xml;
namespace mo = trelkit::trel25::mo;

// The references of a list property of the switch, or the empty list when the property (or a
// record on its way) is absent; absent reports whether it was.
Result<std::vector<MOR>> refsAt(const Context& ctx, const trelkit::object::DistributedVirtualSwitch& s,
                                const std::string& path, bool* absent) {
  xml::Value rec = xml::Value::Zero(mo::desc::DistributedVirtualSwitch);
  ZT_CHECK(s.Properties(ctx, s.Reference(), std::span<const std::string>(&path, 1), mo::Destination::Record(rec)));
  std::vector<MOR> out;
  const xml::Value* list = trelkit::object::HeldPropertyAt(rec, path);
  if (absent != nullptr) *absent = list == nullptr;
  if (list == nullptr) return out;
  for (const xml::Value& v : list->Items()) out.push_back(MOR::ReadSlots(*internal::Held(&v)));
  return out;
}

}  // namespace

std::shared_ptr<DistributedVirtualSwitch> NewDistributedVirtualSwitch(trelkit::trel25::ClientPtr c, MOR ref) {
  return std::make_shared<DistributedVirtualSwitch>(trelkit::object::NewDistributedVirtualSwitch(std::move(c), std::move(ref)));
}

Result<std::vector<MOR>> DistributedVirtualSwitch::GetHostMemberMorefs(const Context& ctx) const {
  auto refs = refsAt(ctx, Object, "summary.hostMember", nullptr);
  if (!refs) {
    internal::CtxLog(ctx).Errorf("Error getting config.host of DistributedVirtualSwitch %v", Object.Reference().String());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, refs.error()));
  }
  return refs;
}

Result<std::vector<MOR>> DistributedVirtualSwitch::GetDownlinkPortgroupMorefs(const Context& ctx) const {
  trelkit::trel25::types::DistributedVirtualSwitchPortCriteria criteria;
  criteria.UplinkPort = false;
  auto ports = Object.FetchDVPorts(ctx, criteria);
  if (!ports) {
    internal::CtxLog(ctx).Errorf("Error getting portgroup of DistributedVirtualSwitch %v", Object.Reference().String());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, ports.error()));
  }
  std::vector<MOR> out;
  std::set<std::string> seen;
  for (const auto& p : *ports) {
    if (!seen.insert(p.PortgroupKey).second) continue;
    out.push_back(MOR{"DistributedVirtualPortgroup", p.PortgroupKey});
  }
  std::vector<std::string> values;
  for (const MOR& r : out) values.push_back(r.String());
  internal::CtxLog(ctx).Debugf("Downlink Portgroups of DVS: %v: %+v", Object.Reference().String(), gofmt::V(values));
  return out;
}

Result<std::vector<MOR>> DistributedVirtualSwitch::GetUplinkPortgroupMorefs(const Context& ctx) const {
  bool absent = false;
  auto refs = refsAt(ctx, Object, "config.uplinkPortgroup", &absent);
  if (!refs) {
    internal::CtxLog(ctx).Errorf("Error getting portgroup of DistributedVirtualSwitch %v", Object.Reference().String());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, refs.error()));
  }
  if (absent) internal::CtxLog(ctx).Warningf("SWARL %v has a nil config info", Object.Reference().String());
  return refs;
}

std::shared_ptr<types::DistributedVirtualSwitchIf> TrelxClient::GetNewDistributedVirtualSwitch(const MOR& ref) {
  return NewDistributedVirtualSwitch(Client(), ref);
}

Result<std::vector<std::shared_ptr<types::DistributedVirtualSwitchIf>>> TrelxClient::GetDistributedVirtualSwitchList(
    const Context& ctx, const MOR& container) {
  auto refs = getObjectsListOfKind(ctx, Client(), container, "DistributedVirtualSwitch");
  if (!refs) {
    internal::CtxLog(ctx).Errorf("Error finding DVSes: %+v", refs.error());
    return std::unexpected(refs.error());
  }
  std::vector<std::shared_ptr<types::DistributedVirtualSwitchIf>> out;
  out.reserve(refs->size());
  for (const MOR& r : *refs) out.push_back(NewDistributedVirtualSwitch(Client(), r));
  return out;
}

}  // namespace zt::server::crvlib
