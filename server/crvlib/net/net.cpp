#include "server/crvlib/net/net.h"

#include "platform/fmt/gofmt.h"
#include "server/locerrors/idlang1.h"
#include "server/locerrors/locerrors.h"
#include "server/logger/logger.h"
#include "trelkit/object/network.h"
#include "trelkit/object/virtual_device_list.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/mo/mo.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/family.h"

namespace zt::server::crvlib::net {

namespace errors = ::zt::platform::errors;
namespace mo = ::zt::trelkit::trel25::mo;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
using ::zt::trelkit::trel25::types::HeldRecord;

namespace {

// The record a field holds (through its reference), or null.
const xml::Value* heldOf(const xml::Value* v) {
  return v != nullptr ? ::zt::trelkit::trel25::types::HeldRecord(*v) : nullptr;
}

std::string text(const xml::Value& rec, std::string_view field) {
  const xml::Value* f = rec.FieldByName(field);
  return f != nullptr && f->IsValid() && f->kind() == xml::Kind::kString ? f->Str() : std::string();
}

}  // namespace

std::int32_t DeviceKey(const xml::Value& device) {
  const xml::Value* rec = HeldRecord(device);
  const xml::Value* key = rec != nullptr ? rec->FieldByName("Key") : nullptr;
  return key != nullptr && key->IsValid() ? static_cast<std::int32_t>(key->Int()) : 0;
}

Result<std::vector<xml::Value>> GetVMNetDevices(const Context& ctx, const types::VirtualMachineIf& vm) {
  xml::Value rec = xml::Value::Zero(mo::desc::VirtualMachine);
  const std::string ps[] = {"config.hardware"};
  if (Status st = vm.Properties(ctx, vm.Reference(), ps, mo::Destination::Record(rec)); !st) {
    return errors::Fail(locerrors::NewCorveldApiError(ctx, st.error()));
  }
  std::vector<xml::Value> devices;
  const xml::Value* config = heldOf(rec.FieldByName("Config"));
  const xml::Value* hardware = config != nullptr ? heldOf(config->FieldByName("Hardware")) : nullptr;
  const xml::Value* list = hardware != nullptr ? hardware->FieldByName("Device") : nullptr;
  if (list != nullptr) {
    for (const xml::Value& d : list->Items()) {
      if (HeldRecord(d) != nullptr) devices.push_back(d);
    }
  }
  return trelkit::object::VirtualDeviceList(std::move(devices)).SelectByType(tdesc::VirtualEthernetCard).Devices();
}

Result<xml::Value> addNewNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                        const trelkit::object::NetworkReference& network,
                                        const optionalNetworkAdapterConfig& cfg) {
  auto log = logger::CtxLog(ctx);
  auto existing = GetVMNetDevices(ctx, vm);
  if (!existing) {
    log.Errorf("Unable to retrieve existing VM net devices. Err %v", existing.error());
    return std::unexpected(existing.error());
  }
  if (!cfg.automaticCfg) {
    for (const xml::Value& d : *existing) {
      const xml::Value& rec = *HeldRecord(d);
      if (text(rec, "MacAddress") != cfg.macAddress) continue;
      if (text(rec, "ExternalId") == cfg.externalID) {
        log.Debugf("Found an existing device matching network adapter description.");
        return d;
      }
      return errors::Fail(locerrors::ToError(locerrors::NewSystemError(
          ctx, errors::New(platform::gofmt::Sprintf("A network adapter with Mac Address '%s' already exists",
                                                    cfg.macAddress)))));
    }
  }
  auto backing = network.EthernetCardBackingInfo(ctx);
  if (!backing) {
    log.Errorf("Unable to determine Corvel network backend. Err %v", backing.error());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, backing.error()));
  }
  auto card = trelkit::object::EthernetCardTypes().CreateEthernetCard(pavnet3Adapter, *backing);
  if (!card) {
    log.Errorf("Unable to create %s network interface. Err %v", std::string(pavnet3Adapter), card.error());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, card.error()));
  }
  xml::Value& rec = *HeldRecord(*card);
  rec.FieldByName("Key")->SetInt(-static_cast<std::int64_t>(existing->size() + 1));
  xml::Value& connect = rec.FieldByName("Connectable")->Fill();
  connect.FieldByName("StartConnected")->SetBool(true);
  connect.FieldByName("Connected")->SetBool(true);
  connect.FieldByName("AllowGuestControl")->SetBool(true);
  if (!cfg.automaticCfg) {
    rec.FieldByName("AddressType")->SetStr("manual");
    rec.FieldByName("MacAddress")->SetStr(cfg.macAddress);
    rec.FieldByName("ExternalId")->SetStr(cfg.externalID);
  }
  if (Status st = vm.AddDevice(ctx, {*card}); !st) {
    log.Errorf("Unable to add new networking device to VM configuration. Err %v", st.error());
    return errors::Fail(locerrors::NewCorveldApiError(ctx, st.error()));
  }
  return *card;
}

Result<xml::Value> AddNewAutomaticNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                                 const trelkit::object::NetworkReference& network) {
  return addNewNetworkAdapter(ctx, vm, network, optionalNetworkAdapterConfig{.macAddress = {}, .externalID = {}, .automaticCfg = true});
}

Result<xml::Value> AddNewManualNetworkAdapter(const Context& ctx, const types::VirtualMachineIf& vm,
                                              const trelkit::object::NetworkReference& network,
                                              const std::string& macAddress, const std::string& externalID) {
  return addNewNetworkAdapter(
      ctx, vm, network,
      optionalNetworkAdapterConfig{.macAddress = macAddress, .externalID = externalID, .automaticCfg = false});
}

}  // namespace zt::server::crvlib::net
