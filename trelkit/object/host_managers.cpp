#include "trelkit/object/host_managers.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "trelkit/object/host_answers.h"
#include "trelkit/object/host_config_manager.h"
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
using namespace hostanswers;  // NOLINT: this file's answer helpers
using Call = Result<xml::Value> (*)(const Context&, trel25::soap::RoundTripper&, const xml::Value&);

// One method call whose answer carries nothing the caller needs.
Status Send(Call call, const Context& ctx, const trel25::ClientPtr& c, const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, *c, req));
  (void)res;
  return {};
}

// A request of method to self with the text fields given as (native name, value).
xml::Value TextRequest(const xml::TypeDescription& method, const MOR& self,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  xml::Value req = NewRequest(method, self);
  for (const auto& [name, value] : texts)
    RequestField(req, name).SetStr(std::string(value));
  return req;
}

Result<Task> TaskCall(Call call, const Context& ctx, const trel25::ClientPtr& c, const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, *c, req));
  return NewTask(c, ReturnedReference(res));
}

Result<Datastore> DatastoreCall(Call call, const Context& ctx, const trel25::ClientPtr& c, const xml::Value& req) {
  ZT_TRY(xml::Value res, call(ctx, *c, req));
  return NewDatastore(c, ReturnedReference(res));
}

}  // namespace

// ---- accounts ----

Status HostAccountManager::Create(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateUser, r);
  ZT_CHECK(SetRecordArg(req, "User", spec));
  return Send(methods::CreateUser, ctx, c, req);
}

Status HostAccountManager::Update(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::UpdateUser, r);
  ZT_CHECK(SetRecordArg(req, "User", spec));
  return Send(methods::UpdateUser, ctx, c, req);
}

Status HostAccountManager::Remove(const Context& ctx, const std::string& userName) const {
  return Send(methods::RemoveUser, ctx, c, TextRequest(tdesc::RemoveUser, r, {{"UserName", userName}}));
}

// ---- datastores ----

Result<Datastore> HostDatastoreSystem::CreateLocalDatastore(const Context& ctx, const std::string& name,
                                                            const std::string& path) const {
  return DatastoreCall(methods::CreateLocalDatastore, ctx, c,
                       TextRequest(tdesc::CreateLocalDatastore, r, {{"Name", name}, {"Path", path}}));
}

Result<Datastore> HostDatastoreSystem::CreateNasDatastore(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateNasDatastore, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return DatastoreCall(methods::CreateNasDatastore, ctx, c, req);
}

Result<Datastore> HostDatastoreSystem::CreateKoretDatastore(const Context& ctx, const xml::Value& spec) const {
  xml::Value req = NewRequest(tdesc::CreateKoretDatastore, r);
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return DatastoreCall(methods::CreateKoretDatastore, ctx, c, req);
}

Status HostDatastoreSystem::Remove(const Context& ctx, const Datastore& ds) const {
  xml::Value req = NewRequest(tdesc::RemoveDatastore, r);
  SetRefArg(req, "Datastore", ds.Reference());
  return Send(methods::RemoveDatastore, ctx, c, req);
}

Result<std::vector<xml::Value>> HostDatastoreSystem::QueryAvailableDisksForKoret(const Context& ctx) const {
  ZT_TRY(xml::Value res,
         methods::QueryAvailableDisksForKoret(ctx, *c, NewRequest(tdesc::QueryAvailableDisksForKoret, r)));
  return ReturnedRecords(res);
}

Result<std::vector<xml::Value>> HostDatastoreSystem::QueryKoretDatastoreCreateOptions(
    const Context& ctx, const std::string& devicePath) const {
  ZT_TRY(xml::Value res, methods::QueryKoretDatastoreCreateOptions(
                             ctx, *c, TextRequest(tdesc::QueryKoretDatastoreCreateOptions, r, {{"DevicePath", devicePath}})));
  return ReturnedRecords(res);
}

Result<Task> HostDatastoreSystem::ResignatureUnresolvedKoretVolumes(const Context& ctx,
                                                                   std::span<const std::string> devicePaths) const {
  xml::Value req = NewRequest(tdesc::ResignatureUnresolvedKoretVolume_Task, r);
  SetTexts(RequestField(RequestField(req, "ResolutionSpec"), "ExtentDevicePath"), devicePaths);
  return TaskCall(methods::ResignatureUnresolvedKoretVolume_Task, ctx, c, req);
}

// ---- date and time ----

