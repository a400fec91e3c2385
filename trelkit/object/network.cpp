#include "trelkit/object/network.h"

#include <string>

#include "trelkit/object/request_args.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;

// How messages name a wrapper: its inventory path, else its reference's text form.
std::string MessageName(const Common& w) {
  return w.InventoryPath.empty() ? w.Reference().String() : w.InventoryPath;
}

// The task of a method whose request is ready.
Result<Task> TaskOf(const trel25::ClientPtr& c, const Result<xml::Value>& res) {
  if (!res) return errors::Fail(res.error());
  return NewTask(c, ReturnedReference(*res));
}

}  // namespace

Result<xml::Value> Network::EthernetCardBackingInfo(const Context& ctx) const {
  ZT_TRY(std::string name, ObjectName(ctx));
  xml::Value backing = xml::Value::Zero(tdesc::VirtualEthernetCardNetworkBackingInfo);
  RequestField(backing, "DeviceName").SetStr(std::move(name));
  return backing;
}

Result<xml::Value> OpaqueNetwork::Summary(const Context& ctx) const {
  xml::Value net = xml::Value::Zero(mo::desc::OpaqueNetwork);
  const std::string prop = "summary";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(net)));
  const xml::Value* f = net.FieldByName("Summary");
  const xml::Value* summary = f == nullptr ? nullptr : types::HeldRecord(*f);
  if (summary != nullptr && types::IsExactly(*summary, tdesc::OpaqueNetworkSummary)) return summary->Clone();
  // The kind is named as the record's pointer type reads in messages ("*types.NetworkSummary").
  std::string kind = "<nil>";
  if (summary != nullptr) {
    const xml::TypeDescription* t = summary->Type();
    kind = t->pointer != nullptr ? std::string(t->pointer->display) : "*" + std::string(t->display);
  }
  return errors::Failf("{} unsupported network summary type: {}", String(), kind);
}

Result<xml::Value> OpaqueNetwork::EthernetCardBackingInfo(const Context& ctx) const {
  ZT_TRY(xml::Value summary, Summary(ctx));
  xml::Value backing = xml::Value::Zero(tdesc::VirtualEthernetCardOpaqueNetworkBackingInfo);
  RequestField(backing, "OpaqueNetworkId").SetStr(RequestField(summary, "OpaqueNetworkId").Str());
  RequestField(backing, "OpaqueNetworkType").SetStr(RequestField(summary, "OpaqueNetworkType").Str());
  return backing;
}

Result<xml::Value> DistributedVirtualPortgroup::EthernetCardBackingInfo(const Context& ctx) const {
  xml::Value pg = xml::Value::Zero(mo::desc::DistributedVirtualPortgroup);
  const std::string props[] = {"key", "config.distributedVirtualSwitch"};
  ZT_CHECK(Properties(ctx, r, props, mo::Destination::Record(pg)));
  std::optional<MOR> dvs = FieldRef(RequestField(pg, "Config"), "DistributedVirtualSwitch");
  if (!dvs) {
    return errors::Failf("failed to create EthernetCardBackingInfo for {}: System.Read privilege required for {}",
                         MessageName(*this), props[1]);
  }

  xml::Value sw = xml::Value::Zero(mo::desc::DistributedVirtualSwitch);
  const std::string uuid = "uuid";
  ZT_CHECK(Properties(ctx, *dvs, std::span<const std::string>(&uuid, 1), mo::Destination::Record(sw)));

  xml::Value backing = xml::Value::Zero(tdesc::VirtualEthernetCardDistributedVirtualPortBackingInfo);
  xml::Value& port = RequestField(backing, "Port");
  RequestField(port, "SwitchUuid").SetStr(RequestField(sw, "Uuid").Str());
  RequestField(port, "PortgroupKey").SetStr(RequestField(pg, "Key").Str());
  return backing;
}

Result<Task> DistributedVirtualPortgroup::Reconfigure(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::ReconfigureDVPortgroup_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return TaskOf(c, methods::ReconfigureDVPortgroup_Task(ctx, *c, req));
}

Result<xml::Value> DistributedVirtualSwitch::EthernetCardBackingInfo(const Context&) const {
  return errors::Failf("type {} ({}) cannot be used for EthernetCardBackingInfo", r.Type, MessageName(*this));
}

Result<Task> DistributedVirtualSwitch::Reconfigure(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::ReconfigureDvs_Task, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return TaskOf(c, methods::ReconfigureDvs_Task(ctx, *c, req));
}

Result<Task> DistributedVirtualSwitch::AddPortgroup(const Context& ctx, std::span<const xml::Value> specs) const {
  xml::Value req = NewRequest(tdesc::AddDVPortgroup_Task, r);
  ZT_CHECK(SetRecordListArg(req, "Spec", specs));
  return TaskOf(c, methods::AddDVPortgroup_Task(ctx, *c, req));
}

Result<std::vector<types::DistributedVirtualPort>> DistributedVirtualSwitch::FetchDVPorts(
    const Context& ctx, const std::optional<types::DistributedVirtualSwitchPortCriteria>& criteria) const {
  types::FetchDVPorts req;
  req.This = r;
  req.Criteria = criteria;
  ZT_TRY(xml::Value res, methods::FetchDVPorts(ctx, *c, req.ToValue()));
  std::vector<types::DistributedVirtualPort> out;
  if (const xml::Value* ports = res.FieldByName("Returnval")) {
    out.reserve(ports->Items().size());
    for (const xml::Value& p : ports->Items()) {
      ZT_TRY(types::DistributedVirtualPort port, types::DistributedVirtualPort::FromValue(p));
      out.push_back(std::move(port));
    }
  }
  return out;
}

Result<Task> DistributedVirtualSwitch::ReconfigureDVPort(const Context& ctx, std::span<const xml::Value> specs) const {
  xml::Value req = NewRequest(tdesc::ReconfigureDVPort_Task, r);
  ZT_CHECK(SetRecordListArg(req, "Port", specs));
  return TaskOf(c, methods::ReconfigureDVPort_Task(ctx, *c, req));
}

}  // namespace zt::trelkit::object
