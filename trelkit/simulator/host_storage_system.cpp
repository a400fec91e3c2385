#include "trelkit/simulator/host_storage_system.h"

#include <utility>

#include "trelkit/simulator/dispatch.h"
#include "trelkit/simulator/quarn/quarn.h"
#include "trelkit/simulator/simulator.h"
#include "trelkit/simulator/values.h"
#include "trelkit/trel25/methods/desc.h"
#include "trelkit/trel25/types/desc.h"

namespace zt::trelkit::simulator {

namespace mdesc = ::zt::trelkit::trel25::methods::desc;

namespace {

// Copies of the items of a list.
std::vector<xml::Value> clonedAdapters(const std::vector<xml::Value>& items) {
  std::vector<xml::Value> out;
  out.reserve(items.size());
  for (const xml::Value& v : items) out.push_back(v.Clone());
  return out;
}

}  // namespace

HostStorageSystem::HostStorageSystem(xml::Value mo, std::weak_ptr<Object> host)
    : Object(std::move(mo)), host_(std::move(host)) {}

ObjectPtr NewHostStorageSystem(const std::shared_ptr<Object>& host) {
  auto ss = std::make_shared<HostStorageSystem>(xml::Value::Zero(*MirrorType("HostStorageSystem")), host);
  // Each host's own devices: a rescan on one host never shows on another.
  AssignValue(*Field(ss->Mo(), "StorageDeviceInfo"), quarn::HostStorageDeviceInfo());
  ss->HBA = quarn::FibreChannelHBA();
  return ss;
}

const Operations& HostStorageSystem::Ops() const {
  static const Operations ops = [] {
    Operations o;
    o.Add("RescanAllHba", Op(&HostStorageSystem::RescanAllHba));
    o.Add("RescanKoret", Op(&HostStorageSystem::RescanKoret));
    o.Add("RefreshStorageSystem", Op(&HostStorageSystem::RefreshStorageSystem));
    return o;
  }();
  return ops;
}

xml::Value HostStorageSystem::RescanAllHba(Context& ctx, const xml::Value&) {
  xml::Value& info = Field(Mo(), "StorageDeviceInfo")->Fill();
  std::vector<xml::Value>& shown = Field(info, "HostBusAdapter")->MutableItems();
  std::swap(shown, HBA);
  if (std::shared_ptr<Object> host = Host()) {
    std::vector<xml::Value> copy = clonedAdapters(shown);
    Map().WithLock(ctx, *host, [&] {
      xml::Value* config = Held(*Field(host->Mo(), "Config"));
      if (config == nullptr) return;
      xml::Value& devices = Field(*config, "StorageDevice")->Fill();
      Field(devices, "HostBusAdapter")->MutableItems() = std::move(copy);
    });
  }
  return ResponseBody(mdesc::RescanAllHbaBody, xml::Value::Zero(mdesc::RescanAllHbaResponse));
}

xml::Value HostStorageSystem::RescanKoret(Context&, const xml::Value&) {
  return ResponseBody(mdesc::RescanKoretBody, xml::Value::Zero(mdesc::RescanKoretResponse));
}

xml::Value HostStorageSystem::RefreshStorageSystem(Context&, const xml::Value&) {
  return ResponseBody(mdesc::RefreshStorageSystemBody, xml::Value::Zero(mdesc::RefreshStorageSystemResponse));
}

}  // namespace zt::trelkit::simulator