Status HostDateTimeSystem::UpdateConfig(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateDateTimeConfig, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return Send(methods::UpdateDateTimeConfig, ctx, c, req);
}

Status HostDateTimeSystem::Update(const Context& ctx, const platform::timex::ZonedTime& t) const {
  xml::Value req = NewRequest(tdesc::UpdateDateTime, r);
  RequestField(req, "DateTime").SetTime(t);
  return Send(methods::UpdateDateTime, ctx, c, req);
}

Result<std::optional<platform::timex::ZonedTime>> HostDateTimeSystem::Query(const Context& ctx) const {
  ZT_TRY(xml::Value res, methods::QueryDateTime(ctx, *c, NewRequest(tdesc::QueryDateTime, r)));
  const xml::Value* f = res.FieldByName("Returnval");
  if (f == nullptr || !f->IsValid() || f->kind() != xml::Kind::kStruct) return std::optional<platform::timex::ZonedTime>();
  return f->Time();
}

// ---- firewall ----

Status HostFirewallSystem::DisableRuleset(const Context& ctx, const std::string& id) const {
  return Send(methods::DisableRuleset, ctx, c, TextRequest(tdesc::DisableRuleset, r, {{"Id", id}}));
}

Status HostFirewallSystem::EnableRuleset(const Context& ctx, const std::string& id) const {
  return Send(methods::EnableRuleset, ctx, c, TextRequest(tdesc::EnableRuleset, r, {{"Id", id}}));
}

Status HostFirewallSystem::Refresh(const Context& ctx) const {
  return Send(methods::RefreshFirewall, ctx, c, NewRequest(tdesc::RefreshFirewall, r));
}

Result<xml::Value> HostFirewallSystem::Info(const Context& ctx) const {
  xml::Value fw = xml::Value::Zero(mo::desc::HostFirewallSystem);
  const std::string prop = "firewallInfo";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(fw)));
  return HeldFieldCopy(fw, "FirewallInfo");
}

// ---- networking ----

Status HostNetworkSystem::AddPortGroup(const Context& ctx, const xml::Value& portgrp) const {
  xml::Value req = NewRequest(tdesc::AddPortGroup, r);
  ZT_CHECK(SetRecordArg(req, "Portgrp", portgrp));
  return Send(methods::AddPortGroup, ctx, c, req);
}

Status HostNetworkSystem::UpdatePortGroup(const Context& ctx, const std::string& pgName,
                                          const xml::Value& portgrp) const {
  xml::Value req = TextRequest(tdesc::UpdatePortGroup, r, {{"PgName", pgName}});
  ZT_CHECK(SetRecordArg(req, "Portgrp", portgrp));
  return Send(methods::UpdatePortGroup, ctx, c, req);
}

Status HostNetworkSystem::RemovePortGroup(const Context& ctx, const std::string& pgName) const {
  return Send(methods::RemovePortGroup, ctx, c, TextRequest(tdesc::RemovePortGroup, r, {{"PgName", pgName}}));
}

Status HostNetworkSystem::AddVirtualSwitch(const Context& ctx, const std::string& name, const xml::Value& spec) const {
  xml::Value req = TextRequest(tdesc::AddVirtualSwitch, r, {{"VswitchName", name}});
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return Send(methods::AddVirtualSwitch, ctx, c, req);
}

Status HostNetworkSystem::UpdateVirtualSwitch(const Context& ctx, const std::string& name,
                                              const xml::Value& spec) const {
  xml::Value req = TextRequest(tdesc::UpdateVirtualSwitch, r, {{"VswitchName", name}});
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return Send(methods::UpdateVirtualSwitch, ctx, c, req);
}

Status HostNetworkSystem::RemoveVirtualSwitch(const Context& ctx, const std::string& name) const {
  return Send(methods::RemoveVirtualSwitch, ctx, c, TextRequest(tdesc::RemoveVirtualSwitch, r, {{"VswitchName", name}}));
}

Result<std::string> HostNetworkSystem::AddVirtualNic(const Context& ctx, const std::string& portgroup,
                                                     const xml::Value& nic) const {
  xml::Value req = TextRequest(tdesc::AddVirtualNic, r, {{"Portgroup", portgroup}});
  ZT_CHECK(SetRecordArg(req, "Nic", nic));
  ZT_TRY(xml::Value res, methods::AddVirtualNic(ctx, *c, req));
  return ReturnedText(res);
}

