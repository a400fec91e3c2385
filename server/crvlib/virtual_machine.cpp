#include "server/crvlib/virtual_machine.h"

#include "platform/fmt/gofmt.h"
#include "server/locerrors/idlang1.h"
#include "server/logger/logger.h"
#include "trelkit/object/values.h"
#include "trelkit/trel25/mo/desc.h"
#include "trelkit/trel25/soap/envelope.h"
#include "trelkit/trel25/types/desc.h"
#include "trelkit/trel25/types/typed.h"

namespace zt::server::crvlib {

namespace errors = ::zt::platform::errors;
namespace gofmt = ::zt::platform::gofmt;
namespace modesc = ::zt::trelkit::trel25::mo::desc;
namespace tdesc = ::zt::trelkit::trel25::types::desc;
namespace mo = ::zt::trelkit::trel25::mo;
namespace soap = ::zt::trelkit::trel25::soap;
using trelkit::object::HeldValue;
using trelkit::object::PropertyAt;
using trelkit::object::TextAt;

namespace {

// The reference's usual text, "VirtualMachine:vm-7".
std::string RefText(const MOR& r) {
  return r.Type + ":" + r.Value;
}


}  // namespace

std::shared_ptr<VirtualMachine> NewVirtualMachine(trelkit::trel25::ClientPtr c, MOR ref) {
  return std::make_shared<VirtualMachine>(trelkit::object::NewVirtualMachine(std::move(c), std::move(ref)));
}

Result<std::string> VirtualMachine::ConnectionState(const Context& ctx) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"runtime.connectionState"};
  if (Status st = Object.Properties(ctx, Object.Reference(), ps, mo::Destination::Record(rec)); !st) {
    logger::CtxLog(ctx).Errorf("failed to get VM %v connection state: %v", RefText(Object.Reference()), st.error());
    return std::unexpected(st.error());
  }
  return TextAt(rec, ps[0]);
}

Result<std::string> VMUUID(const Context& ctx, const types::VirtualMachineIf& vm) {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"summary.config"};
  if (Status st = vm.Properties(ctx, vm.Reference(), ps, mo::Destination::Record(rec)); !st) {
    logger::CtxLog(ctx).Errorf("Unable to get vm summary.config property: %s", st.error());
    return std::unexpected(locerrors::NewCorveldApiError(ctx, st.error()));
  }
  return TextAt(rec, "summary.config.uuid");
}

Result<std::string> VirtualMachine::DNSName(const Context& ctx) const {
  auto uuid = VMUUID(ctx, *this);
  if (!uuid || uuid->empty()) return errors::Fail(errors::New(gofmt::Sprintf("failed to get DNS name from vm %v", Object.String())));
  std::string out;
  for (char ch : *uuid)
    if (ch != '-') out.push_back(ch);
  return out;
}

Result<std::map<std::string, xml::Value>> VirtualMachine::ExtraConfig(const Context& ctx,
                                                                      const std::map<std::string, bool>& keys) const {
  xml::Value rec = xml::Value::Zero(modesc::VirtualMachine);
  const std::string ps[] = {"config.extraConfig"};
  if (Status st = Object.Properties(ctx, Object.Reference(), ps, mo::Destination::Record(rec)); !st) {
    logger::CtxLog(ctx).Errorf("failed to get VM %v properties: %v", RefText(Object.Reference()), st.error());
    return std::unexpected(st.error());
  }
  std::map<std::string, xml::Value> out;
  const xml::Value* list = PropertyAt(rec, ps[0]);
  if (list == nullptr) return out;
  for (const xml::Value& item : list->Items()) {
    const xml::Value* ov = HeldValue(item);
    if (ov == nullptr || !ov->IsValid()) continue;
    const xml::Value* key = ov->FieldByName("Key");
    if (key == nullptr) continue;
    auto want = keys.find(key->Str());
    if (want == keys.end() || !want->second) continue;
    const xml::Value* value = ov->FieldByName("Value");
    const xml::Value* held = value != nullptr ? HeldValue(*value) : nullptr;
    out[key->Str()] = held != nullptr ? held->Clone() : xml::Value();
  }
  return out;
}

