#include "trelkit/object/host_system.h"

#include <string>
#include <string_view>

#include "trelkit/object/host_answers.h"
#include "trelkit/object/host_config_manager.h"
#include "trelkit/object/request_args.h"
#include "trelkit/object/resource_pool.h"
#include "trelkit/trel25/methods/calls.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::trelkit::object {
namespace {

namespace errors = ::zt::platform::errors;
namespace methods = ::zt::trelkit::trel25::methods;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using hostanswers::HeldField;

// The text field of that native name ("" when absent).
std::string TextField(const xml::Value& rec, std::string_view name) {
  const xml::Value* f = rec.FieldByName(name);
  return f == nullptr ? std::string() : f->Str();
}

// What the address reader needs of the VirtualNicManagerNetConfig records.
std::vector<internal::NicConfig> NicConfigs(const xml::Value& list) {
  std::vector<internal::NicConfig> out;
  for (const xml::Value& item : list.Items()) {
    const xml::Value* nc = types::HeldRecord(item);
    if (nc == nullptr) continue;
    internal::NicConfig cfg;
    cfg.NicType = TextField(*nc, "NicType");
    if (const xml::Value* cands = nc->FieldByName("CandidateVnic")) {
      for (const xml::Value& c : cands->Items()) {
        const xml::Value* vnic = types::HeldRecord(c);
        if (vnic == nullptr) continue;
        internal::VirtualNic v{.Key = TextField(*vnic, "Key"), .IpAddress = std::nullopt};
        if (const xml::Value* ip = HeldField(HeldField(vnic, "Spec"), "Ip")) v.IpAddress = TextField(*ip, "IpAddress");
        cfg.CandidateVnic.push_back(std::move(v));
      }
    }
    if (const xml::Value* sel = nc->FieldByName("SelectedVnic")) {
      for (const xml::Value& s : sel->Items())
        cfg.SelectedVnic.push_back(s.Str());
    }
    out.push_back(std::move(cfg));
  }
  return out;
}

}  // namespace

HostConfigManager HostSystem::ConfigManager() const { return NewHostConfigManager(c, r); }

Result<object::ResourcePool> HostSystem::ResourcePool(const Context& ctx) const {
  xml::Value host = xml::Value::Zero(mo::desc::HostSystem);
  const std::string parentProp = "parent";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&parentProp, 1), mo::Destination::Record(host)));
  std::optional<MOR> parent = FieldRef(host, "Parent");
  if (!parent) return errors::Failf("host {} has no parent", r.String());

  const xml::TypeDescription* kind = nullptr;
  if (parent->Type == "ComputeResource") {
    kind = &mo::desc::ComputeResource;
  } else if (parent->Type == "ClusterComputeResource") {
    kind = &mo::desc::ClusterComputeResource;
  } else {
    return errors::Failf("unknown host parent type: {}", parent->Type);
  }
  xml::Value cr = xml::Value::Zero(*kind);
  const std::string poolProp = "resourcePool";
  ZT_CHECK(Properties(ctx, *parent, std::span<const std::string>(&poolProp, 1), mo::Destination::Record(cr)));
  std::optional<MOR> pool = FieldRef(cr, "ResourcePool");
  if (!pool) return errors::Failf("{} has no resource pool", parent->String());
  return NewResourcePool(c, *pool);
}

Result<std::vector<internal::IPAddress>> HostSystem::ManagementIPs(const Context& ctx) const {
  xml::Value host = xml::Value::Zero(mo::desc::HostSystem);
  const std::string prop = "config.virtualNicManagerInfo.netConfig";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(host)));
  const xml::Value* info = HeldField(HeldField(&host, "Config"), "VirtualNicManagerInfo");
  if (info == nullptr) return std::vector<internal::IPAddress>{};
  const xml::Value* list = info->FieldByName("NetConfig");
  if (list == nullptr) return std::vector<internal::IPAddress>{};
  std::vector<internal::NicConfig> configs = NicConfigs(*list);
  return internal::HostSystemManagementIPs(configs);
}

Result<Task> HostSystem::Disconnect(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::DisconnectHost_Task(ctx, *c, NewRequest(tdesc::DisconnectHost_Task, r)));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> HostSystem::Reconnect(const Context& ctx, const xml::Value& cnxSpec,
                                   const xml::Value& reconnectSpec) const {
  xml::Value req = NewRequest(tdesc::ReconnectHost_Task, r);
  ZT_CHECK(SetRecordArg(req, "CnxSpec", cnxSpec));
  ZT_CHECK(SetRecordArg(req, "ReconnectSpec", reconnectSpec));
  ZT_TRY(xml::Value res, methods::ReconnectHost_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> HostSystem::EnterMaintenanceMode(const Context& ctx, std::int32_t timeout, bool evacuate,
                                              const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::EnterMaintenanceMode_Task, r);
  RequestField(req, "Timeout").SetInt(timeout);
  RequestField(req, "EvacuatePoweredOffVms").Fill().SetBool(evacuate);
  ZT_CHECK(SetRecordArg(req, "MaintenanceSpec", spec));
  ZT_TRY(xml::Value res, methods::EnterMaintenanceMode_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Task> HostSystem::ExitMaintenanceMode(const Context& ctx, std::int32_t timeout) const {
  xml::Value req = NewRequest(tdesc::ExitMaintenanceMode_Task, r);
  RequestField(req, "Timeout").SetInt(timeout);
  ZT_TRY(xml::Value res, methods::ExitMaintenanceMode_Task(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

}  // namespace zt::trelkit::object