Status HostNetworkSystem::UpdateVirtualNic(const Context& ctx, const std::string& device,
                                           const xml::Value& nic) const {
  xml::Value req = TextRequest(tdesc::UpdateVirtualNic, r, {{"Device", device}});
  ZT_CHECK(SetRecordArg(req, "Nic", nic));
  return Send(methods::UpdateVirtualNic, ctx, c, req);
}

Status HostNetworkSystem::RemoveVirtualNic(const Context& ctx, const std::string& device) const {
  return Send(methods::RemoveVirtualNic, ctx, c, TextRequest(tdesc::RemoveVirtualNic, r, {{"Device", device}}));
}

Result<std::string> HostNetworkSystem::AddServiceConsoleVirtualNic(const Context& ctx, const std::string& portgroup,
                                                                   const xml::Value& nic) const {
  xml::Value req = TextRequest(tdesc::AddServiceConsoleVirtualNic, r, {{"Portgroup", portgroup}});
  ZT_CHECK(SetRecordArg(req, "Nic", nic));
  ZT_TRY(xml::Value res, methods::AddServiceConsoleVirtualNic(ctx, *c, req));
  return ReturnedText(res);
}

Status HostNetworkSystem::UpdateServiceConsoleVirtualNic(const Context& ctx, const std::string& device,
                                                         const xml::Value& nic) const {
  xml::Value req = TextRequest(tdesc::UpdateServiceConsoleVirtualNic, r, {{"Device", device}});
  ZT_CHECK(SetRecordArg(req, "Nic", nic));
  return Send(methods::UpdateServiceConsoleVirtualNic, ctx, c, req);
}

Status HostNetworkSystem::RemoveServiceConsoleVirtualNic(const Context& ctx, const std::string& device) const {
  return Send(methods::RemoveServiceConsoleVirtualNic, ctx, c,
              TextRequest(tdesc::RemoveServiceConsoleVirtualNic, r, {{"Device", device}}));
}

Status HostNetworkSystem::RestartServiceConsoleVirtualNic(const Context& ctx, const std::string& device) const {
  return Send(methods::RestartServiceConsoleVirtualNic, ctx, c,
              TextRequest(tdesc::RestartServiceConsoleVirtualNic, r, {{"Device", device}}));
}

Result<std::vector<xml::Value>> HostNetworkSystem::QueryNetworkHint(const Context& ctx,
                                                                    std::span<const std::string> devices) const {
  xml::Value req = NewRequest(tdesc::QueryNetworkHint, r);
  SetTexts(RequestField(req, "Device"), devices);
  ZT_TRY(xml::Value res, methods::QueryNetworkHint(ctx, *c, req));
  return ReturnedRecords(res);
}

Status HostNetworkSystem::RefreshNetworkSystem(const Context& ctx) const {
  return Send(methods::RefreshNetworkSystem, ctx, c, NewRequest(tdesc::RefreshNetworkSystem, r));
}

Status HostNetworkSystem::UpdateConsoleIpRouteConfig(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateConsoleIpRouteConfig, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return Send(methods::UpdateConsoleIpRouteConfig, ctx, c, req);
}

Status HostNetworkSystem::UpdateIpRouteConfig(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateIpRouteConfig, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return Send(methods::UpdateIpRouteConfig, ctx, c, req);
}

Status HostNetworkSystem::UpdateDnsConfig(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateDnsConfig, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return Send(methods::UpdateDnsConfig, ctx, c, req);
}

Status HostNetworkSystem::UpdateIpRouteTableConfig(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateIpRouteTableConfig, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return Send(methods::UpdateIpRouteTableConfig, ctx, c, req);
}

Result<xml::Value> HostNetworkSystem::UpdateNetworkConfig(const Context& ctx, const xml::Value& config,
                                                          const std::string& changeMode) const {
  xml::Value req = TextRequest(tdesc::UpdateNetworkConfig, r, {{"ChangeMode", changeMode}});
  ZT_CHECK(SetRecordArg(req, "Config", config));
  ZT_TRY(xml::Value res, methods::UpdateNetworkConfig(ctx, *c, req));
  return ReturnedRecord(res);
}

Status HostNetworkSystem::UpdatePhysicalNicLinkSpeed(const Context& ctx, const std::string& device,
                                                     const xml::Value& linkSpeed) const {
  xml::Value req = TextRequest(tdesc::UpdatePhysicalNicLinkSpeed, r, {{"Device", device}});
  ZT_CHECK(SetRecordArg(req, "LinkSpeed", linkSpeed));
  return Send(methods::UpdatePhysicalNicLinkSpeed, ctx, c, req);
}

// ---- services ----

