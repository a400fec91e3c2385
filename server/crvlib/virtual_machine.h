// The service's VM wrapper (connection state, DNS name, chosen extra-configuration keys, power-on
// and reconfiguration) and the two VM operations of the persistent client that tolerate a VM
// already gone.
//
//   auto vm = std::make_shared<crvlib::VirtualMachine>(object::NewVirtualMachine(c, ref));
//   ZT_TRY(auto values, vm->ExtraConfig(ctx, {{"guestinfo.a", true}}));
//   ZT_CHECK(crvlib::PowerOffVM(ctx, *vm));
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/crvlib/common.h"
#include "server/crvlib/types/wrappers.h"
#include "trelkit/object/virtual_machine.h"

namespace zt::server::crvlib {

class VirtualMachine final : public commonOver<types::VirtualMachineIf, trelkit::object::VirtualMachine> {
 public:
  explicit VirtualMachine(trelkit::object::VirtualMachine o) : commonOver(Object), Object(std::move(o)) {}

  Status AddDevice(const Context& ctx, const std::vector<xml::Value>& devices) const override {
    return Object.AddDevice(ctx, devices);
  }
  Result<std::string> ConnectionState(const Context& ctx) const override;
  Result<std::string> DNSName(const Context& ctx) const override;
  Result<std::map<std::string, xml::Value>> ExtraConfig(const Context& ctx,
                                                        const std::map<std::string, bool>& keys) const override;
  const trelkit::object::VirtualMachine& GetVirtualMachineObject(const Context&) const override { return Object; }
  Result<std::shared_ptr<types::TaskIf>> PowerOn(const Context& ctx) const override;
  Result<std::string> PowerState(const Context& ctx) const override { return Object.PowerState(ctx); }
  Result<std::shared_ptr<types::TaskIf>> Reconfigure(const Context& ctx,
                                                     const tt::VirtualMachineConfigSpec& spec) const override;
  Status SetExtraConfig(const Context& ctx, const std::map<std::string, xml::Value>& values) const override;
  Status ShutdownGuest(const Context& ctx) const override { return Object.ShutdownGuest(ctx); }

  trelkit::object::VirtualMachine Object;
};

std::shared_ptr<VirtualMachine> NewVirtualMachine(trelkit::trel25::ClientPtr c, MOR ref);

// The VM's BIOS UUID ("summary.config" uuid); a failed read is a management-API error.
Result<std::string> VMUUID(const Context& ctx, const types::VirtualMachineIf& vm);

// Powers the VM off when it is on and waits for the task; a VM already gone or already off (the
// request's ManagedObjectNotFound or InvalidPowerState fault) counts as success.
Status PowerOffVM(const Context& ctx, const types::VirtualMachineIf& vm);
// Destroys the VM and waits for the task; a VM already gone counts as success.
Status DestroyVM(const Context& ctx, const types::VirtualMachineIf& vm);

}  // namespace zt::server::crvlib