Result<std::shared_ptr<types::TaskIf>> VirtualMachine::PowerOn(const Context& ctx) const {
  ZT_TRY(trelkit::object::Task t, Object.PowerOn(ctx));
  return NewTaskIf(std::move(t));
}

Result<std::shared_ptr<types::TaskIf>> VirtualMachine::Reconfigure(const Context& ctx,
                                                                   const tt::VirtualMachineConfigSpec& spec) const {
  ZT_TRY(trelkit::object::Task t, Object.Reconfigure(ctx, spec));
  return NewTaskIf(std::move(t));
}

Status VirtualMachine::SetExtraConfig(const Context& ctx, const std::map<std::string, xml::Value>& values) const {
  tt::VirtualMachineConfigSpec spec;
  for (const auto& [key, value] : values) {
    xml::Value ov = xml::Value::Zero(tdesc::OptionValue);
    ov.FieldByName("Key")->SetStr(key);
    if (value.IsValid()) ov.FieldByName("Value")->SetElem(value.Clone());
    spec.ExtraConfig.push_back(std::move(ov));
  }
  // The values may be secrets of the guest: the errors name the keys only.
  std::vector<std::string> names;
  for (const auto& kv : values)
    names.push_back(kv.first);
  auto t = Object.Reconfigure(ctx, spec);
  if (!t)
    return errors::Fail(errors::New(gofmt::Sprintf("failed to reconfigure VM %v to set extra config %v",
                                                   RefText(Object.Reference()), names)));
  if (Status st = t->Wait(ctx); !st)
    return errors::Fail(errors::New(gofmt::Sprintf("failed to wait for reconfigure VM %v to set extra config %v",
                                                   RefText(Object.Reference()), names)));
  return {};
}

Status PowerOffVM(const Context& ctx, const types::VirtualMachineIf& vm) {
  const trelkit::object::VirtualMachine& obj = vm.GetVirtualMachineObject(ctx);
  const MOR ref = obj.Reference();
  auto log = logger::CtxLog(ctx);
  auto state = obj.PowerState(ctx);
  if (!state) {
    log.Errorf("Error getting power state for VM object %v: %+v", obj.String(), state.error());
    return std::unexpected(state.error());
  }
  if (*state != "poweredOn") return {};
  auto t = obj.PowerOff(ctx);
  if (!t) {
    if (soap::IsFault(t.error(), tdesc::ManagedObjectNotFound)) {
      log.Debugf("PodVM %v not found.", RefText(ref));
      return {};
    }
    if (soap::IsFault(t.error(), tdesc::InvalidPowerState)) {
      log.Debugf("PodVM %v already powered off", RefText(ref));
      return {};
    }
    log.Errorf("Could not get task for power-off podVM %s: %+v", ref.Value, t.error());
    return std::unexpected(t.error());
  }
  if (auto r = t->WaitForResult(ctx); !r) {
    log.Errorf("Could not power-off podVM %s. Error %+v", ref.Value, r.error());
    return std::unexpected(r.error());
  }
  return {};
}

Status DestroyVM(const Context& ctx, const types::VirtualMachineIf& vm) {
  const trelkit::object::VirtualMachine& obj = vm.GetVirtualMachineObject(ctx);
  const MOR ref = obj.Reference();
  auto log = logger::CtxLog(ctx);
  auto t = obj.Destroy(ctx);
  if (!t) {
    if (soap::IsFault(t.error(), tdesc::ManagedObjectNotFound)) {
      log.Debugf("PodVM %v not found.", RefText(ref));
      return {};
    }
    log.Errorf("Could not get task for destroy podVM %s: %+v", ref.Value, t.error());
    return std::unexpected(t.error());
  }
  if (auto r = t->WaitForResult(ctx); !r) {
    log.Errorf("Could not delete podVM %s: %+v", ref.Value, r.error());
    return std::unexpected(r.error());
  }
  return {};
}

}  // namespace zt::server::crvlib