Result<std::vector<xml::Value>> HostServiceSystem::Service(const Context& ctx) const {
  xml::Value ss = xml::Value::Zero(mo::desc::HostServiceSystem);
  const std::string prop = "serviceInfo.service";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(ss)));
  std::vector<xml::Value> out;
  const xml::Value* info = ss.FieldByName("ServiceInfo");
  const xml::Value* rec = info == nullptr ? nullptr : types::HeldRecord(*info);
  if (const xml::Value* list = rec == nullptr ? nullptr : rec->FieldByName("Service")) {
    for (const xml::Value& v : list->Items())
      out.push_back(v.Clone());
  }
  return out;
}

Status HostServiceSystem::Start(const Context& ctx, const std::string& id) const {
  return Send(methods::StartService, ctx, c, TextRequest(tdesc::StartService, r, {{"Id", id}}));
}

Status HostServiceSystem::Stop(const Context& ctx, const std::string& id) const {
  return Send(methods::StopService, ctx, c, TextRequest(tdesc::StopService, r, {{"Id", id}}));
}

Status HostServiceSystem::Restart(const Context& ctx, const std::string& id) const {
  return Send(methods::RestartService, ctx, c, TextRequest(tdesc::RestartService, r, {{"Id", id}}));
}

Status HostServiceSystem::UpdatePolicy(const Context& ctx, const std::string& id, const std::string& policy) const {
  return Send(methods::UpdateServicePolicy, ctx, c,
              TextRequest(tdesc::UpdateServicePolicy, r, {{"Id", id}, {"Policy", policy}}));
}

// ---- storage ----

Result<xml::Value> HostStorageSystem::RetrieveDiskPartitionInfo(const Context& ctx,
                                                                const std::string& devicePath) const {
  xml::Value req = NewRequest(tdesc::RetrieveDiskPartitionInfo, r);
  RequestField(req, "DevicePath").AppendZero().SetStr(devicePath);
  ZT_TRY(xml::Value res, methods::RetrieveDiskPartitionInfo(ctx, *c, req));
  std::vector<xml::Value> infos = ReturnedRecords(res);
  if (infos.empty()) return errors::Failf("no partition info");
  return std::move(infos.front());
}

Result<xml::Value> HostStorageSystem::ComputeDiskPartitionInfo(const Context& ctx, const std::string& devicePath,
                                                               const xml::Value& layout) const {
  xml::Value req = TextRequest(tdesc::ComputeDiskPartitionInfo, r, {{"DevicePath", devicePath}});
  ZT_CHECK(SetRecordArg(req, "Layout", layout));
  ZT_TRY(xml::Value res, methods::ComputeDiskPartitionInfo(ctx, *c, req));
  return ReturnedRecord(res);
}

Status HostStorageSystem::UpdateDiskPartitionInfo(const Context& ctx, const std::string& devicePath,
                                                  const xml::Value& spec) const {
  xml::Value req = TextRequest(tdesc::UpdateDiskPartitions, r, {{"DevicePath", devicePath}});
  ZT_CHECK(SetRecordArg(req, "Spec", spec));
  return Send(methods::UpdateDiskPartitions, ctx, c, req);
}

Status HostStorageSystem::RescanAllHba(const Context& ctx) const {
  return Send(methods::RescanAllHba, ctx, c, NewRequest(tdesc::RescanAllHba, r));
}

Status HostStorageSystem::Refresh(const Context& ctx) const {
  return Send(methods::RefreshStorageSystem, ctx, c, NewRequest(tdesc::RefreshStorageSystem, r));
}

Status HostStorageSystem::RescanKoret(const Context& ctx) const {
  return Send(methods::RescanKoret, ctx, c, NewRequest(tdesc::RescanKoret, r));
}

Result<Task> HostStorageSystem::MarkAsSsd(const Context& ctx, const std::string& uuid) const {
  return TaskCall(methods::MarkAsSsd_Task, ctx, c, TextRequest(tdesc::MarkAsSsd_Task, r, {{"ScsiDiskUuid", uuid}}));
}

Result<Task> HostStorageSystem::MarkAsNonSsd(const Context& ctx, const std::string& uuid) const {
  return TaskCall(methods::MarkAsNonSsd_Task, ctx, c,
                  TextRequest(tdesc::MarkAsNonSsd_Task, r, {{"ScsiDiskUuid", uuid}}));
}

Result<Task> HostStorageSystem::MarkAsLocal(const Context& ctx, const std::string& uuid) const {
  return TaskCall(methods::MarkAsLocal_Task, ctx, c, TextRequest(tdesc::MarkAsLocal_Task, r, {{"ScsiDiskUuid", uuid}}));
}

Result<Task> HostStorageSystem::MarkAsNonLocal(const Context& ctx, const std::string& uuid) const {
  return TaskCall(methods::MarkAsNonLocal_Task, ctx, c,
                  TextRequest(tdesc::MarkAsNonLocal_Task, r, {{"ScsiDiskUuid", uuid}}));
}

Status HostStorageSystem::AttachScsiLun(const Context& ctx, const std::string& lunUuid) const {
  return Send(methods::AttachScsiLun, ctx, c, TextRequest(tdesc::AttachScsiLun, r, {{"LunUuid", lunUuid}}));
}

Result<std::vector<xml::Value>> HostStorageSystem::QueryUnresolvedKoretVolumes(const Context& ctx) const {
  ZT_TRY(xml::Value res,
         methods::QueryUnresolvedKoretVolume(ctx, *c, NewRequest(tdesc::QueryUnresolvedKoretVolume, r)));
  return ReturnedRecords(res);
}

Status HostStorageSystem::UnmountKoretVolume(const Context& ctx, const std::string& uuid) const {
  return Send(methods::UnmountKoretVolume, ctx, c, TextRequest(tdesc::UnmountKoretVolume, r, {{"KoretUuid", uuid}}));
}

// ---- virtual NIC roles ----

Result<xml::Value> HostVirtualNicManager::Info(const Context& ctx) const {
  xml::Value m = xml::Value::Zero(mo::desc::HostVirtualNicManager);
  const std::string prop = "info";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(m)));
  return HeldFieldCopy(m, "Info");
}

Status HostVirtualNicManager::SelectVnic(const Context& ctx, const std::string& nicType,
                                         const std::string& device) const {
  if (nicType == "dunmere") {
    ZT_TRY(HostDunmereSystem ds, NewHostConfigManager(Host.Client(), Host.Reference()).DunmereSystem(ctx));
    return ds.updateVnic(ctx, device, true);
  }
  return Send(methods::SelectVnicForNicType, ctx, c,
              TextRequest(tdesc::SelectVnicForNicType, r, {{"NicType", nicType}, {"Device", device}}));
}

Status HostVirtualNicManager::DeselectVnic(const Context& ctx, const std::string& nicType,
                                           const std::string& device) const {
  if (nicType == "dunmere") {
    ZT_TRY(HostDunmereSystem ds, NewHostConfigManager(Host.Client(), Host.Reference()).DunmereSystem(ctx));
    return ds.updateVnic(ctx, device, false);
  }
  return Send(methods::DeselectVnicForNicType, ctx, c,
              TextRequest(tdesc::DeselectVnicForNicType, r, {{"NicType", nicType}, {"Device", device}}));
}

// ---- distributed storage ----

Result<Task> HostDunmereSystem::Update(const Context& ctx, const xml::Value& config) const {
  xml::Value req = NewRequest(tdesc::UpdateDunmere_Task, r);
  ZT_CHECK(SetRecordArg(req, "Config", config));
  return TaskCall(methods::UpdateDunmere_Task, ctx, c, req);
}

Status HostDunmereSystem::updateVnic(const Context& ctx, const std::string& device, bool enable) const {
  xml::Value sys = xml::Value::Zero(mo::desc::HostDunmereSystem);
  const std::string prop = "config.networkInfo.port";
  ZT_CHECK(Properties(ctx, r, std::span<const std::string>(&prop, 1), mo::Destination::Record(sys)));
  xml::Value config = HeldFieldCopy(sys, "Config");
  xml::Value* info = config.IsValid() ? config.FieldByName("NetworkInfo") : nullptr;
  xml::Value* infoRec = info == nullptr ? nullptr : types::HeldRecord(*info);
  // A configuration without network information has no ports to keep: that is an error rather
  // than an update that would invent the rest of the record.
  if (infoRec == nullptr) return errors::Failf("{} config.networkInfo is nil", r.String());
  xml::Value* ports = infoRec->FieldByName("Port");
  if (ports == nullptr) return errors::Failf("{} config.networkInfo.port is not a list", r.String());
  std::vector<xml::Value> kept;
  for (const xml::Value& p : ports->Items()) {
    const xml::Value* rec = types::HeldRecord(p);
    const xml::Value* dev = rec == nullptr ? nullptr : rec->FieldByName("Device");
    if (dev != nullptr && dev->Str() == device) continue;
    kept.push_back(p);
  }
  if (enable) {
    xml::Value& added = kept.emplace_back(xml::Value::Zero(*ports->Type()->elem));
    if (xml::Value* rec = types::HeldRecord(added)) {
      if (xml::Value* dev = rec->FieldByName("Device")) dev->SetStr(device);
    }
  }
  ports->MutableItems() = std::move(kept);
  ZT_TRY(Task t, Update(ctx, config));
  return t.Wait(ctx);
}

Result<std::vector<std::string>> HostDunmereInternalSystem::QueryDunmereObjectUuidsByFilter(
    const Context& ctx, std::span<const std::string> uuids, std::int32_t limit, std::int32_t version) const {
  xml::Value req = NewRequest(tdesc::QueryDunmereObjectUuidsByFilter, r);
  SetTexts(RequestField(req, "Uuids"), uuids);
  RequestField(req, "Limit").Fill().SetInt(limit);
  RequestField(req, "Version").SetInt(version);  // "version,omitempty": 0 stays out
  ZT_TRY(xml::Value res, methods::QueryDunmereObjectUuidsByFilter(ctx, *c, req));
  return ReturnedTexts(res);
}

std::pair<std::map<std::string, DunmereObjExtAttrs>, Status> HostDunmereInternalSystem::GetDunmereObjExtAttrs(
    const Context& ctx, std::span<const std::string> uuids) const {
  std::map<std::string, DunmereObjExtAttrs> out;
  xml::Value req = NewRequest(tdesc::GetDunmereObjExtAttrs, r);
  SetTexts(RequestField(req, "Uuids"), uuids);
  Result<xml::Value> res = methods::GetDunmereObjExtAttrs(ctx, *c, req);
  if (!res) return {std::move(out), std::unexpected(res.error())};
  nlohmann::json doc = nlohmann::json::parse(ReturnedText(*res), nullptr, false);
  if (doc.is_discarded()) return {std::move(out), errors::Failf("GetDunmereObjExtAttrs: the answer is no JSON text")};
  if (!doc.is_object()) return {std::move(out), errors::Failf("GetDunmereObjExtAttrs: the answer is no JSON object")};
  static constexpr std::pair<std::string_view, std::string DunmereObjExtAttrs::*> kKeys[] = {
      {"Object type", &DunmereObjExtAttrs::Type},  {"Object class", &DunmereObjExtAttrs::Class},
      {"Object size", &DunmereObjExtAttrs::Size},  {"Object path", &DunmereObjExtAttrs::Path},
      {"User friendly name", &DunmereObjExtAttrs::Name},
  };
  auto lower = [](std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return l;
  };
  for (const auto& [uuid, attrs] : doc.items()) {
    DunmereObjExtAttrs& a = out[uuid];
    if (!attrs.is_object()) {
      if (!attrs.is_null()) return {std::move(out), errors::Failf("GetDunmereObjExtAttrs: {} is no JSON object", uuid)};
      continue;
    }
    for (const auto& [field, member] : kKeys) {
      const nlohmann::json* v = nullptr;
      if (auto it = attrs.find(std::string(field)); it != attrs.end()) {
        v = &*it;
      } else {
        for (const auto& [k, val] : attrs.items()) {
          if (lower(k) == lower(field)) {
            v = &val;
            break;
          }
        }
      }
      if (v == nullptr || v->is_null()) continue;
      if (!v->is_string()) {
        return {std::move(out), errors::Failf("GetDunmereObjExtAttrs: {} of {} is no text", field, uuid)};
      }
      a.*member = v->get<std::string>();
    }
  }
  return {std::move(out), Status{}};
}

Result<std::vector<xml::Value>> HostDunmereInternalSystem::DeleteDunmereObjects(const Context& ctx,
                                                                                std::span<const std::string> uuids,
                                                                                std::optional<bool> force) const {
  xml::Value req = NewRequest(tdesc::DeleteDunmereObjects, r);
  SetTexts(RequestField(req, "Uuids"), uuids);
  if (force) RequestField(req, "Force").Fill().SetBool(*force);
  ZT_TRY(xml::Value res, methods::DeleteDunmereObjects(ctx, *c, req));
  return ReturnedRecords(res);
}

std::string DunmereObjExtAttrs::DatastorePath(std::string_view dir) const {
  std::string rest = Path.size() >= dir.size() ? Path.substr(dir.size()) : Path;
  return rest.empty() ? Name : rest;
}

}  // namespace zt::trelkit::object
